// Media framework: conversions between host codes and media-types values.
#pragma once

#include <cstdint>

#include "HostLibrariesApi.h"
#include "zubcore/Guid.h"
#include "zubmediatypes/PixelAspectRatio.h"
#include "zubmediatypes/PixelFormat.h"

namespace MF {

/// The 32-bit code whose bytes in memory order are the four characters (bytes[0] lowest).
/// Host pixel-format codes are spelled this way: FourCC("bgra"), FourCC("VUYA"), ...
constexpr uint32_t FourCC(const char (&bytes)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[3])) << 24;
}

using zubmediatypes::kPixelFormatProperty_Alpha;
using zubmediatypes::kPixelFormatProperty_BT709;
using zubmediatypes::kPixelFormatProperty_Premultiplied;
using zubmediatypes::kPixelFormatProperty_YUV;
using zubmediatypes::MakePixelFormat;

/// The pixel formats the media framework knows, with their host codes. All are four 8-bit
/// channels per pixel. RGB formats store the channels in the order of their name; the Y'CbCr
/// formats store V (Cr), U (Cb), Y, A. "X" marks an unused alpha byte, "P" premultiplied alpha.
constexpr zubmediatypes::PixelFormat kPixelFormat_BGRA_4444_8u =
    MakePixelFormat(FourCC("bgra"), kPixelFormatProperty_Alpha);
constexpr zubmediatypes::PixelFormat kPixelFormat_ARGB_4444_8u =
    MakePixelFormat(FourCC("argb"), kPixelFormatProperty_Alpha);
constexpr zubmediatypes::PixelFormat kPixelFormat_BGRX_4444_8u = MakePixelFormat(FourCC("bgrx"), 0);
constexpr zubmediatypes::PixelFormat kPixelFormat_XRGB_4444_8u = MakePixelFormat(FourCC("xrgb"), 0);
constexpr zubmediatypes::PixelFormat kPixelFormat_BGRP_4444_8u = MakePixelFormat(
    FourCC("bgrp"), kPixelFormatProperty_Alpha | kPixelFormatProperty_Premultiplied);
constexpr zubmediatypes::PixelFormat kPixelFormat_PRGB_4444_8u = MakePixelFormat(
    FourCC("prgb"), kPixelFormatProperty_Alpha | kPixelFormatProperty_Premultiplied);
/// BT.601 Y'CbCr: host codes "vuya", "vuyx", "vuyp".
constexpr zubmediatypes::PixelFormat kPixelFormat_VUYA_4444_8u =
    MakePixelFormat(FourCC("vuya"), kPixelFormatProperty_YUV | kPixelFormatProperty_Alpha);
constexpr zubmediatypes::PixelFormat kPixelFormat_VUYX_4444_8u =
    MakePixelFormat(FourCC("vuyx"), kPixelFormatProperty_YUV);
constexpr zubmediatypes::PixelFormat kPixelFormat_VUYP_4444_8u =
    MakePixelFormat(FourCC("vuyp"), kPixelFormatProperty_YUV | kPixelFormatProperty_Alpha |
                                        kPixelFormatProperty_Premultiplied);
/// BT.709 Y'CbCr (bit 37 set): host codes "VUYA", "vux7", "vup7".
constexpr zubmediatypes::PixelFormat kPixelFormat_VUYA_4444_8u_709 =
    MakePixelFormat(FourCC("VUYA"), kPixelFormatProperty_YUV | kPixelFormatProperty_Alpha |
                                        kPixelFormatProperty_BT709);
constexpr zubmediatypes::PixelFormat kPixelFormat_VUYX_4444_8u_709 =
    MakePixelFormat(FourCC("vux7"), kPixelFormatProperty_YUV | kPixelFormatProperty_BT709);
constexpr zubmediatypes::PixelFormat kPixelFormat_VUYP_4444_8u_709 = MakePixelFormat(
    FourCC("vup7"), kPixelFormatProperty_YUV | kPixelFormatProperty_Alpha |
                        kPixelFormatProperty_Premultiplied | kPixelFormatProperty_BT709);

/// The media-types format of a host pixel-format code: one of the kPixelFormat_* values
/// above. Bit 37 (kPixelFormatProperty_BT709) is set exactly for the BT.709 Y'CbCr codes
/// "VUYA", "vux7" and "vup7"; never for "vuya", "vuyx", "vuyp" (BT.601) or any RGB code.
/// A code the framework does not know gives PixelFormat(code): no property bits.
HOSTLIB_API zubmediatypes::PixelFormat SDKToBEPixelFormat(uint32_t hostCode);

/// Host field-type codes, which the media-types library uses unchanged.
constexpr int32_t kFieldType_Unknown = 0;
constexpr int32_t kFieldType_UpperFirst = 1;
constexpr int32_t kFieldType_LowerFirst = 2;
constexpr int32_t kFieldType_Progressive = 3;
constexpr int32_t kFieldType_Any = 4;  ///< frames of mixed or unspecified field order
constexpr int32_t kFieldType_Invalid = -1;

/// The media-types field type of a host code: codes 0 to 4 map to themselves, anything
/// else to kFieldType_Invalid.
HOSTLIB_API int32_t SDKToBEFieldType(int32_t hostFieldType);

/// Writes the plug-in ID text of `guid` into `buffer37`: the 36-character upper-case form
/// without braces (as zubcore's stream output) and a terminating NUL.
HOSTLIB_API void GuidToPluginID(const zubcore::Guid& guid, char* buffer37);

/// Converts `rect` (left, top, right, bottom; in/out) to square pixels: left, top and bottom
/// stay, the width (right - left) is multiplied by numerator / denominator in 64-bit integer
/// arithmetic, rounded to nearest with halves away from zero, and right = left + new width
/// (saturated to the int32 range). A ratio with a zero numerator or denominator (unknown)
/// leaves the rectangle unchanged.
HOSTLIB_API void AdjustPixelAspectRectToSquarePixelRect(int32_t* rect,
                                                        const zubmediatypes::PixelAspectRatio& par);

}  // namespace MF
