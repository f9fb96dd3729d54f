/*
 * Turns four-byte video frames into packed RGB pictures. A pixel format's host code is first
 * sorted into one of a few byte orders, and that order alone picks the arithmetic, so the
 * single-pixel call, the support check and the whole-frame conversion agree on which formats work.
 * The frame conversion sorts once, checks size and row stride, and only then writes pixels one
 * after another into a new picture of the same size.
 */
#include "ReferenceHost/Program/RgbImage.h"

#include <algorithm>
#include <sstream>

#include "MF/MediaFramework.h"

namespace refhost::program {
namespace {

using MF::FourCC;

enum class Order : uint8_t { BGRA, ARGB, VUYA601, VUYA709, Unknown };

// The comparison is case-sensitive: "vuya" and "VUYA" share a byte order but lead to different
// colour matrices.
Order OrderOf(zubmediatypes::PixelFormat format) {
    const uint32_t code = format.HostCode();
    if (code == FourCC("bgra") || code == FourCC("bgrp") || code == FourCC("bgrx")) {
        return Order::BGRA;
    }
    if (code == FourCC("argb") || code == FourCC("prgb") || code == FourCC("xrgb")) {
        return Order::ARGB;
    }
    if (code == FourCC("vuya") || code == FourCC("vuyx") || code == FourCC("vuyp")) {
        return Order::VUYA601;
    }
    if (code == FourCC("VUYA") || code == FourCC("vux7") || code == FourCC("vup7")) {
        return Order::VUYA709;
    }
    return Order::Unknown;
}

// Takes a value scaled by 256 and brings it back to 0..255.
uint8_t Clamp8(int value) {
    // Shifting only non-negative values keeps the rounding the same on every compiler.
    if (value < 0)
        return 0;
    value >>= 8;
    return static_cast<uint8_t>(value > 255 ? 255 : value);
}

bool Convert(Order order, const uint8_t in[4], uint8_t out[3]) {
    switch (order) {
        case Order::BGRA:
            out[0] = in[2], out[1] = in[1], out[2] = in[0];
            return true;
        case Order::ARGB:
            out[0] = in[1], out[1] = in[2], out[2] = in[3];
            return true;
        case Order::VUYA601:
        case Order::VUYA709: {
            const int e = in[0] - 128;  // Cr
            const int d = in[1] - 128;  // Cb
            // The factors are scaled by 256, and the 128 added in each line below rounds to
            // nearest. White, with Y 235 and both chroma bytes 128, gives 219 * 298 + 128 = 65390,
            // which Clamp8 shifts down to 255.
            const int c = (in[2] - 16) * 298;
            if (order == Order::VUYA709) {
                out[0] = Clamp8(c + 459 * e + 128);
                out[1] = Clamp8(c - 55 * d - 136 * e + 128);
                out[2] = Clamp8(c + 541 * d + 128);
            } else {
                out[0] = Clamp8(c + 409 * e + 128);
                out[1] = Clamp8(c - 100 * d - 208 * e + 128);
                out[2] = Clamp8(c + 516 * d + 128);
            }
            return true;
        }
        case Order::Unknown:
            break;
    }
    return false;
}

}  // namespace

RgbImage RgbImage::Black(int32_t width, int32_t height) {
    RgbImage image;
    image.width = std::max(width, 0);
    image.height = std::max(height, 0);
    // Both sides are widened before the product, so a large picture does not overflow 32 bits.
    image.rgb.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3, 0);
    return image;
}

void RgbImage::Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t r, uint8_t g,
                    uint8_t b) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width);
    y1 = std::min(y1, height);
    // A rectangle that is reversed or wholly outside ends up with x0 >= x1 or y0 >= y1 here, and
    // nothing is drawn.
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
            uint8_t* p = At(x, y);
            p[0] = r, p[1] = g, p[2] = b;
        }
    }
}

bool PixelToRgb(zubmediatypes::PixelFormat format, const uint8_t in[4], uint8_t out[3]) {
    return Convert(OrderOf(format), in, out);
}

bool CanConvertToRgb(zubmediatypes::PixelFormat format) {
    return OrderOf(format) != Order::Unknown;
}

std::string FourCCText(uint32_t code) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // The lowest byte comes first: 0x61726762 reads "bgra".
        const char c = static_cast<char>(code >> (8 * i) & 0xFF);
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text;
}

// On failure *out keeps its old content; on success *why is not touched.
bool FrameToRgb(const VF::IVideoFrame& frame, RgbImage* out, std::string* why) {
    const zubmediatypes::PixelFormat format = frame.GetPixelFormat();
    const Order order = OrderOf(format);
    if (order == Order::Unknown) {
        std::ostringstream text;
        text << "cannot convert pixel format " << format << " (\"" << FourCCText(format.HostCode())
             << "\") to RGB";
        *why = text.str();
        return false;
    }
    const int32_t width = frame.GetWidth();
    const int32_t height = frame.GetHeight();
    const int32_t rowBytes = frame.GetRowBytes();
    const uint8_t* pixels = frame.GetConstPixels();
    // The stride is compared in 64 bits, so width * 4 cannot overflow. The test also turns away a
    // negative rowBytes, which the cast to size_t below would make huge.
    if (pixels == nullptr || width <= 0 || height <= 0 ||
        static_cast<int64_t>(rowBytes) < static_cast<int64_t>(width) * 4) {
        *why = "the frame has no pixels";
        return false;
    }
    *out = RgbImage::Black(width, height);
    uint8_t* target = out->rgb.data();
    for (int32_t y = 0; y < height; ++y) {
        // Source rows are found by stride because they may carry padding, while target runs on
        // without gaps.
        const uint8_t* row = pixels + static_cast<size_t>(rowBytes) * static_cast<size_t>(y);
        for (int32_t x = 0; x < width; ++x, target += 3)
            Convert(order, row + x * 4, target);
    }
    return true;
}

}  // namespace refhost::program
