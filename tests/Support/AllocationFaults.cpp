/*
 * Routes every replaced form of operator new through a small set of helpers that ask ShouldFail
 * before they touch the heap, so a forced failure allocates nothing. The failure index, the count
 * and the fired flag are shared by all threads, while the arming depth belongs to each thread. A
 * test calls FailAt first, runs the code under test inside an Armed scope, then reads Count and
 * Fired. The deletes consult none of this state; they only hand memory back to the allocator
 * family it came from.
 */
#include "AllocationFaults.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace AllocationFaults {
namespace {

// Compared with numbers that start at 1, so 0 matches no allocation.
std::atomic<uint64_t> sFailAt{0};
std::atomic<uint64_t> sCount{0};
std::atomic<bool> sFired{false};
// A plain int: the counter is read inside operator new, where nothing may allocate.
thread_local int tArmed = 0;

// Whether this allocation is the one that must fail; counts it when the thread is armed.
bool ShouldFail() {
    // Leaving before the increment keeps unarmed allocations from shifting the position of the
    // k-th one.
    if (tArmed <= 0)
        return false;
    // fetch_add returns the old value, so each allocation gets its own number even across threads.
    // After FailAt(3), the third sees 2, gets n = 3 and fails; the fourth gets 4 and goes through.
    const uint64_t n = sCount.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n != sFailAt.load(std::memory_order_relaxed))
        return false;
    sFired.store(true, std::memory_order_relaxed);
    return true;
}

void* Allocate(std::size_t size) {
    // malloc(0) may return null, which the callers would take for exhausted memory.
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::size_t alignment) {
    if (size == 0)
        size = 1;
#if defined(_WIN32)
    return _aligned_malloc(size, alignment);
#else
    // posix_memalign rejects alignments below the pointer size: with 8-byte pointers, 4 is raised
    // to 8.
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
#endif
}

void FreeAligned(void* p) {
#if defined(_WIN32)
    // Memory from _aligned_malloc must not go to free, hence the separate path for aligned
    // deletes.
    _aligned_free(p);
#else
    std::free(p);
#endif
}

void* Throwing(std::size_t size) {
    if (ShouldFail())
        throw std::bad_alloc();
    void* p = Allocate(size);
    // Real exhaustion throws as well but leaves sFired unset, so Fired tells the two apart.
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* ThrowingAligned(std::size_t size, std::align_val_t alignment) {
    if (ShouldFail())
        throw std::bad_alloc();
    void* p = AllocateAligned(size, static_cast<std::size_t>(alignment));
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* Quiet(std::size_t size) noexcept {
    return ShouldFail() ? nullptr : Allocate(size);
}

void* QuietAligned(std::size_t size, std::align_val_t alignment) noexcept {
    return ShouldFail() ? nullptr : AllocateAligned(size, static_cast<std::size_t>(alignment));
}

}  // namespace

void FailAt(uint64_t k) {
    // Three separate stores, not one atomic step: call this while no armed thread is allocating.
    sFailAt.store(k, std::memory_order_relaxed);
    sCount.store(0, std::memory_order_relaxed);
    sFired.store(false, std::memory_order_relaxed);
}

// Includes the allocation that was made to fail.
uint64_t Count() {
    return sCount.load(std::memory_order_relaxed);
}

bool Fired() {
    return sFired.load(std::memory_order_relaxed);
}

Armed::Armed() {
    ++tArmed;
}

Armed::~Armed() {
    --tArmed;
}

// Saves the whole nesting depth: 2 becomes 0 and returns to 2 at the end of the scope.
Disarmed::Disarmed() : saved_(tArmed) {
    tArmed = 0;
}

Disarmed::~Disarmed() {
    tArmed = saved_;
}

}  // namespace AllocationFaults

// ---- The replacements: every standard form, each delete matching its new.

void* operator new(std::size_t size) {
    return AllocationFaults::Throwing(size);
}
void* operator new[](std::size_t size) {
    return AllocationFaults::Throwing(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocationFaults::Quiet(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocationFaults::Quiet(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocationFaults::ThrowingAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocationFaults::ThrowingAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocationFaults::QuietAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocationFaults::QuietAligned(size, alignment);
}

void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    AllocationFaults::FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    AllocationFaults::FreeAligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    AllocationFaults::FreeAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    AllocationFaults::FreeAligned(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    AllocationFaults::FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    AllocationFaults::FreeAligned(p);
}
