// The stand-in host's pictures: what a node shows, its colour, the pixel layouts, the format a
// render picks, the font, and that equal inputs draw equal bytes while time moves the picture.
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MF/MediaFramework.h"
#include "ReferenceHost/Render/RenderFont.h"
#include "ReferenceHost/Render/RenderPicture.h"
#include "ReferenceHost/Sequence/SequenceModel.h"
#include "ReferenceHost/Common/TickArithmetic.h"

namespace refhost {
namespace {

using MF::FourCC;
// Ticks in one frame at 24 frames a second, which makes 24 * 10584000000 = 254016000000 ticks a
// second.
constexpr int64_t kFrame = 10584000000LL;

// Nodes a, b and c cover the colour cases: none set, one on both the clip and its media (the
// latter without '#'), and one with a digit too few. The twins share a colour and differ in name.
// The four segments are ten frames each and root a compositor, a transition, a disabled node and
// an effect, one for each way the walk goes on or stops.
const char kSequence[] = R"({
  "nodes": {
    "a": {"type": "Clip", "inputs": [{"name": "aMedia", "type": "Media"}]},
    "b": {"type": "Clip", "properties": {"Host::Colour": "#0A0B0C"},
          "inputs": [{"name": "bMedia", "type": "Media",
                      "properties": {"Host::Colour": "FFFFFF"}}]},
    "c": {"type": "Clip", "inputs": [{"name": "cMedia", "type": "Media",
                                      "properties": {"Host::Colour": "#12345"}}]},
    "twinOne": {"type": "Media", "properties": {"Host::Colour": "#406080"}},
    "twinTwo": {"type": "Media", "properties": {"Host::Colour": "#406080"}}
  },
  "timelines": [{"id": 1, "segments": [
    {"start": "0f", "end": "10f", "root": {"name": "comp", "type": "Compositor",
       "inputs": [{"ref": "a"}, {"ref": "b"}, null]}},
    {"start": "10f", "end": "20f", "root": {"name": "fade", "type": "Transition",
       "inputs": [{"ref": "a"}, {"ref": "b"}]}},
    {"start": "20f", "end": "30f", "root": {"name": "off", "type": "Disabled",
       "inputs": [{"ref": "a"}]}},
    {"start": "30f", "end": "40f", "root": {"name": "fx", "type": "Effect",
       "inputs": [null, {"ref": "c"}]}}]}]})";

// Each test loads the sequence anew and only reads it. Index turns a node's name into the index
// the picture functions take, and Draw renders a node with settings that suit most tests.
class RenderPictureTest : public ::testing::Test {
protected:
    void SetUp() override { model = SequenceModel::LoadText(kSequence, "<test>"); }
    // The lookup's result is dereferenced unchecked, so the name has to be one that kSequence
    // defines.
    SequenceModel::NodeIndex Index(const char* name) const { return *model->FindNode(name); }
    Picture Draw(const char* name, int64_t time, uint32_t code = FourCC("bgra"), int32_t w = 120,
                 int32_t h = 68) const {
        // The same value serves as sequence time and segment time, so moving it moves both.
        return RenderNodePicture(*model, Index(name), time, time, kFrame, w, h, code);
    }
    std::shared_ptr<const SequenceModel> model;
};

// The fade lasts 10 frames and is sampled half a frame after the given time. At 4.5 frames the
// sample falls on 5, exactly half-way, and the second side shows; one tick earlier the first side
// still does.
TEST_F(RenderPictureTest, TheWalkFindsTheNodeThatShows) {
    // Times as the plug-in sends them for a segment's root: its content time.
    const struct {
        const char* from;
        int64_t segmentTime;
        const char* shown;
    } cases[] = {
        {"comp", 0, "bMedia"},  // the top layer; the absent one above it is skipped
        // The fade roots [10f, 20f); its blend is sampled at the frame's centre.
        {"fade", 0, "aMedia"},
        {"fade", 5 * kFrame - kFrame / 2 - 1, "aMedia"},
        {"fade", 5 * kFrame - kFrame / 2, "bMedia"},  // half-way: the second side
        {"fade", 40 * kFrame, "aMedia"},              // outside its segment
        {"off", 0, "off"},                            // a disabled layer shows nothing of its clip
        {"fx", 0, "cMedia"},                          // first present input
        {"aMedia", 0, "aMedia"},
    };
    for (const auto& c : cases) {
        // The sequence time stays 0 in every case, so the segment time alone has to decide which
        // side of the fade shows.
        EXPECT_EQ(model->NodeAt(ShownNode(*model, Index(c.from), 0, c.segmentTime, kFrame)).name,
                  c.shown)
            << c.from << " at " << c.segmentTime;
    }
}

TEST_F(RenderPictureTest, ColourComesFromTheFirstValidPropertyOnTheWalkElseFromTheName) {
    // The clip's own #0A0B0C ends the search before its media's white is reached, giving 10, 11,
    // 12.
    const PictureContent b = NodePictureContent(*model, Index("b"), 0, 0, kFrame);
    EXPECT_EQ(std::vector<int>({b.red, b.green, b.blue}), std::vector<int>({10, 11, 12}));
    // Starting at the media itself finds FFFFFF, which is accepted without the '#'.
    const PictureContent bMedia = NodePictureContent(*model, Index("bMedia"), 0, 0, kFrame);
    EXPECT_EQ(std::vector<int>({bMedia.red, bMedia.green, bMedia.blue}),
              std::vector<int>({255, 255, 255}));
    EXPECT_EQ(bMedia.title, "bMedia");

    // "#12345" is not a colour: derived from the name, like uncoloured media.
    const PictureContent c = NodePictureContent(*model, Index("c"), 0, 0, kFrame);
    const PictureContent a = NodePictureContent(*model, Index("a"), 0, 0, kFrame);
    for (const PictureContent& p : {a, c}) {
        // A colour derived from a name keeps every channel within 40 to 200, which sets it apart
        // from the pure white of the moving bar.
        for (int channel : {p.red, p.green, p.blue}) {
            EXPECT_GE(channel, 40);
            EXPECT_LE(channel, 200);
        }
    }
    EXPECT_NE(std::vector<int>({a.red, a.green, a.blue}),
              std::vector<int>({c.red, c.green, c.blue}));
    // Title and detail come together here: the walk from the compositor ends at bMedia, and three
    // frame lengths into the sequence is frame 3.
    const PictureContent again =
        NodePictureContent(*model, Index("comp"), 3 * kFrame, 3 * kFrame, kFrame);
    EXPECT_EQ(again.title, "bMedia");
    EXPECT_EQ(again.detail, "F 3");
    // One tick before zero belongs to frame -1: the division rounds down, where plain integer
    // division would give 0.
    EXPECT_EQ(NodePictureContent(*model, Index("a"), -1, -1, kFrame).detail, "F -1");
    EXPECT_EQ(NodePictureContent(*model, Index("a"), 5 * kFrame, 5 * kFrame, 0).detail, "F 5")
        << "24 frames a second when the render names no duration";
}

TEST_F(RenderPictureTest, EqualInputsDrawEqualBytesAndTimeMovesTheBar) {
    const Picture first = Draw("a", 2 * kFrame);
    EXPECT_EQ(first.bytes.size(), 120u * 68u * 4u);
    EXPECT_TRUE(first.bytes == Draw("a", 2 * kFrame).bytes);
    // The last tick of frame 2 still draws frame 2; the next tick, 3 * kFrame, is the first that
    // changes the picture.
    EXPECT_TRUE(first.bytes == Draw("a", 3 * kFrame - 1).bytes) << "same frame";
    EXPECT_FALSE(first.bytes == Draw("a", 3 * kFrame).bytes);
    EXPECT_FALSE(first.bytes == Draw("aMedia", 2 * kFrame, FourCC("argb")).bytes);
    // Same colour, other name: the title is drawn.
    EXPECT_FALSE(Draw("twinOne", 0).bytes == Draw("twinTwo", 0).bytes);

    // The bottom row is background except for the white bar, which moves with the frame.
    const auto barColumns = [](const Picture& p) {
        std::set<int> columns;
        // Rows are packed at four bytes a pixel, so the last row starts (height - 1) * width * 4
        // bytes in.
        const uint8_t* row = p.bytes.data() + (p.height - 1) * p.width * 4;
        for (int x = 0; x < p.width; ++x) {
            // The three colour bytes are enough to tell the bar. The twins' background #406080 is
            // not white, so no background column gets counted.
            if (row[4 * x] == 255 && row[4 * x + 1] == 255 && row[4 * x + 2] == 255) {
                columns.insert(x);
            }
        }
        return columns;
    };
    const std::set<int> at2 = barColumns(Draw("twinOne", 2 * kFrame));
    const std::set<int> at3 = barColumns(Draw("twinOne", 3 * kFrame));
    // The bar is a 32nd of the width, rounded down: 120 / 32 gives 3 columns.
    EXPECT_EQ(at2.size(), 120u / 32u);
    EXPECT_EQ(at3.size(), at2.size());
    EXPECT_NE(at2, at3);
    const Picture twin = Draw("twinOne", 2 * kFrame);
    // The last pixel of the picture lies clear of the title and, at frame 2, of the bar, so it
    // shows plain background. In bgra order #406080 reads 0x80, 0x60, 0x40 and an alpha of 255.
    const uint8_t* corner = twin.bytes.data() + twin.bytes.size() - 4;
    EXPECT_EQ(std::vector<int>(corner, corner + 4), std::vector<int>({0x80, 0x60, 0x40, 255}));
}

// Times, offsets and segment bounds at the ends of the int64 range: sums and differences
// saturate (a time far past a range stays past it) and gaps are exact, while ordinary values
// keep their exact results.
TEST(RenderPictureExtremesTest, SumsSaturateAndGapsStayExact) {
    using Node = SequenceModel::Node;
    constexpr int64_t kMax = kMaxTicks;
    constexpr int64_t kMin = kMinTicks;
    SequenceModel::Builder b("<extremes>");
    // The media carry a frame length of kFrame ticks, the unit in which the expected source labels
    // below are counted.
    const auto media = [&](const char* name) {
        Node node;
        node.name = name;
        node.typeName = "RenderableNodeMediaImpl";
        node.properties["MediaNode::StreamFrameRate"] = std::to_string(kFrame);
        return b.AddNode(node);
    };
    // Adds a node and returns its index, which later nodes name in their inputs; an input must
    // therefore be added before the node that uses it.
    const auto add = [&](const char* name, const char* type,
                         std::vector<SequenceModel::Input> inputs,
                         std::map<std::string, std::string> properties = {},
                         TimeTransform transform = TimeTransform::Identity()) {
        Node node;
        node.name = name;
        node.typeName = type;
        node.inputs = std::move(inputs);
        node.properties = std::move(properties);
        node.timeTransform = transform;
        return b.AddNode(node);
    };
    const auto a = media("a");
    const auto m = media("m");
    // The second value of an input is an offset taken away from the time on the way down. With
    // kMin, a segment time of kMin + 3 frames reaches the media as 3 frames, while 5 - kMin is too
    // large for the type and stops at kMax.
    add("late", "RenderableNodeClipImpl", {{a, kMin}});
    // The mirror case: -5 - kMax falls below the range and stops at kMin, and kMax - kMax is
    // exactly 0.
    add("early", "RenderableNodeCompositorImpl", {{a, kMax}});
    add("still", "RenderableNodeClipImpl", {{a, 0}}, {}, TimeTransform::Speed(0, kMin));
    // The two sides have opposite extreme offsets, so the source label also tells which side was
    // followed: at kMax - 1 the second side arrives at -1.
    const auto fade = add("fade", "RenderableNodeTransitionImpl", {{a, kMin}, {m, kMax}});
    // This transition takes its progress from its properties instead of a segment. At time kMax
    // the elapsed sum is kMin + kMax + half a frame, that is half a frame less one tick. That is
    // past the duration of 1, so the second side shows in full.
    add("timed", "RenderableNodeTransitionImpl", {{a, 0}, {m, 0}},
        {{kTransitionElapsedProperty, std::to_string(kMin)}, {kTransitionDurationProperty, "1"}});
    // The control case with everyday values. At 2 frames the sample is 2.5 of 10 frames in, so the
    // first side keeps three quarters; at 4.5 frames both sides have half, and the second counts
    // as the main one.
    const auto plain =
        add("plain", "RenderableNodeTransitionImpl", {{a, 2 * kFrame}, {m, -kFrame}});
    // This media node has no input of its own: the property sends the walk into timeline 2, whose
    // single segment roots a.
    add("nest", "RenderableNodeMediaImpl", {}, {{"MediaNode::NestedSequenceTimelineID", "2"}});
    SequenceModel::Timeline outer;
    outer.id = 1;
    // Longer than the int64 range, and a transition over ordinary frames.
    outer.segments.push_back({kMin, kMax, kMin, {}, fade});
    outer.segments.push_back({10 * kFrame, 20 * kFrame, 0, {}, plain});
    b.AddTimeline(outer);
    SequenceModel::Timeline inner;
    inner.id = 2;
    inner.segments.push_back({kMin, kMax, kMin, {}, a});
    b.AddTimeline(inner);
    const std::shared_ptr<const SequenceModel> model = b.Build();

    // Builds the expected label with a division that rounds down. For -1 the quotient is 0 and the
    // remainder negative, so the label is SRC -1.
    const auto src = [](int64_t t) {
        return "SRC " + std::to_string(t / kFrame - (t % kFrame < 0 ? 1 : 0));
    };
    const int64_t half = kFrame / 2;
    const struct {
        const char* root;
        int64_t segmentTime;
        int64_t time;
        const char* shown;
        uint32_t share;
        std::string source;
    } cases[] = {
        {"late", 5, 0, "a", kFullShare, src(kMax)},  // 5 - min saturates
        {"late", kMin + 3 * kFrame, 0, "a", kFullShare, src(3 * kFrame)},
        {"early", -5, kMin, "a", kFullShare, src(kMin)},
        {"early", kMax, kMax, "a", kFullShare, src(0)},
        // Speed 0: the transform undone saturates; the hold lands on its offset.
        {"still", 1, 0, "a", kFullShare, src(kMin)},
        // The segment's length and the time into it exceed the int64 range.
        {"fade", kMin, 0, "a", kFullShare, src(0)},
        {"fade", kMax - 1, 0, "m", kFullShare, src(-1)},
        {"fade", kMax, 0, "a", kFullShare, src(kMax)},  // past the segment: none incoming
        // min + max + half is positive however the partial sums would clamp.
        {"timed", kMax, 0, "m", kFullShare, src(kMax)},
        {"timed", kMin, 0, "a", kFullShare, src(kMin)},
        // The nested segment maps [min, max) onto itself.
        {"nest", kMax - 1, 0, "a", kFullShare, src(kMax - 1)},
        {"nest", kMin, 0, "a", kFullShare, src(kMin)},
        // Ordinary values, exact as ever: a quarter and half-way in, at the frame's centre.
        {"plain", 2 * kFrame, 0, "a", kFullShare - kFullShare / 4, src(0)},
        {"plain", 5 * kFrame - half, 0, "m", kFullShare / 2, src(5 * kFrame - half + kFrame)},
    };
    for (const auto& c : cases) {
        const SequenceModel::NodeIndex root = *model->FindNode(c.root);
        // Note the order of the arguments: sequence time first, then segment time, while the table
        // lists the segment time first.
        const PictureMix mix = NodePictureMix(*model, root, c.time, c.segmentTime, kFrame);
        const PictureLayer* main = MainLayer(mix);
        // Stops the test here, since the checks below read through the pointer.
        ASSERT_NE(main, nullptr) << c.root << " at " << c.segmentTime;
        EXPECT_EQ(model->NodeAt(main->node).name, c.shown) << c.root << " at " << c.segmentTime;
        EXPECT_EQ(main->share, c.share) << c.root << " at " << c.segmentTime;
        EXPECT_EQ(main->content.source, c.source) << c.root << " at " << c.segmentTime;
        // Even the extreme times have to draw a complete picture: 48 * 27 pixels of four bytes.
        EXPECT_EQ(RenderPictureMix(mix, 48, 27, FourCC("bgra")).bytes.size(), 48u * 27u * 4u);
    }
}

TEST(RenderPictureMixTest, LayersAddUpByShareInRgbAndWhatIsLeftIsBlack) {
    // The two colours mirror each other in red and blue and agree in green, so a blend moves red
    // and blue by the shares and leaves green at 100.
    PictureContent warm, cool;
    warm.red = 200, warm.green = 100, warm.blue = 0, warm.title = "W";
    cool.red = 0, cool.green = 100, cool.blue = 200, cool.title = "C";
    const auto corner = [](const Picture& p) {  // background: the bar is at x 0, text top left
        const uint8_t* at = p.bytes.data() + p.bytes.size() - 4;
        return std::vector<int>(at, at + 4);
    };
    const auto mix = [](std::vector<PictureLayer> layers) {
        PictureMix m;
        m.layers = std::move(layers);
        return m;
    };
    const uint32_t quarter = kFullShare / 4;
    // Red is 3/4 of 200 = 150, green 75 + 25 = 100 and blue 1/4 of 200 = 50, which bgra stores as
    // 50, 100, 150.
    const Picture blend =
        RenderPictureMix(mix({{warm, 0, 3 * quarter}, {cool, 1, quarter}}), 64, 36, FourCC("bgra"));
    EXPECT_EQ(corner(blend), std::vector<int>({50, 100, 150, 255}));
    uint8_t yuv[4];
    // The expected bytes come from encoding the blended colour 150, 100, 50. Blending two pictures
    // already encoded could round differently.
    ASSERT_TRUE(EncodePixel(FourCC("vuya"), 150, 100, 50, yuv));
    EXPECT_EQ(corner(RenderPictureMix(mix({{warm, 0, 3 * quarter}, {cool, 1, quarter}}), 64, 36,
                                      FourCC("vuya"))),
              std::vector<int>(yuv, yuv + 4))
        << "blended in RGB, then laid out";
    // The missing half counts as black: 200, 100, 0 becomes 100, 50, 0. Alpha stays 255, so the
    // picture does not turn translucent.
    EXPECT_EQ(corner(RenderPictureMix(mix({{warm, 0, 2 * quarter}}), 64, 36, FourCC("bgra"))),
              std::vector<int>({0, 50, 100, 255}))
        << "half a picture over nothing";
    // A mix without layers still yields a full-sized picture, black and opaque: every fourth byte
    // is the alpha, 255, and the others are 0.
    const Picture none = RenderPictureMix(PictureMix(), 64, 36, FourCC("bgra"));
    for (size_t i = 0; i < none.bytes.size(); ++i)
        ASSERT_EQ(none.bytes[i], i % 4 == 3 ? 255 : 0) << "byte " << i;

    std::vector<uint8_t> alone(64 * 36 * 4);
    // A single layer with the full share has to match a direct drawing byte for byte, so going
    // through the mix costs no accuracy.
    ASSERT_TRUE(DrawPicture(warm, 64, 36, FourCC("bgra"), alone.data(), 64 * 4));
    EXPECT_TRUE(RenderPictureMix(mix({{warm, 0, kFullShare}}), 64, 36, FourCC("bgra")).bytes ==
                alone);
    // A format that cannot be drawn gives a picture without bytes, which is how a caller can tell.
    EXPECT_TRUE(
        RenderPictureMix(mix({{warm, 0, kFullShare}}), 64, 36, FourCC("r210")).bytes.empty());
}

// Red and white together pin down a layout: red shows the channel order and the Y'CbCr matrix,
// white the top of the range. Red's Y 82 and Cb 90 belong to BT.601 (vuya, vuyp, vuyx), and 63 and
// 102 to BT.709 (VUYA, vup7, vux7).
TEST_F(RenderPictureTest, EachFormatLaysOutItsBytes) {
    const struct {
        uint32_t code;
        const char* name;
        uint8_t red[4];
        uint8_t white[4];
    } cases[] = {
        {FourCC("bgra"), "bgra", {0, 0, 255, 255}, {255, 255, 255, 255}},
        {FourCC("bgrp"), "bgrp", {0, 0, 255, 255}, {255, 255, 255, 255}},
        {FourCC("bgrx"), "bgrx", {0, 0, 255, 255}, {255, 255, 255, 255}},
        {FourCC("argb"), "argb", {255, 255, 0, 0}, {255, 255, 255, 255}},
        {FourCC("prgb"), "prgb", {255, 255, 0, 0}, {255, 255, 255, 255}},
        {FourCC("xrgb"), "xrgb", {255, 255, 0, 0}, {255, 255, 255, 255}},
        // Studio-range Y'CbCr as V U Y A: red is Cr 240 in both; Y and Cb tell the matrix.
        {FourCC("vuya"), "vuya", {240, 90, 82, 255}, {128, 128, 235, 255}},
        {FourCC("vuyp"), "vuyp", {240, 90, 82, 255}, {128, 128, 235, 255}},
        {FourCC("vuyx"), "vuyx", {240, 90, 82, 255}, {128, 128, 235, 255}},
        {FourCC("VUYA"), "VUYA", {240, 102, 63, 255}, {128, 128, 235, 255}},
        {FourCC("vup7"), "vup7", {240, 102, 63, 255}, {128, 128, 235, 255}},
        {FourCC("vux7"), "vux7", {240, 102, 63, 255}, {128, 128, 235, 255}},
    };
    // Ties the table to the list of drawable formats, 12 at present: a format added there fails
    // here until it gets a row with its expected bytes.
    EXPECT_EQ(DrawablePixelFormats().size(), sizeof cases / sizeof cases[0]);
    for (const auto& c : cases) {
        uint8_t red[4], white[4];
        // An assertion, because the arrays start out uninitialised and are compared below.
        ASSERT_TRUE(EncodePixel(c.code, 255, 0, 0, red)) << c.name;
        ASSERT_TRUE(EncodePixel(c.code, 255, 255, 255, white)) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(red, red + 4), std::vector<uint8_t>(c.red, c.red + 4))
            << c.name;
        EXPECT_EQ(std::vector<uint8_t>(white, white + 4),
                  std::vector<uint8_t>(c.white, c.white + 4))
            << c.name;
    }
    uint8_t out[4];
    // An unsupported code and the code 0 are both refused through the return value.
    EXPECT_FALSE(EncodePixel(FourCC("r210"), 1, 2, 3, out));
    EXPECT_FALSE(EncodePixel(0, 1, 2, 3, out));
    EXPECT_TRUE(Draw("a", 0, FourCC("r210")).bytes.empty());
    std::vector<uint8_t> small(4 * 4 * 4);
    // Four pixels of four bytes need 16 bytes a row, so a row length of 15 is refused even though
    // the buffer itself is large enough.
    EXPECT_FALSE(DrawPicture({}, 4, 4, FourCC("bgra"), small.data(), 15)) << "rows too short";
}

// The order of the offer decides, not that of the supported list. With bgra alone supported, the
// three Y'CbCr codes at the head of list709 are passed over and the fourth entry is taken. A 0 in
// the offer is skipped wherever it stands, and a result of 0 means that nothing offered can be
// used.
TEST_F(RenderPictureTest, ARenderTakesTheFirstOfferedFormatTheHostSupports) {
    const std::vector<uint32_t> all = DrawablePixelFormats();
    const std::vector<uint32_t> bgraOnly = {FourCC("bgra")};
    const std::vector<uint32_t> list709 = {FourCC("VUYA"), FourCC("vux7"), FourCC("vup7"),
                                           FourCC("bgra"), FourCC("argb"), FourCC("bgrx"),
                                           FourCC("xrgb"), FourCC("bgrp"), FourCC("prgb")};
    const struct {
        std::vector<uint32_t> offered;
        const std::vector<uint32_t>* supported;
        uint32_t chosen;
    } cases[] = {
        {list709, &all, FourCC("VUYA")},
        {list709, &bgraOnly, FourCC("bgra")},
        {{FourCC("xrgb"), 0}, &all, FourCC("xrgb")},
        {{0, FourCC("vuyx")}, &all, FourCC("vuyx")},
        {{FourCC("r210"), FourCC("argb")}, &all, FourCC("argb")},
        {{FourCC("argb"), 0}, &bgraOnly, 0},
        {{}, &all, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChoosePixelFormat(c.offered.data(), static_cast<int32_t>(c.offered.size()),
                                    *c.supported),
                  c.chosen);
    }
    // A null list is answered with 0 whatever count comes with it.
    EXPECT_EQ(ChoosePixelFormat(nullptr, 3, all), 0u);
}

TEST(RenderFontTest, EveryDigitAndLetterHasAGlyphOfItsOwn) {
    // Holds the glyphs seen so far by content, so two characters drawn alike are caught even when
    // their rows are stored apart.
    std::set<std::vector<uint8_t>> seen;
    std::string characters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (char c : characters) {
        ASSERT_TRUE(HasGlyph(c)) << c;
        const uint8_t* rows = GlyphRows(c);
        // A glyph is kGlyphHeight bytes, one for each row.
        const std::vector<uint8_t> glyph(rows, rows + kGlyphHeight);
        EXPECT_TRUE(seen.insert(glyph).second) << c << " repeats another glyph";
        uint8_t any = 0;
        for (uint8_t row : glyph) {
            // Each row uses the low kGlyphWidth bits; a higher bit would lie outside the glyph's
            // cell.
            EXPECT_LT(row, 1 << kGlyphWidth) << c;
            any |= row;
        }
        // The rows are gathered with OR, so a glyph with no pixel set at all fails here.
        EXPECT_NE(any, 0) << c;
        if (c >= 'A') {
            // The pointers are compared, not the contents: a lower-case letter has to use the very
            // rows of its capital.
            EXPECT_EQ(GlyphRows(static_cast<char>(c - 'A' + 'a')), rows) << c;
        }
    }
    EXPECT_FALSE(HasGlyph('~'));
    // A character without a glyph is drawn as a question mark, so GlyphRows gives usable rows here
    // even though HasGlyph says no.
    EXPECT_EQ(GlyphRows('~'), GlyphRows('?'));
}

}  // namespace
}  // namespace refhost
