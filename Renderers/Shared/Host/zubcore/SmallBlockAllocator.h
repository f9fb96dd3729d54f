// Pooled allocation of small blocks (strings, container nodes).
#pragma once

#include <cstddef>
#include <limits>
#include <new>

#include "HostLibrariesApi.h"

namespace zubcore {

/// Thread-safe allocator for small blocks. Blocks of up to kMaxPooledSize bytes come from
/// per-size pools (memory of freed blocks is reused, never returned to the system); larger
/// blocks go to the global heap. Every block is aligned to kAlignment bytes.
struct HOSTLIB_API SmallBlockAllocator {
    static constexpr size_t kAlignment = 16;
    static constexpr size_t kMaxPooledSize = 512;

    /// A block of at least `size` bytes (a zero size gives a valid unique block).
    /// Throws std::bad_alloc when memory is exhausted.
    static void* Allocate(size_t size);
    /// Returns a block; `size` must be the size given to Allocate. Null is ignored.
    static void Dispose(void* block, size_t size) noexcept;
};

/// Standard allocator over SmallBlockAllocator, for std::vector, std::map, std::set,
/// std::basic_string and the like. All instances are interchangeable.
template <class T>
struct SmallBlockStdAllocator {
    using value_type = T;
    static_assert(alignof(T) <= SmallBlockAllocator::kAlignment, "over-aligned type");

    SmallBlockStdAllocator() noexcept = default;
    template <class U>
    SmallBlockStdAllocator(const SmallBlockStdAllocator<U>&) noexcept {}  // NOLINT

    T* allocate(size_t n) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(SmallBlockAllocator::Allocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { SmallBlockAllocator::Dispose(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const SmallBlockStdAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const SmallBlockStdAllocator<U>&) const noexcept {
        return false;
    }
};

}  // namespace zubcore
