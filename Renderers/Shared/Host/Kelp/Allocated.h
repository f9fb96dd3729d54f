// Base that routes a class's heap allocation through Kelp::Allocator.
#pragma once

#include <cstddef>
#include <new>

#include "Kelp/Allocator.h"

namespace Kelp {

/// Deriving from Allocated<T> makes `new`/`delete` of T (and of its subclasses) use
/// Kelp::Allocator, with the object's size handed back on deletion.
template <class T>
class Allocated {
public:
    static void* operator new(size_t size) { return Allocator::Allocate(size); }
    static void operator delete(void* block, size_t size) noexcept {
        Allocator::Dispose(block, size);
    }
    /// Placement forms stay available.
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
};

}  // namespace Kelp
