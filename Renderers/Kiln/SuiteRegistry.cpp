#include "Kiln/SuiteRegistry.h"

#include <atomic>
#include <functional>
#include <map>
#include <utility>

#include "HostResults.h"
#include "HostSuites/SuiteSource.h"
#include "zubcore/RecursiveMutex.h"
#include "zubcore/SmallBlockAllocator.h"

namespace Kiln {
namespace {

using SuiteKey = std::pair<const char*, int32_t>;

// Names compare by address: the same characters at another address are another key.
struct SuiteKeyLess {
    bool operator()(const SuiteKey& a, const SuiteKey& b) const noexcept {
        if (a.first != b.first)
            return std::less<const char*>()(a.first, b.first);
        return a.second < b.second;
    }
};

using SuiteMap = std::map<SuiteKey, const void*, SuiteKeyLess,
                          zubcore::SmallBlockStdAllocator<std::pair<const SuiteKey, const void*>>>;

struct RegistryState {
    zubcore::RecursiveMutex lock;
    // Atomic only so that Acquire's unlocked "initialised?" check is race-free.
    std::atomic<SPBasicSuite*> basic{nullptr};
    int32_t initCount = 0;
    SuiteMap entries;
};

// Constructed when the library loads, before any entry point can run.
RegistryState sRegistry;

}  // namespace

void SuiteRegistry::Initialize(SPBasicSuite* basic) {
    // The framework's accessors acquire through the registry from now on.
    SetSuiteSource(&SuiteRegistry::Acquire);
    zubcore::RecursiveMutexLock hold(sRegistry.lock, "SuiteRegistry::Initialize");
    ++sRegistry.initCount;
    if (sRegistry.initCount == 1 || sRegistry.basic.load() == nullptr) {
        sRegistry.basic.store(basic);
    }
}

void SuiteRegistry::Terminate() {
    --sRegistry.initCount;
    if (sRegistry.initCount != 0)
        return;
    if (SPBasicSuite* basic = sRegistry.basic.load()) {
        for (const auto& entry : sRegistry.entries) {
            basic->ReleaseSuite(entry.first.first, entry.first.second);
        }
    }
    sRegistry.entries.clear();
    sRegistry.basic.store(nullptr);
}

int SuiteRegistry::Acquire(const char* name, int version, const void** suite) {
    if (sRegistry.basic.load() == nullptr)
        return kSuiteRegistryNotInitialized;

    // Held across the host call, so that the host may acquire recursively and a second
    // thread missing the same key waits and then finds the entry.
    zubcore::RecursiveMutexLock hold(sRegistry.lock, "SuiteRegistry::Acquire");
    const SuiteKey key(name, version);
    auto found = sRegistry.entries.find(key);
    if (found != sRegistry.entries.end()) {
        *suite = found->second;
        return 0;
    }
    SPBasicSuite* basic = sRegistry.basic.load();
    const int32_t result = basic->AcquireSuite(name, version, suite);
    // Recorded whatever the host answered; a recursive acquire of the same key may have
    // inserted it meanwhile, in which case the outer answer wins.
    try {
        sRegistry.entries[key] = *suite;
    } catch (...) {
        // No room to remember it, so it could not be released at the last Terminate: give
        // it back now. The caller sees a failure and asks again next time.
        basic->ReleaseSuite(name, version);
        *suite = nullptr;
        return result != 0 ? result : kResultFailure;
    }
    return result;
}

}  // namespace Kiln
