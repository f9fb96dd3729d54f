/*
 * Pairs a lock with a nesting depth, so the outermost Lock's label stays until the matching last
 * Unlock.
 */
#include "zubcore/RecursiveMutex.h"

namespace zubcore {

void RecursiveMutex::Lock(const char* label) {
    mutex_.lock();
    if (depth_++ == 0)
        label_.store(label, std::memory_order_relaxed);
}

void RecursiveMutex::Unlock() {
    if (--depth_ == 0)
        label_.store(nullptr, std::memory_order_relaxed);
    mutex_.unlock();
}

}  // namespace zubcore
