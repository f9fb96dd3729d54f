// kiln-host export --chunks: a chunked export is the single-pass export, frame for frame; a
// re-export after an edit encodes only the chunks of the edited segment; chunk files that are
// damaged, missing or cut short are never trusted; a farm's tasks and join reach the same file.
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ExportTestSupport.h"
#include "InProcessProgram.h"
#include "ReferenceHost/Program/ChunkPlan.h"
#include "ReferenceHost/Program/PngFile.h"

namespace refhost::program {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Each row gives a range, its segment boundaries and a target length, and lists the exact chunks
// expected. Two rows show the finer rules. In the merged row 9 and 11 are equally near the ideal
// cut at 10, and the earlier one wins. In the tail row, with 10 already cut, boundary 28 lies
// within twice the target, but cutting there would leave 3 frames, under half of 10, so the cut
// falls at 20 and leaves 11.
TEST(CutChunksTest, CutsAtTheBoundaryNearestTheTargetWithinHalfToTwice) {
    struct Case {
        const char* name;
        int64_t first;
        // Number of frames, not an end frame: first 100 with count 30 covers 100 to 129.
        int64_t count;
        // Absolute frame numbers on the same scale as first, so with first 100 the boundary 112
        // gives a first chunk of 12 frames.
        std::vector<int64_t> boundaries;
        // Wanted chunk length in frames. What is left is kept whole once it is no more than twice
        // this: 24 frames left at target 12 stay one chunk, while 31 frames at target 10 are cut.
        int64_t target;
        std::vector<FrameSpan> expected;
    } const cases[] = {
        {"segments of the target's length",
         0,
         48,
         {0, 12, 24, 36},
         12,
         {{0, 12}, {12, 12}, {24, 24}}},
        {"short segments merged",
         0,
         40,
         {0, 2, 4, 6, 9, 11, 20, 30},
         10,
         {{0, 9}, {9, 11}, {20, 20}}},
        {"a long segment split at the target",
         0,
         50,
         {0},
         10,
         {{0, 10}, {10, 10}, {20, 10}, {30, 20}}},
        {"a range shorter than twice the target is one chunk", 5, 19, {8, 12}, 10, {{5, 19}}},
        {"no cut leaves a tail shorter than half",
         0,
         31,
         {0, 28},
         10,
         {{0, 10}, {10, 10}, {20, 11}}},
        {"boundaries outside the range are ignored",
         100,
         30,
         {0, 50, 112, 500},
         10,
         {{100, 12}, {112, 18}}},
        {"an empty range has no chunk", 0, 0, {}, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<FrameSpan> chunks = CutChunks(c.first, c.count, c.boundaries, c.target);
        // Must stop here on a wrong count, because the loop below indexes both lists by the same
        // i.
        ASSERT_EQ(chunks.size(), c.expected.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].first, c.expected[i].first) << "chunk " << i;
            EXPECT_EQ(chunks[i].count, c.expected[i].count) << "chunk " << i;
        }
    }
}

// Checks the rules instead of exact cuts, on 200 random inputs: chunks follow one another without
// gap or overlap, cover the range exactly and keep within the length limits.
TEST(CutChunksTest, EveryFrameIsInExactlyOneChunkOfAllowedLength) {
    // The fixed seed makes each run draw the same inputs, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        const int64_t first = random() % 100;
        // At least 1, since an empty range has no chunk and would fail the ASSERT_FALSE below.
        const int64_t count = 1 + random() % 2000;
        const int64_t target = 1 + random() % 120;
        // Left unsorted and possibly with duplicates. Values reach 2199 while the range ends at
        // 2099 at the latest, so some can lie outside it on either side.
        std::vector<int64_t> boundaries;
        for (int i = 0; i < static_cast<int>(random() % 60); ++i)
            boundaries.push_back(random() % 2200);
        const std::vector<FrameSpan> chunks = CutChunks(first, count, boundaries, target);
        ASSERT_FALSE(chunks.empty());
        // The frame at which the next chunk has to start. Comparing each start with it catches
        // both gaps and overlaps, and after the loop it must equal the end of the range.
        int64_t next = first;
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].first, next);
            EXPECT_LE(chunks[i].count, 2 * target);
            // A lone chunk may be shorter than half the target, as when 3 frames are cut with
            // target 100. With several chunks the lower limit holds for the last one too. For
            // target 1 the integer half is 0, so max keeps the limit at one frame.
            if (chunks.size() > 1) {
                EXPECT_GE(chunks[i].count, std::max<int64_t>(1, target / 2));
            }
            next += chunks[i].count;
        }
        EXPECT_EQ(next, first + count);
    }
}

// The second argument is the folder that relative paths are resolved against. File URLs have their
// percent escapes decoded and a localhost host dropped, and a scheme that names no local file
// gives an empty string.
TEST(MediaPathTest, FileUrlsAndPlainPathsNameFilesOtherSchemesNone) {
    EXPECT_EQ(MediaPath("file:///media/a%20b.mov", "/seq"), "/media/a b.mov");
    EXPECT_EQ(MediaPath("file://localhost/media/a.mov", "/seq"), "/media/a.mov");
    EXPECT_EQ(MediaPath("clips/a.mov", "/seq"), "/seq/clips/a.mov");
    EXPECT_EQ(MediaPath("/abs/a.mov", "/seq"), "/abs/a.mov");
    EXPECT_EQ(MediaPath("https://example.invalid/a.mov", "/seq"), "");
}

// Gives each test a temporary folder of its own, holding the sequences, media, movies and chunks.
// The helpers run the export in this process and compare its movies frame by frame, so a test
// reads as a series of exports into one chunk folder.
class ChunkExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name makes a leftover folder recognisable, and the random number keeps
        // simultaneous runs of the same test apart.
        dir = fs::temp_directory_path() / ("kiln-host-chunks-" + std::string(info->name()) + "-" +
                                           std::to_string(std::random_device()()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Only the path is set here. The folder is not created, so the first export starts without
        // one.
        chunks = (dir / "chunks").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // 256x128 at 24 fps, four one-half-second segments: three clips of their own colour and,
    // second, a host-rendered clip (an effect); the second clip's colour is `colour`. Its
    // media is a file of the folder, `mediaFile`.
    std::string Sequence(const std::string& name, const std::string& colour = "#C07030") {
        // Builds one clip node with a single media input. The effect flag is set for the second
        // and fourth segments.
        auto clip = [](const std::string& c, const std::string& media, bool effect) {
            json node = {
                {"type", "Clip"},
                {"properties", {{"Host::Colour", c}}},
                {"inputs",
                 {{{"type", "Media"},
                   {"properties",
                    {{"Host::MediaName", media}, {"Host::MediaURL", "file://" + media}}}}}}};
            if (effect)
                node["operators"] = {{{"type", "Effect"}}};
            return node;
        };
        // A real file is needed because its modification time takes part in the chunk's key. The
        // other clips name paths that the fixture does not create.
        const std::string media = (dir / "media.mov").string();
        // Written once per test, so a second call for an edited sequence leaves the file's time
        // alone and the colour stays the only difference.
        if (!fs::exists(media))
            std::ofstream(media) << "media";
        const json document = {
            {"format", "kiln-sequence"},
            {"version", 1},
            {"frameRate", "24"},
            {"timelines",
             {{{"id", 1},
               {"frame", {0, 0, 256, 128}},
               {"segments",
                {{{"start", "0f"}, {"end", "12f"}, {"root", clip("#305070", "/a", false)}},
                 {{"start", "12f"}, {"end", "24f"}, {"root", clip(colour, media, true)}},
                 {{"start", "24f"}, {"end", "36f"}, {"root", clip("#507030", "/c", false)}},
                 {{"start", "36f"}, {"end", "48f"}, {"root", clip("#703050", "/d", true)}}}}}}}};
        const fs::path path = dir / name;
        // The temporary stream is closed at the end of this statement, so the document is complete
        // on disk before a caller exports it.
        std::ofstream(path) << document.dump();
        return path.string();
    }

    // kiln-host export --chunks with 12-frame chunks: [0,12) [12,24) [24,48).
    Outcome Chunked(const std::string& sequence, const std::string& out,
                    std::vector<std::string> more = {}) {
        // Half a second at 24 fps is a target of 12 frames. After cuts at 12 and 24, the 24 frames
        // left are exactly twice the target and stay together, so the third chunk holds the last
        // two segments.
        std::vector<std::string> args = {"export",          sequence, "--chunks", chunks,
                                         "--chunk-seconds", "0.5",    "--json"};
        // An empty out leaves the option away, which ChunkFile uses to ask for a plan without
        // naming a movie.
        if (!out.empty())
            args.insert(args.end(), {"--out", out});
        args.insert(args.end(), more.begin(), more.end());
        return RunInProcess(args);
    }

    // Asks the program's own plan for the path, so tests need not know how chunk files are named.
    // The plan uses ffv1, so the exports it is compared with must use ffv1 too.
    std::string ChunkFile(int index, const std::string& sequence) {
        const Outcome plan = Chunked(sequence, "", {"--codec", "ffv1", "--plan"});
        EXPECT_EQ(plan.code, 0) << plan.err;
        return json::parse(plan.out)["chunks"][index]["file"];
    }

    // Demands equal timestamps and identical pixels, which is fair only for a lossless codec such
    // as FFV1. A failed ASSERT here leaves just this helper, and the calling test goes on.
    static void ExpectSameFrames(const std::string& a, const std::string& b) {
        const exporttest::Decoded first = exporttest::DecodeVideo(a);
        const exporttest::Decoded second = exporttest::DecodeVideo(b);
        ASSERT_TRUE(first.error.empty()) << first.error;
        ASSERT_TRUE(second.error.empty()) << second.error;
        ASSERT_EQ(first.frames.size(), second.frames.size());
        for (size_t i = 0; i < first.frames.size(); ++i) {
            EXPECT_EQ(first.frames[i].pts, second.frames[i].pts) << "frame " << i;
            // Compared inside EXPECT_TRUE so that a mismatch reports the frame number and not the
            // pixel bytes.
            EXPECT_TRUE(first.frames[i].bgra == second.frames[i].bgra) << "frame " << i;
        }
    }

    // Exports the same sequence without chunks, as the reference for the joined movie. It uses
    // EXPECT because ASSERT needs a function returning void.
    std::string SinglePass(const std::string& sequence, const std::string& name) {
        const std::string movie = (dir / name).string();
        const Outcome run = RunInProcess({"export", sequence, "--out", movie, "--codec", "ffv1"});
        EXPECT_EQ(run.code, 0) << run.err;
        return movie;
    }

    fs::path dir;
    std::string chunks;
};

TEST_F(ChunkExportTest, Ffv1ChunksJoinIntoTheSinglePassMovieAndAreReusedNextTime) {
    const std::string sequence = Sequence("sequence.json");
    const std::string movie = (dir / "chunked.mkv").string();
    const Outcome first = Chunked(sequence, movie, {"--codec", "ffv1"});
    ASSERT_EQ(first.code, 0) << first.err;
    const json summary = json::parse(first.out);
    EXPECT_EQ(summary["chunks"], 3);
    EXPECT_EQ(summary["chunksEncoded"], 3);
    EXPECT_EQ(summary["chunksReused"], 0);
    EXPECT_EQ(summary["framesWritten"], 48);
    const std::string single = SinglePass(sequence, "single.mkv");
    ExpectSameFrames(movie, single);
    const exporttest::Decoded decoded = exporttest::DecodeVideo(movie);
    ASSERT_EQ(decoded.frames.size(), 48u);
    // Frames move: a repeated or dropped frame at a chunk's edge would show.
    EXPECT_NE(decoded.frames[11].bgra, decoded.frames[12].bgra);

    // With the old movie gone, the comparison at the end can only pass if the second run joined
    // the reused chunks into a new file.
    fs::remove(movie);
    const Outcome again = Chunked(sequence, movie, {"--codec", "ffv1"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(json::parse(again.out)["chunksReused"], 3);
    EXPECT_EQ(json::parse(again.out)["chunksEncoded"], 0);
    ExpectSameFrames(movie, single);
}

TEST_F(ChunkExportTest, AnEditReencodesOnlyTheChunkOfItsSegment) {
    const std::string movie = (dir / "chunked.mkv").string();
    ASSERT_EQ(Chunked(Sequence("sequence.json"), movie, {"--codec", "ffv1"}).code, 0);
    // The new colour belongs to the second segment, frames 12 to 23, which is exactly chunk 1.
    const std::string edited = Sequence("edited.json", "#20A0E0");
    const Outcome run = Chunked(edited, movie, {"--codec", "ffv1"});
    ASSERT_EQ(run.code, 0) << run.err;
    const json summary = json::parse(run.out);
    EXPECT_EQ(summary["chunksEncoded"], 1);
    EXPECT_EQ(summary["chunksReused"], 2);
    for (const json& chunk : summary["chunkList"])
        EXPECT_EQ(chunk["reused"], chunk["index"] != 1) << chunk.dump();
    ExpectSameFrames(movie, SinglePass(edited, "single.mkv"));

    // A newer media file changes the key of the chunk that shows it, and of no other.
    const fs::path media = dir / "media.mov";
    // Moves only the time and leaves the contents as they are. Five seconds is a clear step even
    // where file times are coarse.
    fs::last_write_time(media, fs::last_write_time(media) + std::chrono::seconds(5));
    const json touched = json::parse(Chunked(edited, movie, {"--codec", "ffv1"}).out);
    EXPECT_EQ(touched["chunksEncoded"], 1);
    EXPECT_EQ(touched["chunkList"][1]["reused"], false);
}

// Damages chunk 1 in five ways. Each time a join alone must refuse and name the problem, and an
// ordinary export must encode that one chunk again.
TEST_F(ChunkExportTest, DamagedOrMissingChunksAreEncodedAgainAndJoinRefusesWithoutThem) {
    const std::string sequence = Sequence("sequence.json");
    const std::string movie = (dir / "chunked.mkv").string();
    ASSERT_EQ(Chunked(sequence, movie, {"--codec", "ffv1"}).code, 0);
    const std::string single = SinglePass(sequence, "single.mkv");
    const std::string file = ChunkFile(1, sequence);
    // The manifest sits beside the chunk under the same name, with the last four characters
    // replaced by .json.
    const std::string manifest = file.substr(0, file.size() - 4) + ".json";

    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture and receive both
        // paths as arguments.
        void (*damage)(const std::string& file, const std::string& manifest);
        // Text that the refusal must contain, which shows that the damage was recognised for what
        // it is and not just as some failure.
        const char* problem;
    } const cases[] = {
        {"truncated",
         [](const std::string& f, const std::string&) { fs::resize_file(f, fs::file_size(f) / 2); },
         "bytes, its manifest says"},
        {"a byte changed, same size",
         [](const std::string& f, const std::string&) {
             // Opening for both reading and writing keeps the existing contents. Writing alone
             // would truncate the file, and the size check would then catch it before the checksum
             // could.
             std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
             io.seekp(static_cast<std::streamoff>(fs::file_size(f) - 10));
             io.put('\x5A');
         },
         "checksum"},
        {"manifest key changed",
         [](const std::string&, const std::string& m) {
             json doc = json::parse(std::ifstream(m));
             // The chunk file itself stays intact, so only the comparison of keys can reject it.
             doc["key"] = std::string(32, '0');
             std::ofstream(m) << doc.dump();
         },
         "another key"},
        {"file removed", [](const std::string& f, const std::string&) { fs::remove(f); },
         "file is missing"},
        {"manifest removed", [](const std::string&, const std::string& m) { fs::remove(m); },
         "manifest is missing"},
    };
    // The rounds share one chunk and build on each other: the export at the end of a round
    // restores the file and manifest at the same paths, ready for the next damage.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage(file, manifest);
        const Outcome refused = Chunked(sequence, movie, {"--codec", "ffv1", "--join"});
        EXPECT_EQ(refused.code, 3) << refused.err;
        // The frame range excludes its end, so 12..24 is frames 12 to 23.
        EXPECT_NE(refused.err.find("chunk 1 (frames 12..24): "), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find(c.problem), std::string::npos) << refused.err;
        // An intact chunk must not be listed among the problems.
        EXPECT_EQ(refused.err.find("chunk 0"), std::string::npos) << refused.err;

        const Outcome repaired = Chunked(sequence, movie, {"--codec", "ffv1"});
        ASSERT_EQ(repaired.code, 0) << repaired.err;
        const json summary = json::parse(repaired.out);
        EXPECT_EQ(summary["chunksEncoded"], 1);
        EXPECT_EQ(summary["chunkList"][1]["reused"], false);
        ExpectSameFrames(movie, single);
    }
}

TEST_F(ChunkExportTest, FarmTasksFromThePlanThenJoinGiveTheSinglePassMovie) {
    const std::string sequence = Sequence("sequence.json");
    const std::string movie = (dir / "farm.mkv").string();
    const Outcome planned = Chunked(sequence, movie, {"--codec", "ffv1", "--plan"});
    ASSERT_EQ(planned.code, 0) << planned.err;
    const json plan = json::parse(planned.out);
    ASSERT_EQ(plan["chunks"].size(), 3u);
    EXPECT_EQ(plan["chunks"][2]["frames"], "24..48");

    // Planning encodes nothing, so a join straight after it must list all three chunks and write
    // no movie.
    const Outcome early = Chunked(sequence, movie, {"--codec", "ffv1", "--join"});
    EXPECT_EQ(early.code, 3);
    for (const char* name :
         {"chunk 0 (frames 0..12)", "chunk 1 (frames 12..24)", "chunk 2 (frames 24..48)"}) {
        EXPECT_NE(early.err.find(name), std::string::npos) << early.err;
    }
    EXPECT_FALSE(fs::exists(movie));

    // The tasks in any order, as a farm runs them; a failing one leaves nothing that counts.
    auto task = [&](const json& chunk, std::vector<std::string> more) {
        // Turns a planned command line into arguments for an in-process run. Element 0, the
        // program, is skipped, and so are --plugin and its value: prog --plugin p export s becomes
        // export s.
        std::vector<std::string> args;
        const std::vector<std::string> command = chunk["command"];
        for (size_t i = 1; i < command.size(); ++i) {
            if (command[i] == "--plugin") {
                // Steps over the option's value; the loop's own increment then moves past it.
                ++i;
                continue;
            }
            args.push_back(command[i]);
        }
        args.insert(args.end(), more.begin(), more.end());
        return RunInProcess(args);
    };
    // With a fail rate of 1 the task ends with code 6, and its chunk file must not exist
    // afterwards, or a later join could take it for finished.
    const Outcome failed = task(plan["chunks"][1], {"--fail-rate", "1"});
    EXPECT_EQ(failed.code, 6) << failed.err;
    EXPECT_FALSE(fs::exists(plan["chunks"][1]["file"].get<std::string>()));
    // Out of order on purpose, and without chunk 1, so the next plan and join see a partly
    // finished farm.
    for (const int index : {2, 0})
        ASSERT_EQ(task(plan["chunks"][index], {}).code, 0);
    // Planning again reports progress: done is true just for the chunks whose tasks succeeded.
    const json again = json::parse(Chunked(sequence, movie, {"--codec", "ffv1", "--plan"}).out);
    EXPECT_EQ(again["chunks"][0]["done"], true);
    EXPECT_EQ(again["chunks"][1]["done"], false);
    EXPECT_EQ(again["chunks"][2]["done"], true);
    const Outcome refused = Chunked(sequence, movie, {"--codec", "ffv1", "--join"});
    EXPECT_EQ(refused.code, 3);
    EXPECT_NE(refused.err.find("chunk 1 (frames 12..24)"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("chunk 0"), std::string::npos) << refused.err;

    // The failed task is simply run again without the fail rate, and the join then has its three
    // chunks.
    ASSERT_EQ(task(plan["chunks"][1], {}).code, 0);
    const Outcome joined = Chunked(sequence, movie, {"--codec", "ffv1", "--join"});
    ASSERT_EQ(joined.code, 0) << joined.err;
    EXPECT_EQ(json::parse(joined.out)["framesWritten"], 48);
    ExpectSameFrames(movie, SinglePass(sequence, "single.mkv"));
}

// H.264 is lossy here, so pixels cannot be compared for equality. The test checks exact timestamps
// with ffprobe where it is installed, and in every case that each decoded frame resembles its own
// picture more than the neighbouring ones.
TEST_F(ChunkExportTest, H264ChunksHoldEveryFrameAtItsExactTime) {
    const std::string sequence = Sequence("sequence.json");
    const std::string movie = (dir / "chunked.mp4").string();
    const Outcome run = Chunked(sequence, movie, {"--codec", "h264", "--preset", "veryfast"});
    ASSERT_EQ(run.code, 0) << run.err;
    if (exporttest::HaveFfprobe()) {
        const exporttest::Probe probe = exporttest::ProbeFile(movie);
        ASSERT_TRUE(probe.error.empty()) << probe.error;
        EXPECT_EQ(probe.stream.at("avg_frame_rate"), "24/1");
        EXPECT_EQ(probe.readFrames, 48);
        ASSERT_EQ(probe.framePts.size(), 48u);
        // Frame n must be shown at n/24 seconds. Multiplying out avoids rounding: with a time base
        // of 1/12288, frame 3 has timestamp 1536, and 1536 * 1 * 24 equals 3 * 12288.
        for (int64_t n = 0; n < 48; ++n)
            EXPECT_EQ(probe.framePts[static_cast<size_t>(n)] * probe.timeBaseNum * 24,
                      n * probe.timeBaseDen)
                << "frame " << n;
        EXPECT_NEAR(probe.duration, 2.0, 1e-6);
    }
    // Each decoded frame is nearer to the picture rendered for its own time than to its
    // neighbours' (the pictures show the frame number and a bar that moves with it).
    ASSERT_EQ(RunInProcess({"render", sequence, "--at", "0..48", "--out-dir", dir.string()}).code,
              0);
    const exporttest::Decoded decoded = exporttest::DecodeVideo(movie);
    ASSERT_TRUE(decoded.error.empty()) << decoded.error;
    ASSERT_EQ(decoded.frames.size(), 48u);
    std::vector<RgbImage> pictures;
    for (int frame = 0; frame < 48; ++frame) {
        char name[32];
        // Must match the names the render command gives its files, such as frame-000007.png for
        // frame 7.
        std::snprintf(name, sizeof name, "frame-%06d.png", frame);
        pictures.push_back(ReadPng((dir / name).string()));
    }
    // Sum of absolute colour differences between a decoded frame and a rendered picture; smaller
    // means more alike.
    auto distance = [&](size_t frame, size_t picture) {
        const std::vector<uint8_t>& bgra = decoded.frames[frame].bgra;
        const RgbImage& image = pictures[picture];
        int64_t sum = 0;
        // The decoded frame has four bytes per pixel in blue, green, red order and the picture
        // three in red, green, blue order, hence the reversed index: for pixel 10 and c = 0, blue
        // is bgra[40] and rgb[32]. Alpha is left out. Both must have the same size with no padding
        // between rows.
        for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i) {
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(bgra[4 * i + c]) - int(image.rgb[3 * i + 2 - c]));
        }
        return sum;
    };
    for (size_t n = 0; n < 48; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        // Frame 0 has no earlier neighbour, and n - 1 would wrap around because n is unsigned.
        if (n > 0) {
            EXPECT_LT(distance(n, n), distance(n, n - 1));
        }
        if (n + 1 < 48) {
            EXPECT_LT(distance(n, n), distance(n, n + 1));
        }
    }
}

#if defined(KILN_HOST_PROGRAM)
// Runs two real processes that share the chunk folder but write their own movie and summary. Built
// only when the build supplies the program's path.
TEST_F(ChunkExportTest, TwoExportsIntoOneFolderAtOnceEncodeEachChunkOnce) {
    const std::string sequence = Sequence("sequence.json");
    auto command = [&](int n) {
        return std::string(KILN_HOST_PROGRAM) + " --plugin " + KILN_PLUGIN_PATH + " export " +
               sequence + " --chunks " + chunks + " --chunk-seconds 0.5 --codec ffv1 --json" +
               " --threads 2 --out " + (dir / ("run" + std::to_string(n) + ".mkv")).string() +
               " > " + (dir / ("run" + std::to_string(n) + ".json")).string();
    };
    int codes[2] = {-1, -1};
    // Each thread writes its own element of codes, and both are read only after the join, so no
    // lock is needed.
    std::thread other([&] { codes[1] = std::system(command(1).c_str()); });
    codes[0] = std::system(command(0).c_str());
    other.join();
    ASSERT_EQ(codes[0], 0);
    ASSERT_EQ(codes[1], 0);
    // How the work is split depends on timing, for example 2 and 1 or 3 and 0, so only the sum is
    // fixed. More than 3 would mean that a chunk was encoded twice.
    int encoded = 0;
    for (int n = 0; n < 2; ++n) {
        const json summary =
            json::parse(std::ifstream(dir / ("run" + std::to_string(n) + ".json")));
        EXPECT_EQ(summary["complete"], true);
        encoded += summary["chunksEncoded"].get<int>();
    }
    EXPECT_EQ(encoded, 3);
    const std::string single = SinglePass(sequence, "single.mkv");
    ExpectSameFrames((dir / "run0.mkv").string(), single);
    ExpectSameFrames((dir / "run1.mkv").string(), single);
    // Once both runs have ended, no temporary file may remain among the chunks.
    for (const auto& entry : fs::directory_iterator(chunks))
        EXPECT_EQ(entry.path().string().find(".partial-"), std::string::npos) << entry.path();
}
#endif

}  // namespace
}  // namespace refhost::program
