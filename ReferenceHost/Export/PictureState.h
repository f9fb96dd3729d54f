// The inside of an EncoderPicture, shared by the module's sources (private: it exposes FFmpeg).
#pragma once

#include <cstdint>
#include <vector>

#include "ReferenceHost/Export/EncoderPicture.h"
#include "ReferenceHost/Export/FFmpegSupport.h"

namespace refhost::exporting {

/// The layout and tags every picture of one output shares.
struct PictureLayout {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int32_t width = 0;
    int32_t height = 0;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange avRange = AVCOL_RANGE_UNSPECIFIED;
    AVRational sampleAspect{0, 1};
    ColorRange range = ColorRange::Limited;
};

/// Planar Y'CbCr with one plane per component, 8 or 10 bits, little-endian: the formats the
/// V U Y A loops write.
bool RepackableFormat(AVPixelFormat format);

struct EncoderPicture::State {
    PictureLayout layout;
    detail::FramePtr frame;
    detail::SwsPtr fromBgra;  // made at the first BGRA fill of a Y'CbCr picture

    // The V U Y A repacking: luma and the sums of n chroma samples (n = samples per block)
    // mapped to the encoder's code values.
    bool yuv = false;
    int32_t bits = 8;
    int32_t chromaShiftX = 0;
    int32_t chromaShiftY = 0;
    std::vector<uint16_t> lumaTable;
    std::vector<uint16_t> chromaTable;

    /// Sets the picture up for `layout`; false if FFmpeg could not allocate it.
    bool Init(const PictureLayout& layout);
    /// Buffers this thread may write: fresh ones when the encoder still holds the old.
    ExportStatus Writable();
};

}  // namespace refhost::exporting
