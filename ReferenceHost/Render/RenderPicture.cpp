/*
 * Walks down a sequence model's node graph to find what a render shows at a given time, and draws
 * it as a flat colour, a moving white bar and a small text box. PictureWalk does the first half
 * and yields a PictureMix, layers that each have a share, without touching pixels. Canvas, Paint
 * and PaintLabel do the second half and know nothing of nodes. A single layer of full share is
 * painted straight into the host's pixel format; other mixes are painted layer by layer as RGB,
 * weighted, summed and then encoded. Beyond constant tables no state is kept between calls.
 */
#include "ReferenceHost/Render/RenderPicture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// Set where SSE2 is at hand; elsewhere Canvas::Fill uses its plain loop for every size and writes
// the same bytes.
#define KILN_STREAM_FILL 1
#endif

#include "MF/MediaFramework.h"
#include "ReferenceHost/Common/ContentHash.h"
#include "ReferenceHost/Common/PercentDecoding.h"
#include "ReferenceHost/Render/RenderFont.h"
#include "ReferenceHost/Common/TickArithmetic.h"
#include "VF/QPixBuffer.h"

namespace refhost {

namespace {

using MF::FourCC;

// Walks deeper than any sane model are cut off rather than trusted.
constexpr int kMaxWalk = 256;

// Byte order in memory, lowest address first. EncodePixel writes 255 for A and X alike, so such a
// pair gives equal bytes; 601 and 709 choose the weights in ToYuv.
enum class Layout { BGRA, ARGB, BGRX, XRGB, VUYA601, VUYX601, VUYA709, VUYX709 };

struct FormatEntry {
    uint32_t code;
    Layout layout;
};

// The one list of what can be drawn: FindFormat and DrawablePixelFormats both read it, so a code
// with a layout known here needs only a new row. Letter case matters, as "vuya" and "VUYA" take
// different weights. Drawable and Canvas count on 4 bytes a pixel for each entry.
const FormatEntry kFormats[] = {
    {FourCC("bgra"), Layout::BGRA},    {FourCC("bgrp"), Layout::BGRA},
    {FourCC("argb"), Layout::ARGB},    {FourCC("prgb"), Layout::ARGB},
    {FourCC("bgrx"), Layout::BGRX},    {FourCC("xrgb"), Layout::XRGB},
    {FourCC("vuya"), Layout::VUYA601}, {FourCC("vuyp"), Layout::VUYA601},
    {FourCC("vuyx"), Layout::VUYX601}, {FourCC("VUYA"), Layout::VUYA709},
    {FourCC("vup7"), Layout::VUYA709}, {FourCC("vux7"), Layout::VUYX709},
};

// The result points into the constant table, so a Canvas may keep it. Null means the code cannot
// be drawn.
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
    // In both sets the luma weights add up to 220 and each row of chroma weights to 0. White
    // therefore gives (4096 + 220 * 255 + 128) >> 8 = 235, black 16, and every grey has chroma
    // 128. Changed weights must keep these sums, or greys take on a tint.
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

// C++ division rounds toward zero, which would give the frames on both sides of time 0 the same
// number. FloorDiv(-1, 10) starts with q = 0, finds a remainder and differing signs, and answers
// -1. The divisor must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Takes six hex digits with or without a leading '#': "ff8000" gives 255, 128, 0. On false, rgb
// may already be partly written, so it is to be used only after true.
bool ParseColour(const std::string& text, uint8_t rgb[3]) {
    const size_t start = !text.empty() && text[0] == '#' ? 1 : 0;
    if (text.size() != start + 6)
        return false;
    for (int i = 0; i < 3; ++i) {
        const int hi = HexDigitValue(text[start + 2 * i]);
        const int lo = HexDigitValue(text[start + 2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        rgb[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

// An unnamed node goes by the first eight characters of its hash, or all of it when shorter.
std::string NodeLabel(const SequenceModel::Node& node) {
    return node.name.empty() ? node.hash.substr(0, 8) : node.name;
}

bool IsType(const SequenceModel::Node& node, const char* typeName) {
    return node.typeName == typeName;
}

// These types get a source line in their label, may stand for a nested sequence, and take their
// time as given instead of through their own transform.
bool IsMedia(const SequenceModel::Node& node) {
    return IsType(node, "RenderableNodeMediaImpl") || IsType(node, "RenderableNodePreviewImpl");
}

// A whole decimal number held in a property, if the node has one.
std::optional<int64_t> IntegerProperty(const SequenceModel::Node& node, const char* key) {
    const auto it = node.properties.find(key);
    if (it == node.properties.end())
        return std::nullopt;
    const std::string& text = it->second;
    int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer refuses trailing text such as "12px"; the error code refuses numbers beyond
    // int64. Since from_chars skips no spaces and takes no plus sign, " 12" and "+12" count as
    // absent too.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Keeps zero and negative durations from becoming divisors in FloorDiv.
int64_t PositiveOr(int64_t duration, int64_t fallback) {
    return duration > 0 ? duration : fallback;
}

// num / den of kFullShare, num clamped to den. Large values lose low bits first, so the
// product never overflows; an empty length counts as already passed.
uint32_t ShareOfGap(uint64_t num, uint64_t den) {
    if (den == 0)
        return kFullShare;
    num = std::min(num, den);
    // Halving both keeps their ratio. The length ends below 2^46, which leaves 18 bits for the
    // multiplication by kFullShare, and cannot reach 0, as halving stops at 2^45 or more.
    while (den >= (uint64_t{1} << 46)) {
        num >>= 1;
        den >>= 1;
    }
    return static_cast<uint32_t>(num * kFullShare / den);
}

// The same with num clamped to [0, den]; a length that is not positive counts as passed.
uint32_t ShareOf(int64_t num, int64_t den) {
    // Negative values are dealt with before the casts: as unsigned, a num of -1 would be huge and
    // clamp to the full share instead of 0.
    if (den <= 0)
        return kFullShare;
    return ShareOfGap(num < 0 ? 0 : static_cast<uint64_t>(num), static_cast<uint64_t>(den));
}

// The product of two shares can need more than 32 bits, hence the wider type. The result is
// rounded down, so scaled shares may add up to slightly less than the whole.
uint32_t Scaled(uint32_t share, uint32_t by) {
    return static_cast<uint32_t>(static_cast<uint64_t>(share) * by / kFullShare);
}

// Takes the mix by value so that its layers can be moved out. Their order is kept, and a layer
// whose share rounds down to 0 is dropped.
void AppendScaled(PictureMix* to, PictureMix from, uint32_t by) {
    for (PictureLayer& layer : from.layers) {
        layer.share = Scaled(layer.share, by);
        if (layer.share > 0)
            to->layers.push_back(std::move(layer));
    }
}

// `top` painted over `bottom`: the bottom keeps what the top leaves uncovered.
PictureMix Over(PictureMix bottom, PictureMix top) {
    // If the top's layers cover three quarters, the bottom's shares are scaled to one quarter; if
    // they cover everything, the bottom is left out. An empty top leaves the bottom as it was.
    uint64_t covered = 0;
    for (const PictureLayer& layer : top.layers)
        covered += layer.share;
    PictureMix out;
    if (covered < kFullShare)
        AppendScaled(&out, std::move(bottom), static_cast<uint32_t>(kFullShare - covered));
    // Upper layers go last, and MainLayer relies on that order when shares are equal.
    for (PictureLayer& layer : top.layers)
        out.layers.push_back(std::move(layer));
    return out;
}

// The local time of a node whose time transform the plug-in applied: the transform undone.
// A hold shows one time whatever the local time is, so any value serves.
int64_t Untransformed(const TimeTransform& transform, int64_t time) {
    if (transform.kind != TimeTransform::Kind::Linear)
        return time;
    // Such a speed cannot be divided by, so only the offset is undone.
    if (transform.speed == 0 || !std::isfinite(transform.speed))
        return SaturatingSub(time, transform.offset);
    // Floating point, because the difference of two int64 times may not fit an int64. With offset
    // 100 and speed 2, time 300 goes back to (300 - 100) / 2 = 100.
    const long double shifted =
        static_cast<long double>(time) - static_cast<long double>(transform.offset);
    const long double local = std::round(shifted / static_cast<long double>(transform.speed));
    constexpr long double kLimit = static_cast<long double>(int64_t{1} << 62);
    if (std::isnan(local))
        return time;
    // A very small speed can push the quotient past int64, and casting such a value is undefined;
    // the clamp to 2^62 either way has to come first.
    return static_cast<int64_t>(std::max(-kLimit, std::min(kLimit, local)));
}

struct Rgb {
    uint8_t r, g, b;
};

// Draws into a frame laid out in a host format, or (format null) into packed R G B bytes.
class Canvas {
public:
    // Borrows the buffer and the format entry, which must outlive the canvas, and checks neither.
    // Drawable does that for host frames; DrawPictureMix sizes the packed buffer itself.
    Canvas(int32_t width, int32_t height, const FormatEntry* format, uint8_t* pixels,
           int32_t rowBytes)
        : width_(width), height_(height), format_(format), pixels_(pixels), rowBytes_(rowBytes) {}

    // Fills [x0, x1) x [y0, y1), clipped to the frame.
    void Fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1, Rgb colour) {
        // Clipping here lets Text and PaintLabel run past the edge of a small frame without checks
        // of their own. A rectangle wholly outside ends up empty and returns.
        x0 = std::max<int64_t>(x0, 0);
        y0 = std::max<int64_t>(y0, 0);
        x1 = std::min<int64_t>(x1, width_);
        y1 = std::min<int64_t>(y1, height_);
        if (x0 >= x1 || y0 >= y1)
            return;
        // The pixel is encoded once for the whole rectangle and then copied. Without a format the
        // first three bytes are used as they stand.
        uint8_t pixel[4] = {colour.r, colour.g, colour.b, 0};
        size_t size = 3;
        if (format_ != nullptr) {
            EncodePixel(format_->code, colour.r, colour.g, colour.b, pixel);
            size = 4;
        }
#if defined(KILN_STREAM_FILL)
        // Packed RGB is left out because a 16-byte store holds no whole number of 3-byte pixels.
        // In a 1920 x 1080 frame the background (2073600 pixels) is streamed, while the bar (60 x
        // 1080 = 64800) stays just under the limit of 65536.
        if (size == 4 && (x1 - x0) * (y1 - y0) >= kStreamPixels) {
            StreamFill(x0, y0, x1, y1, pixel);
            return;
        }
#endif
        for (int64_t y = y0; y < y1; ++y) {
            uint8_t* p = pixels_ + y * rowBytes_ + x0 * static_cast<int64_t>(size);
            for (int64_t x = x0; x < x1; ++x, p += size)
                std::memcpy(p, pixel, size);
        }
    }

    // Draws each set glyph bit as a square of `scale` pixels a side, so clipping is left to Fill.
    // Clear bits are not painted, and what lies beneath shows through.
    void Text(int64_t x, int64_t y, int64_t scale, const std::string& text, Rgb colour) {
        for (char c : text) {
            const uint8_t* rows = GlyphRows(c);
            for (int row = 0; row < kGlyphHeight; ++row) {
                for (int column = 0; column < kGlyphWidth; ++column) {
                    // The leftmost column is the highest of the glyph's kGlyphWidth low bits.
                    if ((rows[row] >> (kGlyphWidth - 1 - column) & 1) == 0)
                        continue;
                    Fill(x + column * scale, y + row * scale, x + (column + 1) * scale,
                         y + (row + 1) * scale, colour);
                }
            }
            // One blank column follows each character. PaintLabel's `cell` has to match this step,
            // or the box no longer fits its text.
            x += (kGlyphWidth + 1) * scale;
        }
    }

private:
#if defined(KILN_STREAM_FILL)
    // Fills this large are written past the caches: a frame's background is megabytes the
    // render thread never reads again, and through the caches it would push out everything
    // the thread touches next (the completion, the wake of the thread waiting for the frame).
    static constexpr int64_t kStreamPixels = int64_t{1} << 16;

    // Expects a clipped rectangle and 4-byte pixels. _mm_stream_si128 needs a 16-byte aligned
    // address, so a row starts with single pixels: one that begins 8 bytes past a boundary takes
    // two of them before the first vector.
    void StreamFill(int64_t x0, int64_t y0, int64_t x1, int64_t y1, const uint8_t pixel[4]) {
        // Copied as raw bytes, so the repeated word keeps the memory order that EncodePixel chose.
        uint32_t word;
        std::memcpy(&word, pixel, 4);
        const __m128i four = _mm_set1_epi32(static_cast<int>(word));
        for (int64_t y = y0; y < y1; ++y) {
            uint8_t* p = pixels_ + y * rowBytes_ + x0 * 4;
            uint8_t* const end = pixels_ + y * rowBytes_ + x1 * 4;
            // Up to a 16-byte boundary one pixel at a time (a row that never meets one is
            // filled so to its end).
            while (p < end && (reinterpret_cast<uintptr_t>(p) & 15) != 0) {
                std::memcpy(p, pixel, 4);
                p += 4;
            }
            for (; end - p >= 16; p += 16)
                _mm_stream_si128(reinterpret_cast<__m128i*>(p), four);
            // At most three pixels are left once the vectors are done.
            for (; p < end; p += 4)
                std::memcpy(p, pixel, 4);
        }
        // Streamed stores are weakly ordered: done before anything drawn over them or the
        // frame's hand-over.
        _mm_sfence();
    }
#endif

    int32_t width_;
    int32_t height_;
    const FormatEntry* format_;
    uint8_t* pixels_;
    // Distance from one row to the next in bytes; it may be more than the pixels of a row take,
    // and the padding is not written.
    int32_t rowBytes_;
};

// The black box with the content's text lines, in the top left corner.
void PaintLabel(Canvas& canvas, const PictureContent& content, int32_t height) {
    // Text grows with the frame: at height 1080 a glyph dot is 8 pixels wide and the margin 16.
    // Below height 270 the scale stays 1.
    const int64_t scale = std::max<int32_t>(1, height / 135);
    const int64_t margin = 2 * scale;
    // The longest line sets the width of the box, with one column for each byte of text.
    const size_t columns =
        std::max({content.title.size(), content.detail.size(), content.source.size()});
    const int64_t lines = content.source.empty() ? 2 : 3;
    const int64_t cell = (kGlyphWidth + 1) * scale;
    const int64_t line = (kGlyphHeight + 1) * scale;
    // Text starts one `scale` inside the box, and the box ends where the last cell does, so that
    // cell's blank column serves as the right border.
    canvas.Fill(margin, margin, margin + static_cast<int64_t>(columns) * cell + scale,
                margin + lines * line + scale, {0, 0, 0});
    canvas.Text(margin + scale, margin + scale, scale, content.title, {255, 255, 255});
    canvas.Text(margin + scale, margin + scale + line, scale, content.detail, {255, 255, 255});
    // An empty source draws nothing, so the third line needs no check to match the two-line box.
    canvas.Text(margin + scale, margin + scale + 2 * line, scale, content.source, {255, 255, 255});
}

// The order matters: the fill covers everything, the bar goes over it, and the label comes last so
// that the bar never hides the text.
void Paint(Canvas& canvas, const PictureContent& content, int32_t width, int32_t height) {
    canvas.Fill(0, 0, width, height, {content.red, content.green, content.blue});

    const int64_t barWidth = std::max<int32_t>(1, width / 32);
    const int64_t travel = width - barWidth;
    const int64_t step = std::max<int32_t>(1, width / 48);
    int64_t x = 0;
    // With no room to travel, as in a frame 0 or 1 pixels wide, the bar stays at 0 and the
    // remainder by `places` is not taken.
    if (travel > 0) {
        const int64_t places = travel + 1;
        int64_t at = content.position % places;
        if (at < 0)
            at += places;
        // Both factors are reduced below `places` first, so the product fits 64 bits for any
        // position. At width 1920 the bar is 60 wide, places 1861 and step 40: position 50 gives
        // 2000 % 1861 = 139.
        x = at * (step % places) % places;
    }
    canvas.Fill(x, 0, x + barWidth, height, {255, 255, 255});
    PaintLabel(canvas, content, height);
}

// Width times 4 is compared in 64 bits, where it cannot overflow, and negative row bytes fail as
// well. An empty size passes and draws nothing. The buffer's length is not known here: the caller
// must provide `height` full rows.
bool Drawable(uint32_t code, int32_t width, int32_t height, const uint8_t* pixels,
              int32_t rowBytes) {
    return FindFormat(code) != nullptr && width >= 0 && height >= 0 && pixels != nullptr &&
           static_cast<int64_t>(rowBytes) >= static_cast<int64_t>(width) * 4;
}

// The name alone decides when there is one, so nodes of the same name share a colour whatever
// their hashes. Only unnamed nodes are coloured by hash.
Rgb DerivedColour(const SequenceModel::Node& node) {
    ContentHash h;
    h.Text("picture colour").Text(node.name.empty() ? node.hash : node.name);
    const std::string text = h.GuidString();
    // Maps two hex digits from 0..255 to 40..200, which keeps the colour apart from the white bar
    // and the black box: "80" is 128 and gives 40 + 128 * 160 / 255 = 120.
    const auto channel = [&](size_t at) {
        const int value = HexDigitValue(text[at]) * 16 + HexDigitValue(text[at + 1]);
        return static_cast<uint8_t>(40 + value * 160 / 255);
    };
    return {channel(0), channel(2), channel(4)};
}

// A malformed colour counts the same as a missing one, and the choice passes to the nodes below or
// to DerivedColour.
std::optional<Rgb> ColourOf(const SequenceModel::Node& node) {
    const auto colour = node.properties.find(kColourProperty);
    uint8_t rgb[3];
    if (colour == node.properties.end() || !ParseColour(colour->second, rgb))
        return std::nullopt;
    return Rgb{rgb[0], rgb[1], rgb[2]};
}

// The walk of a render down a model's node graph (see the header).
class PictureWalk {
public:
    // Holds the model by reference, so a walk must not outlive it. A frame duration that is not
    // positive is replaced here because Content divides by it.
    PictureWalk(const SequenceModel& model, int64_t time, int64_t frameDuration,
                int32_t operatorPosition)
        : model_(model),
          time_(time),
          frameDuration_(PositiveOr(frameDuration, kDefaultPictureFrameDuration)),
          operatorPosition_(operatorPosition) {}

    // `t` is the local time of the node at hand and changes at each step down; time_ stays the
    // time of the whole render. Every path ends in a leaf or an empty mix, and shares are scaled
    // on the way back up.
    PictureMix Show(SequenceModel::NodeIndex index, int64_t t, std::optional<Rgb> colour,
                    int depth) const {
        const SequenceModel::Node& node = model_.NodeAt(index);
        // The highest node with a colour wins, since those below are asked only while none has
        // been found.
        if (!colour)
            colour = ColourOf(node);
        std::vector<const SequenceModel::Input*> present;
        for (const SequenceModel::Input& input : node.inputs) {
            if (input.node != SequenceModel::kNoNode)
                present.push_back(&input);
        }
        // Comes before any step down, so a cycle in the graph ends as a plain leaf instead of
        // overflowing the stack.
        if (depth >= kMaxWalk)
            return Leaf(index, t, colour, false);
        // Has to precede the test for missing inputs: a media node without any would otherwise
        // become a plain leaf with no source line.
        if (IsMedia(node))
            return ShowMedia(index, t, colour, depth);
        // A disabled node is drawn as itself even when it has inputs, and so is any other node
        // with nothing connected.
        if (IsType(node, "RenderableNodeDisabledImpl") || present.empty())
            return Leaf(index, t, colour, false);
        if (IsType(node, "RenderableNodeClipImpl")) {
            const SequenceModel::Input& input = *present.front();
            // The input's offset comes off before the transform is applied; the other order would
            // give a different time whenever the speed is not 1.
            return Show(input.node, node.timeTransform.Apply(SaturatingSub(t, input.offset)),
                        colour, depth + 1);
        }
        if (IsType(node, "RenderableNodeCompositorImpl")) {
            PictureMix mix;
            // Inputs are stacked in order, the first at the bottom.
            for (const SequenceModel::Input* input : present)
                mix = Over(std::move(mix),
                           Show(input->node, SaturatingSub(t, input->offset), colour, depth + 1));
            return mix;
        }
        if (IsType(node, "RenderableNodeTransitionImpl")) {
            const uint32_t incoming = IncomingShare(index, t);
            PictureMix mix;
            // Goes by position in `inputs`, not by `present`: with the first side missing, the
            // incoming picture would otherwise take the outgoing share. The two shares add up to
            // kFullShare, and a missing side's part stays uncovered, so that a compositor's lower
            // layers show through it.
            for (size_t side = 0; side < 2 && side < node.inputs.size(); ++side) {
                const SequenceModel::Input& input = node.inputs[side];
                if (input.node == SequenceModel::kNoNode)
                    continue;  // transparent
                AppendScaled(&mix,
                             Show(input.node, SaturatingSub(t, input.offset), colour, depth + 1),
                             side == 0 ? kFullShare - incoming : incoming);
            }
            return mix;
        }
        // Any other type passes on its first connected input and ignores the rest.
        const SequenceModel::Input& input = *present.front();
        return Show(input.node, SaturatingSub(t, input.offset), colour, depth + 1);
    }

    PictureContent Content(SequenceModel::NodeIndex index, int64_t t, std::optional<Rgb> colour,
                           bool media) const {
        const SequenceModel::Node& node = model_.NodeAt(index);
        PictureContent content;
        const Rgb rgb = colour ? *colour : DerivedColour(node);
        content.red = rgb.r, content.green = rgb.g, content.blue = rgb.b;
        const auto name = node.properties.find(kMediaNameProperty);
        content.title = media && name != node.properties.end() && !name->second.empty()
                            ? name->second
                            : NodeLabel(node);
        if (operatorPosition_ > 0)
            content.title += " FX" + std::to_string(operatorPosition_);
        // Taken from the render's time and not from `t`, so all layers of a mix show the same
        // frame number and their bars fall on the same place.
        const int64_t frame = FloorDiv(time_, frameDuration_);
        content.detail = "F " + std::to_string(frame);
        content.position = frame;
        if (media) {
            // The property is used as the length of one media frame, in the units of `t`: with
            // 100, time 250 reads "SRC 2". Missing or not positive, it gives way to the render's
            // frame duration.
            const int64_t mediaFrame = PositiveOr(
                IntegerProperty(node, "MediaNode::StreamFrameRate").value_or(0), frameDuration_);
            content.source = "SRC " + std::to_string(FloorDiv(t, mediaFrame));
        }
        return content;
    }

private:
    // Starts with the full share; transitions and Over reduce it later.
    PictureMix Leaf(SequenceModel::NodeIndex index, int64_t t, std::optional<Rgb> colour,
                    bool media) const {
        PictureMix mix;
        mix.layers.push_back({Content(index, t, colour, media), index, kFullShare, media, t});
        return mix;
    }

    PictureMix ShowMedia(SequenceModel::NodeIndex index, int64_t t, std::optional<Rgb> colour,
                         int depth) const {
        const SequenceModel::Node& node = model_.NodeAt(index);
        const std::optional<int64_t> nestedID =
            IntegerProperty(node, "MediaNode::NestedSequenceTimelineID");
        std::optional<size_t> nested;
        // The range is checked before the cast, which would otherwise turn 2^32 + 1 into timeline
        // 1. An ID without a timeline leaves the node an ordinary media leaf.
        if (nestedID && *nestedID > 0 && *nestedID <= std::numeric_limits<uint32_t>::max())
            nested = model_.FindTimeline(static_cast<uint32_t>(*nestedID));
        if (!nested)
            return Leaf(index, t, colour, true);
        // The nested sequence's own pictures, coloured by what they show.
        for (const SequenceModel::Segment& segment : model_.Timelines()[*nested].segments) {
            // The end is exclusive, so where two segments meet the later one is shown.
            if (t < segment.start || t >= segment.end)
                continue;
            // An empty segment is transparent and not a leaf, as is a gap between segments.
            if (segment.root == SequenceModel::kNoNode)
                return PictureMix();
            // A segment that starts at 100 with offset 30 shows its root at 30 + (120 - 100) = 50
            // when t is 120. Depth goes on counting, so sequences nested in each other end at
            // kMaxWalk too.
            return Show(segment.root, AddDistance(segment.offset, Distance(segment.start, t)),
                        std::nullopt, depth + 1);
        }
        return PictureMix();
    }

    // The incoming side's share at local time `t`, sampled at the frame's centre.
    uint32_t IncomingShare(SequenceModel::NodeIndex index, int64_t t) const {
        const SequenceModel::Node& node = model_.NodeAt(index);
        const int64_t half = frameDuration_ / 2;
        // The node's own properties come first. Elapsed 10, t 10 and half a frame of 5 over a
        // duration of 100 make a quarter.
        const std::optional<int64_t> elapsed = IntegerProperty(node, kTransitionElapsedProperty);
        const std::optional<int64_t> duration = IntegerProperty(node, kTransitionDurationProperty);
        // Sums are clamped; the share clamps them again, so the extremes give 0 or full.
        if (elapsed && duration && *duration > 0)
            return ShareOf(SaturatingSum(*elapsed, t, half), *duration);
        // Without usable properties, a segment that has this node as its root serves as the
        // transition's length, with local time running from the segment's offset.
        for (const SequenceModel::Timeline& timeline : model_.Timelines()) {
            for (const SequenceModel::Segment& segment : timeline.segments) {
                if (segment.root != index || t < segment.offset || segment.end <= segment.start)
                    continue;
                // Gaps, exact in unsigned: a segment can be longer than the int64 range.
                const uint64_t length = Distance(segment.start, segment.end);
                const uint64_t into = Distance(segment.offset, t);
                // A time past this segment may still lie in another one with the same root, so the
                // search goes on. Half a frame may carry the sum past the length; ShareOfGap
                // clamps it.
                if (into < length)
                    return ShareOfGap(AddGaps(into, static_cast<uint64_t>(half)), length);
            }
        }
        // With no length to measure against, only the outgoing side is shown.
        return 0;
    }

    const SequenceModel& model_;
    int64_t time_;
    int64_t frameDuration_;
    int32_t operatorPosition_;
};

}  // namespace

// Filled on the first call, which C++ makes safe among threads, and valid until the program ends.
// The order is that of kFormats.
const std::vector<uint32_t>& DrawablePixelFormats() {
    static const std::vector<uint32_t> codes = [] {
        std::vector<uint32_t> out;
        for (const FormatEntry& f : kFormats)
            out.push_back(f.code);
        return out;
    }();
    return codes;
}

// An unknown code answers false and leaves `out` untouched.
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
            // White comes out as 128, 128, 235, 255 in memory with either set of weights.
            ToYuv(format->layout == Layout::VUYA709 || format->layout == Layout::VUYX709, r, g, b,
                  &y, &u, &v);
            out[0] = v, out[1] = u, out[2] = y, out[3] = 255;
            break;
    }
    return true;
}

// The order of `offered` is the order of preference; that of `supported` has no effect. 0 means no
// match, which is why a 0 among the offers is skipped.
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

// Gives what the walk gives for a media leaf with no colour from above, without walking: a nested
// sequence is not entered.
PictureContent MediaPictureContent(const SequenceModel& model, SequenceModel::NodeIndex media,
                                   int64_t mediaTime, int64_t time, int64_t frameDuration) {
    return PictureWalk(model, time, frameDuration, 0)
        .Content(media, mediaTime, ColourOf(model.NodeAt(media)), true);
}

PictureMix NodePictureMix(const SequenceModel& model, SequenceModel::NodeIndex index, int64_t time,
                          int64_t segmentTime, int64_t frameDuration, int32_t operatorPosition) {
    // Show applies a clip's transform on the way to its input, so a segment time that already
    // carries it is taken back first; otherwise it would count twice.
    const SequenceModel::Node& node = model.NodeAt(index);
    // Operators are sent their owner's local time, media the time shown; anything else its
    // local time through its own transform.
    const int64_t local = operatorPosition > 0 || IsMedia(node)
                              ? segmentTime
                              : Untransformed(node.timeTransform, segmentTime);
    return PictureWalk(model, time, frameDuration, operatorPosition)
        .Show(index, local, std::nullopt, 0);
}

// On equal shares the later layer wins, so halfway through a transition between two leaves it is
// the incoming one. The pointer leads into `mix` and is valid only as long as that is; an empty
// mix gives null.
const PictureLayer* MainLayer(const PictureMix& mix) {
    const PictureLayer* main = nullptr;
    for (const PictureLayer& layer : mix.layers) {
        if (main == nullptr || layer.share >= main->share)
            main = &layer;
    }
    return main;
}

SequenceModel::NodeIndex ShownNode(const SequenceModel& model, SequenceModel::NodeIndex index,
                                   int64_t time, int64_t segmentTime, int64_t frameDuration) {
    // Kept in a variable because MainLayer's answer points into it.
    const PictureMix mix = NodePictureMix(model, index, time, segmentTime, frameDuration);
    const PictureLayer* main = MainLayer(mix);
    return main != nullptr ? main->node : SequenceModel::kNoNode;
}

// Reduces a mix to the content of its largest layer; default content when nothing is shown.
PictureContent NodePictureContent(const SequenceModel& model, SequenceModel::NodeIndex index,
                                  int64_t time, int64_t segmentTime, int64_t frameDuration,
                                  int32_t operatorPosition) {
    const PictureMix mix =
        NodePictureMix(model, index, time, segmentTime, frameDuration, operatorPosition);
    const PictureLayer* main = MainLayer(mix);
    return main != nullptr ? main->content : PictureContent();
}

PictureContent AcceleratedPictureContent(const std::u16string& rendererName, int64_t time) {
    PictureContent content;
    content.red = 32, content.green = 80, content.blue = 176;
    for (char16_t unit : rendererName) {
        // Surrogate halves of one character become one '?'.
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            continue;
        // One ASCII character for each character of the name keeps the title's size equal to its
        // columns in PaintLabel.
        content.title += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    // The label has the raw time; only the bar's position is counted in frames, of the default
    // length.
    content.detail = "T " + std::to_string(time);
    content.position = FloorDiv(time, kDefaultPictureFrameDuration);
    return content;
}

bool DrawPicture(const PictureContent& content, int32_t width, int32_t height, uint32_t code,
                 uint8_t* pixels, int32_t rowBytes) {
    if (!Drawable(code, width, height, pixels, rowBytes))
        return false;
    // The format is known to exist at this point. A null one would switch the canvas to 3-byte
    // pixels.
    Canvas canvas(width, height, FindFormat(code), pixels, rowBytes);
    Paint(canvas, content, width, height);
    return true;
}

// Draws the box alone and leaves the pixels around it as they were, for pictures already in the
// frame.
bool DrawPictureLabel(const PictureContent& content, int32_t width, int32_t height, uint32_t code,
                      uint8_t* pixels, int32_t rowBytes) {
    if (!Drawable(code, width, height, pixels, rowBytes))
        return false;
    Canvas canvas(width, height, FindFormat(code), pixels, rowBytes);
    PaintLabel(canvas, content, height);
    return true;
}

// Checks nothing, so code, size and buffer must have passed Drawable. `sums` holds three values a
// pixel with no row padding, unlike `pixels`.
void WriteShareSums(const uint32_t* sums, int32_t width, int32_t height, uint32_t code,
                    uint8_t* pixels, int32_t rowBytes) {
    const auto channel = [&](size_t i) {
        // Adds half for rounding and divides by the full share; the shift is right only while
        // kFullShare is 65536. Values 200 and 100 at half share each sum to 9830400 and give 150.
        return static_cast<uint8_t>(std::min<uint32_t>(255, (sums[i] + kFullShare / 2) >> 16));
    };
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = pixels + static_cast<size_t>(rowBytes) * static_cast<size_t>(y);
        for (int32_t x = 0; x < width; ++x) {
            const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 3;
            EncodePixel(code, channel(i), channel(i + 1), channel(i + 2), row + 4 * x);
        }
    }
}

bool DrawPictureMix(const PictureMix& mix, int32_t width, int32_t height, uint32_t code,
                    uint8_t* pixels, int32_t rowBytes) {
    if (!Drawable(code, width, height, pixels, rowBytes))
        return false;
    // A shortcut with the same result: weighting by the full share and dividing by it again
    // returns each value unchanged, so the two buffers can be spared.
    if (mix.layers.size() == 1 && mix.layers[0].share >= kFullShare)
        return DrawPicture(mix.layers[0].content, width, height, code, pixels, rowBytes);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    // Starting from zero makes an empty mix black, and any uncovered share darkens the picture.
    std::vector<uint32_t> sums(count, 0);
    std::vector<uint8_t> rgb(count);
    for (const PictureLayer& layer : mix.layers) {
        if (layer.share == 0)
            continue;
        Canvas canvas(width, height, nullptr, rgb.data(), width * 3);
        // Paint fills the whole frame, so nothing of the previous layer is left in the reused
        // buffer.
        Paint(canvas, layer.content, width, height);
        const uint32_t share = std::min(layer.share, kFullShare);
        for (size_t i = 0; i < count; ++i)
            sums[i] += share * rgb[i];
    }
    WriteShareSums(sums.data(), width, height, code, pixels, rowBytes);
    return true;
}

// An unknown code or a negative size comes back as given, but with no bytes.
Picture RenderPictureMix(const PictureMix& mix, int32_t width, int32_t height, uint32_t code) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.pixelFormat = code;
    if (FindFormat(code) == nullptr || width < 0 || height < 0)
        return picture;
    picture.bytes.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    // For an empty size data() may be null and the draw is refused; the picture has no bytes
    // either way.
    DrawPictureMix(mix, width, height, code, picture.bytes.data(), width * 4);
    return picture;
}

Picture RenderNodePicture(const SequenceModel& model, SequenceModel::NodeIndex index, int64_t time,
                          int64_t segmentTime, int64_t frameDuration, int32_t width, int32_t height,
                          uint32_t code, int32_t operatorPosition) {
    return RenderPictureMix(
        NodePictureMix(model, index, time, segmentTime, frameDuration, operatorPosition), width,
        height, code);
}

// Copies the frame row by row without its row padding, so frames with different row bytes can be
// compared byte for byte. Rows are read as 4 bytes a pixel. A null frame gives an empty picture.
Picture PictureOf(QPixHandle frame) {
    Picture picture;
    if (frame == nullptr)
        return picture;
    picture.width = VF::QPixWidth(frame);
    picture.height = VF::QPixHeight(frame);
    picture.pixelFormat = VF::QPixPixelFormat(frame).HostCode();
    const int32_t rowBytes = VF::QPixRowBytes(frame);
    const uint8_t* pixels = VF::QPixPixels(frame);
    const size_t packed = static_cast<size_t>(picture.width) * 4;
    picture.bytes.resize(packed * static_cast<size_t>(picture.height));
    // Without pixels the bytes stay at the zeros that resize put there.
    for (int32_t y = 0; y < picture.height && pixels != nullptr; ++y) {
        std::memcpy(picture.bytes.data() + packed * static_cast<size_t>(y),
                    pixels + static_cast<size_t>(rowBytes) * static_cast<size_t>(y), packed);
    }
    return picture;
}

}  // namespace refhost
