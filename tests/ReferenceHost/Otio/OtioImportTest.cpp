// The .otio importer at the model level: the shared samples' segment tables, and one small
// fixture per mapping rule (layers, clips and time effects, media, transitions, nesting,
// formats, hashes across edits).
#include <cmath>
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

// The macro is wrapped in std::string first so that + joins text; adding two string literals would
// not compile. Samples are read in place from the test data directory, so tests that use them
// depend on those files as well as on the importer.
std::string Sample(const std::string& name) {
    return std::string(KILN_TEST_DATA_DIR) + "/otio/" + name;
}

// ---------------------------------------------------------------------------------------------
// The shared samples

TEST(OtioSamples, SimpleCutPlaysFourClipsEndToEnd) {
    OtioImportReport report;
    // The report is an out parameter, filled beside the returned model. The empty braces ask for
    // default options, which is why the top timeline is expected to have ID 1.
    const auto model = ImportOtioFile(Sample("simple_cut.otio"), {}, &report);
    EXPECT_EQ(report.topTimelineID, 1u);
    EXPECT_TRUE(report.warnings.empty());
    ASSERT_EQ(model->Timelines().size(), 1u);
    const SequenceModel::Timeline& timeline = model->Timelines()[0];
    EXPECT_EQ(timeline.id, 1u);
    EXPECT_EQ(timeline.name, "Figure 1 - Simple Cut List");
    EXPECT_EQ(timeline.frameDuration, kFrame);
    EXPECT_EQ(timeline.frameRect[2], 1920);
    EXPECT_EQ(timeline.frameRect[3], 1080);

    // Clip-004 has no source_range: its media's available range [100, +6] is its trim.
    EXPECT_EQ(Table(*model), (Lines{"[0,3) Media-001@3", "[3,9) Media-002@2", "[9,13) Media-003@0",
                                    "[13,19) Media-004@100"}));
    // The third argument of Table moves the sampling point into each segment: 5 frames into a
    // segment that starts at media frame 100 gives 105. Only the last row is compared, because the
    // first segment is just 3 frames long and an offset of 5 lies beyond it.
    EXPECT_EQ(Table(*model, 0, 5 * kFrame).back(), "[13,19) Media-004@105");

    const SequenceModel::Node& media = FirstMedia(*model, Root(*model, 3));
    // Despite its name, StreamFrameRate holds the length of one frame in ticks, not frames per
    // second, so it is compared with kFrame.
    EXPECT_EQ(Property(media, "MediaNode::StreamFrameRate"), std::to_string(kFrame));
    EXPECT_EQ(Property(media, "Host::MediaURL"), "file:///folder/credits.mov");
    EXPECT_EQ(Property(media, "Host::MediaName"), "Media-004");
    EXPECT_EQ(Property(media, "MediaNode::MediaIsOffline"), "<none>");
}

TEST(OtioSamples, MultitrackShowsTheTopmostClipAndEndsWithItsTrailingGap) {
    const auto model = ImportOtioFile(Sample("multitrack.otio"));
    ASSERT_EQ(model->Timelines().size(), 1u);
    // The offline clips are opaque: edits under t-hawk and KOLL cut nothing. [1838, 1957)
    // shows nothing (the plug-in's gap), and the trailing gap to OTIO's duration is black.
    EXPECT_EQ(Layout(*model), (Lines{
                                  "[0,482) tech.fux (loop)-HD.mp4@0",
                                  "[482,962) t-hawk (loop)-HD.mp4@0",
                                  "[962,1198) out-b (loop)-HD.mp4@159",
                                  "[1198,1838) KOLL-HD.mp4@0",
                                  "[1957,2677) brokchrd (loop)-HD.mp4@0",
                                  "[2677,3282) black",
                              }));
    for (const SequenceModel::Segment& segment : model->Timelines()[0].segments) {
        // A black segment stands for empty time and has no clip media to ask about, so it has to
        // be skipped before FirstMedia is called.
        if (!IsBlack(*model, segment)) {
            EXPECT_EQ(Property(FirstMedia(*model, model->NodeAt(segment.root)),
                               "MediaNode::MediaIsOffline"),
                      "1");
        }
    }
    // Every edit, and the layers under the top one, for debugging.
    OtioImportOptions every;
    // With this option the cuts under opaque clips stay in the table, so the same sample gives
    // nine rows where the default import gives six.
    every.keepHiddenCuts = true;
    const auto everyCut = ImportOtioFile(Sample("multitrack.otio"), every);
    for (const SequenceModel::Segment& segment : everyCut->Timelines()[0].segments) {
        const SequenceModel::Node& root = everyCut->NodeAt(segment.root);
        // Only a compositor's inputs are layers. For a segment with another kind of root, the
        // check below leaves the loop on its first pass, so the media input of a lone clip is not
        // mistaken for a layer.
        for (const SequenceModel::Input& layer : root.inputs) {
            if (root.typeName != "RenderableNodeCompositorImpl")
                break;
            EXPECT_EQ(everyCut->NodeAt(layer.node).typeName, "RenderableNodeClipImpl");
        }
    }
    // Layers are listed from bottom to top. The media times show that hidden cuts only split what
    // was there: out-b starts at 803 under t-hawk, so when it comes into view at 962 it is at 962
    // - 803 = 159, the same value as in the shorter table above. Likewise KOLL starts at 1198 and
    // reads 1525 - 1198 = 327 after the extra cut.
    EXPECT_EQ(Layout(*everyCut),
              (Lines{
                  "[0,482) tech.fux (loop)-HD.mp4@0",
                  "[482,720) tech.fux (loop)-HD.mp4@482 + t-hawk (loop)-HD.mp4@0",
                  "[720,803) t-hawk (loop)-HD.mp4@238",
                  "[803,962) out-b (loop)-HD.mp4@0 + t-hawk (loop)-HD.mp4@321",
                  "[962,1198) out-b (loop)-HD.mp4@159",
                  "[1198,1525) out-b (loop)-HD.mp4@395 + KOLL-HD.mp4@0",
                  "[1525,1838) KOLL-HD.mp4@327",
                  "[1957,2677) brokchrd (loop)-HD.mp4@0",
                  "[2677,3282) black",
              }));
}

TEST(OtioSamples, TransitionTestShowsEdgeTransitionsAgainstTransparency) {
    // In the expected rows a "-" marks a side of a transition that has no clip. B's media frame 0
    // belongs at the cut at 50, but t1 already starts at 40, so B reads -10 there. The negative
    // time is kept and not clamped to 0; by 60 B has reached frame 10.
    const auto model = ImportOtioFile(Sample("transition_test.otio"));
    ASSERT_EQ(model->Timelines().size(), 1u);
    // The track's OTIO length counts t3's tail past C's end: [160, 170) is black.
    EXPECT_EQ(Layout(*model), (Lines{"[0,10) t0(- > A@0)", "[10,40) A@10",
                                     "[40,60) t1(A@40 > B@-10)", "[60,100) B@10", "[100,140) C@0",
                                     "[140,160) t3(C@40 > -)", "[160,170) black"}));
    // t0 lies over [-10, 10): at time 0 it is half-way.
    EXPECT_EQ(Property(Root(*model, 0), "Host::TransitionElapsed"), std::to_string(10 * kFrame));
    // The duration is that of the whole transition, 20 frames, although only the 10 frames from
    // time 0 on are visible. Elapsed and duration together give the progress, so shortening the
    // duration to the visible part would make the fade jump.
    EXPECT_EQ(Property(Root(*model, 0), "Host::TransitionDuration"), std::to_string(20 * kFrame));
    EXPECT_EQ(Property(Root(*model, 2), "Host::TransitionElapsed"), "0");
    EXPECT_EQ(Property(Root(*model, 2), "TransitionNode::TransitionMatchName"), "SMPTE_Dissolve");
    EXPECT_EQ(Root(*model, 2).inputs.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Layers

TEST(OtioLayers, VideoTracksAreLayersAndHiddenThingsDoNotCut) {
    const json disabledTrack = With(Track("V3", {Clip("hidden", 0, 48)}), "enabled", false);
    const json windowed = With(Track("V2", {Clip("w", 200, 20)}), "source_range", Range(-10, 30));
    // A disabled clip still takes up its time in the track: the gap fills [0, 20) and "off" fills
    // [20, 30), so "top" starts at 30. Dropping the disabled clip from the track instead of hiding
    // it would move "top" to 20.
    const json top =
        Track("V4", {Gap(20), With(Clip("off", 0, 10), "enabled", false), Clip("top", 0, 5)});
    const auto model = Import(Timeline(Stack(
        "tracks", {Track("V1", {Clip("u", 0, 48)}), Track("A1", {Clip("sound", 0, 48)}, "Audio"),
                   windowed, disabledTrack, top})));
    // V2's window [-10, +30] moves w 10 frames later and ends V2 at 30; the disabled clip of
    // V4 neither shows nor cuts.
    EXPECT_EQ(Table(*model), (Lines{"[0,10) u@0", "[10,30) u@10 + w@200", "[30,35) u@30 + top@0",
                                    "[35,48) u@35"}));
}

TEST(OtioLayers, TopStackWindowTrimsTheTimeline) {
    // The window [10, 30) lies on a stack 40 frames long. It keeps the last 10 frames of a and the
    // first 10 of b, and the result is shifted so that the window's start becomes time 0.
    const json stack = With(Stack("tracks", {Track("V1", {Clip("a", 0, 20), Clip("b", 0, 20)})}),
                            "source_range", Range(10, 20));
    EXPECT_EQ(Table(*Import(Timeline(stack))), (Lines{"[0,10) a@10", "[10,20) b@0"}));
}

// ---------------------------------------------------------------------------------------------
// Clips, effects and time effects

TEST(OtioClips, EffectsBecomeOperatorsInOrderWithoutDisabledOnes) {
    // Sharpen gets a "name" that differs from its effect name, to tell the two apart: the effect
    // name becomes the match name that selects the filter, and "name" becomes the name of the
    // node.
    const json clip = With(Clip("c", 0, 10), "effects",
                           {Effect("Blur"), With(Effect("Glow"), "enabled", false),
                            With(Effect("Sharpen"), "name", "sharp")});
    const auto model = Import(Timeline(Stack("tracks", {Track("V", {clip})})));
    const SequenceModel::Node& node = Root(*model, 0);
    // This must be an ASSERT, since the lines below index both operators. The count of 2 shows
    // that Glow was left out altogether and not kept as an inactive operator.
    ASSERT_EQ(node.operators.size(), 2u);
    EXPECT_EQ(model->NodeAt(node.operators[0]).typeName, "RenderableNodeEffectImpl");
    EXPECT_EQ(Property(model->NodeAt(node.operators[0]), "EffectNode::FilterMatchName"), "Blur");
    EXPECT_EQ(Property(model->NodeAt(node.operators[1]), "EffectNode::FilterMatchName"), "Sharpen");
    EXPECT_EQ(model->NodeAt(node.operators[1]).name, "sharp");
    // Ordinary effects leave the clip's speed alone, so no speed property is written. Speed 1 is
    // expressed by its absence.
    EXPECT_EQ(Property(node, "ClipNode::ClipSpeed"), "<none>");
}

// A clip with source_range [100, +48]: the media frame its tree shows at offsets 0, 1 and 47.
TEST(OtioClips, TimeEffectsMapOffsetsToMediaFrames) {
    struct Case {
        const char* name;
        json effects;
        int64_t frames[3];
        const char* speed;
        const char* backwards;
        bool hold;
    };
    // Speeds multiply, so 4 and 0.5 give 2, and offset 47 shows 100 + 2 * 47 = 194. Reverse keeps
    // the speed positive and sets a separate backwards flag; offset 47 then shows 100 - 47 = 53. A
    // freeze combined with a warp writes speed "0", while a freeze alone writes no speed. Single
    // effects are spelled json::array because braces round one json value can be read as a copy of
    // that value.
    const Case cases[] = {
        {"none", json::array(), {100, 101, 147}, "<none>", "<none>", false},
        {"double speed", json::array({TimeWarp(2)}), {100, 102, 194}, "2", "<none>", false},
        {"half speed", json::array({TimeWarp(0.5)}), {100, 100, 123}, "0.5", "<none>", false},
        {"freeze frame", json::array({Freeze()}), {100, 100, 100}, "<none>", "<none>", true},
        {"reverse", json::array({TimeWarp(-1)}), {100, 99, 53}, "1", "1", false},
        {"warps multiply", {TimeWarp(4), TimeWarp(0.5)}, {100, 102, 194}, "2", "<none>", false},
        {"a freeze wins", {TimeWarp(2), Freeze()}, {100, 100, 100}, "0", "<none>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The media's available range of 1000 frames holds each frame the cases reach, from 53 in
        // reverse up to 194 at double speed, so the range of the media has no part in the results.
        const json clip = With(Clip("c", 100, 48, External("m", 0, 1000)), "effects", c.effects);
        const auto model = Import(Timeline(Stack("tracks", {Track("V", {clip})})));
        ASSERT_EQ(model->Timelines()[0].segments.size(), 1u);
        const SequenceModel::Node& node = Root(*model, 0);
        const int64_t offsets[3] = {0, 1, 47};
        for (int i = 0; i < 3; ++i) {
            // This follows the path from segment time to media time by hand: subtract the input's
            // offset to get the clip's local time, then apply the clip's time transform. Both
            // values are in ticks.
            const int64_t local = offsets[i] * kFrame - node.inputs.at(0).offset;
            const int64_t shown = node.timeTransform.Apply(local);
            // The frame shown is the one that contains the time, hence the floor: half speed at
            // offset 47 gives 123.5, which is frame 123. The small addition keeps a whole number
            // that was rounded slightly low from falling to the frame before.
            EXPECT_EQ(static_cast<int64_t>(std::floor(static_cast<double>(shown) / kFrame + 1e-9)),
                      c.frames[i])
                << "offset " << offsets[i];
        }
        EXPECT_EQ(Property(node, "ClipNode::ClipSpeed"), c.speed);
        EXPECT_EQ(Property(node, "ClipNode::ClipBackwards"), c.backwards);
        // The hold time is in media ticks, and it is the start of the clip's source range, frame
        // 100, not an offset within the clip.
        EXPECT_EQ(Property(node, "ClipNode::FrameHoldAtTime"),
                  c.hold ? std::to_string(100 * kFrame) : "<none>");
        // Time effects are folded into the time transform and the clip properties. If they were
        // operators too, the retiming would be described twice.
        EXPECT_TRUE(node.operators.empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Media

TEST(OtioMedia, MediaNodesCarryWhatTheReferenceTellsAndTheSequenceOtherwise) {
    json tagged = External("tagged", 0, 100, 25);
    tagged["metadata"] = {
        {"kiln", {{"width", 3840}, {"height", 2160}, {"pixel_aspect_ratio", {2, 1}}}}};
    // This reference has neither a name nor an available range. Its name has to come from the last
    // part of the URL with the escape decoded, "my clip.mov", while the URL property keeps "%20"
    // as it was written.
    const json bare = {{"OTIO_SCHEMA", "ExternalReference.1"},
                       {"target_url", "file:///m/my%20clip.mov"}};
    const json generator = {{"OTIO_SCHEMA", "GeneratorReference.1"},
                            {"generator_kind", "SolidColor"},
                            {"parameters", json::object()}};
    // An image sequence is named by its pattern, with one "#" for each digit of the zero padding,
    // so a padding of 4 gives "sh010.####.exr". Its URL is that of the first file, numbered 1001.
    // Its own rate of 48 gives 254016000000 / 48 = 5292000000 ticks a frame.
    const json images = {{"OTIO_SCHEMA", "ImageSequenceReference.1"},
                         {"target_url_base", "file:///shots/sh010"},
                         {"name_prefix", "sh010."},
                         {"name_suffix", ".exr"},
                         {"start_frame", 1001},
                         {"frame_step", 1},
                         {"frame_zero_padding", 4},
                         {"rate", 48},
                         {"missing_frame_policy", "hold"}};
    // The sequence format is set to something other than the default 1920x1080 at 24, so a value
    // taken from the sequence can be told from the built-in default and from what the reference
    // says.
    OtioImportOptions options;
    options.format = refhost::ParseOtioFormat("1280x720@30");
    const auto model = Import(
        Timeline(Stack("tracks", {Track("V", {Clip("a", 0, 10, tagged), Clip("b", 0, 10, bare),
                                              Clip("c", 0, 10), Clip("d", 0, 10, generator),
                                              Clip("e", 0, 10, images)})})),
        options);
    ASSERT_EQ(model->Timelines()[0].segments.size(), 5u);
    struct Expected {
        const char* name;
        const char* width;
        const char* height;
        int64_t frameDuration;
        const char* parNum;
        const char* offline;
        const char* url;
    };
    const Expected expected[] = {
        {"tagged", "3840", "2160", 10160640000LL, "2", "<none>", "file:///media/tagged.mov"},
        {"my clip.mov", "1280", "720", 8467200000LL, "<none>", "<none>", "file:///m/my%20clip.mov"},
        {"c", "1280", "720", 8467200000LL, "<none>", "1", "<none>"},
        {"SolidColor", "1280", "720", 8467200000LL, "<none>", "<none>", "<none>"},
        {"sh010.####.exr", "1280", "720", 5292000000LL, "<none>", "<none>",
         "file:///shots/sh010/sh010.1001.exr"},
    };
    // The clips are laid end to end in one track, so segment i belongs to clip i and to row i of
    // the table. A new case has to be added at the same place in both.
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(expected[i].name);
        const SequenceModel::Node& media = FirstMedia(*model, Root(*model, i));
        EXPECT_EQ(media.name, expected[i].name);
        EXPECT_EQ(Property(media, "Host::MediaName"), expected[i].name);
        EXPECT_EQ(Property(media, "MediaNode::StreamFrameWidth"), expected[i].width);
        EXPECT_EQ(Property(media, "MediaNode::StreamFrameHeight"), expected[i].height);
        EXPECT_EQ(Property(media, "MediaNode::StreamFrameRate"),
                  std::to_string(expected[i].frameDuration));
        EXPECT_EQ(Property(media, "MediaNode::StreamPixelAspectRatioNum"), expected[i].parNum);
        EXPECT_EQ(Property(media, "MediaNode::MediaIsOffline"), expected[i].offline);
        EXPECT_EQ(Property(media, "Host::MediaURL"), expected[i].url);
        // The colour is expected as "#" and six more characters. The check after the loop asks
        // only that the first two media differ, not that all colours are unique.
        const std::string colour = Property(media, "Host::Colour");
        EXPECT_EQ(colour.size(), 7u);
        EXPECT_EQ(colour[0], '#');
    }
    EXPECT_NE(Property(FirstMedia(*model, Root(*model, 0)), "Host::Colour"),
              Property(FirstMedia(*model, Root(*model, 1)), "Host::Colour"));
}

// ---------------------------------------------------------------------------------------------
// Transitions

TEST(OtioTransitions, TransitionCoversItsRangeWithBothNeighboursAndTheirHandles) {
    // The two numbers of the transition are how far it reaches before and after the cut. The cut
    // is at 40, so T covers [34, 44). X is at 10 + 34 = 44 when T starts, and Y at 1020 - 6 =
    // 1014. Both clips play outside their source ranges during T, X past 50 and Y before 1020, and
    // the wider available ranges supply those handles.
    const json track = Track("V", {Clip("X", 10, 40, External("X", 0, 100)), Transition("T", 6, 4),
                                   Clip("Y", 1020, 30, External("Y", 1000, 200))});
    // This short clip covers [38, 40), inside T, and so splits the transition into three segments
    // that must still play as one.
    const json over = Track("V2", {Gap(38), Clip("top", 0, 2)});
    const auto model = Import(Timeline(Stack("tracks", {track, over})));
    EXPECT_EQ(Table(*model),
              (Lines{"[0,34) X@10", "[34,38) T(X@44 > Y@1014)", "[38,40) T(X@48 > Y@1018) + top@0",
                     "[40,44) T(X@50 > Y@1020)", "[44,70) Y@1024"}));
    EXPECT_EQ(Table(*model, 0, 3 * kFrame)[3], "[40,44) T(X@53 > Y@1023)");
    // Where another layer cuts the transition, the later parts say how far it has gone.
    EXPECT_EQ(Property(Root(*model, 1), "Host::TransitionElapsed"), "0");
    // The transition is layer 0 of a compositor here, so its properties sit on that input's node
    // and not on the segment's root. This part starts at 38, 4 frames after T began at 34.
    const SequenceModel::Node& layered = Root(*model, 2);
    EXPECT_EQ(Property(model->NodeAt(layered.inputs.at(0).node), "Host::TransitionElapsed"),
              std::to_string(4 * kFrame));
    EXPECT_EQ(Property(Root(*model, 3), "Host::TransitionElapsed"), std::to_string(6 * kFrame));
    EXPECT_EQ(Property(Root(*model, 3), "Host::TransitionDuration"), std::to_string(10 * kFrame));

    // In a track windowed from 20 on, the transition keeps its own time.
    const auto windowed =
        Import(Timeline(Stack("tracks", {With(track, "source_range", Range(20, 50))})));
    // The window starts at 20, so the cut at 40 moves to 20 and T moves to [14, 24). The media
    // times inside T are the same as without the window; only its place in the timeline has
    // changed.
    EXPECT_EQ(Table(*windowed),
              (Lines{"[0,14) X@30", "[14,24) T(X@44 > Y@1014)", "[24,50) Y@1024"}));
    EXPECT_EQ(Property(Root(*windowed, 1), "Host::TransitionElapsed"), "0");
}

TEST(OtioTransitions, GapNeighboursFadeDisabledOnesCutAndTypesPassThrough) {
    const json fade =
        Track("V2", {Clip("A", 0, 20), Transition("fade", 5, 0, "Custom_Transition"), Gap(10)});
    // The disabled transition sits between P and Q at 35. It takes no time and leaves a plain cut
    // there, with neither clip extended over the other.
    const json cut =
        Track("V3", {Gap(30), Clip("P", 0, 5), With(Transition("off", 2, 2), "enabled", false),
                     Clip("Q", 0, 5)});
    const auto model =
        Import(Timeline(Stack("tracks", {Track("V1", {Clip("bg", 0, 40)}), fade, cut})));
    EXPECT_EQ(Table(*model),
              (Lines{"[0,15) bg@0 + A@0", "[15,20) bg@15 + fade(A@15 > -)", "[20,30) bg@20",
                     "[30,35) bg@30 + P@0", "[35,40) bg@35 + Q@0"}));
    // The fade is the upper of two layers, hence input 1 of the compositor.
    const SequenceModel::Node& faded = model->NodeAt(Root(*model, 1).inputs.at(1).node);
    EXPECT_EQ(Property(faded, "TransitionNode::TransitionMatchName"), "Custom_Transition");
    // The side that faces the gap keeps its input, but with no node in it. Dropping the input
    // instead would leave a reader unable to tell which side is missing.
    EXPECT_EQ(faded.inputs.at(1).node, SequenceModel::kNoNode);

    // A null transition type is not passed through as empty text; it falls back to a dissolve.
    const json untyped = With(Transition("t", 1, 1), "transition_type", nullptr);
    const auto plain = Import(
        Timeline(Stack("tracks", {Track("V", {Clip("a", 0, 5), untyped, Clip("b", 0, 5)})})));
    EXPECT_EQ(Property(Root(*plain, 1), "TransitionNode::TransitionMatchName"), "SMPTE_Dissolve");
}

// ---------------------------------------------------------------------------------------------
// Nested compositions

TEST(OtioNesting, StackInTrackBecomesANestedSequencePlayedFromItsTrim) {
    // The trim [12, 32) belongs to the use of N in the outer track, not to N's own timeline. Hence
    // the outer segment plays N from frame 12 for 20 frames, while the nested timeline below still
    // lists all 40 frames.
    const json n = With(
        Stack("N", {Track("N1", {Clip("m", 500, 40)}), Track("N2", {Gap(16), Clip("r", 0, 8)})}),
        "source_range", Range(12, 20));
    const auto model = Import(
        Timeline(Stack("tracks", {Track("V", {Clip("intro", 0, 24), n, Clip("outro", 0, 10)})})));
    ASSERT_EQ(model->Timelines().size(), 2u);
    EXPECT_EQ(Table(*model), (Lines{"[0,24) intro@0", "[24,44) N@12{2}", "[44,54) outro@0"}));
    // Six frames into the outer segment, N is at 12 + 6 = 18. The number in braces is the ID of
    // the nested timeline.
    EXPECT_EQ(Table(*model, 0, 6 * kFrame)[1], "[24,44) N@18{2}");
    const SequenceModel::Timeline& nested = model->Timelines()[1];
    EXPECT_EQ(nested.id, 2u);
    EXPECT_EQ(nested.name, "N");
    EXPECT_EQ(nested.frameDuration, kFrame);
    EXPECT_EQ(Table(*model, 1), (Lines{"[0,16) m@500", "[16,24) m@516 + r@0", "[24,40) m@524"}));

    const SequenceModel::Node& media = FirstMedia(*model, Root(*model, 1));
    EXPECT_EQ(media.name, "N");
    // The nested timeline is linked by its ID, not by its index in Timelines(): here ID 2 is the
    // timeline at index 1.
    EXPECT_EQ(Property(media, "MediaNode::NestedSequenceTimelineID"), "2");
    EXPECT_EQ(Property(media, "MediaNode::StreamFrameRate"), std::to_string(kFrame));
}

TEST(OtioNesting, TrackInTrackIsOneLayerAndNestedGapsShowLowerLayers) {
    // The track is trimmed to [5, 15), so it takes 10 frames in V1, yet its own timeline keeps
    // both clips in full, 16 frames.
    const json inner =
        With(Track("inner", {Clip("p", 0, 8), Clip("q", 0, 8)}), "source_range", Range(5, 10));
    const json holey = Stack("S", {Track("S1", {Gap(10), Clip("k", 0, 10)})});
    OtioImportOptions options;
    // Nested timelines are numbered on from the top one, so with 10 at the top they become 11 and
    // 12. A start other than 1 shows that the IDs are not just index + 1.
    options.topTimelineID = 10;
    OtioImportReport report;
    const auto model =
        Import(Timeline(Stack("tracks", {Track("V1", {Clip("a", 0, 10), inner, Clip("bg", 0, 30)}),
                                         Track("V2", {Gap(20), holey})})),
               options, &report);
    EXPECT_EQ(report.topTimelineID, 10u);
    ASSERT_EQ(model->Timelines().size(), 3u);
    EXPECT_EQ(model->Timelines()[0].id, 10u);
    // S covers [20, 40) on V2, but its first 10 frames are a gap, so bg shows alone until 30 and S
    // comes in at its own frame 10. If the gap counted as content, S would cover bg from 20 on.
    EXPECT_EQ(Table(*model), (Lines{"[0,10) a@0", "[10,20) inner@5{11}", "[20,30) bg@0",
                                    "[30,40) bg@10 + S@10{12}", "[40,50) bg@20"}));
    EXPECT_EQ(Table(*model, 1), (Lines{"[0,8) p@0", "[8,16) q@0"}));
    // The gap at the start of S has no row here: a nested timeline leaves such time empty and does
    // not fill it with black, which is what lets lower layers show through.
    EXPECT_EQ(Table(*model, 2), (Lines{"[10,20) k@0"}));
}

TEST(OtioNesting, EffectsOfANestedCompositionApplyToItsClip) {
    const json n = With(Stack("N", {Track("N1", {Clip("m", 0, 40)})}), "effects",
                        {Effect("Blur"), TimeWarp(2)});
    const auto model =
        Import(Timeline(Stack("tracks", {Track("V", {With(n, "source_range", Range(0, 20))})})));
    const SequenceModel::Node& clip = Root(*model, 0);
    // Of the two effects only Blur is an operator. The warp sets the clip's speed, so 10 frames
    // in, the nested timeline is at frame 20.
    ASSERT_EQ(clip.operators.size(), 1u);
    EXPECT_EQ(Property(model->NodeAt(clip.operators[0]), "EffectNode::FilterMatchName"), "Blur");
    EXPECT_EQ(Property(clip, "ClipNode::ClipSpeed"), "2");
    EXPECT_EQ(Table(*model, 0, 10 * kFrame), (Lines{"[0,20) N@20{2}"}));
}

// ---------------------------------------------------------------------------------------------
// Formats and times

TEST(OtioFormat, MetadataWinsFieldByFieldOverOptionsAndTheDefault) {
    struct Case {
        const char* name;
        json metadata;
        const char* option;
        int32_t width, height, parNum, parDen;
        int64_t frameDuration;
    };
    // In the mixed case the width and rate come from the metadata and the height from the option,
    // since the metadata says nothing about height. The rate 23.976 is taken as 24000/1001, which
    // gives exactly 10594584000 ticks; dividing by 23.976 as written would give about 10594594595.
    const Case cases[] = {
        {"default", json::object(), nullptr, 1920, 1080, 1, 1, kFrame},
        {"option", json::object(), "1280x720@25", 1280, 720, 1, 1, 10160640000LL},
        {"metadata over option",
         {{"kiln", {{"width", 3840}, {"rate", 23.976}}}},
         "1280x720@25",
         3840,
         720,
         1,
         1,
         10594584000LL},
        {"aspect", {{"kiln", {{"pixel_aspect_ratio", {4, 3}}}}}, nullptr, 1920, 1080, 4, 3, kFrame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OtioImportOptions options;
        // A case without an option leaves the format as it was constructed, so the importer's
        // default applies to whatever the metadata does not set.
        if (c.option != nullptr)
            options.format = refhost::ParseOtioFormat(c.option);
        const json timeline = With(Timeline(Stack("tracks", {Track("V", {Clip("a", 0, 10)})})),
                                   "metadata", c.metadata);
        const auto model = Import(timeline, options);
        const SequenceModel::Timeline& t = model->Timelines()[0];
        EXPECT_EQ(t.frameRect[2], c.width);
        EXPECT_EQ(t.frameRect[3], c.height);
        EXPECT_EQ(t.parNumerator, c.parNum);
        EXPECT_EQ(t.parDenominator, c.parDen);
        EXPECT_EQ(t.frameDuration, c.frameDuration);
        // Media that tells nothing takes the sequence's values.
        const SequenceModel::Node& media = FirstMedia(*model, Root(*model, 0));
        EXPECT_EQ(Property(media, "MediaNode::StreamFrameWidth"), std::to_string(c.width));
        EXPECT_EQ(Property(media, "MediaNode::StreamFrameRate"), std::to_string(c.frameDuration));
    }
}

TEST(OtioFormat, FormatOptionTexts) {
    const struct {
        const char* text;
        int32_t width, height;
        int64_t frameDuration;
    } good[] = {
        {"1920x1080@24", 1920, 1080, kFrame},
        {"1280x720", 1280, 720, kFrame},
        {"3840x2160@29.97", 3840, 2160, 8475667200LL},
        {"640x480@30000/1001", 640, 480, 8475667200LL},
        {"720x576@25", 720, 576, 10160640000LL},
    };
    // A text without "@" takes 24 frames per second. "29.97" and "30000/1001" must give the same
    // number of ticks, so the short decimal is read as the exact NTSC rate.
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        const refhost::OtioSequenceFormat f = refhost::ParseOtioFormat(c.text);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.frameDuration, c.frameDuration);
    }
    // Each text breaks one part of the format: a missing height, width or rate, a zero or negative
    // size, a rate of zero or of letters, or a zero denominator. They have to throw and not fall
    // back to defaults; leaving out the rate is allowed only together with its "@".
    for (const char* bad : {"", "1920", "x1080@24", "1920x@24", "1920x1080@", "1920x1080@0",
                            "1920x1080@fast", "-5x5@24", "0x1080@24", "1920x1080@24/0"}) {
        EXPECT_THROW(refhost::ParseOtioFormat(bad), std::invalid_argument) << bad;
    }
}

TEST(OtioTimes, MixedRatesMeetExactlyInTicks) {
    // The clips are built empty and then given a source range, because these ranges carry rates of
    // their own.
    const json a25 = With(Clip("a", 0, 0), "source_range", Range(0, 25, 25));
    const json b30 =
        With(Clip("b", 0, 0), "source_range", Range(0, 30000.0 / 1001 * 2, 30000.0 / 1001));
    const auto model =
        Import(Timeline(Stack("tracks", {Track("V1", {a25, b30, Clip("c", 0, 24)}),
                                         Track("V2", {Gap(72), Clip("d", 0, 24)})})));
    const std::vector<SequenceModel::Segment>& s = model->Timelines()[0].segments;
    // Three segments is the main check. If the end of b and the start of d differed by even one
    // tick, a fourth, tiny segment would appear between them. 72 frames of 10584000000 ticks are
    // 762048000000, exactly 3 seconds.
    ASSERT_EQ(s.size(), 3u);
    // One second at 25 fps, then two at 29.97 (59.94 frames), then one at 24 that meets the
    // other track's clip at 72 frames of 24 without a sliver between them.
    EXPECT_EQ(s[0].end, 254016000000LL);
    EXPECT_EQ(s[1].end, 3 * 254016000000LL);
    EXPECT_EQ(s[2].end, 4 * 254016000000LL);
}

// ---------------------------------------------------------------------------------------------
// Hashes across edits

TEST(OtioHashes, UnchangedSegmentsKeepTheirHashWhenTheTimelineIsEditedOrMoved) {
    // The lead shifts both tracks by the same amount, so the layers keep their places relative to
    // each other and only the absolute times change.
    const auto timeline = [](double lead, const std::string& top) {
        return Timeline(Stack(
            "tracks", {Track("V1", {Gap(lead), Clip("a", 0, 24, External("a", 0, 100)),
                                    Clip("b", 100, 24, External("b", 0, 200))}),
                       Track("V2", {Gap(lead + 30), Clip(top, 0, 10, External(top, 0, 100))})}));
    };
    const auto before = Import(timeline(0, "c"));
    // Everything moves 10 frames later and the top clip is another one.
    const auto after = Import(timeline(10, "d"));
    // The tables are asserted first, so that the hash checks below compare segments known to
    // correspond index by index.
    ASSERT_EQ(Table(*before),
              (Lines{"[0,24) a@0", "[24,30) b@100", "[30,40) b@106 + c@0", "[40,48) b@116"}));
    ASSERT_EQ(Table(*after),
              (Lines{"[10,34) a@0", "[34,40) b@100", "[40,50) b@106 + d@0", "[50,58) b@116"}));
    const auto& x = before->Timelines()[0].segments;
    const auto& y = after->Timelines()[0].segments;
    EXPECT_EQ(x[0].hash, y[0].hash);
    EXPECT_EQ(x[1].hash, y[1].hash);
    // This segment holds the replaced top clip, so its hash must change although b beneath it is
    // the same. Its neighbours, which show only a or b, keep theirs.
    EXPECT_NE(x[2].hash, y[2].hash);
    EXPECT_EQ(x[3].hash, y[3].hash);
    // Different media times at the start are different content.
    EXPECT_NE(x[1].hash, x[3].hash);
    // Both models stay usable side by side.
    EXPECT_EQ(before->FindSegment(0, y[3].hash.data(), 0), std::optional<size_t>(3));
    // Each lookup takes its hash from the other model and passes a last argument that differs from
    // the index found, 0 where the answer is 3 and 3 where it is 0.
    EXPECT_EQ(after->FindSegment(0, x[0].hash.data(), 3), std::optional<size_t>(0));
    // The hash of the whole timeline does change, so it can tell that something was edited while
    // the segment hashes tell what stayed the same.
    EXPECT_NE(before->Timelines()[0].hash, after->Timelines()[0].hash);
}

TEST(OtioHashes, NestedContentNotItsIDCountsInTheHash) {
    const json n = Stack("N", {Track("N1", {Clip("m", 0, 10)})});
    const json other = Stack("O", {Track("O1", {Clip("o", 0, 10)})});
    const auto one = Import(Timeline(Stack("tracks", {Track("V", {Gap(10), n})})));
    // Another nested composition ahead takes ID 2; N becomes 3 but its segment is the same.
    const auto two = Import(Timeline(Stack("tracks", {Track("V", {other, n})})));
    ASSERT_EQ(Table(*one), (Lines{"[10,20) N@0{2}"}));
    ASSERT_EQ(Table(*two), (Lines{"[0,10) O@0{2}", "[10,20) N@0{3}"}));
    // N is segment 0 in the first model, as the leading gap has no segment, and segment 1 in the
    // second. The hashes must agree although both the index and the nested ID differ.
    EXPECT_EQ(one->Timelines()[0].segments[0].hash, two->Timelines()[0].segments[1].hash);
}

}  // namespace
