// Guid::StringToGUID and UTF16to8 on arbitrary host texts. The first byte chooses the
// function; the rest is the text, held in a buffer of exactly its size so that reading past
// the span the function was given is an AddressSanitizer report.
//   StringToGUID: a result that is not all zero must be the text itself (its upper-case
//   form, as the Guid prints), and parsing that printed form gives the same Guid.
//   UTF16to8: the output is well-formed UTF-8, the bounded and the NUL-terminated forms
//   agree, and text without unpaired surrogates comes back unchanged when decoded.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zubcore/Guid.h"
#include "zubcore/UTF.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

void CheckGuid(const uint8_t* data, size_t size) {
    // Exactly `size` bytes, no terminator: the function is told the length.
    std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
    if (size)
        std::memcpy(text.get(), data, size);
    const zubcore::Guid g = zubcore::Guid::StringToGUID(size ? text.get() : nullptr, size);
    if (g.IsNull())
        return;
    std::ostringstream printed;
    printed << g;
    const std::string form = printed.str();
    if (form.size() != 36 || size < 36)
        Fail("StringToGUID accepted a text shorter than a GUID");
    for (size_t i = 0; i < 36; ++i) {
        if (Upper(text[i]) != form[i])
            Fail("StringToGUID result does not print as its text");
    }
    if (size > 36 && text[36] != '\0')
        Fail("StringToGUID accepted a GUID followed by more text");
    if (zubcore::Guid::StringToGUID(form.c_str(), 36) != g)
        Fail("the printed form of a Guid parses to another Guid");
}

// Decodes well-formed UTF-8 into UTF-16; false when `text` is not well-formed.
bool DecodeUtf8(const std::string& text, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<uint8_t>(text[i]);
        uint32_t cp = 0;
        size_t n = 0;
        if (b0 < 0x80) {
            cp = b0;
            n = 1;
        } else if ((b0 & 0xE0) == 0xC0) {
            cp = b0 & 0x1F;
            n = 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            cp = b0 & 0x0F;
            n = 3;
        } else if ((b0 & 0xF8) == 0xF0) {
            cp = b0 & 0x07;
            n = 4;
        } else {
            return false;
        }
        if (i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            const auto b = static_cast<uint8_t>(text[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;  // overlong, out of range, or an encoded surrogate
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return true;
}

void CheckUtf16(const uint8_t* data, size_t size) {
    const size_t units = size / 2;
    std::vector<char16_t> bounded(units == 0 ? 1 : units);
    for (size_t i = 0; i < units; ++i)
        bounded[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    // Bounded: the buffer has no terminator of its own.
    const std::string fromBounded = zubcore::UTF16to8(units ? bounded.data() : nullptr, units);

    std::vector<char16_t> terminated(bounded.begin(), bounded.begin() + units);
    terminated.push_back(u'\0');
    const std::string fromTerminated = zubcore::UTF16to8(terminated.data());
    if (fromBounded != fromTerminated)
        Fail("UTF16to8 bounded and NUL-terminated forms differ");

    std::u16string decoded;
    if (!DecodeUtf8(fromTerminated, decoded))
        Fail("UTF16to8 produced malformed UTF-8");

    // Up to the first NUL, the input comes back unless it held an unpaired surrogate.
    std::u16string input;
    for (size_t i = 0; i < units && terminated[i] != u'\0'; ++i)
        input.push_back(terminated[i]);
    bool paired = true;
    for (size_t i = 0; i < input.size() && paired; ++i) {
        const char16_t u = input[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < input.size() && input[i + 1] >= 0xDC00 && input[i + 1] <= 0xDFFF)
                ++i;
            else
                paired = false;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            paired = false;
        }
    }
    if (paired && decoded != input)
        Fail("UTF16to8 changed well-formed text");
    if (!paired && decoded.find(u'\uFFFD') == std::u16string::npos)
        Fail("UTF16to8 dropped an unpaired surrogate without U+FFFD");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    if (data[0] & 1)
        CheckGuid(data + 1, size - 1);
    else
        CheckUtf16(data + 1, size - 1);
    return 0;
}
