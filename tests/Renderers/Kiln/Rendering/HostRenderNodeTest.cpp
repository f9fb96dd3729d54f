// Host-rendered nodes: requests, the host frame cache, completions, preparation, cancelling,
// fetching, and the render calls of a host-rendered subtree.
#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "FrameStore.h"
#include "HostResults.h"
#include "Kelp/Allocator.h"
#include "MF/MediaFramework.h"
#include "RenderingFixture.h"
#include "HostRender/SWHostRenderSubtree.h"
#include "VF/IVideoFrame.h"
#include "VF/VideoFrame.h"
#include "zubcore/Assert.h"

namespace rendering_test {
namespace {

constexpr const char* kRenderSuite = "Vellum Video Segment Render Suite";

// The first four bytes of the top-left pixel of `frame`.
std::string FirstPixel(const InterfaceRef<VF::IVideoFrame>& frame) {
    // Reads four bytes without a check, so callers make sure that the frame is not null first.
    const uint8_t* p = frame->GetConstPixels();
    return std::string(reinterpret_cast<const char*>(p), 4);
}
// Takes a reference to an array of exactly four bytes, so a fill of another size does not compile.
// Strings let googletest compare and print the bytes.
std::string Bytes(const uint8_t (&fill)[4]) {
    return std::string(reinterpret_cast<const char*>(fill), 4);
}

class HostRenderNodeTest : public RenderingTest {};

TEST_F(HostRenderNodeTest, OneHostRenderPerFrameKeyAndStore) {
    const auto node = Make<SWHostRenderSubtree>(Node("clip"));
    const auto store = NewStore();
    const RenderRequest request = MakeRequest(2);

    EXPECT_EQ(node->RequestFrame(nullptr, request, store), 0);
    // The first render is still pending in this store, so the second request succeeds without
    // starting another.
    EXPECT_EQ(node->RequestFrame(nullptr, request, store), 0);
    ASSERT_EQ(backends.render->StartCount(), 1u);

    backends.render->Complete(0);
    InterfaceRef<VF::IVideoFrame> frame;
    // Hands out the frame that the completion filed, without a further render.
    EXPECT_EQ(node->PrepareEffect(nullptr, request, store, true, &frame), 0);
    ASSERT_TRUE(frame);
    uint8_t fill[4];
    // The fill is derived from the node ID that the host was sent, so a match shows that the
    // pixels come from this very render.
    FillFor(backends.render->Starts()[0].nodeID, fill);
    EXPECT_EQ(FirstPixel(frame), Bytes(fill));

    // The completed key is not rendered again in this store; another store renders its own.
    EXPECT_EQ(node->RequestFrame(nullptr, request, store), 0);
    EXPECT_EQ(backends.render->StartCount(), 1u);
    EXPECT_EQ(node->RequestFrame(nullptr, request, NewStore()), 0);
    EXPECT_EQ(backends.render->StartCount(), 2u);
}

TEST_F(HostRenderNodeTest, CacheModesThreeAndFiveBypassCacheAndPendingRender) {
    for (int32_t cacheMode : {3, 5}) {
        SCOPED_TRACE(cacheMode);
        const auto node = Make<SWHostRenderSubtree>(Node("clip"));
        const auto store = NewStore();
        RenderRequest request = MakeRequest(1);
        const uint8_t cached[4] = {9, 9, 9, 9};
        // The host cache holds a frame for this key, so a request that looked there would find it
        // and start no render.
        backends.cache->Hold(KeyText(node->GetFrameKey(request, store)), cached);
        // The backends are shared by both rounds of the loop, so the checks use differences from
        // these counts.
        const size_t startsBefore = backends.render->StartCount();
        const size_t lookupsBefore = backends.cache->LookupCount();

        request.renderSettings[0] = cacheMode;
        EXPECT_EQ(node->RequestFrame(nullptr, request, store), 0);
        EXPECT_EQ(node->RequestFrame(nullptr, request, store), 0);
        // Two renders for two equal requests: the second one did not settle for the first one's
        // pending render.
        EXPECT_EQ(backends.render->StartCount(), startsBefore + 2);
        EXPECT_EQ(backends.cache->LookupCount(), lookupsBefore);
        EXPECT_FALSE(store->FindFrame(node->GetFrameKey(request, store)));
        // Finishes both renders, so that none is left open when the next mode starts.
        backends.render->CompleteAll();
    }
}

TEST_F(HostRenderNodeTest, CachedFrameIsFiledBeforeRequestReturns) {
    const auto node = Make<SWHostRenderSubtree>(Node("clip"));
    const auto store = NewStore();
    const RenderRequest request = MakeRequest(3);
    const zubcore::Guid key = node->GetFrameKey(request, store);
    const uint8_t cached[4] = {10, 20, 30, 40};
    backends.cache->Hold(KeyText(key), cached);

    EXPECT_EQ(node->RequestFrame(nullptr, request, store), 0);
    // No render was started, so the frame found below can only come from the host cache.
    EXPECT_EQ(backends.render->StartCount(), 0u);
    const InterfaceRef<VF::IVideoFrame> frame = store->FindFrame(key);
    ASSERT_TRUE(frame);
    EXPECT_EQ(FirstPixel(frame), Bytes(cached));
    // The buffer went back to the host; the frame shares its pixels.
    EXPECT_EQ(host->Handles().LiveCount(refhost::HandleKind::FrameBuffer), 0u);
    // The work counter is back at zero: a cache hit leaves nothing for the store to wait for.
    EXPECT_EQ(store->InFlight(), 0);
}

TEST_F(HostRenderNodeTest, PrepareEffectOnStoredFrameTouchesNoAccounting) {
    const auto node = Make<SWHostRenderSubtree>(Node("clip"));
    const auto store = NewStore();
    const RenderRequest request = MakeRequest(4);
    const auto stored = VF::CreateVideoFrame(kWidth, kHeight, MF::kPixelFormat_BGRA_4444_8u, "s");
    store->StoreFrame(FrameStore::PrefetchTag(), node->GetFrameKey(request, store), stored, 0);
    int completions = 0;
    // The 1 is the work still outstanding, which InFlight reports below; the completion runs when
    // EndWork brings it to zero.
    store->SetCompletion([&completions] { ++completions; }, 1);
    const uint64_t reports = zubcore::AssertReportCount();

    InterfaceRef<VF::IVideoFrame> frame;
    EXPECT_EQ(node->PrepareEffect(nullptr, request, store, true, &frame), 0);
    // The same object and not a copy of it.
    EXPECT_EQ(frame.Get(), stored.Get());
    // A stray begin would make this 2. A stray end would make it 0 and run the completion too
    // early.
    EXPECT_EQ(store->InFlight(), 1);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(zubcore::AssertReportCount(), reports);
    EXPECT_EQ(backends.render->StartCount(), 0u);
    store->EndWork();
    EXPECT_EQ(completions, 1);
}

TEST_F(HostRenderNodeTest, FailedCompletionReturnsBufferAndMarksStore) {
    const auto node = Make<SWHostRenderSubtree>(Node("clip"));
    const auto store = NewStore();
    const RenderRequest request = MakeRequest(5);
    ASSERT_EQ(node->RequestFrame(nullptr, request, store), 0);

    // The host reports a failure and delivers a buffer all the same. The buffer must still go
    // back, or the live count below would stay at one.
    backends.render->Complete(0, /*status*/ 1, /*withFrame*/ true);
    EXPECT_FALSE(store->FindFrame(node->GetFrameKey(request, store)));
    EXPECT_EQ(store->RenderFailed(), 1);
    EXPECT_EQ(host->Handles().LiveCount(refhost::HandleKind::FrameBuffer), 0u);
    EXPECT_EQ(store->InFlight(), 0);
}

TEST_F(HostRenderNodeTest, CompletionWithoutBufferMarksStore) {
    const auto node = Make<SWHostRenderSubtree>(Node("clip"));
    const auto store = NewStore();
    ASSERT_EQ(node->RequestFrame(nullptr, MakeRequest(5), store), 0);
    // Status 0 alone is not success: without a buffer there is no frame to file, so the store is
    // marked as failed.
    backends.render->Complete(0, 0, /*withFrame*/ false);
    EXPECT_EQ(store->RenderFailed(), 1);
}

TEST_F(HostRenderNodeTest, DeliveredFramesAreDescribedOncePerKey) {
    const auto node = Make<SWHostRenderSubtree>(Node("clip"));
    const auto store = NewStore();
    RenderRequest request = MakeRequest(6);
    request.describe = 1;
    request.renderSettings[0] = 3;  // a second render of the same key
    ASSERT_EQ(node->RequestFrame(nullptr, request, store), 0);
    ASSERT_EQ(node->RequestFrame(nullptr, request, store), 0);
    // Both renders deliver the same key, yet the text below holds a single line.
    backends.render->CompleteAll();

    std::ostringstream expected;
    // Uses the stream operator of the pixel format, so the test does not fix its spelling. No name
    // follows, unlike for the named frame in the next test.
    expected << "PF: " << MF::kPixelFormat_BGRA_4444_8u << "\n";
    EXPECT_EQ(store->GetDescription(), expected.str());

    // Without the request's flag nothing is described.
    const auto quiet = NewStore();
    // The store is new as well, so the empty text cannot be put down to a key that was described
    // before.
    request.describe = 0;
    ASSERT_EQ(node->RequestFrame(nullptr, request, quiet), 0);
    backends.render->CompleteAll();
    EXPECT_EQ(quiet->GetDescription(), "");
}

TEST_F(HostRenderNodeTest, NamedFramesAreDescribedWithTheirName) {
    const auto store = NewStore();
    RenderRequest request = MakeRequest(0);
    request.describe = 1;
    const auto frame = VF::CreateVideoFrame(4, 4, MF::kPixelFormat_VUYA_4444_8u_709, "cam 2");
    const zubcore::Guid key(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
    // Called directly with a named frame. The last argument turns the description on for the first
    // call and off for the second, so one line is expected although the request asks for
    // descriptions both times.
    SWHostVideoSegmentRenderSuiteNode::StoreRenderedFrame(key, frame, request, store, true);
    SWHostVideoSegmentRenderSuiteNode::StoreRenderedFrame(zubcore::Guid(), frame, request, store,
                                                          false);
    std::ostringstream expected;
    expected << "PF: " << MF::kPixelFormat_VUYA_4444_8u_709 << " cam 2\n";
    EXPECT_EQ(store->GetDescription(), expected.str());
    // The second frame was filed all the same: leaving out the description does not leave out the
    // frame.
    EXPECT_TRUE(store->FindFrame(zubcore::Guid()));
}

TEST_F(HostRenderNodeTest, RefusedStartIsReturnedAndLeavesNothingPending) {
    const auto node = Make<SWHostRenderSubtree>(Node("clip"));
    const auto store = NewStore();
    const RenderRequest request = MakeRequest(1);
    backends.render->startStatus = -1;
    EXPECT_EQ(node->RequestFrame(nullptr, request, store), kResultFailure);
    int32_t renderID = 0;
    // If the refused render stayed pending, later requests for this key would wait for a
    // completion that never comes.
    EXPECT_NE(store->FindPendingRender(node->GetFrameKey(request, store), &renderID), 0);

    // The next request tries again.
    backends.render->startStatus = 0;
    EXPECT_EQ(node->RequestFrame(nullptr, request, store), 0);
    EXPECT_EQ(backends.render->StartCount(), 1u);
}

TEST_F(HostRenderNodeTest, CancelFrameCancelsOnlyPendingRenders) {
    const auto node = Make<SWHostRenderSubtree>(Node("clip"));
    const auto store = NewStore();
    const RenderRequest request = MakeRequest(1);

    EXPECT_EQ(node->CancelFrame(nullptr, request, store), 0);
    // Slot 9 is the cancel call: failing it below makes CancelFrame fail. With nothing pending,
    // CancelFrame succeeds without calling it.
    EXPECT_EQ(host->CountCalls(kRenderSuite, 9), 0u);

    ASSERT_EQ(node->RequestFrame(nullptr, request, store), 0);
    EXPECT_EQ(node->CancelFrame(nullptr, request, store), 0);
    ASSERT_EQ(backends.render->Cancels().size(), 1u);
    // The ID is the one the host gave for the start, read back from the store's pending entry.
    EXPECT_EQ(backends.render->Cancels()[0], backends.render->Starts()[0].renderID);

    // The render is still pending after the first cancel, so this second one reaches the host
    // again and its refusal is passed on.
    host->FailSlot(kRenderSuite, 9);
    EXPECT_EQ(node->CancelFrame(nullptr, request, store), kResultFailure);
}

TEST_F(HostRenderNodeTest, FetchCachedFrameTakesSourceStoreThenHostCache) {
    const auto node = Make<SWHostRenderSubtree>(Node("clip"));
    const RenderRequest request = MakeRequest(2);
    const auto source = NewStore();
    // The key is taken with the source store and then used for the other stores too, so it must
    // come out the same for each of them.
    const zubcore::Guid key = node->GetFrameKey(request, source);
    const auto frame = VF::CreateVideoFrame(4, 4, MF::kPixelFormat_BGRA_4444_8u, "");
    source->StoreFrame(FrameStore::PrefetchTag(), key, frame, 0);

    const auto fromSource = NewStore();
    EXPECT_EQ(node->FetchCachedFrame(nullptr, request, fromSource, source), 0);
    // The two stores share one frame object; nothing is copied.
    EXPECT_EQ(fromSource->FindFrame(key).Get(), frame.Get());
    // The source store comes first, and a hit there spares the host cache lookup.
    EXPECT_EQ(backends.cache->LookupCount(), 0u);

    const auto nowhere = NewStore();
    // A missing source store is allowed and counts as one without the frame. As the host cache is
    // empty too, the fetch fails and, unlike a request, starts no render.
    EXPECT_EQ(node->FetchCachedFrame(nullptr, request, nowhere, boost::shared_ptr<FrameStore>()),
              kResultFailure);
    EXPECT_EQ(node->FetchCachedFrame(nullptr, request, nowhere, NewStore()), kResultFailure);
    EXPECT_FALSE(nowhere->FindFrame(key));

    const uint8_t cached[4] = {1, 1, 2, 2};
    backends.cache->Hold(KeyText(key), cached);
    // The same call as before now succeeds, because the host cache is tried once the source store
    // has no frame.
    EXPECT_EQ(node->FetchCachedFrame(nullptr, request, nowhere, NewStore()), 0);
    ASSERT_TRUE(nowhere->FindFrame(key));
    EXPECT_EQ(FirstPixel(nowhere->FindFrame(key)), Bytes(cached));
}

TEST_F(HostRenderNodeTest, HostRenderIsSentAlignedTimeWhileKeyUsesRequestTime) {
    const auto node = Make<SWHostRenderSubtree>(Node("clip"));
    const auto store = NewStore();
    // Two times within frame 3: two keys, two renders, one aligned time sent.
    RenderRequest early = MakeRequest(3);
    // A quarter of a frame here and half a frame below: 3.25 and 3.5 are different request times,
    // but both align down to frame 3.
    early.time += kFrame / 4;
    early.segmentTime += kFrame / 4;
    RenderRequest late = MakeRequest(3);
    late.time += kFrame / 2;
    late.segmentTime += kFrame / 2;
    // Drops the calls made while setting up, so the counts at the end cover these two requests
    // only.
    host->ClearCallLog();
    ASSERT_EQ(node->RequestFrame(nullptr, early, store), 0);
    ASSERT_EQ(node->RequestFrame(nullptr, late, store), 0);

    const auto starts = backends.render->Starts();
    ASSERT_EQ(starts.size(), 2u);
    for (const StartedRender& s : starts) {
        EXPECT_EQ(s.slot, kVideoSegmentRenderSuite_StartNodeRender);
        EXPECT_EQ(s.time, 3 * kFrame);
        EXPECT_EQ(s.segmentTime, 3 * kFrame);
    }
    // Slot 15 gets the time as requested and not the aligned one, which is why the two requests
    // end up with separate keys.
    EXPECT_EQ(host->CountCalls(kRenderSuite, 15, "time=" + std::to_string(early.time)), 1u);
    EXPECT_EQ(host->CountCalls(kRenderSuite, 15, "time=" + std::to_string(late.time)), 1u);
}

TEST_F(HostRenderNodeTest, SubtreeRenderCarriesTheRequest) {
    const auto clip = Node("clip");
    const auto node = Make<SWHostRenderSubtree>(clip);
    const auto store = NewStore();
    RenderRequest request = MakeRequest(2);
    // The left edge is moved off zero, so a width taken from the right edge alone would come out
    // as 36 and not 32.
    request.renderRect[0] = 4;
    request.renderRect[2] = 36;  // 32 wide
    request.renderRect[3] = 18;
    request.pixelAspectRatio = zubmediatypes::PixelAspectRatio(10, 11);
    request.hostFlag = 1;
    request.acceptFormatList = 1;
    // All five values differ, so a swapped or dropped one shows. The first must not be 3 or 5,
    // which bypass the cache and pending renders.
    const int32_t settings[5] = {2, 11, 12, 13, 14};
    std::memcpy(request.renderSettings, settings, sizeof settings);
    ASSERT_EQ(node->RequestFrame(nullptr, request, store), 0);

    const StartedRender s = backends.render->Starts().at(0);
    EXPECT_EQ(s.slot, kVideoSegmentRenderSuite_StartNodeRender);
    EXPECT_EQ(s.nodeID, clip->GetNodeID());
    EXPECT_EQ(s.requestRenderID, 7);
    EXPECT_EQ(s.frameDuration, kFrame);
    EXPECT_EQ(s.width, 32);  // the render rectangle's size
    EXPECT_EQ(s.height, 18);
    EXPECT_EQ(s.frameWidth, kWidth);  // the descriptor's: the frame rectangle's
    EXPECT_EQ(s.parNumerator, 10u);
    EXPECT_EQ(s.parDenominator, 11u);
    EXPECT_EQ(s.hostFlag, 1);
    EXPECT_EQ(std::memcmp(s.options.settings, settings, sizeof settings), 0);
    ASSERT_EQ(s.formats.size(), 9u);  // BGRA asks for the BT.601 list first
    EXPECT_EQ(s.formats[0], MF::FourCC("vuya"));
}

TEST_F(HostRenderNodeTest, EffectOperatorsRenderThroughSlotSixteen) {
    struct Case {
        // Counted from 0 here, while the host counts operators from 1: index 0 is sent as position
        // 1, and index 1 as position 2.
        const char* name;
        int32_t index;
    } const cases[] = {{"effect", 0}, {"adjustment effect", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto effect = Operator("clip", c.index);
        ASSERT_TRUE(effect);
        // An effect is not addressed by an ID of its own: the host is sent the node that owns it,
        // together with its position there.
        const uint32_t owner = effect->GetParent()->GetNodeID();
        const auto node = Make<SWHostRenderSubtree>(effect);
        const auto store = NewStore();
        const size_t before = backends.render->StartCount();
        ASSERT_EQ(node->RequestFrame(nullptr, MakeRequest(1), store), 0);
        ASSERT_EQ(backends.render->StartCount(), before + 1);
        // Takes the last start, because the one from the previous case is still in the list.
        const StartedRender s = backends.render->Starts().back();
        EXPECT_EQ(s.slot, kVideoSegmentRenderSuite_StartOperatorRender);
        EXPECT_EQ(s.nodeID, owner);
        EXPECT_EQ(s.operatorPosition, c.index + 1);
        EXPECT_EQ(s.reserved32, 0);
        EXPECT_EQ(s.reserved64, 0);
        EXPECT_EQ(s.time, kFrame);
        backends.render->CompleteAll();
        InterfaceRef<VF::IVideoFrame> frame;
        // The request is built anew, and an equal request gives the same key, so the completed
        // frame is found.
        EXPECT_EQ(node->PrepareEffect(nullptr, MakeRequest(1), store, true, &frame), 0);
        EXPECT_TRUE(frame);
    }
}

TEST_F(HostRenderNodeTest, RefusedHostRenderLeavesRenderIDUnwritten) {
    const auto node = Make<SWHostRenderSubtree>(Node("clip"));
    // Slot 14 is the start call for nodes, so the host refuses the render made below.
    host->FailSlot(kRenderSuite, 14, 0, -1);
    // An arbitrary marker: if it is still there afterwards, the output was not written.
    uint32_t renderID = 12345;
    // Called directly because RequestFrame does not show the render ID. On a failure the caller
    // must not use renderID, as it keeps its old value.
    EXPECT_EQ(As<SWHostRenderSubtree>(node)->StartHostRender(
                  MakeRequest(0), NewStore(),
                  &SWHostVideoSegmentRenderSuiteNode::OnHostRenderComplete, nullptr, &renderID),
              kResultFailure);
    EXPECT_EQ(renderID, 12345u);
}

}  // namespace
}  // namespace rendering_test
