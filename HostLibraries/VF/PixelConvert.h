// Conversion between the library's four-byte formats, by the pixel or by the row.
#pragma once

#include <cstdint>

#include "zubmediatypes/PixelFormat.h"

namespace VF {

/// Writes the four bytes of opaque black in `format` (Y'CbCr: Y 16, Cb and Cr 128).
void BlackPixel(zubmediatypes::PixelFormat format, uint8_t* out);

/// Converts pixels from one format to another: RGB byte orders, BT.601 and BT.709 Y'CbCr
/// (studio range) and back, and Y'CbCr of one matrix into the other. Alpha is carried (255
/// when either format is an "X" one); premultiplied colour is not unpremultiplied. Unknown
/// formats are copied byte for byte. The arithmetic is integer fixed point, so every machine
/// gives the same bytes, and the row form gives the same bytes as the pixel form.
class PixelConverter {
public:
    PixelConverter(zubmediatypes::PixelFormat from, zubmediatypes::PixelFormat to);
    /// True when pixels pass unchanged (a byte copy).
    bool IsCopy() const { return copy_; }
    /// Converts the four bytes at `in` into the four bytes at `out`.
    void Convert(const uint8_t* in, uint8_t* out) const { ConvertRow(in, out, 1); }
    /// Converts `width` consecutive pixels; `in` and `out` are either the same or do not
    /// overlap.
    void ConvertRow(const uint8_t* in, uint8_t* out, int32_t width) const;

private:
    // Output byte j = clamp((sum over input bytes k of coefficient[j][k] * (in[k] - offset[k])
    // + constant[j]) >> shift_), each coefficient split as high * 256 + low (low 0 to 255) so
    // that both halves fit the 16-bit multiplies of the vector loop.
    alignas(16) int16_t high_[4][8];  // [j] = the four coefficients, twice (two pixels)
    alignas(16) int16_t low_[4][8];
    alignas(16) int16_t offset_[8];
    int32_t coefficient_[4][4];
    int32_t constant_[4];
    int32_t shift_ = 0;
    int alphaIn_ = 3, alphaOut_ = 3;  // alpha's byte in the input and in the output
    bool opaque_ = false;             // the output's alpha is 255
    bool copy_;
};

}  // namespace VF
