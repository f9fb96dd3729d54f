// Time as a signed 64-bit count of ticks. The tick rate is 254016000000 per second, which
// represents the frame durations of 23.976, 24, 25, 29.97, 30, 50, 59.94 and 60 fps exactly.
#pragma once

#include <cstdint>

#include "HostLibrariesApi.h"

namespace zubmediatypes {

constexpr int64_t kTicksPerSecond = 254016000000LL;

/// A frame rate, held as the duration of one frame in ticks (0 means no rate).
struct FrameRate {
    int64_t ticksPerFrame = 0;
    constexpr FrameRate() = default;
    constexpr explicit FrameRate(int64_t frameDurationTicks) : ticksPerFrame(frameDurationTicks) {}
};
static_assert(sizeof(FrameRate) == 8, "FrameRate is 8 bytes");

/// Frame durations in ticks of the common rates.
constexpr int64_t kFrameDuration23976 = 10594584000LL;
constexpr int64_t kFrameDuration24 = 10584000000LL;
constexpr int64_t kFrameDuration25 = 10160640000LL;
constexpr int64_t kFrameDuration2997 = 8475667200LL;
constexpr int64_t kFrameDuration30 = 8467200000LL;
constexpr int64_t kFrameDuration50 = 5080320000LL;
constexpr int64_t kFrameDuration5994 = 4237833600LL;
constexpr int64_t kFrameDuration60 = 4233600000LL;

class TickTime {
public:
    constexpr TickTime() = default;
    constexpr TickTime(int64_t ticks) : ticks_(ticks) {}   // NOLINT: implicit by design
    constexpr operator int64_t() const { return ticks_; }  // NOLINT
    constexpr int64_t GetTicks() const { return ticks_; }

    /// Rounds down to the start of the frame of `rate` that contains this time (toward
    /// negative infinity). A rate of 0 or less leaves the time unchanged.
    HOSTLIB_API TickTime AlignToFrame(const FrameRate& rate) const;

private:
    int64_t ticks_ = 0;
};

constexpr int64_t kTime_Min = INT64_MIN;
constexpr int64_t kTime_Max = INT64_MAX;

}  // namespace zubmediatypes

/// The absent time (a clip without frame hold).
constexpr int64_t kUnsetTickTime = 91445760000000000LL;
