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
    /// The loops of the row form, narrowest first. All give the same bytes; the row form uses
    /// the widest that the build and the processor run.
    enum class Loop { kPortable, kSse2, kAvx2, kAvx512 };

    PixelConverter(zubmediatypes::PixelFormat from, zubmediatypes::PixelFormat to);
    /// True when pixels pass unchanged (a byte copy).
    bool IsCopy() const { return copy_; }
    /// Converts the four bytes at `in` into the four bytes at `out`.
    void Convert(const uint8_t* in, uint8_t* out) const { ConvertRow(in, out, 1); }
    /// Converts `width` consecutive pixels; `in` and `out` are either the same or do not
    /// overlap.
    void ConvertRow(const uint8_t* in, uint8_t* out, int32_t width) const;
    /// The row form with `loop`, or with the widest loop below it that runs here (so that
    /// tests can compare them all).
    void ConvertRow(const uint8_t* in, uint8_t* out, int32_t width, Loop loop) const;
    /// True when this build and processor run `loop`.
    static bool Runs(Loop loop);

private:
    // Output byte j = clamp((sum over input bytes k of coefficient[j][k] * (in[k] - offset[k])
    // + constant[j]) >> shift_), each coefficient split as high * 256 + low (low 0 to 255) so
    // that both halves fit the 16-bit multiplies of the vector loop.
    alignas(16) int16_t high_[4][8];  // [j] = the four coefficients, twice (two pixels)
    alignas(16) int16_t low_[4][8];
    alignas(16) int16_t offset_[8];
    int32_t coefficient_[4][4];
    int32_t constant_[4];
    // For the wide loops, which take the bytes without their offsets: per output byte the
    // high halves of input bytes 0 and 2 as a pair of 16-bit lanes, those of 1 and 3, then the
    // low halves alike; and the constant less the offsets' share (modulo 2^32, as the sums
    // wrap to the exact result).
    int32_t pairs_[4][4];
    int32_t folded_[4];
    int32_t shift_ = 0;
    int alphaIn_ = 3, alphaOut_ = 3;  // alpha's byte in the input and in the output
    bool opaque_ = false;             // the output's alpha is 255
    bool copy_;
};

}  // namespace VF
