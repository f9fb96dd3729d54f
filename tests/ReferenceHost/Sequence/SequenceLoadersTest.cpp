// What the sequence document loader and the OpenTimelineIO importer refuse alike: frames that
// make no picture, by the same limits, and JSON that does not parse, with the same words; and
// bytes that are not UTF-8, which their messages show escaped.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "OtioTestSupport.h"
#include "ReferenceHost/Common/Utf8Text.h"
#include "ReferenceHost/Otio/OtioImport.h"
#include "ReferenceHost/Sequence/FrameLimits.h"
#include "ReferenceHost/Sequence/SequenceModel.h"

namespace refhost {
namespace {

// The DocumentError `load` throws; fails the test when it throws none.
template <class Load>
DocumentError ErrorOf(const Load& load, const std::string& what) {
    // The exception is caught by reference and handed back as a copy, so callers can examine its
    // pointer and words after the loader's own objects are gone.
    try {
        load();
    } catch (const DocumentError& e) {
        return e;
    }
    // ADD_FAILURE marks the test failed but does not leave the function, so an empty error is
    // returned and the caller's own comparisons still run. The label says which input got through.
    ADD_FAILURE() << what << ": accepted";
    return DocumentError("", "", "");
}

// The frame is spliced in as raw JSON, so a case can give it as an array of edges or as an object
// with width and height. There is one timeline, which is why the errors point to
// /timelines/0/frame.
std::string Document(const std::string& frame) {
    return R"({"timelines": [{"frame": )" + frame + R"(, "segments": []}]})";
}

// The size goes into the timeline's metadata under "kiln", the place the importer's errors point
// back to. The track stack is empty, so the frame is all there is to refuse.
std::string Otio(int64_t width, int64_t height) {
    otiotest::json doc = otiotest::Timeline(otiotest::Stack("tracks", {}));
    doc["metadata"] = {{"kiln", {{"width", width}, {"height", height}}}};
    return doc.dump();
}

TEST(SequenceLoaders, FramesThatMakeNoPictureAreRefused) {
    // An array frame is left, top, right, bottom, and the message gives the differences. In the
    // third case 2147483647 - (-2147483648) = 4294967295 on both axes, which a 32-bit signed
    // integer cannot hold, so the sides have to be worked out in a wider type. The last case is
    // over the limit by one pixel on one side only.
    const struct {
        const char* frame;
        const char* expected;
    } documents[] = {
        {"[0, 0, -1920, 1080]", "expected a frame of 1 to 16384 pixels a side, not -1920 x 1080"},
        {"[0, 0, 1920, 0]", "expected a frame of 1 to 16384 pixels a side, not 1920 x 0"},
        {"[-2147483648, -2147483648, 2147483647, 2147483647]",
         "expected a frame of 1 to 16384 pixels a side, not 4294967295 x 4294967295"},
        {R"({"width": 100000, "height": 100000})",
         "expected a frame of 1 to 16384 pixels a side, not 100000 x 100000"},
        {R"({"width": 16385, "height": 1})",
         "expected a frame of 1 to 16384 pixels a side, not 16385 x 1"},
    };
    for (const auto& c : documents) {
        const DocumentError e =
            ErrorOf([&] { SequenceModel::LoadText(Document(c.frame), "frame.json"); }, c.frame);
        EXPECT_EQ(e.Pointer(), "/timelines/0/frame") << c.frame;
        EXPECT_EQ(e.Expected(), c.expected) << c.frame;
    }
    // The largest frames, anywhere on the plane, load.
    const auto model = SequenceModel::LoadText(Document("[-100, 20, 16284, 16404]"), "frame.json");
    // The sides are 16284 - (-100) = 16384 and 16404 - 20 = 16384, exactly the limit, though the
    // lower edge itself lies beyond 16384. Index 2 is the right edge as given, not the width.
    EXPECT_EQ(model->Timelines()[0].frameRect[2], 16284);
    // The smallest frame needs no expectation of its own: an exception thrown here would fail the
    // test.
    SequenceModel::LoadText(Document(R"({"width": 1, "height": 1})"), "frame.json");
}

TEST(SequenceLoaders, TheImporterTakesTheSameFrames) {
    // The sequence document loader's words for the same frame.
    const DocumentError document = ErrorOf(
        [] { SequenceModel::LoadText(Document("[0, 0, 20000, 1080]"), "frame.json"); }, "doc");
    const DocumentError wide =
        ErrorOf([] { ImportOtioText(Otio(20000, 1080), "frame.otio"); }, "20000 wide");
    // Only the width is out of range, so the pointer names the width key rather than the whole
    // frame.
    EXPECT_EQ(wide.Pointer(), "/metadata/kiln/width");
    // Comparing with the other loader's message, not with a literal, ties the two wordings
    // together: a change to one alone fails here.
    EXPECT_EQ(wide.Expected(), document.Expected());
    const DocumentError high =
        ErrorOf([] { ImportOtioText(Otio(1920, 16385), "frame.otio"); }, "16385 high");
    EXPECT_EQ(high.Pointer(), "/metadata/kiln/height");
    // The width is fine and the height is one over the limit. The message still gives both sides,
    // while the pointer names the height.
    EXPECT_EQ(high.Expected(), "expected a frame of 1 to 16384 pixels a side, not 1920 x 16385");

    // A default format of the caller's that makes no picture is refused too.
    OtioImportOptions options;
    options.format = OtioSequenceFormat();
    // Only the width is spoilt. The 1080 in the expected message is the height that a default-made
    // format already has.
    options.format->width = -1920;
    const DocumentError given = ErrorOf(
        [&] {
            // This timeline is built without the size metadata that Otio() adds, so the format in
            // the options is the one that counts.
            ImportOtioText(otiotest::Timeline(otiotest::Stack("tracks", {})).dump(), "frame.otio",
                           options);
        },
        "a format of -1920");
    // The bad size came from the options and not from a key in the document, so the error points
    // to the root.
    EXPECT_EQ(given.Pointer(), "/");
    EXPECT_EQ(given.Expected(), "expected a frame of 1 to 16384 pixels a side, not -1920 x 1080");

    const auto model = ImportOtioText(Otio(kMaxFrameSide, kMaxFrameSide), "frame.otio");
    EXPECT_EQ(model->Timelines()[0].frameRect[2], kMaxFrameSide);
    // The command-style text form keeps the same limit, but it reports a bad size as
    // std::invalid_argument, because there is no document to point into.
    EXPECT_EQ(ParseOtioFormat("16384x16384").width, 16384);
    EXPECT_THROW(ParseOtioFormat("16385x100"), std::invalid_argument);
    EXPECT_THROW(ParseOtioFormat("100x16385@25"), std::invalid_argument);
}

TEST(SequenceLoaders, JsonSyntaxErrorsAreWordedAlikeWithLineAndColumn) {
    // Columns count from 1 and name the character where parsing stopped. In "truncated" the second
    // line has ten characters, so the end of input is column 11; in "trailing comma" the closing
    // brace is the 18th character. A line break inside the quoted text is shown as <U+000A>, which
    // keeps the message on one line.
    const struct {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"truncated", "{\"timelines\": [\n  {\"id\": 1",
         "expected valid JSON: syntax error while parsing object - unexpected end of input; "
         "expected '}' (line 2, column 11)"},
        {"stray character", "{\"timelines\": []\n  x}",
         "expected valid JSON: syntax error while parsing object - invalid literal; last read: "
         "'\"timelines\": []<U+000A>  x'; expected '}' (line 2, column 3)"},
        {"trailing comma", "{\"timelines\": [],}",
         "expected valid JSON: syntax error while parsing object key - unexpected '}'; expected "
         "string literal (line 1, column 18)"},
        {"empty", "",
         "expected valid JSON: syntax error while parsing value - unexpected end of "
         "input; expected '[', '{', or a literal (line 1, column 1)"},
    };
    for (const auto& c : cases) {
        const DocumentError document =
            ErrorOf([&] { SequenceModel::LoadText(c.text, "broken.json"); }, c.what);
        const DocumentError otio = ErrorOf([&] { ImportOtioText(c.text, "broken.otio"); }, c.what);
        // A syntax error leaves no parsed tree to point into, so the pointer is the root and the
        // position is found only in the words.
        EXPECT_EQ(document.Pointer(), "/") << c.what;
        EXPECT_EQ(document.Expected(), c.expected) << c.what;
        EXPECT_EQ(otio.Pointer(), "/") << c.what;
        EXPECT_EQ(otio.Expected(), c.expected) << c.what;
    }
}

TEST(SequenceLoaders, BytesThatAreNotUtf8AreShownEscaped) {
    // Each invalid byte becomes a backslash, an x and two capital hex digits, while valid
    // sequences of two, three and four bytes pass unchanged. C0 AF is a two-byte form of "/", ED
    // A0 80 would be U+D800, and F4 90 80 80 would be U+110000, so all of their bytes are escaped.
    // The literal "a\xFF" is split from "b" because b is a hex digit and would be read as part of
    // the escape.
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } texts[] = {
        {"valid", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xAC",
         "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xAC"},
        {"stray byte",
         "a\xFF"
         "b",
         "a\\xFFb"},
        {"cut short", "a\xC3", "a\\xC3"},
        {"overlong", "\xC0\xAF", "\\xC0\\xAF"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"lone continuation",
         "\x80"
         "ok",
         "\\x80ok"},
    };
    for (const auto& c : texts)
        EXPECT_EQ(EscapeInvalidUtf8(c.text), c.shown) << c.what;

    // A name the JSON library quotes in its message, and a file name: both loaders.
    const std::string text = "{\"timelines\": [], \"na\xFFme\": 1}";
    const DocumentError document =
        ErrorOf([&] { SequenceModel::LoadText(text, "scene\xFE.json"); }, "document");
    const DocumentError otio = ErrorOf([&] { ImportOtioText(text, "scene\xFE.json"); }, "otio");
    for (const DocumentError& e : {document, otio}) {
        const std::string what = e.what();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The raw FE byte of the file name has to appear as four plain characters.
        EXPECT_EQ(what.rfind("scene\\xFE.json: /: expected valid JSON: ", 0), 0u) << what;
        EXPECT_NE(what.find("na\\xFF"), std::string::npos) << what;
        // Escaping a second time changes nothing only when no invalid byte is left, so this checks
        // the whole message and not just the two places known to be bad.
        EXPECT_EQ(what, EscapeInvalidUtf8(what)) << what;
        // The full text is put together from the three parts, so the parts must already be escaped
        // themselves.
        EXPECT_EQ(what, e.Source() + ": " + e.Pointer() + ": " + e.Expected());
    }
    // Valid names stay as they are.
    const DocumentError key = ErrorOf(
        [] { SequenceModel::LoadText("{\"timelines\": [], \"caf\xC3\xA9\": 1}", "s.json"); },
        "unknown key");
    // The pointer carries the key's own two-byte character, which shows that escaping leaves valid
    // text alone in pointers too.
    EXPECT_EQ(key.Pointer(), "/caf\xC3\xA9");
}

}  // namespace
}  // namespace refhost
