/*
 * Renders a Guid as fixed-width hexadecimal text in a buffer the caller provides, which must hold
 * 37 characters.
 */
#include "zubcore/GuidText.h"

namespace zubcore {

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Fills from the last digit backwards, which yields leading zeros: 0x2A with 4 digits becomes
// "002A". Returns the position after them.
char* PutHex(char* out, uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = kHexDigits[value & 0xF];
        value >>= 4;
    }
    return out + digits;
}
}  // namespace

void FormatGuid(const Guid& guid, char* out37) {
    char* p = PutHex(out37, guid.data1, 8);
    *p++ = '-';
    p = PutHex(p, guid.data2, 4);
    *p++ = '-';
    p = PutHex(p, guid.data3, 4);
    *p++ = '-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2)
            *p++ = '-';
        p = PutHex(p, guid.data4[i], 2);
    }
    *p = '\0';
}

}  // namespace zubcore
