// Heap of the foundation library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HostLibrariesApi.h"

namespace Kelp {

/// The foundation library's allocator, thread-safe.
struct HOSTLIB_API Allocator {
    /// A block of at least `size` bytes, aligned for any fundamental type.
    /// Throws std::bad_alloc when memory is exhausted.
    static void* Allocate(size_t size);
    /// Frees a block from Allocate; `size` is the size that was allocated. Null is ignored.
    static void Dispose(void* block, size_t size) noexcept;
    /// Blocks allocated and not yet disposed, process-wide (for leak checks in tests).
    static int64_t OutstandingBlocks() noexcept;
};

}  // namespace Kelp
