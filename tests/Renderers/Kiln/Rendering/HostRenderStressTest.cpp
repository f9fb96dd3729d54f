// Many host threads requesting, preparing and cancelling the same and different frames of
// several segments while the host completes renders on threads of its own.
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Kiln/BaseHostRenderNode.h"
#include "Kiln/BlackVideoSourceNode.h"
#include "FrameStore.h"
#include "HostResults.h"
#include "Kiln/MultiCamRenderNode.h"
#include "RenderingFixture.h"
#include "HostRender/SWHostRenderSubtree.h"

namespace rendering_test {
namespace {

// Completions arrive on the host's own threads here, so they race with the eight test threads.
// Each test thread picks segments, stores and frames at random and only counts wrong results in an
// atomic; the verdict falls after the join.
class HostRenderStressTest : public RenderingTest {
protected:
    CompletionMode Mode() const override { return CompletionMode::Threaded; }
};

TEST_F(HostRenderStressTest, ConcurrentRendersDeliverEveryFrameOnceAndLeakNothing) {
    // The render backend knows the failing node by its ID, which is set before any thread can
    // start a render.
    const auto failing = Node("media");
    backends.render->failingNodeID = failing->GetNodeID();

    // Segments: a clip, another clip through the host render node, an effect operator, a
    // multicam of two clips, and one whose renders always fail.
    InterfaceRef<IRenderNode> multicam = CreateNodeOf<Kiln::MultiCamRenderNode>();
    multicam->SetInput(0, Make<SWHostRenderSubtree>(Node("clip")));
    multicam->SetInput(1, Make<SWHostRenderSubtree>(Node("clip2")));
    multicam->SetInput(2, CreateNodeOf<Kiln::BlackVideoSourceNode>());
    const std::vector<InterfaceRef<IRenderNode>> nodes = {
        Make<SWHostRenderSubtree>(Node("clip")), Make<Kiln::BaseHostRenderNode>(Node("clip2")),
        Make<SWHostRenderSubtree>(Operator("clip", 0)), multicam,
        Make<SWHostRenderSubtree>(failing)};
    // Derived from the list's size, so the failing segment has to stay last in `nodes`.
    const size_t kFailingNode = nodes.size() - 1;
    std::vector<boost::shared_ptr<FrameStore>> stores;
    for (int i = 0; i < 4; ++i)
        stores.push_back(NewStore());

    constexpr int kThreads = 8;
    constexpr int kIterations = 150;
    std::atomic<int> wrongResults{0};
    std::atomic<int> requests{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread owns its generator, because a std::mt19937 can't be shared without a
            // lock. The fixed seeds repeat each thread's choices, though not how the threads
            // interleave.
            std::mt19937 random(1234 + t);
            for (int i = 0; i < kIterations; ++i) {
                const size_t n = random() % nodes.size();
                const auto& store = stores[random() % stores.size()];
                RenderRequest request = MakeRequest(random() % 4);
                if (random() % 10 == 0)
                    request.renderSettings[0] = 3;
                switch (random() % 3) {
                    case 0:
                        // A request has to return 0 for the failing segment too; its failure is
                        // expected only from PrepareEffect below.
                        ++requests;
                        if (nodes[n]->RequestFrame(nullptr, request, store) != 0)
                            ++wrongResults;
                        break;
                    case 1: {
                        ++requests;
                        InterfaceRef<VF::IVideoFrame> frame;
                        const int32_t rc =
                            nodes[n]->PrepareEffect(nullptr, request, store, true, &frame);
                        // The failing segment must give the failure status and no frame, the
                        // others status 0 together with a frame. Either half alone counts as
                        // wrong.
                        const bool ok =
                            n == kFailingNode ? rc == kResultFailure && !frame : rc == 0 && frame;
                        if (!ok)
                            ++wrongResults;
                        break;
                    }
                    default:
                        // The random choice may name a frame that nobody requested. Cancels are
                        // not counted in `requests`, so a render started by one would use up the
                        // limit checked below.
                        nodes[n]->CancelFrame(nullptr, request, store);
                        break;
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Comes after the join, when no test thread can ask for more frames, and before the in-flight
    // counts are read.
    backends.render->CompleteAll();

    EXPECT_EQ(wrongResults.load(), 0);
    EXPECT_GT(backends.render->StartCount(), 0u);
    // The limit allows two renders per counted call because the multicam segment has two clip
    // inputs, each in a host subtree of its own.
    EXPECT_LE(backends.render->StartCount(), static_cast<size_t>(requests.load()) * 2);
    for (const auto& store : stores)
        EXPECT_EQ(store->InFlight(), 0);
    // The fixture checks that every frame, buffer, render ID and block was released.
}

}  // namespace
}  // namespace rendering_test
