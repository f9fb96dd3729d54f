// The segment model when the host withholds its suites: orderly failures and defaults, never a
// crash. The accessors cache what they first get for the whole process, so this file must
// stay the only test of its executable, and the cases run in this order in one test.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostResults.h"
#include "VideoModel/PropertyKeys.h"
#include "VideoModelFixture.h"
#include "VideoModel/VideoSegmentList.h"

namespace videomodeltest {
namespace {

const char kModel[] = R"({
  "nodes": {"clip": {"type": "Clip", "inputs": [{"type": "Media"}],
                     "properties": {"ClipNode::ClipSpeed": "2.0"}}},
  "timelines": [{"id": 1, "segments": [{"start": 0, "end": 10, "root": {"ref": "clip"}}]}]
})";

TEST_F(VideoModelTest, MissingSuitesGiveOrderlyFailures) {
    LoadModelText(kModel);

    // Neither the segment suite nor the memory manager: nothing can be asked.
    Kiln::SuiteRegistry::Terminate();
    host->RefuseSuite(kSegments, 6);
    host->RefuseSuite(kMemory, 4);
    Kiln::SuiteRegistry::Initialize(host->BasicSuite());
    {
        VideoSegmentList list(1, 0, nullptr);
        EXPECT_FALSE(list.IsValid());
        int32_t count = -1;
        EXPECT_EQ(list.GetSegmentCount(count), kResultFailure);
        EXPECT_EQ(count, -1);
        EXPECT_FALSE(AcquireSegmentRootNode(list, 0));

        const uint32_t id = host->IssueNodeID("clip");
        const boost::shared_ptr<VideoNode> node = CreateVideoNode(1, id, 1000);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->GetKind(), VideoNodeKind::Unknown);
        EXPECT_EQ(node->GetNodeID(), id);
        EXPECT_EQ(node->GetClipSpeed(), 1.0);
        double speed = 3.0;
        EXPECT_EQ(node->GetDoubleProperty(kClipNode_ClipSpeed, speed), kResultFailure);
        EXPECT_EQ(speed, 3.0);
        EXPECT_EQ(node->GetInputCount(count), kResultFailure);
        EXPECT_FALSE(AcquireInputMedia(node));
        EXPECT_EQ(node->MapSegmentTime(5000, true), 4000);
    }
    EXPECT_EQ(host->CountCalls(kSegments, 15), 0u);
    EXPECT_EQ(host->CountCalls(kSegments, 8), 0u);
    Kiln::SuiteRegistry::Terminate();
    // The one node ID could not be given back without the suite; that is expected here.
    const std::vector<std::string> problems = host->HandleProblems();
    ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
    EXPECT_NE(problems[0].find("unreleased node ID"), std::string::npos) << problems[0];
    host->ResetAccounting();

    // Only the memory manager missing: no property is asked for, so no host text is stranded;
    // node IDs still go back.
    host->ClearFaults();
    host->RefuseSuite(kMemory, 4);
    Kiln::SuiteRegistry::Initialize(host->BasicSuite());
    {
        const boost::shared_ptr<VideoNode> clip = Node("clip");
        ASSERT_TRUE(clip);
        EXPECT_EQ(clip->GetKind(), VideoNodeKind::Clip);
        EXPECT_EQ(clip->GetClipSpeed(), 1.0);
        EXPECT_FALSE(dynamic_cast<const VideoClipNode&>(*clip).HasFrameHold());
        EXPECT_TRUE(AcquireInputMedia(clip));
    }
    EXPECT_EQ(host->CountCalls(kSegments, 15), 0u);
    EXPECT_EQ(host->CountCalls(kMemory, 11), 0u);
    EXPECT_EQ(host->CountCalls(kSegments, 8), 2u);
}

}  // namespace
}  // namespace videomodeltest
