// The process-wide registry of host suites: acquired on first use, released at the last
// Terminate.
#pragma once

#include <cstdint>

#include "SPBasicSuite.h"

namespace Kiln {

/// One static registry for the whole library. Entries are keyed by (name address, version):
/// every caller passes the one constant name string of its suite.
class SuiteRegistry {
public:
    /// Counts one more initialisation; records `basic` when it is the first one, or when no
    /// basic suite is recorded yet (a null earlier call is replaced).
    static void Initialize(SPBasicSuite* basic);

    /// Counts one initialisation less; at zero releases every recorded suite in key order and
    /// forgets the basic suite. Takes no lock: the host calls it with no other call running.
    static void Terminate();

    /// 0 and *suite from the registry or the host; otherwise the host's status, or
    /// kSuiteRegistryNotInitialized (leaving *suite untouched) when no basic suite is recorded.
    /// A pair the host refused stays recorded and is answered from the entry with 0 later.
    static int Acquire(const char* name, int version, const void** suite);

private:
    SuiteRegistry() = delete;
};

}  // namespace Kiln
