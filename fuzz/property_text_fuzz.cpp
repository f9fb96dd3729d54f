// The conversions of host property texts, checked against the C library on the same text:
// the integer readers must agree with strtoll/strtoull once their fixed widths and
// saturation rules are applied. Any disagreement or sanitizer report is a finding.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "VideoModel/PropertyText.h"

namespace {

[[noreturn]] void Mismatch(const char* reader, const std::string& text, const std::string& got,
                           const std::string& expected) {
    std::fprintf(stderr, "%s(\"%s\") = %s, expected %s\n", reader, text.c_str(), got.c_str(),
                 expected.c_str());
    std::abort();
}

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtoul with a 32-bit unsigned long: the magnitude saturates, a minus negates modulo 2^32.
uint32_t ReferenceUInt32(const char* text) {
    while (IsCSpace(*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    if (*text < '0' || *text > '9')
        return 0;
    errno = 0;
    const unsigned long long magnitude = std::strtoull(text, nullptr, 10);
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull)
        return 0xFFFFFFFFu;
    const uint32_t m = static_cast<uint32_t>(magnitude);
    return negative ? 0u - m : m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The host hands out NUL-terminated texts: an embedded NUL ends the text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* c = text.c_str();

    const long long wide = std::strtoll(c, nullptr, 10);

    const int64_t i64 = PropertyTextToInt64(c);
    if (i64 != wide)
        Mismatch("PropertyTextToInt64", text, std::to_string(i64), std::to_string(wide));

    const long long clamped =
        wide < std::numeric_limits<int32_t>::min()   ? std::numeric_limits<int32_t>::min()
        : wide > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                     : wide;
    const int32_t i32 = PropertyTextToInt32(c);
    if (i32 != clamped)
        Mismatch("PropertyTextToInt32", text, std::to_string(i32), std::to_string(clamped));

    const bool b = PropertyTextToBool(c);
    if (b != (wide != 0))
        Mismatch("PropertyTextToBool", text, b ? "true" : "false", wide != 0 ? "true" : "false");

    const uint32_t u32 = PropertyTextToUInt32(c);
    const uint32_t expectedU32 = ReferenceUInt32(c);
    if (u32 != expectedU32)
        Mismatch("PropertyTextToUInt32", text, std::to_string(u32), std::to_string(expectedU32));

    // strtod itself is the contract here; the call must simply be safe on any text.
    volatile double d = PropertyTextToDouble(c);
    (void)d;
    return 0;
}
