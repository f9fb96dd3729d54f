#include "VF/PixelConvert.h"

#include <cmath>
#include <cstring>

#include "MF/MediaFramework.h"

namespace VF {

namespace {

enum Layout { kUnknown, kBGRA, kARGB, kYUV601, kYUV709 };

int LayoutOf(zubmediatypes::PixelFormat format) {
    if (format.Has(zubmediatypes::kPixelFormatProperty_YUV)) {
        return format.Has(zubmediatypes::kPixelFormatProperty_BT709) ? kYUV709 : kYUV601;
    }
    const uint32_t code = format.HostCode();
    if (code == MF::FourCC("bgra") || code == MF::FourCC("bgrx") || code == MF::FourCC("bgrp")) {
        return kBGRA;
    }
    if (code == MF::FourCC("argb") || code == MF::FourCC("xrgb") || code == MF::FourCC("prgb")) {
        return kARGB;
    }
    return kUnknown;
}

bool IsOpaque(zubmediatypes::PixelFormat format) {
    return LayoutOf(format) != kUnknown && !format.Has(zubmediatypes::kPixelFormatProperty_Alpha);
}

struct Rgba {
    float r, g, b, a;  // 0 to 1
};

struct Matrix {
    float kr, kb;
};
constexpr Matrix kBT601{0.299f, 0.114f};
constexpr Matrix kBT709{0.2126f, 0.0722f};

uint8_t ToByte(float v) {
    const float scaled = std::round(v);
    return static_cast<uint8_t>(scaled < 0.f ? 0.f : (scaled > 255.f ? 255.f : scaled));
}

Rgba Decode(int layout, const uint8_t* in) {
    switch (layout) {
        case kBGRA:
            return {in[2] / 255.f, in[1] / 255.f, in[0] / 255.f, in[3] / 255.f};
        case kARGB:
            return {in[1] / 255.f, in[2] / 255.f, in[3] / 255.f, in[0] / 255.f};
        default: {
            const Matrix m = layout == kYUV709 ? kBT709 : kBT601;
            const float y = (in[2] - 16.f) / 219.f;
            const float cb = (in[1] - 128.f) / 224.f;
            const float cr = (in[0] - 128.f) / 224.f;
            const float r = y + 2.f * (1.f - m.kr) * cr;
            const float b = y + 2.f * (1.f - m.kb) * cb;
            const float g = (y - m.kr * r - m.kb * b) / (1.f - m.kr - m.kb);
            return {r, g, b, in[3] / 255.f};
        }
    }
}

void Encode(int layout, const Rgba& c, uint8_t* out) {
    switch (layout) {
        case kBGRA:
            out[0] = ToByte(c.b * 255.f);
            out[1] = ToByte(c.g * 255.f);
            out[2] = ToByte(c.r * 255.f);
            out[3] = ToByte(c.a * 255.f);
            return;
        case kARGB:
            out[0] = ToByte(c.a * 255.f);
            out[1] = ToByte(c.r * 255.f);
            out[2] = ToByte(c.g * 255.f);
            out[3] = ToByte(c.b * 255.f);
            return;
        default: {
            const Matrix m = layout == kYUV709 ? kBT709 : kBT601;
            const float y = m.kr * c.r + (1.f - m.kr - m.kb) * c.g + m.kb * c.b;
            const float cb = (c.b - y) / (2.f * (1.f - m.kb));
            const float cr = (c.r - y) / (2.f * (1.f - m.kr));
            out[0] = ToByte(128.f + 224.f * cr);
            out[1] = ToByte(128.f + 224.f * cb);
            out[2] = ToByte(16.f + 219.f * y);
            out[3] = ToByte(c.a * 255.f);
            return;
        }
    }
}

}  // namespace

void BlackPixel(zubmediatypes::PixelFormat format, uint8_t* out) {
    switch (LayoutOf(format)) {
        case kYUV601:
        case kYUV709:
            out[0] = 128;
            out[1] = 128;
            out[2] = 16;
            out[3] = 255;
            return;
        case kARGB:
            out[0] = 255;
            out[1] = out[2] = out[3] = 0;
            return;
        default:
            out[0] = out[1] = out[2] = 0;
            out[3] = 255;
            return;
    }
}

PixelConverter::PixelConverter(zubmediatypes::PixelFormat from, zubmediatypes::PixelFormat to)
    : from_(LayoutOf(from)), to_(LayoutOf(to)), opaque_(IsOpaque(from) || IsOpaque(to)) {
    copy_ = from == to || from_ == kUnknown || to_ == kUnknown || (from_ == to_ && !opaque_);
}

void PixelConverter::Convert(const uint8_t* in, uint8_t* out) const {
    if (copy_) {
        std::memcpy(out, in, 4);
        return;
    }
    if (from_ == to_) {
        std::memcpy(out, in, 4);  // same layout, only the alpha rule differs
    } else {
        Encode(to_, Decode(from_, in), out);
    }
    if (opaque_)
        out[to_ == kARGB ? 0 : 3] = 255;
}

}  // namespace VF
