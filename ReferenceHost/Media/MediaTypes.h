// Plain types of the stand-in host's media module: times, output formats, results and facts
// about a piece of media. Nothing here depends on FFmpeg, so the host can include it freely.
#pragma once

#include <cstdint>
#include <string>

namespace refhost::media {

/// The system's clock: every time is a count of these.
constexpr int64_t kTicksPerSecond = 254016000000;

/// A host pixel-format code: the first character lands in the lowest byte, so FourCC("bgra")
/// reads 'b' 'g' 'r' 'a' in memory on a little-endian machine.
constexpr uint32_t FourCC(const char (&bytes)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[3])) << 24;
}

/// What a render writes: `width` x `height` pixels of 4 bytes in the layout `pixelCode` names.
/// Known codes (bytes in memory order):
///   "bgra" "bgrp": B G R A      "argb" "prgb": A R G B
///   "bgrx":        B G R 255    "xrgb":        255 R G B
///   "vuya" "vuyp": V U Y A, "vuyx": V U Y 255    (8-bit studio range, BT.601 matrix)
///   "VUYA" "vup7": V U Y A, "vux7": V U Y 255    (8-bit studio range, BT.709 matrix)
/// Media is opaque to the host, so alpha is always 255 and the premultiplied codes carry the
/// same bytes as their straight twins.
struct OutputFormat {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t pixelCode = FourCC("bgra");
};

/// The outcome of one render. On failure the pixels are left untouched and `error` names the
/// file and the media time asked for.
struct FrameResult {
    bool ok = false;
    std::string error;
    int64_t framePts = 0;       ///< media time (ticks) at which the frame shown starts
    int64_t frameDuration = 0;  ///< ticks until the next frame; 0 when not known (last frame)
};

/// Y'CbCr matrix and range of a stream, as tagged (Unknown when untagged).
enum class ColourMatrix : uint8_t { Unknown, BT601, BT709, Other };
enum class ColourRange : uint8_t { Unknown, Limited, Full };

/// Facts about a piece of media, as its file tells them.
struct MediaInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rateNum = 0;  ///< nominal frame rate; a variable-rate file gives its average
    int32_t rateDen = 1;
    int64_t durationTicks = 0;  ///< from time 0 to the end of the last frame
    int64_t frameCount = 0;     ///< as the container states it, else estimated from the rate
    std::string codec;          ///< the decoder's short name, e.g. "h264", "prores", "png"
    std::string pixelFormat;    ///< the decoded pixel format, e.g. "yuv420p"
    bool intraOnly = false;     ///< every frame decodes on its own
    ColourMatrix matrix = ColourMatrix::Unknown;
    ColourRange range = ColourRange::Unknown;
    int32_t primaries = 2;  ///< AVColorPrimaries value as tagged (2 = untagged)
    int32_t transfer = 2;   ///< AVColorTransferCharacteristic value as tagged (2 = untagged)
};

struct ProbeResult {
    bool ok = false;
    std::string error;
    MediaInfo info;
};

/// Counters over the life of a MediaLibrary.
struct MediaStats {
    uint64_t seeks = 0;               ///< demuxer seeks, including the retries of one request
    uint64_t framesDecoded = 0;       ///< pictures that came out of a decoder
    uint64_t framesShown = 0;         ///< successful renders
    uint64_t readersOpened = 0;       ///< readers ever opened
    uint64_t peakReadersPerFile = 0;  ///< most readers of one file open at once
};

}  // namespace refhost::media
