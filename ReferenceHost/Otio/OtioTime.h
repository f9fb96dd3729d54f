// OpenTimelineIO times in ticks. OTIO writes every time as a double value at a double rate;
// the host counts in ticks (254016000000 per second), which every usual rate divides, so a
// time at such a rate converts exactly and mixed rates can be added without drift.
#pragma once

#include <cstdint>
#include <optional>

#include "zubmediatypes/TickTime.h"

namespace refhost {
namespace otio {

using zubmediatypes::kTicksPerSecond;
/// Largest magnitude of a time or position the importer accepts, so that sums of a few of
/// them cannot overflow (about 13 days).
constexpr int64_t kMaxImportTicks = int64_t{1} << 58;
/// The range of rates accepted where a frame rate is asked for (formats, image sequences).
constexpr double kMinFrameRate = 0.001;
constexpr double kMaxFrameRate = 1000000.0;

/// A frame rate as the importer keeps it: numerator / denominator frames per second when the
/// rate is whole or of the n·1000/1001 family, otherwise just its double `value`.
struct Rate {
    int64_t numerator = 24;
    int64_t denominator = 1;
    double value = 24.0;
    bool rational = true;

    /// Ticks per frame: exact when the rational rate divides the tick rate, else the nearest,
    /// and at least 1.
    int64_t FrameDuration() const;
    /// True when the rate lies from kMinFrameRate to kMaxFrameRate.
    bool IsFrameRate() const;
    /// True when FrameDuration() and whole-frame conversions are exact.
    bool Exact() const;
};

/// The rate `value` frames per second, snapped to whole numbers (within 1e-9 relative) and
/// to n·1000/1001 (within 2e-5 relative, so 23.976 and 29.97 count). Nothing for a rate that
/// is not finite or not positive.
std::optional<Rate> SnapRate(double value);

/// `value` frames at `rate` in ticks. A value within 1e-6 of a whole number counts as that
/// number; whole frames at an exact rate convert exactly, anything else to the nearest tick.
/// Nothing when the value is not finite or the result exceeds kMaxImportTicks.
std::optional<int64_t> ToTicks(double value, const Rate& rate);

}  // namespace otio
}  // namespace refhost
