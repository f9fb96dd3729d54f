// A lock-free cache of one host suite's function table, filled from the suite source (the
// plug-in's suite registry).
#pragma once

#include <atomic>
#include <cstdint>

#include "HostSuites/SuiteSource.h"

/// One cache for the suite `name` of `version`. Declare instances with static storage: the
/// constructor is constexpr, so they are ready before any code runs. After the first
/// successful Get a lookup costs one atomic operation. The cache is not cleared when the
/// registry terminates.
template <class Suite>
class CachedSuite {
public:
    constexpr CachedSuite(const char* name, int32_t version) noexcept
        : name_(name), version_(version) {}
    CachedSuite(const CachedSuite&) = delete;
    CachedSuite& operator=(const CachedSuite&) = delete;

    /// The suite's table, or null when the registry has no basic suite or the host refused it.
    /// A null answer is not kept, so the next call asks the registry again. A failure to
    /// allocate the registry's entry propagates.
    const Suite* Get() {
        const void* current = nullptr;
        cache_.compare_exchange_strong(current, nullptr);
        if (current != nullptr)
            return static_cast<const Suite*>(current);

        const void* local = nullptr;
        const void* value = AcquireFromSuiteSource(name_, version_, &local) == 0 ? local : nullptr;
        // Unconditional store: a concurrent writer can only have stored an equal or null value.
        const void* seen = cache_.load();
        while (!cache_.compare_exchange_weak(seen, value)) {
        }
        return static_cast<const Suite*>(value);
    }

private:
    std::atomic<const void*> cache_{nullptr};
    const char* name_;
    int32_t version_;
};
