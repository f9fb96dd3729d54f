/*
 * Converts frame counts at double rates to integer ticks. SnapRate first recovers an exact
 * fraction where it can. ToTicks then multiplies integers when the frames are whole and that
 * fraction divides the tick rate, and otherwise rounds a long double result.
 */
#include "ReferenceHost/Otio/OtioTime.h"

#include <algorithm>
#include <cmath>

namespace refhost {
namespace otio {

namespace {

// Nearest int64 of a long double already known to lie within ±kMaxImportTicks.
int64_t Nearest(long double v) {
    return static_cast<int64_t>(std::llround(v));
}

}  // namespace

bool Rate::Exact() const {
    // The test of rational must come first: SnapRate leaves a numerator of 0 in other rates, and
    // the remainder would divide by it.
    return rational && (kTicksPerSecond * denominator) % numerator == 0;
}

int64_t Rate::FrameDuration() const {
    if (Exact())
        return kTicksPerSecond * denominator / numerator;
    const long double ticks =
        rational ? static_cast<long double>(kTicksPerSecond) * denominator / numerator
                 : static_cast<long double>(kTicksPerSecond) / value;
    // Rates far outside any frame rate still give a usable duration.
    return Nearest(std::max(1.0L, std::min(static_cast<long double>(kMaxImportTicks), ticks)));
}

bool Rate::IsFrameRate() const {
    return value >= kMinFrameRate && value <= kMaxFrameRate;
}

std::optional<Rate> SnapRate(double value) {
    if (!std::isfinite(value) || value <= 0.0)
        return std::nullopt;
    Rate rate;
    rate.value = value;
    // Beyond this a rate is no frame rate any more; keep it as a plain value.
    if (value < 1e12) {
        const double whole = std::round(value);
        if (whole >= 1.0 && std::fabs(value - whole) <= 1e-9 * value) {
            rate.numerator = static_cast<int64_t>(whole);
            rate.denominator = 1;
            return rate;
        }
        // 23.976 * 1.001 rounds to 24, and 24000/1001 is about 23.976024, well inside the
        // tolerance, so the rate becomes 24000/1001.
        const double n = std::round(value * 1.001);
        if (n >= 1.0 && std::fabs(value - n * 1000.0 / 1001.0) <= 2e-5 * value) {
            rate.numerator = static_cast<int64_t>(n) * 1000;
            rate.denominator = 1001;
            return rate;
        }
    }
    rate.rational = false;
    rate.numerator = 0;
    rate.denominator = 0;
    return rate;
}

std::optional<int64_t> ToTicks(double value, const Rate& rate) {
    if (!std::isfinite(value))
        return std::nullopt;
    const double whole = std::round(value);
    const bool isWhole = std::fabs(value - whole) <= 1e-6;
    if (isWhole && rate.Exact()) {
        const int64_t perFrame = rate.FrameDuration();
        // Dividing the limit instead of multiplying the frames keeps the product below from
        // overflowing; at 24 frames per second a frame is 10584000000 ticks.
        if (std::fabs(whole) > static_cast<double>(kMaxImportTicks / perFrame))
            return std::nullopt;
        return static_cast<int64_t>(whole) * perFrame;
    }
    const long double frames = isWhole ? whole : value;
    const long double ticks = rate.rational
                                  ? frames * kTicksPerSecond * rate.denominator / rate.numerator
                                  : frames * kTicksPerSecond / rate.value;
    // The range must be checked before Nearest, since llround gives no specified result for a
    // value its integer type cannot hold.
    if (!std::isfinite(ticks) || std::fabs(ticks) > static_cast<long double>(kMaxImportTicks)) {
        return std::nullopt;
    }
    return Nearest(ticks);
}

}  // namespace otio
}  // namespace refhost
