// The container nodes of one owner (a tree cache, a segment store), carved from blocks the
// owner holds in the order they are asked for.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

// Under AddressSanitizer every block goes to the global heap so that misuse is caught.
#if defined(__SANITIZE_ADDRESS__)
#define KILN_NODE_POOLING 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KILN_NODE_POOLING 0
#endif
#endif
#ifndef KILN_NODE_POOLING
#define KILN_NODE_POOLING 1
#endif

/// A pool of small blocks for the containers of one owner. An update walks a timeline's
/// entries in time order, and a cold build makes them in that order: carved one after another,
/// they lie in that order in memory. Blocks from a pool shared by the whole process lie wherever
/// earlier, larger timelines freed theirs, a cache miss and often a page apart each.
/// Not safe to use from several threads at once (the owner's lock covers it); every block must
/// be disposed of before the pool goes.
/// Not std::pmr::unsynchronized_pool_resource: the one in GCC 12's library crashes on the
/// allocation after one that failed (AllocationFaultTest), and an update must survive that.
class NodePool {
public:
    static constexpr size_t kAlignment = 16;
    static constexpr size_t kMaxPooledSize = 512;
    /// False when every block comes from the global heap (under AddressSanitizer).
    static constexpr bool kPooling = KILN_NODE_POOLING != 0;

    NodePool() = default;
    ~NodePool();
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    /// A block of at least `size` bytes, aligned to kAlignment; larger blocks than
    /// kMaxPooledSize come from the global heap. Throws std::bad_alloc.
    void* Allocate(size_t size);
    /// Gives back a block of `size` (the size it was allocated with). Null is ignored.
    void Dispose(void* block, size_t size) noexcept;

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    static constexpr size_t kClassCount = kMaxPooledSize / kAlignment;
    // Chunks grow from the first, so that a small timeline holds little.
    static constexpr size_t kFirstChunkSize = 4 * 1024;
    static constexpr size_t kLargestChunkSize = 256 * 1024;

    std::array<FreeBlock*, kClassCount> freeLists_{};
    char* cursor_ = nullptr;
    char* chunkEnd_ = nullptr;
    size_t nextChunkSize_ = kFirstChunkSize;
    std::vector<void*> chunks_;
};

/// Standard allocator over a NodePool; instances compare equal when they share the pool, so
/// that the containers of one owner may swap and merge their nodes.
template <class T>
class NodePoolAllocator {
public:
    using value_type = T;
    static_assert(alignof(T) <= NodePool::kAlignment, "over-aligned type");
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    explicit NodePoolAllocator(NodePool& pool) noexcept : pool_(&pool) {}
    template <class U>
    NodePoolAllocator(const NodePoolAllocator<U>& other) noexcept  // NOLINT
        : pool_(other.Pool()) {}

    T* allocate(size_t n) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(pool_->Allocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { pool_->Dispose(p, n * sizeof(T)); }
    NodePool* Pool() const noexcept { return pool_; }

    template <class U>
    bool operator==(const NodePoolAllocator<U>& other) const noexcept {
        return pool_ == other.Pool();
    }
    template <class U>
    bool operator!=(const NodePoolAllocator<U>& other) const noexcept {
        return pool_ != other.Pool();
    }

private:
    NodePool* pool_;
};
