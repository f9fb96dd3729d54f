#include "zubcore/Guid.h"

#include <cstdint>
#include <ostream>

#include "zubcore/GuidText.h"

namespace zubcore {

namespace {
constexpr size_t kGuidTextLength = 36;

// Digit values by character; 0x10 marks a character that is not a hex digit. Segment hashes
// are parsed for every segment of every update, so this stays branch-free per digit.
struct HexTable {
    uint8_t value[256];
    constexpr HexTable() : value() {
        for (int c = 0; c < 256; ++c)
            value[c] = 0x10;
        for (int c = '0'; c <= '9'; ++c)
            value[c] = static_cast<uint8_t>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c)
            value[c] = static_cast<uint8_t>(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c)
            value[c] = static_cast<uint8_t>(c - 'A' + 10);
    }
};
constexpr HexTable kHex;

// Reads `digits` hex digits; false when any character is not one.
bool ReadHex(const char* text, int digits, uint32_t& value) {
    uint32_t result = 0;
    uint32_t invalid = 0;
    for (int i = 0; i < digits; ++i) {
        const uint32_t v = kHex.value[static_cast<unsigned char>(text[i])];
        invalid |= v;
        result = (result << 4) | (v & 0xF);
    }
    value = result;
    return (invalid & 0x10) == 0;
}
}  // namespace

Guid Guid::StringToGUID(const char* text, size_t length) {
    // Exactly 36 characters; a longer span is accepted only when it ends right there.
    if (!text || length < kGuidTextLength)
        return Guid();
    if (length > kGuidTextLength && text[kGuidTextLength] != '\0')
        return Guid();
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return Guid();

    uint32_t d1, d2, d3, b;
    if (!ReadHex(text, 8, d1) || !ReadHex(text + 9, 4, d2) || !ReadHex(text + 14, 4, d3)) {
        return Guid();
    }
    Guid g;
    g.data1 = d1;
    g.data2 = static_cast<uint16_t>(d2);
    g.data3 = static_cast<uint16_t>(d3);
    static constexpr int kByteOffsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text + kByteOffsets[i], 2, b))
            return Guid();
        g.data4[i] = static_cast<uint8_t>(b);
    }
    return g;
}

std::ostream& operator<<(std::ostream& os, const Guid& guid) {
    char text[kGuidTextLength + 1];
    FormatGuid(guid, text);
    return os.write(text, kGuidTextLength);
}

}  // namespace zubcore
