// The read-write mutex of the segment store.
#pragma once

#include <mutex>
#include <shared_mutex>

#if defined(__MINGW32__)
/// The read-write lock under mingw-w64's std::shared_mutex (its winpthreads runtime) has been
/// seen to let a writer in beside readers. Built with that runtime, every hold is exclusive:
/// lookups no longer run side by side, but they stay correct.
class SharedMutex {
public:
    void lock() { mutex_.lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }
    void lock_shared() { mutex_.lock(); }
    bool try_lock_shared() { return mutex_.try_lock(); }
    void unlock_shared() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};
#else
/// Readers share, a writer holds it alone.
using SharedMutex = std::shared_mutex;
#endif
