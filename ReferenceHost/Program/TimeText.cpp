/*
 * Converts between time text and ticks. Both ParseTime overloads go through ParseTimeIn, which
 * tells the notation by its punctuation or last letter, counts frames and scales them to ticks;
 * Timecode does the reverse for both FormatTimecode overloads. The style overloads add the
 * timeline's start offset on output and subtract it on input, for timecode only. Parsing rejects
 * bad text through BadTime, which throws, while formatting clamps or substitutes values and still
 * returns text.
 */
#include "ReferenceHost/Program/TimeText.h"

#include <cinttypes>
#include <cstdio>

#include "ReferenceHost/Common/TickArithmetic.h"
#include "ReferenceHost/Program/ProgramError.h"
#include "zubmediatypes/TickTime.h"

namespace refhost::program {
namespace {

[[noreturn]] void BadTime(const std::string& text, const std::string& why) {
    throw ProgramError(kExitUsage, "bad time \"" + text + "\": " + why);
}

// Digits only, no sign; false when empty, not all digits or too large for int64.
bool ParseCount(const std::string& digits, int64_t* out) {
    if (digits.empty())
        return false;
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        const int digit = c - '0';
        // Tested before multiplying, because signed overflow is undefined; on failure the output
        // is left unwritten.
        if (value > (kMaxTicks - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

int64_t FramesToTicks(const std::string& text, int64_t frames, int64_t frameDuration) {
    if (frameDuration <= 0)
        BadTime(text, "the sequence has no frame rate");
    // Dividing the limit finds an overflow without performing it; this relies on frames not being
    // negative.
    if (frames > kMaxTicks / frameDuration)
        BadTime(text, "too large");
    return frames * frameDuration;
}

const char kSyntax[] =
    "expected a frame number (120), ticks (120t) or timecode HH:MM:SS:FF (00:00:05:00)";

}  // namespace

int64_t TimecodeBase(int64_t frameDuration) {
    if (frameDuration <= 0)
        return 1;
    // Adding half a frame duration before dividing rounds to the nearest rate: 29.97 gives 30,
    // where plain division would give 29.
    const int64_t base = (zubmediatypes::kTicksPerSecond + frameDuration / 2) / frameDuration;
    return base < 1 ? 1 : base;
}

bool IsDropFrameRate(int64_t frameDuration) {
    // 30000/1001 and 60000/1001 frames a second.
    return frameDuration > 0 && (frameDuration * 30000 == zubmediatypes::kTicksPerSecond * 1001 ||
                                 frameDuration * 60000 == zubmediatypes::kTicksPerSecond * 1001);
}

namespace {

// Frame numbers a drop-frame timecode skips at the start of each minute but every tenth.
int64_t DroppedPerMinute(int64_t base) {
    return base / 15;  // 2 at 30, 4 at 60
}

// The frame count of drop-frame HH:MM:SS;FF.
int64_t DropFrameFrames(const std::string& text, const int64_t parts[4], int64_t base) {
    const int64_t drop = DroppedPerMinute(base);
    // These labels are skipped in drop-frame counting, so no frame carries them: at base 30,
    // 00:01:00;00 and ;01 are rejected, but 00:10:00;00 is valid.
    if (parts[2] == 0 && parts[1] % 10 != 0 && parts[3] < drop) {
        BadTime(text, "drop-frame timecode has no frame " + std::to_string(parts[3]) +
                          " at the start of minute " + std::to_string(parts[1]));
    }
    const int64_t minutes = parts[0] * 60 + parts[1];
    // Subtracts the labels skipped so far, none for each tenth minute. At base 30, 00:01:00;02 is
    // 1802 - 2 * (1 - 0) = frame 1800.
    return ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * base + parts[3] -
           drop * (minutes - minutes / 10);
}

// The drop-frame label numbers of frame count `frames` (not negative).
uint64_t DropFrameLabel(uint64_t frames, uint64_t base) {
    const uint64_t drop = static_cast<uint64_t>(DroppedPerMinute(static_cast<int64_t>(base)));
    // Ten minutes hold nine skips: at base 30, 18000 - 18 = 17982 real frames, and a minute with a
    // skip holds 1798.
    const uint64_t perTenMinutes = base * 600 - drop * 9;
    const uint64_t perMinute = base * 60 - drop;
    const uint64_t tens = frames / perTenMinutes;
    const uint64_t rest = frames % perTenMinutes;
    uint64_t skipped = drop * 9 * tens;
    // The first minute of each ten is longer by the unskipped labels, hence the shift by drop; the
    // guard keeps the unsigned subtraction from wrapping. Frame 1799 adds nothing and reads
    // 00:00:59;29, while 1800 adds 2 and reads 00:01:00;02.
    if (rest >= drop)
        skipped += drop * ((rest - drop) / perMinute);
    return frames + skipped;
}

int64_t ParseTimeIn(const std::string& text, int64_t frameDuration, bool* timecode) {
    *timecode = false;
    const size_t semicolon = text.find(';');
    if (text.find(':') != std::string::npos || semicolon != std::string::npos) {
        *timecode = true;
        const bool dropFrame = semicolon != std::string::npos;
        if (dropFrame && (semicolon != text.rfind(';') || !IsDropFrameRate(frameDuration))) {
            BadTime(text, dropFrame && !IsDropFrameRate(frameDuration)
                              ? "drop-frame timecode (;) needs a 29.97 or 59.94 fps sequence"
                              : kSyntax);
        }
        int64_t parts[4];
        size_t begin = 0;
        for (int i = 0; i < 4; ++i) {
            const bool last = i == 3;
            // The frames may follow a ';' (drop-frame) instead of the last ':'.
            size_t colon = text.find(':', begin);
            if (i == 2 && dropFrame)
                colon = semicolon;
            // The first three fields need a separator after them and the fourth must have none, so
            // too few and too many fields both fail here.
            if (last != (colon == std::string::npos))
                BadTime(text, kSyntax);
            const std::string part = text.substr(begin, last ? std::string::npos : colon - begin);
            // Nine digits at most keep the sums below within 64 bits at ordinary frame rates; the
            // scaling to ticks has its own check.
            if (part.empty() || part.size() > 9 || !ParseCount(part, &parts[i])) {
                BadTime(text, kSyntax);
            }
            begin = colon + 1;
        }
        const int64_t base = TimecodeBase(frameDuration);
        if (parts[1] >= 60 || parts[2] >= 60)
            BadTime(text, "minutes and seconds run from 0 to 59");
        if (parts[3] >= base) {
            BadTime(text, "frames run from 0 to " + std::to_string(base - 1) + " at this rate");
        }
        const int64_t frames = dropFrame
                                   ? DropFrameFrames(text, parts, base)
                                   : ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * base + parts[3];
        return FramesToTicks(text, frames, frameDuration);
    }
    if (!text.empty() && text.back() == 't') {
        int64_t ticks = 0;
        if (!ParseCount(text.substr(0, text.size() - 1), &ticks))
            BadTime(text, kSyntax);
        // Ticks need no frame rate, so this form works even when frameDuration is zero.
        return ticks;
    }
    const std::string digits =
        !text.empty() && text.back() == 'f' ? text.substr(0, text.size() - 1) : text;
    int64_t frames = 0;
    if (!ParseCount(digits, &frames))
        BadTime(text, kSyntax);
    return FramesToTicks(text, frames, frameDuration);
}

std::string Timecode(int64_t ticks, int64_t frameDuration, bool dropFrame) {
    if (ticks == kMaxTicks)
        return "end";
    if (frameDuration <= 0)
        frameDuration = zubmediatypes::kFrameDuration24;
    // Floor division without negating INT64_MIN.
    int64_t frames = ticks / frameDuration;
    // Division truncates toward zero, so a negative remainder needs one frame less: tick -1 lies
    // in frame -1, not frame 0.
    if (ticks % frameDuration != 0 && ticks < 0)
        --frames;
    const bool negative = frames < 0;
    // Adding 1 before negating keeps the lowest int64 representable; the last 1 is added back in
    // unsigned arithmetic.
    const uint64_t magnitude =
        negative ? static_cast<uint64_t>(-(frames + 1)) + 1 : static_cast<uint64_t>(frames);
    const uint64_t base = static_cast<uint64_t>(TimecodeBase(frameDuration));
    const bool drop = dropFrame && IsDropFrameRate(frameDuration);
    const uint64_t label = drop ? DropFrameLabel(magnitude, base) : magnitude;
    const uint64_t ff = label % base;
    const uint64_t seconds = label / base;
    char text[64];
    std::snprintf(text, sizeof text, "%s%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64 "%c%02" PRIu64,
                  negative ? "-" : "", seconds / 3600, seconds / 60 % 60, seconds % 60,
                  drop ? ';' : ':', ff);
    return text;
}

}  // namespace

int64_t ParseTime(const std::string& text, int64_t frameDuration) {
    bool timecode = false;
    return ParseTimeIn(text, frameDuration, &timecode);
}

int64_t ParseTime(const std::string& text, const TimecodeStyle& style) {
    bool timecode = false;
    const int64_t ticks = ParseTimeIn(text, style.frameDuration, &timecode);
    // Frame numbers and ticks already count from the first frame, so just timecode is shifted.
    // With a start of one hour, 01:00:00:00 gives 0, and an earlier timecode gives a negative
    // time.
    if (!timecode || style.start == 0)
        return ticks;
    if ((style.start > 0 && ticks < kMinTicks + style.start) ||
        (style.start < 0 && ticks > kMaxTicks + style.start)) {
        BadTime(text, "too large");
    }
    return ticks - style.start;
}

std::string FormatTimecode(int64_t ticks, int64_t frameDuration) {
    return Timecode(ticks, frameDuration, false);
}

std::string FormatTimecode(int64_t ticks, const TimecodeStyle& style) {
    // Tested before the shift, since a negative start would turn the open end into an ordinary
    // time.
    if (ticks == kMaxTicks)
        return "end";
    int64_t shown = ticks;
    // Each limit is compared without forming the sum, which could overflow. The upper clamp stops
    // one below the maximum because Timecode prints the maximum itself as "end".
    if (style.start > 0 && ticks > kMaxTicks - style.start)
        shown = kMaxTicks - 1;
    else if (style.start < 0 && ticks < kMinTicks - style.start)
        shown = kMinTicks;
    else
        shown = ticks + style.start;
    return Timecode(shown, style.frameDuration, style.dropFrame);
}

}  // namespace refhost::program
