// kiln-host on inputs at the edges of what it holds: long timelines, open ends, output names
// it cannot write.
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "InProcessProgram.h"
#include "ReferenceHost/Program/PngFile.h"

namespace refhost::program {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Runs kiln-host in-process on small generated sequences and judges it from outside, by exit code,
// standard output, standard error and the files it leaves. The fixture gives each test a fresh
// folder, and Sequence() writes its JSON there and returns the path to pass as an argument.
// Sequence() reuses one file name, so a second call in the same test replaces what an earlier
// returned path points to. Outputs go into the same folder and are removed with it.
class ProgramLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The random number keeps two runs of the same test at the same time from deleting each
        // other's folder.
        dir = fs::temp_directory_path() / ("kiln-host-limits-" + std::string(info->name()) + "-" +
                                           std::to_string(std::random_device()()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A sequence of `count` two-frame clips of 16x16, each a host render, and an optional
    // last segment to the largest time.
    std::string Sequence(int count, bool openEnd = false) {
        // Starting from an explicit array makes a count of 0 come out as [] and not as null.
        json segments = json::array();
        for (int i = 0; i < count; ++i) {
            // Clip i covers frames 2i up to 2i+2, so clip 3 is "6f" to "8f" and each clip starts
            // where the one before it ends. In the nested braces, a list of string-keyed pairs
            // becomes an object, and one more pair of braces wraps it in an array.
            segments.push_back({{"start", std::to_string(2 * i) + "f"},
                                {"end", std::to_string(2 * i + 2) + "f"},
                                {"root",
                                 {{"type", "Clip"},
                                  {"inputs", {{{"type", "Media"}}}},
                                  {"operators", {{{"type", "Effect"}}}}}}});
        }
        if (openEnd) {
            // Starts right after the last clip, at "4f" for a count of 2. Its end is a plain
            // integer and not a frame string, and the clip has no operators.
            segments.push_back({{"start", std::to_string(2 * count) + "f"},
                                {"end", INT64_MAX},
                                {"root", {{"type", "Clip"}, {"inputs", {{{"type", "Media"}}}}}}});
        }
        const json document = {
            {"format", "kiln-sequence"},
            {"version", 1},
            {"frameRate", "24"},
            {"timelines", {{{"id", 1}, {"frame", {0, 0, 16, 16}}, {"segments", segments}}}}};
        const fs::path path = dir / "sequence.json";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test hands the path to the program.
        std::ofstream(path) << document.dump();
        return path.string();
    }

    fs::path dir;
};

TEST_F(ProgramLimitsTest, ContactSheetOfALongTimelineSamplesABoundedNumberOfFrames) {
    const std::string sheet = (dir / "sheet.png").string();
    // No --max is given, so the 200 in the message below is the program's default.
    const Outcome run = RunInProcess({"contact-sheet", Sequence(3000), "--out", sheet});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("contact sheet of 200 segment(s) of 3000 (--max 200)"),
              std::string::npos)
        << run.out;
    // 200 cells in rows of four: the height of 50 rows, whatever the timeline's length.
    const RgbImage few = ReadPng(sheet);
    // Writes over the first sheet, which is why that one had to be read into memory before this
    // run. Eight segments at four to a row make two rows.
    ASSERT_EQ(RunInProcess({"contact-sheet", Sequence(8), "--out", sheet}).code, 0);
    const RgbImage two = ReadPng(sheet);
    EXPECT_EQ(few.width, two.width);
    // The 12 pixels are the part of the height that does not grow with the rows. If the short
    // sheet were 212 high, a row would be 100 and the long sheet would have to be 12 + 50 * 100 =
    // 5012.
    const int32_t rowHeight = (two.height - 12) / 2;
    EXPECT_EQ(few.height, 12 + 50 * rowHeight);
}

TEST_F(ProgramLimitsTest, ContactSheetWritesTheTypeItsNameAsksFor) {
    // The capital letters check that the extension is matched whatever its case.
    const std::string jpeg = (dir / "sheet.JPG").string();
    ASSERT_EQ(RunInProcess({"contact-sheet", Sequence(3), "--out", jpeg, "--max", "2"}).code, 0);
    std::ifstream file(jpeg, std::ios::binary);
    // Zeroed first, so a missing or short file fails the comparisons below instead of leaving them
    // to read indeterminate bytes. A JPEG starts with the marker FF D8, and the FF after it opens
    // the next marker.
    unsigned char magic[3] = {};
    file.read(reinterpret_cast<char*>(magic), 3);
    EXPECT_EQ(magic[0], 0xFF);
    EXPECT_EQ(magic[1], 0xD8);
    EXPECT_EQ(magic[2], 0xFF);
}

// One command line that must fail, with the exit code and a piece of the error text expected from
// it.
struct Refusal {
    const char* name;
    std::vector<std::string> args;  // "SEQ" stands for the sequence, "DIR" for the folder
    // Passed on to Sequence() to add the segment that ends at the largest time.
    bool openEnd;
    int code;
    const char* message;
};

TEST_F(ProgramLimitsTest, RefusesWhatItCannotDoWithAReason) {
    // The codes differ by cause: 2 for arguments that cannot be honoured, 3 for a sequence with
    // nothing to draw, 5 for output that cannot be written. The unwritable sheet uses
    // sequence.json, a regular file, as a parent folder, which fails whatever rights the user has.
    const Refusal cases[] = {
        {"unknown picture type",
         {"contact-sheet", "SEQ", "--out", "DIR/sheet.gif"},
         false,
         2,
         "must end in .png, .jpg or .jpeg"},
        {"too many cells",
         {"contact-sheet", "SEQ", "--out", "DIR/s.png", "--max", "5000"},
         false,
         2,
         "--max"},
        {"empty sequence",
         {"contact-sheet", "SEQ", "--out", "DIR/s.png"},
         false,
         3,
         "no contact sheet"},
        {"play to the largest time", {"play", "SEQ"}, true, 2, "give --to or --duration"},
        {"unwritable sheet",
         {"contact-sheet", "SEQ", "--out", "DIR/sequence.json/s.png"},
         false,
         5,
         "sequence.json"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name selects the clip count here, so renaming "empty sequence" in the table
        // would quietly give it two clips. Wrapping the name in std::string compares the text and
        // not the pointers.
        const std::string sequence =
            Sequence(std::string(c.name) == "empty sequence" ? 0 : 2, c.openEnd);
        std::vector<std::string> args;
        // Takes each argument by value, so the substitution does not touch the table. "DIR/"
        // counts only at the very start of an argument: "DIR/s.png" loses four characters and
        // becomes s.png inside the test's folder.
        for (std::string arg : c.args) {
            if (arg == "SEQ")
                arg = sequence;
            else if (arg.rfind("DIR/", 0) == 0)
                arg = (dir / arg.substr(4)).string();
            args.push_back(arg);
        }
        const Outcome run = RunInProcess(args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

TEST_F(ProgramLimitsTest, PlayOfAnOpenEndedSequenceRunsBoundedByItsDuration) {
    // Two clips are 4 frames, about 0.167 s at 24 fps, so 0.2 s of play runs past them into the
    // open-ended segment.
    const Outcome run = RunInProcess({"play", Sequence(2, true), "--duration", "0.2"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("checks: passed"), std::string::npos) << run.out;
}

TEST_F(ProgramLimitsTest, RenderNamesFramesOfARangeByItsPattern) {
    // The test does not create the shots folder, so the program has to.
    const std::string pattern = (dir / "shots" / "shot-%04d.jpg").string();
    // Stepping by 4 from frame 2 gives 2, 6 and 10; the next, 14, is past the end of the range.
    const Outcome run = RunInProcess(
        {"render", Sequence(10), "--at", "2..12", "--every", "4", "--out", pattern, "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const json doc = json::parse(run.out);
    ASSERT_EQ(doc["frames"].size(), 3u);
    for (const int frame : {2, 6, 10}) {
        char name[32];
        std::snprintf(name, sizeof name, "shot-%04d.jpg", frame);
        EXPECT_TRUE(fs::exists(dir / "shots" / name)) << name;
    }
    // Entry 1 is frame 6. Its file is reported as the whole path with the number filled in, not as
    // the bare name.
    EXPECT_EQ(doc["frames"][1]["file"], (dir / "shots" / "shot-0006.jpg").string());
    EXPECT_EQ(doc["frames"][1]["time"]["timecode"], "00:00:00:06");
    // Frame 4 lies in the range but off the step. It would appear if the step were counted from
    // frame 0 instead of from the range's start.
    EXPECT_FALSE(fs::exists(dir / "shots" / "shot-0004.jpg"));
}

TEST_F(ProgramLimitsTest, CommandLineAnswersAndRefusals) {
    // Unlike Refusal, this also covers runs that succeed, so the expected code decides which
    // stream is searched.
    struct Case {
        const char* name;
        std::vector<std::string> args;  // "SEQ" stands for the sequence, "DIR/" for the folder
        int code;
        const char* text;  // in standard output for code 0, in standard error otherwise
    } const cases[] = {
        {"no arguments", {}, 0, "Usage: kiln-host"},
        {"version", {"--version"}, 0, "kiln-host "},
        {"no command", {"--quiet"}, 2, "say what to do"},
        {"unknown timeline", {"--timeline", "9", "segments", "SEQ"}, 2, "no timeline 9"},
        {"one file for many frames",
         {"render", "SEQ", "--at", "0..4", "--out", "DIR/one.png"},
         2,
         "put %06d where the frame number goes"},
        {"two numbers",
         {"render", "SEQ", "--at", "0", "--out", "DIR/%d-%d.png"},
         2,
         "more than one frame number"},
        {"both outputs",
         {"render", "SEQ", "--at", "0", "--out", "DIR/a.png", "--out-dir", "DIR/"},
         2,
         "one of --out PATTERN and --out-dir DIR"},
        {"range backwards",
         {"render", "SEQ", "--at", "4..2", "--out-dir", "DIR/"},
         2,
         "ends before it starts"},
    };
    // One sequence of 6 frames serves all the cases, since none of them changes it.
    const std::string sequence = Sequence(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (std::string arg : c.args) {
            // A bare "DIR/" leaves an empty remainder, which yields the test's folder itself.
            if (arg == "SEQ")
                arg = sequence;
            else if (arg.rfind("DIR/", 0) == 0)
                arg = (dir / arg.substr(4)).string();
            args.push_back(arg);
        }
        // No arguments at all: not even the plug-in path.
        Outcome run;
        // Calls the program's entry point directly with just its own name, collecting the two
        // streams by hand into the same Outcome that the other branch gets.
        if (args.empty()) {
            const char* argv[] = {"kiln-host"};
            std::ostringstream out, err;
            run.code = RunProgram(1, argv, out, err);
            run.out = out.str();
            run.err = err.str();
        } else {
            run = RunInProcess(args);
        }
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_NE((c.code == 0 ? run.out : run.err).find(c.text), std::string::npos)
            << run.out << run.err;
    }
}

TEST_F(ProgramLimitsTest, JsonOutputHoldsNoNumberADoubleCannotHold) {
    const Outcome table = RunInProcess({"segments", Sequence(2, true), "--json"});
    ASSERT_EQ(table.code, 0) << table.err;
    const json doc = json::parse(table.out);
    const json& end = doc["segments"].back()["end"];
    // A double holds whole numbers exactly only up to 2^53, and INT64_MAX would be rounded to
    // 2^63. The end is therefore null, with toEnd saying why.
    EXPECT_TRUE(end["ticks"].is_null());
    EXPECT_EQ(end["toEnd"], true);

    const Outcome play = RunInProcess({"play", Sequence(2), "--json", "--threads", "2"});
    ASSERT_EQ(play.code, 0) << play.err;
    const json summary = json::parse(play.out);
    // Two clips of two frames each. The single --threads value has to show up in both thread
    // counts below.
    EXPECT_EQ(summary["frames"], 4);
    EXPECT_EQ(summary["playerThreads"], 2);
    EXPECT_EQ(summary["hostThreads"], 2);
    EXPECT_TRUE(summary["failedChecks"].empty());
}

TEST_F(ProgramLimitsTest, SegmentTableSaysWhatEachSegmentShowsAndFitsATerminal) {
    // No sequence is named, so the eleven rows come from the one the program falls back on.
    const Outcome run = RunInProcess({"segments", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const json rows = json::parse(run.out)["segments"];
    ASSERT_EQ(rows.size(), 11u);
    // Row number and expected text. The rows left out are not compared.
    const std::pair<size_t, const char*> expected[] = {
        {0, "gap"},
        {1, "interview src 0-47"},
        {3, "broll -> city"},
        {4, "nested Nested: city src 0-23"},
        {6, "multicam: camera1, camera2, camera3, camera4"},
        {10, "gap"},
    };
    for (const auto& [row, shows] : expected)
        EXPECT_EQ(rows[row]["shows"], shows) << "row " << row;

    const Outcome text = RunInProcess({"segments"});
    ASSERT_EQ(text.code, 0) << text.err;
    std::istringstream lines(text.out);
    std::string line;
    std::getline(lines, line);  // the heading names the sequence's format
    // Drops a second line, so the width limit applies from the third line on. The limit counts
    // bytes, so a character outside ASCII would count more than once.
    std::getline(lines, line);
    while (std::getline(lines, line))
        EXPECT_LE(line.size(), 110u) << line;
    EXPECT_NE(text.out.find("broll -> city"), std::string::npos) << text.out;
    // Every column is still there on request.
    const Outcome full = RunInProcess({"segments", "--full"});
    EXPECT_NE(full.out.find("start ticks"), std::string::npos) << full.out;
}

TEST_F(ProgramLimitsTest, TimesAreShownAndReadInTheTimelinesOwnTimecode) {
    json document = json::parse(std::ifstream(Sequence(4)));
    // 86400 frames / 24 = 3600 s.
    document["timelines"][0]["startTime"] = "86400f";  // 01:00:00:00 at 24 fps
    const fs::path path = dir / "hour.json";
    std::ofstream(path) << document.dump();
    const Outcome table = RunInProcess({"segments", path.string()});
    ASSERT_EQ(table.code, 0) << table.err;
    // The first clip is two frames long, so its start and end stand side by side in the table,
    // both offset by the hour.
    EXPECT_NE(table.out.find("01:00:00:00  01:00:00:02"), std::string::npos) << table.out;
    const Outcome frame = RunInProcess(
        {"render", path.string(), "--at", "01:00:00:05", "--out-dir", (dir / "f").string()});
    ASSERT_EQ(frame.code, 0) << frame.err;
    // The file number counts from the timeline's start: 01:00:00:05 is frame 5, not 86405.
    EXPECT_TRUE(fs::exists(dir / "f" / "frame-000005.png"));
    // One minute before the timeline begins: a valid timecode, but outside the range, and the
    // error must say where the range starts.
    const Outcome before = RunInProcess(
        {"render", path.string(), "--at", "00:59:59:00", "--out-dir", (dir / "f").string()});
    EXPECT_EQ(before.code, 2);
    EXPECT_NE(before.err.find("runs from 01:00:00:00"), std::string::npos) << before.err;
}

}  // namespace
}  // namespace refhost::program
