// Updates: the list-hash short-cut, keeping and reusing trees of unchanged segments, the reuse
// trace, the acquisition modes, and what a failed update leaves behind.
#include <mutex>

#include <gtest/gtest.h>

#include "HostResults.h"
#include "TimelineTestSupport.h"
#include "zubcore/Trace.h"

namespace timeline_test {
namespace {

using Rows = std::vector<std::string>;
const char* const kSegmentSuite = "Vellum Video Segment Suite";

zubcore::Guid Hash(const char* digits) {
    return zubcore::Guid::StringToGUID(HashText(digits).c_str(), 36);
}

std::vector<int> Slots(const std::vector<refhost::CallRecord>& calls) {
    std::vector<int> slots;
    for (const auto& call : calls)
        slots.push_back(call.slot);
    return slots;
}

TEST_F(TimelineTest, AnUnchangedListHashEndsTheUpdate) {
    Serve(R"({"id": 1, "hash": "#A1", "segments": [
        {"start": 0, "end": 100, "hash": "#1", "root": {"ref": "clip"}}]})");
    TestFactory factory = TestFactory::Software();
    const auto timeline = Make(1, factory);
    const Rows rows = TimelineTestAccess::Rows(*timeline, true);
    const SegmentInfo before = At(*timeline, 0);

    host->ClearCallLog();
    EXPECT_EQ(timeline->UpdateTimeline(), 0);
    // Acquire the list, read its hash, release it: nothing else.
    EXPECT_EQ(Slots(host->CallLog()), (std::vector<int>{22, 4, 3}));
    EXPECT_EQ(TimelineTestAccess::Rows(*timeline, true), rows);
    EXPECT_EQ(At(*timeline, 0).root.Get(), before.root.Get());
    EXPECT_EQ(timeline->GetSegmentsHash(), Hash("A1"));
}

// All zero is what an unread hash looks like, so a list that reports it is always read.
TEST_F(TimelineTest, AnAllZeroListHashIsNeverTakenAsUnchanged) {
    Serve(R"({"id": 1, "hash": "#0", "segments": [
        {"start": 0, "end": 100, "hash": "#1", "root": {"ref": "clip"}}]})");
    TestFactory factory = TestFactory::Software();
    const auto timeline = Make(1, factory);
    EXPECT_EQ(Row(At(*timeline, 0)), "[0,100) o0 #1 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM");

    host->ClearCallLog();
    EXPECT_EQ(timeline->UpdateTimeline(), 0);
    EXPECT_EQ(host->CountCalls(kSegmentSuite, 5), 1u);
}

// After an edit: an unchanged segment keeps its record (host flags included) and tree; a moved
// one, or one with a new offset, takes its tree from the cache (same ID, same duration); one
// whose duration changed is built again.
TEST_F(TimelineTest, AnEditRebuildsOnlyWhatChanged) {
    const char* const flaggedClip =
        R"("flaggedClip": {"type": "Clip", "flags": 3, "inputs": [{"ref": "media"}]})";
    Serve(R"({"id": 1, "hash": "#A1", "segments": [
        {"start": 0, "end": 100, "hash": "#1", "root": {"ref": "flaggedClip"}},
        {"start": 100, "end": 200, "hash": "#2", "root": {"ref": "clip"}},
        {"start": 200, "end": 300, "hash": "#3", "root": {"ref": "clip"}},
        {"start": 500, "end": 600, "hash": "#4", "root": {"ref": "clip"}}]})",
          flaggedClip);
    TestFactory factory = TestFactory::Software();
    const auto timeline = Make(1, factory);
    const SegmentInfo first = At(*timeline, 0);
    const SegmentInfo second = At(*timeline, 100);
    const SegmentInfo third = At(*timeline, 200);
    const SegmentInfo fourth = At(*timeline, 500);

    Serve(R"({"id": 1, "hash": "#A2", "segments": [
        {"start": 0, "end": 100, "hash": "#1", "root": {"ref": "flaggedClip"}},
        {"start": 300, "end": 400, "hash": "#2", "root": {"ref": "clip"}},
        {"start": 400, "end": 450, "hash": "#3", "root": {"ref": "clip"}},
        {"start": 500, "end": 600, "offset": 30, "hash": "#4", "root": {"ref": "clip"}}]})",
          flaggedClip);
    host->ClearCallLog();
    EXPECT_EQ(timeline->UpdateTimeline(), 0);
    EXPECT_EQ(timeline->GetSegmentsHash(), Hash("A2"));
    EXPECT_EQ(host->CountCalls(kSegmentSuite, 7), 1u);
    EXPECT_EQ(host->CountCalls(kSegmentSuite, 7, HashText("3")), 1u);
    EXPECT_EQ(TimelineTestAccess::Rows(*timeline, false),
              (Rows{"[0,100) o0 #1 HostRenderClip f=3 | 0 0 0 0 0 / 0 0 0 | NM",
                    "[100,300) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM",
                    "[300,400) o0 #2 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                    "[400,450) o0 #3 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                    "[450,500) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM",
                    "[500,600) o30 #4 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                    "[600,max) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM"}));
    EXPECT_EQ(TimelineTestAccess::Rows(*timeline, true),
              TimelineTestAccess::Rows(*timeline, false));
    EXPECT_EQ(At(*timeline, 0).root.Get(), first.root.Get());
    EXPECT_EQ(At(*timeline, 300).root.Get(), second.root.Get());
    EXPECT_NE(At(*timeline, 400).root.Get(), third.root.Get());
    EXPECT_EQ(At(*timeline, 500).root.Get(), fourth.root.Get());
}

// The trees of unchanged segments go on into the next generation of the cache, and stay
// reusable during the update itself, also when their ID comes back with another duration in
// between.
TEST_F(TimelineTest, KeptTreesStayInBothGenerationsOfTheCache) {
    Serve(R"({"id": 1, "hash": "#A1", "segments": [
        {"start": 0, "end": 100, "hash": "#1", "root": {"ref": "clip"}},
        {"start": 100, "end": 200, "hash": "#2", "root": {"ref": "clip"}}]})");
    TestFactory factory = TestFactory::Software();
    const auto timeline = Make(1, factory);
    const SegmentInfo first = At(*timeline, 0);
    const SegmentInfo second = At(*timeline, 100);

    // #1 and #2 unchanged; #1 again, shorter (built) and then as long as before (its tree).
    Serve(R"({"id": 1, "hash": "#A2", "segments": [
        {"start": 0, "end": 100, "hash": "#1", "root": {"ref": "clip"}},
        {"start": 100, "end": 200, "hash": "#2", "root": {"ref": "clip"}},
        {"start": 200, "end": 250, "hash": "#1", "root": {"ref": "clip"}},
        {"start": 300, "end": 400, "hash": "#1", "root": {"ref": "clip"}}]})");
    host->ClearCallLog();
    ASSERT_EQ(timeline->UpdateTimeline(), 0);
    EXPECT_EQ(host->CountCalls(kSegmentSuite, 7), 1u);
    EXPECT_EQ(At(*timeline, 0).root.Get(), first.root.Get());
    EXPECT_NE(At(*timeline, 200).root.Get(), first.root.Get());
    EXPECT_EQ(At(*timeline, 300).root.Get(), first.root.Get());

    // Both moved: their trees come from the cache the last update left.
    Serve(R"({"id": 1, "hash": "#A3", "segments": [
        {"start": 0, "end": 100, "hash": "#2", "root": {"ref": "clip"}},
        {"start": 600, "end": 700, "hash": "#1", "root": {"ref": "clip"}}]})");
    host->ClearCallLog();
    ASSERT_EQ(timeline->UpdateTimeline(), 0);
    EXPECT_EQ(host->CountCalls(kSegmentSuite, 7), 0u);
    EXPECT_EQ(At(*timeline, 0).root.Get(), second.root.Get());
    EXPECT_EQ(At(*timeline, 600).root.Get(), first.root.Get());
}

// Collects what the trace facility writes while it lives; switches tracing off at the end.
class TraceCapture {
public:
    TraceCapture() {
        zubcore::SetTraceSink([this](const char* text) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(text);
        });
    }
    ~TraceCapture() {
        zubcore::SetTraceFromText("");
        zubcore::SetTraceSink({});
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(lines_);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A segment ID met again in the same update with the same duration shares the tree built for
// it earlier, and says so in the trace when "Timeline.AddSegments" is on at level 10; with
// another duration it is built again.
TEST_F(TimelineTest, ARepeatedSegmentSharesItsTreeWithinAnUpdate) {
    Serve(R"({"id": 1, "segments": [
        {"start": 0, "end": 100, "hash": "#5", "root": {"ref": "clip"}},
        {"start": 100, "end": 200, "hash": "#6", "root": {"ref": "clip"}},
        {"start": 200, "end": 300, "offset": 7, "hash": "#5", "root": {"ref": "clip"}},
        {"start": 300, "end": 500, "hash": "#5", "root": {"ref": "clip"}}]})");
    TestFactory factory = TestFactory::Software();
    TraceCapture trace;
    const std::string prefix =
        "<" + std::to_string(zubcore::GetCurrentThreadID()) + "> <Timeline.AddSegments> <10> ";
    const std::string id = HashText("5");

    const struct {
        const char* setting;
        std::vector<std::string> lines;
    } cases[] = {
        {"Timeline.AddSegments:9", {}},
        {"Timeline.AddSegments:10",
         {prefix + "Add segment......, GUID: " + id + "\n",
          prefix + "Add segment, reusing tree (new seg)..., GUID: " + id +
              ", in: 200, out: 300, offset: 7\n"}},
    };
    for (const auto& c : cases) {
        zubcore::SetTraceFromText(c.setting);
        host->ClearCallLog();
        const auto timeline = Make(1, factory);
        EXPECT_EQ(trace.Take(), c.lines) << c.setting;
        EXPECT_EQ(host->CountCalls(kSegmentSuite, 7), 3u);
        EXPECT_EQ(TimelineTestAccess::Rows(*timeline, false),
                  (Rows{"[0,100) o0 #5 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                        "[100,200) o0 #6 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                        "[200,300) o7 #5 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                        "[300,500) o0 #5 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                        "[500,max) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM"}));
        EXPECT_EQ(At(*timeline, 200).root.Get(), At(*timeline, 0).root.Get());
        EXPECT_NE(At(*timeline, 300).root.Get(), At(*timeline, 0).root.Get());
    }
}

// An unchanged segment is not built or reused in an update: its ID met again later in the
// same update takes the previous generation's tree, silently; met a third time, it shares the
// tree of the second, as any repeat does.
TEST_F(TimelineTest, AnUnchangedSegmentsIDMetAgainTakesThePreviousTree) {
    const std::string first = R"({"id": 1, "hash": "#A1", "segments": [
        {"start": 0, "end": 100, "hash": "#5", "root": {"ref": "clip"}}]})";
    const std::string second = R"({"id": 1, "hash": "#A2", "segments": [
        {"start": 0, "end": 100, "hash": "#5", "root": {"ref": "clip"}},
        {"start": 200, "end": 300, "hash": "#5", "root": {"ref": "clip"}},
        {"start": 400, "end": 500, "hash": "#5", "root": {"ref": "clip"}}]})";
    TestFactory factory = TestFactory::Software();
    TraceCapture trace;
    zubcore::SetTraceFromText("Timeline.AddSegments:10");
    Serve(first);
    const auto timeline = Make(1, factory);
    const void* built = At(*timeline, 0).root.Get();
    EXPECT_TRUE(trace.Take().empty());

    Serve(second);
    host->ClearCallLog();
    EXPECT_EQ(timeline->UpdateTimeline(), 0);
    const std::string prefix =
        "<" + std::to_string(zubcore::GetCurrentThreadID()) + "> <Timeline.AddSegments> <10> ";
    const std::string id = HashText("5");
    EXPECT_EQ(trace.Take(),
              (std::vector<std::string>{prefix + "Add segment......, GUID: " + id + "\n",
                                        prefix + "Add segment, reusing tree (new seg)..., GUID: " +
                                            id + ", in: 400, out: 500, offset: 0\n"}));
    zubcore::SetTraceFromText("");
    EXPECT_EQ(host->CountCalls(kSegmentSuite, 7), 0u);
    for (int64_t time : {0, 200, 400})
        EXPECT_EQ(At(*timeline, time).root.Get(), built) << time;
}

TEST_F(TimelineTest, AcquisitionModes) {
    Serve(R"({"id": 1, "segments": [{"start": 0, "end": 100, "hash": "#1", "root":
                 {"type": "Clip", "inputs": [{"type": "Media", "nested": 2, "properties": {
                  "MediaNode::StreamFrameWidth": 1920, "MediaNode::StreamFrameHeight": 1080,
                  "MediaNode::StreamFrameRate": 10584000000}}]}}]},
             {"id": 2, "segments": [{"start": 0, "end": 50, "hash": "#2", "root": {"ref": "clip"}}]})");
    TestFactory factory = TestFactory::Software();
    for (bool alternate : {false, true}) {
        const size_t before = host->SegmentListAcquisitions().size();
        Make(1, factory, {}, 0, alternate);
        const auto all = host->SegmentListAcquisitions();
        ASSERT_EQ(all.size(), before + 2);
        EXPECT_EQ(all[before].variant, alternate ? 1 : 0);
        EXPECT_EQ(all[before].timelineID, 1u);
        EXPECT_EQ(all[before + 1].variant, alternate ? 2 : 0);
        EXPECT_EQ(all[before + 1].timelineID, 2u);
        for (size_t i = before; i < all.size(); ++i)
            EXPECT_EQ(all[i].qualifier, "qualifier");
    }
}

TEST_F(TimelineTest, RefusedSequencePropertiesLeaveTheStoreAndClearTheHash) {
    Serve(R"({"id": 1, "hash": "#A1", "segments": [
        {"start": 0, "end": 100, "hash": "#1", "root": {"ref": "clip"}}]})");
    TestFactory factory = TestFactory::Software();

    host->FailSlot(kSegmentSuite, 20);
    const auto unread = Make(1, factory);
    int32_t rect[4] = {};
    zubmediatypes::PixelAspectRatio par;
    int64_t duration = 0;
    int32_t field = 0;
    EXPECT_EQ(unread->GetSequenceFormat(rect, par, duration, field), kResultNoSequenceFormat);
    EXPECT_TRUE(unread->GetSegmentsHash().IsNull());
    EXPECT_TRUE(TimelineTestAccess::Rows(*unread, false).empty());
    host->ClearFaults();

    const auto timeline = Make(1, factory);
    const Rows rows = TimelineTestAccess::Rows(*timeline, true);
    Serve(R"({"id": 1, "hash": "#A2", "frame": [0, 0, 640, 480], "segments": [
        {"start": 50, "end": 100, "hash": "#2", "root": {"ref": "clip"}}]})");
    host->FailSlot(kSegmentSuite, 20);
    EXPECT_EQ(timeline->UpdateTimeline(), kResultFailure);
    EXPECT_EQ(TimelineTestAccess::Rows(*timeline, true), rows);
    EXPECT_TRUE(timeline->GetSegmentsHash().IsNull());
    ASSERT_EQ(timeline->GetSequenceFormat(rect, par, duration, field), 0);
    EXPECT_EQ(rect[2], 1920);

    host->ClearFaults();
    EXPECT_EQ(timeline->UpdateTimeline(), 0);
    EXPECT_EQ(timeline->GetSegmentsHash(), Hash("A2"));
    ASSERT_EQ(timeline->GetSequenceFormat(rect, par, duration, field), 0);
    EXPECT_EQ(rect[2], 640);
    EXPECT_EQ(Row(At(*timeline, 50)), "[50,100) o0 #2 HostRenderClip | 0 1 0 0 0 / 0 0 0 | NM");
}

TEST_F(TimelineTest, ARefusedSegmentListChangesNothing) {
    Serve(R"({"id": 1, "hash": "#A1", "segments": [
        {"start": 0, "end": 100, "hash": "#1", "root": {"ref": "clip"}}]})");
    TestFactory factory = TestFactory::Software();
    const auto timeline = Make(1, factory);
    const Rows rows = TimelineTestAccess::Rows(*timeline, true);

    Serve(R"({"id": 1, "hash": "#A2", "segments": []})");
    host->FailSlot(kSegmentSuite, 22);
    host->ClearCallLog();
    EXPECT_EQ(timeline->UpdateTimeline(), 0);
    EXPECT_EQ(Slots(host->CallLog()), std::vector<int>{22});
    EXPECT_EQ(TimelineTestAccess::Rows(*timeline, true), rows);
    EXPECT_EQ(timeline->GetSegmentsHash(), Hash("A1"));
}

// A segment whose nested read fails is dropped and leaves a hole; the update goes on, reports
// success, and leaves the list to be read again by the next update, which builds only the
// dropped segment.
TEST_F(TimelineTest, AFailedNestedReadDropsItsSegmentAndTheNextUpdateRetries) {
    Serve(R"({"id": 1, "hash": "#A1", "segments": [
                 {"start": 0, "end": 100, "hash": "#1", "root": {"ref": "clip"}},
                 {"start": 100, "end": 200, "hash": "#2", "root": {"type": "Clip", "inputs": [
                  {"type": "Media", "nested": 2, "properties": {"MediaNode::StreamFrameWidth": 1920,
                   "MediaNode::StreamFrameHeight": 1080, "MediaNode::StreamFrameRate": 10584000000}}]}},
                 {"start": 200, "end": 300, "hash": "#3", "root": {"ref": "clip"}}]},
             {"id": 2, "segments": [{"start": 0, "end": 1000, "hash": "#21", "root": {"ref": "clip"}}]})");
    TestFactory factory = TestFactory::Software();
    host->FailSlot(kSegmentSuite, 20, 2);  // the nested sequence's properties
    const auto timeline = Make(1, factory);
    host->ClearFaults();
    EXPECT_EQ(TimelineTestAccess::Rows(*timeline, false),
              (Rows{"[0,100) o0 #1 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                    "[200,300) o0 #3 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                    "[300,max) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM"}));
    SegmentInfo record;
    EXPECT_EQ(timeline->GetSegmentInfo(150, record, false), kResultNoSegment);
    EXPECT_TRUE(timeline->GetSegmentsHash().IsNull());

    host->ClearCallLog();
    EXPECT_EQ(timeline->UpdateTimeline(), 0);
    EXPECT_EQ(host->CountCalls(kSegmentSuite, 7), 2u);  // #2 and the nested #21
    EXPECT_EQ(host->CountCalls(kSegmentSuite, 7, HashText("2")), 1u);
    EXPECT_EQ(TimelineTestAccess::Rows(*timeline, false),
              (Rows{"[0,100) o0 #1 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                    "[100,200) o0 #21 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                    "[200,300) o0 #3 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                    "[300,max) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM"}));
    EXPECT_EQ(timeline->GetSegmentsHash(), Hash("A1"));
}

// A gap where a segment was before an edit replaces the segment's records in both maps.
TEST_F(TimelineTest, AGapRemovesWhatStoodThereFromBothMaps) {
    Serve(R"({"id": 1, "hash": "#A1", "segments": [
        {"start": 0, "end": 100, "hash": "#1", "root": {"ref": "clip"}},
        {"start": 100, "end": 200, "hash": "#2", "root": {"ref": "clip"}}]})");
    TestFactory factory = TestFactory::Software();
    const auto timeline = Make(1, factory);
    Serve(R"({"id": 1, "hash": "#A2", "segments": [
        {"start": 100, "end": 200, "hash": "#2", "root": {"ref": "clip"}}]})");
    EXPECT_EQ(timeline->UpdateTimeline(), 0);
    const Rows expected = {"[0,100) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM",
                           "[100,200) o0 #2 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                           "[200,max) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM"};
    EXPECT_EQ(TimelineTestAccess::Rows(*timeline, false), expected);
    EXPECT_EQ(TimelineTestAccess::Rows(*timeline, true), expected);
}

// Whatever the edits before it, an update leaves both maps exactly as a first update of the
// same sequence would: gaps that stay, grow, shrink, move, vanish and appear, segments that
// move into gaps, and a nested sequence whose segments stand in its place.
TEST_F(TimelineTest, AChainOfEditsEndsWhereAFreshBuildWould) {
    const std::string nested = R"({"type": "Clip", "inputs": [{"type": "Media", "nested": 2,
        "properties": {"MediaNode::StreamFrameHeight": 1080, "MediaNode::StreamFrameWidth": 1920,
                       "MediaNode::StreamFrameRate": 10584000000}}]})";
    const std::string inner = R"(, {"id": 2, "segments": [
        {"start": 0, "end": 40, "hash": "#21", "root": {"ref": "clip"}},
        {"start": 60, "end": 500, "hash": "#22", "root": {"ref": "clip"}}]})";
    auto clip = [](int start, int end, const char* hash) {
        return R"({"start": )" + std::to_string(start) + R"(, "end": )" + std::to_string(end) +
               R"(, "hash": ")" + hash + R"(", "root": {"ref": "clip"}})";
    };
    const std::vector<std::string> edits = {
        clip(0, 100, "#1") + ", " + clip(150, 200, "#2") + ", " + clip(300, 400, "#3"),
        // nothing moves but the list hash
        clip(0, 100, "#1") + ", " + clip(150, 200, "#2") + ", " + clip(300, 400, "#3"),
        // the first gap shrinks, the second grows
        clip(0, 120, "#4") + ", " + clip(150, 200, "#2") + ", " + clip(350, 400, "#5"),
        // a segment moves into the first gap; the trailing gap starts later
        clip(0, 120, "#4") + ", " + clip(120, 150, "#2") + ", " + clip(350, 450, "#5"),
        // a gap opens at the start, the rest closes up
        clip(10, 120, "#4") + ", " + clip(120, 150, "#2") + ", " + clip(150, 450, "#6"),
        // a nested sequence (with a gap of its own) where a gap and a segment were
        clip(10, 120, "#4") + R"(, {"start": 120, "end": 300, "hash": "#10", "root": )" + nested +
            "}, " + clip(300, 450, "#6"),
        // back to the first sequence
        clip(0, 100, "#1") + ", " + clip(150, 200, "#2") + ", " + clip(300, 400, "#3"),
        // the first segment stays, the rest is new
        clip(0, 100, "#1") + ", " + clip(100, 200, "#8") + ", " + clip(200, 300, "#9"),
        // the first segment is replaced, the next one stays
        clip(0, 100, "#7") + ", " + clip(100, 200, "#8") + ", " + clip(200, 300, "#9"),
    };
    auto document = [&](size_t i) {
        return R"({"id": 1, "hash": "#A)" + std::to_string(i + 1) + R"(", "segments": [)" +
               edits[i] + "]}" + inner;
    };
    TestFactory edited = TestFactory::Software();
    TestFactory fresh = TestFactory::Software();
    Serve(document(0));
    const auto timeline = Make(1, edited);
    for (size_t i = 1; i < edits.size(); ++i) {
        Serve(document(i));
        ASSERT_EQ(timeline->UpdateTimeline(), 0) << "edit " << i;
        const auto reference = Make(1, fresh);
        for (bool detailed : {false, true})
            EXPECT_EQ(TimelineTestAccess::Rows(*timeline, detailed),
                      TimelineTestAccess::Rows(*reference, detailed))
                << "edit " << i << (detailed ? ", detailed" : "");
        SegmentInfo record;
        for (int64_t time : {0, 5, 110, 130, 160, 250, 420, 460})
            EXPECT_EQ(timeline->GetSegmentInfo(time, record, false) == 0 ? Row(record) : "none",
                      reference->GetSegmentInfo(time, record, false) == 0 ? Row(record) : "none")
                << "edit " << i << ", time " << time;
    }
}

// Host segments that overlap make an update change records it found unchanged earlier in the
// same update; the next update must not take those as standing (nor the gap between them).
TEST_F(TimelineTest, ARecordAnOverlappingSegmentReplacedIsReadAgain) {
    auto clip = [](int start, int end, const char* hash) {
        return R"({"start": )" + std::to_string(start) + R"(, "end": )" + std::to_string(end) +
               R"(, "hash": ")" + hash + R"(", "root": {"ref": "clip"}})";
    };
    const std::vector<std::string> edits = {
        clip(0, 100, "#1") + ", " + clip(150, 200, "#2") + ", " + clip(200, 300, "#3"),
        // #2 now starts inside #1, and removes it and the gap after it
        clip(0, 100, "#1") + ", " + clip(50, 200, "#4") + ", " + clip(200, 300, "#3"),
        clip(0, 100, "#1") + ", " + clip(150, 200, "#2") + ", " + clip(200, 300, "#3"),
        // #3 now starts inside #2
        clip(0, 100, "#1") + ", " + clip(150, 200, "#2") + ", " + clip(180, 300, "#5"),
        clip(0, 100, "#1") + ", " + clip(150, 200, "#2") + ", " + clip(200, 300, "#3"),
    };
    TestFactory edited = TestFactory::Software();
    TestFactory fresh = TestFactory::Software();
    boost::shared_ptr<Timeline> timeline;
    for (size_t i = 0; i < edits.size(); ++i) {
        Serve(R"({"id": 1, "hash": "#A)" + std::to_string(i + 1) + R"(", "segments": [)" +
              edits[i] + "]}");
        if (!timeline)
            timeline = Make(1, edited);
        else
            ASSERT_EQ(timeline->UpdateTimeline(), 0) << "edit " << i;
        const auto reference = Make(1, fresh);
        for (bool detailed : {false, true})
            EXPECT_EQ(TimelineTestAccess::Rows(*timeline, detailed),
                      TimelineTestAccess::Rows(*reference, detailed))
                << "edit " << i << (detailed ? ", detailed" : "");
    }
}

}  // namespace
}  // namespace timeline_test
