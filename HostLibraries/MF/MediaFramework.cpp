/*
 * Converts host values to this library's own: pixel format codes, field types, GUID text and
 * picture rectangles. The functions share no mutable state, and each one has a defined result for
 * input it does not recognise or cannot use.
 */
#include "MF/MediaFramework.h"

#include <limits>

#include "zubcore/GuidText.h"

namespace MF {

namespace {
constexpr zubmediatypes::PixelFormat kKnownFormats[] = {
    kPixelFormat_BGRA_4444_8u,     kPixelFormat_ARGB_4444_8u,     kPixelFormat_BGRX_4444_8u,
    kPixelFormat_XRGB_4444_8u,     kPixelFormat_BGRP_4444_8u,     kPixelFormat_PRGB_4444_8u,
    kPixelFormat_VUYA_4444_8u,     kPixelFormat_VUYX_4444_8u,     kPixelFormat_VUYP_4444_8u,
    kPixelFormat_VUYA_4444_8u_709, kPixelFormat_VUYX_4444_8u_709, kPixelFormat_VUYP_4444_8u_709,
};
}  // namespace

zubmediatypes::PixelFormat SDKToBEPixelFormat(uint32_t hostCode) {
    // A linear search over the short table; a code that is not listed is not rejected but wrapped
    // as it came.
    for (const zubmediatypes::PixelFormat& format : kKnownFormats) {
        if (format.HostCode() == hostCode)
            return format;
    }
    return zubmediatypes::PixelFormat(hostCode);
}

int32_t SDKToBEFieldType(int32_t hostFieldType) {
    return hostFieldType >= kFieldType_Unknown && hostFieldType <= kFieldType_Any
               ? hostFieldType
               : kFieldType_Invalid;
}

void GuidToPluginID(const zubcore::Guid& guid, char* buffer37) {
    // The buffer's size is not checked here, so the caller must provide the room; null is skipped.
    if (buffer37)
        zubcore::FormatGuid(guid, buffer37);
}

void AdjustPixelAspectRectToSquarePixelRect(int32_t* rect,
                                            const zubmediatypes::PixelAspectRatio& par) {
    if (!rect)
        return;
    const int64_t num = par.GetNumerator();
    const int64_t den = par.GetDenominator();
    // A zero term gives no usable ratio and den is the divisor below, so the rectangle stays as it
    // is.
    if (num == 0 || den == 0)
        return;
    const int64_t width = static_cast<int64_t>(rect[2]) - rect[0];
    // |width| < 2^32 and both terms of the ratio < 2^32, so magnitude * num + den / 2 fits
    // in 64 unsigned bits.
    const uint64_t magnitude = static_cast<uint64_t>(width < 0 ? -width : width);
    // Adding den / 2 rounds to nearest: a width of 720 at 10:11 gives (7200 + 5) / 11 = 655.
    const uint64_t scaled =
        (magnitude * static_cast<uint64_t>(num) + static_cast<uint64_t>(den) / 2) /
        static_cast<uint64_t>(den);
    constexpr uint64_t kLimit = uint64_t{1} << 33;  // beyond any int32 right edge
    // Capping before the cast keeps the value within int64 and the sum with rect[0] from
    // overflowing.
    const int64_t newWidth = static_cast<int64_t>(scaled < kLimit ? scaled : kLimit);
    // Only the right edge moves; a rectangle with right < left keeps its direction.
    int64_t right = rect[0] + (width < 0 ? -newWidth : newWidth);
    if (right > std::numeric_limits<int32_t>::max())
        right = std::numeric_limits<int32_t>::max();
    if (right < std::numeric_limits<int32_t>::min())
        right = std::numeric_limits<int32_t>::min();
    rect[2] = static_cast<int32_t>(right);
}

}  // namespace MF
