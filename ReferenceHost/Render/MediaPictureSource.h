// Real pictures for media nodes. A render's mix (RenderPicture.h) marks each media node's own
// picture with the media time it shows; a MediaPictureSource, when the render service has one,
// paints such a layer from the media's file instead of the synthetic picture. The host program
// installs one that decodes with FFmpeg's libraries (DecodedMedia.h); without one, and for
// media it does not handle, every picture is the synthetic one, byte for byte.
//
// How a mix is painted (PaintPictureMix):
// - a single layer of full share is painted straight into the render's pixel format (the
//   source converts once, to the requested layout);
// - a mix of several layers (a transition, a compositor's partial cover) paints every layer
//   into 8-bit R'G'B' and adds them up by share as DrawPictureMix does: layers blend in the
//   gamma-encoded R'G'B' of the output, and the sum is then laid out in the requested format;
// - media a source cannot find or open is offline: it shows its synthetic picture, exactly as
//   without a source; a frame that fails to decode fails the whole render, with the source's
//   message;
// - with the burn-in, the synthetic label box is drawn over each decoded picture.
#pragma once

#include <cstdint>
#include <string>

#include "ReferenceHost/Render/RenderPicture.h"
#include "ReferenceHost/Sequence/SequenceModel.h"

namespace refhost {

/// The property naming the file of a media node (a path or file:// URL; relative ones count
/// from the folder of the sequence file).
constexpr const char* kMediaUrlProperty = "Host::MediaURL";
/// Ticks of media time at which the file's first frame is shown: file time = media time minus
/// this (0 when absent).
constexpr const char* kMediaStartProperty = "Host::MediaStart";

/// What a source did with one media layer.
enum class MediaPaint : uint8_t {
    NotMedia,  ///< nothing for it to read (no file named): the synthetic picture is drawn
    Painted,   ///< the pixels hold the media's picture
    Offline,   ///< the file named cannot be found or opened: the synthetic picture is drawn
    Failed,    ///< the frame could not be decoded: the render fails
};

struct MediaPaintResult {
    MediaPaint outcome = MediaPaint::NotMedia;
    std::string message;  ///< Failed: names the file and the time
};

/// Paints media layers from their files. Called from the host's render threads at once.
class MediaPictureSource {
public:
    virtual ~MediaPictureSource() = default;

    /// Whether node `media` of `model` names something Paint would read; false means Paint
    /// answers NotMedia for it. Cheap: no file is opened.
    virtual bool Handles(const SequenceModel& model, SequenceModel::NodeIndex media) const = 0;

    /// Paints the picture of media node `media` at media time `mediaTime` into `pixels`
    /// (`height` rows of `rowBytes` bytes, `width` pixels of 4 bytes each in host code `code`,
    /// one of DrawablePixelFormats()). Only Painted leaves the pixels meaningful. Never throws.
    virtual MediaPaintResult Paint(const SequenceModel& model, SequenceModel::NodeIndex media,
                                   int64_t mediaTime, int32_t width, int32_t height, uint32_t code,
                                   uint8_t* pixels, int32_t rowBytes) noexcept = 0;
};

/// Draws `mix` (see above), asking `source` (may be null) for its media layers. Without a
/// source, or when it handles none of the layers, this is DrawPictureMix. False when the mix
/// cannot be drawn (as DrawPictureMix), or with `*error` set when a media frame failed.
bool PaintPictureMix(const PictureMix& mix, const SequenceModel* model, MediaPictureSource* source,
                     bool burnIn, int32_t width, int32_t height, uint32_t code, uint8_t* pixels,
                     int32_t rowBytes, std::string* error);

}  // namespace refhost
