// "Quarry QPix Suite", version 1: host frame buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QPix.h"

extern "C" {

constexpr const char* kQPixSuiteName = "Quarry QPix Suite";
constexpr int32_t kQPixSuiteVersion = 1;

struct QPixSuite {
    /// Slot 0: give a frame buffer back to the host once it has been wrapped or dropped.
    int32_t (*Dispose)(QPixHandle frame);
};
/// The slot numbers of the functions above, as the host and its logs count them.
enum QPixSuiteSlot : int32_t {
    kQPixSuite_Dispose = 0,
};
// The host finds each function by its slot.
static_assert(offsetof(QPixSuite, Dispose) == kQPixSuite_Dispose * sizeof(void (*)()), "slot 0");

}  // extern "C"
