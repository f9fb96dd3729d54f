// What an export writes: container, codec, picture geometry, timing and colour tags.
//
// Output kinds, chosen from the output path:
//   .mov  QuickTime; default codec ProRes (profile hq). Also holds H.264 and DNxHR.
//   .mp4  MPEG-4;    default codec H.264. ProRes, DNxHR and FFV1 are refused (the muxer
//                    cannot hold them; FFV1 is refused in .mov too).
//   .mkv  Matroska;  default codec FFV1. Holds every codec here. Matroska counts time in
//                    milliseconds, so a frame's stored time is its exact time rounded to the
//                    nearest millisecond; each frame still maps back to its own index.
//   a path with one printf-style integer conversion ("frames/%06d.png", "%d.png"): one PNG per
//                    frame, numbered from startNumber.
//
// Pictures come in as 8-bit BGRA, or as 8-bit studio-range BT.709 V U Y A already filled into
// the encoder's own pictures (EncoderPicture.h). Video only: there is no audio. Alpha is not
// stored.
//
// Colour: BT.709 primaries, transfer and matrix are tagged on every movie. Y'CbCr codecs
// (H.264 4:2:0, ProRes 4:2:2/4:4:4 10-bit, DNxHR 4:2:2 8/10-bit or 4:4:4 10-bit) convert BGRA
// with libswscale using the BT.709 matrix into the chosen range (limited by default); V U Y A
// is repacked, its chroma averaged over each subsampled block. FFV1 stores
// the picture as bgr0 (RGB, tagged matrix "RGB", full range), so it is lossless for B, G, R.
// PNG stores rgb24 untouched.
//
// Timing: frame n is at n / frameRate exactly. The codec time base is 1/frameRate and frame n
// has pts n inside the file, whatever its place in a longer sequence (chunks start at 0).
// QuickTime files count track and movie time in the same ticks, a multiple of the rate's
// numerator, so frame times and the movie's duration are whole ticks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace refhost::exporting {

/// Result of a call: ok, or a message that says what failed and where.
struct ExportStatus {
    bool ok = true;
    std::string message;

    static ExportStatus Ok() { return {}; }
    static ExportStatus Error(std::string text) { return {false, std::move(text)}; }
    explicit operator bool() const { return ok; }
};

struct Rational {
    int32_t num = 0;
    int32_t den = 1;
};

enum class VideoCodec {
    Default,  // chosen from the container, see above
    H264,     // libx264
    ProRes,   // prores_ks
    DnxHR,    // dnxhd encoder with a DNxHR profile
    Ffv1,     // lossless
    Png,      // image sequences only
};

enum class ColorRange { Limited, Full };

struct ExportSettings {
    int32_t width = 0;
    int32_t height = 0;
    Rational frameRate{24, 1};  // e.g. {24000, 1001}; kept exact
    Rational pixelAspect{1, 1};
    VideoCodec codec = VideoCodec::Default;

    // H.264: constant quality unless bitrate > 0 (bits per second).
    int32_t crf = 18;
    int64_t bitrate = 0;
    std::string preset = "medium";
    // ProRes: proxy | lt | standard | hq | 4444
    std::string proresProfile = "hq";
    // DNxHR: dnxhr_lb | dnxhr_sq | dnxhr_hq | dnxhr_hqx | dnxhr_444 (needs at least 256x120)
    std::string dnxhrProfile = "dnxhr_hq";

    ColorRange range = ColorRange::Limited;  // Y'CbCr codecs only
    int32_t threads = 0;                     // encoder threads; 0 = as many as useful

    /// Chunk mode: the file stands alone (first frame a key frame, no reference across its start,
    /// GOP closed) so that files of consecutive chunks can be joined without re-encoding.
    bool closedGop = false;
    /// First number in image sequence file names. Movies always start at pts 0.
    int64_t startNumber = 0;
};

/// Parses "h264", "prores", "dnxhr", "ffv1", "png" (and "" for Default). False if unknown.
bool ParseVideoCodec(const std::string& text, VideoCodec* codec);
const char* VideoCodecName(VideoCodec codec);
/// Parses "24" or "24000/1001" (positive parts). Decimals such as "29.97" are refused: rates
/// are kept exact.
bool ParseRational(const std::string& text, Rational* value);

}  // namespace refhost::exporting
