// The host's basic suite, handed to Kiln::Initialize. Every other suite is acquired through it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct SPBasicSuite {
    /// Slot 0: acquire the suite `name` of `version`; writes its function table to *suite and
    /// returns 0, or a host failure status.
    int32_t (*AcquireSuite)(const char* name, int32_t version, const void** suite);
    /// Slot 1: release a suite acquired earlier. The result is ignored.
    int32_t (*ReleaseSuite)(const char* name, int32_t version);
};
/// The slot numbers of the functions above, as the host and its logs count them.
enum SPBasicSuiteSlot : int32_t {
    kSPBasicSuite_AcquireSuite = 0,
    kSPBasicSuite_ReleaseSuite = 1,
};
// The host finds each function by its slot.
static_assert(offsetof(SPBasicSuite, AcquireSuite) ==
                  kSPBasicSuite_AcquireSuite * sizeof(void (*)()),
              "slot 0");
static_assert(offsetof(SPBasicSuite, ReleaseSuite) ==
                  kSPBasicSuite_ReleaseSuite * sizeof(void (*)()),
              "slot 1");

}  // extern "C"
