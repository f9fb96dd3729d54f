// The plug-in as the host loads it: libKiln.so through the stand-in host's plug-in loader and
// its own renderer. Render system name and description, rendered and composed pixels, and a
// completion that arrives after the host has let go of everything.
#include <chrono>
#include <cstring>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <gtest/gtest.h>

#include "FrameStore.h"
#include "MF/MediaFramework.h"
#include "ReferenceHost/Plugin/PluginLibrary.h"
#include "ReferenceHost/Render/RenderPicture.h"
#include "ReferenceHost/Render/RenderService.h"
#include "ReferenceHost/Sequence/SequenceModel.h"
#include "ReferenceHost/Testing/HostFixture.h"
#include "RenderSystem.h"
#include "VF/IVideoFrame.h"

namespace rendering_test {
namespace {

using refhost::SequenceModel;

// Length of one frame in the time unit of the host; all times below are whole multiples of it.
constexpr int64_t kFrame = zubmediatypes::kFrameDuration24;
constexpr uint32_t kTimeline = 7;
constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;

const refhost::PluginLibrary& Plugin() {
    // The static loads the library once, on first use, and shares it between tests; Initialize and
    // Terminate still run for each test.
    static const refhost::PluginLibrary plugin(KILN_PLUGIN_PATH);
    return plugin;
}

// A clip "<name>" of media "<name>.media" coloured `colour`.
SequenceModel::NodeIndex AddClip(SequenceModel::Builder& b, const std::string& name,
                                 const std::string& colour) {
    SequenceModel::Node media;
    media.name = name + ".media";
    media.typeName = "RenderableNodeMediaImpl";
    media.properties = {{"MediaNode::StreamFrameWidth", std::to_string(kWidth)},
                        {"MediaNode::StreamFrameHeight", std::to_string(kHeight)},
                        {"MediaNode::StreamPixelAspectRatioNum", "1"},
                        {"MediaNode::StreamPixelAspectRatioDen", "1"},
                        {"MediaNode::StreamFrameRate", std::to_string(kFrame)},
                        {refhost::kColourProperty, colour}};
    // The media goes in first because the clip refers to it by the index that AddNode returns.
    const auto mediaIndex = b.AddNode(media);
    SequenceModel::Node clip;
    clip.name = name;
    clip.typeName = "RenderableNodeClipImpl";
    clip.inputs.push_back({mediaIndex, 0});
    return b.AddNode(clip);
}

// Timeline 7: [0, 10) a clip, [10, 20) a multicam of a program and two cameras.
std::shared_ptr<const SequenceModel> Model() {
    SequenceModel::Builder b("end-to-end");
    const auto clip = AddClip(b, "clip", "#204080");
    SequenceModel::Node multicam;
    multicam.name = "multicam";
    multicam.typeName = "RenderableNodeMulticamImpl";
    // The clips are added in the order written, as a braced list is evaluated left to right. The
    // first input is the program and the others are the cameras, which fixes the cells they are
    // checked in below.
    multicam.inputs = {{AddClip(b, "program", "#C02020"), 0},
                       {AddClip(b, "camera1", "#20C020"), 0},
                       {AddClip(b, "camera2", "#2020C0"), 0}};
    multicam.properties = {{"MulticamNode::SelectedTrack", "-1"}};
    const auto multicamIndex = b.AddNode(multicam);
    SequenceModel::Timeline t;
    t.id = kTimeline;
    t.frameRect[2] = kWidth;
    t.frameRect[3] = kHeight;
    t.frameDuration = kFrame;
    // Segment ends are exclusive and given in time units: frame 9 still belongs to the clip and
    // frame 10 is the multicam's first.
    t.segments.push_back({0, 10 * kFrame, 0, {}, clip});
    t.segments.push_back({10 * kFrame, 20 * kFrame, 0, {}, multicamIndex});
    b.AddTimeline(std::move(t));
    return b.Build();
}

RenderRequest Request(int64_t frame, uint32_t format) {
    RenderRequest r;
    // Both times count from the start of the timeline, also for frames in the second segment.
    r.time = r.segmentTime = frame * kFrame;
    // Elements 2 and 3 are the right and bottom edges; the other two keep their defaults, so both
    // rectangles cover the full frame.
    r.frameRect[2] = r.renderRect[2] = kWidth;
    r.frameRect[3] = r.renderRect[3] = kHeight;
    r.pixelAspectRatio = zubmediatypes::PixelAspectRatio(1, 1);
    r.pixelFormat = static_cast<int32_t>(format);
    r.frameRate = zubmediatypes::FrameRate(kFrame);
    r.frameDuration = kFrame;
    r.renderID = 1;
    // Asks for the description text that the first test reads back.
    r.describe = 1;
    return r;
}

// The pixel at (x, y) of `frame` as four bytes.
std::string PixelAt(const InterfaceRef<VF::IVideoFrame>& frame, int32_t x, int32_t y) {
    // Steps by GetRowBytes, as a row may be longer than its pixels. The factor 4 limits this
    // helper to formats with four bytes per pixel.
    return std::string(
        reinterpret_cast<const char*>(frame->GetConstPixels() + y * frame->GetRowBytes() + x * 4),
        4);
}
std::string Encoded(uint32_t code, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t out[4];
    // EXPECT and not ASSERT, since a googletest ASSERT can only be used in a function that returns
    // void.
    EXPECT_TRUE(refhost::EncodePixel(code, r, g, b, out));
    return std::string(reinterpret_cast<const char*>(out), 4);
}

class EndToEndTest : public refhost::HostTest {
protected:
    void SetUp() override {
        // The base SetUp comes first because the following lines use the host, and the model is in
        // place before the plug-in can ask for it.
        refhost::HostTest::SetUp();
        model = Model();
        host->SetModel(model);
        Plugin().Initialize(host->BasicSuite());
    }
    void TearDown() override {
        // Waits before Terminate, since a render still running would complete into a plug-in that
        // is already shut down. On a timeout the ASSERT leaves the function, so Terminate is not
        // reached.
        ASSERT_TRUE(refhost::RenderServiceOf(*host).WaitIdle(std::chrono::seconds(20)));
        Plugin().Terminate();
        refhost::HostTest::TearDown();
    }
    boost::shared_ptr<RenderSystem> Create() {
        return Plugin().CreateRenderSystem(kTimeline, false, nullptr, 0, {});
    }

    std::shared_ptr<const SequenceModel> model;
};

TEST_F(EndToEndTest, RendersTheClipAndDescribesIt) {
    const auto system = Create();
    SegmentInfo info;
    // Frame 2 lies in [0, 10), so the root is the clip's node.
    ASSERT_EQ(system->GetSegmentInfo(2 * kFrame, info, false), 0);
    const auto store = boost::shared_ptr<FrameStore>(new FrameStore());
    InterfaceRef<VF::IVideoFrame> frame;
    std::string text;
    ASSERT_EQ(system->RenderFrame(info.root, Request(2, MF::FourCC("bgra")), store, &frame, nullptr,
                                  &text, 0, 0, 0, 0),
              0);
    ASSERT_TRUE(frame);

    // The expected picture is drawn by the host's own code for the same node, time, size and
    // format, so no pixel values need to be written here.
    const refhost::Picture expected =
        refhost::RenderNodePicture(*model, *model->FindNode("clip"), 2 * kFrame, 2 * kFrame, kFrame,
                                   kWidth, kHeight, MF::FourCC("bgra"));
    ASSERT_EQ(frame->GetWidth(), kWidth);
    ASSERT_EQ(frame->GetHeight(), kHeight);
    bool same = true;
    // Compared row by row because the expected rows are packed at kWidth * 4 bytes while the
    // frame's rows may be padded. The loop stops at the first row that differs.
    for (int32_t y = 0; y < kHeight && same; ++y)
        same = std::memcmp(frame->GetConstPixels() + y * frame->GetRowBytes(),
                           expected.bytes.data() + y * kWidth * 4, kWidth * 4) == 0;
    EXPECT_TRUE(same) << "the frame is the host's picture of the clip";

    const std::string head = "Software Render System\n\nPF: BGRA_4444_8u";
    // Only the beginning is fixed; what follows the pixel format is free as long as the text ends
    // with a line break.
    EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(EndToEndTest, NameOfTheAcceleratedRendererLeadsTheDescription) {
    // Set before the render system is created. The name mixes characters of two, three and four
    // UTF-8 bytes; the last one is a surrogate pair in UTF-16, so converting unit by unit would
    // break it.
    refhost::RenderServiceOf(*host).SetAcceleratedRenderer("6F1D2C3B-4A59-4867-8F9E-A0B1C2D3E4F5",
                                                           u"M\u00f6tor \u2192 \U0001F680");
    const auto system = Create();
    // Text already in the string must survive: the name and an empty line go in front of the x.
    std::string text = "x";
    InterfaceRef<VF::IVideoFrame> frame;
    // The null root gives nothing to render. The result is ignored because only the text is under
    // test.
    system->RenderFrame(InterfaceRef<IRenderNode>(), Request(0, MF::FourCC("bgra")),
                        boost::shared_ptr<FrameStore>(new FrameStore()), &frame, nullptr, &text, 0,
                        0, 0, 0);
    EXPECT_EQ(text, "M\xC3\xB6tor \xE2\x86\x92 \xF0\x9F\x9A\x80\n\nx");
}

TEST_F(EndToEndTest, ComposesTheMulticamCamerasFromHostPictures) {
    const auto system = Create();
    SegmentInfo info;
    // Any time in [10, 20) finds the multicam; frame 12 is used for the lookup and frame 10 for
    // the render.
    ASSERT_EQ(system->GetSegmentInfo(12 * kFrame, info, false), 0);
    const auto store = boost::shared_ptr<FrameStore>(new FrameStore());
    InterfaceRef<VF::IVideoFrame> frame;
    // Frame 10 is the segment's first: the host's pictures start with their bar at the left.
    ASSERT_EQ(system->RenderFrame(info.root, Request(10, MF::FourCC("VUYA")), store, &frame,
                                  nullptr, nullptr, 0, 0, kWidth, kHeight),
              0);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->GetWidth(), kWidth);
    const uint32_t code = frame->GetPixelFormat().HostCode();
    EXPECT_EQ(code, MF::FourCC("VUYA"));
    // Two cameras fill the top two cells of a 2 x 2 grid; probe the cells' bottom-right,
    // clear of the pictures' text box and bar.
    EXPECT_EQ(PixelAt(frame, kWidth / 2 - 4, kHeight / 2 - 4), Encoded(code, 0x20, 0xC0, 0x20));
    EXPECT_EQ(PixelAt(frame, kWidth - 4, kHeight / 2 - 4), Encoded(code, 0x20, 0x20, 0xC0));
    // The store transmits the program picture.
    const auto program = store->GetTransmitFrame();
    ASSERT_TRUE(program);
    // Uses the program frame's own size and format, which need not be those of the composed frame.
    EXPECT_EQ(PixelAt(program, program->GetWidth() - 4, program->GetHeight() - 4),
              Encoded(program->GetPixelFormat().HostCode(), 0xC0, 0x20, 0x20));
}

TEST_F(EndToEndTest, CompletionAfterTheHostLetGoOfEverything) {
    refhost::RenderService& renderer = refhost::RenderServiceOf(*host);
    // Must come before the request, otherwise the render could finish before the references are
    // dropped.
    renderer.HoldRenders();
    auto system = Create();
    SegmentInfo info;
    ASSERT_EQ(system->GetSegmentInfo(3 * kFrame, info, false), 0);
    // A reference of its own keeps the node alive for the request and is dropped separately from
    // info.
    InterfaceRef<IRenderNode> root = info.root;
    auto store = boost::shared_ptr<FrameStore>(new FrameStore());
    ASSERT_EQ(root->RequestFrame(nullptr, Request(3, MF::FourCC("bgra")), store), 0);
    ASSERT_EQ(renderer.HeldRenderCount(), 1u);

    // A weak pointer shows whether the store is alive without keeping it alive.
    const boost::weak_ptr<FrameStore> watch = store;
    store.reset();
    root.Reset();
    info = SegmentInfo();
    system.reset();
    // The test holds no reference any more, so only the pending render can be keeping the store
    // alive.
    EXPECT_FALSE(watch.expired());

    EXPECT_EQ(renderer.ReleaseHeldRenders(), 1u);
    ASSERT_TRUE(renderer.WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(renderer.Counters().delivered, 1u);
    // Once delivered, the completion must let go of the store; otherwise each late render would
    // leak one.
    EXPECT_TRUE(watch.expired());
    // The fixture reports any frame buffer or render ID the late completion left behind.
}

}  // namespace
}  // namespace rendering_test
