// What the .otio importer accepts and refuses: the JSON dialect, schemas and versions, the
// errors with their JSON pointers, what it tolerates with a warning, the tick conversion,
// and the loader that picks it.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OtioTestSupport.h"
#include "ReferenceHost/Otio/OtioImport.h"
#include "ReferenceHost/Otio/OtioTime.h"
#include "ReferenceHost/Sequence/SequenceLoader.h"

namespace {

using namespace otiotest;
using refhost::DocumentError;
using refhost::ImportOtioText;
using refhost::OtioImportReport;

// A track of clip a (external media), transition t and clip b (missing media).
json Base() {
    // The cases below patch this document, so its lengths matter: both clips last 10 frames and
    // the transition reaches 2 frames into either of them, which leaves room for one bad value at
    // a time.
    return Timeline(Stack("tracks", {Track("V", {Clip("a", 0, 10, External("a", 0, 100)),
                                                 Transition("t", 2, 2), Clip("b", 0, 10)})}));
}
// Positions in Base's one track; if its children are reordered, these have to follow, or the
// patches hit the wrong element.
const char kA[] = "/tracks/children/0/children/0";
const char kT[] = "/tracks/children/0/children/1";
const char kB[] = "/tracks/children/0/children/2";

std::string P(const char* base, const std::string& rest) {
    return std::string(base) + rest;
}

// Replaces the string "@" + key + "@" in the dumped text by `literal`.
std::string WithLiteral(json doc, const std::string& pointer, const std::string& literal) {
    // A marker string goes in first because the json library writes null for a number that is not
    // finite, so NaN or -Inf cannot be dumped from the document itself. The document is a copy;
    // the caller's stays as it was.
    doc[json::json_pointer(pointer)] = "@literal@";
    std::string text = doc.dump();
    // The 11 characters are the 9 of @literal@ and its two quotes; taking the quotes along leaves
    // a bare token such as NaN. The first match is replaced, so the marker must not occur
    // elsewhere in the document.
    text.replace(text.find("\"@literal@\""), 11, literal);
    return text;
}

TEST(OtioErrors, BadInputGetsOneErrorNamingTheOffendingElement) {
    struct Case {
        const char* name;
        std::function<std::string()> text;
        // Left empty, the position is not compared; the two cases of too deep nesting use that.
        std::string pointer;
        std::string expected;  // part of the message
    };
    // Sets one value in a fresh Base. Indexing with a JSON pointer creates what is missing, so
    // this can also add: /tracks/children/1 appends a second child to a stack that holds one
    // track. The inner lambda captures copies because it outlives the call.
    const auto patched = [](const std::string& pointer, json value) {
        return [pointer, value] {
            json doc = Base();
            doc[json::json_pointer(pointer)] = value;
            return doc.dump();
        };
    };
    // Removes one member of a fresh Base. The parent "" is the JSON pointer of the whole document,
    // which is how the case without tracks drops a top-level key.
    const auto erased = [](const std::string& parent, const std::string& key) {
        return [parent, key] {
            json doc = Base();
            doc[json::json_pointer(parent)].erase(key);
            return doc.dump();
        };
    };
    const std::string aRange = P(kA, "/source_range");
    std::vector<json> deep = {Clip("x", 0, 1)};
    json nestedStacks = Stack("s", {Track("v", deep)});
    // Starting from one stack, 70 rounds give 71 stacks, past the limit of 64 whether or not
    // tracks count. A round adds four JSON levels (stack, its list, track, its list), about 284 in
    // total, so the limit of 512 on JSON depth is not reached first.
    for (int i = 0; i < 70; ++i)
        nestedStacks = Stack("s", {Track("v", {nestedStacks})});

    // A missing member is reported at the pointer it would have, such as /tracks/children/0/kind.
    // A wrong value is reported at the value or at the object that holds it: a duration value of
    // -1 is blamed on the duration. Text that does not parse has no element to name and gets "/".
    const Case cases[] = {
        {"not JSON", [] { return std::string("{\"OTIO_SCHEMA\": "); }, "/", "expected valid JSON"},
        {"trailing comma", [] { return std::string("{\"OTIO_SCHEMA\": \"Timeline.1\",}"); }, "/",
         "expected valid JSON"},
        {"root of another schema", [] { return Clip("a", 0, 1).dump(); }, "/OTIO_SCHEMA",
         "expected a Timeline or a SerializableCollection at the root, not Clip.2"},
        {"no schema at the root", [] { return std::string("{\"tracks\": null}"); }, "/OTIO_SCHEMA",
         "required"},
        {"too new schema", patched("/tracks/OTIO_SCHEMA", "Stack.2"), "/tracks/OTIO_SCHEMA",
         "expected Stack version 1 to 1, not Stack.2"},
        {"too new clip", patched(P(kA, "/OTIO_SCHEMA"), "Clip.3"), P(kA, "/OTIO_SCHEMA"),
         "not Clip.3"},
        {"unknown child schema", patched(P(kB, "/OTIO_SCHEMA"), "Widget.1"), P(kB, "/OTIO_SCHEMA"),
         "expected a Clip, Gap, Stack, Track or Transition, not Widget.1"},
        {"abstract schema", patched(P(kB, "/OTIO_SCHEMA"), "Composable.1"), P(kB, "/OTIO_SCHEMA"),
         "not Composable.1"},
        {"unknown effect schema",
         patched(P(kA, "/effects"), json::array({{{"OTIO_SCHEMA", "Blur.1"}}})),
         P(kA, "/effects/0/OTIO_SCHEMA"), "expected an Effect"},
        {"unknown media schema",
         patched(P(kA, "/media_references/DEFAULT_MEDIA/OTIO_SCHEMA"), "Proxy.1"),
         P(kA, "/media_references/DEFAULT_MEDIA/OTIO_SCHEMA"), "expected an ExternalReference"},
        {"bad schema text", patched(P(kA, "/OTIO_SCHEMA"), "Clip"), P(kA, "/OTIO_SCHEMA"),
         "expected a text like"},
        {"shared object", patched(kB, {{"OTIO_SCHEMA", "SerializableObjectRef.1"}, {"id", "x"}}),
         kB, "SerializableObjectRef"},
        {"missing track kind", erased("/tracks/children/0", "kind"), "/tracks/children/0/kind",
         "required"},
        {"missing tracks", erased("", "tracks"), "/tracks", "required"},
        {"missing effect name",
         patched(P(kA, "/effects"), json::array({{{"OTIO_SCHEMA", "Effect.1"}}})),
         P(kA, "/effects/0/effect_name"), "required"},
        {"missing transition offset", erased(kT, "out_offset"), P(kT, "/out_offset"), "required"},
        {"negative duration", patched(aRange + "/duration/value", -1), aRange + "/duration",
         "expected a duration of zero or more"},
        {"zero rate", patched(aRange + "/start_time/rate", 0), aRange + "/start_time/rate",
         "expected a rate above zero"},
        {"NaN time", [=] { return WithLiteral(Base(), aRange + "/start_time/value", "NaN"); },
         aRange + "/start_time/value", "expected a finite number, not NaN"},
        {"infinite rate", [=] { return WithLiteral(Base(), aRange + "/duration/rate", "-Inf"); },
         aRange + "/duration/rate", "not -Infinity"},
        {"time out of range", patched(aRange + "/start_time/value", 1e300),
         aRange + "/start_time/value", "within about 13 days"},
        {"time without schema", erased(aRange + "/start_time", "OTIO_SCHEMA"),
         aRange + "/start_time/OTIO_SCHEMA", "expected \"RationalTime.1\""},
        {"negative transition offset", patched(P(kT, "/in_offset/value"), -1), P(kT, "/in_offset"),
         "zero or more"},
        {"transition longer than its neighbour", patched(P(kT, "/in_offset/value"), 11),
         P(kT, "/in_offset"), "no longer than the outgoing item"},
        {"adjacent transitions",
         [] {
             // The new transition goes in front of b, so it takes index 2, the place kB names: the
             // second of the two neighbours is the one reported.
             json doc = Base();
             auto& children = doc["tracks"]["children"][0]["children"];
             children.insert(children.begin() + 2, Transition("u", 1, 1));
             return doc.dump();
         },
         P(kB, ""), "expected an item between two transitions"},
        {"overlapping transitions",
         [] {
             // The children become a, t, b, u, c. Of b's 10 frames t uses the first 2 and u wants
             // the last 9, and 2 + 9 = 11 does not fit. An in_offset of 9 alone is no longer than
             // b, so the rule on a single neighbour stays quiet and the overlap rule has to catch
             // it.
             json doc = Base();
             doc["tracks"]["children"][0]["children"].push_back(Transition("u", 9, 0));
             doc["tracks"]["children"][0]["children"].push_back(Clip("c", 0, 5));
             return doc.dump();
         },
         "/tracks/children/0/children/3/in_offset", "do not overlap"},
        {"transition in a stack", patched("/tracks/children/1", Transition("s", 1, 1)),
         "/tracks/children/1", "no meaning directly in a Stack"},
        {"clip without a length", patched(P(kB, "/source_range"), nullptr), P(kB, "/source_range"),
         "to give the clip a length"},
        {"gap with a null range", patched(kB, With(Gap(1), "source_range", nullptr)),
         P(kB, "/source_range"), "giving the gap its length"},
        {"enabled not a boolean", patched(P(kA, "/enabled"), "yes"), P(kA, "/enabled"),
         "expected true or false"},
        {"name not a string", patched(P(kA, "/name"), 5), P(kA, "/name"), "expected a string"},
        {"absurd time scalar", patched(P(kA, "/effects"), json::array({TimeWarp(1e9)})),
         P(kA, "/effects/0/time_scalar"), "from -1000000 to 1000000"},
        {"bad image sequence policy",
         patched(P(kA, "/media_references/DEFAULT_MEDIA"),
                 {{"OTIO_SCHEMA", "ImageSequenceReference.1"},
                  {"target_url_base", ""},
                  {"name_prefix", "f"},
                  {"name_suffix", ".exr"},
                  {"start_frame", 1},
                  {"frame_step", 1},
                  {"frame_zero_padding", 4},
                  {"rate", 24},
                  {"missing_frame_policy", "skip"}}),
         P(kA, "/media_references/DEFAULT_MEDIA/missing_frame_policy"), "\"error\", \"black\""},
        {"bad format metadata", patched("/metadata", {{"kiln", {{"width", -1}}}}),
         "/metadata/kiln/width", "expected an integer from 1"},
        {"collection without a timeline",
         [] {
             return std::string(
                 "{\"OTIO_SCHEMA\": \"SerializableCollection.1\", \"children\": []}");
         },
         "/children", "expected a Timeline"},
        {"compositions nested too deep", [&] { return Timeline(nestedStacks).dump(); }, "",
         "compositions nested at most 64 deep"},
        {"JSON nested too deep", [] { return std::string(600, '[') + std::string(600, ']'); }, "",
         "expected JSON nested at most 512 deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Another exception type is not caught here and would end the test at this case, so a
        // refusal has to arrive as a DocumentError.
        try {
            ImportOtioText(c.text(), "fixture.otio");
            ADD_FAILURE() << "no error";
        } catch (const DocumentError& e) {
            EXPECT_EQ(e.Source(), "fixture.otio");
            if (!c.pointer.empty()) {
                EXPECT_EQ(e.Pointer(), c.pointer);
            }
            EXPECT_NE(e.Expected().find(c.expected), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()), "fixture.otio: " + e.Pointer() + ": " + e.Expected());
        }
    }
}

TEST(OtioErrors, JsonErrorsNameTheLineAndColumnOfTheFile) {
    // The NaN before the error must not shift the column.
    const std::string text = "{\n  \"metadata\": {\"a\": NaN, \"b\": -Infinity},\n  \"x\": oops\n}";
    try {
        ImportOtioText(text, "lines.otio");
        ADD_FAILURE() << "no error";
    } catch (const DocumentError& e) {
        EXPECT_EQ(e.Pointer(), "/");
        // Columns count from one: on the third line two spaces, the three characters of "x", the
        // colon and a space come first, which puts the o of oops in column 8.
        EXPECT_NE(e.Expected().find("(line 3, column 8)"), std::string::npos) << e.what();
    }
}

TEST(OtioInput, ToleratedInputImportsWithWarnings) {
    // Old versions and aliases, NaN and huge numbers in metadata, a duplicate key, null lists,
    // a gap without range, a clip whose active media is absent, a collection of two timelines.
    const std::string text = R"({
      "OTIO_SCHEMA": "SerializeableCollection.1",
      "children": [
        {"OTIO_SCHEMA": "Widget.4", "anything": NaN},
        {"OTIO_SCHEMA": "Timeline.1", "name": "first",
         "metadata": {"x": [NaN, Infinity, -Inf, Inf, -NaN], "big": 123456789012345678901234567890},
         "tracks": {"OTIO_SCHEMA": "Stack.1", "children": [
           {"OTIO_SCHEMA": "Sequence.1", "kind": "Video", "effects": null, "children": [
             {"OTIO_SCHEMA": "Clip.1", "name": "old", "name": "second name",
              "media_reference": null,
              "markers": [{"OTIO_SCHEMA": "Marker.1", "range": null}],
              "source_range": {"OTIO_SCHEMA": "TimeRange.1",
                "start_time": {"OTIO_SCHEMA": "RationalTime.1", "value": 0, "rate": 24},
                "duration": {"OTIO_SCHEMA": "RationalTime.1", "value": 10, "rate": 24}}},
             {"OTIO_SCHEMA": "Filler.1"},
             {"OTIO_SCHEMA": "Clip.2", "name": "keyless", "active_media_reference_key": "HIGH",
              "media_references": {"DEFAULT_MEDIA": {"OTIO_SCHEMA": "MissingReference.1"}},
              "source_range": {"OTIO_SCHEMA": "TimeRange.1",
                "start_time": {"OTIO_SCHEMA": "RationalTime.1", "value": 0, "rate": 24},
                "duration": {"OTIO_SCHEMA": "RationalTime.1", "value": 5, "rate": 24}}}
           ]}
         ]}},
        {"OTIO_SCHEMA": "Timeline.1", "name": "second", "tracks": null}
      ]})";
    OtioImportReport report;
    const auto model = ImportOtioText(text, "tolerant.otio", {}, &report);
    // The timelines stand at index 1 and 2 of the collection, after a Widget.4 that is passed
    // over. The first of them is imported; the other gets a warning and no place in the model.
    ASSERT_EQ(model->Timelines().size(), 1u);
    EXPECT_EQ(model->Timelines()[0].name, "first");
    // Of the duplicate names the first stays, and the gap without a range has no length, so
    // keyless starts at 10, right where old ends.
    EXPECT_EQ(Table(*model), (std::vector<std::string>{"[0,10) old@0", "[10,15) keyless@0"}));
    EXPECT_EQ(Property(FirstMedia(*model, Root(*model, 1)), "MediaNode::MediaIsOffline"), "1");
    const std::string clip = "/children/1/tracks/children/0/children/0";
    const std::vector<std::string> expected = {
        clip + "/name: duplicate key",
        "/children/1: the collection holds 2 timelines",
        "/children/1/tracks/children/0/effects: a null list",
        "/children/1/tracks/children/0/children/1: a gap without source_range",
        "/children/1/tracks/children/0/children/2/media_references: no media under the active "
        "key \"HIGH\"",
    };
    for (const std::string& warning : expected) {
        bool found = false;
        for (const std::string& w : report.warnings)
            found = found || w.rfind("tolerant.otio: " + warning, 0) == 0;
        EXPECT_TRUE(found) << "missing warning: " << warning;
    }
    // The count closes the list: the old schema versions and aliases, the skipped Widget.4, the
    // non-finite and huge metadata numbers and the null marker range have to pass without a
    // warning of their own.
    EXPECT_EQ(report.warnings.size(), expected.size());
}

TEST(OtioTimes, TicksAreExactAtUsualRatesAndNearestOtherwise) {
    using refhost::otio::SnapRate;
    using refhost::otio::ToTicks;
    // The expected ticks follow from 254016000000 per second, which is 24 x 10584000000. 23.976 is
    // taken as 24000/1001, so its frame is 254016000000 x 1001 / 24000 = 10594584000.
    // 47.9999999999 lies 1e-10 of a frame, about 1.06 ticks, below 48, so rounding to the nearest
    // tick alone would miss the whole frame by one.
    const struct {
        double value;
        double rate;
        int64_t ticks;
    } cases[] = {
        {1, 24, 10584000000LL},
        {1, 24000.0 / 1001, 10594584000LL},
        {1, 23.976, 10594584000LL},  // written short, still 24000/1001
        {1, 29.97, 8475667200LL},
        {2, 59.94, 8475667200LL},
        {864000, 24, 864000 * 10584000000LL},
        {0.5, 24, 5292000000LL},                  // a fractional frame that falls on a tick
        {47.9999999999, 24, 48 * 10584000000LL},  // a hair off a whole frame
        {-3, 25, -3 * 10160640000LL},
        {1, 7, 36288000000LL},      // 7 divides the tick rate
        {1, 13, 19539692308LL},     // 19539692307.69 rounds to the nearest tick
        {1, 23.98, 10592827356LL},  // too far from 24000/1001 to be snapped
        {1, 1000.5, 253889055LL},   // 253889055.47
    };
    for (const auto& c : cases) {
        const auto rate = SnapRate(c.rate);
        ASSERT_TRUE(rate.has_value()) << c.rate;
        EXPECT_EQ(ToTicks(c.value, *rate), std::optional<int64_t>(c.ticks))
            << c.value << "@" << c.rate;
    }
    EXPECT_EQ(SnapRate(24000.0 / 1001)->FrameDuration(), 10594584000LL);
    // A frame duration is a whole number of ticks. At 13 fps it is rounded up, so 13 of them make
    // 254016000004, 4 ticks more than a second; a long time should be converted by ToTicks and not
    // summed from frames.
    EXPECT_EQ(SnapRate(13)->FrameDuration(), 19539692308LL);
    EXPECT_FALSE(SnapRate(0).has_value());
    EXPECT_FALSE(SnapRate(-24).has_value());
    // 1e30 frames at 24 fps would be about 1e40 ticks, far past the 9.2e18 an int64_t holds; the
    // result is empty in place of an overflowed number.
    EXPECT_FALSE(ToTicks(1e30, *SnapRate(24)).has_value());
}

// ---------------------------------------------------------------------------------------------
// The loader

class SequenceLoaderTest : public ::testing::Test {
protected:
    // Binary mode keeps line ends as given, and the unnamed stream closes at the end of its
    // statement, so the file is complete before a loader opens it. The path is noted for TearDown.
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = ::testing::TempDir() + "kiln_loader_" + name;
        std::ofstream(path, std::ios::binary) << text;
        written_.push_back(path);
        return path;
    }
    // Runs after a fatal assertion too, so the files go away when a test stops early. The result
    // of remove is ignored, as a path may already be gone.
    void TearDown() override {
        for (const std::string& path : written_)
            std::remove(path.c_str());
    }
    std::vector<std::string> written_;
};

TEST_F(SequenceLoaderTest, PicksTheImporterByExtensionOrContent) {
    const std::string otio =
        Timeline(Stack("tracks", {Track("V", {Clip("a", 0, 10)})}), "cut").dump();
    std::ifstream example(std::string(KILN_TEST_DATA_DIR) + "/sequences/example.json");
    std::stringstream document;
    document << example.rdbuf();

    struct Case {
        const char* file;
        std::string text;
        const char* firstName;
    };
    // The second case has white space before the brace as well as an upper-case extension. The
    // last is a sequence document and must go to the other reader, although it shares its
    // extension with the third.
    const Case cases[] = {
        {"cut.otio", otio, "cut"},
        {"cut.OTIO", " \n" + otio, "cut"},
        {"cut.json", otio, "cut"},  // by its content
        {"example.json", document.str(), "Main"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        refhost::OtioImportReport report;
        const auto model = refhost::LoadSequenceFile(Write(c.file, c.text), {}, &report);
        ASSERT_FALSE(model->Timelines().empty());
        EXPECT_EQ(model->Timelines()[0].name, c.firstName);
        EXPECT_EQ(report.topTimelineID, model->Timelines()[0].id);
    }
    // A sequence document with a misspelt key is refused by its own reader, not the importer.
    try {
        refhost::LoadSequenceFile(Write("bad.json", "{\"timelinez\": []}"));
        ADD_FAILURE() << "no error";
    } catch (const DocumentError& e) {
        // Position 0 means the pointer starts with the misspelt key. The importer would have
        // complained about /OTIO_SCHEMA, so this tells the two readers apart.
        EXPECT_EQ(e.Pointer().find("/timelinez"), 0u) << e.what();
    }
    EXPECT_THROW(refhost::LoadSequenceFile(::testing::TempDir() + "kiln_no_such.otio"),
                 DocumentError);
    EXPECT_THROW(refhost::ImportOtioFile(::testing::TempDir() + "kiln_no_such.otio"),
                 DocumentError);
}

TEST(OtioSniffing, OnlyATopLevelSchemaKeyCounts) {
    // The brace inside the string "}" must not close an object, or the key after it would be
    // looked for at the wrong depth. The value of OTIO_SCHEMA plays no part: the number 1 counts.
    EXPECT_TRUE(
        refhost::IsOtioDocument("x.json", "{\"a\": {\"b\": [1, \"}\"]}, \"OTIO_SCHEMA\": 1}"));
    EXPECT_FALSE(refhost::IsOtioDocument("x.json", "{\"a\": {\"OTIO_SCHEMA\": \"Clip.2\"}}"));
    EXPECT_FALSE(refhost::IsOtioDocument("x.json", "{\"comment\": \"OTIO_SCHEMA\"}"));
    EXPECT_FALSE(refhost::IsOtioDocument("x.json", "[\"OTIO_SCHEMA\"]"));
    // The last extension is .json, so .otio in the middle of the name decides nothing, and text
    // that breaks off gives false.
    EXPECT_FALSE(refhost::IsOtioDocument("x.otio.json", "{"));
}

}  // namespace
