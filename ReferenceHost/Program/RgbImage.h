// 8-bit RGB pictures as kiln-host writes them, and the conversion of the plug-in's frames
// (BGRA, ARGB and VUYA families) into them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VF/IVideoFrame.h"
#include "zubmediatypes/PixelFormat.h"

namespace refhost::program {

/// Rows packed top to bottom, three bytes (R, G, B) a pixel.
struct RgbImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;

    /// A black picture of the given size (negative sizes count as 0).
    static RgbImage Black(int32_t width, int32_t height);
    /// The pixel at (x, y), which must lie inside.
    uint8_t* At(int32_t x, int32_t y) {
        return rgb.data() +
               (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    }
    const uint8_t* At(int32_t x, int32_t y) const {
        return rgb.data() +
               (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    }
    /// Fills [x0, x1) x [y0, y1), clipped to the picture.
    void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t r, uint8_t g, uint8_t b);
};

/// Converts one pixel of a four-byte host format to RGB, dropping alpha; Y'CbCr is studio
/// range, BT.709 for "VUYA", "vux7", "vup7" and BT.601 for "vuya", "vuyx", "vuyp". False for
/// a format that is none of these or of the RGB codes "bgra", "bgrp", "bgrx", "argb",
/// "prgb", "xrgb".
bool PixelToRgb(zubmediatypes::PixelFormat format, const uint8_t in[4], uint8_t out[3]);

/// Whether PixelToRgb converts `format`.
bool CanConvertToRgb(zubmediatypes::PixelFormat format);

/// The RGB picture of `frame`; false with *why set when its pixel format cannot be
/// converted or it has no pixels.
bool FrameToRgb(const VF::IVideoFrame& frame, RgbImage* out, std::string* why);

/// The host code of `format` as its four characters, e.g. "bgra"; bytes outside printable
/// ASCII as '?'.
std::string FourCCText(uint32_t code);

}  // namespace refhost::program
