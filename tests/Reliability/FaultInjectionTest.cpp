// Every host call site the plug-in uses fails once, at its k-th call for every k the demo-like
// pass reaches, and the plug-in must take it: no crash, only the statuses its operations
// define, no leak, and recovery. A failure the plug-in sees (a refused list, failed sequence
// properties, a failed render) is gone with the next update and render of the same render
// system; one it cannot see (a property that reads as missing, a release the host dropped)
// is gone on a new render system after a new Initialize. Either way the result must equal a
// fault-free pass.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QPixCacheSuite.h"
#include "QPixSuite.h"
#include "MemoryManagerSuite.h"
#include "AcceleratedRenderInvocationSuite.h"
#include "VideoSegmentRenderSuite.h"
#include "VideoSegmentSuite.h"
#include "FrameStore.h"
#include "Kelp/Allocator.h"
#include "MF/MediaFramework.h"
#include "ReferenceHost/Suites/Host.h"
#include "ReferenceHost/Render/RenderService.h"
#include "ReliabilityScenario.h"
#include "VF/IVideoFrame.h"
#include "VF/QPixBuffer.h"
#include "VF/VideoFrame.h"

namespace reliability {
namespace {

enum class Recovery {
    SameSystem,  // the plug-in sees the failure: the next update and render recover
    NewSystem,   // it cannot: only a new render system after a new Initialize does
};

struct CallSite {
    const char* suite;
    int slot;
    Recovery recovery;
    // What the host keeps when this release fails: it answers without releasing, so one
    // handle of this kind stays live (the plug-in rightly does not retry). Empty for calls
    // that are not releases.
    const char* keptByHost;
    bool accelerated;  // reached only while the host has an accelerated renderer
    bool alternateAcquire;
};

constexpr const char* kSegments = "Vellum Video Segment Suite";
constexpr const char* kRender = "Vellum Video Segment Render Suite";
constexpr const char* kAccelerated = "Vellum Accelerated Render Invocation Suite";

// Every slot of Renderers/Shared/Host/*Suite.h the plug-in calls, but segment-suite slot 13 and
// render-suite slots 16 and 17: effect operators are reached only below a layer-blend node,
// which the software renderer's factory does not make, so it never asks for them.
const CallSite kCallSites[] = {
    {kSegments, kVideoSegmentSuite_ReleaseSegments, Recovery::NewSystem, "segment list", false,
     false},
    {kSegments, kVideoSegmentSuite_GetSegmentsHash, Recovery::SameSystem, "", false, false},
    {kSegments, kVideoSegmentSuite_GetSegmentCount, Recovery::NewSystem, "", false, false},
    {kSegments, kVideoSegmentSuite_GetSegmentInfo, Recovery::NewSystem, "", false, false},
    {kSegments, kVideoSegmentSuite_AcquireSegmentNode, Recovery::NewSystem, "", false, false},
    {kSegments, kVideoSegmentSuite_ReleaseNode, Recovery::NewSystem, "node ID", false, false},
    {kSegments, kVideoSegmentSuite_GetNodeInfo, Recovery::NewSystem, "", false, false},
    {kSegments, kVideoSegmentSuite_GetNodeInputCount, Recovery::NewSystem, "", false, false},
    {kSegments, kVideoSegmentSuite_AcquireInputNode, Recovery::NewSystem, "", false, false},
    {kSegments, kVideoSegmentSuite_GetNodeOperatorCount, Recovery::NewSystem, "", false, false},
    {kSegments, kVideoSegmentSuite_GetNodeProperty, Recovery::NewSystem, "", false, false},
    {kSegments, kVideoSegmentSuite_TransformNodeTime, Recovery::NewSystem, "", false, false},
    {kSegments, kVideoSegmentSuite_GetVideoSequenceProperties, Recovery::SameSystem, "", false,
     false},
    {kSegments, kVideoSegmentSuite_AcquireSegments, Recovery::SameSystem, "", false, false},
    {kSegments, kVideoSegmentSuite_AcquireSegmentsForTopLevel, Recovery::SameSystem, "", false,
     true},
    {kSegments, kVideoSegmentSuite_AcquireSegmentsForNested, Recovery::SameSystem, "", false, true},
    {"Quarry Memory Manager Suite", kMemoryManagerSuite_FreeText, Recovery::NewSystem,
     "property text", false, false},
    {kRender, kVideoSegmentRenderSuite_CancelRender, Recovery::SameSystem, "", false, false},
    {kRender, kVideoSegmentRenderSuite_StartNodeRender, Recovery::SameSystem, "", false, false},
    {kRender, kVideoSegmentRenderSuite_HashNode, Recovery::SameSystem, "", false, false},
    {kAccelerated, kAcceleratedRenderInvocationSuite_GetActiveRendererID, Recovery::NewSystem, "",
     true, false},
    {kAccelerated, kAcceleratedRenderInvocationSuite_OpenRenderer, Recovery::SameSystem, "", true,
     false},
    {kAccelerated, kAcceleratedRenderInvocationSuite_CloseRenderer, Recovery::NewSystem,
     "renderer handle", true, false},
    {kAccelerated, kAcceleratedRenderInvocationSuite_StartRender, Recovery::SameSystem, "", true,
     false},
    {kAccelerated, kAcceleratedRenderInvocationSuite_CancelRender, Recovery::SameSystem, "", true,
     false},
    {kAccelerated, kAcceleratedRenderInvocationSuite_GetRendererName, Recovery::NewSystem, "", true,
     false},
    {"Quarry QPix Suite", kQPixSuite_Dispose, Recovery::NewSystem, "frame buffer", false, false},
    {"Quarry QPix Cache Suite", kQPixCacheSuite_FindFrame, Recovery::SameSystem, "", false, false},
};

std::string CaseName(const ::testing::TestParamInfo<CallSite>& info) {
    std::string name;
    for (const char* c = info.param.suite; *c; ++c) {
        if (*c != ' ')
            name += *c;
    }
    return name + "_slot" + std::to_string(info.param.slot);
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "\n  " + line;
    return text;
}

class FaultInjection : public ::testing::TestWithParam<CallSite> {
protected:
    // A host serving the demo-like model, installed, with the accelerated renderer when the
    // call site needs it.
    std::unique_ptr<refhost::Host> NewHost() const {
        auto host = std::make_unique<refhost::Host>();
        host->SetCallLogLimit(0);
        host->SetModel(DemoLikeModel());
        // A frame cached by a faulted pass (rendered another way) would stand in for the
        // recovered pass's own render; every pass renders afresh.
        refhost::RenderServiceOf(*host).SetFrameCacheFill(false);
        if (GetParam().accelerated)
            refhost::RenderServiceOf(*host).SetAcceleratedRenderer(
                "6F1D2C3B-4A59-4867-8F9E-A0B1C2D3E4F5", u"Accelerated");
        host->Install();
        return host;
    }

    // One pass with a new render system, its result, and how often the call site was called.
    std::string Pass(refhost::Host& host, size_t* calls, std::vector<std::string>* problems) {
        Plugin().Initialize(host.BasicSuite());
        const size_t before = host.CountCalls(GetParam().suite, GetParam().slot);
        std::string text;
        {
            boost::shared_ptr<RenderSystem> system = CreateSystem(GetParam().alternateAcquire);
            text = Observe(*system, host, problems);
        }
        EXPECT_TRUE(WaitForHostRenders(host));
        Plugin().Terminate();
        if (calls)
            *calls = host.CountCalls(GetParam().suite, GetParam().slot) - before;
        return text;
    }
};

TEST_P(FaultInjection, EveryCallFailsOnceAndThePluginRecovers) {
    const CallSite& site = GetParam();
    size_t calls = 0;
    std::string clean;
    {
        auto host = NewHost();
        std::vector<std::string> problems;
        clean = Pass(*host, &calls, &problems);
        ASSERT_TRUE(problems.empty()) << Joined(problems);
        ASSERT_TRUE(host->HandleProblems().empty()) << Joined(host->HandleProblems());
    }
    ASSERT_GT(calls, 0u) << "the demo-like pass never reaches this call site";
    std::cout << "failing each of " << calls << " calls in turn\n";

    for (size_t k = 1; k <= calls; ++k) {
        SCOPED_TRACE("failing call " + std::to_string(k) + " of " + std::to_string(calls));
        const int64_t blocks = Kelp::Allocator::OutstandingBlocks();
        const int64_t frames = VF::LiveVideoFrameCount();
        const int64_t buffers = VF::LiveQPixCount();
        {
            auto host = NewHost();
            host->FailSlot(site.suite, site.slot, static_cast<int>(k));
            Plugin().Initialize(host->BasicSuite());
            boost::shared_ptr<RenderSystem> system = CreateSystem(site.alternateAcquire);
            std::vector<std::string> problems;
            const std::string faulted = Observe(*system, *host, &problems);
            EXPECT_TRUE(problems.empty()) << Joined(problems);

            if (site.recovery == Recovery::SameSystem) {
                host->ClearFaults();
                ASSERT_TRUE(WaitForHostRenders(*host));
                EXPECT_EQ(Observe(*system, *host, &problems), clean)
                    << "the same render system did not recover; the faulted pass gave\n"
                    << faulted;
                EXPECT_TRUE(problems.empty()) << Joined(problems);
            }
            // Releases come as the render system goes and at the last Terminate, so the
            // fault stays until then.
            system.reset();
            ASSERT_TRUE(WaitForHostRenders(*host));
            Plugin().Terminate();
            host->ClearFaults();
            EXPECT_GE(host->CountCalls(site.suite, site.slot), k)
                << "the faulted pass made fewer calls than the clean one";

            // A new render system without predecessor, after a new Initialize.
            EXPECT_EQ(Pass(*host, nullptr, &problems), clean)
                << "a new render system did not recover; the faulted pass gave\n"
                << faulted;
            EXPECT_TRUE(problems.empty()) << Joined(problems);

            const std::vector<std::string> handles = host->HandleProblems();
            if (*site.keptByHost) {
                ASSERT_EQ(handles.size(), 1u) << Joined(handles);
                EXPECT_NE(handles[0].find(site.keptByHost), std::string::npos) << handles[0];
                host->ResetAccounting();
            } else {
                EXPECT_TRUE(handles.empty()) << Joined(handles);
            }
        }
        EXPECT_EQ(Kelp::Allocator::OutstandingBlocks(), blocks) << "allocator blocks leaked";
        EXPECT_EQ(VF::LiveVideoFrameCount(), frames) << "video frames leaked";
        // A frame buffer whose disposal the host dropped is the host's to keep.
        if (std::string(site.keptByHost) != "frame buffer") {
            EXPECT_EQ(VF::LiveQPixCount(), buffers) << "frame buffers leaked";
        }
        if (::testing::Test::HasFailure())
            break;  // the first failing k tells what is wrong; the rest would repeat it
    }
}

// A hash the host fails once must not cost the frame: the render is filed under the key of the
// second, successful hash, so PrepareEffect must wait under that key, not under the all-zero key
// of the first.
TEST(HashFailure, OnceCostsNoFrame) {
    refhost::Host host;
    host.SetModel(DemoLikeModel());
    host.Install();
    Plugin().Initialize(host.BasicSuite());
    {
        boost::shared_ptr<RenderSystem> system = CreateSystem();
        SegmentInfo info;
        ASSERT_EQ(system->GetSegmentInfo(kFrame, info, false), 0);
        host.FailSlot(kRender, kVideoSegmentRenderSuite_HashNode, 1);
        RenderRequest request = MakeRequest(kFrame);
        request.renderID = 0;
        request.describe = 0;
        InterfaceRef<VF::IVideoFrame> frame;
        EXPECT_EQ(
            system->RenderFrame(info.root, request, boost::shared_ptr<FrameStore>(new FrameStore()),
                                &frame, nullptr, nullptr, 0, 0, 0, 0),
            0);
        EXPECT_TRUE(frame);
    }
    ASSERT_TRUE(WaitForHostRenders(host));
    Plugin().Terminate();
    EXPECT_TRUE(host.HandleProblems().empty()) << Joined(host.HandleProblems());
}

INSTANTIATE_TEST_SUITE_P(HostCallSites, FaultInjection, ::testing::ValuesIn(kCallSites), CaseName);

}  // namespace
}  // namespace reliability
