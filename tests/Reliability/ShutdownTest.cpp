// Shutdown with renders still running: the host drops its render system, render nodes and
// stores and calls the last Terminate while its renders are outstanding; the completions that
// come after must be safe (AddressSanitizer watches), every frame buffer and render ID must
// come back, nothing the plug-in allocated may stay, and every suite is released once.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <gtest/gtest.h>

#include "FrameStore.h"
#include "Kelp/Allocator.h"
#include "MF/MediaFramework.h"
#include "ReferenceHost/Suites/Host.h"
#include "ReferenceHost/Render/RenderBackends.h"
#include "ReferenceHost/Render/RenderService.h"
#include "ReliabilityScenario.h"
#include "VF/QPixBuffer.h"
#include "VF/VideoFrame.h"

namespace reliability {
namespace {

// Segment starts of the demo-like model that render through the host: a clip, a host-rendered
// clip with an effect, a transition, the nested sequence, the multicam and offline media.
const int64_t kRenderedFrames[] = {1, 5, 11, 15, 19, 23};

enum class Ending {
    Delivered,  // the host delivers every frame after the last Terminate
    Failed,     // the host completes every render without a frame after it
    Abandoned,  // the host's renderer shuts down after it and abandons what is outstanding
};

struct ShutdownCase {
    const char* name;
    Ending ending;
    bool accelerated;  // renders go to the host's accelerated renderer
};

class Shutdown : public ::testing::TestWithParam<ShutdownCase> {
protected:
    void SetUp() override {
        blocks = Kelp::Allocator::OutstandingBlocks();
        frames = VF::LiveVideoFrameCount();
        buffers = VF::LiveQPixCount();
        host = std::make_unique<refhost::Host>();
        host->SetModel(DemoLikeModel());
        host->Install();
        renderer().SetRenderThreads(4);
        if (GetParam().accelerated)
            renderer().SetAcceleratedRenderer("6F1D2C3B-4A59-4867-8F9E-A0B1C2D3E4F5",
                                              u"Accelerated");
    }

    refhost::RenderService& renderer() { return refhost::RenderServiceOf(*host); }

    // Starts one held render of every host-rendered segment, each in a store of its own, and
    // lets go of everything. Returns weak references to the stores.
    std::vector<boost::weak_ptr<FrameStore>> StartRendersAndLetGo() {
        std::vector<boost::weak_ptr<FrameStore>> watched;
        renderer().HoldRenders();
        boost::shared_ptr<RenderSystem> system = CreateSystem();
        for (int64_t frame : kRenderedFrames) {
            SegmentInfo info;
            EXPECT_EQ(system->GetSegmentInfo(frame * kFrame, info, false), 0);
            if (!info.root)
                continue;
            const boost::shared_ptr<FrameStore> store(new FrameStore());
            InterfaceRef<IRenderNode> requester;
            EXPECT_GE(info.root->RequestFrame(&requester, MakeRequest(frame * kFrame), store), 0);
            watched.push_back(store);
        }
        EXPECT_GE(renderer().HeldRenderCount(), 6u) << "every segment has a render outstanding";
        return watched;  // system, roots and stores go here
    }

    // Ends the outstanding renders as the case says and waits for every completion.
    void Finish(const std::vector<boost::weak_ptr<FrameStore>>& watched) {
        switch (GetParam().ending) {
            case Ending::Delivered:
                renderer().ReleaseHeldRenders();
                break;
            case Ending::Failed:
                renderer().SetCancelOutcome(refhost::CancelOutcome::Fail);
                for (const refhost::RenderRecord& r : renderer().Renders())
                    renderer().CancelRender(r.renderID);
                break;
            case Ending::Abandoned:
                // A new renderer replaces the old one, whose end completes what is outstanding
                // without a frame.
                host->SetBackends(refhost::MakeRenderBackends());
                break;
        }
        ASSERT_TRUE(renderer().WaitIdle(std::chrono::seconds(20)));
        if (GetParam().ending != Ending::Abandoned) {
            const refhost::RenderCounters counters = renderer().Counters();
            EXPECT_EQ(counters.completed, counters.started);
            EXPECT_EQ(counters.delivered,
                      GetParam().ending == Ending::Delivered ? counters.started : 0u);
        }
        for (const boost::weak_ptr<FrameStore>& store : watched)
            EXPECT_TRUE(store.expired()) << "a completion kept a store alive";
    }

    void TearDown() override {
        std::string why;
        EXPECT_TRUE(host->SuitesBalanced(&why)) << why;
        for (const std::string& problem : host->HandleProblems())
            ADD_FAILURE() << "stand-in host: " << problem;
        host.reset();
        EXPECT_EQ(Kelp::Allocator::OutstandingBlocks(), blocks) << "allocator blocks leaked";
        EXPECT_EQ(VF::LiveVideoFrameCount(), frames) << "video frames leaked";
        EXPECT_EQ(VF::LiveQPixCount(), buffers) << "frame buffers leaked";
    }

    std::unique_ptr<refhost::Host> host;
    int64_t blocks = 0;
    int64_t frames = 0;
    int64_t buffers = 0;
};

TEST_P(Shutdown, CompletionsAfterTheLastTerminateAreSafe) {
    Plugin().Initialize(host->BasicSuite());
    const std::vector<boost::weak_ptr<FrameStore>> watched = StartRendersAndLetGo();
    Plugin().Terminate();
    Finish(watched);
}

// Completions on the host's threads while the host lets go of everything on its own.
class ShutdownRace : public Shutdown {};

TEST_P(ShutdownRace, CompletionsWhileTheHostLetsGo) {
    Plugin().Initialize(host->BasicSuite());
    std::vector<boost::weak_ptr<FrameStore>> watched;
    {
        renderer().HoldRenders();
        boost::shared_ptr<RenderSystem> system = CreateSystem();
        std::vector<InterfaceRef<IRenderNode>> roots;
        std::vector<boost::shared_ptr<FrameStore>> stores;
        for (int round = 0; round < 4; ++round) {
            for (int64_t frame : kRenderedFrames) {
                SegmentInfo info;
                ASSERT_EQ(system->GetSegmentInfo((frame + round % 2) * kFrame, info, false), 0);
                const boost::shared_ptr<FrameStore> store(new FrameStore());
                InterfaceRef<IRenderNode> requester;
                info.root->RequestFrame(&requester, MakeRequest((frame + round % 2) * kFrame),
                                        store);
                roots.push_back(info.root);
                stores.push_back(store);
                watched.push_back(store);
            }
        }
        std::thread release([this] {
            while (renderer().ReleaseHeldRenders(1) == 1)
                std::this_thread::yield();
        });
        while (!stores.empty()) {
            stores.pop_back();
            roots.pop_back();
        }
        system.reset();
        release.join();
    }
    ASSERT_TRUE(renderer().WaitIdle(std::chrono::seconds(20)));
    for (const boost::weak_ptr<FrameStore>& store : watched)
        EXPECT_TRUE(store.expired()) << "a completion kept a store alive";
    Plugin().Terminate();
}

INSTANTIATE_TEST_SUITE_P(
    Endings, Shutdown,
    ::testing::Values(ShutdownCase{"Delivered", Ending::Delivered, false},
                      ShutdownCase{"Failed", Ending::Failed, false},
                      ShutdownCase{"Abandoned", Ending::Abandoned, false},
                      ShutdownCase{"AcceleratedDelivered", Ending::Delivered, true},
                      ShutdownCase{"AcceleratedAbandoned", Ending::Abandoned, true}),
    [](const ::testing::TestParamInfo<ShutdownCase>& test) {
        return std::string(test.param.name);
    });

INSTANTIATE_TEST_SUITE_P(Renderers, ShutdownRace,
                         ::testing::Values(ShutdownCase{"Host", Ending::Delivered, false},
                                           ShutdownCase{"Accelerated", Ending::Delivered, true}),
                         [](const ::testing::TestParamInfo<ShutdownCase>& test) {
                             return std::string(test.param.name);
                         });

}  // namespace
}  // namespace reliability
