#include "HostSuites/SuiteSource.h"

#include <atomic>

#include "HostResults.h"

namespace {

// Constant-initialised, so an accessor called before anything connects sees null.
std::atomic<SuiteAcquireFunction> sSource{nullptr};

}  // namespace

void SetSuiteSource(SuiteAcquireFunction acquire) {
    sSource.store(acquire);
}

int AcquireFromSuiteSource(const char* name, int version, const void** suite) {
    const SuiteAcquireFunction acquire = sSource.load();
    if (acquire == nullptr)
        return kSuiteRegistryNotInitialized;
    return acquire(name, version, suite);
}
