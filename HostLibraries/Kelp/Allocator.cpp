/*
 * Passes requests to the global heap and counts the blocks not yet disposed of in one shared
 * atomic.
 */
#include "Kelp/Allocator.h"

#include <atomic>
#include <new>

namespace Kelp {

namespace {
std::atomic<int64_t> gOutstanding{0};
}

void* Allocator::Allocate(size_t size) {
    void* block = ::operator new(size == 0 ? 1 : size);
    // Counted only once operator new has returned, so a throw leaves the count unchanged.
    gOutstanding.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void Allocator::Dispose(void* block, size_t size) noexcept {
    // Null leaves before the decrement, as no allocation was counted for it.
    if (!block)
        return;
    gOutstanding.fetch_sub(1, std::memory_order_relaxed);
    (void)size;  // the global heap knows block sizes itself
    ::operator delete(block);
}

int64_t Allocator::OutstandingBlocks() noexcept {
    return gOutstanding.load(std::memory_order_relaxed);
}

}  // namespace Kelp
