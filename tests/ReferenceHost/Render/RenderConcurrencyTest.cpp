// The renderer under load from several threads: every started render completes exactly once,
// with unique render IDs, while starts, cancels, cache lookups, disposals from completion
// callbacks and pool resizes overlap; players starting each render as the one before arrives
// are all served; and a host going away with renders in flight (run under ThreadSanitizer by
// the "concurrency" label).
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RenderTestSupport.h"
#include "VF/QPixBuffer.h"

namespace refhost {
namespace {

// A completion that gives its frame back through the QPix suite from the host thread.
struct Disposing {
    const QPixSuite* qpix = nullptr;
    std::atomic<int> calls{0};
    std::atomic<int> disposeFailures{0};
};

void DisposeOnCompletion(QPixHandle frame, void* context, int32_t) {
    auto* d = static_cast<Disposing*>(context);
    if (frame != nullptr && d->qpix->Dispose(frame) != 0)
        d->disposeFailures.fetch_add(1);
    d->calls.fetch_add(1);
}

void DisposeOnAcceleratedCompletion(void* context, void*, QPixHandle frame, int32_t status) {
    DisposeOnCompletion(frame, context, status);
}

class RenderConcurrencyTest : public RenderTest {};

TEST_F(RenderConcurrencyTest, EveryRenderCompletesOnceUnderOverlappingCalls) {
    renderer->SetAcceleratedRenderer("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", u"Load");
    renderer->SetRenderThreads(3);
    renderer->DelayRenders(std::chrono::milliseconds(1), 3);
    constexpr int kThreads = 6;
    constexpr int kRenders = 40;
    std::vector<std::unique_ptr<Disposing>> contexts;
    for (int i = 0; i < kThreads * kRenders; ++i) {
        contexts.push_back(std::make_unique<Disposing>());
        contexts.back()->qpix = qpix;
    }
    std::vector<std::vector<uint32_t>> ids(kThreads);
    std::atomic<int> refusals{0};

    const auto work = [&](int t) {
        uint32_t handle = 0;
        if (ar->OpenRenderer("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", 4, 1, &handle) != 0) {
            ++refusals;
        }
        for (int i = 0; i < kRenders; ++i) {
            Disposing* context = contexts[static_cast<size_t>(t * kRenders + i)].get();
            uint32_t id = 0;
            if (i % 4 == 3) {
                AcceleratedRenderRecord record{};
                record.time = i * kFrame;
                record.width = 32;
                record.height = 18;
                record.pixelFormat = static_cast<int32_t>(MF::FourCC("vuya"));
                record.completion = DisposeOnAcceleratedCompletion;
                record.completionContext = context;
                if (ar->StartRender(handle, &record) != 0)
                    ++refusals;
                id = record.renderID;
            } else {
                const uint32_t codes[] = {MF::FourCC("bgra"), 0};
                const FrameFormatDescriptor format{codes, 2, 32, 18, 1, 1, 0, 0, 0, 0, 0};
                const RenderOptionsRecord options{};
                if (suites->rs->StartNodeRender(4, nodes[static_cast<size_t>(i % 3)], i * kFrame, 0,
                                                kFrame, 32, 18, 1, 1, &format, &options,
                                                DisposeOnCompletion, context, 0, &id) != 0) {
                    ++refusals;
                }
            }
            ids[static_cast<size_t>(t)].push_back(id);
            if (i % 5 == 0)
                suites->rs->CancelRender(id);
            QPixHandle cached = nullptr;
            if (cache->FindFrame("00000000-0000-0000-0000-000000000001", &cached) == 0) {
                ++refusals;  // nothing was filed under that key
            }
        }
        if (ar->CloseRenderer(handle) != 0)
            ++refusals;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(work, t);
    renderer->SetRenderThreads(1);
    renderer->SetRenderThreads(5);
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(renderer->WaitIdle(kWait));

    EXPECT_EQ(refusals.load(), 0);
    std::set<uint32_t> unique;
    for (const auto& perThread : ids)
        unique.insert(perThread.begin(), perThread.end());
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kRenders));
    EXPECT_EQ(unique.count(0), 0u);
    for (const auto& context : contexts) {
        EXPECT_EQ(context->calls.load(), 1);
        EXPECT_EQ(context->disposeFailures.load(), 0);
    }
    const RenderCounters c = renderer->Counters();
    EXPECT_EQ(c.started, static_cast<uint64_t>(kThreads * kRenders));
    EXPECT_EQ(c.completed, c.started);
    EXPECT_EQ(host->Handles().LiveCount(HandleKind::FrameBuffer), 0u);
}

// One player's wait for the render it started, as a player waits before starting the next.
struct PlayerWait {
    std::mutex mutex;
    std::condition_variable done;
    bool completed = false;
    QPixHandle frame = nullptr;
    int32_t status = 0;

    static void Complete(QPixHandle frame, void* context, int32_t status) {
        auto* wait = static_cast<PlayerWait*>(context);
        std::lock_guard<std::mutex> lock(wait->mutex);
        wait->frame = frame;
        wait->status = status;
        wait->completed = true;
        wait->done.notify_one();
    }
};

// Players that start each render as soon as the one before is delivered are what the idle
// render threads spin for: a start hands its job to one spinning thread, or wakes a sleeping
// one. With more players than threads, as many as threads, and fewer, and the pool resized
// while threads spin, every render is taken and delivered; a start whose spinner lost the
// job to another thread, or left its spin, would otherwise stall its player.
TEST_F(RenderConcurrencyTest, PlayersStartingAsTheirFrameArrivesAreAllServed) {
    struct Case {
        int players;
        size_t threads;
    };
    for (const Case c : {Case{1, 1}, Case{5, 2}, Case{3, 3}, Case{2, 6}}) {
        SCOPED_TRACE(::testing::Message() << c.players << " players, " << c.threads << " threads");
        renderer->SetRenderThreads(c.threads);
        constexpr int kRenders = 60;
        std::atomic<int> stalled{0}, failed{0};
        const auto play = [&](int player) {
            const uint32_t codes[] = {MF::FourCC("bgra")};
            const FrameFormatDescriptor format{codes, 1, 32, 18, 1, 1, 0, 0, 0, 0, 0};
            for (int i = 0; i < kRenders; ++i) {
                auto wait = std::make_unique<PlayerWait>();
                uint32_t id = 0;
                if (suites->rs->StartNodeRender(
                        4, nodes[static_cast<size_t>(player % 3)], i * kFrame, 0, kFrame, 32, 18, 1,
                        1, &format, nullptr, &PlayerWait::Complete, wait.get(), 0, &id) != 0) {
                    failed.fetch_add(1);
                    continue;
                }
                bool delivered;
                {
                    std::unique_lock<std::mutex> lock(wait->mutex);
                    delivered = wait->done.wait_for(lock, kWait, [&] { return wait->completed; });
                }
                if (!delivered) {
                    stalled.fetch_add(1);
                    // The completion may still come, and must find its wait.
                    static_cast<void>(wait.release());
                    return;
                }
                if (wait->status != 0 || wait->frame == nullptr || qpix->Dispose(wait->frame) != 0)
                    failed.fetch_add(1);
            }
        };
        const uint64_t startedBefore = renderer->Counters().started;
        std::vector<std::thread> players;
        for (int p = 0; p < c.players; ++p)
            players.emplace_back(play, p);
        // Resizing ends the spins of the threads that stay and of those that leave.
        renderer->SetRenderThreads(c.threads + 1);
        renderer->SetRenderThreads(c.threads);
        for (std::thread& player : players)
            player.join();
        EXPECT_EQ(stalled.load(), 0);
        EXPECT_EQ(failed.load(), 0);
        ASSERT_TRUE(renderer->WaitIdle(kWait));
        EXPECT_EQ(renderer->Counters().started - startedBefore,
                  static_cast<uint64_t>(c.players * kRenders));
    }
    EXPECT_EQ(host->Handles().LiveCount(HandleKind::FrameBuffer), 0u);
}

TEST(RenderShutdownConcurrencyTest, AHostGoingAwayMidRenderCompletesEachOnce) {
    const int64_t liveBefore = VF::LiveQPixCount();
    constexpr int kRenders = 64;
    std::vector<std::unique_ptr<Delivery>> deliveries;
    {
        Host host;  // not installed: frames are given back by hand below
        host.SetModel(SequenceModel::LoadText(kRenderSequence, "<test>"));
        RenderService& renderer = RenderServiceOf(host);
        renderer.SetRenderThreads(2);
        const uint32_t clip = host.IssueNodeID("clip");
        const uint32_t codes[] = {MF::FourCC("bgra")};
        const FrameFormatDescriptor format{codes, 1, 640, 360, 1, 1, 0, 0, 0, 0, 0};
        for (int i = 0; i < kRenders; ++i) {
            deliveries.push_back(std::make_unique<Delivery>());
            uint32_t id = 0;
            ASSERT_EQ(renderer.StartNodeRender(
                          host, {0, clip, i * kFrame, 0, kFrame, 640, 360, 1, 1, &format, nullptr,
                                 RecordDelivery, deliveries.back().get(), 0, &id}),
                      0);
        }
    }
    int abandoned = 0;
    for (const auto& d : deliveries) {
        EXPECT_EQ(d->calls.load(), 1);
        if (d->status == kRenderAbandoned) {
            ++abandoned;
            EXPECT_EQ(d->frame, nullptr);
        }
        VF::DestroyQPix(d->frame);
    }
    EXPECT_EQ(VF::LiveQPixCount(), liveBefore);
    RecordProperty("abandoned", abandoned);
}

}  // namespace
}  // namespace refhost
