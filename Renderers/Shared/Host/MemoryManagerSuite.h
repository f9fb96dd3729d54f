// "Quarry Memory Manager Suite", version 4.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

constexpr const char* kMemoryManagerSuiteName = "Quarry Memory Manager Suite";
constexpr int32_t kMemoryManagerSuiteVersion = 4;

struct MemoryManagerSuite {
    void (*reserved0)(void);
    void (*reserved1)(void);
    void (*reserved2)(void);
    void (*reserved3)(void);
    void (*reserved4)(void);
    void (*reserved5)(void);
    void (*reserved6)(void);
    void (*reserved7)(void);
    void (*reserved8)(void);
    void (*reserved9)(void);
    void (*reserved10)(void);
    /// Slot 11: free a text the host allocated (the property texts of the segment suite).
    int32_t (*FreeText)(char* text);
};
/// The slot numbers of the functions above, as the host and its logs count them.
enum MemoryManagerSuiteSlot : int32_t {
    kMemoryManagerSuite_FreeText = 11,
};
// The host finds each function by its slot.
static_assert(offsetof(MemoryManagerSuite, FreeText) ==
                  kMemoryManagerSuite_FreeText * sizeof(void (*)()),
              "slot 11");

}  // extern "C"
