// kiln-host export, in-process with the real plug-in: every frame of the movie is the frame
// `render` gives for that time, the file holds exactly the frames asked for at exact times,
// and failures leave no file that claims to be complete.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ExportTestSupport.h"
#include "InProcessProgram.h"
#include "ReferenceHost/Program/PngFile.h"

namespace refhost::program {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Each test writes a small sequence document into a private folder, runs the exporter in-process
// through RunInProcess and judges the exit code, the printed text and the files left behind. Pixel
// tests run `render` on the same document as their reference and decode the movie with the helpers
// of ExportTestSupport. The timing test probes the movie instead, and the full-disk test forks a
// child so that its file size limit stays out of this process. Several tests count the folder's
// entries, so sequence.json must remain the only file the fixture itself puts there.
class ExportCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and a random number keep tests, and runs that overlap, out of each other's
        // folder; the entry counts depend on that.
        dir = fs::temp_directory_path() / ("kiln-host-export-" + std::string(info->name()) + "-" +
                                           std::to_string(std::random_device()()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // 256x128 at `rate`: a gap of 3 frames, then a host-rendered clip (an effect) whose
    // picture moves every frame, then a plain clip; 12 frames in all.
    std::string Sequence(const std::string& rate = "24") {
        // The extra braces matter: nlohmann::json turns a list of string-keyed pairs into an
        // object, so `{{{"type", "Effect"}}}` is an array holding one object. With one pair of
        // braces less, "operators" would be an object.
        const json clip = {
            {"type", "Clip"},
            {"properties", {{"Host::Colour", "#C07030"}}},
            {"inputs", {{{"type", "Media"}, {"properties", {{"Host::MediaName", "a"}}}}}},
            {"operators", {{{"type", "Effect"}}}}};
        const json plain = {{"type", "Clip"}, {"inputs", {{{"type", "Media"}}}}};
        const json document = {{"format", "kiln-sequence"},
                               {"version", 1},
                               {"frameRate", rate},
                               {"timelines",
                                {{{"id", 1},
                                  {"frame", {0, 0, 256, 128}},
                                  {"segments",
                                   {{{"start", "3f"}, {"end", "9f"}, {"root", clip}},
                                    {{"start", "9f"}, {"end", "12f"}, {"root", plain}}}}}}}};
        const fs::path path = dir / "sequence.json";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a command opens the path. A second call overwrites the same sequence.json.
        std::ofstream(path) << document.dump();
        return path.string();
    }

    fs::path dir;
};

TEST_F(ExportCommandTest, EveryFrameIsTheFrameRenderGivesForItsTime) {
    const std::string sequence = Sequence();
    const std::string movie = (dir / "cut.mkv").string();
    const Outcome run = RunInProcess(
        {"export", sequence, "--out", movie, "--codec", "ffv1", "--threads", "3", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const json summary = json::parse(run.out);
    EXPECT_EQ(summary["framesExpected"], 12);
    EXPECT_EQ(summary["framesWritten"], 12);
    EXPECT_EQ(summary["complete"], true);

    // The end of the range is exclusive: "0..12" gives frame-000000.png to frame-000011.png, the
    // names built in the loop below.
    ASSERT_EQ(RunInProcess({"render", sequence, "--at", "0..12", "--out-dir", dir.string()}).code,
              0);
    // FFV1 keeps B, G, R exactly: the movie's frames equal the rendered pictures.
    const exporttest::Decoded decoded = exporttest::DecodeVideo(movie);
    ASSERT_TRUE(decoded.error.empty()) << decoded.error;
    ASSERT_EQ(decoded.frames.size(), 12u);
    for (int frame = 0; frame < 12; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06d.png", frame);
        const RgbImage picture = ReadPng((dir / name).string());
        // The sizes must agree before the pixel loop, which indexes the decoded frame by the
        // picture's size.
        ASSERT_EQ(picture.width, decoded.width);
        ASSERT_EQ(picture.height, decoded.height);
        const std::vector<uint8_t>& bgra = decoded.frames[static_cast<size_t>(frame)].bgra;
        // Pixels that differ are counted, so a bad frame gives one failure with a total and not
        // thousands. The decoded bytes are B, G, R, A and the PNG's are R, G, B, hence index 0
        // against 2 and 2 against 0.
        size_t differing = 0;
        for (size_t i = 0; i < static_cast<size_t>(picture.width) * picture.height; ++i) {
            differing += bgra[4 * i] != picture.rgb[3 * i + 2] ||
                         bgra[4 * i + 1] != picture.rgb[3 * i + 1] ||
                         bgra[4 * i + 2] != picture.rgb[3 * i];
        }
        EXPECT_EQ(differing, 0u);
    }
    // The host-rendered clip moves: neighbouring frames differ, so a repeated or dropped
    // frame would have shown above.
    EXPECT_NE(decoded.frames[4].bgra, decoded.frames[5].bgra);
}

TEST_F(ExportCommandTest, FramesHaveExactTimesAtEveryRate) {
    if (!exporttest::HaveFfprobe())
        GTEST_SKIP() << "ffprobe is not installed";
    // `expected` is the exact fraction the stream must report: 23.976 stands for 24000/1001, not
    // for 2997/125.
    struct Case {
        const char* rate;
        const char* expected;
        const char* extension;
        const char* codec;
    } const cases[] = {
        {"24", "24/1", "mov", "prores"},
        {"23.976", "24000/1001", "mov", "h264"},
        {"29.97", "30000/1001", "mp4", "h264"},
        {"25", "25/1", "mov", "dnxhr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string movie = (dir / (std::string("cut.") + c.extension)).string();
        // Sequence() rewrites the document at this case's rate. The range 2..10 holds 8 frames,
        // and the movie's own times still start at 0, not at frame 2.
        const Outcome run = RunInProcess(
            {"export", Sequence(c.rate), "--out", movie, "--codec", c.codec, "--range", "2..10"});
        ASSERT_EQ(run.code, 0) << run.err;
        const exporttest::Probe probe = exporttest::ProbeFile(movie);
        ASSERT_TRUE(probe.error.empty()) << probe.error;
        EXPECT_EQ(probe.stream.at("avg_frame_rate"), c.expected);
        EXPECT_EQ(probe.readFrames, 8);
        ASSERT_EQ(probe.framePts.size(), 8u);
        // Frame n at n / rate, in the stream's time base.
        const size_t slash = std::string(c.expected).find('/');
        const int64_t num = std::stoll(std::string(c.expected).substr(0, slash));
        const int64_t den = std::stoll(std::string(c.expected).substr(slash + 1));
        // Both sides are cross-multiplied so that the test stays in integers: pts * timeBaseNum /
        // timeBaseDen must equal n * den / num. At 24000/1001 with a time base of 1/24000, frame 1
        // has pts 1001, and both sides are 1001 * 24000.
        for (int64_t n = 0; n < 8; ++n) {
            EXPECT_EQ(probe.framePts[static_cast<size_t>(n)] * probe.timeBaseNum * num,
                      n * den * probe.timeBaseDen)
                << "frame " << n;
        }
        // Starting with 8.0 keeps the division in floating point: 8 frames at 24/1 last 0.3333 s,
        // at 24000/1001 they last 0.3337 s.
        EXPECT_NEAR(probe.duration, 8.0 * den / num, 1e-6);
        // Three of the cases write cut.mov, so each must start without the previous movie.
        fs::remove(movie);
    }
}

TEST_F(ExportCommandTest, AFailedFrameStopsTheExportOrIsBlackWithKeepGoing) {
    const std::string sequence = Sequence();
    const std::string movie = (dir / "cut.mov").string();
    // A fail rate of 1 fails each frame that needs a host render. Frames 0 to 2 are the gap, so
    // the first failure, and the one named in the message, is frame 3.
    const Outcome stopped =
        RunInProcess({"export", sequence, "--out", movie, "--codec", "prores", "--fail-rate", "1"});
    EXPECT_EQ(stopped.code, 6) << stopped.err;
    EXPECT_NE(stopped.err.find("frame at 00:00:00:03"), std::string::npos) << stopped.err;
    // Nothing that claims to be complete, and no temporary left over.
    EXPECT_FALSE(fs::exists(movie));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "more than the sequence in " << dir;

    // The same output path is used again, which works as a fresh export because the stopped run
    // left nothing there.
    const Outcome kept = RunInProcess({"export", sequence, "--out", movie, "--codec", "prores",
                                       "--fail-rate", "1", "--keep-going", "--json"});
    // Code 1 separates a finished movie with failed frames from the 6 of a stopped export. The
    // frame count is still the full 12, since failed frames are written too.
    EXPECT_EQ(kept.code, 1) << kept.err;
    const json summary = json::parse(kept.out);
    EXPECT_EQ(summary["framesWritten"], 12);
    // Every frame the host renders failed; the three of the gap need no host render.
    EXPECT_EQ(summary["failedFrames"].size(), 9u);
    EXPECT_EQ(summary["failedFrames"][0]["frame"], 3);
    EXPECT_TRUE(fs::exists(movie));
}

TEST_F(ExportCommandTest, RefusesWhatItCannotWrite) {
    const std::string sequence = Sequence();
    // The first two cases are refused with code 2 for the container or for the codec in it. The
    // third uses sequence.json, a regular file, as a folder, which gives code 5.
    struct Case {
        std::string out;
        int code;
        const char* message;
    } const cases[] = {
        {(dir / "cut.avi").string(), 2, ".avi"},
        {(dir / "cut.mp4").string(), 2, "ProRes"},
        {(dir / "sequence.json" / "cut.mov").string(), 5, "sequence.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args = {"export", sequence, "--out", c.out};
        // Only the .mp4 case names a codec, since it is the pairing with ProRes that must be
        // refused. The size check comes first because `size() - 4` would wrap on a shorter string.
        if (c.out.size() > 4 && c.out.substr(c.out.size() - 4) == ".mp4") {
            args.push_back("--codec");
            args.push_back("prores");
        }
        const Outcome run = RunInProcess(args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // The refused runs must leave nothing behind, and the document used as a folder must still be
    // there.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(ExportCommandTest, YCbCrExportsShowTheRenderedPicture) {
    // The frames a studio-range Y'CbCr export asks for in V U Y A come back as the pictures
    // `render` gives: 4:4:4 10-bit ProRes keeps every pixel's colour.
    const std::string sequence = Sequence();
    ASSERT_EQ(RunInProcess({"render", sequence, "--at", "0..12", "--out-dir", dir.string()}).code,
              0);
    {
        const std::string movie = (dir / "cut.mov").string();
        const Outcome run = RunInProcess(
            {"export", sequence, "--out", movie, "--codec", "prores", "--profile", "4444"});
        ASSERT_EQ(run.code, 0) << run.err;
        const exporttest::Decoded decoded = exporttest::DecodeVideo(movie);
        ASSERT_TRUE(decoded.error.empty()) << decoded.error;
        ASSERT_EQ(decoded.frames.size(), 12u);
        for (int frame = 0; frame < 12; ++frame) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%06d.png", frame);
            const RgbImage picture = ReadPng((dir / name).string());
            const std::vector<uint8_t>& bgra = decoded.frames[static_cast<size_t>(frame)].bgra;
            const size_t pixels = static_cast<size_t>(picture.width) * picture.height;
            // Guards the indexing below, which runs over the picture's pixel count.
            ASSERT_EQ(bgra.size(), 4 * pixels);
            // Lossy coding moves sharp edges a little; a wrong matrix, range or plane order
            // moves every pixel.
            size_t far = 0;
            int64_t total = 0;
            for (size_t i = 0; i < pixels; ++i) {
                for (int k = 0; k < 3; ++k) {
                    // k runs over R, G, B: the decoded index 2 - k walks backwards through B, G, R
                    // while the PNG index goes forwards.
                    const int d = std::abs(bgra[4 * i + 2 - k] - picture.rgb[3 * i + k]);
                    total += d;
                    far += d > 3;
                }
            }
            // The mean catches a small shift of the whole picture, the count below catches large
            // local errors. With 256 * 128 = 32768 pixels, fewer than 983 of the 98304 samples may
            // be off by more than 3.
            EXPECT_LT(static_cast<double>(total) / (3.0 * pixels), 0.75) << "frame " << frame;
            EXPECT_LT(far, pixels * 3 / 100) << "frame " << frame;
        }
    }
}

// Runs kiln-host in a child process whose files may grow to `limit` bytes (a full disk as the
// writer sees it: writes fail with EFBIG).
Outcome RunWithFileSizeLimit(const std::vector<std::string>& args, rlim_t limit) {
    // The child sends its exit code, a newline and its error text through this pipe. The size
    // limit applies to files, so the report itself passes even when it is longer than `limit`.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        // By default SIGXFSZ ends the process. Ignored, it lets the write return EFBIG, which the
        // exporter can then report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit bound{limit, limit};
        // This must happen in the child: an unprivileged process can't raise a lowered hard limit
        // again, and the later tests need to write files.
        setrlimit(RLIMIT_FSIZE, &bound);
        const Outcome run = RunInProcess(args);
        const std::string report = std::to_string(run.code) + "\n" + run.err;
        // A pipe may take fewer bytes than asked for, so the loop goes on from where the last
        // write ended.
        for (size_t done = 0; done < report.size();) {
            const ssize_t wrote = write(pipeEnds[1], report.data() + done, report.size() - done);
            if (wrote <= 0)
                break;
            done += static_cast<size_t>(wrote);
        }
        // _exit skips the exit handlers and stream buffers copied from the parent, so the child
        // neither goes on with the tests nor prints their buffered output twice.
        _exit(0);
    }
    // The parent's copy of the write end must be closed first, or the read loop would never see
    // the end of the pipe.
    close(pipeEnds[1]);
    std::string report;
    char chunk[4096];
    for (ssize_t got; (got = read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
        report.append(chunk, static_cast<size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    // Waiting comes after reading: a child with a report larger than the pipe's buffer blocks
    // until someone reads it.
    waitpid(child, &status, 0);
    Outcome run;
    const size_t line = report.find('\n');
    // Without a complete report, as after a failed fork or a crash, the outcome keeps its code of
    // -1, which matches no expected code. `out` isn't sent and stays empty.
    if (child > 0 && WIFEXITED(status) && line != std::string::npos) {
        run.code = std::atoi(report.substr(0, line).c_str());
        run.err = report.substr(line + 1);
    }
    return run;
}

TEST_F(ExportCommandTest, AFullDiskStopsTheExportAndLeavesNoFile) {
    const std::string sequence = Sequence();
    struct Case {
        const char* out;
        const char* codec;
    } const cases[] = {{"cut.mp4", "h264"}, {"cut.mov", "prores"}, {"frames-%03d.png", "png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        // The sequence was written before the limit existed. 100 bytes are too few for any of the
        // three outputs, so each export fails while writing.
        const Outcome run = RunWithFileSizeLimit(
            {"export", sequence, "--out", (dir / c.out).string(), "--codec", c.codec}, 100);
        EXPECT_EQ(run.code, 6) << run.err;
        // The reason, with the file it was writing.
        EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
        // Joining with an empty name gives the folder with a trailing separator, so the message
        // must hold a path inside it, whether of the final file or of a temporary.
        EXPECT_NE(run.err.find((dir / "").string()), std::string::npos) << run.err;
        // Nothing but the sequence: no movie, no image, no temporary.
        std::vector<std::string> left;
        // Names are collected, not counted, so that a failure shows which file was left.
        for (const auto& entry : fs::directory_iterator(dir))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"sequence.json"});
    }
}

}  // namespace
}  // namespace refhost::program
