// The timeline object and its store: construction, lookups, the sequence format, the subtype
// sets, storing records over the detailed map, and what a successor takes from a predecessor.
#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

#include "HostResults.h"
#include "MF/MediaFramework.h"
#include "ML/InstanceIDMap.h"
#include "TimelineTestSupport.h"

namespace timeline_test {
namespace {

using Rows = std::vector<std::string>;
// Records are half-open, so a lookup at this time itself finds nothing; the last time that can be
// found is one tick earlier.
constexpr int64_t kMax = zubmediatypes::kTime_Max;

// With ID 0 both the constructor and the update must stay away from the host, so the call log is
// checked after each of them. Other tests here build on this: a timeline made with ID 0 starts
// with both maps empty.
TEST_F(TimelineTest, WithoutTimelineIDNothingIsAskedAndNothingIsCovered) {
    TestFactory factory = TestFactory::Software();
    const auto timeline = Make(0, factory);

    EXPECT_TRUE(host->CallLog().empty());
    // ID 0 is not entered in the instance map, unlike the nonzero ID in
    // RegistersItsIDForItsLifetime.
    EXPECT_EQ(ML::InstanceIDRefCount(0), 0);
    EXPECT_EQ(timeline->UpdateTimeline(), kResultFailure);
    EXPECT_TRUE(host->CallLog().empty());

    SegmentInfo record;
    EXPECT_EQ(timeline->GetSegmentInfo(0, record, false), kResultNoSegment);
    EXPECT_EQ(timeline->GetSegmentInfo(0, record, true), kResultNoSegment);
    // The four outputs start with recognisable values, so the checks after the failed call show
    // that it left them as they were.
    int32_t rect[4] = {7, 7, 7, 7};
    zubmediatypes::PixelAspectRatio par(3, 2);
    int64_t duration = 5;
    int32_t field = 9;
    EXPECT_EQ(timeline->GetSequenceFormat(rect, par, duration, field), kResultNoSequenceFormat);
    EXPECT_EQ(rect[2], 7);
    EXPECT_EQ(par, zubmediatypes::PixelAspectRatio(3, 2));
    EXPECT_EQ(duration, 5);
    EXPECT_EQ(field, 9);
    EXPECT_TRUE(timeline->GetSegmentsHash().IsNull());
}

// The list starts at 10, leaves 100 to 200 open and ends at 300, which asks for a gap before,
// between and after the segments.
TEST_F(TimelineTest, GapsFillEverythingFromZeroToTheEndOfTime) {
    Serve(R"({"id": 1, "segments": [
        {"start": 10, "end": 100, "hash": "#1", "root": {"ref": "clip"}},
        {"start": 200, "end": 300, "offset": 40, "hash": "#2", "root": {"ref": "clip"}}]})");
    TestFactory factory = TestFactory::Software();
    const auto timeline = Make(1, factory);

    // A row reads: range, offset, hash digits ("-" without a segment ID), node tree, then the
    // counts of processing, geometry, transitions, layers and total layers, after the slash the
    // nested processing, geometry and transition counts, and last the flags. In the flags N is
    // native rendering, M a match with the sequence codec and P a preview.
    const Rows expected = {
        "[0,10) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM",
        "[10,100) o0 #1 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
        "[100,200) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM",
        "[200,300) o40 #2 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
        "[300,max) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM",
    };
    // No nested sequence is played here, so the detailed map has nothing to overlay and equals the
    // plain one.
    EXPECT_EQ(TimelineTestAccess::Rows(*timeline, false), expected);
    EXPECT_EQ(TimelineTestAccess::Rows(*timeline, true), expected);

    // All gaps share the one gap node.
    EXPECT_EQ(At(*timeline, 0).root.Get(), At(*timeline, kMax - 1).root.Get());
    // Comparing pointers shows that the gaps hold the same node object; equal rows would also come
    // from separate nodes of the same kind.
    EXPECT_EQ(At(*timeline, 0).root.Get(), At(*timeline, 150).root.Get());

    // The times sit on both sides of each kind of edge: below zero, at a record's first and last
    // tick, and at the end of time.
    const struct {
        int64_t time;
        int32_t result;
        int64_t start;  // of the record found
    } lookups[] = {
        {zubmediatypes::kTime_Min, kResultNoSegment, 0},
        {-1, kResultNoSegment, 0},
        {0, 0, 0},
        {9, 0, 0},
        {10, 0, 10},
        {99, 0, 10},
        {100, 0, 100},  // a record's end is not covered by it
        {300, 0, 300},
        {kMax - 1, 0, 300},
        {kMax, kResultNoSegment, 0},
    };
    for (const auto& lookup : lookups) {
        for (bool detailed : {false, true}) {
            SegmentInfo record;
            // No record in this store starts at 12345, so finding the value again after a miss
            // shows that the lookup did not write to the caller's record.
            record.start = 12345;
            EXPECT_EQ(timeline->GetSegmentInfo(lookup.time, record, detailed), lookup.result)
                << lookup.time;
            EXPECT_EQ(record.start, lookup.result == 0 ? lookup.start : 12345) << lookup.time;
        }
    }
}

// Lookups over a store of a few hundred records (segments of unequal length with gaps
// between some): every time finds the one record that covers it.
TEST_F(TimelineTest, LookupsFindTheCoveringRecordAmongMany) {
    // The expected starts are computed here while the list is written, independently of the
    // timeline's own gap filling.
    std::string list;
    std::vector<int64_t> starts;  // of every record, gaps included
    int64_t time = 0;
    for (int i = 0; i < 150; ++i) {
        // Before each third segment comes a gap of 1 to 4 ticks, and segments last 1 to 7 ticks.
        // The first records are gap [0,1), segments [1,2), [2,4) and [4,7), gap [7,11), segment
        // [11,15). Neighbours thus differ in length, and some segments touch while others do not.
        if (i % 3 == 0) {
            starts.push_back(time);  // a gap before this segment
            time += 1 + i % 4;
        }
        const int64_t length = 1 + i % 7;
        starts.push_back(time);
        // The hash digits are i + 1, so each segment has a hash of its own and cannot be taken for
        // another one.
        list += std::string(list.empty() ? "" : ",") + R"({"start": )" + std::to_string(time) +
                R"(, "end": )" + std::to_string(time + length) + R"(, "hash": "#)" +
                std::to_string(i + 1) + R"(", "root": {"ref": "clip"}})";
        time += length;
    }
    // After the loop, time is the end of the last segment. With this entry there are 201 starts:
    // 150 segments, 50 gaps between them and the closing gap.
    starts.push_back(time);  // the gap to the end of time
    Serve(R"({"id": 1, "segments": [)" + list + "]}");
    TestFactory factory = TestFactory::Software();
    const auto timeline = Make(1, factory);
    // If the counts differed, the comparisons below would rest on a wrong list of starts, so the
    // test stops here.
    ASSERT_EQ(TimelineTestAccess::Rows(*timeline, false).size(), starts.size());

    SegmentInfo record;
    EXPECT_EQ(timeline->GetSegmentInfo(-1, record, false), kResultNoSegment);
    // Walking tick by tick covers the first, last and inner ticks of the segments; the two extra
    // ticks reach into the closing gap.
    for (int64_t t = 0; t <= time + 2; ++t) {
        // upper_bound finds the first start after t, and the record before it covers t. For t = 5
        // with starts 0, 1, 2, 4, 7 it stops at 7 and the step back gives 4. The step back is
        // valid because the first start is 0 and t is not negative.
        const int64_t expected = *std::prev(std::upper_bound(starts.begin(), starts.end(), t));
        for (bool detailed : {false, true}) {
            ASSERT_EQ(timeline->GetSegmentInfo(t, record, detailed), 0) << t;
            EXPECT_EQ(record.start, expected) << t << (detailed ? " detailed" : "");
            // The right start alone would not show that the record reaches as far as t.
            EXPECT_LT(t, record.end) << t;
        }
    }
    EXPECT_EQ(timeline->GetSegmentInfo(kMax, record, false), kResultNoSegment);
}

TEST_F(TimelineTest, ReportsTheSequenceFormatAndListHashItRead) {
    Serve(R"({"id": 3, "hash": "#ABC", "frame": [0, 0, 1280, 720], "pixelAspectRatio": [10, 11],
              "frameRate": "25", "fieldType": 1, "segments": []})");
    TestFactory factory = TestFactory::Software();
    const auto timeline = Make(3, factory);

    int32_t rect[4] = {};
    zubmediatypes::PixelAspectRatio par;
    int64_t duration = 0;
    // This starts at a value other than the expected one, so a call that left the field type
    // unwritten would be noticed.
    int32_t field = -7;
    ASSERT_EQ(timeline->GetSequenceFormat(rect, par, duration, field), 0);
    EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), (std::vector<int32_t>{0, 0, 1280, 720}));
    EXPECT_EQ(par, zubmediatypes::PixelAspectRatio(10, 11));
    // The host's frame rate of 25 comes back as the duration of one frame in ticks, not as a rate.
    EXPECT_EQ(duration, zubmediatypes::kFrameDuration25);
    // The expected value goes through the same conversion, so this checks that the conversion is
    // applied, not which value it gives.
    EXPECT_EQ(field, MF::SDKToBEFieldType(1));
    // HashText expands the short digits to the 36 characters of a GUID's text form, the same form
    // in which Serve's documents give the hash.
    EXPECT_EQ(timeline->GetSegmentsHash(),
              zubcore::Guid::StringToGUID(HashText("ABC").c_str(), 36));
    // An empty sequence is one gap.
    EXPECT_EQ(TimelineTestAccess::Rows(*timeline, false),
              Rows{"[0,max) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM"});
}

// Records over the detailed map: a record is merged whole into every record it overlaps, the
// uncovered parts of its range are filled with copies of it, and an overlapped record is split
// only where the new record ends.
TEST_F(TimelineTest, StoringOverlaysTheDetailedMap) {
    // A record placed in the detailed map beforehand, with the counts and the native flag that the
    // merge has to combine.
    struct Existing {
        int64_t start, end;
        int32_t processing, geometry, transition, layer;
        bool native;
    };
    // In the expected rows a merged record keeps its own segment ID (#7) and takes the larger
    // processing, geometry and transition counts; the new record's nested counts and total are not
    // carried over. Layers are no plain maximum: merged with 2 of 4, an existing 3 becomes 4, 1
    // becomes 2, and 5 stays 5.
    struct Case {
        const char* what;
        std::vector<Existing> existing;
        int64_t start, end;
        Rows expected;
    };
    // The new record: p 1 (nested 1), g 0 (nested 5), t 2 (nested 0), layers 2 of 4 in all,
    // falling back to the host.
    const Case cases[] = {
        {"into an empty map", {}, 10, 20, {"[10,20) o0 #9 - | 1 0 2 2 4 / 1 5 0 | HF"}},
        {"inside a record that began earlier",
         {{0, 30, 2, 3, 1, 3, true}},
         10,
         20,
         {"[0,20) o0 #7 - | 2 3 2 4 0 / 0 0 0 | HF", "[20,30) o0 #7 - | 2 3 1 3 0 / 0 0 0 | NM"}},
        {"over two records and the holes around them",
         {{0, 20, 0, 0, 0, 1, true}, {30, 40, 0, 0, 0, 5, true}},
         10,
         50,
         {"[0,20) o0 #7 - | 1 0 2 2 0 / 0 0 0 | HF", "[20,30) o0 #9 - | 1 0 2 2 4 / 1 5 0 | HF",
          "[30,40) o0 #7 - | 1 0 2 5 0 / 0 0 0 | HF", "[40,50) o0 #9 - | 1 0 2 2 4 / 1 5 0 | HF"}},
        {"next to a record",
         {{20, 30, 0, 0, 0, 0, true}},
         10,
         20,
         {"[10,20) o0 #9 - | 1 0 2 2 4 / 1 5 0 | HF", "[20,30) o0 #7 - | 0 0 0 0 0 / 0 0 0 | NM"}},
    };
    TestFactory factory = TestFactory::Software();
    for (const Case& c : cases) {
        // ID 0 keeps the host out of it, so the maps hold only what this test puts there, and a
        // fresh timeline per case keeps the cases apart.
        const auto timeline = Make(0, factory);
        for (const Existing& e : c.existing) {
            SegmentInfo record;
            record.start = e.start;
            record.end = e.end;
            // Existing records carry #7 and the new one #9, so a row shows whether it is a merged
            // old record or a filling copy of the new one.
            record.segmentID = zubcore::Guid::StringToGUID(HashText("7").c_str(), 36);
            record.processingCount = e.processing;
            record.geometryCount = e.geometry;
            record.transitionCount = e.transition;
            record.layerCount = e.layer;
            record.nativeRender = e.native;
            // This writes to the detailed map alone; the plain map must still be empty when the
            // new record is stored.
            TimelineTestAccess::PutDetailed(*timeline, record);
        }
        SegmentInfo added;
        added.start = c.start;
        added.end = c.end;
        added.segmentID = zubcore::Guid::StringToGUID(HashText("9").c_str(), 36);
        added.processingCount = 1;
        added.nestedProcessingCount = 1;
        added.nestedGeometryCount = 5;
        added.transitionCount = 2;
        added.layerCount = 2;
        added.totalLayerCount = 4;
        // These two marks appear as HF in the expected rows, and clearing the codec match removes
        // the M.
        added.hostFallback = 1;
        added.needsHostRender = 1;
        added.matchesSequenceCodec = 0;
        // The three flags are, in order: needs the host, was built, is top-level. Being top-level,
        // the record enters the plain map as well as the detailed one.
        TimelineTestAccess::StoreSegment(*timeline, added, {}, true, false, true);
        EXPECT_EQ(TimelineTestAccess::Rows(*timeline, true), c.expected) << c.what;
        // The plain map holds the new record alone (its native flag worked out).
        SegmentInfo plain = added;
        // The record was stored as needing the host and not built, and either is enough to lose
        // native rendering.
        plain.nativeRender = 0;
        EXPECT_EQ(TimelineTestAccess::Rows(*timeline, false), Rows{Row(plain)}) << c.what;
    }
}

TEST_F(TimelineTest, StoringAppliesTheFlagRulesOfTheBuilder) {
    // The two factories differ in whether a nested-timeline node can be created, which decides
    // whether a nested segment also enters the plain map.
    TestFactory software = TestFactory::Software();
    TestFactory full = TestFactory::Full();
    struct Case {
        const char* what;
        TestFactory* factory;
        bool preview, needsHost, built, topLevel, skip;
        const char* plainRow;  // nullptr: the plain map stays empty
        const char* detailedRow;
    };
    // Needing the host or not being built costs the N. A preview that needs the host depends on
    // its level: nested it keeps N and loses M, at top level it loses N and keeps M. A nested
    // segment enters the plain map with the software factory but not with the full one, and a
    // skipped record enters neither map.
    const Case cases[] = {
        {"native", &software, false, false, true, true, false,
         "[0,10) o0 - - | 0 0 0 0 0 / 0 0 0 | NM", "[0,10) o0 - - | 0 0 0 0 0 / 0 0 0 | NM"},
        {"needs the host", &software, false, true, true, true, false,
         "[0,10) o0 - - | 0 0 0 0 0 / 0 0 0 | M", "[0,10) o0 - - | 0 0 0 0 0 / 0 0 0 | M"},
        {"not built", &software, false, false, false, true, false,
         "[0,10) o0 - - | 0 0 0 0 0 / 0 0 0 | M", "[0,10) o0 - - | 0 0 0 0 0 / 0 0 0 | M"},
        {"nested preview keeps native, loses the codec", &software, true, true, true, false, false,
         "[0,10) o0 - - | 0 0 0 0 0 / 0 0 0 | NP", "[0,10) o0 - - | 0 0 0 0 0 / 0 0 0 | NP"},
        {"top-level preview", &software, true, true, true, true, false,
         "[0,10) o0 - - | 0 0 0 0 0 / 0 0 0 | MP", "[0,10) o0 - - | 0 0 0 0 0 / 0 0 0 | MP"},
        {"nested, with nested-timeline nodes", &full, false, false, true, false, false, nullptr,
         "[0,10) o0 - - | 0 0 0 0 0 / 0 0 0 | NM"},
        {"skipped", &software, false, false, true, true, true, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto timeline = Make(0, *c.factory);
        SegmentInfo record;
        // Only the end is set; the start stays at its default of 0, hence [0,10) in the rows.
        record.end = 10;
        record.isPreview = c.preview;
        record.skip = c.skip;
        TimelineTestAccess::StoreSegment(*timeline, record, {}, c.needsHost, c.built, c.topLevel);
        EXPECT_EQ(TimelineTestAccess::Rows(*timeline, false),
                  c.plainRow ? Rows{c.plainRow} : Rows{})
            << c.what;
        EXPECT_EQ(TimelineTestAccess::Rows(*timeline, true),
                  c.detailedRow ? Rows{c.detailedRow} : Rows{})
            << c.what;
    }
}

TEST_F(TimelineTest, SubtypeSetsFollowTheSequenceCodec) {
    using Set = std::set<int32_t>;
    const Set dv = {FourCC("dsvp"), FourCC("dvcp"), FourCC("dsvd")};
    const Set dvcpro50 = {FourCC("dsvn"), FourCC("dvc "), FourCC("dsv2"), FourCC("pr24"),
                          FourCC("dsvd")};
    // The codecs dvn5 and dvp5 accept their family's subtypes and themselves, but the other
    // members of the family do not accept them in return.
    Set dvn5 = dvcpro50;
    dvn5.insert(FourCC("dvn5"));
    Set dvp5 = dv;
    dvp5.insert(FourCC("dvp5"));
    const Set uyvy = {FourCC("2vuy"), FourCC("YVYU"), FourCC("2Vuy")};
    // A codec is not always in its own set: MPIN matches only MPEG. Nor is matching mutual: dsvd
    // belongs to both DV families, yet as the sequence codec it matches only itself.
    const struct {
        const char* codec;
        Set matching;
    } cases[] = {
        {"dvcp", dv},
        {"dsvp", dv},
        {"dvp5", dvp5},
        {"dsvn", dvcpro50},
        {"dvc ", dvcpro50},
        {"dsv2", dvcpro50},
        {"pr24", dvcpro50},
        {"dvn5", dvn5},
        {"dvn1", {FourCC("dvn1"), FourCC("dvh6")}},
        {"dvp1", {FourCC("dvp1"), FourCC("dvh5")}},
        {"dvn7", {FourCC("dvn7"), FourCC("dvp7"), FourCC("dvhp")}},
        {"dvp7", {FourCC("dvn7"), FourCC("dvp7"), FourCC("dvhp")}},
        {"2vuy", uyvy},
        {"2Vuy", uyvy},
        {"UYVY", uyvy},  // without UYVY itself
        {"MPIN", {FourCC("MPEG")}},
        {"v210", {FourCC("v210"), FourCC("012v")}},
        {"avc1", {FourCC("avc1")}},
        {"dsvd", {FourCC("dsvd")}},
    };
    TestFactory factory = TestFactory::Software();
    for (const auto& c : cases) {
        // The other FourCC calls pass four-character literals, which are arrays of five with the
        // closing zero; this builds the same shape from the table's pointer.
        const char code[5] = {c.codec[0], c.codec[1], c.codec[2], c.codec[3], 0};
        const auto timeline = Make(0, factory, {}, static_cast<uint32_t>(FourCC(code)));
        EXPECT_EQ(TimelineTestAccess::MatchingSubtypes(*timeline), c.matching) << c.codec;
        // These two sets are the same for each codec in the table, so they do not depend on the
        // sequence codec.
        EXPECT_EQ(TimelineTestAccess::HostOnlySubtypes(*timeline), Set{FourCC("DLYM")});
        EXPECT_EQ(TimelineTestAccess::RawSubtypes(*timeline),
                  (Set{FourCC("REDC"), FourCC("RAW ")}));
    }
}

TEST_F(TimelineTest, RegistersItsIDForItsLifetime) {
    Serve(R"({"id": 4, "segments": []})");
    TestFactory factory = TestFactory::Software();
    {
        auto first = boost::shared_ptr<Timeline>(
            new Timeline(4, false, "", 0, {}, {}, factory.Get().BindCreateRenderNode(),
                         factory.Get().BindCanCreateRenderNode()));
        EXPECT_EQ(ML::InstanceIDRefCount(4), 1);
        // The second timeline has the same ID and takes the first as its predecessor, so the ID is
        // counted per object and not just marked as in use.
        auto second = boost::shared_ptr<Timeline>(
            new Timeline(4, false, "", 0, {}, first, factory.Get().BindCreateRenderNode(),
                         factory.Get().BindCanCreateRenderNode()));
        EXPECT_EQ(ML::InstanceIDRefCount(4), 2);
        // The count drops at once, which shows that the successor does not keep its predecessor
        // alive: a shared pointer held by it would leave the count at 2.
        first.reset();
        EXPECT_EQ(ML::InstanceIDRefCount(4), 1);
    }
    EXPECT_EQ(ML::InstanceIDRefCount(4), 0);
}

// A successor starts from its predecessor's trees and gap node: unchanged segments are not
// built again. Records made from cached trees carry no host flags and no nested mark.
TEST_F(TimelineTest, SuccessorReusesThePredecessorsTrees) {
    // One segment for each thing a cached tree could lose: #1 has host flags, #3 plays a nested
    // sequence, and #2 is a plain clip for comparison.
    Serve(R"({"id": 1, "segments": [
                 {"start": 0, "end": 100, "hash": "#1", "root": {"ref": "flaggedClip"}},
                 {"start": 100, "end": 200, "hash": "#2", "root": {"ref": "clip"}},
                 {"start": 200, "end": 300, "hash": "#3", "root": {"type": "Clip", "inputs": [
                  {"type": "Media", "nested": 2, "properties": {"MediaNode::StreamFrameWidth": 1920,
                   "MediaNode::StreamFrameHeight": 1080, "MediaNode::StreamFrameRate": 10584000000}}]}}]},
             {"id": 2, "segments": [{"start": 0, "end": 100, "hash": "#20", "root": {"ref": "clip"}}]})",
          R"("flaggedClip": {"type": "Clip", "flags": 3, "inputs": [{"ref": "media"}]})");
    // The full factory can create a nested-timeline node, so #3 stays one record in the plain map
    // instead of being flattened.
    TestFactory factory = TestFactory::Full();
    const auto first = Make(1, factory);
    const Rows firstRows = TimelineTestAccess::Rows(*first, false);
    // Here f=3 shows the host flags of #1 and the S marks #3 as nested; both are missing from the
    // successor's rows below.
    EXPECT_EQ(firstRows, (Rows{"[0,100) o0 #1 HostRenderClip f=3 | 0 0 0 0 0 / 0 0 0 | NM",
                               "[100,200) o0 #2 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                               "[200,300) o0 #3 NestedTimelineNode | 0 0 0 0 1 / 0 0 0 | NMS",
                               "[300,max) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM"}));
    const SegmentInfo firstClip = At(*first, 0);
    const SegmentInfo firstGap = At(*first, 500);

    // The log is cleared so that the count below concerns the successor alone. Slot 7 acquires a
    // segment's root node, and zero calls mean that no tree was read again.
    host->ClearCallLog();
    const auto second = Make(1, factory, first);
    EXPECT_EQ(host->CountCalls("Vellum Video Segment Suite", 7), 0u);
    EXPECT_EQ(TimelineTestAccess::Rows(*second, false),
              (Rows{"[0,100) o0 #1 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                    "[100,200) o0 #2 HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM",
                    "[200,300) o0 #3 NestedTimelineNode | 0 0 0 0 1 / 0 0 0 | NM",
                    "[300,max) o0 - BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM"}));
    // The same pointer, not just an equal description, proves that the tree was shared and not
    // built a second time.
    EXPECT_EQ(At(*second, 0).root.Get(), firstClip.root.Get());
    EXPECT_EQ(At(*second, 500).root.Get(), firstGap.root.Get());
    // The predecessor keeps what it had.
    EXPECT_EQ(TimelineTestAccess::Rows(*first, false), firstRows);
    EXPECT_EQ(At(*first, 0).root.Get(), firstClip.root.Get());
}

}  // namespace
}  // namespace timeline_test

namespace timeline_test {
namespace {

// Segments found unchanged by an update stay in the tree cache, so a successor created after
// an edit elsewhere in the sequence builds nothing again.
TEST_F(TimelineTest, UnchangedSegmentsStayCachedAcrossAnEdit) {
    // Between the two versions #1 stays as it is, while #2 gives way to a shorter segment with a
    // new hash.
    const char* before = R"({"id": 1, "segments": [
        {"start": 0, "end": 100, "hash": "#1", "root": {"ref": "clip"}},
        {"start": 100, "end": 200, "hash": "#2", "root": {"ref": "clip"}}]})";
    const char* after = R"({"id": 1, "segments": [
        {"start": 0, "end": 100, "hash": "#1", "root": {"ref": "clip"}},
        {"start": 100, "end": 150, "hash": "#3", "root": {"ref": "clip"}}]})";
    Serve(before);
    TestFactory factory = TestFactory::Software();
    const auto first = Make(1, factory);
    Serve(after);
    host->ClearCallLog();
    ASSERT_EQ(first->UpdateTimeline(), 0);
    EXPECT_EQ(host->CountCalls("Vellum Video Segment Suite", 7), 1u);  // only #3 is built

    host->ClearCallLog();
    // The predecessor has been through an update that built only #3. The tree of #1 comes from the
    // read before it, so it is found here only if the update kept it in the cache.
    const auto second = Make(1, factory, first);
    EXPECT_EQ(host->CountCalls("Vellum Video Segment Suite", 7), 0u);
    EXPECT_EQ(At(*second, 0).root.Get(), At(*first, 0).root.Get());
    // Time 120 lies in #3, so a tree built during an update is handed on just like one from the
    // first read.
    EXPECT_EQ(At(*second, 120).root.Get(), At(*first, 120).root.Get());
}

}  // namespace
}  // namespace timeline_test
