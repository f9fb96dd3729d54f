// Pixel formats of the media-types library.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "HostLibrariesApi.h"

namespace zubmediatypes {

/// A pixel format as one 64-bit value: the low 32 bits hold the host's four-character code
/// (first character in the lowest byte), the bits above hold properties (below).
struct PixelFormat {
    uint64_t value = 0;

    constexpr PixelFormat() = default;
    constexpr explicit PixelFormat(uint64_t v) : value(v) {}

    /// The host four-character code in the low 32 bits.
    constexpr uint32_t HostCode() const { return static_cast<uint32_t>(value); }
    constexpr bool Has(uint64_t property) const { return (value & property) == property; }
};
static_assert(sizeof(PixelFormat) == 8, "PixelFormat is 8 bytes");

/// Property bits of PixelFormat::value.
constexpr uint64_t kPixelFormatProperty_YUV = 1ULL << 32;            ///< Y'CbCr, bytes V U Y A
constexpr uint64_t kPixelFormatProperty_Alpha = 1ULL << 33;          ///< alpha is meaningful
constexpr uint64_t kPixelFormatProperty_Premultiplied = 1ULL << 34;  ///< colour times alpha
constexpr uint64_t kPixelFormatProperty_BT709 = 1ULL << 37;          ///< BT.709 (else BT.601)

/// Combines a host code and property bits.
constexpr PixelFormat MakePixelFormat(uint32_t hostCode, uint64_t properties) {
    return PixelFormat(static_cast<uint64_t>(hostCode) | properties);
}

/// The invalid (unset) format, value 0; also what PixelFormat() is.
constexpr PixelFormat kPixelFormatProperties_Invalid{};

/// Bytes per pixel of `format`: 4 for every format of this library (four 8-bit channels).
constexpr int32_t BytesPerPixel(PixelFormat) {
    return 4;
}

constexpr bool operator==(PixelFormat a, PixelFormat b) {
    return a.value == b.value;
}
constexpr bool operator!=(PixelFormat a, PixelFormat b) {
    return a.value != b.value;
}

/// Writes the format's name ("BGRA_4444_8u", "VUYA_4444_8u_709", ...), "Invalid" for the
/// invalid format, or "PixelFormat(0x<16 hex digits>)" for a value the library does not know.
HOSTLIB_API std::ostream& operator<<(std::ostream& os, PixelFormat format);

}  // namespace zubmediatypes
