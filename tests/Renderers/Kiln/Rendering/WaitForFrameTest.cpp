// How a preparation waits for a frame the host has not delivered yet: it ends as soon as the
// frame is filed, at once when the key's latest render completed without a frame, and after
// the full bound when the host never delivers; and what a refused or late render leaves.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <boost/weak_ptr.hpp>

#include <gtest/gtest.h>

#include "FrameStore.h"
#include "HostResults.h"
#include "MF/MediaFramework.h"
#include "RenderingFixture.h"
#include "HostRender/SWHostRenderSubtree.h"
#include "Kiln/SoftwareRenderSystem.h"
#include "VF/VideoFrame.h"
#include "zubcore/Assert.h"
#include "zubcore/Trace.h"

namespace rendering_test {
namespace {

using Clock = std::chrono::steady_clock;

// Seconds since `start`.
double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `complete` on a host thread once the backend has seen `starts` starts.
class LateCompletion {
public:
    LateCompletion(ScriptedRenderBackend& render, size_t starts, std::function<void()> complete)
        : thread_([&render, starts, complete] {
              while (render.StartCount() < starts)
                  std::this_thread::yield();
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
              complete();
          }) {}
    ~LateCompletion() { thread_.join(); }

private:
    std::thread thread_;
};

class WaitForFrameTest : public RenderingTest {};

TEST_F(WaitForFrameTest, EndsWhenTheFrameArrives) {
    const auto node = Make<SWHostRenderSubtree>(Node("clip"));
    const auto store = NewStore();
    InterfaceRef<VF::IVideoFrame> frame;
    {
        LateCompletion late(*backends.render, 1, [this] { backends.render->Complete(0); });
        EXPECT_EQ(node->PrepareEffect(nullptr, MakeRequest(2), store, true, &frame), 0);
    }
    EXPECT_TRUE(frame);
    EXPECT_EQ(store->InFlight(), 0);
}

TEST_F(WaitForFrameTest, WaitsUnderTheKeyItsRenderIsFiledUnder) {
    // The store remembers one key per node and time, the newest; another thread's request of
    // another size for the same time may replace it while a preparation is under way (here:
    // while it reports the missing frame). The render must still be filed under the key the
    // preparation waits for.
    SWHostVideoSegmentRenderSuiteNode::SetFrameWaitBound(std::chrono::milliseconds(3000));
    const auto node = Make<SWHostRenderSubtree>(Node("clip"));
    const auto store = NewStore();
    const RenderRequest request = MakeRequest(2);
    const zubcore::Guid other(0x5147D1A6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9);
    std::atomic<bool> replaced{false};
    zubcore::SetTraceSink([&](const char* text) {
        if (std::string(text).find("Unable to produce input frame") != std::string::npos) {
            store->StoreFrameKey(node->GetIdentity(), request.time, other);
            replaced = true;
        }
    });
    InterfaceRef<VF::IVideoFrame> frame;
    int32_t result = 0;
    const Clock::time_point start = Clock::now();
    {
        LateCompletion late(*backends.render, 1, [this] { backends.render->Complete(0); });
        result = node->PrepareEffect(nullptr, request, store, true, &frame);
    }
    const double waited = Since(start);
    zubcore::SetTraceSink(zubcore::TraceSink());
    SWHostVideoSegmentRenderSuiteNode::SetFrameWaitBound(
        SWHostVideoSegmentRenderSuiteNode::kFrameWaitBound);
    ASSERT_TRUE(replaced.load());
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(frame);
    EXPECT_LT(waited, 2.5) << "waited for a key no render files";
    EXPECT_FALSE(store->FindFrame(other)) << "filed under the replaced key";
    EXPECT_EQ(store->InFlight(), 0);
}

TEST_F(WaitForFrameTest, EndsAtOnceWhenTheLatestRenderFailed) {
    struct Case {
        const char* name;
        int32_t status;
        bool withFrame;
    } const cases[] = {{"failure status", 1, true}, {"no frame buffer", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto node = Make<SWHostRenderSubtree>(Node("clip"));
        const auto store = NewStore();
        const size_t index = backends.render->StartCount();
        InterfaceRef<VF::IVideoFrame> frame;
        const Clock::time_point start = Clock::now();
        {
            LateCompletion late(*backends.render, index + 1,
                                [&] { backends.render->Complete(index, c.status, c.withFrame); });
            EXPECT_EQ(node->PrepareEffect(nullptr, MakeRequest(2), store, true, &frame),
                      kResultFailure);
        }
        // Well inside the bound: nothing was left to wait for.
        EXPECT_LT(Since(start), 10.0);
        EXPECT_FALSE(frame);

        // A later preparation in the same store finds the failed render and does not wait.
        const Clock::time_point again = Clock::now();
        EXPECT_EQ(node->PrepareEffect(nullptr, MakeRequest(2), store, true, &frame),
                  kResultFailure);
        EXPECT_LT(Since(again), 10.0);
        EXPECT_EQ(backends.render->StartCount(), index + 1);
        EXPECT_EQ(store->InFlight(), 0);
    }
}

TEST_F(WaitForFrameTest, NewRenderOfTheKeyClearsTheFailure) {
    const auto node = Make<SWHostRenderSubtree>(Node("clip"));
    const auto store = NewStore();
    RenderRequest request = MakeRequest(4);
    request.renderSettings[0] = 3;  // every request starts a render
    ASSERT_EQ(node->RequestFrame(nullptr, request, store), 0);
    backends.render->Complete(0, 1);
    ASSERT_TRUE(store->IsKeyFailed(node->GetFrameKey(request, store)));

    InterfaceRef<VF::IVideoFrame> frame;
    {
        LateCompletion late(*backends.render, 2, [this] { backends.render->Complete(1); });
        EXPECT_EQ(node->PrepareEffect(nullptr, request, store, true, &frame), 0);
    }
    EXPECT_TRUE(frame);
}

TEST_F(WaitForFrameTest, FailureMarksTheKeyOnlyForItsLatestRender) {
    const auto node = Make<SWHostRenderSubtree>(Node("clip"));
    const auto store = NewStore();
    RenderRequest request = MakeRequest(4);
    request.renderSettings[0] = 5;
    const zubcore::Guid key = node->GetFrameKey(request, store);
    ASSERT_EQ(node->RequestFrame(nullptr, request, store), 0);
    ASSERT_EQ(node->RequestFrame(nullptr, request, store), 0);

    // The older render failing late says nothing about the newer one.
    backends.render->Complete(0, 1);
    EXPECT_FALSE(store->IsKeyFailed(key));
    backends.render->Complete(1, 1);
    EXPECT_TRUE(store->IsKeyFailed(key));

    // A render the host refuses to start does not take the mark away.
    backends.render->startStatus = -1;
    EXPECT_EQ(node->RequestFrame(nullptr, request, store), kResultFailure);
    EXPECT_TRUE(store->IsKeyFailed(key));
}

TEST_F(WaitForFrameTest, RefusedStartGivesItsUnitBack) {
    const auto node = Make<SWHostRenderSubtree>(Node("clip"));
    const auto store = NewStore();
    int ownerCompletions = 0;
    store->SetCompletion([&ownerCompletions] { ++ownerCompletions; }, 1);
    backends.render->startStatus = -1;

    EXPECT_EQ(node->RequestFrame(nullptr, MakeRequest(1), store), kResultFailure);
    InterfaceRef<VF::IVideoFrame> frame;
    EXPECT_EQ(node->PrepareEffect(nullptr, MakeRequest(2), store, true, &frame), kResultFailure);
    EXPECT_EQ(store->InFlight(), 1);
    EXPECT_EQ(ownerCompletions, 0);

    // The owner's own unit is the last one, so its completion is not lost.
    store->EndWork();
    EXPECT_EQ(ownerCompletions, 1);
}

TEST_F(WaitForFrameTest, LateCompletionAfterEverythingWasDroppedIsSafe) {
    boost::shared_ptr<RenderSystem> renderSystem =
        Kiln::MakeSoftwareRenderSystem(kTimelineID, false, nullptr, 0, {});
    SegmentInfo info;
    ASSERT_EQ(renderSystem->GetSegmentInfo(2 * kFrame, info, false), 0);
    InterfaceRef<IRenderNode> root = info.root;
    ASSERT_TRUE(root);
    boost::shared_ptr<FrameStore> store = NewStore();
    int ranInCompletion = 0;
    store->SetCompletion([&ranInCompletion] { ++ranInCompletion; }, 0);
    ASSERT_EQ(root->RequestFrame(nullptr, MakeRequest(2), store), 0);
    ASSERT_EQ(backends.render->StartCount(), 1u);

    const boost::weak_ptr<FrameStore> watch = store;
    store.reset();
    root.Reset();
    info = SegmentInfo();
    renderSystem.reset();
    ASSERT_FALSE(watch.expired()) << "the pending render keeps the store";

    backends.render->Complete(0);
    EXPECT_EQ(ranInCompletion, 1);
    EXPECT_TRUE(watch.expired());
    // The fixture checks that no block, frame or buffer is left behind.
}

// The one test that waits out the bound (shortened here): the host never completes, while
// frames of other keys keep arriving in the same store.
TEST_F(WaitForFrameTest, HostThatNeverDeliversGetsTheFullBound) {
    constexpr std::chrono::milliseconds kBound{600};
    SWHostVideoSegmentRenderSuiteNode::SetFrameWaitBound(kBound);
    std::mutex traced;
    std::string trace;
    zubcore::SetTraceSink([&](const char* text) {
        std::lock_guard<std::mutex> lock(traced);
        trace += text;
    });
    const auto node = Make<SWHostRenderSubtree>(Node("clip"));
    const auto store = NewStore();
    const uint64_t reports = zubcore::AssertReportCount();

    std::atomic<bool> done{false};
    std::thread otherKeys([&] {
        const auto other = VF::CreateVideoFrame(2, 2, MF::kPixelFormat_BGRA_4444_8u, "");
        for (uint32_t i = 1; !done; ++i) {
            store->StoreFrame(FrameStore::PrefetchTag(),
                              zubcore::Guid(i, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1), other, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    InterfaceRef<VF::IVideoFrame> frame;
    const Clock::time_point start = Clock::now();
    const int32_t result = node->PrepareEffect(nullptr, MakeRequest(2), store, true, &frame);
    const double waited = Since(start);
    done = true;
    otherKeys.join();
    zubcore::SetTraceSink(zubcore::TraceSink());
    SWHostVideoSegmentRenderSuiteNode::SetFrameWaitBound(
        SWHostVideoSegmentRenderSuiteNode::kFrameWaitBound);

    EXPECT_EQ(result, kResultFailure);
    EXPECT_FALSE(frame);
    EXPECT_GE(waited, 0.6);
    EXPECT_EQ(backends.render->StartCount(), 1u);
    EXPECT_EQ(zubcore::AssertReportCount(), reports + 1);
    EXPECT_NE(trace.find("Unable to produce input frame: 2"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Renderers/Shared/Src/SWHostVideoSegmentRenderSuiteNode:242"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("SWHostVideoSegmentRenderSuiteNode::PrepareEffect"), std::string::npos);
    // The render is still pending; the fixture completes it before the host goes.
    EXPECT_EQ(store->InFlight(), 1);
}

}  // namespace
}  // namespace rendering_test
