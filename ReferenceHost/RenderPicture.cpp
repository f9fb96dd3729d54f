/*
 * Draws test pictures of sequence nodes into 4-byte-per-pixel buffers. NodePictureContent walks
 * from a node down its inputs to decide colour, title and frame number. DrawPicture then turns
 * such content into pixels through a Canvas, and RenderNodePicture joins the two steps. The static
 * format table is shared: it decides which codes are drawable, in what order DrawablePixelFormats
 * lists them and how EncodePixel lays out the bytes. ShownNode and NodePictureContent step through
 * the same NextOnWalk, so a change there moves both.
 */
#include "ReferenceHost/RenderPicture.h"

#include <algorithm>
#include <cstring>

#include "MF/MediaFramework.h"
#include "ReferenceHost/ContentHash.h"
#include "ReferenceHost/RenderFont.h"
#include "VF/QPixBuffer.h"

namespace refhost {

namespace {

using MF::FourCC;

// Walks deeper than any sane model are cut off rather than trusted.
constexpr int kMaxWalk = 256;

// The A and X forms of a layout are encoded alike in EncodePixel, with 255 as the fourth byte. The
// 601 and 709 suffixes choose the weights in ToYuv.
enum class Layout { BGRA, ARGB, BGRX, XRGB, VUYA601, VUYX601, VUYA709, VUYX709 };

struct FormatEntry {
    uint32_t code;
    Layout layout;
};

// Codes are case-sensitive: "vuya" and "VUYA" differ in their weights. A code missing here makes
// EncodePixel and DrawPicture return false, and a new Layout value also needs its case in
// EncodePixel.
const FormatEntry kFormats[] = {
    {FourCC("bgra"), Layout::BGRA},    {FourCC("bgrp"), Layout::BGRA},
    {FourCC("argb"), Layout::ARGB},    {FourCC("prgb"), Layout::ARGB},
    {FourCC("bgrx"), Layout::BGRX},    {FourCC("xrgb"), Layout::XRGB},
    {FourCC("vuya"), Layout::VUYA601}, {FourCC("vuyp"), Layout::VUYA601},
    {FourCC("vuyx"), Layout::VUYX601}, {FourCC("VUYA"), Layout::VUYA709},
    {FourCC("vup7"), Layout::VUYA709}, {FourCC("vux7"), Layout::VUYX709},
};

// The result points into the static table, so it stays valid for the whole run, which lets Canvas
// keep a reference to it.
const FormatEntry* FindFormat(uint32_t code) {
    for (const FormatEntry& f : kFormats) {
        if (f.code == code)
            return &f;
    }
    return nullptr;
}

// Studio-range Y'CbCr with weights scaled by 256; the offsets keep every sum positive so the
// shifts are exact on every compiler.
void ToYuv(bool bt709, int r, int g, int b, uint8_t* y, uint8_t* u, uint8_t* v) {
    // Adding 128 before the shift rounds to nearest. White gives y = (4096 + 220 * 255 + 128) >> 8
    // = 235 with either set of weights. The u and v weights each sum to zero, so greys land
    // exactly on 128; keep those sums when changing a weight.
    if (bt709) {
        *y = static_cast<uint8_t>((16 * 256 + 47 * r + 157 * g + 16 * b + 128) >> 8);
        *u = static_cast<uint8_t>((128 * 256 - 26 * r - 86 * g + 112 * b + 128) >> 8);
        *v = static_cast<uint8_t>((128 * 256 + 112 * r - 102 * g - 10 * b + 128) >> 8);
    } else {
        *y = static_cast<uint8_t>((16 * 256 + 66 * r + 129 * g + 25 * b + 128) >> 8);
        *u = static_cast<uint8_t>((128 * 256 - 38 * r - 74 * g + 112 * b + 128) >> 8);
        *v = static_cast<uint8_t>((128 * 256 + 112 * r - 94 * g - 18 * b + 128) >> 8);
    }
}

// Rounds towards negative infinity, where C++ division rounds towards zero: -1 / 24 is 0, but the
// remainder is non-zero and the signs differ, so the result is -1. `b` must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The length test comes first because it keeps the indexing below in bounds. "#1E90FF" gives 30,
// 144, 255. On false `rgb` may already be partly written, so callers must ignore it then.
bool ParseColour(const std::string& text, uint8_t rgb[3]) {
    const size_t start = !text.empty() && text[0] == '#' ? 1 : 0;
    if (text.size() != start + 6)
        return false;
    for (int i = 0; i < 3; ++i) {
        const int hi = HexDigit(text[start + 2 * i]);
        const int lo = HexDigit(text[start + 2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        rgb[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

// A hash shorter than eight characters is used whole, since substr stops at the end of the text.
std::string NodeLabel(const SequenceModel::Node& node) {
    return node.name.empty() ? node.hash.substr(0, 8) : node.name;
}

bool IsType(const SequenceModel::Node& node, const char* typeName) {
    return node.typeName == typeName;
}

// Which input of a transition shows: the second once `time` passes the middle of a segment
// the transition is the root of.
size_t TransitionSide(const SequenceModel& model, SequenceModel::NodeIndex index, int64_t time) {
    // The first segment in timeline order that has this root and covers `time` decides, even if
    // later ones match too.
    for (const SequenceModel::Timeline& timeline : model.Timelines()) {
        for (const SequenceModel::Segment& segment : timeline.segments) {
            if (segment.root != index || time < segment.start || time >= segment.end)
                continue;
            // Doubling the elapsed time avoids halving an odd length. In a segment from 0 to 5,
            // time 2 gives 4 < 5 and the first input, time 3 gives 6 and the second. An exact
            // middle counts as the second half.
            return (time - segment.start) * 2 >= segment.end - segment.start ? 1 : 0;
        }
    }
    return 0;
}

// The next node of the walk, or kNoNode at its end.
SequenceModel::NodeIndex NextOnWalk(const SequenceModel& model, SequenceModel::NodeIndex index,
                                    int64_t time) {
    const SequenceModel::Node& node = model.NodeAt(index);
    std::vector<SequenceModel::NodeIndex> present;
    for (const SequenceModel::Input& input : node.inputs) {
        if (input.node != SequenceModel::kNoNode)
            present.push_back(input.node);
    }
    // A disabled node ends the walk even when it has inputs.
    if (present.empty() || IsType(node, "RenderableNodeDisabledImpl")) {
        return SequenceModel::kNoNode;
    }
    if (IsType(node, "RenderableNodeCompositorImpl"))
        return present.back();
    if (IsType(node, "RenderableNodeTransitionImpl")) {
        // The side indexes the raw input list, absent entries included, so that a missing first
        // input does not shift the second into its place. When the chosen side is absent, the walk
        // falls through to the first input present.
        const size_t side = TransitionSide(model, index, time);
        const auto& inputs = node.inputs;
        if (side < inputs.size() && inputs[side].node != SequenceModel::kNoNode) {
            return inputs[side].node;
        }
    }
    return present.front();
}

struct Rgb {
    uint8_t r, g, b;
};

// Borrows the pixel buffer and the format entry without owning them, so both must outlive it. Its
// caller has to check the size and row length first, because drawing clips against width and
// height alone.
class Canvas {
public:
    Canvas(int32_t width, int32_t height, const FormatEntry& format, uint8_t* pixels,
           int32_t rowBytes)
        : width_(width), height_(height), format_(format), pixels_(pixels), rowBytes_(rowBytes) {}

    // Fills [x0, x1) x [y0, y1), clipped to the frame.
    void Fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1, Rgb colour) {
        x0 = std::max<int64_t>(x0, 0);
        y0 = std::max<int64_t>(y0, 0);
        x1 = std::min<int64_t>(x1, width_);
        y1 = std::min<int64_t>(y1, height_);
        // Clipping can leave a rectangle empty or inverted, for instance one wholly outside the
        // frame; nothing is written then.
        if (x0 >= x1 || y0 >= y1)
            return;
        uint8_t pixel[4];
        // One encoding serves the whole rectangle. The result needs no test because the code comes
        // from a table entry.
        EncodePixel(format_.code, colour.r, colour.g, colour.b, pixel);
        for (int64_t y = y0; y < y1; ++y) {
            uint8_t* p = pixels_ + y * rowBytes_ + x0 * 4;
            for (int64_t x = x0; x < x1; ++x, p += 4)
                std::memcpy(p, pixel, 4);
        }
    }

    // Text running over an edge is cut by Fill, so no bounds are checked here.
    void Text(int64_t x, int64_t y, int64_t scale, const std::string& text, Rgb colour) {
        for (char c : text) {
            const uint8_t* rows = GlyphRows(c);
            for (int row = 0; row < kGlyphHeight; ++row) {
                for (int column = 0; column < kGlyphWidth; ++column) {
                    // Column 0 is the highest of the kGlyphWidth low bits of a row byte, hence the
                    // reversed shift.
                    if ((rows[row] >> (kGlyphWidth - 1 - column) & 1) == 0)
                        continue;
                    Fill(x + column * scale, y + row * scale, x + (column + 1) * scale,
                         y + (row + 1) * scale, colour);
                }
            }
            // The extra column is the gap between characters; DrawPicture sizes its black box with
            // the same advance.
            x += (kGlyphWidth + 1) * scale;
        }
    }

private:
    int32_t width_;
    int32_t height_;
    const FormatEntry& format_;
    uint8_t* pixels_;
    int32_t rowBytes_;
};

}  // namespace

// Built on the first call and kept, so the returned reference may be stored.
const std::vector<uint32_t>& DrawablePixelFormats() {
    static const std::vector<uint32_t> codes = [] {
        std::vector<uint32_t> out;
        for (const FormatEntry& f : kFormats)
            out.push_back(f.code);
        return out;
    }();
    return codes;
}

// `out` is left untouched when the code is unknown. Pure red in "bgra" gives 0, 0, 255, 255; white
// in "vuya" gives 128, 128, 235, 255.
bool EncodePixel(uint32_t code, uint8_t r, uint8_t g, uint8_t b, uint8_t out[4]) {
    const FormatEntry* format = FindFormat(code);
    if (format == nullptr)
        return false;
    uint8_t y, u, v;
    switch (format->layout) {
        case Layout::BGRA:
        case Layout::BGRX:
            out[0] = b, out[1] = g, out[2] = r, out[3] = 255;
            break;
        case Layout::ARGB:
        case Layout::XRGB:
            out[0] = 255, out[1] = r, out[2] = g, out[3] = b;
            break;
        case Layout::VUYA601:
        case Layout::VUYX601:
        case Layout::VUYA709:
        case Layout::VUYX709:
            ToYuv(format->layout == Layout::VUYA709 || format->layout == Layout::VUYX709, r, g, b,
                  &y, &u, &v);
            out[0] = v, out[1] = u, out[2] = y, out[3] = 255;
            break;
    }
    return true;
}

// The order of `offered` expresses the preference; the order of `supported` has no effect. Zero
// entries are skipped, so a result of 0 can only mean that nothing matched. A negative count acts
// like an empty list.
uint32_t ChoosePixelFormat(const uint32_t* offered, int32_t count,
                           const std::vector<uint32_t>& supported) {
    if (offered == nullptr)
        return 0;
    for (int32_t i = 0; i < count; ++i) {
        if (offered[i] != 0 &&
            std::find(supported.begin(), supported.end(), offered[i]) != supported.end()) {
            return offered[i];
        }
    }
    return 0;
}

SequenceModel::NodeIndex ShownNode(const SequenceModel& model, SequenceModel::NodeIndex index,
                                   int64_t time) {
    // The step limit also ends a walk through inputs that form a cycle, at whichever node it has
    // then reached.
    for (int step = 0; step < kMaxWalk; ++step) {
        const SequenceModel::NodeIndex next = NextOnWalk(model, index, time);
        if (next == SequenceModel::kNoNode)
            break;
        index = next;
    }
    return index;
}

// Repeats the walk of ShownNode because the colour may come from a node passed on the way, while
// the title comes from the last one. Keep the limits and stepping of both loops equal, or title
// and ShownNode would disagree.
PictureContent NodePictureContent(const SequenceModel& model, SequenceModel::NodeIndex index,
                                  int64_t time, int64_t frameDuration, int32_t operatorPosition) {
    PictureContent content;
    bool coloured = false;
    SequenceModel::NodeIndex shown = index;
    for (int step = 0; step < kMaxWalk && shown != SequenceModel::kNoNode; ++step) {
        const SequenceModel::Node& node = model.NodeAt(shown);
        const auto colour = node.properties.find(kColourProperty);
        uint8_t rgb[3];
        // A malformed colour does not stop the search; a node further down may still supply one.
        if (!coloured && colour != node.properties.end() && ParseColour(colour->second, rgb)) {
            content.red = rgb[0], content.green = rgb[1], content.blue = rgb[2];
            coloured = true;
        }
        const SequenceModel::NodeIndex next = NextOnWalk(model, shown, time);
        if (next == SequenceModel::kNoNode)
            break;
        shown = next;
    }
    const SequenceModel::Node& node = model.NodeAt(shown);
    // The colour is taken from a hash of the label, so nodes of the same name look alike in any
    // run.
    if (!coloured) {
        ContentHash h;
        h.Text("picture colour").Text(node.name.empty() ? node.hash : node.name);
        const std::string text = h.GuidString();
        const auto channel = [&](size_t at) {
            const int value = HexDigit(text[at]) * 16 + HexDigit(text[at + 1]);
            // Maps 0..255 onto 40..200, multiplying before dividing to keep precision: 128 gives
            // 40 + 20480 / 255 = 120.
            return static_cast<uint8_t>(40 + value * 160 / 255);
        };
        content.red = channel(0), content.green = channel(2), content.blue = channel(4);
    }
    content.title = NodeLabel(node);
    if (operatorPosition > 0)
        content.title += " FX" + std::to_string(operatorPosition);
    // Rounding down gives times just before zero frame -1 rather than a second frame 0.
    const int64_t frame =
        FloorDiv(time, frameDuration > 0 ? frameDuration : kDefaultPictureFrameDuration);
    content.detail = "F " + std::to_string(frame);
    content.position = frame;
    return content;
}

PictureContent AcceleratedPictureContent(const std::u16string& rendererName, int64_t time) {
    PictureContent content;
    content.red = 32, content.green = 80, content.blue = 176;
    // A high surrogate yields the '?' and its low half is skipped, so a pair takes up one
    // character of the title.
    for (char16_t unit : rendererName) {
        // Surrogate halves of one character become one '?'.
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            continue;
        content.title += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    content.detail = "T " + std::to_string(time);
    content.position = FloorDiv(time, kDefaultPictureFrameDuration);
    return content;
}

bool DrawPicture(const PictureContent& content, int32_t width, int32_t height, uint32_t code,
                 uint8_t* pixels, int32_t rowBytes) {
    const FormatEntry* format = FindFormat(code);
    // The row length is compared in 64 bits because width * 4 can exceed an int32_t. A zero width
    // or height passes and draws nothing.
    if (format == nullptr || width < 0 || height < 0 || pixels == nullptr ||
        static_cast<int64_t>(rowBytes) < static_cast<int64_t>(width) * 4) {
        return false;
    }
    Canvas canvas(width, height, *format, pixels, rowBytes);
    // Later fills cover earlier ones, so the order is background, bar, box, text.
    canvas.Fill(0, 0, width, height, {content.red, content.green, content.blue});

    const int64_t barWidth = std::max<int32_t>(1, width / 32);
    const int64_t travel = width - barWidth;
    const int64_t step = std::max<int32_t>(1, width / 48);
    int64_t x = 0;
    if (travel > 0) {
        const int64_t places = travel + 1;
        // Reducing the position first keeps the product below small, and the correction makes
        // negative positions wrap. At width 1920 the bar is 60 wide, with 1861 places and a step
        // of 40: position 50 gives 2000 % 1861 = 139, position -1 gives 1821. The result never
        // exceeds `travel`, so the whole bar stays in the frame.
        int64_t at = content.position % places;
        if (at < 0)
            at += places;
        x = at * (step % places) % places;
    }
    canvas.Fill(x, 0, x + barWidth, height, {255, 255, 255});

    // One glyph dot is this many pixels a side: 8 at height 1080, and 1 for anything below 270.
    const int64_t scale = std::max<int32_t>(1, height / 135);
    const int64_t margin = 2 * scale;
    const size_t columns = std::max(content.title.size(), content.detail.size());
    const int64_t cell = (kGlyphWidth + 1) * scale;
    const int64_t line = (kGlyphHeight + 1) * scale;
    // The last character's gap falls inside columns * cell, so the extra `scale` leaves one dot of
    // border on the right and bottom, matching the text's inset at the left and top.
    canvas.Fill(margin, margin, margin + static_cast<int64_t>(columns) * cell + scale,
                margin + 2 * line + scale, {0, 0, 0});
    canvas.Text(margin + scale, margin + scale, scale, content.title, {255, 255, 255});
    canvas.Text(margin + scale, margin + scale + line, scale, content.detail, {255, 255, 255});
    return true;
}

Picture RenderNodePicture(const SequenceModel& model, SequenceModel::NodeIndex index, int64_t time,
                          int64_t frameDuration, int32_t width, int32_t height, uint32_t code,
                          int32_t operatorPosition) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.pixelFormat = code;
    // Tested before the resize, since a negative size cast to size_t would ask for a huge buffer.
    // The returned picture keeps the requested size and code even when its bytes are empty.
    if (FindFormat(code) == nullptr || width < 0 || height < 0)
        return picture;
    picture.bytes.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    DrawPicture(NodePictureContent(model, index, time, frameDuration, operatorPosition), width,
                height, code, picture.bytes.data(), width * 4);
    return picture;
}

Picture PictureOf(QPixHandle frame) {
    Picture picture;
    if (frame == nullptr)
        return picture;
    picture.width = VF::QPixWidth(frame);
    picture.height = VF::QPixHeight(frame);
    picture.pixelFormat = VF::QPixPixelFormat(frame).HostCode();
    const int32_t rowBytes = VF::QPixRowBytes(frame);
    const uint8_t* pixels = VF::QPixPixels(frame);
    // Padding at the end of the source rows is dropped. The copy takes four bytes a pixel whatever
    // the format code says.
    const size_t packed = static_cast<size_t>(picture.width) * 4;
    picture.bytes.resize(packed * static_cast<size_t>(picture.height));
    // If the buffer gives no pixel pointer, the picture keeps its size and its bytes stay zero.
    for (int32_t y = 0; y < picture.height && pixels != nullptr; ++y) {
        std::memcpy(picture.bytes.data() + packed * static_cast<size_t>(y),
                    pixels + static_cast<size_t>(rowBytes) * static_cast<size_t>(y), packed);
    }
    return picture;
}

}  // namespace refhost
