// kiln-host end to end: the real executable on the demo and on small documents, its files
// decoded and probed, its failures as one table.
#if defined(_WIN32)
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ReferenceHost/Program/PngFile.h"
#include "ReferenceHost/Program/RgbImage.h"

namespace refhost::program {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// How the platform's shell quotes, reports exit codes and names the null device.
#if defined(_WIN32)
// cmd.exe; the tests' arguments hold no double quotes.
std::string Quote(const std::string& text) {
    return "\"" + text + "\"";
}
// cmd.exe /c drops the first and the last quote of a line that starts with one.
std::string ShellLine(const std::string& command) {
    return "\"" + command + "\"";
}
int ExitCode(int status) {
    return status;
}
int ProcessID() {
    return _getpid();
}
constexpr const char* kNullDevice = "NUL";
// What a console program wrote, with the CR that text mode put before each LF removed.
std::string ConsoleText(std::string text) {
    std::string lines;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            lines += text[i];
    return lines;
}
#else
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
std::string ShellLine(const std::string& command) {
    return command;
}
int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
int ProcessID() {
    return getpid();
}
constexpr const char* kNullDevice = "/dev/null";
std::string ConsoleText(std::string text) {
    return text;
}
#endif

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("kiln-host-" + std::string(info->name()) + "-" + std::to_string(ProcessID()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    Outcome Host(const std::vector<std::string>& args) {
        std::string command = Quote(fs::path(KILN_HOST_PROGRAM).make_preferred().string());
        for (const std::string& arg : args)
            command += " " + Quote(arg);
        const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
        command += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " <" + kNullDevice;
        const int status = std::system(ShellLine(command).c_str());
        Outcome run;
        run.code = ExitCode(status);
        run.out = ConsoleText(ReadFile(out));
        run.err = ConsoleText(ReadFile(err));
        return run;
    }

    std::string Write(const std::string& name, const std::string& text) {
        const fs::path path = dir / name;
        std::ofstream(path) << text;
        return path.string();
    }

    fs::path dir;
};

struct Rgb {
    int r, g, b;
};

// The colour seen at most of three points of row y (the host's pictures have a moving
// white bar narrower than the points' spacing and a text box at the top left).
::testing::AssertionResult ShowsColour(const RgbImage& image, int x0, int y, Rgb want,
                                       int tolerance) {
    int matches = 0;
    std::ostringstream seen;
    for (int i = 0; i < 3; ++i) {
        const uint8_t* p = image.At(x0 + 100 * i, y);
        seen << " (" << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << ")";
        if (std::abs(p[0] - want.r) <= tolerance && std::abs(p[1] - want.g) <= tolerance &&
            std::abs(p[2] - want.b) <= tolerance) {
            ++matches;
        }
    }
    if (matches >= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "wanted (" << want.r << "," << want.g << "," << want.b << ") near x " << x0 << ", y "
           << y << "; saw" << seen.str();
}

// The demo's segment table as the plug-in reports it.
TEST_F(ProgramTest, DemoSegmentTable) {
    const Outcome run = Host({"segments", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const nlohmann::json doc = nlohmann::json::parse(run.out);
    struct Row {
        const char* start;
        const char* end;
        const char* kind;
        int geometry;
        bool native;
        bool fallback;
    } const expected[] = {
        {"00:00:00:00", "00:00:01:00", "black", 0, true, false},          // opening gap
        {"00:00:01:00", "00:00:03:00", "matching-clip", 0, true, false},  // plain clip
        {"00:00:03:00", "00:00:05:00", "host-render", 0, false, true},    // clip with effect
        {"00:00:05:00", "00:00:06:00", "host-render", 0, false, true},    // transition
        {"00:00:06:00", "00:00:07:00", "matching-clip", 0, true, false},  // nested, flattened
        {"00:00:07:00", "00:00:08:00", "matching-clip", 0, true, false},  // nested, flattened
        {"00:00:08:00", "00:00:10:00", "multicam", 0, true, false},       // four cameras
        {"00:00:10:00", "00:00:11:00", "black", 0, true, false},          // clip without media
        {"00:00:11:00", "00:00:12:00", "host-render", 0, false, true},    // offline media
        {"00:00:12:00", "00:00:14:00", "host-render", 1, false, true},    // UHD media
        {"00:00:14:00", "end", "black", 0, true, false},                  // gap to the end
    };
    const auto& rows = doc.at("segments");
    ASSERT_EQ(rows.size(), std::size(expected));
    std::set<std::string> ids;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const Row& want = expected[i];
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(row["start"]["timecode"], want.start);
        EXPECT_EQ(row["end"]["timecode"], want.end);
        EXPECT_EQ(row["kind"], want.kind);
        EXPECT_EQ(row["statistics"]["geometryCount"], want.geometry);
        EXPECT_EQ(row["flags"]["nativeRender"], want.native);
        EXPECT_EQ(row["flags"]["hostFallback"], want.fallback);
        EXPECT_EQ(row["flags"]["needsHostRender"], want.fallback);
        // Ticks agree with the timecode at 24 fps; gaps alone have no segment ID.
        EXPECT_EQ(row["start"]["ticks"].get<int64_t>() % 10584000000LL, 0);
        const std::string id = row["segmentID"];
        const bool gap = want.kind == std::string("black") && i != 7;
        EXPECT_EQ(id == "00000000-0000-0000-0000-000000000000", gap) << id;
        if (!gap) {
            EXPECT_TRUE(ids.insert(id).second) << "repeated " << id;
        }
    }
    // The open end is not a number that JSON tools read as a double exactly.
    EXPECT_TRUE(rows.back()["end"]["ticks"].is_null());
    EXPECT_EQ(rows.back()["end"]["toEnd"], true);
    EXPECT_EQ(doc["format"]["frameDuration"], 10584000000LL);
    EXPECT_EQ(doc["timeline"]["name"], "Demo");

    // The detailed map of this plug-in holds the same records; the text form the same count.
    const Outcome detailed = Host({"segments", "--detailed", "--json"});
    ASSERT_EQ(detailed.code, 0) << detailed.err;
    const nlohmann::json detailedDoc = nlohmann::json::parse(detailed.out);
    EXPECT_TRUE(detailedDoc["detailed"].get<bool>());
    EXPECT_EQ(detailedDoc["segments"], rows);
    const Outcome text = Host({"segments"});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("timeline 1 \"Demo\": 1920x1080, pixel aspect 1:1, 24 fps"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("segment map, 11 record(s)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("00:00:08:00  00:00:10:00"), std::string::npos) << text.out;
}

// Frames of the demo: size, and the colour of what each segment shows.
TEST_F(ProgramTest, RendersFramesToPng) {
    struct Case {
        const char* at;
        const char* file;
        const char* pixelFormat;
        int x, y;
        Rgb colour;
        int tolerance;
    } const cases[] = {
        {"10", "frame-000010.png", "bgra", 100, 900, {0, 0, 0}, 0},           // gap
        {"30", "frame-000030.png", "bgra", 100, 900, {0x30, 0x60, 0xC0}, 0},  // clip
        {"00:00:04:00", "frame-000096.png", "VUYA", 100, 900, {0xC0, 0x70, 0x30}, 4},
        {"6350400000000t", "frame-000600.png", "argb", 100, 900, {0, 0, 0}, 0},  // end gap
        {"250", "frame-000250.png", "bgra", 100, 900, {0, 0, 0}, 0},           // clip without media
        {"300", "frame-000300.png", "vuya", 100, 900, {0x80, 0x40, 0xA0}, 4},  // UHD media
        // Multicam: the program picture (camera 1) on the left, camera 3 below right.
        {"200", "frame-000200.png", "bgra", 100, 900, {0xC0, 0xC0, 0x30}, 4},
        {"200", "frame-000200.png", "bgra", 1000, 900, {0xC0, 0x30, 0xC0}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.at) + " as " + c.pixelFormat);
        const fs::path out = dir / c.pixelFormat;
        const Outcome run = Host(
            {"render", "--at", c.at, "--out-dir", out.string(), "--pixel-format", c.pixelFormat});
        if (std::string(c.at) == "6350400000000t") {
            // 25 s lies past the demo's 14 s: refused, nothing written.
            EXPECT_EQ(run.code, 2);
            EXPECT_FALSE(fs::exists(out / c.file));
            continue;
        }
        ASSERT_EQ(run.code, 0) << run.err;
        const RgbImage image = ReadPng((out / c.file).string());
        ASSERT_EQ(image.width, 1920);
        ASSERT_EQ(image.height, 1080);
        EXPECT_TRUE(ShowsColour(image, c.x, c.y, c.colour, c.tolerance));
    }
}

TEST_F(ProgramTest, RendersSeveralFramesWithTheirDescriptions) {
    const fs::path out = dir / "frames";
    const Outcome run =
        Host({"render", "--at", "30", "--at", "10", "--out-dir", out.string(), "--describe"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("00:00:01:06  matching-clip  1920x1080  bgra"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("00:00:00:10  black  1920x1080  no frame: black"), std::string::npos)
        << run.out;
    EXPECT_EQ(ReadFile(out / "frame-000030.txt"), "Software Render System\n\nPF: BGRA_4444_8u\n");
    EXPECT_EQ(ReadFile(out / "frame-000010.txt"), "Software Render System\n\n");
    EXPECT_EQ(run.err, "");  // no assertion reports: every frame was there when prepared
}

TEST_F(ProgramTest, AcceleratedRendererNamesTheRenderSystemAndRendersClips) {
    const fs::path out = dir / "accelerated";
    const Outcome run = Host({"--accelerated", "Turbo", "render", "--at", "30", "--out-dir",
                              out.string(), "--describe"});
    ASSERT_EQ(run.code, 0) << run.err;
    // A matching clip is refused while an accelerated renderer is active.
    EXPECT_NE(run.out.find("host-render"), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(out / "frame-000030.txt").rfind("Turbo\n\n", 0), 0u);
    const RgbImage image = ReadPng((out / "frame-000030.png").string());
    EXPECT_TRUE(ShowsColour(image, 100, 900, {32, 80, 176}, 0));
}

TEST_F(ProgramTest, ContactSheetShowsEverySegment) {
    const fs::path sheet = dir / "sheet" / "demo.png";
    const Outcome run = Host({"contact-sheet", "--out", sheet.string()});
    ASSERT_EQ(run.code, 0) << run.err;
    const RgbImage image = ReadPng(sheet.string());
    // Ten segments before the open end, four to a row: cells of 320 x 180 pictures with two
    // label lines, 12 pixels apart.
    const int cellWidth = 332, cellHeight = 230;
    ASSERT_EQ(image.width, 12 + 4 * cellWidth);
    ASSERT_EQ(image.height, 12 + 3 * cellHeight);
    const auto centre = [&](int cell) {
        return image.At(12 + (cell % 4) * cellWidth + 160, 12 + (cell / 4) * cellHeight + 150);
    };
    EXPECT_EQ(centre(0)[0], 0);     // the opening gap, black
    EXPECT_EQ(centre(1)[2], 0xC0);  // the plain clip, blue
    EXPECT_EQ(centre(9)[0], 0x80);  // the UHD clip, purple
    // Label pixels under the first cell ("00:00:00:11"): some lit, the rest background.
    int lit = 0;
    for (int y = 12 + 182; y < 12 + 182 + 36; ++y) {
        for (int x = 12; x < 12 + 320; ++x)
            lit += image.At(x, y)[0] > 200 ? 1 : 0;
    }
    EXPECT_GT(lit, 100);
}

TEST_F(ProgramTest, DemoWritesTheWholeSet) {
    const fs::path out = dir / "demo";
    const Outcome run = Host({"demo", "--out-dir", out.string()});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("segment map, 11 record(s)"), std::string::npos);
    EXPECT_NE(run.out.find("to " + out.string()), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(out / "contact-sheet.png"));
    const nlohmann::json table = nlohmann::json::parse(ReadFile(out / "segments.json"));
    EXPECT_EQ(table["segments"].size(), 11u);
    int frames = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("frame-", 0) == 0 && entry.path().extension() == ".png")
            ++frames;
    }
    EXPECT_EQ(frames, 10);
    const RgbImage first = ReadPng((out / "frame-000047.png").string());
    EXPECT_TRUE(ShowsColour(first, 100, 900, {0x30, 0x60, 0xC0}, 0));
}

TEST_F(ProgramTest, PlaySummarises) {
    // The clip's first 16 frames, twice: the second time from the host's frame cache.
    const Outcome run = Host({"--host-threads", "2", "play", "--from", "24", "--to", "40", "--loop",
                              "2", "--threads", "2"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("frames: 32 (32 prepared, 0 black"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("host renders: 16\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("cache hits: 16 of 32 lookups\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("failed frames: 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("assertion reports: 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("frames the host delivered: 32\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("frames that reached the player: 32\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("frames lost: 0 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("time per frame: p50 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nchecks: passed\n"), std::string::npos) << run.out;
    // Not a terminal: plain progress lines.
    EXPECT_NE(run.err.find("played 32/32 frames\n"), std::string::npos) << run.err;
}

TEST_F(ProgramTest, TraceSettingReachesTheTraceFacility) {
    // Two segments with one ID and one length: the second reuses the first one's tree,
    // which the timeline traces.
    const std::string doc = Write("repeat.json", R"({
      "nodes": {"media": {"type": "Media"}},
      "timelines": [{"segments": [
        {"start": "0f", "end": "10f", "hash": "11111111-2222-3333-4444-555555555555",
         "root": {"type": "Clip", "inputs": [{"ref": "media"}]}},
        {"start": "10f", "end": "20f", "hash": "11111111-2222-3333-4444-555555555555",
         "root": {"type": "Clip", "inputs": [{"ref": "media"}]}}]}]})");
    const Outcome traced = Host({"--trace", "Timeline.AddSegments:10", "segments", doc});
    ASSERT_EQ(traced.code, 0) << traced.err;
    EXPECT_NE(traced.err.find("<Timeline.AddSegments> <10> Add segment......, GUID: "
                              "11111111-2222-3333-4444-555555555555"),
              std::string::npos)
        << traced.err;
    const Outcome quiet = Host({"segments", doc});
    ASSERT_EQ(quiet.code, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

TEST_F(ProgramTest, FailuresAreOneLineAndAnExitCode) {
    const std::string fractional =
        Write("fractional.json",
              R"({"timelines": [{"segments": [{"start": 0, "end": 1.5, "root": null}]}]})");
    const std::string broken = Write("broken.json", R"({"timelines": [)");
    const std::string out = (dir / "out").string();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;  // part of the one line
    } const cases[] = {
        {{"segments", "/nonexistent/scene.json"}, 3, "no such file: /nonexistent/scene.json"},
        {{"segments", fractional},
         3,
         "fractional.json: /timelines/0/segments/0/end: expected an integer number of ticks"},
        {{"segments", broken}, 3, "broken.json: /: expected valid JSON"},
        {{"render", "--at", "9999", "--out-dir", out},
         2,
         "time 9999 (00:06:56:15) is outside the sequence, which runs from 00:00:00:00 to "
         "00:00:14:00"},
        {{"play", "--from", "00:00:20:00"}, 2, "is outside the sequence"},
        {{"play", "--threads", "many"}, 2, "bad --threads \"many\""},
        {{"play", "--fail-rate", "1.5"}, 2, "--fail-rate"},
        {{"render", "--at", "1:2", "--out-dir", out}, 2, "bad time \"1:2\""},
        {{"render", "--out-dir", out}, 2, "--at is required"},
        {{"segments", "--bogus"}, 2, "--bogus"},
        {{"unheard-of"}, 2, "unheard-of"},
        {{"--trace", "Timeline:x", "segments"}, 2, "bad trace setting \"Timeline:x\""},
        {{"render", "--at", "10", "--out-dir", out, "--pixel-format", "rgba"},
         2,
         "unknown pixel format \"rgba\""},
        {{"--plugin", "/nonexistent/libKiln.so", "segments"},
         4,
         "cannot load the plug-in \"/nonexistent/libKiln.so\""},
        {{"--plugin", KILN_HOST_LIBRARIES_PATH, "segments"},
         4,
         "has no entry point _ZN4Kiln10InitializeEP12SPBasicSuite"},
        {{"render", "--at", "10", "--out-dir", "/proc/kiln-host"}, 5, "cannot make the folder"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& arg : c.args)
            joined += arg + " ";
        SCOPED_TRACE(joined);
        const Outcome run = Host(c.args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(run.err.rfind("kiln-host: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace refhost::program
