// The stand-in host's bitmap font: 5 x 7 glyphs for digits, upper-case letters and a few signs,
// written out here so that pictures with text are identical on every platform.
#pragma once

#include <cstdint>

namespace refhost {

/// Glyph width and height in font pixels.
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

/// The seven rows of the glyph for `c`, top first; bit 4 of a row is the leftmost pixel.
/// Lower-case letters use the upper-case glyphs; characters without a glyph of their own
/// (anything but 0-9, A-Z, space and - + . : _ / # ?) use '?'.
const uint8_t* GlyphRows(char c);

/// Whether `c` has a glyph of its own (its upper-case form, for letters).
bool HasGlyph(char c);

}  // namespace refhost
