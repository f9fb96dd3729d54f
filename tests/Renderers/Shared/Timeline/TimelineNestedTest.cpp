// Nested sequences: their times mapped onto the parent's axis, flattened into the parent when
// no node can play them, given to the host when their clip changes time or size, and handed
// segment by segment to a nested-timeline node when there is one.
#include <gtest/gtest.h>

#include "TimelineTestSupport.h"

namespace timeline_test {
namespace {

using Rows = std::vector<std::string>;
const char* const kSegmentSuite = "Vellum Video Segment Suite";

// A clip whose media plays timeline 2, with the media's frame width and frame duration and
// further properties of clip and media.
std::string NestedClip(const std::string& clipProperties = "", int width = 1920,
                       int64_t frameDuration = 10584000000,
                       const std::string& mediaProperties = "") {
    return R"({"type": "Clip", "properties": {)" + clipProperties +
           R"(}, "inputs": [{"type": "Media", "nested": 2, "properties": {
               "MediaNode::StreamFrameHeight": 1080, "MediaNode::StreamFrameWidth": )" +
           std::to_string(width) + R"(, "MediaNode::StreamFrameRate": )" +
           std::to_string(frameDuration) + (mediaProperties.empty() ? "" : ", " + mediaProperties) +
           "}}]}";
}

// Timeline 2 played from its time 100 at parent time 1000, up to parent time 1400.
TEST_F(TimelineTest, NestedTimesAreMappedAndCutToTheParentsRange) {
    Serve(R"({"id": 1, "segments": [
                 {"start": 0, "end": 1000, "hash": "#1", "root": {"ref": "clip"}},
                 {"start": 1000, "end": 1400, "offset": 100, "hash": "#10", "root": )" +
          NestedClip() + R"(}]},
             {"id": 2, "pixelAspectRatio": [2, 1], "segments": [
                 {"start": 0, "end": 50, "hash": "#A1", "root": {"ref": "clip"}},
                 {"start": 50, "end": 300, "hash": "#A2", "root": {"ref": "clip"}},
                 {"start": 300, "end": 2000, "hash": "#A3", "root": {"ref": "clip"}},
                 {"start": 2000, "end": 3000, "hash": "#A4", "root": {"ref": "clip"}}]})");
    TestFactory factory = TestFactory::Software();
    const auto timeline = Make(1, factory);

    // Flattened: the nested segments stand in the place of the segment that plays them.
    const Rows expected = {"[0,1000) o0 #1 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                           "[1000,1200) o50 #A2 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                           "[1200,1400) o0 #A3 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                           "[1400,max) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM"};
    EXPECT_EQ(TimelineTestAccess::Rows(*timeline, false), expected);
    EXPECT_EQ(TimelineTestAccess::Rows(*timeline, true), expected);

    // Once the range is filled, later segments are not read. (A segment that is built is
    // asked for once more, for its root node; one that lies before the range is not.)
    const auto acquisitions = host->SegmentListAcquisitions();
    ASSERT_EQ(acquisitions.size(), 2u);
    const std::string nestedList = "list=" + std::to_string(acquisitions[1].segmentsID);
    EXPECT_EQ(host->CountCalls(kSegmentSuite, 6, nestedList + " index=0"), 1u);
    EXPECT_EQ(host->CountCalls(kSegmentSuite, 6, nestedList + " index=2"), 2u);
    EXPECT_EQ(host->CountCalls(kSegmentSuite, 6, nestedList + " index=3"), 0u);

    // Nested segments are built for the nested sequence's format; the top-level one is left.
    const SegmentInfo nestedRecord = At(*timeline, 1000);
    ASSERT_NE(AsTestNode(nestedRecord.root.Get()), nullptr);
    EXPECT_EQ(AsTestNode(nestedRecord.root.Get())->GetRequirements().pixelAspectRatio,
              zubmediatypes::PixelAspectRatio(2, 1));
    int32_t rect[4] = {};
    zubmediatypes::PixelAspectRatio par;
    int64_t duration = 0;
    int32_t field = 0;
    ASSERT_EQ(timeline->GetSequenceFormat(rect, par, duration, field), 0);
    EXPECT_EQ(par, zubmediatypes::PixelAspectRatio(1, 1));
}

// Without a nested-timeline node, a nested sequence is flattened only when its clip plays it
// unchanged; otherwise the segment goes to the host and the nested sequence is not read.
TEST_F(TimelineTest, NestedSequencesAreFlattenedOrGivenToTheHost) {
    const struct {
        const char* what;
        std::string root;
        bool flattened;
        const char* row;
    } cases[] = {
        {"played unchanged", NestedClip(), true,
         "[0,1000) o0 #2 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM"},
        {"clip speed", NestedClip(R"("ClipNode::ClipSpeed": 2)"), false,
         "[0,1000) o0 #1 HostRenderSource | 0 1 0 0 0 / 0 0 0 | HF"},
        {"time remapping", NestedClip(R"("ClipNode::TimeRemapping": "0")"), false,
         "[0,1000) o0 #1 HostRenderSource | 1 1 0 0 0 / 0 0 0 | HF"},
        {"backwards", NestedClip(R"("ClipNode::ClipBackwards": 1)"), false,
         "[0,1000) o0 #1 HostRenderSource | 0 0 0 0 0 / 0 0 0 | HF"},
        {"frame hold", NestedClip(R"("ClipNode::FrameHoldAtTime": 500)"), false,
         "[0,1000) o0 #1 HostRenderSource | 0 0 0 0 0 / 0 0 0 | HF"},
        {"frame rate", NestedClip("", 1920, 10160640000), false,
         "[0,1000) o0 #1 HostRenderSource | 1 0 0 0 0 / 0 0 0 | HF"},
        {"media speed", NestedClip("", 1920, 10584000000, R"("MediaNode::ClipSpeed": 2)"), false,
         "[0,1000) o0 #1 HostRenderSource | 1 0 0 0 0 / 0 0 0 | HF"},
        {"frame size", NestedClip("", 1280), false,
         "[0,1000) o0 #1 HostRenderSource | 0 1 0 0 0 / 0 0 0 | HF"},
    };
    TestFactory factory = TestFactory::Software();
    for (const auto& c : cases) {
        Serve(R"({"id": 1, "segments": [{"start": 0, "end": 1000, "hash": "#1", "root": )" +
              c.root + R"(}]},
                 {"id": 2, "segments": [{"start": 0, "end": 5000, "hash": "#2", "root": {"ref": "clip"}}]})");
        host->ClearCallLog();
        const auto timeline = Make(1, factory);
        EXPECT_EQ(TimelineTestAccess::Rows(*timeline, false),
                  (Rows{c.row, "[1000,max) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM"}))
            << c.what;
        EXPECT_EQ(host->CountCalls(kSegmentSuite, 22, "timeline=2"), c.flattened ? 1u : 0u)
            << c.what;
    }
}

// With a nested-timeline node the segment keeps its own record; the nested segments (and the
// nested gaps) are handed to the node and overlaid, merged with the segment, on the detailed map.
TEST_F(TimelineTest, ANestedTimelineNodeReceivesTheNestedSegments) {
    Serve(R"({"id": 1, "segments": [
                 {"start": 0, "end": 1000, "hash": "#1", "root": {"type": "Compositor", "inputs": [
                     {"type": "Clip", "inputs": [{"type": "Media", "nested": 2, "properties": {
                         "MediaNode::StreamFrameWidth": 1920, "MediaNode::StreamFrameHeight": 1080,
                         "MediaNode::StreamFrameRate": 10584000000}}],
                      "operators": [{"type": "Effect", "properties":
                          {"EffectNode::FilterMatchName": "QZ.ZOKR Motion"}}]},
                     {"ref": "clip"}]}}]},
             {"id": 2, "segments": [
                 {"start": 0, "end": 300, "hash": "#21", "root": {"type": "Compositor",
                  "inputs": [{"ref": "clip"}, {"ref": "clip"}]}},
                 {"start": 500, "end": 800, "hash": "#22", "root": {"type": "Clip",
                  "inputs": [{"ref": "media"}], "operators": [{"type": "Effect", "properties":
                      {"EffectNode::FilterMatchName": "Blur"}}]}}]})");
    TestFactory factory = TestFactory::Full();
    const auto timeline = Make(1, factory);

    EXPECT_EQ(
        TimelineTestAccess::Rows(*timeline, false),
        (Rows{"[0,1000) o0 #1 LayerBlendNode(QZ.ZOKR Motion(NestedTimelineNode),HostRenderClip)"
              " | 0 1 0 2 4 / 1 0 0 | NMS",
              "[1000,max) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM"}));
    EXPECT_EQ(
        TimelineTestAccess::Rows(*timeline, true),
        (Rows{
            "[0,300) o0 #21 LayerBlendNode(HostRenderClip,HostRenderClip) | 0 1 0 3 0 / 0 0 0 | NM",
            "[300,500) o0 - BlackVideoSource | 0 1 0 2 0 / 0 0 0 | NM",
            "[500,800) o0 #22 Blur(HostRenderClip) | 1 1 0 2 0 / 0 0 0 | NM",
            "[800,1000) o0 - BlackVideoSource | 0 1 0 2 0 / 0 0 0 | NM",
            "[1000,max) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM"}));

    const SegmentInfo record = At(*timeline, 0);
    ASSERT_NE(AsTestNode(record.root.Get()), nullptr);
    TestNodeBase* motion = AsTestNode(AsTestNode(record.root.Get())->GetInput(0).Get());
    ASSERT_NE(motion, nullptr);
    auto* nested = dynamic_cast<TestNestedNode*>(AsTestNode(motion->GetInput(0).Get()));
    ASSERT_NE(nested, nullptr);
    ASSERT_EQ(nested->segments.size(), 2u);
    EXPECT_EQ(nested->segments[0].root, "LayerBlendNode(HostRenderClip,HostRenderClip)");
    EXPECT_EQ(nested->segments[1].root, "Blur(HostRenderClip)");
    EXPECT_EQ((std::vector<int64_t>{nested->segments[1].start, nested->segments[1].offset,
                                    nested->segments[1].end}),
              (std::vector<int64_t>{500, 0, 800}));
    EXPECT_EQ(nested->gapNodeCalls, 1);
    EXPECT_EQ(nested->gapNode.Get(), At(*timeline, 1500).root.Get());
}

// An update reads a flattened nested sequence under an unchanged segment again only when the
// nested list's hash moved or the sequence's format changed; otherwise it takes the nested
// segments from the previous read and acquires no root node for the segment. Either way both
// maps end as a first update of the same sequence leaves them.
TEST_F(TimelineTest, AFlattenedNestedSequenceIsReadAgainOnlyWhenItChanged) {
    const std::string nestedSegment =
        R"({"start": 1000, "end": 2000, "hash": "#10", "root": )" + NestedClip() + "}";
    const struct {
        const char* what;
        std::string frame;   // of the top-level sequence
        std::string first;   // the top-level segment before the nested one
        std::string nested;  // timeline 2's segments
        size_t rootsAcquired;
    } edits[] = {
        {"first read", "", R"({"start": 0, "end": 1000, "hash": "#1", "root": {"ref": "clip"}})",
         R"({"start": 0, "end": 400, "hash": "#21", "root": {"ref": "clip"}},
            {"start": 400, "end": 900, "hash": "#22", "root": {"ref": "clip"}})",
         0},
        {"another segment changed", "",
         R"({"start": 0, "end": 1000, "hash": "#3", "root": {"ref": "clip"}})",
         R"({"start": 0, "end": 400, "hash": "#21", "root": {"ref": "clip"}},
            {"start": 400, "end": 900, "hash": "#22", "root": {"ref": "clip"}})",
         1},
        {"the nested list changed", "",
         R"({"start": 0, "end": 1000, "hash": "#3", "root": {"ref": "clip"}})",
         R"({"start": 0, "end": 300, "hash": "#21", "root": {"ref": "clip"}},
            {"start": 300, "end": 700, "hash": "#23", "root": {"ref": "clip"}})",
         3},
        {"nothing under the segment changed", "",
         R"({"start": 0, "end": 1000, "hash": "#1", "root": {"ref": "clip"}})",
         R"({"start": 0, "end": 300, "hash": "#21", "root": {"ref": "clip"}},
            {"start": 300, "end": 700, "hash": "#23", "root": {"ref": "clip"}})",
         1},
        {"the sequence's frame size changed", R"("frame": {"width": 1280, "height": 720}, )",
         R"({"start": 0, "end": 1000, "hash": "#4", "root": {"ref": "clip"}})",
         R"({"start": 0, "end": 300, "hash": "#21", "root": {"ref": "clip"}},
            {"start": 300, "end": 700, "hash": "#23", "root": {"ref": "clip"}})",
         2},
    };
    TestFactory edited = TestFactory::Software();
    TestFactory fresh = TestFactory::Software();
    boost::shared_ptr<Timeline> timeline;
    for (size_t i = 0; i < sizeof edits / sizeof edits[0]; ++i) {
        const auto& e = edits[i];
        Serve(R"({"id": 1, "hash": "#B)" + std::to_string(i + 1) + R"(", )" + e.frame +
              R"("segments": [)" + e.first + ", " + nestedSegment + R"(]},
                 {"id": 2, "segments": [)" +
              e.nested + "]}");
        host->ClearCallLog();
        if (!timeline) {
            timeline = Make(1, edited);
        } else {
            ASSERT_EQ(timeline->UpdateTimeline(), 0) << e.what;
            EXPECT_EQ(host->CountCalls(kSegmentSuite, 7), e.rootsAcquired) << e.what;
        }
        const auto reference = Make(1, fresh);
        for (bool detailed : {false, true})
            EXPECT_EQ(TimelineTestAccess::Rows(*timeline, detailed),
                      TimelineTestAccess::Rows(*reference, detailed))
                << e.what << (detailed ? ", detailed" : "");
    }
}

}  // namespace
}  // namespace timeline_test
