/*
 * Wraps FFmpeg's allocation, error text and log level, and converts between stream timestamps and
 * ticks. Both conversions multiply in 128 bits, divide through FloorDiv and clamp through Saturate
 * only at the end, so a product too large for 64 bits does not spoil the result.
 */
#include "ReferenceHost/Media/Libav.h"

#include "ReferenceHost/Media/MediaTypes.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>

namespace refhost::media::libav {
namespace {

int64_t Saturate(__int128 v) {
    if (v > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// C++ division drops the fraction toward zero, so an inexact negative quotient is lowered by one:
// -7 / 2 gives -3, then -4.
__int128 FloorDiv(__int128 a, __int128 b) {
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

}  // namespace

FramePtr NewFrame() {
    FramePtr f(av_frame_alloc());
    if (!f)
        throw std::bad_alloc();
    return f;
}

PacketPtr NewPacket() {
    PacketPtr p(av_packet_alloc());
    if (!p)
        throw std::bad_alloc();
    return p;
}

std::string ErrorText(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return buffer;
}

std::string TimeText(int64_t ticks) {
    const bool negative = ticks < 0;
    // Negating in unsigned arithmetic also works for the lowest int64 value, whose magnitude does
    // not fit int64_t.
    const uint64_t magnitude =
        negative ? 0 - static_cast<uint64_t>(ticks) : static_cast<uint64_t>(ticks);
    const uint64_t whole = magnitude / static_cast<uint64_t>(kTicksPerSecond);
    const uint64_t micro = (magnitude % static_cast<uint64_t>(kTicksPerSecond)) * 1000000u /
                           static_cast<uint64_t>(kTicksPerSecond);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s%" PRIu64 ".%06" PRIu64 " s", negative ? "-" : "",
                  whole, micro);
    return buffer;
}

// With tb 1/25, origin 100 and half a second of ticks, floor(12.5) + 100 gives 112.
int64_t TicksToPts(int64_t ticks, AVRational tb, int64_t origin) {
    const __int128 units = FloorDiv(static_cast<__int128>(ticks) * tb.den,
                                    static_cast<__int128>(tb.num) * kTicksPerSecond);
    return Saturate(units + origin);
}

int64_t PtsToTicks(int64_t pts, AVRational tb, int64_t origin) {
    const __int128 num = (static_cast<__int128>(pts) - origin) * tb.num * kTicksPerSecond;
    // Negating before and after the floor makes it a ceiling: for 7 / 2, FloorDiv(-7, 2) is -4, so
    // the result is 4.
    return Saturate(-FloorDiv(-num, tb.den));
}

void QuietLogs() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

}  // namespace refhost::media::libav
