#include "VideoModel/PropertyText.h"

#include <cstdlib>
#include <limits>

namespace {

// The white space of the "C" locale, independent of the process locale.
bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A parsed decimal integer: its sign and its magnitude, clamped to `limit` when larger.
struct DecimalInteger {
    bool negative = false;
    uint64_t magnitude = 0;
    bool overflow = false;  // the magnitude exceeded `limit`
};

DecimalInteger ParseDecimal(const char* text, uint64_t limit) {
    DecimalInteger result;
    if (text == nullptr)
        return result;
    while (IsCSpace(*text))
        ++text;
    if (*text == '+' || *text == '-') {
        result.negative = *text == '-';
        ++text;
    }
    for (; *text >= '0' && *text <= '9'; ++text) {
        const uint64_t digit = static_cast<uint64_t>(*text - '0');
        if (result.overflow)
            continue;
        if (result.magnitude > (limit - digit) / 10) {
            result.overflow = true;
            result.magnitude = limit;
        } else {
            result.magnitude = result.magnitude * 10 + digit;
        }
    }
    return result;
}

// Signed parse saturating to [-(max+1), max], as strtol does for a long of that width.
int64_t ParseSigned(const char* text, uint64_t max) {
    const DecimalInteger d = ParseDecimal(text, max + 1);
    if (d.negative) {
        // -(max+1) is representable; compute without overflowing int64.
        return d.magnitude == 0 ? 0 : -static_cast<int64_t>(d.magnitude - 1) - 1;
    }
    return d.magnitude > max ? static_cast<int64_t>(max) : static_cast<int64_t>(d.magnitude);
}

}  // namespace

bool PropertyTextToBool(const char* text) {
    // Saturation never turns a non-zero value into zero, so the width does not matter here.
    return ParseDecimal(text, std::numeric_limits<uint64_t>::max()).magnitude != 0;
}

int32_t PropertyTextToInt32(const char* text) {
    return static_cast<int32_t>(ParseSigned(text, std::numeric_limits<int32_t>::max()));
}

uint32_t PropertyTextToUInt32(const char* text) {
    const DecimalInteger d = ParseDecimal(text, std::numeric_limits<uint32_t>::max());
    if (d.overflow)
        return std::numeric_limits<uint32_t>::max();
    const uint32_t value = static_cast<uint32_t>(d.magnitude);
    return d.negative ? static_cast<uint32_t>(0u - value) : value;
}

int64_t PropertyTextToInt64(const char* text) {
    return ParseSigned(text, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
}

double PropertyTextToDouble(const char* text) {
    return text == nullptr ? 0.0 : std::strtod(text, nullptr);
}
