/*
 * Exports short runs of numbered pictures through MovieWriter and checks the files that result, or
 * that none result. A successful export goes through Open, WriteFrame per picture and Finish; the
 * output is then read back with libavcodec or ffprobe to compare timing, pixels and colour tags.
 * Other tests stop that sequence early, by refused settings, unwritable folders, Abort, a bad
 * frame or destruction, and check the message and the folder listing. The fixture gives a test its
 * own scratch folder, so listings can be compared exactly.
 */
#include "ReferenceHost/Export/MovieWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ExportTestSupport.h"

extern "C" {
#include <libavutil/log.h>
}

namespace refhost::exporting {
namespace {

using exporttest::kHeight;
using exporttest::kWidth;
using exporttest::NumberedFrame;
using exporttest::ScratchFolder;

// Frame i carries a number whose bits all change over a short run.
int64_t Stamp(int64_t index) {
    // The multiplier is odd, so indices below 65536 give distinct values, and the mask keeps the
    // result within the 16 blocks a picture can show. Index 0 gives 0, 1 gives 40503 and 2 gives
    // 81006 - 65536 = 15470. Neighbouring frames therefore differ in many blocks, not just the low
    // ones.
    return (index * 40503) & 0xFFFF;
}

// Callers change single fields of this valid base. VideoCodec::Default leaves the choice of codec
// to the file extension.
ExportSettings Settings(VideoCodec codec, Rational rate = {24, 1}) {
    ExportSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.frameRate = rate;
    settings.codec = codec;
    settings.preset = "veryfast";
    return settings;
}

// Stops at the first failure and returns that status, so a caller sees the original message.
// Finish is reached only when the writes succeeded, and the writer's destructor deals with an
// output left open.
ExportStatus WriteMovie(const std::string& path, const ExportSettings& settings, int64_t frames,
                        int64_t firstIndex = 0) {
    MovieWriter writer;
    ExportStatus status = writer.Open(path, settings);
    for (int64_t i = 0; status && i < frames; ++i) {
        const std::vector<uint8_t> frame = NumberedFrame(Stamp(firstIndex + i));
        status = writer.WriteFrame(frame.data(), kWidth * 4);
    }
    return status ? writer.Finish() : status;
}

// Files still being written carry ".partial-" in their name, so one match means an unfinished
// output is present.
bool HasPartial(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (name.find(".partial-") != std::string::npos) {
            return true;
        }
    }
    return false;
}

class ExportTest : public ::testing::Test {
protected:
    // Limits libav's global logging to errors, so encoder information does not bury test failures.
    void SetUp() override { av_log_set_level(AV_LOG_ERROR); }
    // GoogleTest builds a new fixture object for each test, including each parameter set, so no
    // files carry over from one test to the next.
    ScratchFolder folder_;
};

// --- Timing: exactly the frames written, each at n / rate. ---

struct TimingCase {
    const char* extension;
    VideoCodec codec;
};

struct RateCase {
    Rational rate;
    // Compared as text, so the fraction has to match exactly: 30000/1001 must not come back as a
    // nearby rate such as 2997/100.
    const char* text;  // as ffprobe prints the average frame rate
};

// Combine pairs seven container and codec choices with four rates, which makes 28 tests.
class TimingTest : public ExportTest,
                   public ::testing::WithParamInterface<std::tuple<TimingCase, RateCase>> {};

TEST_P(TimingTest, FrameCountTimesAndDurationAreExact) {
    if (!exporttest::HaveFfprobe()) {
        // This test has nothing to check without ffprobe, so it is reported as skipped instead of
        // passing emptily.
        GTEST_SKIP() << "ffprobe is not installed";
    }
    const auto& [format, rate] = GetParam();
    const int64_t frames = 13;
    const std::string path = folder_.File(std::string("timing") + format.extension);
    const ExportStatus written = WriteMovie(path, Settings(format.codec, rate.rate), frames);
    ASSERT_TRUE(written.ok) << written.message;

    const exporttest::Probe probe = exporttest::ProbeFile(path);
    ASSERT_EQ(probe.error, "");
    EXPECT_EQ(probe.readFrames, frames);
    EXPECT_EQ(probe.stream.at("avg_frame_rate"), rate.text);
    ASSERT_EQ(static_cast<int64_t>(probe.framePts.size()), frames);
    // A Probe starts with a time base of 0/0. Without this check the integer comparison below
    // would reduce to 0 == 0 and pass for any pts.
    ASSERT_GT(probe.timeBaseNum, 0);
    const bool milliseconds = std::string(format.extension) == ".mkv";
    for (int64_t n = 0; n < frames; ++n) {
        const int64_t pts = probe.framePts[static_cast<size_t>(n)];
        if (milliseconds) {
            // Matroska stores the exact time rounded to its millisecond.
            const double exact = static_cast<double>(n) * rate.rate.den / rate.rate.num;
            // Rounding to a millisecond moves a time by at most 0.0005 s; the extra 1e-9 covers
            // floating-point error. At 30000/1001, frame 1 is due at 0.0333667 s and is stored as
            // 0.033, which is 0.00037 off.
            EXPECT_NEAR(static_cast<double>(pts) * probe.timeBaseNum / probe.timeBaseDen, exact,
                        0.0005 + 1e-9)
                << "frame " << n;
        } else {
            // pts * tbNum / tbDen == n * den / num, in integers.
            EXPECT_EQ(pts * probe.timeBaseNum * rate.rate.num,
                      n * rate.rate.den * probe.timeBaseDen)
                << "frame " << n << " pts " << pts;
        }
    }
    // The duration includes the time the last frame stays on screen. Thirteen frames at 24/1 last
    // 13/24 = 0.541667 s, although the last one starts at 12/24 = 0.5 s.
    const double exactDuration = static_cast<double>(frames) * rate.rate.den / rate.rate.num;
    // ffprobe prints microseconds; Matroska keeps milliseconds.
    EXPECT_NEAR(probe.duration, exactDuration, milliseconds ? 0.0005 + 1e-6 : 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    ContainersCodecsRates, TimingTest,
    ::testing::Combine(::testing::Values(TimingCase{".mov", VideoCodec::ProRes},
                                         TimingCase{".mov", VideoCodec::H264},
                                         TimingCase{".mov", VideoCodec::DnxHR},
                                         TimingCase{".mp4", VideoCodec::H264},
                                         TimingCase{".mkv", VideoCodec::Ffv1},
                                         TimingCase{".mkv", VideoCodec::H264},
                                         TimingCase{".mkv", VideoCodec::ProRes}),
                       ::testing::Values(RateCase{{24, 1}, "24/1"}, RateCase{{25, 1}, "25/1"},
                                         RateCase{{30000, 1001}, "30000/1001"},
                                         RateCase{{24000, 1001}, "24000/1001"})),
    [](const auto& test) {
        const TimingCase& format = std::get<0>(test.param);
        const RateCase& rate = std::get<1>(test.param);
        std::string codec = VideoCodecName(format.codec);
        // GoogleTest accepts only letters, digits and underscores in parameter names, so dots are
        // removed from the codec name.
        codec.erase(std::remove(codec.begin(), codec.end(), '.'), codec.end());
        // Adding 1 steps past the leading dot of the extension, turning ".mov" into "mov". The
        // rate is appended as two numbers because a slash is not allowed either, for example
        // "24000_1001".
        return std::string(format.extension + 1) + "_" + codec + "_" +
               std::to_string(rate.rate.num) + "_" + std::to_string(rate.rate.den);
    });

// --- Content: every frame decodes to its own picture; FFV1 keeps it exactly. ---

struct ContentCase {
    const char* name;
    const char* extension;
    VideoCodec codec;
    // The range asked for, which can differ from the one in the file: the FFV1 case asks for
    // Limited and expects "pc", because its RGB values are stored unchanged.
    ColorRange range;
    const char* pixelFormat;  // as ffprobe names it
    const char* colorSpace;
    // In ffprobe's terms "tv" is limited range and "pc" is full range.
    const char* colorRange;
    // Set only where the codec is lossless and the pixels stay RGB. Conversion to Y'CbCr or lossy
    // coding changes values, so those cases rely on the block numbers alone.
    bool exact;  // B, G, R decode to the values written
};

class ContentTest : public ExportTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(ContentTest, EveryFrameDecodesToItsNumberWithTheTagsWritten) {
    const ContentCase& c = GetParam();
    const int64_t frames = 20;
    const std::string path = folder_.File(std::string("content") + c.extension);
    ExportSettings settings = Settings(c.codec, {25, 1});
    settings.range = c.range;
    // A non-square aspect shows whether the tag is really written, since 1:1 could be mistaken for
    // a default.
    settings.pixelAspect = {4, 3};
    const ExportStatus written = WriteMovie(path, settings, frames);
    ASSERT_TRUE(written.ok) << written.message;

    const exporttest::Decoded decoded = exporttest::DecodeVideo(path);
    ASSERT_EQ(decoded.error, "");
    ASSERT_EQ(static_cast<int64_t>(decoded.frames.size()), frames);
    // The size is confirmed before pixels are read, because the reads below index the picture
    // using kWidth and kHeight.
    ASSERT_EQ(decoded.width, kWidth);
    ASSERT_EQ(decoded.height, kHeight);
    for (int64_t i = 0; i < frames; ++i) {
        const std::vector<uint8_t>& picture = decoded.frames[static_cast<size_t>(i)].bgra;
        // The number survives lossy codecs because it is read from the centres of large black or
        // white blocks, away from edges blurred by compression or chroma subsampling.
        EXPECT_EQ(exporttest::ReadFrameNumber(picture, kWidth, kHeight), Stamp(i)) << "frame " << i;
        if (c.exact) {
            const std::vector<uint8_t> input = NumberedFrame(Stamp(i));
            size_t mismatches = 0;
            // Steps one BGRA pixel at a time and compares three bytes, leaving out alpha, which a
            // format such as bgr0 does not keep. Mismatches are counted so that a bad frame gives
            // one failure line instead of thousands.
            for (size_t p = 0; p < input.size(); p += 4) {
                mismatches += std::memcmp(&input[p], &picture[p], 3) != 0;
            }
            EXPECT_EQ(mismatches, 0u) << "frame " << i;
        }
    }

    // The decoded pictures have already been checked, so a missing ffprobe only leaves out the tag
    // checks and the test still passes.
    if (!exporttest::HaveFfprobe()) {
        return;
    }
    const exporttest::Probe probe = exporttest::ProbeFile(path);
    ASSERT_EQ(probe.error, "");
    // at() throws when ffprobe did not report the key, so a missing tag fails the test instead of
    // comparing as an empty string.
    EXPECT_EQ(probe.stream.at("pix_fmt"), c.pixelFormat);
    EXPECT_EQ(probe.stream.at("color_primaries"), "bt709");
    EXPECT_EQ(probe.stream.at("color_transfer"), "bt709");
    EXPECT_EQ(probe.stream.at("color_space"), c.colorSpace);
    EXPECT_EQ(probe.stream.at("color_range"), c.colorRange);
    EXPECT_EQ(probe.stream.at("sample_aspect_ratio"), "4:3");
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, ContentTest,
    ::testing::Values(ContentCase{"h264_mp4", ".mp4", VideoCodec::H264, ColorRange::Limited,
                                  "yuv420p", "bt709", "tv", false},
                      ContentCase{"h264_mp4_full", ".mp4", VideoCodec::H264, ColorRange::Full,
                                  "yuvj420p", "bt709", "pc", false},
                      ContentCase{"ffv1_mkv", ".mkv", VideoCodec::Ffv1, ColorRange::Limited, "bgr0",
                                  "gbr", "pc", true},
                      ContentCase{"prores_mov", ".mov", VideoCodec::ProRes, ColorRange::Limited,
                                  "yuv422p10le", "bt709", "tv", false},
                      ContentCase{"dnxhr_mov", ".mov", VideoCodec::DnxHR, ColorRange::Limited,
                                  "yuv422p", "bt709", "tv", false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ExportTest, ContainersPickTheirDefaultCodec) {
    const struct {
        const char* name;
        VideoCodec codec;
    } cases[] = {{"a.mov", VideoCodec::ProRes},
                 {"b.MP4", VideoCodec::H264},
                 {"c.mkv", VideoCodec::Ffv1},
                 {"d%03d.png", VideoCodec::Png}};
    // The upper-case "b.MP4" shows that extensions are matched without regard to case. The PNG
    // case needs a frame number in its name to count as an image sequence.
    for (const auto& c : cases) {
        MovieWriter writer;
        const ExportStatus opened =
            writer.Open(folder_.File(c.name), Settings(VideoCodec::Default));
        ASSERT_TRUE(opened.ok) << c.name << ": " << opened.message;
        // Codec() must give the codec that Open settled on, not the Default value passed in.
        EXPECT_EQ(writer.Codec(), c.codec) << c.name;
        // No frame is written, so Abort is what discards the output. The empty folder after the
        // loop shows that it did so for movies and for the sequence.
        writer.Abort();
    }
    EXPECT_TRUE(folder_.Entries().empty());
}

// --- Refused settings: a message that names the problem, and nothing created. ---

struct RefusalCase {
    const char* name;
    const char* path;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // one makes the base settings invalid, or leaves them alone when the path itself is the
    // problem.
    void (*change)(ExportSettings&);
    const char* expected;  // part of the message
};

class RefusalTest : public ExportTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, OpenRefusesWithAMessageAndCreatesNothing) {
    const RefusalCase& c = GetParam();
    // With Default the extension picks the codec unless the case sets one, which is how "out.mp4"
    // with width 255 reaches the H.264 size rule.
    ExportSettings settings = Settings(VideoCodec::Default);
    c.change(settings);
    const std::string path = folder_.File(c.path);

    // Checks the settings without a writer. The same path and settings then go to Open, which must
    // refuse with exactly the same message, so the two cannot drift apart.
    const ExportStatus checked = CheckExportSettings(path, settings);
    EXPECT_FALSE(checked.ok);
    EXPECT_NE(checked.message.find(c.expected), std::string::npos) << checked.message;
    EXPECT_NE(checked.message.find(path), std::string::npos) << checked.message;

    MovieWriter writer;
    const ExportStatus opened = writer.Open(path, settings);
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.message, checked.message);
    EXPECT_FALSE(writer.IsOpen());
    const std::vector<uint8_t> frame = NumberedFrame(1);
    // A writer whose Open was refused must return a failure from WriteFrame when given a valid
    // frame, and must still create nothing.
    EXPECT_FALSE(writer.WriteFrame(frame.data(), kWidth * 4).ok);
    EXPECT_TRUE(folder_.Entries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusalTest,
    ::testing::Values(
        RefusalCase{"UnknownExtension", "out.avi", [](ExportSettings&) {}, "'.avi'"},
        RefusalCase{"NoExtension", "out", [](ExportSettings&) {}, "unsupported extension ''"},
        RefusalCase{"ProResInMp4", "out.mp4",
                    [](ExportSettings& s) { s.codec = VideoCodec::ProRes; },
                    "'.mp4' cannot hold ProRes; use .mov or .mkv"},
        RefusalCase{"Ffv1InMp4", "out.mp4", [](ExportSettings& s) { s.codec = VideoCodec::Ffv1; },
                    "'.mp4' cannot hold FFV1; use .mkv"},
        RefusalCase{"Ffv1InMov", "out.mov", [](ExportSettings& s) { s.codec = VideoCodec::Ffv1; },
                    "'.mov' cannot hold FFV1; use .mkv"},
        RefusalCase{"DnxhrInMp4", "out.mp4", [](ExportSettings& s) { s.codec = VideoCodec::DnxHR; },
                    "'.mp4' cannot hold DNxHR"},
        RefusalCase{"PngInAMovie", "out.mov", [](ExportSettings& s) { s.codec = VideoCodec::Png; },
                    "PNG is for image sequences"},
        RefusalCase{"H264ImageSequence", "f%04d.png",
                    [](ExportSettings& s) { s.codec = VideoCodec::H264; }, "needs a movie"},
        RefusalCase{"JpegImageSequence", "f%04d.jpg", [](ExportSettings&) {},
                    "written as PNG, not '.jpg'"},
        RefusalCase{"TwoFrameNumbers", "%d/f%04d.png", [](ExportSettings&) {},
                    "holds one frame number"},
        RefusalCase{"SpacePaddedNumber", "f%4d.png", [](ExportSettings&) {}, "%0Nd"},
        RefusalCase{"OddWidthH264", "out.mp4", [](ExportSettings& s) { s.width = 255; },
                    "needs an even width and height, not 255x128"},
        RefusalCase{"OddHeightH264", "out.mp4", [](ExportSettings& s) { s.height = 127; },
                    "needs an even width and height, not 256x127"},
        RefusalCase{"OddWidthProRes422", "out.mov", [](ExportSettings& s) { s.width = 255; },
                    "needs an even width, not 255x128"},
        RefusalCase{"DnxhrTooSmall", "out.mov",
                    [](ExportSettings& s) {
                        s.codec = VideoCodec::DnxHR;
                        // Only the width breaks the limit here: 128 is below 256, while the
                        // unchanged height of 128 meets the minimum of 120.
                        s.width = 128;
                    },
                    "DNxHR needs at least 256x120, not 128x128"},
        RefusalCase{"UnknownDnxhrProfile", "out.mov",
                    [](ExportSettings& s) {
                        s.codec = VideoCodec::DnxHR;
                        s.dnxhrProfile = "dnxhd";
                    },
                    "unknown DNxHR profile 'dnxhd'"},
        RefusalCase{"UnknownProResProfile", "out.mov",
                    [](ExportSettings& s) { s.proresProfile = "xq"; },
                    "unknown ProRes profile 'xq'"},
        RefusalCase{"UnknownPreset", "out.mp4", [](ExportSettings& s) { s.preset = "quick"; },
                    "unknown H.264 preset 'quick'"},
        RefusalCase{"CrfOutOfRange", "out.mp4", [](ExportSettings& s) { s.crf = 60; },
                    "crf 60 is outside 0..51"},
        RefusalCase{"ZeroSize", "out.mkv", [](ExportSettings& s) { s.height = 0; },
                    "256x0 is not positive"},
        RefusalCase{"ZeroRate", "out.mkv",
                    [](ExportSettings& s) {
                        // The denominator stays valid, so it is the zero numerator that gets the
                        // rate refused.
                        s.frameRate = {0, 1};
                    },
                    "frame rate 0/1 is not positive"},
        RefusalCase{"NegativeStartNumber", "f%06d.png",
                    [](ExportSettings& s) { s.startNumber = -1; }, "first image number"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ExportSettingsText, CodecNamesAndExactRatesParse) {
    VideoCodec codec = VideoCodec::Default;
    EXPECT_TRUE(ParseVideoCodec("dnxhr", &codec));
    EXPECT_EQ(codec, VideoCodec::DnxHR);
    // Names are matched by exact case, so "H264" is refused. The output keeps the DnxHR value from
    // the call before, which shows that a failed parse does not write to it.
    EXPECT_FALSE(ParseVideoCodec("H264", &codec));
    EXPECT_EQ(codec, VideoCodec::DnxHR);

    const struct {
        const char* text;
        bool ok;
        Rational value;
    } rates[] = {{"24000/1001", true, {24000, 1001}},
                 {"25", true, {25, 1}},
                 {"29.97", false, {}},
                 {"0/1", false, {}},
                 {"24/0", false, {}},
                 {"-24", false, {}},
                 {"99999999999", false, {}},
                 {"", false, {}}};
    // A whole number gets the denominator 1, so "25" becomes 25/1. The decimal "29.97" is refused
    // because it is only an approximation of 30000/1001, and the eleven-digit value must fail
    // instead of wrapping round to some other rate.
    for (const auto& rate : rates) {
        // 7/7 is not the expected result of any row, so a numerator still at 7 after a refusal
        // shows that it was left alone.
        Rational value{7, 7};
        EXPECT_EQ(ParseRational(rate.text, &value), rate.ok) << rate.text;
        if (rate.ok) {
            EXPECT_EQ(value.num, rate.value.num) << rate.text;
            EXPECT_EQ(value.den, rate.value.den) << rate.text;
        } else {
            EXPECT_EQ(value.num, 7) << rate.text << " changed the value";
        }
    }
}

// --- Unwritable places: the message names the path and the OS's reason. ---

TEST_F(ExportTest, UnwritableFolderNamesThePathAndTheReason) {
    {
        // The inner scope closes the file before the export runs. Using a regular file as a folder
        // in a path makes the system answer ENOTDIR.
        std::ofstream file(folder_.File("plain-file"));
        file << "not a folder";
    }
    // Mode 0500 lets the owner list and enter the folder but not create files in it, which gives
    // EACCES.
    ASSERT_EQ(mkdir(folder_.File("read-only").c_str(), 0500), 0);
    // The permission bits do not stop root, so Open would succeed there. Only the two read-only
    // cases are left out; the others still run.
    const bool root = geteuid() == 0;  // root writes into read-only folders

    const struct {
        std::string path;
        int error;
        bool skip;
    } cases[] = {
        {folder_.File("missing/out.mov"), ENOENT, false},
        {folder_.File("plain-file/out.mkv"), ENOTDIR, false},
        {folder_.File("read-only/out.mp4"), EACCES, root},
        {folder_.File("missing/f%06d.png"), ENOENT, false},
        {folder_.File("read-only/f%06d.png"), EACCES, root},
    };
    for (const auto& c : cases) {
        if (c.skip) {
            continue;
        }
        MovieWriter writer;
        const ExportStatus opened = writer.Open(c.path, Settings(VideoCodec::Default));
        ASSERT_FALSE(opened.ok) << c.path;
        // Cuts the path at its last slash, so "missing/f%06d.png" is looked up in the message by
        // its folder. This holds whether the message names the folder or the full path.
        const std::string folder = c.path.substr(0, c.path.find_last_of('/'));
        EXPECT_NE(opened.message.find(folder), std::string::npos) << opened.message;
        // The expected text comes from strerror, so the test follows the wording of the system it
        // runs on.
        EXPECT_NE(opened.message.find(std::strerror(c.error)), std::string::npos) << opened.message;
    }
    // Only the two entries made by the test may remain, which also shows that Open did not create
    // the missing folder.
    EXPECT_EQ(folder_.Entries(), (std::vector<std::string>{"plain-file", "read-only"}));
}

// --- Nothing half-written at the output path. ---

TEST_F(ExportTest, OutputAppearsOnlyWhenFinishedAndReplacesTheOldFile) {
    const std::string path = folder_.File("movie.mov");
    {
        // The scope closes the stream, so "old" is on disk before the writer opens the same path.
        std::ofstream old(path);
        old << "old";
    }
    MovieWriter writer;
    ASSERT_TRUE(writer.Open(path, Settings(VideoCodec::ProRes)).ok);
    const std::vector<uint8_t> frame = NumberedFrame(3);
    ASSERT_TRUE(writer.WriteFrame(frame.data(), kWidth * 4).ok);
    ASSERT_TRUE(writer.WriteFrame(frame.data(), kWidth * 4).ok);
    EXPECT_EQ(writer.FramesWritten(), 2);
    // While the export is open the new data sits under a partial name beside the target, and the
    // old file can still be read in full.
    EXPECT_TRUE(HasPartial(folder_.Entries()));
    std::stringstream before;
    before << std::ifstream(path).rdbuf();
    EXPECT_EQ(before.str(), "old");

    // Finish puts the new movie in place of the old one. The listing then holds a single name, so
    // the partial file is gone, and decoding two frames proves that the content was replaced too.
    ASSERT_TRUE(writer.Finish().ok);
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"movie.mov"});
    const exporttest::Decoded decoded = exporttest::DecodeVideo(path);
    EXPECT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.frames.size(), 2u);
}

TEST_F(ExportTest, AbortFailureAndEmptyOutputsLeaveNoFile) {
    const std::vector<uint8_t> frame = NumberedFrame(5);
    {
        MovieWriter writer;  // Abort
        ASSERT_TRUE(writer.Open(folder_.File("aborted.mp4"), Settings(VideoCodec::H264)).ok);
        ASSERT_TRUE(writer.WriteFrame(frame.data(), kWidth * 4).ok);
        writer.Abort();
        EXPECT_FALSE(writer.IsOpen());
        // After Abort there is nothing left to complete, so Finish must report failure and not
        // success.
        EXPECT_FALSE(writer.Finish().ok);
    }
    {
        MovieWriter writer;  // destroyed while open
        // Neither Finish nor Abort is called, so cleaning up falls to the destructor at the end of
        // this scope. The folder check at the end of the test covers it.
        ASSERT_TRUE(writer.Open(folder_.File("dropped.mkv"), Settings(VideoCodec::Ffv1)).ok);
        ASSERT_TRUE(writer.WriteFrame(frame.data(), kWidth * 4).ok);
    }
    {
        MovieWriter writer;  // a bad frame abandons the output
        ASSERT_TRUE(writer.Open(folder_.File("failed.mov"), Settings(VideoCodec::ProRes)).ok);
        ASSERT_TRUE(writer.WriteFrame(frame.data(), kWidth * 4).ok);
        // A row needs 256 * 4 = 1024 bytes and only 1020 are given. The frame is refused, and
        // because the index counts from zero this second frame is called "frame 1" in the message.
        const ExportStatus bad = writer.WriteFrame(frame.data(), kWidth * 4 - 4);
        EXPECT_FALSE(bad.ok);
        EXPECT_NE(bad.message.find("frame 1"), std::string::npos) << bad.message;
        EXPECT_FALSE(writer.IsOpen());
        EXPECT_TRUE(folder_.Entries().empty());
        const ExportStatus finished = writer.Finish();
        EXPECT_FALSE(finished.ok);
        // The first error is kept, so a caller that only looks at the result of Finish still
        // learns which frame failed and why.
        EXPECT_EQ(finished.message, bad.message);
    }
    {
        MovieWriter writer;  // no frames
        ASSERT_TRUE(writer.Open(folder_.File("empty.mov"), Settings(VideoCodec::ProRes)).ok);
        // Open succeeds, so the lack of frames is only found here. Finish fails and no empty movie
        // is left at the path.
        const ExportStatus finished = writer.Finish();
        EXPECT_FALSE(finished.ok);
        EXPECT_NE(finished.message.find("no frames"), std::string::npos) << finished.message;
    }
    {
        MovieWriter writer;  // image sequence: the images written go too
        ExportSettings settings = Settings(VideoCodec::Png);
        settings.threads = 1;  // no frame threads: each image is written as it comes
        ASSERT_TRUE(writer.Open(folder_.File("f%03d.png"), settings).ok);
        ASSERT_TRUE(writer.WriteFrame(frame.data(), kWidth * 4).ok);
        ASSERT_TRUE(writer.WriteFrame(frame.data(), kWidth * 4).ok);
        // Images appear under their final names as they are written, unlike movies, which wait
        // under a partial name. Abort therefore has to delete the finished images as well.
        EXPECT_EQ(folder_.Entries(), (std::vector<std::string>{"f000.png", "f001.png"}));
        writer.Abort();
    }
    // Checked after the scopes have closed, so it also covers files removed by a writer's
    // destructor.
    EXPECT_TRUE(folder_.Entries().empty());
}

TEST_F(ExportTest, ImageSequenceNumbersFilesFromTheStartNumberLosslessly) {
    ExportSettings settings = Settings(VideoCodec::Default);
    // Starting at 998 with three digits makes four frames cross from 999 to 1000, where the number
    // outgrows its padding.
    settings.startNumber = 998;
    const std::string pattern = folder_.File("shot_%03d.png");
    ASSERT_TRUE(WriteMovie(pattern, settings, 4).ok);
    // Numbers wider than the padding are written in full.
    const std::vector<std::string> names = {"shot_1000.png", "shot_1001.png", "shot_998.png",
                                            "shot_999.png"};
    // Entries are sorted as text, so "shot_1000.png" comes before "shot_998.png" because '1' sorts
    // before '9'.
    ASSERT_EQ(folder_.Entries(), names);
    // The loop follows frame order, not listing order: i = 2 opens shot_1000.png. The picture in
    // it is Stamp(2), since the start number changes file names only.
    for (int64_t i = 0; i < 4; ++i) {
        const std::string name = folder_.File("shot_" + std::to_string(998 + i) + ".png");
        const exporttest::Decoded decoded = exporttest::DecodeVideo(name);
        ASSERT_EQ(decoded.error, "") << name;
        ASSERT_EQ(decoded.frames.size(), 1u) << name;
        const std::vector<uint8_t> input = NumberedFrame(Stamp(i));
        const std::vector<uint8_t>& output = decoded.frames[0].bgra;
        // Equal sizes are required before the loop, which indexes both buffers with the same
        // offset.
        ASSERT_EQ(output.size(), input.size());
        size_t mismatches = 0;
        for (size_t p = 0; p < input.size(); p += 4) {
            mismatches += std::memcmp(&input[p], &output[p], 3) != 0;
        }
        EXPECT_EQ(mismatches, 0u) << name;
    }
}

TEST_F(ExportTest, RowsWiderThanThePictureAreRead) {
    // Gives rows of 1024 + 64 = 1088 bytes. A writer that ignored the row size would look for row
    // 1 at byte 1024, inside the filler, and the rows after it would be shifted further.
    const int32_t rowBytes = kWidth * 4 + 64;
    const std::vector<uint8_t> tight = NumberedFrame(Stamp(1));
    std::vector<uint8_t> padded(static_cast<size_t>(rowBytes) * kHeight, 0x7F);
    // Copies only the 1024 picture bytes of a row and leaves the 0x7F filler in the last 64.
    for (int32_t y = 0; y < kHeight; ++y) {
        std::memcpy(&padded[static_cast<size_t>(y) * rowBytes],
                    &tight[static_cast<size_t>(y) * kWidth * 4], kWidth * 4);
    }
    const std::string path = folder_.File("padded.mkv");
    MovieWriter writer;
    ASSERT_TRUE(writer.Open(path, Settings(VideoCodec::Ffv1)).ok);
    ASSERT_TRUE(writer.WriteFrame(padded.data(), rowBytes).ok);
    ASSERT_TRUE(writer.Finish().ok);
    const exporttest::Decoded decoded = exporttest::DecodeVideo(path);
    ASSERT_EQ(decoded.frames.size(), 1u);
    size_t mismatches = 0;
    // The comparison is with the unpadded picture, so filler bytes taken for pixels would count as
    // mismatches. FFV1 is lossless, which allows zero as the expected count.
    for (size_t p = 0; p < tight.size(); p += 4) {
        mismatches += std::memcmp(&tight[p], &decoded.frames[0].bgra[p], 3) != 0;
    }
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace refhost::exporting
