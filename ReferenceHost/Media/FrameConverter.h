// Converts decoded pictures to the host's pixel layouts with libswscale, with the colour
// matrix and range spelled out rather than left to defaults.
//
// Colour rules:
//  - A Y'CbCr source is decoded with its tagged matrix (AVFrame::colorspace) and range
//    (AVFrame::color_range; the deprecated "yuvj" formats mean full range). An untagged matrix
//    is BT.709 when the picture is taller than 576 lines and BT.601 otherwise (the SD/HD
//    split); an untagged range is limited (studio) range.
//  - RGB outputs are full-range gamma-encoded R'G'B'. Y'CbCr outputs are 8-bit studio range
//    with the matrix their code names; a source in another matrix goes through 16-bit R'G'B'.
//  - Transfer and primaries are passed through: no transfer or gamut conversion is made, so
//    whatever the host blends, it blends in the gamma-encoded RGB of the output.
//  - Alpha is written as 255: media pictures are opaque to the host.
//  - Scaling is bicubic; a picture of the requested size is not resampled.
//  - Planar 8- or 10-bit Y'CbCr of the requested size, matrix and studio range is packed into
//    V U Y A by a plain loop: each chroma sample is repeated over the pixels it covers (so an
//    export that averages them back keeps the decoded chroma) and 10 bits are rounded to 8.
#pragma once

#include "ReferenceHost/Media/MediaTypes.h"

#include <cstdint>
#include <string>
#include <vector>

struct AVFrame;
struct SwsContext;

namespace refhost::media {

/// True for the pixel codes listed with OutputFormat.
bool IsKnownPixelCode(uint32_t code);

/// The matrix a picture is decoded with: its tag, else the SD/HD rule above.
ColourMatrix EffectiveMatrix(int avColorSpace, int32_t height);

/// One converter per reader: it keeps its libswscale contexts and scratch planes between
/// frames of the same shape. Not thread-safe; a reader is used by one thread at a time.
class FrameConverter {
public:
    FrameConverter() = default;
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    /// Writes `frame` into `pixels` (rows `rowBytes` apart) in `out`'s size and layout.
    /// Returns "" on success, else what failed. `out` must have been checked by the caller
    /// (known code, positive size, rowBytes >= 4 * width).
    std::string Convert(const AVFrame& frame, const OutputFormat& out, uint8_t* pixels,
                        int32_t rowBytes);

private:
    struct Stage {
        SwsContext* context = nullptr;
        int srcW = 0, srcH = 0, srcFormat = -1, dstW = 0, dstH = 0, dstFormat = -1;
        int srcSpace = -1, srcFull = -1, dstSpace = -1, dstFull = -1;
    };
    // Returns the context of `stage` set up for these parameters, reusing it when they match.
    static SwsContext* Prepare(Stage* stage, int srcW, int srcH, int srcFormat, int dstW, int dstH,
                               int dstFormat, int srcSpace, int srcFull, int dstSpace, int dstFull);

    Stage first_;
    Stage second_;
    std::vector<uint8_t> rgb_;  // 16-bit R'G'B' between two stages
    std::vector<uint8_t> yuv_;  // 4:4:4 planes before they are packed
};

}  // namespace refhost::media
