// The pictures the stand-in host renders. A media's picture here is synthetic (a host built
// with FFmpeg paints the media layers of a mix from their files instead, MediaPictureSource.h):
// a background colour that names the media, a white bar whose place follows the
// frame number, and a black box with white text: the media's name, the frame of the render
// ("F 12") and the source frame shown ("SRC 34", in frames of the media's own rate). A render
// draws a mix of such pictures: what the rendered node shows at the render's time.
// Everything is drawn with integer arithmetic and the built-in font, so the same content,
// size and format give the same bytes on every platform.
//
// What a host node shows. The render names a segment time; for a media node it is the media
// time shown (the plug-in has applied the clip's time transform or frame hold), for an effect
// operator its owner's local time, for any other node its local time passed through its own
// time transform, which the host undoes. From there the walk goes down the inputs, each
// input's time being its parent's minus the input's offset:
// - a clip shows its first present input at its time transform (slot 19) of that time;
// - a media node shows its picture at that time; one playing a nested sequence shows what
//   the nested timeline's segment covering that time shows, at the segment's content time,
//   and nothing where no segment covers it;
// - a compositor shows its inputs painted bottom (first) to top, each over what is below;
// - a transition blends its first input into its second: the second's share is the progress
//   at the frame's centre, (elapsed + time + frameDuration / 2) / duration, from the
//   "Host::TransitionElapsed" and "Host::TransitionDuration" properties, or else over the
//   segment the transition is the root of (the first input alone when it roots none); an
//   absent side is transparent;
// - a disabled node, and a node without present inputs, shows its own picture (no source
//   frame); every other node shows its first present input.
// A nested sequence that shows nothing, and transparency with nothing below, is black.
//
// Colour: the "Host::Colour" property ("#RRGGBB" or "RRGGBB") of the first node on the walk
// that has a valid one (the walk into a nested sequence starts afresh), otherwise a colour
// derived from the shown node's name (from its hash text when it has no name), each channel
// in 40..200 so the white text stays readable. Title: the shown media's "Host::MediaName",
// else the shown node's name, else the start of its hash text.
//
// Byte layout per host code (memory order): "bgra"/"bgrp" B G R A, "argb"/"prgb" A R G B,
// "bgrx" B G R 255, "xrgb" 255 R G B; Y'CbCr (studio range, 8-bit): "vuya"/"vuyp" and "vuyx"
// V U Y A / V U Y 255 with BT.601 weights, "VUYA"/"vup7" and "vux7" the same with BT.709.
// Pictures are opaque, so the premultiplied forms equal the straight ones; a mix is added up
// in RGB and then laid out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QPix.h"
#include "ReferenceHost/Sequence/SequenceModel.h"
#include "zubmediatypes/TickTime.h"

namespace refhost {

/// The frame duration used for frame numbers when a render names none (24 frames a second).
constexpr int64_t kDefaultPictureFrameDuration = zubmediatypes::kFrameDuration24;

/// The property that sets the colour of a host node's picture.
constexpr const char* kColourProperty = "Host::Colour";
/// The property that names a media in its picture (the node's name otherwise).
constexpr const char* kMediaNameProperty = "Host::MediaName";
/// Ticks of a transition gone by at its local time 0, and its whole length in ticks.
constexpr const char* kTransitionElapsedProperty = "Host::TransitionElapsed";
constexpr const char* kTransitionDurationProperty = "Host::TransitionDuration";

/// The share of a picture that covers the whole frame.
constexpr uint32_t kFullShare = 1u << 16;

/// What a picture shows.
struct PictureContent {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    std::string title;     ///< first text line; upper-cased, characters without glyph as '?'
    std::string detail;    ///< second text line
    std::string source;    ///< third text line ("SRC <frame>" for media); "" draws none
    int64_t position = 0;  ///< place of the moving bar, in steps of width / 48
};

/// One opaque picture of a mix: its content, the node it shows, its share of kFullShare.
/// A media node's own picture (not a nested sequence's) is marked `media`, with the media
/// time it shows, so that a host that reads the media's file can paint it instead.
struct PictureLayer {
    PictureContent content;
    SequenceModel::NodeIndex node = SequenceModel::kNoNode;
    uint32_t share = kFullShare;
    bool media = false;
    int64_t mediaTime = 0;
};

/// What a render draws: the layers' pictures added up by share; whatever the shares leave of
/// kFullShare is black. No layers: a black frame.
struct PictureMix {
    std::vector<PictureLayer> layers;
};

/// A picture's pixels with rows packed (width * 4 bytes each).
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t pixelFormat = 0;  ///< host code
    std::vector<uint8_t> bytes;
};

/// The host pixel-format codes the renderer can draw, in a fixed order.
const std::vector<uint32_t>& DrawablePixelFormats();

/// Writes the four bytes of an opaque pixel of colour (r, g, b) in host format `code`; false
/// when the code is not drawable.
bool EncodePixel(uint32_t code, uint8_t r, uint8_t g, uint8_t b, uint8_t out[4]);

/// Writes a mix's R, G, B sums (three per pixel, row after row, each weighted by shares of
/// kFullShare) as opaque pixels of drawable code `code`, rounded and clamped.
void WriteShareSums(const uint32_t* sums, int32_t width, int32_t height, uint32_t code,
                    uint8_t* pixels, int32_t rowBytes);

/// The first of the `count` codes at `offered` that `supported` contains, or 0 when none is.
uint32_t ChoosePixelFormat(const uint32_t* offered, int32_t count,
                           const std::vector<uint32_t>& supported);

/// The picture of media node `media` showing media time `mediaTime` in a render at `time`:
/// its "Host::Colour" (else one derived from its name), its "Host::MediaName" (else its name)
/// as title, detail "F <time / frameDuration>" and the bar at that frame, source
/// "SRC <mediaTime / the media's frame duration>" ("MediaNode::StreamFrameRate", else
/// `frameDuration`), both rounded down. A frame duration that is not positive counts as
/// kDefaultPictureFrameDuration.
PictureContent MediaPictureContent(const SequenceModel& model, SequenceModel::NodeIndex media,
                                   int64_t mediaTime, int64_t time, int64_t frameDuration);

/// What a render of node `index` at `time` draws (see above), `segmentTime` being the time
/// the render names. `operatorPosition` > 0 marks the render of that effect operator of the
/// node: `segmentTime` is then the node's local time and every title gets " FX<position>".
PictureMix NodePictureMix(const SequenceModel& model, SequenceModel::NodeIndex index, int64_t time,
                          int64_t segmentTime, int64_t frameDuration, int32_t operatorPosition = 0);

/// The layer of the mix with the largest share (the later one of equal shares), or null for
/// a mix without layers.
const PictureLayer* MainLayer(const PictureMix& mix);

/// The node the main layer of the render shows; kNoNode when it shows nothing.
SequenceModel::NodeIndex ShownNode(const SequenceModel& model, SequenceModel::NodeIndex index,
                                   int64_t time, int64_t segmentTime, int64_t frameDuration);

/// The content of the main layer of NodePictureMix; default content when it shows nothing.
PictureContent NodePictureContent(const SequenceModel& model, SequenceModel::NodeIndex index,
                                  int64_t time, int64_t segmentTime, int64_t frameDuration,
                                  int32_t operatorPosition = 0);

/// The accelerated renderer's test picture: a fixed blue, its name (UTF-16) as the title,
/// "T <time in ticks>" as the detail, the bar at the time's 24-fps frame.
PictureContent AcceleratedPictureContent(const std::u16string& rendererName, int64_t time);

/// Draws `content` into `pixels` (rows of `rowBytes` bytes; bytes beyond width * 4 in a row
/// are left alone). False, writing nothing, for a code that is not drawable, a negative size,
/// or rows shorter than width * 4.
bool DrawPicture(const PictureContent& content, int32_t width, int32_t height, uint32_t code,
                 uint8_t* pixels, int32_t rowBytes);

/// Draws only the black box with the text lines of `content` over what `pixels` hold (the
/// burn-in over a decoded picture); false, writing nothing, where DrawPicture would be.
bool DrawPictureLabel(const PictureContent& content, int32_t width, int32_t height, uint32_t code,
                      uint8_t* pixels, int32_t rowBytes);

/// Draws `mix` the same way: each channel is the share-weighted sum of the layers' channels,
/// rounded; a single layer of full share gives DrawPicture's bytes.
bool DrawPictureMix(const PictureMix& mix, int32_t width, int32_t height, uint32_t code,
                    uint8_t* pixels, int32_t rowBytes);

/// `mix` as DrawPictureMix draws it; empty bytes when it cannot be drawn.
Picture RenderPictureMix(const PictureMix& mix, int32_t width, int32_t height, uint32_t code);

/// The picture of a render of node `index` (NodePictureMix drawn); empty bytes when it
/// cannot be drawn.
Picture RenderNodePicture(const SequenceModel& model, SequenceModel::NodeIndex index, int64_t time,
                          int64_t segmentTime, int64_t frameDuration, int32_t width, int32_t height,
                          uint32_t code, int32_t operatorPosition = 0);

/// A packed copy of the pixels of a host frame buffer; empty for null.
Picture PictureOf(QPixHandle frame);

}  // namespace refhost
