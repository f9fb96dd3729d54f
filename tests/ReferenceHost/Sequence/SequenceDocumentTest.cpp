// Sequence documents: what a valid document turns into, and how invalid ones are refused.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ReferenceHost/Sequence/SequenceModel.h"

namespace refhost {
namespace {

using Model = SequenceModel;

// A file that cannot be opened gives an empty text and no error, so a missing path shows up in the
// checks on the text, not here.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds the string from pointer and length, so it does not rely on a terminator after the hash.
// It also lets hashes be compared and printed as ordinary strings.
std::string Text(const HashText& hash) {
    return std::string(hash.data(), hash.size());
}

// One timeline around a single segment whose root is `root`.
std::string WithRoot(const std::string& root, const std::string& extra = "") {
    // Both arguments are spliced in as raw JSON. `extra` lands in front of "timelines", so it has
    // to be empty or end with a comma, as in `"nodes": {...},`. Errors in `root` therefore have
    // pointers that begin with /timelines/0/segments/0/root.
    return R"({)" + extra +
           R"("timelines": [{"id": 1, "segments": [{"start": 0, "end": 10, "root": )" + root +
           "}]}]}";
}

// The counts and indices below are tied to the committed example.json: adding, removing or
// reordering its timelines or segments means updating them here.
TEST(SequenceDocument, ExampleLoadsWithEveryKind) {
    const auto model = Model::LoadFile(KILN_TEST_DATA_DIR "/sequences/example.json");
    ASSERT_EQ(model->Timelines().size(), 2u);
    const Model::Timeline& main = model->Timelines()[0];
    EXPECT_EQ(main.id, 1u);
    EXPECT_EQ(main.frameDuration, 10584000000LL);
    EXPECT_EQ(main.segments.size(), 12u);
    // Frame counts use the timeline's own rate; repeat makes consecutive copies.
    const Model::Timeline& nested = model->Timelines()[1];
    EXPECT_EQ(nested.frameDuration, 10594584000LL);
    ASSERT_EQ(nested.segments.size(), 21u);
    // Segments 1 to 20 are the repeated copies. They fill frames 100 to 120, so each lasts one
    // frame, and the offset advances by one frame per copy: 19 steps lie between the first copy
    // and the twentieth.
    EXPECT_EQ(nested.segments[1].start, 100 * 10594584000LL);
    EXPECT_EQ(nested.segments[20].end, 120 * 10594584000LL);
    EXPECT_EQ(nested.segments[20].offset - nested.segments[1].offset, 19 * 10594584000LL);

    // Collecting the names in a set lets a type occur on several nodes. A count of 1 then means
    // present at least once, and 0 means the example no longer covers that type.
    std::set<std::string> types;
    for (const Model::Node& node : model->Nodes())
        types.insert(node.typeName);
    for (const char* type :
         {"RenderableNodeClipImpl", "RenderableNodeCompositorImpl", "RenderableNodeTransitionImpl",
          "RenderableNodeEffectImpl", "RenderableNodeMediaImpl", "RenderableNodePreviewImpl",
          "RenderableNodeSolidColorImpl", "RenderableNodeDisabledImpl",
          "RenderableNodeMulticamImpl", "RenderableNode_AdjustmentImpl",
          "RenderableNode_AdjustmentEffectImpl", "RenderableNodeHologramImpl"}) {
        EXPECT_EQ(types.count(type), 1u) << type;
    }
    // References share one node: the first segment's root is the multicam's first camera.
    const Model::Node& multicam = model->NodeAt(*model->FindNode("multicam"));
    // Comparing node indices rather than contents is what proves sharing: two equal but separate
    // nodes would have different indices.
    EXPECT_EQ(multicam.inputs[0].node, main.segments[0].root);
    // The nested shorthand names the timeline by ID; the root-less segment has no node.
    const Model::Node& nestedClip = model->NodeAt(main.segments[6].root);
    // The ID is stored as a text, like other property values, so the comparison is with "2" and
    // not with a number.
    EXPECT_EQ(model->NodeAt(nestedClip.inputs[0].node)
                  .properties.at("MediaNode::NestedSequenceTimelineID"),
              "2");
    // A segment without a root holds this marker instead of an index, so it must be tested for
    // before the root is handed to NodeAt.
    EXPECT_EQ(main.segments[11].root, Model::kNoNode);
    EXPECT_EQ(Text(main.segments[10].hash), "0C7E7E0A-53D1-4BD6-9C1B-1A2B3C4D5E6F");
}

TEST(SequenceDocument, FormatDescriptionShowsTheCommittedExample) {
    // The description has to quote the example character for character, so changing one means
    // changing the other. The first json block in the document is the one compared.
    const std::string doc = ReadFile(KILN_DOCS_DIR "/sequence-format.md");
    const size_t start = doc.find("```json\n");
    ASSERT_NE(start, std::string::npos);
    // The opening fence "```json\n" is 8 characters long, so the search and the excerpt both begin
    // at start + 8. The newline before the closing fence stays in the excerpt and has to match the
    // last newline of the example file.
    const size_t end = doc.find("```\n", start + 8);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(doc.substr(start + 8, end - start - 8),
              ReadFile(KILN_TEST_DATA_DIR "/sequences/example.json"));
}

TEST(SequenceDocument, PropertyValuesBecomeHostTexts) {
    // One node carries a property of each accepted kind, which keeps the conversions side by side.
    // The root's index is looked up through the timeline because the node has no name.
    const auto model = Model::LoadText(
        WithRoot(R"({"type": "Media", "properties": {"a": true, "b": false, "c": -42,
                   "d": 1.0, "e": 0.5, "f": "  7x", "g": "", "h": 18446744073709551615}})"),
        "t");
    const auto& p = model->NodeAt(model->Timelines()[0].segments[0].root).properties;
    // Booleans turn into digits, not into the words true and false.
    EXPECT_EQ(p.at("a"), "1");
    EXPECT_EQ(p.at("b"), "0");
    EXPECT_EQ(p.at("c"), "-42");
    // A number written with a fraction keeps it: 1.0 must not shrink to "1", which is what the
    // integer 1 would give.
    EXPECT_EQ(p.at("d"), "1.0");
    EXPECT_EQ(p.at("e"), "0.5");
    // Texts pass through untouched, including leading blanks and the empty text, which stays a
    // present property with an empty value.
    EXPECT_EQ(p.at("f"), "  7x");
    EXPECT_EQ(p.at("g"), "");
    // This is 2^64 - 1, which does not fit a signed 64-bit integer. Reading it as signed or as a
    // double would change its digits.
    EXPECT_EQ(p.at("h"), "18446744073709551615");
}

TEST(SequenceDocument, TypeAliasesAndVerbatimTypeNames) {
    const auto model =
        Model::LoadText(WithRoot(R"({"type": "Compositor", "inputs": [{"type": "Adjustment"},
                   {"typeName": "Clip"}, {"type": "renderableNodeClipImpl"}]})"),
                        "t");
    const Model::Node& root = model->NodeAt(model->Timelines()[0].segments[0].root);
    EXPECT_EQ(root.typeName, "RenderableNodeCompositorImpl");
    // The short name maps to a name with an underscore, so an alias cannot be expanded by simply
    // gluing a prefix and a suffix around it.
    EXPECT_EQ(model->NodeAt(root.inputs[0].node).typeName, "RenderableNode_AdjustmentImpl");
    // "typeName" is taken as written, even where the same word would be an alias under "type".
    EXPECT_EQ(model->NodeAt(root.inputs[1].node).typeName, "Clip");
    // A "type" that matches no alias also passes through unchanged. The lower-case first letter
    // shows that the spelling is not corrected.
    EXPECT_EQ(model->NodeAt(root.inputs[2].node).typeName, "renderableNodeClipImpl");
}

TEST(SequenceDocument, FrameRatesAndDurations) {
    // `rate` is a whole key and value, so one table covers rates given as text, rates given as
    // numbers and a direct frame duration. The fractional rates stand for exact ratios: 23.976
    // means 24000/1001, so its frame is 1001/1000 of the 10584000000 ticks at 24 frames per
    // second, or 10594584000.
    const struct {
        const char* rate;
        int64_t duration;
    } cases[] = {{R"("frameRate": "23.976")", 10594584000LL},
                 {R"("frameRate": 29.97)", 8475667200LL},
                 {R"("frameRate": "59.94")", 4237833600LL},
                 {R"("frameRate": "12")", 21168000000LL},
                 {R"("frameDuration": 1000)", 1000}};
    for (const auto& c : cases) {
        // Start "-1f" with length "2f" runs from one frame before zero to one frame after it,
        // since the end is start plus length. With a frame duration of 1000 that is -1000 to 1000,
        // which also shows that negative times are accepted.
        const auto model = Model::LoadText(
            std::string(R"({"timelines": [{)") + c.rate +
                R"(, "segments": [{"start": "-1f", "length": "2f", "root": null}]}]})",
            "t");
        const Model::Timeline& t = model->Timelines()[0];
        EXPECT_EQ(t.frameDuration, c.duration) << c.rate;
        EXPECT_EQ(t.segments[0].start, -c.duration) << c.rate;
        EXPECT_EQ(t.segments[0].end, c.duration) << c.rate;
    }
}

TEST(SequenceDocument, TimelinesMayTellWhereTheirTimecodeStarts) {
    const auto model = Model::LoadText(
        R"({"timelines": [{"frameRate": "29.97", "startTime": "107892f", "dropFrame": true,
            "segments": []}, {"startTime": 42, "segments": []}, {"segments": []}]})",
        "t");
    // A start time with an "f" counts frames of the timeline's own rate, here 8475667200 ticks
    // each, while the plain 42 below is already in ticks. Left out, the start is 0 and drop frame
    // is off.
    EXPECT_EQ(model->Timelines()[0].startTime, 107892 * 8475667200LL);
    EXPECT_TRUE(model->Timelines()[0].dropFrame);
    EXPECT_EQ(model->Timelines()[1].startTime, 42);
    EXPECT_FALSE(model->Timelines()[1].dropFrame);
    EXPECT_EQ(model->Timelines()[2].startTime, 0);
    // Only how times are shown: the plug-in sees the same list.
    EXPECT_EQ(Model::LoadText(R"({"timelines": [{"startTime": 42, "segments": []}]})", "t")
                  ->Timelines()[0]
                  .hash,
              Model::LoadText(R"({"timelines": [{"segments": []}]})", "t")->Timelines()[0].hash);
}

TEST(SequenceDocument, DerivedHashesFollowContent) {
    // Only the speed and the start differ between the documents, so a changed hash can be traced
    // to one of them. The end stays at 500, so a start of 100 also shortens the segment to 400
    // ticks.
    const auto load = [](const std::string& speed, const std::string& start) {
        return Model::LoadText(
            R"({"timelines": [{"segments": [{"start": )" + start +
                R"(, "end": 500, "root": {"type": "Clip", "properties": {"ClipNode::ClipSpeed": )" +
                speed + R"(}, "inputs": [{"type": "Media"}]}}]}]})",
            "t");
    };
    // `same` is loaded separately from equal text: its hashes can match those of `a` only if they
    // come from content and not from addresses, counters or chance.
    const auto a = load("1", "0"), same = load("1", "0"), faster = load("2", "0"),
               later = load("1", "100");
    const auto rootHash = [](const std::shared_ptr<const Model>& m) {
        return m->NodeAt(m->Timelines()[0].segments[0].root).hash;
    };
    const auto segmentHash = [](const std::shared_ptr<const Model>& m) {
        return Text(m->Timelines()[0].segments[0].hash);
    };
    // Derived hashes have the same form as written ones: 36 characters, with the first hyphen
    // after eight digits.
    EXPECT_EQ(rootHash(a).size(), 36u);
    EXPECT_EQ(rootHash(a)[8], '-');
    EXPECT_EQ(rootHash(a), rootHash(same));
    EXPECT_EQ(segmentHash(a), segmentHash(same));
    EXPECT_EQ(a->Timelines()[0].hash, same->Timelines()[0].hash);
    // A changed property changes the node, its segment and the list.
    EXPECT_NE(rootHash(a), rootHash(faster));
    // Changes travel upwards: the node's hash feeds the segment's, and that feeds the timeline's.
    // Host caches keyed by any of the three would otherwise keep serving the slower clip.
    EXPECT_NE(segmentHash(a), segmentHash(faster));
    EXPECT_NE(a->Timelines()[0].hash, faster->Timelines()[0].hash);
    // A moved segment keeps its node but not its segment hash.
    EXPECT_EQ(rootHash(a), rootHash(later));
    // Position belongs to the segment and not to the node, so the same content placed elsewhere
    // can still be recognised by its node hash.
    EXPECT_NE(segmentHash(a), segmentHash(later));
    EXPECT_NE(a->Timelines()[0].hash, later->Timelines()[0].hash);
}

// One refused document with the error it must cause. The pointer is compared whole and the message
// only in part, so wording may change around the expected words.
struct BrokenDocument {
    const char* what;
    // A std::string, unlike the other fields, because WithRoot puts some of the documents together
    // at run time.
    std::string document;
    const char* pointer;
    const char* expected;  // part of the message
};

TEST(SequenceDocument, InvalidDocumentsNameTheOffendingElement) {
    // A wrong value is reported at the value itself, while a missing key or a clash between keys
    // is usually reported at the object holding them: no root gives /timelines/0/segments/0, a bad
    // end gives that path plus /end. Array positions count from 0, so the fourth segment is
    // /segments/3. A slash inside a key is escaped as JSON Pointer asks, turning "a/b" into a~1b.
    // The flags value 4294967296 is 2^32, one more than 32 unsigned bits can hold.
    const BrokenDocument cases[] = {
        {"syntax", R"({"timelines": [}")", "/", "expected valid JSON"},
        {"not an object", "[1, 2]", "/", "\"timelines\""},
        {"no timelines", "{}", "/", "\"timelines\" array"},
        {"misspelt key", R"({"timeline": []})", "/timeline", "unknown key"},
        {"fractional end",
         R"({"timelines": [{"segments": [{"start": 0, "end": 1.5, "root": null}]}]})",
         "/timelines/0/segments/0/end", "expected an integer number of ticks"},
        {"bad frame count",
         R"({"timelines": [{"segments": [{"start": "12x", "end": 1, "root": null}]}]})",
         "/timelines/0/segments/0/start", "frame count"},
        {"fourth segment",
         R"({"timelines": [{"segments": [{"start": 0, "end": 1, "root": null},
            {"start": 1, "end": 2, "root": null}, {"start": 2, "end": 3, "root": null},
            {"start": 3, "end": "x", "root": null}]}]})",
         "/timelines/0/segments/3/end", "expected an integer number of ticks"},
        {"no root", R"({"timelines": [{"segments": [{"start": 0, "end": 1}]}]})",
         "/timelines/0/segments/0", "\"root\""},
        {"end and length",
         R"({"timelines": [{"segments": [{"start": 0, "end": 1, "length": 1, "root": null}]}]})",
         "/timelines/0/segments/0", "either \"end\" or \"length\""},
        {"short hash",
         R"({"timelines": [{"segments": [{"start": 0, "end": 1, "hash": "ABC", "root": null}]}]})",
         "/timelines/0/segments/0/hash", "36 characters"},
        {"hash on repeat",
         R"({"timelines": [{"segments": [{"start": 0, "end": 1, "repeat": 2,
            "hash": "0C7E7E0A-53D1-4BD6-9C1B-1A2B3C4D5E6F", "root": null}]}]})",
         "/timelines/0/segments/0/hash", "repeated"},
        {"odd rate", R"({"timelines": [{"frameRate": "23", "segments": []}]})",
         "/timelines/0/frameRate", "frame rate"},
        {"rate and duration", R"({"frameRate": "24", "frameDuration": 5, "timelines": []})",
         "/frameDuration", "not both"},
        {"duplicate ID", R"({"timelines": [{"id": 3, "segments": []}, {"id": 3, "segments": []}]})",
         "/timelines/1/id", "not used by another timeline"},
        {"bad start time", R"({"timelines": [{"startTime": "1h", "segments": []}]})",
         "/timelines/0/startTime", "expected an integer number of ticks"},
        {"bad drop frame", R"({"timelines": [{"dropFrame": 1, "segments": []}]})",
         "/timelines/0/dropFrame", "expected true or false"},
        {"zero ID", R"({"timelines": [{"id": 0, "segments": []}]})", "/timelines/0/id",
         "timeline ID"},
        {"bad frame", R"({"timelines": [{"frame": [0, 0, 10], "segments": []}]})",
         "/timelines/0/frame", "[left, top, right, bottom]"},
        {"unknown ref", WithRoot(R"({"ref": "nothing"})"), "/timelines/0/segments/0/root/ref",
         "no \"nothing\""},
        {"ref with keys",
         WithRoot(R"({"ref": "a", "flags": 1})", R"("nodes": {"a": {"type": "Clip"}},)"),
         "/timelines/0/segments/0/root", "without other keys"},
        {"untyped node", WithRoot(R"({"flags": 1})"), "/timelines/0/segments/0/root",
         "\"type\" or \"typeName\""},
        {"array property", WithRoot(R"({"type": "Clip", "properties": {"a/b": [1]}})"),
         "/timelines/0/segments/0/root/properties/a~1b", "a text, a number or a boolean"},
        {"bad input offset",
         WithRoot(R"({"type": "Clip", "inputs": [{"node": {"type": "Media"}, "offset": true}]})"),
         "/timelines/0/segments/0/root/inputs/0/offset", "ticks"},
        {"bad operator", WithRoot(R"({"type": "Clip", "operators": [3]})"),
         "/timelines/0/segments/0/root/operators/0", "node object"},
        {"unknown nested", WithRoot(R"({"type": "Media", "nested": "Elsewhere"})"),
         "/timelines/0/segments/0/root/nested", "timeline of this document"},
        {"duplicate name",
         WithRoot(R"({"type": "Clip", "name": "x", "inputs": [{"type": "Media", "name": "x"}]})"),
         "/timelines/0/segments/0/root/inputs/0/name", "not used by another node"},
        {"inline name of an entry",
         WithRoot(R"({"type": "Clip", "name": "a"})", R"("nodes": {"a": {"type": "Clip"}},)"),
         "/timelines/0/segments/0/root/name", "not used by another node"},
        {"bad transform", WithRoot(R"({"type": "Clip", "timeTransform": {"hold": 1, "speed": 2}})"),
         "/timelines/0/segments/0/root/timeTransform", "\"hold\" alone"},
        {"bad flags", WithRoot(R"({"type": "Clip", "flags": 4294967296})"),
         "/timelines/0/segments/0/root/flags", "out of range"},
    };
    for (const BrokenDocument& c : cases) {
        // Reaching the line after LoadText means the document was accepted. ADD_FAILURE records
        // that without leaving the loop, so the other cases still run.
        try {
            Model::LoadText(c.document, "broken.json");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const DocumentError& e) {
            EXPECT_EQ(e.Pointer(), c.pointer) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
                << c.what << ": " << e.what();
            // rfind with position 0 can match only at the very start, which makes this a test of
            // the prefix. For the misspelt key the message has to begin with "broken.json:
            // /timeline: ".
            EXPECT_EQ(
                std::string(e.what()).rfind(std::string("broken.json: ") + c.pointer + ": ", 0), 0u)
                << c.what << ": " << e.what();
        }
    }
}

TEST(SequenceDocument, DeepNestingIsRefusedNotFollowed) {
    std::string node = R"({"type": "Media"})";
    // Wraps the node from the inside out, giving 300 clips around one media node, well beyond the
    // limit of 256. Without a limit, a reader that calls itself for each level could use up the
    // stack.
    for (int i = 0; i < 300; ++i)
        node = R"({"type": "Clip", "inputs": [)" + node + "]}";
    try {
        Model::LoadText(WithRoot(node), "deep.json");
        ADD_FAILURE() << "accepted";
    } catch (const DocumentError& e) {
        EXPECT_NE(std::string(e.what()).find("256 deep"), std::string::npos) << e.what();
        // Only the first levels of the pointer are compared. That shows the refusal comes from
        // inside the nesting without fixing the exact level at which it is raised.
        EXPECT_EQ(e.Pointer().rfind("/timelines/0/segments/0/root/inputs/0/inputs/0/", 0), 0u);
    }
}

TEST(SequenceDocument, ReferenceCyclesNameTheClosingReference) {
    // The pointer expected is that of the reference leading back to a node already being followed.
    // In the first case the root leads to a, a to b, and b back to a, so b's input is named and
    // not the root's reference. The last case has no root at all: entries are checked even if no
    // segment uses them.
    const struct {
        const char* what;
        std::string document;
        const char* pointer;
    } cases[] = {
        {"two entries",
         WithRoot(R"({"ref": "a"})", R"("nodes": {"a": {"type": "Clip", "inputs": [{"ref": "b"}]},
                                                  "b": {"type": "Media", "inputs": [{"ref": "a"}]}},)"),
         "/nodes/b/inputs/0/ref"},
        {"alias of itself", WithRoot(R"({"ref": "a"})", R"("nodes": {"a": {"ref": "a"}},)"),
         "/nodes/a/ref"},
        {"through an operator, unreferenced",
         WithRoot("null", R"("nodes": {"a": {"type": "Clip", "operators": [{"ref": "a"}]}},)"),
         "/nodes/a/operators/0/ref"},
    };
    for (const auto& c : cases) {
        try {
            Model::LoadText(c.document, "cycle.json");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const DocumentError& e) {
            EXPECT_EQ(e.Pointer(), c.pointer) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("cycle"), std::string::npos) << e.what();
        }
    }
}

TEST(SequenceDocument, TimelinesPlayingEachOtherAreRefused) {
    // Timeline 1 plays timeline 2 through the "nested" shorthand, and timeline 2 plays timeline 1
    // through a raw property one level down. The cycle is found only if both spellings count as
    // playing a timeline and inputs are searched too.
    const std::string document = R"({"timelines": [
        {"id": 1, "segments": [{"start": 0, "end": 1, "root": {"type": "Media", "nested": 2}}]},
        {"id": 2, "segments": [{"start": 0, "end": 1, "root": {"type": "Clip", "inputs": [
            {"type": "Media", "properties": {"MediaNode::SelectedMulticamTrackTimelineID": 1}}]}}]}]})";
    try {
        Model::LoadText(document, "nest.json");
        ADD_FAILURE() << "accepted";
    } catch (const DocumentError& e) {
        // Timelines are followed in document order, so the link that closes the circle is the one
        // in the second timeline, and its property is named.
        EXPECT_EQ(e.Pointer(),
                  "/timelines/1/segments/0/root/inputs/0/properties/"
                  "MediaNode::SelectedMulticamTrackTimelineID")
            << e.what();
    }
    // A raw ID naming no timeline of the document is allowed: the host then refuses to list it.
    EXPECT_NO_THROW(Model::LoadText(
        WithRoot(R"({"type": "Media", "properties": {"MediaNode::NestedSequenceTimelineID": 99}})"),
        "t"));
}

TEST(SequenceDocument, MissingFileIsNamed) {
    try {
        // The reading error has to arrive as a DocumentError with the path as its source and "/"
        // as its pointer, so callers need to handle one kind of exception only.
        Model::LoadFile("/nonexistent/scene.json");
        ADD_FAILURE() << "accepted";
    } catch (const DocumentError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("/nonexistent/scene.json: /: ", 0), 0u) << e.what();
    }
}

TEST(SequenceModelBuilder, BuildsValidatesAndFindsSegments) {
    Model::Builder b;
    Model::Node media;
    media.name = "m";
    media.typeName = "RenderableNodeMediaImpl";
    // AddNode returns the index by which later nodes and segments refer to this one.
    const auto m = b.AddNode(media);
    Model::Node clip;
    clip.typeName = "RenderableNodeClipImpl";
    clip.inputs.push_back({m, 7});
    const auto c = b.AddNode(clip);
    Model::Timeline t;
    t.id = 5;
    // A thousand segments of 10 ticks lie end to end, number 700 covering 7000 to 7010. Their
    // hashes are left empty for Build to derive, and they all share one root.
    for (int i = 0; i < 1000; ++i)
        t.segments.push_back({i * 10, i * 10 + 10, 0, {}, c});
    b.AddTimeline(t);
    const auto model = b.Build();
    EXPECT_EQ(b.NodeCount(), 0u);  // the builder hands everything over
    ASSERT_TRUE(model->FindTimeline(5).has_value());
    EXPECT_FALSE(model->FindTimeline(6).has_value());
    EXPECT_EQ(*model->FindNode("m"), m);
    const auto& segments = model->Timelines()[0].segments;
    // These two segments differ in nothing but their times, so the times have to be part of the
    // hash. Equal hashes would make the lookups below ambiguous.
    EXPECT_NE(Text(segments[0].hash), Text(segments[1].hash));
    // Found by text whatever the hint; a text cut short is no hash.
    EXPECT_EQ(model->FindSegment(0, segments[700].hash.data(), 0), 700u);
    EXPECT_EQ(model->FindSegment(0, segments[3].hash.data(), 3), 3u);
    // Holds the first 20 of the 36 characters, ended by the terminator of c_str(). The hint points
    // at the very segment the text was cut from, so a lookup that compared only a prefix would
    // wrongly find it.
    std::string shortText(segments[3].hash.data(), 20);
    EXPECT_FALSE(model->FindSegment(0, shortText.c_str(), 3).has_value());
}

TEST(SequenceModelBuilder, RefusesBrokenGraphs) {
    {
        Model::Builder b("built");
        Model::Node a;
        a.typeName = "A";
        // Node 1 does not exist yet at this point. Indices are checked in Build and not when a
        // node is added, so nodes can be added in any order.
        a.inputs.push_back({1, 0});
        Model::Node n;
        n.typeName = "B";
        n.operators.push_back(0);
        b.AddNode(a);
        b.AddNode(n);
        try {
            b.Build();
            ADD_FAILURE() << "cycle accepted";
        } catch (const DocumentError& e) {
            // The walk goes from node 0 through its input to node 1, whose operator leads back to
            // node 0. Operators therefore count as edges just as inputs do.
            EXPECT_EQ(e.Pointer(), "/nodes/1/operators/0") << e.what();
        }
    }
    {
        Model::Builder b("built");
        Model::Node a;
        // With a single node added, 0 is the only valid index.
        a.inputs.push_back({3, 0});
        b.AddNode(a);
        EXPECT_THROW(b.Build(), DocumentError);
    }
    {
        Model::Builder b("built");
        Model::Timeline t;
        t.id = 1;
        // A hash that is set must have its full 36 characters; only an empty one is left for Build
        // to fill in.
        t.hash = "short";
        b.AddTimeline(t);
        EXPECT_THROW(b.Build(), DocumentError);
    }
}

// A refusal names the element and leaves the builder as it was: mended, it builds the model a
// fresh builder builds (the random host mends timelines that play each other this way).
TEST(SequenceModelBuilder, RefusalLeavesTheBuilderToMend) {
    // Plants three faults at once: an input naming node 7 and a segment root naming node 9, where
    // only 0 and 1 exist, and a timeline that plays itself, since the media node under its clips
    // nests timeline 1.
    const auto fill = [](Model::Builder& b) {
        Model::Node media;
        media.typeName = "RenderableNodeMediaImpl";
        media.properties["MediaNode::NestedSequenceTimelineID"] = "1";
        b.AddNode(media);
        Model::Node clip;
        clip.typeName = "RenderableNodeClipImpl";
        clip.inputs = {{0, 5}, {7, 0}};
        b.AddNode(clip);
        Model::Timeline t;
        t.id = 1;
        t.segments = {{0, 10, 0, {}, 1}, {10, 20, 0, {}, 1}, {20, 30, 0, {}, 9}};
        b.AddTimeline(t);
    };
    Model::Builder b("mend");
    fill(b);
    // Listed in the order in which Build finds them: node links first, then segment roots, then
    // timelines playing each other. Each fault comes to light only after the one before it is
    // mended, so a change in the order of checks shows up here.
    const char* const refusals[] = {"/nodes/1/inputs/1", "/timelines/0/segments/2/root",
                                    "/nodes/0/properties/MediaNode::NestedSequenceTimelineID"};
    // Mends in place the fault of the same number in `refusals`. An input may be kNoNode, meaning
    // nothing is connected. Pointing the last segment at node 0 still leaves timeline 1 playing
    // itself, which is why the third step is needed.
    const auto mend = [&](int step) {
        if (step == 0)
            b.NodeAt(1).inputs[1].node = Model::kNoNode;
        else if (step == 1)
            b.TimelineAt(0).segments[2].root = 0;
        else
            b.NodeAt(0).properties.clear();
    };
    for (int step = 0; step < 3; ++step) {
        try {
            b.Build();
            ADD_FAILURE() << refusals[step] << ": accepted";
        } catch (const DocumentError& e) {
            EXPECT_EQ(e.Pointer(), refusals[step]) << e.what();
        }
        // A successful Build empties the builder, a refused one must not. The assertion also stops
        // the test before `mend` reaches for nodes that are gone.
        ASSERT_EQ(b.NodeCount(), 2u);
        mend(step);
    }
    const auto mended = b.Build();

    // Gets the same three changes before its first Build, so it never goes through a refusal. Any
    // difference from the mended model would be something a failed Build left behind.
    Model::Builder fresh("fresh");
    fill(fresh);
    fresh.NodeAt(1).inputs[1].node = Model::kNoNode;
    fresh.TimelineAt(0).segments[2].root = 0;
    fresh.NodeAt(0).properties.clear();
    const auto model = fresh.Build();
    // The two builders have different names, so equal hashes also show that the name takes no part
    // in them.
    for (size_t n = 0; n < 2; ++n)
        EXPECT_EQ(mended->Nodes()[n].hash, model->Nodes()[n].hash);
    EXPECT_EQ(mended->Timelines()[0].hash, model->Timelines()[0].hash);
    for (size_t s = 0; s < 3; ++s)
        EXPECT_EQ(Text(mended->Timelines()[0].segments[s].hash),
                  Text(model->Timelines()[0].segments[s].hash));
}

TEST(TimeTransform, Kinds) {
    EXPECT_EQ(TimeTransform::Identity().Apply(1234), 1234);
    EXPECT_EQ(TimeTransform::Offset(-34).Apply(1234), 1200);
    // The offset is added after scaling: 2 * 1000 + 5 = 2005. Adding it first would give 2010.
    EXPECT_EQ(TimeTransform::Speed(2.0, 5).Apply(1000), 2005);
    EXPECT_EQ(TimeTransform::Speed(0.5).Apply(3), 2);  // rounds half away from zero
    EXPECT_EQ(TimeTransform::Hold(77).Apply(-5), 77);
    // The exact product is about twice INT64_MAX. It has to stop at the largest value, because
    // converting an out-of-range double to an integer is undefined in C++.
    EXPECT_EQ(TimeTransform::Speed(4.0).Apply(INT64_MAX / 2), INT64_MAX);
}

}  // namespace
}  // namespace refhost
