// 16-byte identifier in the usual in-memory layout: a little-endian 32-bit group, two 16-bit
// groups, then eight bytes. Compared and ordered as two 64-bit words.
#pragma once

#include <cstdint>
#include <cstring>
#include <iosfwd>

#include "HostLibrariesApi.h"

namespace zubcore {

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {0, 0, 0, 0, 0, 0, 0, 0};

    constexpr Guid() = default;
    constexpr Guid(uint32_t d1, uint16_t d2, uint16_t d3, uint8_t b0, uint8_t b1, uint8_t b2,
                   uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7)
        : data1(d1), data2(d2), data3(d3), data4{b0, b1, b2, b3, b4, b5, b6, b7} {}

    /// First eight bytes as one 64-bit word (host byte order).
    int64_t LowWord() const {
        int64_t w;
        std::memcpy(&w, this, 8);
        return w;
    }
    /// Last eight bytes as one 64-bit word (host byte order).
    int64_t HighWord() const {
        int64_t w;
        std::memcpy(&w, data4, 8);
        return w;
    }
    bool IsNull() const { return LowWord() == 0 && HighWord() == 0; }

    /// Parses a 36-character GUID text without braces ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx").
    /// Reads at most `length` characters; text that is not a GUID gives the all-zero Guid.
    HOSTLIB_API static Guid StringToGUID(const char* text, size_t length);
};
static_assert(sizeof(Guid) == 16, "Guid is 16 bytes");

inline bool operator==(const Guid& a, const Guid& b) {
    return a.LowWord() == b.LowWord() && a.HighWord() == b.HighWord();
}
inline bool operator!=(const Guid& a, const Guid& b) {
    return !(a == b);
}
/// Orders by the two 64-bit halves, signed, low half first.
inline bool operator<(const Guid& a, const Guid& b) {
    const int64_t al = a.LowWord(), bl = b.LowWord();
    if (al != bl)
        return al < bl;
    return a.HighWord() < b.HighWord();
}

/// Writes the 36-character upper-case form without braces.
HOSTLIB_API std::ostream& operator<<(std::ostream& os, const Guid& guid);

}  // namespace zubcore
