// The pictures the stand-in host renders. A picture is a background colour that names what is
// shown, a white bar whose place follows the frame number, and a black box with two lines of
// white text: the name of what is shown and the frame ("F 12") or time ("T 254016000000").
// Everything is drawn with integer arithmetic and the built-in font, so the same content,
// size and format give the same bytes on every platform.
//
// What a host node shows (ShownNode): the walk starts at the rendered node and follows its
// inputs until a node without inputs: a compositor shows its last input (the top layer), a
// transition its first input in the first half of the segment it is the root of and its
// second input in the second half (the first input when it roots no segment covering the
// time), a disabled node shows itself, every other node its first input. Absent inputs are
// skipped.
//
// Colour: the "Host::Colour" property ("#RRGGBB" or "RRGGBB") of the first node on the walk
// that has a valid one, otherwise a colour derived from the shown node's name (from its hash
// text when it has no name), each channel in 40..200 so the white text stays readable.
//
// Byte layout per host code (memory order): "bgra"/"bgrp" B G R A, "argb"/"prgb" A R G B,
// "bgrx" B G R 255, "xrgb" 255 R G B; Y'CbCr (studio range, 8-bit): "vuya"/"vuyp" and "vuyx"
// V U Y A / V U Y 255 with BT.601 weights, "VUYA"/"vup7" and "vux7" the same with BT.709.
// Pictures are opaque, so the premultiplied forms equal the straight ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QPix.h"
#include "ReferenceHost/SequenceModel.h"

namespace refhost {

/// The frame duration used for frame numbers when a render names none (24 frames a second).
constexpr int64_t kDefaultPictureFrameDuration = 10584000000LL;

/// The property that sets the colour of a host node's picture.
constexpr const char* kColourProperty = "Host::Colour";

/// What a picture shows.
struct PictureContent {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    std::string title;     ///< first text line; upper-cased, characters without glyph as '?'
    std::string detail;    ///< second text line
    int64_t position = 0;  ///< place of the moving bar, in steps of width / 48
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

/// The first of the `count` codes at `offered` that `supported` contains, or 0 when none is.
uint32_t ChoosePixelFormat(const uint32_t* offered, int32_t count,
                           const std::vector<uint32_t>& supported);

/// The node whose picture a render of node `index` at `time` shows (see above).
SequenceModel::NodeIndex ShownNode(const SequenceModel& model, SequenceModel::NodeIndex index,
                                   int64_t time);

/// The picture rendered for node `index` at `time`: colour and title from the walk, detail
/// "F <time / frameDuration>" (rounded down; kDefaultPictureFrameDuration when the duration
/// is not positive), the bar at the frame number. `operatorPosition` > 0 marks the render of
/// that effect operator of the node: its title gets " FX<position>".
PictureContent NodePictureContent(const SequenceModel& model, SequenceModel::NodeIndex index,
                                  int64_t time, int64_t frameDuration,
                                  int32_t operatorPosition = 0);

/// The accelerated renderer's test picture: a fixed blue, its name (UTF-16) as the title,
/// "T <time in ticks>" as the detail, the bar at the time's 24-fps frame.
PictureContent AcceleratedPictureContent(const std::u16string& rendererName, int64_t time);

/// Draws `content` into `pixels` (rows of `rowBytes` bytes; bytes beyond width * 4 in a row
/// are left alone). False, writing nothing, for a code that is not drawable, a negative size,
/// or rows shorter than width * 4.
bool DrawPicture(const PictureContent& content, int32_t width, int32_t height, uint32_t code,
                 uint8_t* pixels, int32_t rowBytes);

/// The picture of node `index` as DrawPicture makes it; empty bytes when it cannot be drawn.
Picture RenderNodePicture(const SequenceModel& model, SequenceModel::NodeIndex index, int64_t time,
                          int64_t frameDuration, int32_t width, int32_t height, uint32_t code,
                          int32_t operatorPosition = 0);

/// A packed copy of the pixels of a host frame buffer; empty for null.
Picture PictureOf(QPixHandle frame);

}  // namespace refhost
