// Tick arithmetic that is defined for every 64-bit input. The host's pictures take sums and
// differences of segment bounds, input offsets and render times, all of which a plug-in (or a
// test) may push to the ends of the range. There the results saturate rather than wrap, so a
// time far past a range stays past it and a share of a transition stays in [0, 1]; wherever
// the exact result fits, it is the exact result.
#pragma once

#include <cstdint>
#include <limits>

#include "zubmediatypes/TickTime.h"

namespace refhost {

// The host's own names for the 64-bit time limits of the host platform (TickTime.h).
constexpr int64_t kMaxTicks = zubmediatypes::kTime_Max;
constexpr int64_t kMinTicks = zubmediatypes::kTime_Min;

/// a + b, clamped to the int64 range.
constexpr int64_t SaturatingAdd(int64_t a, int64_t b) {
    if (b > 0 && a > kMaxTicks - b)
        return kMaxTicks;
    if (b < 0 && a < kMinTicks - b)
        return kMinTicks;
    return a + b;
}

/// a - b, clamped to the int64 range.
constexpr int64_t SaturatingSub(int64_t a, int64_t b) {
    if (b < 0 && a > kMaxTicks + b)
        return kMaxTicks;
    if (b > 0 && a < kMinTicks + b)
        return kMinTicks;
    return a - b;
}

/// a + b + c, clamped to the int64 range: the true sum clamped, even when a partial sum would
/// not fit.
constexpr int64_t SaturatingSum(int64_t a, int64_t b, int64_t c) {
    // Two terms of opposite sign add up exactly, which leaves one addition to clamp; three of
    // one sign only move further out, so clamping each step clamps the whole.
    if ((a < 0) != (b < 0))
        return SaturatingAdd(a + b, c);
    if ((a < 0) != (c < 0))
        return SaturatingAdd(a + c, b);
    return SaturatingAdd(SaturatingAdd(a, b), c);
}

/// to - from for to >= from. Exact: the gap between two ticks can exceed the int64 range.
constexpr uint64_t Distance(int64_t from, int64_t to) {
    return static_cast<uint64_t>(to) - static_cast<uint64_t>(from);
}

/// a + gap, clamped to the int64 range.
constexpr int64_t AddDistance(int64_t a, uint64_t gap) {
    // Exact in unsigned arithmetic: the room lies in [0, 2^64).
    const uint64_t room = static_cast<uint64_t>(kMaxTicks) - static_cast<uint64_t>(a);
    if (gap > room)
        return kMaxTicks;
    if (a >= 0)
        return a + static_cast<int64_t>(gap);
    const uint64_t magnitude = static_cast<uint64_t>(-(a + 1)) + 1;
    if (gap >= magnitude)
        return static_cast<int64_t>(gap - magnitude);
    return -static_cast<int64_t>(magnitude - gap - 1) - 1;
}

/// a + b for gaps, clamped to the uint64 range.
constexpr uint64_t AddGaps(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

}  // namespace refhost
