// Per-pixel conversion between the library's four-byte formats.
#pragma once

#include <cstdint>

#include "zubmediatypes/PixelFormat.h"

namespace VF {

/// Writes the four bytes of opaque black in `format` (Y'CbCr: Y 16, Cb and Cr 128).
void BlackPixel(zubmediatypes::PixelFormat format, uint8_t* out);

/// Converts single pixels from one format to another: RGB byte orders, BT.601 and BT.709
/// Y'CbCr (studio range) and back. Alpha is carried (255 when either format is an "X" one);
/// premultiplied colour is not unpremultiplied. Unknown formats are copied byte for byte.
class PixelConverter {
public:
    PixelConverter(zubmediatypes::PixelFormat from, zubmediatypes::PixelFormat to);
    /// True when pixels pass unchanged (a byte copy).
    bool IsCopy() const { return copy_; }
    /// Converts the four bytes at `in` into the four bytes at `out`.
    void Convert(const uint8_t* in, uint8_t* out) const;

private:
    int from_;
    int to_;
    bool opaque_;  // the result's alpha byte is 255
    bool copy_;
};

}  // namespace VF
