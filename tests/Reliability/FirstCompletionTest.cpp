// The first frame this process's plug-in ever receives arrives after the last Terminate: the
// plug-in must still give the host's frame buffer back and release every suite once. Needs a
// process in which the plug-in never rendered, so it stays the only test of its executable.
#include <chrono>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "FrameStore.h"
#include "Kelp/Allocator.h"
#include "MF/MediaFramework.h"
#include "ReferenceHost/Suites/Host.h"
#include "ReferenceHost/Render/RenderService.h"
#include "ReliabilityScenario.h"
#include "VF/QPixBuffer.h"
#include "VF/VideoFrame.h"

namespace reliability {
namespace {

TEST(FirstCompletion, AfterTheLastTerminateGivesTheFrameBufferBack) {
    const int64_t blocks = Kelp::Allocator::OutstandingBlocks();
    const int64_t frames = VF::LiveVideoFrameCount();
    refhost::Host host;
    host.SetModel(DemoLikeModel());
    host.Install();
    refhost::RenderService& renderer = refhost::RenderServiceOf(host);
    renderer.HoldRenders();

    Plugin().Initialize(host.BasicSuite());
    {
        boost::shared_ptr<RenderSystem> system = CreateSystem();
        SegmentInfo info;
        ASSERT_EQ(system->GetSegmentInfo(kFrame, info, false), 0);
        ASSERT_TRUE(info.root);
        RenderRequest request = MakeRequest(kFrame);
        request.renderID = 0;
        request.describe = 0;
        const boost::shared_ptr<FrameStore> store(new FrameStore());
        InterfaceRef<IRenderNode> requester;
        ASSERT_EQ(info.root->RequestFrame(&requester, request, store), 0);
        ASSERT_EQ(renderer.HeldRenderCount(), 1u);
    }
    Plugin().Terminate();

    ASSERT_EQ(renderer.ReleaseHeldRenders(), 1u);
    ASSERT_TRUE(renderer.WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(renderer.Counters().delivered, 1u);

    for (const std::string& problem : host.HandleProblems())
        ADD_FAILURE() << "stand-in host: " << problem;
    // Every suite acquired was released once, and nothing was acquired after the Terminate.
    std::map<std::string, int> balance;
    for (const refhost::SuiteEvent& e : host.SuiteEvents())
        balance[e.name] += e.acquire ? 1 : -1;
    for (const auto& entry : balance)
        EXPECT_EQ(entry.second, 0) << entry.first;
    EXPECT_FALSE(balance.empty());
    EXPECT_EQ(Kelp::Allocator::OutstandingBlocks(), blocks);
    EXPECT_EQ(VF::LiveVideoFrameCount(), frames);
}

}  // namespace
}  // namespace reliability
