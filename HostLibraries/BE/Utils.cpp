/*
 * Keeps one process-wide flag, off at start, that threads can read and set without a lock; relaxed
 * ordering publishes no other data.
 */
#include "BE/Utils.h"

#include <atomic>

namespace BE {
namespace Utils {

namespace {
std::atomic<bool> gTransmitGridView{false};
}

bool GetMulticamTransmitGridView() {
    return gTransmitGridView.load(std::memory_order_relaxed);
}

void SetMulticamTransmitGridView(bool transmit) {
    gTransmitGridView.store(transmit, std::memory_order_relaxed);
}

}  // namespace Utils
}  // namespace BE
