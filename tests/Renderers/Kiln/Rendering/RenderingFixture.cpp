/*
 * Builds the small world each rendering test runs in and checks that the test leaves nothing
 * behind. SetUp gives the host a fixed model and scripted backends, starts the suite registry on
 * it and notes three live-object counts; TearDown finishes pending renders, stops the registry and
 * compares those counts again. The model, the requests and the requirements share the same size
 * and frame duration constants, so they agree with one another. Tests reach model nodes by name
 * through the host's node IDs.
 */
#include "RenderingFixture.h"

#include "HostRender/HostFrameCalls.h"
#include "Kelp/Allocator.h"
#include "MF/MediaFramework.h"
#include "Kiln/SuiteRegistry.h"
#include "VF/QPixBuffer.h"
#include "VF/VideoFrame.h"
#include "VideoModel/VideoNodeBuilder.h"

namespace rendering_test {

using refhost::SequenceModel;

namespace {

// Adds the media node to the builder at once and returns its index, which a clip then stores as an
// input. The properties are text, so the numbers are converted.
SequenceModel::NodeIndex AddMedia(SequenceModel::Builder& b, const std::string& name) {
    SequenceModel::Node media;
    media.name = name;
    media.typeName = "RenderableNodeMediaImpl";
    media.properties["MediaNode::StreamFrameWidth"] = std::to_string(kWidth);
    media.properties["MediaNode::StreamFrameHeight"] = std::to_string(kHeight);
    media.properties["MediaNode::StreamPixelAspectRatioNum"] = "1";
    media.properties["MediaNode::StreamPixelAspectRatioDen"] = "1";
    media.properties["MediaNode::StreamFrameRate"] = std::to_string(kFrame);
    return b.AddNode(std::move(media));
}

}  // namespace

std::shared_ptr<const SequenceModel> DefaultModel() {
    SequenceModel::Builder b("rendering-test");
    SequenceModel::Node fx;
    fx.name = "fx";
    fx.typeName = "RenderableNodeEffectImpl";
    // Operators are referred to by index, so both effects must be in the builder before the clip
    // that lists them.
    const auto fxIndex = b.AddNode(fx);
    SequenceModel::Node adjfx;
    adjfx.name = "adjfx";
    adjfx.typeName = "RenderableNode_AdjustmentEffectImpl";
    const auto adjfxIndex = b.AddNode(adjfx);

    SequenceModel::Node clip;
    clip.name = "clip";
    clip.typeName = "RenderableNodeClipImpl";
    clip.inputs.push_back({AddMedia(b, "media"), 0});
    clip.operators = {fxIndex, adjfxIndex};
    const auto clipIndex = b.AddNode(clip);

    SequenceModel::Node clip2;
    clip2.name = "clip2";
    clip2.typeName = "RenderableNodeClipImpl";
    clip2.inputs.push_back({AddMedia(b, "media2"), 0});
    const auto clip2Index = b.AddNode(clip2);

    SequenceModel::Timeline t;
    t.id = kTimelineID;
    // Only elements 2 and 3 are set, to the width and height; the first two keep their defaults.
    t.frameRect[2] = kWidth;
    t.frameRect[3] = kHeight;
    t.frameDuration = kFrame;
    // Times are in ticks, not frames. The first segment ends at 10 * kFrame, exactly where the
    // second starts, so there is neither gap nor overlap, and frame 10 is the first one of
    // "clip2".
    t.segments.push_back({0, 10 * kFrame, 0, {}, clipIndex});
    t.segments.push_back({10 * kFrame, 20 * kFrame, 0, {}, clip2Index});
    b.AddTimeline(std::move(t));
    return b.Build();
}

RenderRequest MakeRequest(int64_t frame) {
    RenderRequest r;
    r.time = frame * kFrame;
    // Set to the same value as `time`, with no segment start subtracted: for frame 12 both are 12
    // * kFrame, although "clip2" begins at frame 10. A test that needs a segment-relative time
    // must set it itself.
    r.segmentTime = frame * kFrame;
    r.frameRect[2] = kWidth;
    r.frameRect[3] = kHeight;
    r.pixelAspectRatio = zubmediatypes::PixelAspectRatio(1, 1);
    r.pixelFormat = static_cast<int32_t>(MF::FourCC("bgra"));
    r.frameRate = zubmediatypes::FrameRate(kFrame);
    r.renderID = 7;
    r.frameDuration = kFrame;
    r.renderRect[2] = kWidth;
    r.renderRect[3] = kHeight;
    return r;
}

RenderRequirements MakeRequirements() {
    RenderRequirements r;
    r.frameRect[2] = kWidth;
    r.frameRect[3] = kHeight;
    r.frameDuration = kFrame;
    r.pixelAspectRatio = zubmediatypes::PixelAspectRatio(1, 1);
    r.fieldType = 0;
    return r;
}

boost::shared_ptr<FrameStore> NewStore() {
    return boost::shared_ptr<FrameStore>(new FrameStore());
}

void RenderingTest::SetUp() {
    refhost::HostTest::SetUp();
    host->SetModel(DefaultModel());
    // Mode() is virtual and is called here rather than in a constructor, so a derived fixture's
    // override takes effect.
    backends = InstallScriptedBackends(*host, Mode());
    Kiln::SuiteRegistry::Initialize(host->BasicSuite());
    // The baselines are read after the registry has started, so they include whatever is live at
    // that point.
    allocatorBlocksAtStart = Kelp::Allocator::OutstandingBlocks();
    videoFramesAtStart = VF::LiveVideoFrameCount();
    qpixAtStart = VF::LiveQPixCount();
}

void RenderingTest::TearDown() {
    // Whatever a test left running ends now, so that nothing outlives the host.
    backends.render->CompleteAll();
    backends.accelerated->CompleteAll();
    // The registry stops after the renders are completed and before the counts are compared, so
    // what it lets go of on stopping is not reported as a leak.
    Kiln::SuiteRegistry::Terminate();
    EXPECT_EQ(Kelp::Allocator::OutstandingBlocks(), allocatorBlocksAtStart) << "blocks leaked";
    EXPECT_EQ(VF::LiveVideoFrameCount(), videoFramesAtStart) << "frames leaked";
    EXPECT_EQ(VF::LiveQPixCount(), qpixAtStart) << "frame buffers leaked";
    // The base fixture waits for the stand-in renderer, which these tests replaced with their
    // scripted backends (all completed above); its handle checks are made here instead.
    for (const std::string& problem : host->HandleProblems())
        ADD_FAILURE() << "stand-in host: " << problem;
    // The handle problems are read before this point because the host that keeps them is destroyed
    // next. The pointers in `backends` must not be used after that.
    host->Uninstall();
    host.reset();
}

boost::shared_ptr<VideoNode> RenderingTest::Node(const std::string& name) {
    return CreateVideoNode(kTimelineID, host->IssueNodeID(name), 0);
}

boost::shared_ptr<VideoNode> RenderingTest::Operator(const std::string& owner, int32_t index) {
    return AcquireOperatorEffect(Node(owner), index);
}

boost::shared_ptr<VideoNode> RenderingTest::MediaOf(const std::string& clip) {
    return AcquireInputMedia(Node(clip));
}

std::string RenderingTest::KeyText(const zubcore::Guid& key) {
    char text[kFrameCacheTextSize];
    MakeFrameCacheText(key, text);
    return std::string(text);
}

}  // namespace rendering_test
