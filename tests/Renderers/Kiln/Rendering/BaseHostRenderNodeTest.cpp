// The host render node's accelerated-renderer path and its fallbacks to the subtree path.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Kiln/BaseHostRenderNode.h"
#include "FrameStore.h"
#include "HostResults.h"
#include "RenderingFixture.h"

namespace rendering_test {
namespace {

using Kiln::BaseHostRenderNode;

// Written in upper case, the spelling in which the node hands an ID to the host, whatever case the
// host reported it in.
constexpr const char* kActiveRenderer = "5A4E12A1-0B4C-4B1D-9F0E-7C4D2B1A9E33";

class BaseHostRenderNodeTest : public RenderingTest {
protected:
    // A node made while `activeID` is the host's active renderer.
    InterfaceRef<IRenderNode> MakeNode(const std::string& activeID) {
        // The ID has to be in place before Make, because the tests expect the node to act on the
        // renderer that was active when it was made.
        backends.accelerated->activeID = activeID;
        return Make<BaseHostRenderNode>(Node("clip"));
    }
};

TEST_F(BaseHostRenderNodeTest, WithoutActiveRendererItRendersAsASubtree) {
    const auto node = MakeNode("00000000-0000-0000-0000-000000000000");
    const auto store = NewStore();
    const RenderRequest request = MakeRequest(1);
    ASSERT_EQ(node->RequestFrame(nullptr, request, store), 0);
    EXPECT_EQ(node->CancelFrame(nullptr, request, store), 0);
    // Checked after both calls: neither the request nor the cancel may open an accelerated
    // renderer when none is active.
    EXPECT_EQ(backends.accelerated->OpenCount(), 0u);
    EXPECT_EQ(backends.render->StartCount(), 1u);
    EXPECT_EQ(backends.render->Cancels().size(), 1u);
}

TEST_F(BaseHostRenderNodeTest, FailedRendererQueryKeepsTheNodeOnTheSubtreePath) {
    // The query fails although a usable ID is set below, so the node has to go by the status and
    // ignore the ID.
    backends.accelerated->activeIDStatus = -1;
    const auto node = MakeNode(kActiveRenderer);
    EXPECT_TRUE(As<BaseHostRenderNode>(node)->GetAcceleratedRendererID().IsNull());
    ASSERT_EQ(node->RequestFrame(nullptr, MakeRequest(1), NewStore()), 0);
    EXPECT_EQ(backends.accelerated->OpenCount(), 0u);
}

TEST_F(BaseHostRenderNodeTest, RefusalsFallBackToTheSubtreePath) {
    // A refused open leaves nothing to close, while a refused start comes after a successful open,
    // so that renderer must be closed once.
    struct Case {
        const char* name;
        int32_t openStatus;
        int32_t startStatus;
        size_t closes;
    } const cases[] = {{"open refused", -1, 0, 0}, {"start refused", 0, -1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backends.accelerated->openStatus = c.openStatus;
        backends.accelerated->startStatus = c.startStatus;
        const auto node = MakeNode(kActiveRenderer);
        // The backends keep counting across both cases, so each case compares against counts taken
        // just before its request.
        const size_t opens = backends.accelerated->OpenCount();
        const size_t closes = backends.accelerated->CloseCount();
        const size_t starts = backends.render->StartCount();

        ASSERT_EQ(node->RequestFrame(nullptr, MakeRequest(1), NewStore()), 0);
        EXPECT_EQ(backends.accelerated->OpenCount(), opens + 1);
        EXPECT_EQ(backends.accelerated->CloseCount(), closes + c.closes);
        EXPECT_EQ(backends.accelerated->Starts().size(), 0u);
        // The refusal stays hidden from the caller: RequestFrame returned 0 and exactly one
        // subtree render took over.
        EXPECT_EQ(backends.render->StartCount(), starts + 1);
    }
    // The refused start's completion record was freed: the fixture's block count shows it.
}

TEST_F(BaseHostRenderNodeTest, AcceleratedRenderDeliversThroughTheAdapter) {
    // The same ID as kActiveRenderer in lower case; the opened ID is compared with the upper-case
    // form below.
    const auto node = MakeNode("5a4e12a1-0b4c-4b1d-9f0e-7c4d2b1a9e33");
    const auto store = NewStore();
    RenderRequest request = MakeRequest(2);
    request.renderQuality = 2;
    request.formatValueB = 6;
    request.pixelAspectRatio = zubmediatypes::PixelAspectRatio(4, 3);
    // Five distinct values show where each one lands: the first four fill the record's 16 bytes of
    // renderSettings, and the fifth goes to renderValue140.
    const int32_t settings[5] = {1, 2, 3, 4, 5};
    std::memcpy(request.renderSettings, settings, sizeof settings);
    ASSERT_EQ(node->RequestFrame(nullptr, request, store), 0);

    EXPECT_EQ(backends.render->StartCount(), 0u);
    ASSERT_EQ(backends.accelerated->Starts().size(), 1u);
    ASSERT_EQ(backends.accelerated->OpenedIDs().size(), 1u);
    EXPECT_EQ(backends.accelerated->OpenedIDs()[0], kActiveRenderer);
    // The close is already counted before the completion arrives, so the renderer is not kept open
    // while its render runs.
    EXPECT_EQ(backends.accelerated->CloseCount(), 1u);

    const AcceleratedRenderRecord r = backends.accelerated->Starts()[0].record;
    // The record is packed: compare copies of its fields, not references into it.
    const auto V = [](auto field) { return field; };
    EXPECT_EQ(V(r.time), request.time);
    EXPECT_EQ(V(r.width), kWidth);
    EXPECT_EQ(V(r.height), kHeight);
    EXPECT_EQ(V(r.parNumerator), 4u);
    EXPECT_EQ(V(r.parDenominator), 3u);
    EXPECT_EQ(V(r.pixelFormat), request.pixelFormat);
    EXPECT_EQ(V(r.formatValueB), 6);
    EXPECT_EQ(V(r.zero), 0);
    EXPECT_EQ(V(r.completion), &BaseHostRenderNode::OnAcceleratedRenderComplete);
    EXPECT_EQ(V(r.qualityFlag), 1);
    EXPECT_EQ(std::memcmp(r.renderSettings, settings, 16), 0);
    EXPECT_EQ(V(r.renderValue140), 5);

    // The host's render ID is what the store keeps as pending.
    int32_t pending = 0;
    ASSERT_EQ(store->FindPendingRender(node->GetFrameKey(request, store), &pending), 0);
    // The store keeps the ID as a signed number and the record as an unsigned one, hence the cast
    // before comparing.
    EXPECT_EQ(static_cast<uint32_t>(pending), V(r.renderID));

    // The frame reaches the store only now, through the completion function and context that the
    // record carried.
    backends.accelerated->Complete(0);
    EXPECT_TRUE(store->FindFrame(node->GetFrameKey(request, store)));
    EXPECT_EQ(store->InFlight(), 0);
}

// Only qualities 1 and 2 set the flag. The cases 3 and -1 rule out a plain test for nonzero or for
// at least 1.
TEST_F(BaseHostRenderNodeTest, RecordQualityFlagFollowsTheRequest) {
    const struct {
        int32_t quality;
        uint8_t flag;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 0}, {-1, 0}};
    for (const auto& c : cases) {
        RenderRequest request = MakeRequest(0);
        request.renderQuality = c.quality;
        EXPECT_EQ(BaseHostRenderNode::MakeAcceleratedRenderRecord(request, nullptr).qualityFlag,
                  c.flag)
            << c.quality;
    }
}

// Records what the adapter passes on.
struct AdapterProbe {
    static void Completion(QPixHandle frame, void* context, int32_t status) {
        auto* probe = static_cast<AdapterProbe*>(context);
        probe->frame = frame;
        probe->status = status;
        ++probe->calls;
    }
    QPixHandle frame = nullptr;
    // Starts at a value that no case passes on, so a status that was never written cannot look
    // like a result.
    int32_t status = -7;
    int calls = 0;
};

TEST_F(BaseHostRenderNodeTest, AdapterMapsEveryFailureToOneStatus) {
    // Zero passes through, while the positive 5 and the negative -1 both become 0x80000000, so a
    // receiver can tell success from failure but not one failure from another.
    const struct {
        int32_t hostStatus;
        int32_t passed;
    } cases[] = {
        {0, 0}, {5, static_cast<int32_t>(0x80000000u)}, {-1, static_cast<int32_t>(0x80000000u)}};
    for (const auto& c : cases) {
        AdapterProbe probe;
        // Not deleted here: the completion takes the record over, so each case needs a new one.
        auto* context = new Kiln::AcceleratedRenderCompletion{&AdapterProbe::Completion, &probe};
        // Just an address to compare, never used as a frame. The adapter must hand on the same
        // handle even for a failed status, so the receiver still gets to see it.
        const auto fakeFrame = reinterpret_cast<QPixHandle>(&probe);
        BaseHostRenderNode::OnAcceleratedRenderComplete(context, nullptr, fakeFrame, c.hostStatus);
        EXPECT_EQ(probe.calls, 1);
        EXPECT_EQ(probe.status, c.passed) << c.hostStatus;
        EXPECT_EQ(probe.frame, fakeFrame);
    }
}

TEST_F(BaseHostRenderNodeTest, FailedAcceleratedCompletionMarksTheStore) {
    const auto node = MakeNode(kActiveRenderer);
    const auto store = NewStore();
    ASSERT_EQ(node->RequestFrame(nullptr, MakeRequest(3), store), 0);
    // A nonzero host status must file no frame, mark the store as failed and still give the frame
    // buffer back to the host.
    backends.accelerated->Complete(0, 5);
    EXPECT_EQ(store->RenderFailed(), 1);
    EXPECT_FALSE(store->FindFrame(node->GetFrameKey(MakeRequest(3), store)));
    EXPECT_EQ(host->Handles().LiveCount(refhost::HandleKind::FrameBuffer), 0u);
}

TEST_F(BaseHostRenderNodeTest, CancelFrameCancelsWithBothRenderers) {
    const auto node = MakeNode(kActiveRenderer);
    const auto store = NewStore();
    const RenderRequest request = MakeRequest(1);
    ASSERT_EQ(node->RequestFrame(nullptr, request, store), 0);
    const uint32_t renderID = backends.accelerated->Starts().at(0).record.renderID;
    // Taken after the request, which has already closed the renderer once, so the next close
    // counted belongs to the cancel.
    const size_t closes = backends.accelerated->CloseCount();

    EXPECT_EQ(node->CancelFrame(nullptr, request, store), 0);
    ASSERT_EQ(backends.accelerated->Cancels().size(), 1u);
    EXPECT_EQ(backends.accelerated->Cancels()[0].second, renderID);
    // The same render ID goes to both renderers, although only the accelerated one started this
    // render.
    ASSERT_EQ(backends.render->Cancels().size(), 1u);
    EXPECT_EQ(backends.render->Cancels()[0], renderID);
    // Cancelling opens the renderer for itself and must close it again, just as a request does.
    EXPECT_EQ(backends.accelerated->CloseCount(), closes + 1);

    // Nothing pending: the renderer is opened and closed, nothing is cancelled.
    EXPECT_EQ(node->CancelFrame(nullptr, MakeRequest(8), store), 0);
    EXPECT_EQ(backends.accelerated->Cancels().size(), 1u);
    EXPECT_EQ(backends.accelerated->CloseCount(), closes + 2);
}

}  // namespace
}  // namespace rendering_test
