// kiln-host on inputs at the edges of what it holds: long timelines, open ends, output names
// it cannot write.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "InProcessProgram.h"
#include "ReferenceHost/Program/PngFile.h"

namespace refhost::program {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class ProgramLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("kiln-host-limits-" + std::string(info->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A sequence of `count` two-frame clips of 16x16, each a host render, and an optional
    // last segment to the largest time.
    std::string Sequence(int count, bool openEnd = false) {
        json segments = json::array();
        for (int i = 0; i < count; ++i) {
            segments.push_back({{"start", std::to_string(2 * i) + "f"},
                                {"end", std::to_string(2 * i + 2) + "f"},
                                {"root",
                                 {{"type", "Clip"},
                                  {"inputs", {{{"type", "Media"}}}},
                                  {"operators", {{{"type", "Effect"}}}}}}});
        }
        if (openEnd) {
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
        std::ofstream(path) << document.dump();
        return path.string();
    }

    fs::path dir;
};

TEST_F(ProgramLimitsTest, ContactSheetOfALongTimelineSamplesABoundedNumberOfFrames) {
    const std::string sheet = (dir / "sheet.png").string();
    const Outcome run = RunInProcess({"contact-sheet", Sequence(3000), "--out", sheet});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("contact sheet of 200 segment(s) of 3000 (--max 200)"),
              std::string::npos)
        << run.out;
    // 200 cells in rows of four: the height of 50 rows, whatever the timeline's length.
    const RgbImage few = ReadPng(sheet);
    ASSERT_EQ(RunInProcess({"contact-sheet", Sequence(8), "--out", sheet}).code, 0);
    const RgbImage two = ReadPng(sheet);
    EXPECT_EQ(few.width, two.width);
    const int32_t rowHeight = (two.height - 12) / 2;
    EXPECT_EQ(few.height, 12 + 50 * rowHeight);
}

TEST_F(ProgramLimitsTest, ContactSheetWritesTheTypeItsNameAsksFor) {
    const std::string jpeg = (dir / "sheet.JPG").string();
    ASSERT_EQ(RunInProcess({"contact-sheet", Sequence(3), "--out", jpeg, "--max", "2"}).code, 0);
    std::ifstream file(jpeg, std::ios::binary);
    unsigned char magic[3] = {};
    file.read(reinterpret_cast<char*>(magic), 3);
    EXPECT_EQ(magic[0], 0xFF);
    EXPECT_EQ(magic[1], 0xD8);
    EXPECT_EQ(magic[2], 0xFF);
}

struct Refusal {
    const char* name;
    std::vector<std::string> args;  // "SEQ" stands for the sequence, "DIR" for the folder
    bool openEnd;
    int code;
    const char* message;
};

TEST_F(ProgramLimitsTest, RefusesWhatItCannotDoWithAReason) {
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
        const std::string sequence =
            Sequence(std::string(c.name) == "empty sequence" ? 0 : 2, c.openEnd);
        std::vector<std::string> args;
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
    const Outcome run = RunInProcess({"play", Sequence(2, true), "--duration", "0.2"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("checks: passed"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace refhost::program
