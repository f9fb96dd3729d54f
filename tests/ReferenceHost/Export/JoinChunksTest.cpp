/*
 * Cuts a numbered frame sequence into several movie files, joins them with JoinChunks and checks
 * that the result reads as one unbroken movie. Chunks are made by running MovieWriter over
 * half-open index ranges, so the number drawn in a picture tells where it belongs after the join.
 * The joined file is decoded with libavcodec and, where ffprobe is available, its timestamps and
 * duration are compared with exact fractions. The refusal tests pass in chunks that do not fit
 * together and check both the message and that no output is left in the scratch folder.
 */
#include "ReferenceHost/Export/JoinChunks.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ExportTestSupport.h"
#include "ReferenceHost/Export/MovieWriter.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace refhost::exporting {
namespace {

using exporttest::kHeight;
using exporttest::kWidth;
using exporttest::ScratchFolder;

// A fractional rate makes rounding visible: frame 1 falls at 1001/24000 s, about 41.708 ms, which
// is not a whole number of milliseconds.
constexpr Rational kRate{24000, 1001};

ExportSettings ChunkSettings(VideoCodec codec) {
    ExportSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.frameRate = kRate;
    settings.codec = codec;
    settings.preset = "veryfast";
    // In a closed group of pictures no frame refers to one outside the group, so a chunk can be
    // decoded without its neighbours.
    settings.closedGop = true;
    return settings;
}

// Frames [first, end) of the sequence, each showing its sequence index.
ExportStatus WriteFrames(const std::string& path, const ExportSettings& settings, int64_t first,
                         int64_t end) {
    // The first failing call ends the loop and its status is returned, so Finish runs only after
    // successful writes. On failure the writer is destroyed without being finished.
    MovieWriter writer;
    ExportStatus status = writer.Open(path, settings);
    for (int64_t i = first; status && i < end; ++i) {
        const std::vector<uint8_t> frame = exporttest::NumberedFrame(i);
        status = writer.WriteFrame(frame.data(), kWidth * 4);
    }
    return status ? writer.Finish() : status;
}

class JoinTest : public ::testing::Test {
protected:
    // The level is global to the process. Setting it here keeps libav's warnings and information
    // out of the test output while real errors still show.
    void SetUp() override { av_log_set_level(AV_LOG_ERROR); }
    ScratchFolder folder_;
};

struct JoinCase {
    const char* name;
    const char* extension;
    VideoCodec codec;
    // True where decoded pixels can be compared byte for byte with a single-pass export; for the
    // other codecs only the frame numbers are compared.
    bool lossless;
};

class JoinFormatTest : public JoinTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(JoinFormatTest, ThreeChunksJoinIntoExactContiguousFrames) {
    const JoinCase& c = GetParam();
    const ExportSettings settings = ChunkSettings(c.codec);
    // Chunk i holds frames bounds[i] up to but not including bounds[i + 1], giving lengths of 10,
    // 7 and 13. Unequal lengths expose a join that places a chunk by assuming a fixed size.
    const int64_t bounds[] = {0, 10, 17, 30};
    std::vector<std::string> chunks;
    for (int i = 0; i < 3; ++i) {
        chunks.push_back(folder_.File("chunk" + std::to_string(i) + c.extension));
        const ExportStatus written = WriteFrames(chunks.back(), settings, bounds[i], bounds[i + 1]);
        ASSERT_TRUE(written.ok) << written.message;
    }
    const std::string joined = folder_.File(std::string("joined") + c.extension);
    int64_t frames = 0;
    const ExportStatus status = JoinChunks(chunks, joined, &frames);
    ASSERT_TRUE(status.ok) << status.message;
    EXPECT_EQ(frames, 30);

    const exporttest::Decoded decoded = exporttest::DecodeVideo(joined);
    ASSERT_EQ(decoded.error, "");
    ASSERT_EQ(decoded.frames.size(), 30u);
    // Comparing the drawn number with the position catches dropped, repeated and swapped frames,
    // which the count of 30 alone would miss.
    for (size_t i = 0; i < decoded.frames.size(); ++i) {
        EXPECT_EQ(exporttest::ReadFrameNumber(decoded.frames[i].bgra, kWidth, kHeight),
                  static_cast<int64_t>(i))
            << "frame " << i;
    }
    if (c.lossless) {
        // The join is the single-pass export, frame for frame.
        const std::string single = folder_.File(std::string("single") + c.extension);
        ASSERT_TRUE(WriteFrames(single, settings, 0, 30).ok);
        const exporttest::Decoded reference = exporttest::DecodeVideo(single);
        ASSERT_EQ(reference.frames.size(), decoded.frames.size());
        for (size_t i = 0; i < decoded.frames.size(); ++i) {
            // Raw pts values are compared without scaling, which works because both files use the
            // same container and settings.
            EXPECT_EQ(decoded.frames[i].pts, reference.frames[i].pts) << "frame " << i;
            EXPECT_TRUE(decoded.frames[i].bgra == reference.frames[i].bgra) << "frame " << i;
        }
    }

    // Returns instead of skipping, so the libavcodec checks above still count as a passed test on
    // a machine without ffprobe.
    if (!exporttest::HaveFfprobe()) {
        return;
    }
    const exporttest::Probe probe = exporttest::ProbeFile(joined);
    ASSERT_EQ(probe.error, "");
    EXPECT_EQ(probe.readFrames, 30);
    EXPECT_EQ(probe.stream.at("avg_frame_rate"), "24000/1001");
    ASSERT_EQ(probe.framePts.size(), 30u);
    const bool milliseconds = std::string(c.extension) == ".mkv";
    for (int64_t n = 0; n < 30; ++n) {
        const int64_t pts = probe.framePts[static_cast<size_t>(n)];
        if (milliseconds) {
            // Half a millisecond is the largest rounding error, and 1e-9 absorbs floating-point
            // noise. Frame 1 is due at 0.0417083 s and is stored as 0.042, which is 0.00029 off.
            EXPECT_NEAR(static_cast<double>(pts) * probe.timeBaseNum / probe.timeBaseDen,
                        n * 1001.0 / 24000.0, 0.0005 + 1e-9)
                << "frame " << n;
        } else {
            // Cross-multiplying avoids division and so any rounding. With a time base of 1/24000,
            // frame 2 has pts 2002, and 2002 * 1 * 24000 equals 2 * 1001 * 24000.
            EXPECT_EQ(pts * probe.timeBaseNum * kRate.num, n * kRate.den * probe.timeBaseDen)
                << "frame " << n << " pts " << pts;
        }
    }
    EXPECT_NEAR(probe.duration, 30 * 1001.0 / 24000.0, milliseconds ? 0.0005 + 1e-6 : 1e-6);
    for (const std::string& name : folder_.Entries()) {
        EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, JoinFormatTest,
                         ::testing::Values(JoinCase{"ffv1_mkv", ".mkv", VideoCodec::Ffv1, true},
                                           JoinCase{"h264_mp4", ".mp4", VideoCodec::H264, false},
                                           JoinCase{"h264_mkv", ".mkv", VideoCodec::H264, false},
                                           JoinCase{"prores_mov", ".mov", VideoCodec::ProRes,
                                                    false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(JoinTest, RefusesMissingOrMismatchedChunksAndWritesNothing) {
    const std::string a = folder_.File("a.mkv");
    const std::string b = folder_.File("b.mkv");
    const std::string smaller = folder_.File("smaller.mkv");
    const std::string h264 = folder_.File("h264.mkv");
    const std::string otherRate = folder_.File("rate.mkv");
    ASSERT_TRUE(WriteFrames(a, ChunkSettings(VideoCodec::Ffv1), 0, 3).ok);
    ASSERT_TRUE(WriteFrames(b, ChunkSettings(VideoCodec::Ffv1), 3, 6).ok);
    ExportSettings small = ChunkSettings(VideoCodec::Ffv1);
    // Gives 128x128 against the usual 256x128, so width is the only setting that differs from
    // chunk a.
    small.width = kWidth / 2;
    ASSERT_TRUE(WriteFrames(smaller, small, 0, 3).ok);
    ASSERT_TRUE(WriteFrames(h264, ChunkSettings(VideoCodec::H264), 0, 3).ok);
    ExportSettings rate = ChunkSettings(VideoCodec::Ffv1);
    rate.frameRate = {25, 1};
    ASSERT_TRUE(WriteFrames(otherRate, rate, 0, 3).ok);
    // Taken after the input chunks are written, so that a later difference can only come from
    // JoinChunks.
    const std::vector<std::string> before = folder_.Entries();

    const std::string missing = folder_.File("missing.mkv");
    const struct {
        std::vector<std::string> chunks;
        std::string out;
        std::vector<std::string> expected;  // parts of the message
    } cases[] = {
        {{a, missing, b}, "out.mkv", {"chunk 2 of 3 '" + missing + "' is missing", "No such file"}},
        {{a, b, smaller},
         "out.mkv",
         {"chunk 3 of 3 '" + smaller + "'", "size (128x128 against 256x128)"}},
        {{a, h264}, "out.mkv", {"chunk 2 of 2", "codec (h264 against ffv1)"}},
        {{a, otherRate}, "out.mkv", {"chunk 2 of 2", "frame rate (25/1 against 24000/1001)"}},
        {{}, "out.mkv", {"no chunk files"}},
        {{a, b}, "out.avi", {"unsupported extension '.avi'"}},
        {{a, b}, "out.mp4", {"'.mp4' cannot hold ffv1"}},
    };
    for (const auto& c : cases) {
        const std::string out = folder_.File(c.out);
        const ExportStatus status = JoinChunks(c.chunks, out);
        EXPECT_FALSE(status.ok) << c.out;
        EXPECT_NE(status.message.find(out), std::string::npos) << status.message;
        for (const std::string& part : c.expected) {
            EXPECT_NE(status.message.find(part), std::string::npos) << status.message;
        }
        // Comparing whole listings catches a leftover output or temporary file, and also an input
        // chunk that was deleted or renamed.
        EXPECT_EQ(folder_.Entries(), before) << status.message;
    }
}

TEST_F(JoinTest, RefusesAChunkThatDoesNotStartAtFrameZero) {
    // A chunk written by a muxer that keeps source times: frames 5..7 rather than 0..2.
    const std::string a = folder_.File("a.mkv");
    const std::string late = folder_.File("late.mkv");
    ASSERT_TRUE(WriteFrames(a, ChunkSettings(VideoCodec::Ffv1), 0, 3).ok);
    const std::string single = folder_.File("single.mkv");
    ASSERT_TRUE(WriteFrames(single, ChunkSettings(VideoCodec::Ffv1), 0, 8).ok);
    // Keep frames 5..7 with their times by remuxing the tail of the single file.
    AVFormatContext* input = nullptr;
    ASSERT_EQ(avformat_open_input(&input, single.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
    AVFormatContext* output = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, "matroska", late.c_str()), 0);
    AVStream* stream = avformat_new_stream(output, nullptr);
    avcodec_parameters_copy(stream->codecpar, input->streams[0]->codecpar);
    // Codec parameters do not include the frame rate. Copying it separately keeps the rate equal
    // to that of chunk a, leaving the start time as the intended difference.
    stream->avg_frame_rate = input->streams[0]->avg_frame_rate;
    ASSERT_GE(avio_open(&output->pb, late.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(output, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    int index = 0;
    while (av_read_frame(input, packet) >= 0) {
        if (index++ >= 5) {
            // The output time base is read after avformat_write_header because the muxer may
            // change it there. Rescaling changes the units and leaves the late start time in
            // place.
            av_packet_rescale_ts(packet, input->streams[0]->time_base, stream->time_base);
            ASSERT_GE(av_interleaved_write_frame(output, packet), 0);
        }
        // Releases the packets that were skipped; for written ones av_interleaved_write_frame has
        // already taken the reference and this does nothing.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // The trailer is written through output->pb, so it must come before the close. Freeing the
    // context does not close that handle, hence the separate avio_closep.
    av_write_trailer(output);
    avio_closep(&output->pb);
    avformat_free_context(output);
    avformat_close_input(&input);

    const std::string out = folder_.File("out.mkv");
    const ExportStatus status = JoinChunks({a, late}, out);
    EXPECT_FALSE(status.ok);
    EXPECT_NE(status.message.find("chunk 2 of 2 '" + late + "' does not hold frames 0..2"),
              std::string::npos)
        << status.message;
    // The input files stay in the folder, so only the output name and partial files are ruled out
    // here.
    for (const std::string& name : folder_.Entries()) {
        EXPECT_NE(name, "out.mkv");
        EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace refhost::exporting
