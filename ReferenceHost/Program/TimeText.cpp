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
    const int64_t base = (zubmediatypes::kTicksPerSecond + frameDuration / 2) / frameDuration;
    return base < 1 ? 1 : base;
}

int64_t ParseTime(const std::string& text, int64_t frameDuration) {
    if (text.find(':') != std::string::npos) {
        int64_t parts[4];
        size_t begin = 0;
        for (int i = 0; i < 4; ++i) {
            const size_t colon = text.find(':', begin);
            const bool last = i == 3;
            if (last != (colon == std::string::npos))
                BadTime(text, kSyntax);
            const std::string part = text.substr(begin, last ? std::string::npos : colon - begin);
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
        const int64_t frames = ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * base + parts[3];
        return FramesToTicks(text, frames, frameDuration);
    }
    if (!text.empty() && text.back() == 't') {
        int64_t ticks = 0;
        if (!ParseCount(text.substr(0, text.size() - 1), &ticks))
            BadTime(text, kSyntax);
        return ticks;
    }
    const std::string digits =
        !text.empty() && text.back() == 'f' ? text.substr(0, text.size() - 1) : text;
    int64_t frames = 0;
    if (!ParseCount(digits, &frames))
        BadTime(text, kSyntax);
    return FramesToTicks(text, frames, frameDuration);
}

std::string FormatTimecode(int64_t ticks, int64_t frameDuration) {
    if (ticks == kMaxTicks)
        return "end";
    if (frameDuration <= 0)
        frameDuration = zubmediatypes::kFrameDuration24;
    // Floor division without negating INT64_MIN.
    int64_t frames = ticks / frameDuration;
    if (ticks % frameDuration != 0 && ticks < 0)
        --frames;
    const bool negative = frames < 0;
    const uint64_t magnitude =
        negative ? static_cast<uint64_t>(-(frames + 1)) + 1 : static_cast<uint64_t>(frames);
    const uint64_t base = static_cast<uint64_t>(TimecodeBase(frameDuration));
    const uint64_t ff = magnitude % base;
    const uint64_t seconds = magnitude / base;
    char text[64];
    std::snprintf(text, sizeof text, "%s%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64,
                  negative ? "-" : "", seconds / 3600, seconds / 60 % 60, seconds % 60, ff);
    return text;
}

}  // namespace refhost::program
