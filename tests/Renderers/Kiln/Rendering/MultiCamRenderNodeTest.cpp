// The multicam node's camera requests, what it forwards to which input, and the frames it
// composes; and the black video source.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostResults.h"

#include "BE/Utils.h"
#include "Kiln/BlackVideoSourceNode.h"
#include "FrameStore.h"
#include "Kelp/Exception.h"
#include "MF/MediaFramework.h"
#include "Kiln/MultiCamRenderNode.h"
#include "ProbeNode.h"
#include "RenderingFixture.h"
#include "VF/VideoFrame.h"

namespace rendering_test {
namespace {

using Kiln::MultiCamRenderNode;
using refhost::SequenceModel;
using Properties = std::map<std::string, std::string>;

// Time shift of the host multicam node. It must not be zero, or mapped and unmapped times would be
// equal and the time tests could not tell them apart.
constexpr int64_t kRemapOffset = 5 * kFrame;

// Builds a host model with a single multicam node and a MultiCamRenderNode on top of it. Input 0
// is the program and inputs 1 and up are the cameras, so five inputs mean four cameras. Tests then
// either call MakeCameraRequest directly or drive the node's operations and read from the probes
// what reached each input.
class MultiCamRenderNodeTest : public RenderingTest {
protected:
    // A multicam node for a host multicam node with `properties`, and `inputs` inputs (probes
    // when `probes` is given, black sources otherwise).
    InterfaceRef<IRenderNode> MakeMultiCam(const Properties& properties, int inputs,
                                           std::vector<ProbeNode*>* probes = nullptr) {
        SequenceModel::Builder b("multicam");
        SequenceModel::Node mc;
        mc.name = "mc";
        mc.typeName = "RenderableNodeMulticamImpl";
        mc.properties = properties;
        mc.timeTransform = refhost::TimeTransform::Offset(kRemapOffset);
        b.AddNode(mc);
        host->SetModel(b.Build());
        // Looked up after SetModel, since the name refers to the model just installed. Each call
        // replaces the node kept from an earlier one.
        videoNode = Node("mc");
        InterfaceRef<IRenderNode> node = Make<MultiCamRenderNode>(videoNode);
        for (int i = 0; i < inputs; ++i) {
            if (probes) {
                ProbeNode* probe;
                node->SetInput(i, MakeProbe(&probe));
                // The raw pointer does not keep the probe alive, so a test has to hold on to the
                // returned node for as long as it uses `probes`.
                probes->push_back(probe);
            } else {
                node->SetInput(i, CreateNodeOf<Kiln::BlackVideoSourceNode>());
            }
        }
        return node;
    }
    void TearDown() override {
        // Released before the base class tears down, because members outlive TearDown and this
        // reference would otherwise still be held during the fixture's checks.
        videoNode.reset();
        RenderingTest::TearDown();
    }

    // Host node behind the latest MakeMultiCam call; tests use it to compute the mapped time they
    // expect.
    boost::shared_ptr<VideoNode> videoNode;
};

// Rectangles are left, top, right, bottom. Only the right and bottom edges are replaced, so they
// equal width and height as long as the left and top edges are 0. The 10:11 pixel aspect is there
// to be found unchanged in the camera request.
RenderRequest FullHDRequest() {
    RenderRequest r = MakeRequest(2);
    r.frameRect[2] = 1920;
    r.frameRect[3] = 1080;
    r.renderRect[2] = 1920;
    r.renderRect[3] = 1080;
    r.pixelAspectRatio = zubmediatypes::PixelAspectRatio(10, 11);
    return r;
}

// Input and expected output of one MakeCameraRequest call. Scales divide: a scale of 2 asks for a
// frame half as large.
struct CameraCase {
    const char* name;
    // Counts the program as well, so 5 stands for four cameras and 2 for one.
    int inputs;
    bool showProgram;
    int32_t formatValueB;
    float scale;
    int32_t frameHeight;  // of the incoming request
    int32_t renderWidth;  // of the incoming request
    float expectedScale;
    int32_t expectedRenderWidth;
    int32_t expectedFrameWidth;
    int32_t expectedFrameHeight;
    // Whether the composition is expected in the BT.709 format instead of the BT.601 one.
    bool expected709;
};

// The camera frame is the render area divided by the scale. Four cameras form a grid of two by
// two, giving scale 2 and 1920 / 2 = 960 by 1080 / 2 = 540. With the program shown the width is
// halved first: 1920 / 2 = 960, then 960 / 2 = 480, while the height stays 540. A scale already
// set to 0.5 is kept and enlarges the frame to 1920 / 0.5 = 3840.
TEST_F(MultiCamRenderNodeTest, CameraRequestFitsTheCamerasToTheRenderArea) {
    const CameraCase cases[] = {
        {"four cameras at half size", 5, false, 0, 1.0f, 1080, 1920, 2.0f, 1920, 960, 540, true},
        {"one camera at full size", 2, false, 0, 1.0f, 1080, 1920, 1.0f, 1920, 1920, 1080, true},
        {"format value 3 keeps the scales", 5, false, 3, 1.0f, 1080, 1920, 1.0f, 1920, 1920, 1080,
         true},
        {"scales already set stay", 5, false, 0, 0.5f, 1080, 1920, 0.5f, 1920, 3840, 2160, true},
        {"program shown halves the area", 5, true, 0, 1.0f, 1080, 1920, 2.0f, 960, 480, 540, true},
        {"odd width halves truncating", 2, true, 0, 1.0f, 1080, 1921, 1.0f, 960, 960, 1080, true},
        {"360 lines by factor 2 reach 720", 5, false, 0, 1.0f, 360, 1920, 2.0f, 1920, 960, 540,
         true},
        {"359 lines by factor 2 stay below", 5, false, 0, 1.0f, 359, 1920, 2.0f, 1920, 960, 540,
         false},
        {"720 lines of one camera", 2, false, 0, 1.0f, 720, 1920, 1.0f, 1920, 1920, 1080, true},
        {"719 lines of one camera", 2, false, 0, 1.0f, 719, 1920, 1.0f, 1920, 1920, 1080, false},
    };
    for (const CameraCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto node =
            MakeMultiCam({{"MulticamNode::ShowProgram", c.showProgram ? "1" : "0"}}, c.inputs);
        RenderRequest in = FullHDRequest();
        in.formatValueB = c.formatValueB;
        in.scaleX = in.scaleY = c.scale;
        in.frameRect[3] = c.frameHeight;
        in.renderRect[2] = c.renderWidth;
        VF::MultiCamRenderParams params;
        const RenderRequest out =
            As<MultiCamRenderNode>(node)->MakeCameraRequest(in, params, false);

        EXPECT_EQ(out.scaleX, c.expectedScale);
        EXPECT_EQ(out.scaleY, c.expectedScale);
        EXPECT_EQ(out.renderRect[2] - out.renderRect[0], c.expectedRenderWidth);
        EXPECT_EQ(out.frameRect[2] - out.frameRect[0], c.expectedFrameWidth);
        EXPECT_EQ(out.frameRect[3] - out.frameRect[1], c.expectedFrameHeight);
        // The camera request carries 1 whatever came in; the incoming value, 0 or 3 in these rows,
        // only decides whether the scales may be changed.
        EXPECT_EQ(out.formatValueB, 1);
        EXPECT_EQ(out.acceptFormatList, 1);
        EXPECT_EQ(out.pixelAspectRatio, zubmediatypes::PixelAspectRatio(10, 11));
        // Holds because the last argument of MakeCameraRequest is false; the next test passes true
        // and gets the mapped time.
        EXPECT_EQ(out.segmentTime, in.segmentTime);

        EXPECT_EQ(params.width, 1920);
        EXPECT_EQ(params.height, c.frameHeight);
        // The limit is 720 lines after the grid's factor: 360 * 2 = 720 reaches it, 359 * 2 = 718
        // does not. The incoming scale does not count, as the row with scale 0.5 is BT.709
        // although 1080 * 0.5 is only 540.
        EXPECT_EQ(params.pixelFormat, c.expected709 ? MF::kPixelFormat_VUYA_4444_8u_709
                                                    : MF::kPixelFormat_VUYA_4444_8u);
        // The composition gets the reciprocal of the request's scale. The expected scales are 0.5,
        // 1 and 2, whose reciprocals are exact, so comparing for equality works.
        EXPECT_EQ(params.scaleX, 1.0 / c.expectedScale);
        // The composition keeps the full incoming width even when the program is shown and the
        // camera request has only half of it.
        EXPECT_EQ(params.renderWidth, c.renderWidth);
        EXPECT_EQ(params.renderHeight, 1080);
        EXPECT_EQ(params.valueA, 2);
        EXPECT_EQ(params.valueC, 2);
    }
}

TEST_F(MultiCamRenderNodeTest, CameraRequestKeepsTheRectanglesCorners) {
    const auto node = MakeMultiCam({{"MulticamNode::ShowProgram", "1"}}, 5);
    RenderRequest in = FullHDRequest();
    in.frameRect[0] = 8;
    in.frameRect[1] = 4;
    in.renderRect[0] = 100;  // 1820 wide
    in.renderRect[1] = 80;   // 1000 high
    VF::MultiCamRenderParams params;
    // The program halves the render width from 1820 to 910, and the grid of four cameras divides
    // by 2 again: 910 / 2 = 455 by 1000 / 2 = 500. These extents are added to the incoming left
    // and top edges, which stay where they were.
    const RenderRequest out = As<MultiCamRenderNode>(node)->MakeCameraRequest(in, params, true);
    EXPECT_EQ(out.renderRect[0], 100);
    EXPECT_EQ(out.renderRect[2], 100 + 910);
    EXPECT_EQ(out.frameRect[0], 8);
    EXPECT_EQ(out.frameRect[1], 4);
    EXPECT_EQ(out.frameRect[2], 8 + 455);
    EXPECT_EQ(out.frameRect[3], 4 + 500);
    EXPECT_EQ(out.segmentTime, videoNode->MapSegmentTime(in.segmentTime, true));
}

// Host values at their limits give defined camera requests (checked by the sanitizers): a scale
// of 0 saturates the extent instead of converting infinity to an integer, and edges whose
// difference does not fit 32 bits wrap.
TEST_F(MultiCamRenderNodeTest, CameraRequestOfAbsurdValuesIsDefined) {
    const auto node = MakeMultiCam({}, 2);
    RenderRequest in = FullHDRequest();
    in.scaleX = 0.0f;
    in.scaleY = -0.0f;
    VF::MultiCamRenderParams params;
    RenderRequest out = As<MultiCamRenderNode>(node)->MakeCameraRequest(in, params, false);
    // 1920 / 0 is positive infinity and saturates to INT32_MAX; the height divided by -0 is
    // negative infinity and saturates to INT32_MIN.
    EXPECT_EQ(out.frameRect[2], in.frameRect[0] + INT32_MAX);
    // Added as unsigned numbers so that the expected value itself cannot overflow a signed
    // addition.
    EXPECT_EQ(out.frameRect[3], static_cast<int32_t>(static_cast<uint32_t>(in.frameRect[1]) +
                                                     static_cast<uint32_t>(INT32_MIN)));

    in = FullHDRequest();
    in.renderRect[0] = INT32_MIN;
    in.renderRect[2] = INT32_MAX;  // a width of 2^32 - 1 wraps to -1
    out = As<MultiCamRenderNode>(node)->MakeCameraRequest(in, params, false);
    // The wrapped width of -1 becomes the frame's extent, which puts the right edge one to the
    // left of the left edge.
    EXPECT_EQ(out.frameRect[2], in.frameRect[0] - 1);
}

// Remapping alone shifts the cameras but leaves the program, input 0, at the requested time.
// Remapping while recording shifts the program too, and recording without remapping shifts
// nothing.
TEST_F(MultiCamRenderNodeTest, RequestFrameMapsTimeForTheCamerasItShould) {
    const struct {
        const char* name;
        bool remap;
        bool recording;
        bool programMapped;
        bool camerasMapped;
    } cases[] = {{"no remapping", false, false, false, false},
                 {"remapping plays the program unmapped", true, false, false, true},
                 {"remapping while recording maps all", true, true, true, true},
                 {"recording alone maps nothing", false, true, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ProbeNode*> probes;
        const auto node = MakeMultiCam({{"MulticamNode::UseTimeRemapping", c.remap ? "1" : "0"},
                                        {"MulticamNode::Recording", c.recording ? "1" : "0"}},
                                       3, &probes);
        const RenderRequest request = MakeRequest(2);
        const int64_t mapped = videoNode->MapSegmentTime(request.segmentTime, true);
        // Without this difference, the comparisons below would pass whichever time an input
        // received.
        ASSERT_NE(mapped, request.segmentTime);
        ASSERT_EQ(node->RequestFrame(nullptr, request, NewStore()), 0);
        for (size_t i = 0; i < probes.size(); ++i) {
            const auto calls = probes[i]->Calls();
            ASSERT_EQ(calls.size(), 1u) << i;
            const bool expectMapped = i == 0 ? c.programMapped : c.camerasMapped;
            EXPECT_EQ(calls[0].request.segmentTime, expectMapped ? mapped : request.segmentTime)
                << "input " << i;
            EXPECT_EQ(calls[0].request.formatValueB, 1) << "a camera request";
        }
    }
}

TEST_F(MultiCamRenderNodeTest, RequestFrameStopsAtTheFirstFailingInput) {
    std::vector<ProbeNode*> probes;
    const auto node = MakeMultiCam({}, 4, &probes);
    // Sits behind the four probes, so only the second request, which no longer fails at input 1,
    // gets as far as the empty input.
    node->SetInput(4, InterfaceRef<IRenderNode>());  // empty inputs are skipped
    probes[1]->result = -5;
    // The input's own status comes back unchanged, not a general failure code.
    EXPECT_EQ(node->RequestFrame(nullptr, MakeRequest(0), NewStore()), -5);
    EXPECT_EQ(probes[2]->Calls().size(), 0u);
    probes[1]->result = 0;
    EXPECT_EQ(node->RequestFrame(nullptr, MakeRequest(0), NewStore()), 0);
    // Exactly one call, since the first request stopped at input 1 and never reached this probe.
    EXPECT_EQ(probes[3]->Calls().size(), 1u);
}

// Cancel, query, hint and fetch reach the program and all four cameras as camera requests, scaled
// by 2 for the grid. Unlike RequestFrame they leave the time alone even with remapping on.
TEST_F(MultiCamRenderNodeTest, OtherOperationsForwardCameraRequests) {
    std::vector<ProbeNode*> probes;
    const auto node = MakeMultiCam({{"MulticamNode::UseTimeRemapping", "1"}}, 5, &probes);
    const RenderRequest request = MakeRequest(1);
    const auto store = NewStore();
    // Any node would do here: the probes compare the address of this reference to see whose
    // requester they were given.
    InterfaceRef<IRenderNode> caller = CreateNodeOf<Kiln::BlackVideoSourceNode>();
    node->CancelFrame(&caller, request, store);
    node->QueryFrame(&caller, request, nullptr, false, nullptr);
    node->HintFrame(&caller, request, nullptr, 0);
    node->FetchCachedFrame(&caller, request, store, store);
    for (ProbeNode* probe : probes) {
        const auto calls = probe->Calls();
        ASSERT_EQ(calls.size(), 4u);
        for (const ProbeCall& call : calls) {
            SCOPED_TRACE(call.op);
            EXPECT_EQ(call.request.scaleX, 2.0f);
            EXPECT_EQ(call.request.segmentTime, request.segmentTime) << "never mapped";
            // Query and hint hand the inputs an empty requester of their own, while cancel and
            // fetch pass on the caller's.
            const bool freshRequester = call.op == ProbeCall::Query || call.op == ProbeCall::Hint;
            EXPECT_EQ(call.requester == &caller, !freshRequester);
            EXPECT_EQ(call.requesterEmpty, freshRequester);
        }
    }
}

// The frame every pixel of which is `fill`, in the composition's BT.601 format.
InterfaceRef<VF::IVideoFrame> SolidFrame(int32_t width, int32_t height, uint8_t value) {
    auto frame = VF::CreateVideoFrame(width, height, MF::kPixelFormat_VUYA_4444_8u, "");
    // Writes four bytes per pixel and steps by the frame's row size, which may be larger than
    // width * 4; padding at the end of a row is left alone.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width * 4; ++x)
            frame->GetPixels()[y * frame->GetRowBytes() + x] = value;
    return frame;
}
// Reads just the first of the pixel's four bytes. That is enough for frames from SolidFrame, whose
// bytes are all equal.
uint8_t Probe(const InterfaceRef<VF::IVideoFrame>& frame, int32_t x, int32_t y) {
    return frame->GetConstPixels()[y * frame->GetRowBytes() + x * 4];
}

// 128 by 72 is twice 64 by 36 each way, so in a grid of two by two a 64 by 36 camera frame fits
// its tile without scaling.
RenderRequest SmallRequest() {
    RenderRequest r = MakeRequest(1);
    r.frameRect[2] = r.renderRect[2] = 128;
    r.frameRect[3] = r.renderRect[3] = 72;
    return r;
}

TEST_F(MultiCamRenderNodeTest, ComposesTheCamerasIntoAGrid) {
    std::vector<ProbeNode*> probes;
    const auto node = MakeMultiCam({{"MulticamNode::CamerasPerPage", "4"}}, 5, &probes);
    // Gives the inputs the values 40, 80, 120, 160 and 200, so a sampled byte tells which input it
    // came from. A sixth input would still fit in a byte, a seventh would not.
    for (size_t i = 0; i < probes.size(); ++i)
        probes[i]->frame = SolidFrame(64, 36, static_cast<uint8_t>(40 + 40 * i));
    const auto store = NewStore();
    InterfaceRef<VF::IVideoFrame> composed;
    ASSERT_EQ(node->PrepareEffect(nullptr, SmallRequest(), store, true, &composed), 0);
    ASSERT_TRUE(composed);
    EXPECT_EQ(composed->GetWidth(), 128);
    EXPECT_EQ(composed->GetHeight(), 72);
    // The sampled points are the centres of the 64 by 36 tiles, away from edges where neighbours
    // could blend.
    EXPECT_EQ(Probe(composed, 32, 18), 80);   // camera 1, top left
    EXPECT_EQ(Probe(composed, 96, 18), 120);  // camera 2, top right
    EXPECT_EQ(Probe(composed, 32, 54), 160);  // camera 3
    EXPECT_EQ(Probe(composed, 96, 54), 200);  // camera 4
    // The program is prepared but not part of the grid; it is what the store transmits.
    EXPECT_EQ(probes[0]->Count(ProbeCall::Prepare), 1u);
    // Compares the frame objects, not their pixels: the store must hold the program's own frame.
    EXPECT_EQ(store->GetTransmitFrame().Get(), probes[0]->frame.Get());
    // Each input was asked by the multicam node for a half-size camera frame.
    for (ProbeNode* probe : probes) {
        const auto call = probe->Calls().at(0);
        EXPECT_FALSE(call.requesterEmpty);
        EXPECT_EQ(call.request.frameRect[2], 64);
    }
}

// The program takes 64 of the 128 columns. The remaining 64 by 72 hold the grid, whose tiles are
// 32 by 36, so camera 1 is centred at 64 + 16, 18 and camera 4 at 64 + 48, 54.
TEST_F(MultiCamRenderNodeTest, ShownProgramTakesTheLeftHalf) {
    std::vector<ProbeNode*> probes;
    const auto node = MakeMultiCam(
        {{"MulticamNode::CamerasPerPage", "4"}, {"MulticamNode::ShowProgram", "1"}}, 5, &probes);
    for (size_t i = 0; i < probes.size(); ++i)
        probes[i]->frame = SolidFrame(32, 36, static_cast<uint8_t>(40 + 40 * i));
    InterfaceRef<VF::IVideoFrame> composed;
    ASSERT_EQ(node->PrepareEffect(nullptr, SmallRequest(), NewStore(), true, &composed), 0);
    EXPECT_EQ(Probe(composed, 32, 36), 40);        // program
    EXPECT_EQ(Probe(composed, 64 + 16, 18), 80);   // camera 1 in the right half's grid
    EXPECT_EQ(Probe(composed, 64 + 48, 54), 200);  // camera 4
}

// Pages count from 0 and hold cameras only. With four per page, page 1 starts at input 1 + 1 * 4 =
// 5 and ends at 8; input 9 belongs to the next page. The program is prepared whichever page is
// shown.
TEST_F(MultiCamRenderNodeTest, PagePreparesOnlyItsCameras) {
    std::vector<ProbeNode*> probes;
    const auto node = MakeMultiCam(
        {{"MulticamNode::CamerasPerPage", "4"}, {"MulticamNode::CurrentPage", "1"}}, 10, &probes);
    InterfaceRef<VF::IVideoFrame> composed;
    ASSERT_EQ(node->PrepareEffect(nullptr, SmallRequest(), NewStore(), true, &composed), 0);
    std::set<size_t> prepared;
    for (size_t i = 0; i < probes.size(); ++i)
        if (probes[i]->Count(ProbeCall::Prepare) > 0)
            prepared.insert(i);
    EXPECT_EQ(prepared, (std::set<size_t>{0, 5, 6, 7, 8}));
}

// The page size of one does not limit the preparing here: all four inputs are prepared once.
// Samples near opposite corners both show the program's 50, so it has to fill the whole frame.
TEST_F(MultiCamRenderNodeTest, ClipNotShownAsMulticamComposesTheProgramAlone) {
    std::vector<ProbeNode*> probes;
    const auto node = MakeMultiCam(
        {{"MulticamNode::IsNonMultiCam", "1"}, {"MulticamNode::CamerasPerPage", "1"}}, 4, &probes);
    for (size_t i = 0; i < probes.size(); ++i)
        probes[i]->frame = SolidFrame(64, 36, static_cast<uint8_t>(50 + i));
    InterfaceRef<VF::IVideoFrame> composed;
    ASSERT_EQ(node->PrepareEffect(nullptr, SmallRequest(), NewStore(), true, &composed), 0);
    for (ProbeNode* probe : probes)
        EXPECT_EQ(probe->Count(ProbeCall::Prepare), 1u);
    EXPECT_EQ(Probe(composed, 10, 10), 50);
    EXPECT_EQ(Probe(composed, 120, 70), 50);
}

// A failing camera does not end the composing, in contrast to RequestFrame, which returns the
// first failure.
TEST_F(MultiCamRenderNodeTest, FailedCamerasStillCompose) {
    std::vector<ProbeNode*> probes;
    const auto node = MakeMultiCam({}, 3, &probes);
    probes[1]->result = -1;
    probes[2]->frame = SolidFrame(64, 36, 99);
    InterfaceRef<VF::IVideoFrame> composed;
    EXPECT_EQ(node->PrepareEffect(nullptr, SmallRequest(), NewStore(), true, &composed), 0);
    EXPECT_TRUE(composed);
}

TEST_F(MultiCamRenderNodeTest, GridTransmissionSendsTheComposedFrame) {
    std::vector<ProbeNode*> probes;
    const auto node = MakeMultiCam({}, 3, &probes);
    probes[0]->frame = SolidFrame(64, 36, 1);
    BE::Utils::SetMulticamTransmitGridView(true);
    const auto store = NewStore();
    InterfaceRef<VF::IVideoFrame> composed;
    const int32_t result = node->PrepareEffect(nullptr, SmallRequest(), store, true, &composed);
    // The switch is set through BE::Utils and not on this node, so it is put back before anything
    // is checked; the grid test above expects the program to be transmitted instead.
    BE::Utils::SetMulticamTransmitGridView(false);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(store->GetTransmitFrame().Get(), composed.Get());
}

// A request without area composes nothing: the node answers a failure status (an exception
// would reach the host through RenderFrame) and leaves no frame behind.
TEST_F(MultiCamRenderNodeTest, RequestWithoutAreaFailsWithAStatus) {
    const auto node = MakeMultiCam({}, 3);
    for (int side : {2, 3}) {
        RenderRequest request = SmallRequest();
        // Moves the right edge onto the left one, then in the second round the bottom edge onto
        // the top one, giving an area without width and one without height.
        request.frameRect[side] = request.frameRect[side - 2];
        // Starts out holding a frame, so the check below shows that a failing call clears it.
        InterfaceRef<VF::IVideoFrame> composed = SolidFrame(2, 2, 0);
        EXPECT_EQ(node->PrepareEffect(nullptr, request, NewStore(), true, &composed),
                  kResultFailure);
        EXPECT_FALSE(composed);
    }
}

// The property is read as a signed 32-bit number and sign-extended: -2147483648 is 0x80000000 and
// becomes 0xFFFFFFFF80000000. Widening without the sign would give 0x0000000080000000, and -1
// would no longer be UINT64_MAX.
TEST_F(MultiCamRenderNodeTest, SelectedTrackIsWidenedWithItsSign) {
    const struct {
        const char* text;
        uint64_t track;
    } cases[] = {{"-1", UINT64_MAX}, {"3", 3}, {"-2147483648", 0xFFFFFFFF80000000ull}};
    for (const auto& c : cases) {
        const auto node = MakeMultiCam({{"MulticamNode::SelectedTrack", c.text}}, 2);
        EXPECT_EQ(As<MultiCamRenderNode>(node)->GetCompositionTrack(), c.track) << c.text;
    }
}

// The black source reports success without touching the output: a frame passed in stays the same
// object, and an empty reference stays empty. A status of 0 therefore does not promise a frame.
TEST_F(MultiCamRenderNodeTest, BlackSourceLeavesTheOutputAlone) {
    const auto black = CreateNodeOf<Kiln::BlackVideoSourceNode>();
    InterfaceRef<VF::IVideoFrame> frame = SolidFrame(2, 2, 7);
    const auto before = frame.Get();
    EXPECT_EQ(black->PrepareEffect(nullptr, MakeRequest(0), NewStore(), true, &frame), 0);
    EXPECT_EQ(frame.Get(), before);
    InterfaceRef<VF::IVideoFrame> none;
    EXPECT_EQ(black->PrepareEffect(nullptr, MakeRequest(0), NewStore(), true, &none), 0);
    EXPECT_FALSE(none);
}

}  // namespace
}  // namespace rendering_test
