/*
 * Prints a pixel format for people to read: a fixed word for the invalid value, a name from a
 * table when it is known there, and otherwise the raw value in hexadecimal.
 */
#include "zubmediatypes/PixelFormat.h"

#include <cstdio>
#include <ostream>

#include "MF/MediaFramework.h"

namespace zubmediatypes {

namespace {
struct NamedFormat {
    PixelFormat format;
    const char* name;
};

// Searched from the top on each print; a format without an entry still prints, but as a number.
constexpr NamedFormat kNames[] = {
    {MF::kPixelFormat_BGRA_4444_8u, "BGRA_4444_8u"},
    {MF::kPixelFormat_ARGB_4444_8u, "ARGB_4444_8u"},
    {MF::kPixelFormat_BGRX_4444_8u, "BGRX_4444_8u"},
    {MF::kPixelFormat_XRGB_4444_8u, "XRGB_4444_8u"},
    {MF::kPixelFormat_BGRP_4444_8u, "BGRP_4444_8u"},
    {MF::kPixelFormat_PRGB_4444_8u, "PRGB_4444_8u"},
    {MF::kPixelFormat_VUYA_4444_8u, "VUYA_4444_8u"},
    {MF::kPixelFormat_VUYX_4444_8u, "VUYX_4444_8u"},
    {MF::kPixelFormat_VUYP_4444_8u, "VUYP_4444_8u"},
    {MF::kPixelFormat_VUYA_4444_8u_709, "VUYA_4444_8u_709"},
    {MF::kPixelFormat_VUYX_4444_8u_709, "VUYX_4444_8u_709"},
    {MF::kPixelFormat_VUYP_4444_8u_709, "VUYP_4444_8u_709"},
};
}  // namespace

std::ostream& operator<<(std::ostream& os, PixelFormat format) {
    if (format == kPixelFormatProperties_Invalid)
        return os << "Invalid";
    for (const NamedFormat& named : kNames) {
        if (named.format == format)
            return os << named.name;
    }
    // The longest result takes 32 bytes: 14 for the prefix, 16 digits, the bracket and the NUL.
    // Formatting apart from the stream leaves its number base unused and unchanged.
    char text[40];
    std::snprintf(text, sizeof text, "PixelFormat(0x%016llX)",
                  static_cast<unsigned long long>(format.value));
    return os << text;
}

}  // namespace zubmediatypes
