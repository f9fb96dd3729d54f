// Host trees that do not end: a sequence that plays itself, and node chains deeper than the
// walk allows. Neither may bring the update down; the segment concerned is dropped. Also a
// host that writes a list ID and then fails the acquisition.
//
// The stand-in host refuses documents in which a sequence plays itself, so this executable
// reaches it through a basic suite of its own: its segment suite answers a media node's
// "MediaNode::NestedSequenceTimelineID" with the node's "Test::NestedSequenceTimelineID" when
// the node has one, a reference the host's check does not follow. The plug-in keeps that
// suite cached for the rest of the process, hence the executable of its own.
#include <cstring>

#include <gtest/gtest.h>

#include "HostResults.h"
#include "TimelineTestSupport.h"
#include "VideoSegmentSuite.h"

namespace timeline_test {
namespace {

using Rows = std::vector<std::string>;
const char* const kSegmentSuite = "Vellum Video Segment Suite";

const VideoSegmentSuite* gHostSegments = nullptr;
VideoSegmentSuite gSegments;

int32_t GetNodeProperty(uint32_t nodeID, const char* key, char** value) {
    if (key && std::strcmp(key, "MediaNode::NestedSequenceTimelineID") == 0 &&
        gHostSegments->GetNodeProperty(nodeID, "Test::NestedSequenceTimelineID", value) == 0)
        return 0;
    return gHostSegments->GetNodeProperty(nodeID, key, value);
}

// When set, slot 22 writes this ID and fails.
uint32_t gFailedListID = 0;

int32_t AcquireSegments(uint32_t timelineID, const char* qualifier, uint32_t* segmentsID) {
    if (gFailedListID != 0) {
        *segmentsID = gFailedListID;
        return -1;
    }
    return gHostSegments->AcquireSegments(timelineID, qualifier, segmentsID);
}

int32_t AcquireSuite(const char* name, int32_t version, const void** suite) {
    const int32_t result =
        refhost::Host::Current()->BasicSuite()->AcquireSuite(name, version, suite);
    if (result == 0 && name && std::strcmp(name, kVideoSegmentSuiteName) == 0 &&
        version == kVideoSegmentSuiteVersion) {
        // The host's tables live as long as the process.
        gHostSegments = static_cast<const VideoSegmentSuite*>(*suite);
        gSegments = *gHostSegments;
        gSegments.GetNodeProperty = &GetNodeProperty;
        gSegments.AcquireSegments = &AcquireSegments;
        *suite = &gSegments;
    }
    return result;
}

int32_t ReleaseSuite(const char* name, int32_t version) {
    return refhost::Host::Current()->BasicSuite()->ReleaseSuite(name, version);
}

SPBasicSuite gBasicSuite{&AcquireSuite, &ReleaseSuite};

class RecursionTest : public TimelineTest {
protected:
    SPBasicSuite* PluginBasicSuite() override { return &gBasicSuite; }
};

// A clip whose media plays timeline `id`, through the property the host does not check.
std::string LoopingClip(int id) {
    return R"({"type": "Clip", "inputs": [{"type": "Media", "properties": {
        "MediaNode::StreamFrameWidth": 1920, "MediaNode::StreamFrameHeight": 1080,
        "MediaNode::StreamFrameRate": 10584000000, "Test::NestedSequenceTimelineID": )" +
           std::to_string(id) + "}}]}";
}

TEST_F(RecursionTest, ASequenceThatPlaysItselfLosesOnlyTheSegmentThatLoops) {
    const struct {
        const char* what;
        std::string timelines;
        Rows rows;
    } cases[] = {
        {"directly",
         R"({"id": 1, "hash": "#A1", "segments": [
             {"start": 0, "end": 100, "hash": "#1", "root": )" +
             LoopingClip(1) + R"(},
             {"start": 100, "end": 200, "hash": "#2", "root": {"ref": "clip"}}]})",
         {"[100,200) o0 #2 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
          "[200,max) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM"}},
        {"through another sequence",
         R"({"id": 1, "hash": "#A1", "segments": [
             {"start": 0, "end": 100, "hash": "#1", "root": {"type": "Clip", "inputs": [
                 {"type": "Media", "nested": 2, "properties": {"MediaNode::StreamFrameWidth": 1920,
                  "MediaNode::StreamFrameHeight": 1080, "MediaNode::StreamFrameRate": 10584000000}}]}},
             {"start": 100, "end": 200, "hash": "#2", "root": {"ref": "clip"}}]},
            {"id": 2, "segments": [
             {"start": 0, "end": 1000, "hash": "#20", "root": )" +
             LoopingClip(1) + "}]}",
         // Timeline 2 is flattened into #1's place, where its looping segment is dropped.
         {"[100,200) o0 #2 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
          "[200,max) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM"}},
    };
    TestFactory factory = TestFactory::Software();
    for (const auto& c : cases) {
        Serve(c.timelines);
        const auto timeline = Make(1, factory);
        EXPECT_EQ(TimelineTestAccess::Rows(*timeline, false), c.rows) << c.what;
        // The loop is caught before the host is asked for the list again.
        EXPECT_EQ(host->CountCalls(kSegmentSuite, 22, "timeline=1 "), 1u) << c.what;
        // Incomplete, so the next update reads the list again, and fails the same way.
        EXPECT_TRUE(timeline->GetSegmentsHash().IsNull()) << c.what;
        EXPECT_EQ(timeline->UpdateTimeline(), 0) << c.what;
        EXPECT_EQ(TimelineTestAccess::Rows(*timeline, false), c.rows) << c.what;
        EXPECT_TRUE(timeline->GetSegmentsHash().IsNull()) << c.what;
        host->ClearCallLog();
    }
}

TEST_F(RecursionTest, ASequencePlayedTwiceInOneSegmentIsReadTwice) {
    Serve(
        R"({"id": 1, "hash": "#A1", "segments": [
                 {"start": 0, "end": 100, "hash": "#1", "root": {"type": "Compositor", "inputs": [
                     {"ref": "nestedClip"}, {"ref": "nestedClip"}]}}]},
             {"id": 2, "segments": [{"start": 0, "end": 1000, "hash": "#20", "root": {"ref": "clip"}}]})",
        R"("nestedClip": {"type": "Clip", "inputs": [{"type": "Media", "nested": 2, "properties": {
                 "MediaNode::StreamFrameWidth": 1920, "MediaNode::StreamFrameHeight": 1080,
                 "MediaNode::StreamFrameRate": 10584000000}}]})");
    TestFactory factory = TestFactory::Full();
    const auto timeline = Make(1, factory);

    const SegmentInfo record = At(*timeline, 0);
    ASSERT_EQ(Row(record),
              "[0,100) o0 #1 LayerBlendNode(NestedTimelineNode,NestedTimelineNode)"
              " | 0 0 0 2 1 / 0 0 0 | NMS");
    for (uint64_t i = 0; i < 2; ++i) {
        auto* nested = dynamic_cast<TestNestedNode*>(
            AsTestNode(AsTestNode(record.root.Get())->GetInput(i).Get()));
        ASSERT_NE(nested, nullptr);
        ASSERT_EQ(nested->segments.size(), 1u) << i;
        EXPECT_EQ(nested->segments[0].root, "HostRenderClip");
    }
    EXPECT_EQ(host->CountCalls(kSegmentSuite, 22, "timeline=2 "), 2u);
    EXPECT_EQ(timeline->GetSegmentsHash(), zubcore::Guid::StringToGUID(HashText("A1").c_str(), 36));
}

// A chain of disabled nodes over a clip: 256 levels of the walk are built, one more fails the
// segment.
TEST_F(RecursionTest, TheNodeWalkStopsAt256Levels) {
    refhost::SequenceModel::Builder builder;
    refhost::SequenceModel::Node media;
    media.typeName = "RenderableNodeMediaImpl";
    media.properties = {{"MediaNode::StreamFrameWidth", "1920"},
                        {"MediaNode::StreamFrameHeight", "1080"},
                        {"MediaNode::StreamFrameRate", "10584000000"}};
    refhost::SequenceModel::Node clip;
    clip.typeName = "RenderableNodeClipImpl";
    clip.inputs.push_back({builder.AddNode(media), 0});
    refhost::SequenceModel::NodeIndex top = builder.AddNode(clip);
    refhost::SequenceModel::NodeIndex deepest = top;
    for (int level = 2; level <= 257; ++level) {  // the clip is level 1
        refhost::SequenceModel::Node disabled;
        disabled.typeName = "RenderableNodeDisabledImpl";
        disabled.inputs.push_back({top, 0});
        deepest = top;
        top = builder.AddNode(disabled);
    }
    refhost::SequenceModel::Timeline timeline;
    timeline.id = 1;
    const auto segment = [](int64_t start, const char* digits,
                            refhost::SequenceModel::NodeIndex root) {
        refhost::SequenceModel::Segment s;
        s.start = start;
        s.end = start + 100;
        const std::string text = HashText(digits);
        std::copy(text.begin(), text.end(), s.hash.begin());
        s.root = root;
        return s;
    };
    timeline.segments = {segment(0, "1", deepest), segment(100, "2", top),
                         segment(200, "3", 0)};  // node 0 is the media
    builder.AddTimeline(std::move(timeline));
    host->SetModel(builder.Build());

    TestFactory factory = TestFactory::Full();
    const auto built = Make(1, factory);
    std::string tree = "HostRenderClip";
    for (int i = 0; i < 255; ++i)
        tree = "DisabledNode(" + tree + ")";
    EXPECT_EQ(Describe(At(*built, 0).root), tree);
    SegmentInfo record;
    EXPECT_EQ(built->GetSegmentInfo(150, record, false), kResultNoSegment);
    EXPECT_EQ(Row(At(*built, 200)), "[200,300) o0 #3 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM");
    EXPECT_TRUE(built->GetSegmentsHash().IsNull());
}

// The ID a failed acquisition wrote is the host's business: the plug-in releases nothing.
TEST_F(RecursionTest, AFailedAcquisitionThatWroteAnIDReleasesNothing) {
    Serve(R"({"id": 1, "hash": "#A1", "segments": [
        {"start": 0, "end": 100, "hash": "#1", "root": {"ref": "clip"}}]})");
    TestFactory factory = TestFactory::Software();
    const auto timeline = Make(1, factory);
    host->ClearCallLog();
    gFailedListID = 0xDEAD;
    Serve(R"({"id": 1, "hash": "#A2", "segments": []})");
    EXPECT_EQ(timeline->UpdateTimeline(), 0);
    gFailedListID = 0;
    EXPECT_EQ(host->CountCalls(kSegmentSuite, 3), 0u);
    EXPECT_EQ(Row(At(*timeline, 0)), "[0,100) o0 #1 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM");
}

}  // namespace
}  // namespace timeline_test
