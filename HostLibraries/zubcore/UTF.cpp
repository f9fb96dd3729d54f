/*
 * Converts UTF-16 to UTF-8, stopping at a zero unit or after the given number of units. Surrogate
 * pairs are joined into one code point, and an unpaired surrogate becomes the replacement
 * character, so malformed input does not fail the conversion.
 */
#include "zubcore/UTF.h"

#include <limits>

namespace zubcore {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Picks one to four bytes by range, six payload bits in each continuation byte: 0x20AC becomes E2
// 82 AC.
void AppendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}
}  // namespace

std::string UTF16to8(const char16_t* text, size_t maxUnits) {
    std::string out;
    if (!text)
        return out;
    for (size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
        const char16_t u = text[i];
        if (IsHigh(u)) {
            // The limit is tested before the next unit is read, so a pair cut by it counts as
            // unpaired. Without a partner only the high unit is consumed, and the next one is
            // decoded on its own.
            if (i + 1 < maxUnits && IsLow(text[i + 1])) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                   (static_cast<char32_t>(text[i + 1]) - 0xDC00);
                AppendUTF8(out, c);
                ++i;
            } else {
                AppendUTF8(out, kReplacement);
            }
        } else if (IsLow(u)) {
            AppendUTF8(out, kReplacement);
        } else {
            AppendUTF8(out, u);
        }
    }
    return out;
}

// With no limit, the text must end in a zero unit.
std::string UTF16to8(const char16_t* text) {
    return UTF16to8(text, std::numeric_limits<size_t>::max());
}

}  // namespace zubcore
