// kiln-host report in-process: the page's segment strip against the segment table, the marks
// of an edit against `segments --then`, the escaping of names and paths, and a page that
// names nothing outside its folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "InProcessProgram.h"
#include "ReferenceHost/Program/PngFile.h"
#include "ReferenceHost/Program/ProgramError.h"
#include "ReferenceHost/Program/ReportPage.h"

namespace refhost::program {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Runs kiln-host report in-process, then reads the HTML it wrote back into data that can be
// compared with the JSON of the segments command. ReportTest::Report() runs the program, loads
// index.html, checks that it refers to nothing outside its folder and returns the text, which
// SegmentsOf() turns into one SegElement per segment, in page order. The tests match those
// elements to table rows by position or by data-index, so page order matters. The escaping and
// colour rules are also tested directly, without a page.
std::string DataFile(const std::string& name) {
    return std::string(KILN_TEST_DATA_DIR) + "/" + name;
}

// Reads in binary, so bytes that are not valid text arrive unchanged. A file that cannot be opened
// gives an empty string and no error, so callers depend on the exit code check to notice a failed
// run.
std::string ReadAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The attributes of each segment element of the page, in page order (see ReportPage.cpp: an
// <a> whose class starts with "seg "), with its strip's data-strip.
struct SegElement {
    // Which strip the segment sits in: "timeline" for a single sequence, "before" or "after" for
    // an edit.
    std::string strip;
    // Values exactly as they stand in the page, with their escapes still in place.
    std::map<std::string, std::string> attributes;
    // Padding both sides with spaces matches whole class names only: "host" is not found in
    // "look-host". The lookup of "class" cannot throw for elements from SegmentsOf(), because the
    // tag it searches for begins with that attribute.
    bool Has(const std::string& cls) const {
        const std::string classes = " " + attributes.at("class") + " ";
        return classes.find(" " + cls + " ") != std::string::npos;
    }
};

// A small scanner, not an HTML parser. It looks at each "<" in turn and depends on the page
// writing class as the first attribute and escaping "<" and quotes inside values.
std::vector<SegElement> SegmentsOf(const std::string& page) {
    std::vector<SegElement> segments;
    std::string strip;
    size_t at = 0;
    while (true) {
        const size_t tag = page.find("<", at);
        if (tag == std::string::npos)
            break;
        // Moves past this "<" before anything else, so the loop advances whether or not the tag is
        // of interest.
        at = tag + 1;
        // 19 and 14 are the lengths of the two literals and must change with them. Near the end of
        // the page compare() takes fewer characters, which then simply do not match.
        const bool isStrip = page.compare(tag, 19, "<div class=\"strip\" ") == 0;
        const bool isSeg = page.compare(tag, 14, "<a class=\"seg ") == 0;
        if (!isStrip && !isSeg)
            continue;
        std::map<std::string, std::string> attributes;
        // Skips "<div " or "<a ", landing on the first attribute's name.
        size_t i = tag + (isStrip ? 5 : 3);
        while (i < page.size() && page[i] != '>') {
            const size_t eq = page.find("=\"", i);
            // When no "=\"" is found, eq + 2 wraps round to a small index. The result is then
            // unused, because the check below tests eq first.
            const size_t close = page.find('"', eq + 2);
            if (eq == std::string::npos || close == std::string::npos) {
                // Uses ADD_FAILURE because the fatal ASSERT macros cannot be used in a function
                // that returns a value. The segments read so far are still returned.
                ADD_FAILURE() << "a tag that does not close at " << tag;
                return segments;
            }
            std::string name = page.substr(i, eq - i);
            // The loop below skips spaces but not line breaks, so a name that begins on a new line
            // is trimmed here.
            name.erase(0, name.find_first_not_of(" \n"));
            attributes[name] = page.substr(eq + 2, close - eq - 2);
            i = close + 1;
            while (i < page.size() && page[i] == ' ')
                ++i;
        }
        if (isStrip) {
            // Remembered until the next strip opens, so each segment gets the strip most recently
            // seen before it.
            strip = attributes["data-strip"];
        } else {
            segments.push_back({strip, std::move(attributes)});
        }
    }
    return segments;
}

// Every picture the page names is a file beside it, and it names no address on the network.
void ExpectSelfContained(const std::string& page, const fs::path& dir) {
    EXPECT_EQ(page.find("http://"), std::string::npos);
    EXPECT_EQ(page.find("https://"), std::string::npos);
    // Stricter than the two checks above: it also catches addresses without a scheme, and it means
    // that the page's own script cannot hold a "//" comment.
    EXPECT_EQ(page.find("//"), std::string::npos);
    size_t at = 0;
    while ((at = page.find("src=\"", at)) != std::string::npos) {
        // Steps over the five characters of src=" to the first one of the file name.
        at += 5;
        const std::string file = page.substr(at, page.find('"', at) - at);
        // With no colon or slash of either kind, the name can hold no scheme, drive or folder, so
        // it can only mean a file next to the page.
        EXPECT_EQ(file.find_first_of(":/\\"), std::string::npos) << file;
        EXPECT_TRUE(fs::is_regular_file(dir / file)) << file;
    }
}

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named after the test alone, so a folder left over from an interrupted run is found again
        // and cleared below.
        dir = fs::temp_directory_path() / ("kiln-host-report-" + std::string(info->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs report into `out` and returns the page.
    std::string Report(std::vector<std::string> args, const fs::path& out) {
        // The arguments are this function's own copy, so {a, "--then", b} can grow into report a
        // --then b --out-dir out without touching the caller's list.
        args.insert(args.begin(), "report");
        args.push_back("--out-dir");
        args.push_back(out.string());
        const Outcome run = RunInProcess(args);
        // Not fatal, so a failed run goes on with whatever page was read, possibly an empty one,
        // and the caller's checks add their own failures.
        EXPECT_EQ(run.code, 0) << run.err;
        const std::string page = ReadAll(out / "index.html");
        ExpectSelfContained(page, out);
        return page;
    }

    // Writes the bytes as given, with no line ending conversion, over any file of that name. The
    // temporary stream closes the file before the path is returned.
    std::string Write(const std::string& name, const std::string& text) {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    fs::path dir;
};

TEST_F(ReportTest, EveryRecordOfTheTableIsASegmentOfItsKindDrawnToScale) {
    const std::string sequence = DataFile("sequences/example.json");
    const Outcome table = RunInProcess({"segments", sequence, "--json"});
    ASSERT_EQ(table.code, 0) << table.err;
    const json rows = json::parse(table.out)["segments"];
    const std::string page = Report({sequence}, dir / "page");
    const std::vector<SegElement> segments = SegmentsOf(page);
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(segments.size(), rows.size());

    // Zero means not yet known. The first record with a real end sets the scale, and the later
    // ones are held to it.
    double pixelsPerTick = 0;
    size_t thumbnails = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const SegElement& seg = segments[i];
        const json& row = rows[i];
        EXPECT_EQ(seg.strip, "timeline");
        const std::string kind = row["kind"];
        EXPECT_TRUE(seg.Has("kind-" + kind)) << seg.attributes.at("class");
        // The look expected for each kind. A kind that is not listed stops the test at the count
        // check, before at() could throw.
        const std::map<std::string, std::string> looks = {{"matching-clip", "look-native"},
                                                          {"host-render", "look-host"},
                                                          {"multicam", "look-multicam"},
                                                          {"black", "look-black"}};
        ASSERT_EQ(looks.count(kind), 1u) << kind;
        EXPECT_TRUE(seg.Has(looks.at(kind))) << seg.attributes.at("class");
        // Compared as the text of a 64-bit integer, so large tick values are not rounded on the
        // way.
        EXPECT_EQ(seg.attributes.at("data-start"),
                  std::to_string(row["start"]["ticks"].get<int64_t>()));
        const double width = std::stod(seg.attributes.at("data-width"));
        // The style must carry the very text of data-width, which ties the width checked here to
        // the width the browser is told to draw.
        EXPECT_EQ(seg.attributes.at("style"), "width:" + seg.attributes.at("data-width") + "px");
        if (row["end"].contains("toEnd")) {
            EXPECT_TRUE(seg.Has("open-end"));
            // A record without an end has no length to scale, so it gets a fixed width and takes
            // no part in the scale check.
            EXPECT_EQ(width, kOpenEndStubPixels);
        } else {
            const double ticks = static_cast<double>(row["end"]["ticks"].get<int64_t>() -
                                                     row["start"]["ticks"].get<int64_t>());
            if (pixelsPerTick == 0)
                pixelsPerTick = width / ticks;
            // The ratio of this record's pixels per tick to the first one's. The tolerance leaves
            // room for the rounding of the printed width.
            EXPECT_NEAR(width / ticks / pixelsPerTick, 1.0, 1e-4) << width;
        }
        const std::string img = "<img src=\"";
        const size_t at = page.find("id=\"" + seg.attributes.at("id") + "\"");
        const size_t picture = page.find(img, at);
        // The first picture after the segment's id belongs to it only if it comes before the
        // closing tag. With no picture left, find() gives npos, which is never smaller, so the
        // record counts as having none.
        if (picture < page.find("</a>", at)) {
            ++thumbnails;
            const size_t from = picture + img.size();
            const RgbImage thumb =
                ReadPng((dir / "page" / page.substr(from, page.find('"', from) - from)).string());
            EXPECT_EQ(thumb.width, 160);
            EXPECT_EQ(thumb.height, 90);
        }
    }
    // The 2 s clip at the start: as wide as 16 s of the whole are of its 1200 pixels.
    EXPECT_NEAR(std::stod(segments[0].attributes.at("data-width")), 1200.0 * 2 / 16.25, 0.01);
    // Every record but the open-ended gap has its frame.
    EXPECT_EQ(thumbnails, rows.size() - 1);
    // What the host's model says the records show, and their statistics.
    EXPECT_NE(page.find("gradedClip: broll [99-146]"), std::string::npos);
    // A dissolve lists its two sources on separate lines. The second range runs from -12 to 10, so
    // a negative first frame has to be printed as it is.
    EXPECT_NE(page.find("interviewClip: interview [0-23]<br>dissolve: broll [-12-10]"),
              std::string::npos);
    EXPECT_NE(page.find("needs-host,fallback"), std::string::npos);
}

TEST_F(ReportTest, ALongTimelineHasEverySegmentButABoundedNumberOfThumbnails) {
    json segments = json::array();
    // One entry repeated 3000 times, two frames each, in place of 3000 entries in the file.
    segments.push_back({{"start", "0f"},
                        {"length", "2f"},
                        {"repeat", 3000},
                        {"root", {{"type", "Clip"}, {"inputs", {{{"type", "Media"}}}}}}});
    const json document = {
        {"format", "kiln-sequence"},
        {"version", 1},
        {"frameRate", "24"},
        {"timelines", {{{"id", 1}, {"frame", {0, 0, 16, 16}}, {"segments", segments}}}}};
    const std::string page = Report({Write("long.json", document.dump())}, dir / "page");
    const std::vector<SegElement> drawn = SegmentsOf(page);
    ASSERT_EQ(drawn.size(), 3001u);  // and the open-ended gap
    size_t pictures = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir / "page"))
        pictures += entry.path().extension() == ".png" ? 1 : 0;
    // Counts the files written and not the image tags: 3001 records, 200 pictures.
    EXPECT_EQ(pictures, 200u);
    // Still to scale: 3 pixels for each two-frame record, the strip's shortest.
    EXPECT_EQ(drawn[0].attributes.at("data-width"), "3.000");
    // Index 2999 is the last repeated clip, and 3000 is the gap. Fitted into 1200 pixels each clip
    // would get 0.4, so the strip has to grow to about 9000 instead.
    EXPECT_EQ(drawn[2999].attributes.at("data-width"), "3.000");
}

TEST_F(ReportTest, AnEditMarksTheRecordsThatSegmentsThenCountsAsReused) {
    const std::string a = DataFile("otio/simple_cut.otio");
    const std::string cut = ReadAll(a);
    std::string renamed = cut;
    // The 11 characters are the name with both its quotes. If the name were missing from the file,
    // replace() would throw instead of leaving the text unedited.
    renamed.replace(renamed.find("\"Media-002\""), 11, "\"Media-00X\"");
    std::string trimmed = cut;
    // Clip-004's source range ends a frame earlier: the last record is rebuilt, shorter.
    const size_t clip4 = trimmed.find("\"Clip-004\"");
    ASSERT_NE(clip4, std::string::npos);
    // Searches backwards from the clip's name, since the range to be changed stands before the
    // name in the file. The replacement below has the same length of 10.
    const size_t value = trimmed.rfind("\"value\": 6", clip4);
    ASSERT_NE(value, std::string::npos);
    trimmed.replace(value, 10, "\"value\": 5");
    // Both sets hold zero-based positions, each within its own side of the edit. Renaming the
    // second clip's media therefore gives {1} and {1}.
    const struct {
        const char* what;
        std::string after;
        std::set<size_t> rebuilt;  // records after the edit
        std::set<size_t> dropped;  // records before it
    } cases[] = {
        {"nothing changed", cut, {}, {}},
        {"one clip's media renamed", renamed, {1}, {1}},
        {"the last clip trimmed", trimmed, {3}, {3}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string b = Write("b" + std::to_string(n) + ".otio", c.after);
        const Outcome then = RunInProcess({"segments", a, "--then", b, "--json"});
        ASSERT_EQ(then.code, 0) << then.err;
        const json table = json::parse(then.out);
        // The counter goes up here and not where b is written, so both names of a case share a
        // number, such as b0.otio and page0.
        const std::string page = Report({a, "--then", b}, dir / ("page" + std::to_string(n++)));

        size_t reused = 0, records = 0;
        std::set<size_t> rebuilt, dropped;
        for (const SegElement& seg : SegmentsOf(page)) {
            const size_t index = std::stoul(seg.attributes.at("data-index"));
            const bool gap = seg.Has("gap");
            if (seg.strip == "after") {
                // Gaps are counted too, because the table compared with below lists them as
                // segments.
                ++records;
                reused += seg.Has("reused") ? 1 : 0;
                if (seg.Has("rebuilt"))
                    rebuilt.insert(index);
                // Exactly one side must hold: a gap carries no mark, and a record that is not a
                // gap must be marked either reused or rebuilt.
                EXPECT_NE(gap, seg.Has("reused") || seg.Has("rebuilt")) << index;
            } else {
                ASSERT_EQ(seg.strip, "before");
                if (seg.Has("dropped"))
                    dropped.insert(index);
                // The same rule for the old sequence, where the marks are kept and dropped.
                EXPECT_NE(gap, seg.Has("kept") || seg.Has("dropped")) << index;
            }
        }
        EXPECT_EQ(records, table["segments"].size());
        EXPECT_EQ(reused, table["edit"]["reused"].get<size_t>());
        EXPECT_EQ(rebuilt, c.rebuilt);
        EXPECT_EQ(dropped, c.dropped);
        // The totals printed on the page must equal the table's counts, with the two attributes
        // next to each other in this order.
        EXPECT_NE(page.find("data-reused=\"" + std::to_string(reused) + "\" data-built=\"" +
                            std::to_string(table["edit"]["built"].get<size_t>()) + "\""),
                  std::string::npos);
    }
}

TEST(HtmlEscapeTest, MarkupIsQuotedAndBytesThatAreNotUtf8AreShownAsHex) {
    // The texts are std::string so that one of them can hold a zero byte, given with its length.
    // The literal with \xFF is split before "b" because b is a hex digit and would be read as part
    // of the escape. Bytes of a broken sequence are shown one by one, and the "<" that interrupts
    // one is still escaped as markup. Tab and line feed pass through, while other control bytes
    // become hex.
    const struct {
        std::string text, escaped;
    } cases[] = {
        {"<script>alert('x & \"y\"')</script>",
         "&lt;script&gt;alert(&#39;x &amp; &quot;y&quot;&#39;)&lt;/script&gt;"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC"},
        {"a\xFF"
         "b",
         "a\\xFFb"},
        {"\xC0\xAF", "\\xC0\\xAF"},                    // overlong '/'
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate half
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
        {"\xE2\x82", "\\xE2\\x82"},                    // cut short at the end
        {"\xE2\x82<", "\\xE2\\x82&lt;"},               // cut short by markup
        {"\x80\xBF", "\\x80\\xBF"},                    // continuation bytes alone
        {std::string("a\x01\x1B\x7F\tb\n", 7), "a\\x01\\x1B\\x7F\tb\n"},
        {std::string("\0", 1), "\\x00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HtmlEscape(c.text), c.escaped) << c.text;
}

TEST(ReportLookTest, AFlattenedNestedSequenceHasItsOwnColourUnlessItIsBlack) {
    // Sets the order of precedence: black wins over nested, and nested wins over the look of the
    // kind itself. A RenderNode is "plugin" alone but "nested" inside a nested sequence.
    const struct {
        NodeKind kind;
        bool nested;
        const char* look;
    } cases[] = {
        {NodeKind::MatchingClip, false, "native"},   {NodeKind::MatchingClip, true, "nested"},
        {NodeKind::HostSubtree, false, "host"},      {NodeKind::RenderNode, true, "nested"},
        {NodeKind::BlackVideoSource, true, "black"}, {NodeKind::RenderNode, false, "plugin"},
        {NodeKind::Unknown, false, "other"},         {NodeKind::None, false, "other"},
    };
    for (const auto& c : cases) {
        // Only these two fields are set and the rest keep their defaults, so the look must follow
        // from them alone.
        SegmentRow row;
        row.kind = c.kind;
        row.hasNestedSequence = c.nested;
        EXPECT_STREQ(LookOf(row), c.look) << NodeKindName(c.kind) << (c.nested ? " nested" : "");
    }
}

TEST_F(ReportTest, NamesAndPathsOnThePageAreEscaped) {
    // Puts markup in three places that reach the page by different routes: the timeline's name,
    // the clip's name and the media's name. The last also ends in a control byte, which JSON
    // carries as an escape and the program reads back as the raw byte.
    const json document = {
        {"format", "kiln-sequence"},
        {"version", 1},
        {"frameRate", "24"},
        {"timelines",
         {{{"id", 1},
           {"name", "<script>alert('timeline')</script>"},
           {"frame", {0, 0, 32, 18}},
           {"segments",
            {{{"start", "0f"},
              {"end", "10f"},
              {"root",
               {{"type", "Clip"},
                {"name", "clip <img src=x onerror=alert(1)>"},
                {"inputs",
                 {{{"type", "Media"},
                   {"properties",
                    {{"Host::MediaName", "<script>alert(\"media\")</script>\x01"}}}}}}}}}}}}}}};
#if defined(_WIN32)
    // Windows file names hold neither markup nor bytes that are not UTF-8.
    const std::string sequence = Write("seq.json", document.dump());
#else
    // A file name that is not UTF-8, with markup in it.
    const std::string sequence = Write("seq\xFF\xFE<b>.json", document.dump());
#endif
    const std::string page = Report({sequence}, dir / "page");
    EXPECT_NE(page.find("&lt;script&gt;alert(&#39;timeline&#39;)&lt;/script&gt;"),
              std::string::npos);
    // The clip's name and its media are joined by ": ". The control byte appears as the four
    // visible characters \x01.
    EXPECT_NE(page.find("clip &lt;img src=x onerror=alert(1)&gt;: "
                        "&lt;script&gt;alert(&quot;media&quot;)&lt;/script&gt;\\x01"),
              std::string::npos);
#if !defined(_WIN32)
    EXPECT_NE(page.find("seq\\xFF\\xFE&lt;b&gt;.json"), std::string::npos);
#endif
    // Searches the whole page, attributes and title included, for the raw bytes. They may appear
    // only in their spelled-out form.
    EXPECT_EQ(page.find('\xFF'), std::string::npos);
    EXPECT_EQ(page.find('\x01'), std::string::npos);
    // The page's own script is its only one, and no name made an element.
    size_t scripts = 0;
    // Closing tags start with "</" and escaped names with "&lt;", so neither adds to this count.
    for (size_t at = page.find("<script"); at != std::string::npos;
         at = page.find("<script", at + 1))
        ++scripts;
    EXPECT_EQ(scripts, 1u);
    EXPECT_EQ(page.find("<img src=x"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
}

TEST_F(ReportTest, InputsAndOutputsThatCannotBeUsedAreRefused) {
    // An ordinary file, used below where the program expects a folder.
    const std::string file = Write("not-a-folder", "x");
    const std::string cut = DataFile("otio/simple_cut.otio");
    // Exit codes are given by the program's own constants. none.otio is never created, so both
    // cases that name it fail on input.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"no folder", {"report", cut}, kExitUsage},
        {"a file as the folder", {"report", cut, "--out-dir", file}, kExitOutput},
        {"a missing sequence",
         {"report", (dir / "none.otio").string(), "--out-dir", (dir / "x").string()},
         kExitInput},
        {"a missing second sequence",
         {"report", cut, "--then", (dir / "none.otio").string(), "--out-dir", (dir / "y").string()},
         kExitInput},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = RunInProcess(c.args);
        EXPECT_EQ(run.code, c.code) << run.err;
        // Asks for some explanation on standard error without fixing its words.
        EXPECT_FALSE(run.err.empty());
    }
    // Nothing is left behind by a run that failed before writing the page.
    EXPECT_FALSE(fs::exists(dir / "x"));
    // In this run the first sequence was readable, so a problem with the second one must also
    // leave no output folder behind.
    EXPECT_FALSE(fs::exists(dir / "y"));
}

}  // namespace
}  // namespace refhost::program
