#include "zubcore/Guid.h"

#include <ostream>

#include "zubcore/GuidText.h"

namespace zubcore {

namespace {
constexpr size_t kGuidTextLength = 36;

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits; false at the first character that is not one.
bool ReadHex(const char* text, int digits, uint32_t& value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int v = HexValue(text[i]);
        if (v < 0)
            return false;
        value = (value << 4) | static_cast<uint32_t>(v);
    }
    return true;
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
