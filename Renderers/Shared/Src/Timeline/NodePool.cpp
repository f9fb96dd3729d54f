// The pool's chunks and free lists.
#include "Timeline/NodePool.h"

#include <algorithm>

static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= NodePool::kAlignment,
              "the global heap must align to 16 bytes");

NodePool::~NodePool() {
    // Frees pooled blocks wholesale; blocks above kMaxPooledSize are in no chunk and need their
    // own Dispose.
    for (void* chunk : chunks_)
        ::operator delete(chunk);
}

void* NodePool::Allocate(size_t size) {
    if (!kPooling || size > kMaxPooledSize)
        return ::operator new(size == 0 ? 1 : size);
    // Sizes round up to multiples of 16: 16 gives index 0, 17 gives index 1 and a 32-byte block,
    // 512 gives index 31, the last list.
    const size_t index = size == 0 ? 0 : (size - 1) / kAlignment;
    const size_t blockSize = (index + 1) * kAlignment;
    if (FreeBlock* block = freeLists_[index]) {
        freeLists_[index] = block->next;
        return block;
    }
    // Both pointers start null, so the first call finds 0 bytes left and gets a chunk.
    if (static_cast<size_t>(chunkEnd_ - cursor_) < blockSize) {
        // What is left of the chunk goes to the free lists of the sizes that fit it.
        while (static_cast<size_t>(chunkEnd_ - cursor_) >= kAlignment) {
            const size_t left = std::min(static_cast<size_t>(chunkEnd_ - cursor_), kMaxPooledSize);
            // With 48 bytes left, rest is 2, the list of 48-byte blocks.
            const size_t rest = left / kAlignment - 1;
            auto* block = reinterpret_cast<FreeBlock*>(cursor_);
            block->next = freeLists_[rest];
            freeLists_[rest] = block;
            cursor_ += (rest + 1) * kAlignment;
        }
        // Reserving first means push_back cannot throw and leak the new chunk. If either
        // allocation throws, cursor_ equals chunkEnd_ and the next call simply tries again.
        chunks_.reserve(chunks_.size() + 1);
        char* chunk = static_cast<char*>(::operator new(nextChunkSize_));
        chunks_.push_back(chunk);
        cursor_ = chunk;
        chunkEnd_ = chunk + nextChunkSize_;
        nextChunkSize_ = std::min(nextChunkSize_ * 2, kLargestChunkSize);
    }
    void* block = cursor_;
    cursor_ += blockSize;
    return block;
}

void NodePool::Dispose(void* block, size_t size) noexcept {
    if (!block)
        return;
    if (!kPooling || size > kMaxPooledSize) {
        ::operator delete(block);
        return;
    }
    auto* freed = static_cast<FreeBlock*>(block);
    // Must match the rounding in Allocate, or a block would join the list of another size.
    const size_t index = size == 0 ? 0 : (size - 1) / kAlignment;
    freed->next = freeLists_[index];
    freeLists_[index] = freed;
}
