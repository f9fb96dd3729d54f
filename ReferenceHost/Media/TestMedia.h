// Media the project makes for itself, with the same FFmpeg libraries that read it: movies in
// each codec the host reads, image sequences, stills and colour bars. Every test picture
// carries its frame number in blocks that survive lossy coding, so a reader can check that the
// picture it shows is the frame it was asked for. The tests and `kiln-host demo --media DIR`
// use these.
#pragma once

#include "ReferenceHost/Media/MediaTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace refhost::media {

enum class TestCodec : uint8_t {
    H264,    ///< libx264, long GOP with B-frames, 4:2:0
    ProRes,  ///< prores_ks, 4:2:2 10-bit
    DNxHR,   ///< dnxhd with the dnxhr_sq profile, 4:2:2
    FFV1,    ///< lossless, 4:2:0
    MJPEG,   ///< full-range 4:2:0
};
const char* TestCodecName(TestCodec codec);

/// A test movie. The container follows the file's extension (.mov, .mp4, .mkv, .avi, ...).
/// Frame n of the file shows the number n.
struct TestMovieOptions {
    TestCodec codec = TestCodec::H264;
    int32_t width = 320;   ///< >= 256 (16 blocks of >= 16 pixels), even
    int32_t height = 180;  ///< >= 96, even
    int32_t rateNum = 24;
    int32_t rateDen = 1;
    int32_t frameCount = 48;  ///< 1 .. 65535
    int32_t gopSize = 12;     ///< H.264 key frame distance
    int32_t bFrames = 2;      ///< H.264 B-frames between references (fixed, not adaptive)
    bool openGop = false;     ///< H.264: GOPs start with a non-IDR I frame that B-frames cross
    /// Frame durations cycle through 2, 3, 4, 1 half frames instead of all being one frame.
    bool variableFrameRate = false;
    /// This many frames are written before time 0 (negative timestamps). MP4/MOV write an
    /// edit list that starts the presentation at frame `hiddenLeadingFrames`.
    int32_t hiddenLeadingFrames = 0;
    bool fastStart = false;                       ///< MP4/MOV: the index before the media data
    ColourMatrix matrix = ColourMatrix::Unknown;  ///< tagged as given; Unknown: untagged
    ColourRange range = ColourRange::Unknown;
};

struct WriteResult {
    bool ok = false;
    std::string error;
};

WriteResult WriteTestMovie(const std::string& path, const TestMovieOptions& movie);

/// When frame n of the movie `movie` describes starts, in media time (frame
/// `hiddenLeadingFrames` at 0, hidden ones before it). One entry more than frames: the last is
/// the end of the last frame.
std::vector<int64_t> TestMovieFrameStarts(const TestMovieOptions& movie);

/// PNG files folder/prefix + zero-padded (start + k * step) + suffix for k in [0, count), the
/// k-th showing the number k. The folder is created if needed. Only ".png" suffixes.
WriteResult WriteTestImageSequence(const std::string& folder, const std::string& prefix,
                                   int32_t padding, const std::string& suffix, int64_t start,
                                   int32_t count, int64_t step = 1, int32_t width = 320,
                                   int32_t height = 180);

/// One PNG showing `number`.
WriteResult WriteTestStill(const std::string& path, int32_t number, int32_t width = 320,
                           int32_t height = 180);

/// Draws the test picture of `number` (background, a moving bar, the code) in B G R A.
void DrawTestPicture(uint8_t* bgra, int32_t width, int32_t height, int32_t rowBytes,
                     int32_t number);

/// The number a test picture in B G R A carries, or -1 when the blocks do not read as one
/// (wrong picture, damage, or no test picture at all). The picture may be scaled.
int DecodeFrameNumber(const uint8_t* bgra, int32_t width, int32_t height, int32_t rowBytes);

/// One vertical bar of a colour-bars picture: the R'G'B' it stands for and the 8-bit
/// Y'CbCr code values written for it.
struct ColourBar {
    uint8_t r, g, b;
    uint8_t y, cb, cr;
};

/// The bars WriteColourBars writes for a matrix (BT601 or BT709) and range (Limited or Full),
/// left to right, in equal widths.
std::vector<ColourBar> TestColourBars(ColourMatrix matrix, ColourRange range);

struct ColourBarsOptions {
    int32_t width = 320;
    int32_t height = 180;
    bool tagged = true;  ///< false: no matrix or range tags, leaving the reader to guess
    int32_t frameCount = 2;
};

/// Lossless 4:4:4 8-bit Y'CbCr bars (FFV1; use a .mkv path) coded with `matrix` and `range`.
WriteResult WriteColourBars(const std::string& path, ColourMatrix matrix, ColourRange range,
                            const ColourBarsOptions& options = {});

}  // namespace refhost::media
