/*
 * Serves small blocks from pools, one per block size, and larger ones from the global heap.
 * Allocate takes a freed block first and carves a chunk otherwise; each pool has its own mutex.
 * Dispose picks the pool from the size alone, so it needs the size given to Allocate. Pooled
 * blocks return to their free list, not to the heap.
 */
#include "zubcore/SmallBlockAllocator.h"

#include <mutex>
#include <new>

// Under AddressSanitizer every block goes to the global heap so that misuse is caught.
#if defined(__SANITIZE_ADDRESS__)
#define ZUBCORE_POOLING 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUBCORE_POOLING 0
#endif
#endif
#ifndef ZUBCORE_POOLING
#define ZUBCORE_POOLING 1
#endif

namespace zubcore {

// Chunks and oversized blocks both take their alignment from operator new.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= SmallBlockAllocator::kAlignment,
              "the global heap must align to 16 bytes");

namespace {

constexpr size_t kClassCount =
    SmallBlockAllocator::kMaxPooledSize / SmallBlockAllocator::kAlignment;
constexpr size_t kChunkSize = 64 * 1024;

// The link lies inside the freed block itself, so the list needs no memory of its own, and freeing
// overwrites the block's first bytes.
struct FreeBlock {
    FreeBlock* next;
};

// One pool per block size: a free list, refilled by carving chunks from the global heap.
struct Pool {
    std::mutex mutex;
    FreeBlock* freeList = nullptr;
    char* chunkCursor = nullptr;
    char* chunkEnd = nullptr;
};

Pool* Pools() {
    static Pool* pools = new Pool[kClassCount];  // never destroyed: blocks outlive statics
    return pools;
}

// Rounds up to a class: with 16-byte steps, sizes 1 to 16 give index 0 and 17 gives 1. Size 0
// shares the first class.
size_t ClassIndex(size_t size) {
    return size == 0 ? 0 : (size - 1) / SmallBlockAllocator::kAlignment;
}

}  // namespace

void* SmallBlockAllocator::Allocate(size_t size) {
    if (!ZUBCORE_POOLING || size > kMaxPooledSize)
        return ::operator new(size == 0 ? 1 : size);
    const size_t index = ClassIndex(size);
    const size_t blockSize = (index + 1) * kAlignment;
    Pool& pool = Pools()[index];
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (FreeBlock* block = pool.freeList) {
        pool.freeList = block->next;
        return block;
    }
    // Also true for a new pool, whose two null pointers differ by 0. A tail too short for one
    // block is left behind. If operator new throws, the cursor is still unchanged.
    if (static_cast<size_t>(pool.chunkEnd - pool.chunkCursor) < blockSize) {
        pool.chunkCursor = static_cast<char*>(::operator new(kChunkSize));
        pool.chunkEnd = pool.chunkCursor + kChunkSize;
    }
    void* block = pool.chunkCursor;
    pool.chunkCursor += blockSize;
    return block;
}

void SmallBlockAllocator::Dispose(void* block, size_t size) noexcept {
    if (!block)
        return;
    if (!ZUBCORE_POOLING || size > kMaxPooledSize) {
        ::operator delete(block);
        return;
    }
    Pool& pool = Pools()[ClassIndex(size)];
    std::lock_guard<std::mutex> lock(pool.mutex);
    FreeBlock* freed = static_cast<FreeBlock*>(block);
    freed->next = pool.freeList;
    pool.freeList = freed;
}

}  // namespace zubcore
