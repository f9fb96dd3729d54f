// The software render system: its name and description text, the fit of multicam requests,
// and the hand-over from the render system it replaces.
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "Kiln/BlackVideoSourceNode.h"
#include "FrameStore.h"
#include "Kiln/MultiCamRenderNode.h"
#include "ProbeNode.h"
#include "RenderingFixture.h"
#include "Kiln/SoftwareRenderSystem.h"
#include "VF/VideoFrame.h"

namespace rendering_test {
namespace {

// Shared by all the description rows, so that only the status and the name of the backend vary
// between them.
constexpr const char* kActiveRenderer = "5A4E12A1-0B4C-4B1D-9F0E-7C4D2B1A9E33";

// Each test builds a system through MakeSystem and drives it with RenderFrame or GetSegmentInfo.
// The last four arguments of RenderFrame are the left, top, right and bottom of the fit rectangle;
// tests that have nothing to fit pass zeros.
class SoftwareRenderSystemTest : public RenderingTest {
protected:
    // The default, an empty pointer, means there is no predecessor whose trees could be taken
    // over.
    boost::shared_ptr<RenderSystem> MakeSystem(
        const boost::shared_ptr<RenderSystem>& previous = boost::shared_ptr<RenderSystem>()) {
        return Kiln::MakeSoftwareRenderSystem(kTimelineID, false, nullptr, 0, previous);
    }
    // RenderFrame of an empty node with `before` as the description.
    std::string Describe(RenderSystem& system, const std::string& before,
                         const boost::shared_ptr<FrameStore>& store) {
        // The text goes in and comes out through one string: RenderFrame puts the renderer's name
        // and a blank line ahead of what it finds there. The empty node keeps rendering out of the
        // result, which must be 0.
        std::string text = before;
        InterfaceRef<VF::IVideoFrame> frame;
        EXPECT_EQ(system.RenderFrame(InterfaceRef<IRenderNode>(), MakeRequest(0), store, &frame,
                                     nullptr, &text, 0, 0, 0, 0),
                  0);
        return text;
    }
};

TEST_F(SoftwareRenderSystemTest, DescriptionStartsWithTheName) {
    // A failed query (-1) must hide even a name that is set, hence "Ignored", and an empty name
    // falls back to the same default text.
    const struct {
        const char* name;
        int32_t idStatus;
        const char* id;
        // The name arrives as UTF-16 and must leave as UTF-8. U+00E9 becomes two bytes, U+2713
        // three, and U+1D11E, a surrogate pair in the source, one sequence of four bytes rather
        // than two of three.
        std::u16string rendererName;
        std::string expected;
    } cases[] = {
        {"no renderer query", -1, kActiveRenderer, u"Ignored", "Software Render System"},
        {"renderer without a name", 0, kActiveRenderer, u"", "Software Render System"},
        {"named renderer", 0, kActiveRenderer, u"GPU Engine", "GPU Engine"},
        {"non-ASCII name", 0, kActiveRenderer, u"Rendu acc\u00e9l\u00e9r\u00e9 \u2713 \U0001D11E",
         "Rendu acc\xC3\xA9l\xC3\xA9r\xC3\xA9 \xE2\x9C\x93 \xF0\x9D\x84\x9E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The backend is set before the system is built, so a row holds whether the name is read
        // at construction or at rendering.
        backends.accelerated->activeIDStatus = c.idStatus;
        backends.accelerated->activeID = c.id;
        backends.accelerated->name = c.rendererName;
        const auto system = MakeSystem();
        EXPECT_EQ(Describe(*system, "abc", NewStore()), c.expected + "\n\nabc");
    }
}

TEST_F(SoftwareRenderSystemTest, DescriptionEndsWithTheStoresText) {
    const auto system = MakeSystem();
    const auto store = NewStore();
    store->AppendDescription(zubcore::Guid(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), "PF: x\n");
    EXPECT_EQ(Describe(*system, "", store), "Software Render System\n\nPF: x\n");

    // An empty node renders nothing and leaves the output as it was.
    InterfaceRef<VF::IVideoFrame> frame =
        VF::CreateVideoFrame(2, 2, zubmediatypes::PixelFormat(), "kept");
    // Comparing the pointer, not the contents, also catches a replacement by an equal frame.
    const auto before = frame.Get();
    // The description pointer is null here: a caller that wants no text may leave it out.
    EXPECT_EQ(system->RenderFrame(InterfaceRef<IRenderNode>(), MakeRequest(0), store, &frame,
                                  nullptr, nullptr, 0, 0, 0, 0),
              0);
    EXPECT_EQ(frame.Get(), before);
}

TEST_F(SoftwareRenderSystemTest, PrepareResultIsReturnedAndTextStillWritten) {
    const auto system = MakeSystem();
    ProbeNode* probe;
    const auto node = MakeProbe(&probe);
    // An unusual value shows that the node's own result is passed on, not mapped to a general
    // failure code.
    probe->result = -5;
    std::string text = "t";
    InterfaceRef<VF::IVideoFrame> frame;
    EXPECT_EQ(
        system->RenderFrame(node, MakeRequest(0), NewStore(), &frame, nullptr, &text, 0, 0, 0, 0),
        -5);
    EXPECT_EQ(text, "Software Render System\n\nt");
    // The node gets a single call, the preparation itself, with no separate request ahead of it.
    // As the root of the tree it is prepared without a requester.
    ASSERT_EQ(probe->Calls().size(), 1u);
    EXPECT_EQ(probe->Calls()[0].op, ProbeCall::Prepare);
    EXPECT_TRUE(probe->Calls()[0].requesterEmpty);
}

// One scale serves both directions: the smallest of 1, fit width / request width and fit height /
// request height. The left and top edges stay, and right and bottom are set from the scaled
// extents. For 1920x1080 in 960x960 the ratios are 0.5 and 0.89, so 0.5 gives 960x540.
TEST_F(SoftwareRenderSystemTest, MulticamRequestsAreFitIntoTheFitRectangle) {
    constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
    struct Rect {
        int32_t l, t, r, b;
    };
    // In "corner kept" the extents 960x540 are halved to 480x270 and added to the corner (100,
    // 50), giving (580, 320). In "both turned" all extents are negative, so the ratios are
    // positive, 0.64 and 0.36; the smaller turns -100 into -36, and 100 - 36 = 64.
    const struct {
        const char* name;
        bool multicam;
        Rect request;
        Rect fit;
        // The frame rectangle the node is handed, not the size of a finished frame.
        Rect expected;
    } cases[] = {
        {"halved to fit", true, {0, 0, 1920, 1080}, {0, 0, 960, 960}, {0, 0, 960, 540}},
        {"never enlarged", true, {0, 0, 1920, 1080}, {0, 0, 4000, 4000}, {0, 0, 1920, 1080}},
        {"not a multicam node", false, {0, 0, 1920, 1080}, {0, 0, 960, 960}, {0, 0, 1920, 1080}},
        {"corner kept", true, {100, 50, 1060, 590}, {0, 0, 480, 270}, {100, 50, 580, 320}},
        {"zero width keeps the first scale",
         true,
         {0, 0, 0, 1080},
         {0, 0, 960, 540},
         {0, 0, 0, 540}},
        {"truncated toward zero", true, {0, 0, 1001, 1001}, {0, 0, 500, 2000}, {0, 0, 500, 500}},
        // A negative ratio (one rectangle turned inside out, the other not) fits into no
        // area; taken as it is, it would flip the rectangle and could enlarge it without bound.
        {"negative request height", true, {0, 10, 100, 0}, {0, 0, 64, 36}, {0, 10, 0, 10}},
        {"negative fit width", true, {0, 0, 100, 100}, {50, 0, 0, 36}, {0, 0, 0, 0}},
        {"both turned", true, {100, 100, 0, 0}, {64, 36, 0, 0}, {100, 100, 64, 64}},
        // A width of 2^32 - 1 times the scale 1 fits no int32: the edge stays where it was.
        {"an extent beyond int32 keeps its edge",
         true,
         {kMin32, 0, kMax32, 10},
         {kMin32, 0, kMax32, 10},
         {kMin32, 0, kMax32, 10}},
        // The same across the wrap: the edges' own extent, 21, is kept and the edge wraps.
        {"edges wrap",
         true,
         {kMax32 - 10, 10, kMin32 + 10, 0},
         {kMax32, 10, kMin32, 0},
         {kMax32 - 10, 10, kMin32 + 10, 0}},
    };
    // One system serves all rows, so a scale kept from one call would show up in the next.
    const auto system = MakeSystem();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One of the two pointers is filled per row, and the type of the pointer selects the kind
        // of node made. The other stays null, which later tells whose calls to read.
        MultiCamLikeProbe* multicam = nullptr;
        ProbeNode* plain = nullptr;
        const InterfaceRef<IRenderNode> node =
            c.multicam ? MakeProbe(&multicam) : MakeProbe(&plain);
        RenderRequest request = MakeRequest(0);
        request.frameRect[0] = c.request.l;
        request.frameRect[1] = c.request.t;
        request.frameRect[2] = c.request.r;
        request.frameRect[3] = c.request.b;
        InterfaceRef<VF::IVideoFrame> frame;
        // The result is ignored, since the row is judged by the request that reaches the node.
        system->RenderFrame(node, request, NewStore(), &frame, nullptr, nullptr, c.fit.l, c.fit.t,
                            c.fit.r, c.fit.b);
        const auto calls = multicam ? multicam->Calls() : plain->Calls();
        ASSERT_EQ(calls.size(), 1u);
        // Points into `calls`, which therefore has to outlive the comparisons below.
        const int32_t* got = calls[0].request.frameRect;
        EXPECT_EQ(got[0], c.expected.l);
        EXPECT_EQ(got[1], c.expected.t);
        EXPECT_EQ(got[2], c.expected.r);
        EXPECT_EQ(got[3], c.expected.b);
    }
}

TEST_F(SoftwareRenderSystemTest, MulticamFrameIsComposedAtTheFittedSize) {
    const auto system = MakeSystem();
    // A real multicam node with three black inputs takes the place of the probe, so the fit is
    // checked on the finished frame and not just on the request.
    InterfaceRef<IRenderNode> multicam = CreateNodeOf<Kiln::MultiCamRenderNode>();
    for (int i = 0; i < 3; ++i)
        multicam->SetInput(i, CreateNodeOf<Kiln::BlackVideoSourceNode>());
    RenderRequest request = MakeRequest(0);
    request.frameRect[2] = request.renderRect[2] = 1920;
    request.frameRect[3] = request.renderRect[3] = 1080;
    InterfaceRef<VF::IVideoFrame> frame;
    ASSERT_EQ(system->RenderFrame(multicam, request, NewStore(), &frame, nullptr, nullptr, 0, 0,
                                  960, 960),
              0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetWidth(), 960);
    EXPECT_EQ(frame->GetHeight(), 540);
}

// A render system of another kind, as a host may pass one as `previous`.
class OtherRenderSystem : public RenderSystem {
public:
    zubcore::Guid GetRenderSystemGuid() override { return zubcore::Guid(); }
    int32_t UpdateTimeline() override { return 0; }
    zubcore::Guid GetSegmentsHash() override { return zubcore::Guid(); }
    // A nonzero result, so that an answer forwarded from this system could not pass for the 0 the
    // test expects.
    int32_t GetSegmentInfo(zubmediatypes::TickTime, SegmentInfo&, bool) override { return 11; }
    int32_t GetSequenceFormat(int32_t*, zubmediatypes::PixelAspectRatio&, int64_t&,
                              int32_t&) override {
        return 99;
    }
    void ReservedOperationA() override {}
    void ReservedOperationB() override {}
    int32_t RenderFrame(const InterfaceRef<IRenderNode>&, const RenderRequest&,
                        const boost::shared_ptr<FrameStore>&, InterfaceRef<VF::IVideoFrame>*, void*,
                        std::string*, int32_t, int32_t, int32_t, int32_t) override {
        return 0;
    }
};

TEST_F(SoftwareRenderSystemTest, ReplacingSystemStartsFromItsPredecessorsTrees) {
    auto first = MakeSystem();
    EXPECT_TRUE(first->GetRenderSystemGuid().IsNull());
    SegmentInfo a;
    // Asked before the hand-over, so that the first system has a tree to pass on.
    ASSERT_EQ(first->GetSegmentInfo(kFrame, a, false), 0);
    ASSERT_TRUE(a.root);

    const auto second = MakeSystem(first);
    SegmentInfo b;
    ASSERT_EQ(second->GetSegmentInfo(kFrame, b, false), 0);
    // Equal identities show that the second system carries on with the same tree instead of
    // building its own.
    EXPECT_EQ(b.root->GetIdentity(), a.root->GetIdentity());

    // With no predecessor, or one of a foreign kind, there is nothing to take over: the new system
    // must still work, but with a tree of its own and so a different identity.
    for (const auto& previous : {boost::shared_ptr<RenderSystem>(),
                                 boost::shared_ptr<RenderSystem>(new OtherRenderSystem)}) {
        const auto fresh = MakeSystem(previous);
        SegmentInfo c;
        ASSERT_EQ(fresh->GetSegmentInfo(kFrame, c, false), 0);
        EXPECT_NE(c.root->GetIdentity(), a.root->GetIdentity());
    }

    // The earlier system is not needed once the new one is built.
    a = SegmentInfo();
    // `a` has just been cleared so that it no longer holds on to the first system's root; `b`
    // stays as the reference for the last comparison.
    first.reset();
    SegmentInfo d;
    EXPECT_EQ(second->GetSegmentInfo(kFrame, d, false), 0);
    EXPECT_EQ(d.root->GetIdentity(), b.root->GetIdentity());
}

}  // namespace
}  // namespace rendering_test
