// Recursive mutual exclusion of the core library.
#pragma once

#include <atomic>
#include <mutex>

#include "HostLibrariesApi.h"

namespace zubcore {

/// A recursive mutex whose Lock takes a label naming the operation. The label is kept only
/// for diagnostics (CurrentLabel); it never changes how locking behaves.
class HOSTLIB_API RecursiveMutex {
public:
    RecursiveMutex() = default;
    ~RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    /// Blocks until this thread owns the mutex; a thread that owns it already re-enters.
    /// `label` (may be null) must stay valid while the lock is held.
    void Lock(const char* label);
    /// Releases one level of ownership taken by Lock on this thread.
    void Unlock();
    /// The label given by the outermost Lock of the current owner, or null when unowned.
    /// A snapshot for diagnostics only.
    const char* CurrentLabel() const noexcept { return label_.load(std::memory_order_relaxed); }

private:
    std::recursive_mutex mutex_;
    std::atomic<const char*> label_{nullptr};
    int depth_ = 0;  // owner's recursion depth; touched only by the owner
};

/// Holds a RecursiveMutex for the scope of the object.
class RecursiveMutexLock {
public:
    RecursiveMutexLock(RecursiveMutex& mutex, const char* label) : mutex_(mutex) {
        mutex_.Lock(label);
    }
    ~RecursiveMutexLock() { mutex_.Unlock(); }
    RecursiveMutexLock(const RecursiveMutexLock&) = delete;
    RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

private:
    RecursiveMutex& mutex_;
};

}  // namespace zubcore
