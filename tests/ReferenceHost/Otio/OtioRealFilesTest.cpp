// What real OpenTimelineIO files need of the importer: the sequence's rate taken from the
// timeline, time up to the timeline's duration covered, its start timecode recorded, windows
// that show nothing named, cuts that nobody sees left out, and what the host needs to decode
// media. Copies of the shared samples at other rates, with a trailing gap and a start time,
// are made here in code.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OtioLayout.h"
#include "ReferenceHost/Otio/OtioImport.h"

namespace {

using namespace otiotest;
using refhost::ImportOtioFile;
using refhost::OtioImportOptions;
using refhost::OtioImportReport;
using Lines = std::vector<std::string>;

// Ticks in one frame, from 254016000000 per second: divided by 25 that is 10160640000. The rate
// written 29.97 stands for 30000/1001, so its frame is 8467200000 x 1001 / 1000 = 8475667200.
constexpr int64_t kFrame25 = 10160640000LL;
constexpr int64_t kFrame2997 = 8475667200LL;
constexpr int64_t kFrame30 = 8467200000LL;

std::string SamplePath(const std::string& name) {
    return std::string(KILN_TEST_DATA_DIR) + "/otio/" + name;
}

json Sample(const std::string& name) {
    std::ifstream in(SamplePath(name));
    std::stringstream text;
    text << in.rdbuf();
    // A sample that could not be read leaves the text empty, and parsing that throws, so a wrong
    // path stops the test here.
    return json::parse(text.str());
}

// Every RationalTime of `v` written at `rate` instead, frame counts unchanged.
json AtRate(json v, double rate) {
    // The argument is a copy, so the caller's document keeps its rate. The walk enters objects and
    // arrays alike and so reaches the media's available ranges too. As counts stay, 48 frames last
    // 2 s at 24 fps and 1.6 s at 30.
    if (v.is_object()) {
        if (v.value("OTIO_SCHEMA", "") == "RationalTime.1")
            v["rate"] = rate;
        for (auto& child : v)
            child = AtRate(child, rate);
    } else if (v.is_array()) {
        for (auto& child : v)
            child = AtRate(child, rate);
    }
    return v;
}

// ---------------------------------------------------------------------------------------------
// The sequence's rate

TEST(OtioRealFiles, SamplesAtOtherRatesKeepTheirCutsAndMatchTheirMedia) {
    const struct {
        double rate;
        int64_t frame;
        const char* text;
    } rates[] = {{25, kFrame25, "25"}, {29.97, kFrame2997, "29.97"}, {30, kFrame30, "30"}};
    for (const char* name : {"simple_cut.otio", "multitrack.otio", "transition_test.otio"}) {
        // The unchanged sample is the yardstick. The copies are counted in their own frames and
        // this one in frames of 24 fps, so equal tables mean equal frame numbers although the
        // times in ticks differ.
        const auto at24 = Import(Sample(name));
        for (const auto& r : rates) {
            SCOPED_TRACE(std::string(name) + " at " + r.text);
            OtioImportReport report;
            const auto model = Import(AtRate(Sample(name), r.rate), {}, &report);
            const SequenceModel::Timeline& timeline = model->Timelines()[0];
            EXPECT_EQ(timeline.frameDuration, r.frame);
            // The same frames at the file's rate: cuts, source frames, the end.
            EXPECT_EQ(Layout(*model, 0, r.frame), Layout(*at24));
            EXPECT_EQ(report.notes, (Lines{"fixture.otio: rate " + std::string(r.text) +
                                           " fps, from the times of its tracks and clips"}));
            EXPECT_TRUE(report.warnings.empty());
            // Media and sequence agree, so single clips stay matching clips.
            for (const SequenceModel::Node& node : model->Nodes()) {
                if (node.typeName == "RenderableNodeMediaImpl") {
                    EXPECT_EQ(Property(node, "MediaNode::StreamFrameRate"),
                              std::to_string(r.frame));
                }
            }
        }
    }
}

TEST(OtioRealFiles, TheRateComesFromTheMetadataTheOptionTheStartTimeOrTheTimes) {
    // The clip's own range of zero length is replaced by 10 frames written at the wanted rate.
    const auto track = [](double rate, int count) {
        std::vector<json> clips;
        for (int i = 0; i < count; ++i)
            clips.push_back(With(Clip("c", 0, 0), "source_range", Range(0, 10, rate)));
        return clips;
    };
    std::vector<json> mixed = track(25, 3);
    // The odd clip is put at index 1, so the warning has to point to the clip that departs from
    // the chosen rate, not to the first.
    mixed.insert(mixed.begin() + 1, track(24, 1)[0]);
    const json at25 = Timeline(Stack("tracks", {Track("V", track(25, 2))}));
    // Four audio clips at 48000 outnumber the one video clip; counted together, they would set the
    // sequence's rate.
    const json audio =
        Timeline(Stack("tracks", {Track("V", track(25, 1)), Track("A", track(48000, 4), "Audio")}));
    // The rows set the sources against each other: metadata at 29.97 wins over an option asking
    // for 50, and the option and global_start_time win over clips at 25. An option that gives a
    // size without a rate leaves the choice to the clips, and 24 is left for a timeline without
    // times.
    const struct {
        const char* name;
        json timeline;
        const char* option;
        int64_t frameDuration;
        const char* why;
        const char* warning;  // part of the one warning; null: none
    } cases[] = {
        {"the times", at25, nullptr, kFrame25, "25 fps, from the times of its tracks and clips",
         nullptr},
        {"the most common of mixed times", Timeline(Stack("tracks", {Track("V", mixed)})), nullptr,
         kFrame25, "25 fps, the most common rate of the times of its tracks and clips",
         "fixture.otio: /tracks/children/0/children/1/source_range: the tracks and clips are "
         "written at 2 rates (25 fps 3 times, 24 fps 1 time); the sequence takes the most "
         "common, 25 fps"},
        {"audio tracks do not count", audio, nullptr, kFrame25,
         "25 fps, from the times of its tracks and clips", nullptr},
        {"global_start_time", With(at25, "global_start_time", Time(0, 30)), nullptr, kFrame30,
         "30 fps, from the timeline's global_start_time", nullptr},
        {"metadata", With(at25, "metadata", {{"kiln", {{"rate", 29.97}}}}), "640x480@50",
         kFrame2997, "29.97 fps, from the timeline's metadata (kiln rate)", nullptr},
        {"an option with a rate", at25, "640x480@50", 5080320000LL,
         "50 fps, from the sequence format asked for", nullptr},
        {"an option without one", at25, "640x480", kFrame25,
         "25 fps, from the times of its tracks and clips", nullptr},
        {"nothing to tell", Timeline(Stack("tracks", {})), nullptr, kFrame,
         "24 fps, the default: the timeline's times name no rate", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OtioImportOptions options;
        if (c.option != nullptr)
            options.format = refhost::ParseOtioFormat(c.option);
        OtioImportReport report;
        const auto model = Import(c.timeline, options, &report);
        EXPECT_EQ(model->Timelines()[0].frameDuration, c.frameDuration);
        EXPECT_EQ(report.notes, (Lines{"fixture.otio: rate " + std::string(c.why)}));
        if (c.warning != nullptr) {
            EXPECT_EQ(report.warnings, (Lines{c.warning}));
        } else {
            EXPECT_TRUE(report.warnings.empty()) << report.warnings[0];
        }
    }
    // An option's size still counts when the file gives the rate.
    OtioImportOptions small;
    small.format = refhost::ParseOtioFormat("640x480");
    EXPECT_EQ(Import(at25, small)->Timelines()[0].frameRect[2], 640);
}

// ---------------------------------------------------------------------------------------------
// The timeline's duration

TEST(OtioRealFiles, TimeUpToTheTimelinesDurationIsCovered) {
    // A top-level timeline lasts as long as its longest track or its window, and what follows the
    // last picture turns into one black segment: with V2 lasting 5 + 30 = 35 and V1 ending at 20,
    // black fills [20,35). A disabled stack keeps its 10 frames as black, while an empty timeline
    // has no segment at all.
    const struct {
        const char* name;
        json timeline;
        Lines top;
    } cases[] = {
        {"a trailing gap",
         Timeline(Stack("tracks", {Track("V", {Clip("a", 0, 10), Gap(8)})})),
         {"[0,10) a@0", "[10,18) black"}},
        {"a longer track's trailing gap",
         Timeline(Stack(
             "tracks", {Track("V1", {Clip("a", 0, 20)}), Track("V2", {Clip("b", 0, 5), Gap(30)})})),
         {"[0,5) a@0 + b@0", "[5,20) a@5", "[20,35) black"}},
        {"a top window past the content",
         Timeline(
             With(Stack("tracks", {Track("V", {Clip("a", 0, 10)})}), "source_range", Range(0, 30))),
         {"[0,10) a@0", "[10,30) black"}},
        {"a disabled stack",
         Timeline(With(Stack("tracks", {Track("V", {Clip("a", 0, 10)})}), "enabled", false)),
         {"[0,10) black"}},
        {"nothing after the last clip",
         Timeline(Stack("tracks", {Track("V", {Clip("a", 0, 10)})})),
         {"[0,10) a@0"}},
        {"an empty timeline", Timeline(Stack("tracks", {})), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Layout(*Import(c.timeline)), c.top);
    }

    // A nested sequence's empty tail stays empty: it lets lower layers through.
    const json nested = Stack("N", {Track("N1", {Clip("m", 0, 5), Gap(5)})});
    // V3 holds nothing but a gap and makes the whole 12 frames long. N lasts 10, so its empty half
    // [5,10) shows bg, and black starts where bg ends.
    const auto model =
        Import(Timeline(Stack("tracks", {Track("V1", {Clip("bg", 0, 10)}), Track("V2", {nested}),
                                         Track("V3", {Gap(12)})})));
    EXPECT_EQ(Layout(*model), (Lines{"[0,5) bg@0 + N@0{2}", "[5,10) bg@5", "[10,12) black"}));
    // The nested timeline has no segment for its tail; a black one there would cover bg in the
    // parent.
    EXPECT_EQ(Layout(*model, 1), (Lines{"[0,5) m@0"}));
}

// ---------------------------------------------------------------------------------------------
// The start timecode

TEST(OtioRealFiles, GlobalStartTimeIsRecordedWithoutMovingTheSegments) {
    json cut = Sample("simple_cut.otio");
    // AtRate below moves this time to 25 fps together with the clips, and 90000 / 25 = 3600 s is
    // the hour.
    cut["global_start_time"] = Time(90000);  // 01:00:00:00 once at 25
    cut["tracks"]["children"][0]["children"].push_back(Gap(8));
    const auto model = Import(AtRate(cut, 25));
    const SequenceModel::Timeline& timeline = model->Timelines()[0];
    // The start is kept in ticks beside the segments, which still begin at 0; code that wants a
    // timecode has to add it.
    EXPECT_EQ(timeline.startTime, 90000 * kFrame25);
    EXPECT_FALSE(timeline.dropFrame);
    EXPECT_EQ(Layout(*model, 0, kFrame25),
              (Lines{"[0,3) Media-001@3", "[3,9) Media-002@2", "[9,13) Media-003@0",
                     "[13,19) Media-004@100", "[19,27) black"}));
    // Nested timelines have no timecode of their own.
    json nested =
        Timeline(Stack("tracks", {Track("V", {Stack("N", {Track("N1", {Clip("m", 0, 5)})})})}));
    nested["global_start_time"] = Time(86400);
    const auto withNested = Import(nested);
    EXPECT_EQ(withNested->Timelines()[0].startTime, 86400 * kFrame);
    EXPECT_EQ(withNested->Timelines()[1].startTime, 0);
}

TEST(OtioRealFiles, DropFrameWhereTheMetadataSaysSoAtTheNtscRates) {
    // A semicolon before the frames is the usual mark of drop-frame timecode; a colon there, as in
    // the row without a mark, means non-drop-frame.
    const json fcpTimecode = {{"fcp_xml", {{"timecode", {{"string", "01:00:00;00"}}}}}};
    const json fcpFormat = {{"fcp_xml", {{"timecode", {{"displayformat", "DF"}}}}}};
    // An explicit kiln drop_frame of false outweighs a semicolon text found elsewhere in the
    // metadata. At 25 fps the mark is noticed but not obeyed: dropping frame numbers makes up for
    // the lag of the NTSC rates behind the clock, which 25 fps does not have.
    const struct {
        const char* name;
        double rate;
        json metadata;
        bool dropFrame;
        const char* warning;
    } cases[] = {
        {"kiln drop_frame", 29.97, {{"kiln", {{"drop_frame", true}}}}, true, nullptr},
        {"a timecode text", 29.97, fcpTimecode, true, nullptr},
        {"a display format", 59.94, fcpFormat, true, nullptr},
        {"kiln says no",
         29.97,
         {{"kiln", {{"drop_frame", false}}}, {"x", "01:00:00;00"}},
         false,
         nullptr},
        {"no mark",
         29.97,
         {{"fcp_xml", {{"timecode", {{"string", "01:00:00:00"}}}}}},
         false,
         nullptr},
        {"not an NTSC rate", 25, fcpTimecode, false,
         "fixture.otio: /metadata/fcp_xml/timecode/string: drop-frame timecode needs 29.97 or "
         "59.94 fps; the timeline's is counted non-drop-frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json timeline = AtRate(Timeline(Stack("tracks", {Track("V", {Clip("a", 0, 10)})})), c.rate);
        timeline["metadata"] = c.metadata;
        OtioImportReport report;
        EXPECT_EQ(Import(timeline, {}, &report)->Timelines()[0].dropFrame, c.dropFrame);
        EXPECT_EQ(report.warnings, c.warning != nullptr ? Lines{c.warning} : Lines{});
    }
}

// ---------------------------------------------------------------------------------------------
// Windows that show nothing

TEST(OtioRealFiles, ATrackWindowThatShowsNothingIsNamed) {
    // Here b lies at [4,20) of the track. The window [0,4) ends where b starts and, as ends are
    // exclusive, shows none of it; [10,60) reaches past the end but still shows b's last 10
    // frames.
    const json clips = Track("V2", {Gap(4), Clip("b", 0, 16)});
    // A track without clips has nothing to miss, and a disabled one shows nothing whatever its
    // window, so neither is warned about.
    const struct {
        const char* name;
        json track;
        bool warned;
    } cases[] = {
        {"past the clips", With(clips, "source_range", Range(100, 10)), true},
        {"over a gap only", With(clips, "source_range", Range(0, 4)), true},
        {"over a clip", With(clips, "source_range", Range(10, 50)), false},
        {"no window", clips, false},
        {"only gaps", With(Track("V2", {Gap(4)}), "source_range", Range(10, 5)), false},
        {"disabled", With(With(clips, "source_range", Range(100, 10)), "enabled", false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OtioImportReport report;
        Import(Timeline(Stack("tracks", {Track("V1", {Clip("a", 0, 10)}), c.track})), {}, &report);
        EXPECT_EQ(report.warnings,
                  c.warned ? Lines{"fixture.otio: /tracks/children/1: the source_range of track "
                                   "\"V2\" covers none of its clips; the track shows nothing"}
                           : Lines{});
    }
}

// ---------------------------------------------------------------------------------------------
// Cuts that nobody sees

json Media(const std::string& name, double start, double duration) {
    // No effects, no size or pixel aspect in the metadata, and 1000 frames of media, far more than
    // the tests use: such a clip counts as opaque and hides what lies under it.
    return Clip(name, start, duration, External(name, 0, 1000));
}

TEST(OtioRealFiles, EditsUnderAnOpaqueClipCutNothing) {
    // V1 is cut at 24 and 48 and top covers [10,62), so both edits are hidden. What shows again at
    // 62 is c, 62 - 48 = 14 frames in.
    const auto timeline = [](const std::string& middle) {
        return Timeline(Stack(
            "tracks", {Track("V1", {Media("a", 0, 24), Media(middle, 0, 24), Media("c", 0, 24)}),
                       Track("V2", {Gap(10), Media("top", 0, 52)})}));
    };
    const auto model = Import(timeline("b"));
    EXPECT_EQ(Layout(*model), (Lines{"[0,10) a@0", "[10,62) top@0", "[62,72) c@14"}));
    // What the top clip hides may change: the segments do not.
    const auto edited = Import(timeline("x"));
    const auto& before = model->Timelines()[0].segments;
    const auto& after = edited->Timelines()[0].segments;
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].start, before[i].start);
        EXPECT_EQ(after[i].end, before[i].end);
        // The hash must not depend on the hidden clip, whose name and media changed from b to x;
        // equal starts and ends alone would not show that.
        EXPECT_EQ(after[i].hash, before[i].hash) << i;
    }

    OtioImportOptions every;
    // With hidden cuts kept, the covered layers come back into the trees and the same 72 frames
    // split at 24 and 48 as well: five segments in place of three.
    every.keepHiddenCuts = true;
    EXPECT_EQ(Layout(*Import(timeline("b"), every)),
              (Lines{"[0,10) a@0", "[10,24) a@10 + top@0", "[24,48) b@0 + top@14",
                     "[48,62) c@0 + top@38", "[62,72) c@14"}));
}

TEST(OtioRealFiles, WhatMayLetThePictureThroughStillCutsAtEveryEdit) {
    json tagged = External("small", 0, 1000);
    tagged["metadata"] = {{"kiln", {{"width", 1280}, {"height", 720}}}};
    json wide = External("wide", 0, 1000);
    wide["metadata"] = {{"kiln", {{"pixel_aspect_ratio", {4, 3}}}}};
    const struct {
        const char* name;
        std::vector<json> top;  // from 5 on
    } cases[] = {
        {"an effect", {With(Media("top", 0, 30), "effects", json::array({Effect("Key")}))}},
        {"a nested stack", {Stack("top", {Track("T1", {Media("n", 0, 30)})})}},
        {"media of another size", {Clip("top", 0, 30, tagged)}},
        {"media of another pixel aspect", {Clip("top", 0, 30, wide)}},
        {"a fade in from nothing", {Transition("in", 0, 20), Media("n", 0, 30)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<json> top = c.top;
        // The gap puts the top layer at [5,35), over the edit at 20. The fade lasts 20 frames from
        // 5 and so is still running at 20, when the clip is not yet opaque.
        top.insert(top.begin(), Gap(5));
        const auto model = Import(Timeline(Stack(
            "tracks", {Track("V1", {Media("a", 0, 20), Media("b", 0, 20)}), Track("V2", top)})));
        // The edit at 20 under the top layer still cuts.
        bool cutAt20 = false;
        for (const SequenceModel::Segment& s : model->Timelines()[0].segments)
            cutAt20 = cutAt20 || s.start == 20 * kFrame;
        EXPECT_TRUE(cutAt20) << ::testing::PrintToString(Layout(*model));
    }
}

TEST(OtioRealFiles, TransitionsAndNestedSequencesStillSplitWhereTheyChange) {
    // The edit at 48 lies under the dissolve of two opaque clips.
    const json top =
        Track("V2", {Gap(30), Media("X", 0, 20), Transition("T", 4, 4), Media("Y", 100, 30)});
    // X ends at 50 and the dissolve reaches 4 frames either way, so it fills [46,54) with the edit
    // at 48 inside. Y is shown from 96, 4 frames ahead of its own start at 100.
    const auto dissolve = Import(
        Timeline(Stack("tracks", {Track("V1", {Media("a", 0, 48), Media("b", 0, 48)}), top})));
    // Hidden layers that last a whole segment stay in its tree; the merged one has none.
    EXPECT_EQ(Layout(*dissolve),
              (Lines{"[0,30) a@0", "[30,46) a@30 + X@0", "[46,54) T(X@16 > Y@96)",
                     "[54,80) b@6 + Y@104", "[80,96) b@32"}));
    // The merged segment starts with the transition itself, at elapsed 0. A cut left at 48 would
    // have split it, with a second part starting 2 frames in.
    EXPECT_EQ(Property(Root(*dissolve, 2), "Host::TransitionElapsed"), "0");

    // A nested stack with a hole: its own edits under an opaque clip merge, the hole does not.
    const json nested =
        Stack("N", {Track("N1", {Media("p", 0, 10), Media("q", 0, 10), Gap(5), Media("r", 0, 5)}),
                    Track("N2", {Media("cover", 0, 20)})});
    const auto model = Import(
        Timeline(Stack("tracks", {Track("V1", {Media("bg", 0, 30)}), Track("V2", {nested})})));
    // The clip cover hides the edit at 10, so one segment is left up to 20. The gap gives none,
    // and r starts at 25, after 10 + 10 + 5 frames.
    EXPECT_EQ(Layout(*model, 1), (Lines{"[0,20) cover@0", "[25,30) r@0"}));
    // The parent splits at 20 and 25 because its layers change there. The background stays under
    // N, since a nested stack does not count as opaque.
    EXPECT_EQ(Layout(*model),
              (Lines{"[0,20) bg@0 + N@0{2}", "[20,25) bg@20", "[25,30) bg@25 + N@25{2}"}));
}

// ---------------------------------------------------------------------------------------------
// Media for decoding

TEST(OtioRealFiles, MediaNodesTellTheHostWhereAndFromWhenToDecode) {
    // Files are numbered from 1001 in steps of 2, images last 1/48 s, and the available range
    // counts at 24 fps. The start in ticks comes from the range, 1001 x 10584000000, and the image
    // duration from rate, 254016000000 / 48 = 5292000000.
    const json images = {{"OTIO_SCHEMA", "ImageSequenceReference.1"},
                         {"target_url_base", "shots/sh010/"},
                         {"name_prefix", "sh010."},
                         {"name_suffix", ".exr"},
                         {"start_frame", 1001},
                         {"frame_step", 2},
                         {"frame_zero_padding", 4},
                         {"rate", 48},
                         {"available_range", Range(1001, 100)},
                         {"missing_frame_policy", "black"}};
    // Without an available range the media is taken to start at 0, and the relative URL is passed
    // on unchanged.
    const json unranged = {{"OTIO_SCHEMA", "ExternalReference.1"}, {"target_url", "media/b.mov"}};
    const json generator = {{"OTIO_SCHEMA", "GeneratorReference.1"},
                            {"generator_kind", "SolidColor"},
                            {"parameters", json::object()}};
    const auto model = Import(Timeline(
        Stack("tracks", {Track("V", {Clip("a", 86400, 10, External("a", 86400, 100)),
                                     Clip("b", 0, 10, unranged), Clip("c", 1001, 10, images),
                                     Clip("d", 0, 10), Clip("e", 0, 10, generator)})})));
    // Clips with a file get a URL and a start. The image sequence alone gets the folder and
    // numbering keys, and its URL names the first image. Clip d has no media and is marked
    // offline; e is a generator and is not, so a node without a URL need not be offline.
    const struct {
        const char* key;
        const char* values[5];  // of a, b, c, d, e
    } expected[] = {
        {"Host::MediaURL",
         {"file:///media/a.mov", "media/b.mov", "shots/sh010/sh010.1001.exr", "<none>", "<none>"}},
        {"Host::MediaStart", {"914457600000000", "0", "10594584000000", "<none>", "<none>"}},
        {"Host::ImageSequenceFolder", {"<none>", "<none>", "shots/sh010/", "<none>", "<none>"}},
        {"Host::ImageSequencePrefix", {"<none>", "<none>", "sh010.", "<none>", "<none>"}},
        {"Host::ImageSequenceSuffix", {"<none>", "<none>", ".exr", "<none>", "<none>"}},
        {"Host::ImageSequenceStartFrame", {"<none>", "<none>", "1001", "<none>", "<none>"}},
        {"Host::ImageSequenceFrameStep", {"<none>", "<none>", "2", "<none>", "<none>"}},
        {"Host::ImageSequencePadding", {"<none>", "<none>", "4", "<none>", "<none>"}},
        {"Host::ImageSequenceFrameDuration",
         {"<none>", "<none>", "5292000000", "<none>", "<none>"}},
        {"MediaNode::MediaIsOffline", {"<none>", "<none>", "<none>", "1", "<none>"}},
    };
    ASSERT_EQ(model->Timelines()[0].segments.size(), 5u);
    for (const auto& e : expected) {
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(Property(FirstMedia(*model, Root(*model, i)), e.key), e.values[i])
                << e.key << " of clip " << i;
        }
    }
}

TEST(OtioRealFiles, TheModelKnowsTheFolderOfItsFile) {
    // The path ends in a slash, so parent_path strips that slash and gives the samples' folder
    // itself, not the one above it. The importer has to return an absolute, normalised folder to
    // match.
    const std::string folder =
        std::filesystem::absolute(SamplePath("")).lexically_normal().parent_path().string();
    EXPECT_EQ(ImportOtioFile(SamplePath("simple_cut.otio"))->SourceFolder(), folder);
    // Imported from memory, a document has no file to take a folder from, so this stays empty
    // unless the caller names one in sourceFolder.
    EXPECT_EQ(Import(Sample("simple_cut.otio"))->SourceFolder(), "");
    OtioImportOptions options;
    options.sourceFolder = "/projects/cut";
    EXPECT_EQ(Import(Sample("simple_cut.otio"), options)->SourceFolder(), "/projects/cut");
}

}  // namespace
