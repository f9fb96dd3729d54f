// "Quarry QPix Cache Suite", version 6: the host's frame cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QPix.h"

extern "C" {

constexpr const char* kQPixCacheSuiteName = "Quarry QPix Cache Suite";
constexpr int32_t kQPixCacheSuiteVersion = 6;

struct QPixCacheSuite {
    void (*reserved0)(void);
    void (*reserved1)(void);
    void (*reserved2)(void);
    void (*reserved3)(void);
    void (*reserved4)(void);
    /// Slot 5: look a frame up by the 37-byte plug-in ID text of its frame key. A failure
    /// status, or *frame left null, means the cache does not hold it. A frame handed out here
    /// belongs to the caller, who disposes it through the QPix suite.
    int32_t (*FindFrame)(const char* frameKeyText, QPixHandle* frame);
};
/// The slot numbers of the functions above, as the host and its logs count them.
enum QPixCacheSuiteSlot : int32_t {
    kQPixCacheSuite_FindFrame = 5,
};
// The host finds each function by its slot.
static_assert(offsetof(QPixCacheSuite, FindFrame) == kQPixCacheSuite_FindFrame * sizeof(void (*)()),
              "slot 5");

}  // extern "C"
