// Render tree construction: what tree and statistics each kind of segment gets, with the
// software render system's five node types and with a factory that has every type the
// builders ask for.
#include <gtest/gtest.h>

#include <boost/pointer_cast.hpp>

#include "MF/MediaFramework.h"
#include "TimelineTestSupport.h"
#include "VideoModel/VideoNode.h"

namespace timeline_test {
namespace {

// Node definitions that the cases pull in by "ref", written as bare members without enclosing
// braces because Serve takes them as a fragment. media720 differs from the cases' 1920 by 1080
// media in size only, and media25 in rate only (10160640000 against 10584000000), so each one
// isolates a single mismatch.
const char* const kNodes = R"(
    "media720": {"type": "Media", "properties": {"MediaNode::StreamFrameWidth": 1280,
                 "MediaNode::StreamFrameHeight": 720, "MediaNode::StreamFrameRate": 10584000000}},
    "media25": {"type": "Media", "properties": {"MediaNode::StreamFrameWidth": 1920,
                "MediaNode::StreamFrameHeight": 1080, "MediaNode::StreamFrameRate": 10160640000}},
    "blur": {"type": "Effect", "properties": {"EffectNode::FilterMatchName": "Blur"}},
    "glow": {"type": "Effect", "properties": {"EffectNode::FilterMatchName": "Glow"}},
    "hostBlur": {"type": "Effect", "properties": {"EffectNode::FilterMatchName": "HostBlur"}},
    "motion": {"type": "Effect", "properties": {"EffectNode::FilterMatchName": "QZ.ZOKR Motion"}},
    "opacity": {"type": "Effect", "properties": {"EffectNode::FilterMatchName": "QZ.ZOKR Opacity"}},
    "solid": {"type": "SolidColor"})";

// One segment per case, each 100 ticks long; a case's row is compared from its tree on.
struct Case {
    // Printed when the row differs, as the only hint in the failure message of which case it was.
    const char* what;
    // Not owned, like the other two pointers: text built at run time must stay alive until the
    // rows have been compared.
    const char* root;  // JSON of the segment's root node
    // The expected text: the tree with inputs in parentheses, " f=" and the flags where the case
    // sets them, five counts, a slash, three more counts, and the letters at the end. The
    // comparison is exact, spaces included.
    const char* row;
};

// Turns a list of cases into one timeline and checks it segment by segment. A case is tied to its
// segment by position alone: case i covers the ticks from i * 100 up to (i + 1) * 100. BuildCases
// and ExpectRows must therefore get the same list in the same order.
class BuildTest : public TimelineTest {
protected:
    // Serves timeline 1 with one segment per case and builds it with `factory`.
    boost::shared_ptr<Timeline> BuildCases(const std::vector<Case>& cases, TestFactory& factory,
                                           uint32_t sequenceCodec = 0) {
        std::string segments;
        for (size_t i = 0; i < cases.size(); ++i) {
            // The separator goes before every segment but the first, because JSON allows no
            // trailing comma.
            if (i)
                segments += ",\n";
            // Case 2, for example, becomes start 200, length 100 and hash "#3". The hashes differ
            // from case to case, and their '#' is the mark ExpectRows searches for in the row.
            segments += "{\"start\": " + std::to_string(i * 100) +
                        ", \"length\": 100, \"hash\": \"#" + std::to_string(i + 1) +
                        "\", \"root\": " + cases[i].root + "}";
        }
        // The timeline has to be served before Make asks for it by the same id, 1.
        Serve("{\"id\": 1, \"segments\": [" + segments + "]}", kNodes);
        return Make(1, factory, {}, sequenceCodec);
    }

    void ExpectRows(Timeline& timeline, const std::vector<Case>& cases) {
        for (size_t i = 0; i < cases.size(); ++i) {
            // The start tick of a segment belongs to that segment, so time 200 fetches the record
            // of case 2.
            std::string row = Row(At(timeline, static_cast<int64_t>(i) * 100));
            // Cuts off whatever precedes the hash. A row without a '#' makes substr throw, which
            // fails the test instead of comparing the wrong text.
            row = row.substr(row.find('#'));
            // Skips the hash up to the first space, so "#2 HostRenderClip f=5 | ..." is compared
            // from "HostRenderClip" on. A mismatch does not stop the loop, so one run reports
            // every case that differs.
            EXPECT_EQ(row.substr(row.find(' ') + 1), cases[i].row) << cases[i].what;
        }
    }
};

// With few node types, what cannot be expressed as a clip goes to the host whole: effects,
// transitions, solids, disabled clips and adjustment layers all become one HostRenderSource with
// zero counts and the letters HF. A clip without media and a missing root become BlackVideoSource
// instead.
TEST_F(BuildTest, SoftwareRenderSystemTypes) {
    // The first two counts tell the clip cases apart. Double speed or another frame size gives 0
    // 1, another rate or a media speed of 0.5 gives 1 0, and time remapping gives 1 1. A
    // compositor of one clip collapses into that clip but shows its own flags, 5 and not 7.
    // Multicam tracks count from zero: with two inputs, track 1 is in range and yields
    // HostRenderClip, while track 2 is out of range and yields BlackVideoSource.
    const std::vector<Case> cases = {
        {"a clip", R"({"ref": "clip"})", "HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM"},
        {"a compositor of one clip (its flags kept)",
         R"({"type": "Compositor", "flags": 5, "inputs": [
             {"type": "Clip", "flags": 7, "inputs": [{"ref": "media"}]}]})",
         "HostRenderClip f=5 | 0 0 0 0 0 / 0 0 0 | NM"},
        {"a compositor of two clips",
         R"({"type": "Compositor", "inputs": [{"ref": "clip"}, {"ref": "clip"}]})",
         "HostRenderSource | 0 0 0 0 0 / 0 0 0 | HF"},
        {"a clip with an effect",
         R"({"type": "Clip", "inputs": [{"ref": "media"}], "operators": [{"ref": "blur"}]})",
         "HostRenderSource | 0 0 0 0 0 / 0 0 0 | HF"},
        {"a clip with two inputs",
         R"({"type": "Clip", "inputs": [{"ref": "media"}, {"ref": "media"}]})",
         "HostRenderSource | 0 0 0 0 0 / 0 0 0 | HF"},
        {"a clip at double speed",
         R"({"type": "Clip", "properties": {"ClipNode::ClipSpeed": 2}, "inputs": [{"ref": "media"}]})",
         "HostRenderClip | 0 1 0 0 0 / 0 0 0 | NM"},
        {"a time-remapped clip",
         R"({"type": "Clip", "properties": {"ClipNode::TimeRemapping": ""},
             "inputs": [{"ref": "media"}]})",
         "HostRenderClip | 1 1 0 0 0 / 0 0 0 | NM"},
        {"media of another size", R"({"type": "Clip", "inputs": [{"ref": "media720"}]})",
         "HostRenderClip | 0 1 0 0 0 / 0 0 0 | NM"},
        {"media of another rate", R"({"type": "Clip", "inputs": [{"ref": "media25"}]})",
         "HostRenderClip | 1 0 0 0 0 / 0 0 0 | NM"},
        {"media at another speed",
         R"({"type": "Clip", "inputs": [{"type": "Media", "properties": {
             "MediaNode::StreamFrameWidth": 1920, "MediaNode::StreamFrameHeight": 1080,
             "MediaNode::StreamFrameRate": 10584000000, "MediaNode::ClipSpeed": 0.5}}]})",
         "HostRenderClip | 1 0 0 0 0 / 0 0 0 | NM"},
        {"a clip without media", R"({"type": "Clip"})",
         "BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM"},
        {"no root node", "null", "BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM"},
        {"a transition",
         R"({"type": "Transition", "properties": {"TransitionNode::TransitionMatchName": "Dissolve"},
             "inputs": [{"ref": "clip"}, {"ref": "clip"}]})",
         "HostRenderSource | 0 0 0 0 0 / 0 0 0 | HF"},
        {"a solid colour", R"({"ref": "solid"})", "HostRenderSource | 0 0 0 0 0 / 0 0 0 | HF"},
        {"an unknown node", R"({"typeName": "RenderableNodeOtherImpl"})",
         "HostRenderSource | 0 0 0 0 0 / 0 0 0 | HF"},
        {"a disabled clip", R"({"type": "Disabled", "inputs": [{"ref": "clip"}]})",
         "HostRenderSource | 0 0 0 0 0 / 0 0 0 | HF"},
        {"an adjustment layer",
         R"({"type": "Adjustment", "inputs": [{"ref": "clip"}, {"ref": "clip"}]})",
         "HostRenderSource | 0 0 0 0 0 / 0 0 0 | HF"},
        {"preview media",
         R"({"type": "Preview", "properties": {"MediaNode::StreamFrameWidth": 1920,
             "MediaNode::StreamFrameHeight": 1080}})",
         "HostRenderClip | 0 0 0 0 0 / 0 0 0 | HP"},
        {"a multicam clip", R"({"type": "Multicam", "inputs": [{"ref": "clip"}, {"ref": "clip"}]})",
         "MulticamRenderNode(HostRenderSubtree,HostRenderSubtree) | 0 0 0 0 0 / 0 0 0 | NM"},
        {"multicam media whose track is out of range",
         R"({"type": "Clip", "inputs": [{"type": "Media", "properties": {
             "MediaNode::StreamFrameWidth": 1920, "MediaNode::StreamFrameHeight": 1080,
             "MediaNode::StreamFrameRate": 10584000000, "MediaNode::SelectedMulticamTrack": 2},
             "inputs": [{"ref": "clip"}, {"ref": "clip"}]}]})",
         "BlackVideoSource | 0 0 0 0 0 / 0 0 0 | NM"},
        {"multicam media whose track is in range",
         R"({"type": "Clip", "inputs": [{"type": "Media", "properties": {
             "MediaNode::StreamFrameWidth": 1920, "MediaNode::StreamFrameHeight": 1080,
             "MediaNode::StreamFrameRate": 10584000000, "MediaNode::SelectedMulticamTrack": 1},
             "inputs": [{"ref": "clip"}, {"ref": "clip"}]}]})",
         "HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM"},
    };
    // Declared before the timeline, so it is destroyed after the timeline that was built with it.
    TestFactory factory = TestFactory::Software();
    const auto timeline = BuildCases(cases, factory);
    ExpectRows(*timeline, cases);
}

// Media subtypes with sequence codec 'UYVY', whose matching set leaves out 'UYVY' itself.
TEST_F(BuildTest, MediaSubtypes) {
    // The array reference accepts exactly four characters and the terminating zero, which is why
    // "RAW " carries a trailing space; a three-letter literal would not compile. The extra text is
    // pasted straight after the subtype number, so it must begin with a comma.
    const auto media = [](const char(&subtype)[5], const char* extra = "") {
        // Size and rate are those that give zero counts elsewhere, so a count in these rows can
        // only come from the subtype. The raw string stops inside the properties object; the
        // closing "}}]}" ends the properties, the media node, the input list and the clip, in that
        // order.
        return R"({"type": "Clip", "inputs": [{"type": "Media", "properties": {
            "MediaNode::StreamFrameWidth": 1920, "MediaNode::StreamFrameHeight": 1080,
            "MediaNode::StreamFrameRate": 10584000000, "MediaNode::StreamFrameVidSubType": )" +
               std::to_string(FourCC(subtype)) + extra + "}}]}";
    };
    // The strings are named locals because a Case stores only their c_str() pointers; temporaries
    // would be gone before BuildCases reads them.
    const std::string matching = media("YVYU");
    const std::string sequenceCodec = media("UYVY");
    const std::string hostOnly = media("DLYM");
    const std::string raw = media("REDC");
    const std::string rawToo = media("RAW ");
    // Same subtype as hostOnly, so the only difference between their rows, NM against H, comes
    // from the offline property.
    const std::string offline = media("DLYM", R"(, "MediaNode::MediaIsOffline": 1)");
    // Same subtype as raw. Being pending removes both effects of that subtype: the first count
    // falls from 1 to 0 and the letters go from N to NM.
    const std::string pending = media("REDC", R"(, "MediaNode::MediaIsPending": 1)");
    // Every subtype here still yields a HostRenderClip; what changes is the first count and the
    // letters. The sequence codec itself gets N where the matching subtype gets NM, and both raw
    // subtypes get N together with a count of 1.
    const std::vector<Case> cases = {
        {"matching", matching.c_str(), "HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM"},
        {"the codec itself", sequenceCodec.c_str(), "HostRenderClip | 0 0 0 0 0 / 0 0 0 | N"},
        {"host only", hostOnly.c_str(), "HostRenderClip | 0 0 0 0 0 / 0 0 0 | H"},
        {"raw", raw.c_str(), "HostRenderClip | 1 0 0 0 0 / 0 0 0 | N"},
        {"raw too", rawToo.c_str(), "HostRenderClip | 1 0 0 0 0 / 0 0 0 | N"},
        {"offline media is not looked at", offline.c_str(),
         "HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM"},
        {"pending media is not looked at", pending.c_str(),
         "HostRenderClip | 0 0 0 0 0 / 0 0 0 | NM"},
    };
    TestFactory factory = TestFactory::Software();
    // The other tests leave the codec at its default of 0; the row for the codec itself depends on
    // passing the same four characters here as in its media.
    const auto timeline = BuildCases(cases, factory, static_cast<uint32_t>(FourCC("UYVY")));
    ExpectRows(*timeline, cases);
}

// Here the trees are built in full, and three outcomes must be kept apart. A part that can be
// built appears as its own node. A part that needs the host still appears in most trees, but the
// row ends in H and the fourth and fifth counts rise. A part that cannot be built, such as a solid
// colour, an unknown effect or an unknown transition, gives up the whole segment to
// HostRenderSource, even when its siblings could be built.
TEST_F(BuildTest, EveryBuilderWithEveryNodeType) {
    // Nested layers add up: two inner and two outer ones make 4 in the fourth count. In an effect
    // chain the last operator is outermost; motion and opacity raise the second count and blur the
    // first, hence 1 2. Once an effect needs the host, the chain's own counts give way to 0 0 0 1
    // 1. In the mixed compositor, two layers plus the one host effect make 3, and the transition
    // adds its 1 in the third count. New cases belong at the end, since the checks below address
    // two of them by time.
    const std::vector<Case> cases = {
        {"layers", R"({"type": "Compositor", "inputs": [{"ref": "clip"}, {"ref": "clip"}]})",
         "LayerBlendNode(HostRenderClip,HostRenderClip) | 0 0 0 2 0 / 0 0 0 | NM"},
        {"one layer", R"({"type": "Compositor", "inputs": [{"ref": "clip"}]})",
         "LayerBlendNode(HostRenderClip) | 0 0 0 1 0 / 0 0 0 | NM"},
        {"layers within layers",
         R"({"type": "Compositor", "inputs": [
             {"type": "Compositor", "inputs": [{"ref": "clip"}, {"ref": "clip"}]}, {"ref": "clip"}]})",
         "LayerBlendNode(LayerBlendNode(HostRenderClip,HostRenderClip),HostRenderClip)"
         " | 0 0 0 4 0 / 0 0 0 | NM"},
        {"a layer that cannot be built",
         R"({"type": "Compositor", "inputs": [{"ref": "clip"}, {"ref": "solid"}]})",
         "HostRenderSource | 0 0 0 0 0 / 0 0 0 | HF"},
        {"a layer that needs the host, then a transition",
         R"({"type": "Compositor", "inputs": [
             {"type": "Clip", "inputs": [{"ref": "media"}], "operators": [{"ref": "hostBlur"}]},
             {"type": "Transition", "properties": {"TransitionNode::TransitionMatchName": "Dissolve"},
              "inputs": [{"ref": "clip"}, {"ref": "clip"}]}]})",
         "LayerBlendNode(HostBlur(HostRenderClip),Dissolve(HostRenderClip,HostRenderClip))"
         " | 0 0 1 3 1 / 0 0 0 | H"},
        {"a chain of effects",
         R"({"type": "Clip", "inputs": [{"ref": "media"}],
             "operators": [{"ref": "motion"}, {"ref": "blur"}, {"ref": "opacity"}]})",
         "QZ.ZOKR Opacity(Blur(QZ.ZOKR Motion(HostRenderClip))) | 1 2 0 0 0 / 0 0 0 | NM"},
        {"an effect that needs the host, and every effect after it",
         R"({"type": "Clip", "inputs": [{"ref": "media"}],
             "operators": [{"ref": "motion"}, {"ref": "hostBlur"}, {"ref": "blur"}]})",
         "Blur(HostBlur(QZ.ZOKR Motion(HostRenderClip))) | 0 0 0 1 1 / 0 0 0 | H"},
        {"an effect of unknown type",
         R"({"type": "Clip", "inputs": [{"ref": "media"}], "operators": [{"ref": "glow"}]})",
         "HostRenderSource | 0 0 0 0 0 / 0 0 0 | HF"},
        {"an operator that is no effect",
         R"({"type": "Clip", "inputs": [{"ref": "media"}],
             "operators": [{"type": "Transition"}]})",
         "HostRenderSource | 0 0 0 0 0 / 0 0 0 | HF"},
        {"a clip effect playing other media",
         R"({"type": "Clip", "inputs": [{"ref": "media"}], "operators": [{"type": "Effect",
             "properties": {"EffectNode::FilterMatchName": "Clip"}, "inputs": [{"ref": "media720"}]}]})",
         "Clip(HostRenderClip,HostRenderClip) | 1 0 0 0 0 / 0 0 0 | NM"},
        {"a clip effect without media",
         R"({"type": "Clip", "inputs": [{"ref": "media"}], "operators": [{"type": "Effect",
             "properties": {"EffectNode::FilterMatchName": "Clip"}}]})",
         "HostRenderSource | 1 0 0 0 0 / 0 0 0 | HF"},
        {"a transition",
         R"({"type": "Transition", "properties": {"TransitionNode::TransitionMatchName": "Dissolve"},
             "inputs": [{"ref": "clip"}, {"ref": "clip"}]})",
         "Dissolve(HostRenderClip,HostRenderClip) | 0 0 1 0 0 / 0 0 0 | NM"},
        {"a transition that needs the host",
         R"({"type": "Transition", "properties": {"TransitionNode::TransitionMatchName": "HostWipe"},
             "inputs": [{"ref": "clip"}, {"ref": "media720"}]})",
         "HostWipe(HostRenderClip,HostRenderClip) | 0 0 0 1 1 / 0 0 0 | H"},
        {"a transition of unknown type",
         R"({"type": "Transition", "properties": {"TransitionNode::TransitionMatchName": "Peel"},
             "inputs": [{"ref": "clip"}, {"ref": "clip"}]})",
         "HostRenderSource | 0 0 0 0 0 / 0 0 0 | HF"},
        {"a transition to a solid colour",
         R"({"type": "Transition", "properties": {"TransitionNode::TransitionMatchName": "Dissolve"},
             "inputs": [{"ref": "clip"}, {"ref": "solid"}]})",
         "HostRenderSource | 0 0 0 0 0 / 0 0 0 | HF"},
        {"an effect over a clip",
         R"({"type": "Effect", "properties": {"EffectNode::FilterMatchName": "Blur"},
             "inputs": [{"ref": "clip"}]})",
         "Blur(HostRenderClip) | 1 0 0 0 0 / 0 0 0 | NM"},
        {"a motion effect over a clip",
         R"({"type": "Effect", "properties": {"EffectNode::FilterMatchName": "QZ.ZOKR Motion"},
             "inputs": [{"ref": "clip"}]})",
         "QZ.ZOKR Motion(HostRenderClip) | 0 1 0 0 0 / 0 0 0 | NM"},
        {"an effect over a clip that needs the host",
         R"({"type": "Effect", "properties": {"EffectNode::FilterMatchName": "HostBlur"},
             "inputs": [{"ref": "clip"}]})",
         "HostBlur(HostRenderClip) | 0 0 0 1 1 / 0 0 0 | H"},
        {"a disabled clip (the flags of the node built last)",
         R"({"type": "Disabled", "flags": 9, "inputs": [
             {"type": "Clip", "flags": 2, "inputs": [{"ref": "media"}]}]})",
         "DisabledNode(HostRenderClip) f=2 | 0 0 0 0 0 / 0 0 0 | NM"},
        {"a multicam clip",
         R"({"type": "Multicam", "inputs": [{"ref": "clip"}, null,
             {"type": "Clip", "properties": {"ClipNode::ClipSpeed": 2}, "inputs": [{"ref": "media"}]},
             {"type": "Clip", "inputs": [{"ref": "media25"}]}]})",
         "MulticamRenderNode(HostRenderClip,-,HostRenderClip,HostRenderClip) | 1 1 0 0 0 / 1 1 0 | "
         "NM"},
        {"an adjustment layer",
         R"({"type": "Adjustment", "inputs": [{"type": "Compositor", "inputs": [{"ref": "clip"}]},
             {"type": "Clip", "inputs": [{"ref": "media"}], "operators": [{"ref": "blur"}]},
             {"ref": "clip"}]})",
         "AdjustmentNode(LayerBlendNode(HostRenderClip),Blur(HostRenderClip),HostRenderClip)"
         " | 1 0 0 1 0 / 0 0 0 | NM"},
        {"an opaque adjustment layer",
         R"({"type": "Adjustment", "properties": {"AdjustmentNode::AdjustmentMediaIsOpaque": 1},
             "inputs": [{"type": "Compositor", "inputs": [{"ref": "clip"}]},
             {"type": "Clip", "inputs": [{"ref": "media"}], "operators": [{"ref": "blur"}]},
             {"ref": "clip"}]})",
         "AdjustmentNode(LayerBlendNode(HostRenderClip),Blur(HostRenderClip))"
         " | 1 0 0 1 0 / 0 0 0 | NM"},
        {"an adjustment layer whose effect needs the host",
         R"({"type": "Adjustment", "inputs": [{"type": "Compositor", "inputs": [{"ref": "clip"}]},
             {"type": "Clip", "inputs": [{"ref": "media"}], "operators": [{"ref": "hostBlur"}]},
             {"ref": "clip"}]})",
         "HostRenderSubtree | 0 0 0 1 1 / 0 0 0 | H"},
        {"an adjustment effect on a clip",
         R"({"type": "Clip", "inputs": [{"ref": "media"}], "operators": [{"ref": "motion"},
             {"type": "AdjustmentEffect", "inputs": [null, {"ref": "blur"}, {"ref": "clip"}]}]})",
         "AdjustmentNode(QZ.ZOKR Motion(HostRenderClip),Blur(QZ.ZOKR Motion(HostRenderClip)),"
         "HostRenderClip) | 1 1 0 0 0 / 0 0 0 | NM"},
        {"an adjustment effect without an effect",
         R"({"type": "Clip", "inputs": [{"ref": "media"}], "operators": [{"ref": "motion"},
             {"type": "AdjustmentEffect", "inputs": [null, null, {"ref": "clip"}]}]})",
         "AdjustmentNode(QZ.ZOKR Motion(HostRenderClip),BlackVideoSource,HostRenderClip)"
         " | 0 1 0 0 0 / 0 0 0 | NM"},
        {"an adjustment effect whose effect needs the host",
         R"({"type": "Clip", "inputs": [{"ref": "media"}], "operators": [{"ref": "motion"},
             {"type": "AdjustmentEffect", "inputs": [null, {"ref": "hostBlur"}, {"ref": "clip"}]}]})",
         "AdjustmentNode(QZ.ZOKR Motion(HostRenderClip),HostRenderSubtree,HostRenderClip)"
         " | 0 0 0 1 1 / 0 0 0 | H"},
    };
    // The full factory still has no creator for the names "Glow" and "Peel"; the unknown-type
    // cases rely on that.
    TestFactory factory = TestFactory::Full();
    const auto timeline = BuildCases(cases, factory);
    // The rows show the shape of the trees and the counts but not how the video nodes are linked,
    // which the remaining checks look at.
    ExpectRows(*timeline, cases);

    // The builder links a disabled node to the clip beneath it, and an adjustment's effect
    // to the clip it works on, at its operator position.
    const auto videoNodeOf = [](IRenderNode* node) { return AsTestNode(node)->GetVideoNode(); };
    // Time 1800 is case 18, the disabled clip. A case inserted before it shifts this time by 100.
    const SegmentInfo disabled = At(*timeline, 1800);
    // Confirms that the time still points at the intended case before its nodes are examined. The
    // flags differ from the compositor's rule: the row shows the clip's 2 and not the disabled
    // node's 9.
    ASSERT_EQ(Describe(disabled.root), "DisabledNode(HostRenderClip)");
    // Stops the test on a missing parent, because the next line dereferences it.
    ASSERT_TRUE(videoNodeOf(disabled.root.Get())->GetParent());
    EXPECT_EQ(videoNodeOf(disabled.root.Get())->GetParent()->GetKind(), VideoNodeKind::Clip);

    // Time 2300 is case 23, the adjustment effect on a clip, and moves in the same way when cases
    // are inserted before it.
    const SegmentInfo adjusted = At(*timeline, 2300);
    ASSERT_NE(AsTestNode(adjusted.root.Get()), nullptr);
    // Input 0 is the clip as it stands below the adjustment, input 1 the same clip with the effect
    // applied, and input 2 the clip given last. The motion subtree therefore appears in both of
    // the first two.
    const InterfaceRef<IRenderNode> blur = AsTestNode(adjusted.root.Get())->GetInput(1);
    ASSERT_EQ(Describe(blur), "Blur(QZ.ZOKR Motion(HostRenderClip))");
    // GetVideoNode gives the general node type; the cast yields null if the node is not an effect,
    // which the assertion below catches.
    const auto effect = boost::dynamic_pointer_cast<VideoEffectNode>(videoNodeOf(blur.Get()));
    ASSERT_TRUE(effect);
    // Motion is operator 0 and the adjustment effect operator 1, so the blur inside the adjustment
    // effect takes position 1.
    EXPECT_EQ(effect->GetOperatorIndex(), 1);
    ASSERT_TRUE(effect->GetParent());
    EXPECT_EQ(effect->GetParent()->GetKind(), VideoNodeKind::Clip);
}

// Cameras get half the pixel aspect numerator and field type 3. A camera that is given to the
// host is acquired again in the multicam node's own time; one built here keeps its offset.
TEST_F(TimelineTest, MulticamCameras) {
    // Two different offsets are nested, 300 on the multicam node within the compositor and 40 on
    // the camera within the multicam node, so the expected sum shows which of them were applied.
    Serve(R"({"id": 1, "pixelAspectRatio": [9, 8], "segments": [
        {"start": 0, "end": 100, "hash": "#1", "root": {"type": "Compositor", "inputs": [
            {"node": {"type": "Multicam", "inputs": [{"node": {"ref": "clip"}, "offset": 40}]},
             "offset": 300}]}}]})");
    TestFactory software = TestFactory::Software();
    // With this type added, both factories build the same outer layer around the multicam node,
    // and the trees differ only in how the camera is made.
    software.Register("LayerBlendNode");
    TestFactory full = TestFactory::Full();
    // Holds pointers to the two factories so that both can run through the same checks against the
    // timeline served once above.
    const struct {
        TestFactory* factory;
        const char* tree;
        // A camera built here has both offsets, 300 + 40 = 340; one given to the host has only its
        // own 40.
        int64_t cameraOffset;
    } cases[] = {
        {&software, "LayerBlendNode(MulticamRenderNode(HostRenderSubtree))", 40},
        {&full, "LayerBlendNode(MulticamRenderNode(HostRenderClip))", 340},
    };
    for (const auto& c : cases) {
        const auto timeline = Make(1, *c.factory);
        const SegmentInfo record = At(*timeline, 0);
        // The tree must match before the code below walks into its inputs by position.
        ASSERT_EQ(Describe(record.root), c.tree);
        // The raw pointers own nothing; the record's root reference keeps the whole tree alive for
        // the rest of the loop body.
        TestNodeBase* multicam = AsTestNode(AsTestNode(record.root.Get())->GetInput(0).Get());
        ASSERT_NE(multicam, nullptr);
        TestNodeBase* camera = AsTestNode(multicam->GetInput(0).Get());
        ASSERT_NE(camera, nullptr);
        // The multicam node keeps the sequence's 9 to 8; only the camera beneath it gets the
        // changed ratio.
        EXPECT_EQ(multicam->GetRequirements().pixelAspectRatio,
                  zubmediatypes::PixelAspectRatio(9, 8));
        EXPECT_EQ(multicam->GetRequirements().fieldType, MF::SDKToBEFieldType(0));
        // Halving is done in whole numbers, so 9 becomes 4 and the denominator stays 8.
        EXPECT_EQ(camera->GetRequirements().pixelAspectRatio,
                  zubmediatypes::PixelAspectRatio(4, 8));
        // The camera's field type is fixed at 3, whereas the multicam node above keeps the one
        // converted from 0.
        EXPECT_EQ(camera->GetRequirements().fieldType, 3);
        // The tree is added to the message because both factories pass through this line, and it
        // tells which of them failed.
        EXPECT_EQ(camera->GetVideoNode()->GetTimeOffset(), c.cameraOffset) << c.tree;
    }
}

}  // namespace
}  // namespace timeline_test
