// Helpers for the export tests: frames that carry their own number, a scratch folder, decoding
// with libavcodec and reading a file's facts with ffprobe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace exporttest {

constexpr int32_t kWidth = 256;  // DNxHR's lower bound is 256x120
constexpr int32_t kHeight = 128;

/// BGRA picture of frame `number`: 16 blocks (4 x 4) black or white after its bits, low bit
/// first, with noise from `number` so that lossless codecs have detail to keep. Opaque.
std::vector<uint8_t> NumberedFrame(int64_t number, int32_t width = kWidth,
                                   int32_t height = kHeight);
/// Reads the number back from the block centres of a decoded BGRA picture.
int64_t ReadFrameNumber(const std::vector<uint8_t>& bgra, int32_t width, int32_t height);

/// A folder under the system temporary folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    /// Names of the entries in the folder, sorted.
    std::vector<std::string> Entries() const;

private:
    std::string path_;
};

struct DecodedFrame {
    int64_t pts = 0;  // in the stream's time base
    std::vector<uint8_t> bgra;
};

struct Decoded {
    std::string error;  // empty when the whole file decoded
    int32_t width = 0;
    int32_t height = 0;
    std::string pixelFormat;
    std::vector<DecodedFrame> frames;  // presentation order
};

/// Decodes the first video stream of `path` with libavcodec into BGRA (BT.709, the file's
/// range, for Y'CbCr).
Decoded DecodeVideo(const std::string& path);

struct Probe {
    std::string error;                          // empty when ffprobe ran and read the file
    std::map<std::string, std::string> stream;  // codec_name, pix_fmt, time_base, ...
    double duration = -1;                       // of the container, seconds
    std::vector<int64_t> framePts;              // decoded frames, in the stream's time base
    int64_t readFrames = -1;                    // ffprobe -count_frames
    int64_t timeBaseNum = 0;
    int64_t timeBaseDen = 0;
};

/// Runs ffprobe on `path`. Probe::error says why if it could not.
Probe ProbeFile(const std::string& path);

/// True if `ffprobe` can be run (the tests that need it skip otherwise).
bool HaveFfprobe();

}  // namespace exporttest
