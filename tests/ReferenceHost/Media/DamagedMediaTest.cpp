// Bad input: missing, garbage, cut-short and damaged files, and render requests the module
// cannot honour. Each gives an error naming the file and the time; none shows a wrong frame.
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <utility>

namespace refhost::media::test {
namespace {

void WriteBytes(const std::string& path, size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i)
        out.put(static_cast<char>(random() & 0xff));
}

// How errors spell a time: seconds with six decimals.
std::string TimeText(int64_t ticks) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s",
                  static_cast<double>(ticks / (kTicksPerSecond / 1000000)) / 1e6);
    return text;
}

void Overwrite(const std::string& path, uint64_t at, size_t size) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(at));
    std::mt19937 random(99);
    for (size_t i = 0; i < size; ++i)
        f.put(static_cast<char>(random() & 0xff));
}

// Where the packet of frame `n` (in presentation order) lies in the file: {offset, size}.
std::pair<int64_t, int> PacketOfFrame(const std::string& path, size_t n) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return {-1, 0};
    std::vector<std::array<int64_t, 3>> packets;  // pts, offset, size
    AVPacket* packet = av_packet_alloc();
    while (packet && av_read_frame(format, packet) == 0) {
        packets.push_back({packet->pts, packet->pos, packet->size});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    std::sort(packets.begin(), packets.end());
    if (n >= packets.size())
        return {-1, 0};
    return {packets[n][1], static_cast<int>(packets[n][2])};
}

// Flips the bits of the second half of frame `n`'s packet, so that the decoder runs out of step.
void DamageFrame(const std::string& path, size_t n) {
    const std::pair<int64_t, int> span = PacketOfFrame(path, n);
    ASSERT_GE(span.first, 0) << path;
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    std::vector<char> bytes(static_cast<size_t>(span.second));
    f.seekg(span.first);
    f.read(bytes.data(), span.second);
    for (size_t i = bytes.size() / 2; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x55);
    f.seekp(span.first);
    f.write(bytes.data(), span.second);
    ASSERT_TRUE(f.good()) << path;
}

TEST(DamagedMedia, UnreadableFilesAreErrorsNamingFileAndTime) {
    ScratchDir dir;
    WriteBytes(dir.File("garbage.mov"), 65536, 7);
    WriteBytes(dir.File("empty.mov"), 0, 7);
    TestMovieOptions movie;
    ASSERT_TRUE(WriteTestMovie(dir.File("cut.mp4"), movie).ok);
    TruncateFile(dir.File("cut.mp4"),
                 FileSize(dir.File("cut.mp4")) / 2);  // its index is at the end
    ASSERT_TRUE(WriteTestStill(dir.File("cut.png"), 5).ok);
    TruncateFile(dir.File("cut.png"), FileSize(dir.File("cut.png")) / 3);

    const MediaSourceRef sources[] = {
        MediaSourceRef::Movie(dir.File("missing.mov")),
        MediaSourceRef::Movie(dir.File("garbage.mov")),
        MediaSourceRef::Movie(dir.File("empty.mov")),
        MediaSourceRef::Movie(dir.File("cut.mp4")),
        MediaSourceRef::Still(dir.File("cut.png")),
        MediaSourceRef::Movie(dir.path()),
    };
    MediaLibrary library;
    for (const MediaSourceRef& source : sources) {
        std::vector<uint8_t> pixels(320 * 180 * 4, 0x5a);
        const FrameResult r =
            library.Render(source, kTicksPerSecond * 3 / 2, OutputFormat{320, 180, FourCC("bgra")},
                           pixels.data(), 320 * 4);
        EXPECT_FALSE(r.ok) << source.path;
        EXPECT_NE(r.error.find(source.path), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("1.500000 s"), std::string::npos) << r.error;
        EXPECT_EQ(pixels, std::vector<uint8_t>(320 * 180 * 4, 0x5a)) << source.path;
        const ProbeResult p = library.Probe(source);
        EXPECT_FALSE(p.ok);
        EXPECT_NE(p.error.find(source.path), std::string::npos) << p.error;
    }
}

// With the index ahead of the data a cut file still opens: the frames that are there show,
// the ones cut off are errors rather than a hold of the last frame left.
TEST(DamagedMedia, CutShortFileShowsWhatIsLeftAndFailsTheRest) {
    struct Case {
        TestCodec codec;
        const char* file;
        const char* lastTime;
    };
    // Matroska states its length in the header, so a cut file ends before it.
    const Case cases[] = {{TestCodec::H264, "cut.mov", "1.958333 s"},
                          {TestCodec::ProRes, "cut.mov", "1.958333 s"},
                          {TestCodec::FFV1, "cut.mkv", "1.880000 s"},
                          {TestCodec::ProRes, "cut.mkv", "1.880000 s"}};
    for (const Case& c : cases) {
        const TestCodec codec = c.codec;
        ScratchDir dir;
        TestMovieOptions movie;
        movie.codec = codec;
        movie.frameCount = 48;
        movie.fastStart = true;
        movie.rateNum = std::string(c.file).find(".mkv") != std::string::npos ? 25 : 24;
        const std::string file = dir.File(c.file);
        ASSERT_TRUE(WriteTestMovie(file, movie).ok);
        TruncateFile(file, FileSize(file) * 6 / 10);
        const std::vector<int64_t> starts = TestMovieFrameStarts(movie);
        MediaLibrary library;
        int shown = 0;
        for (int32_t n = 0; n < movie.frameCount; ++n) {
            FrameResult r;
            const int number = RenderNumber(library, MediaSourceRef::Movie(file),
                                            starts[static_cast<size_t>(n)], &r);
            if (r.ok) {
                EXPECT_EQ(number, n) << TestCodecName(codec);
                ++shown;
            } else {
                EXPECT_NE(r.error.find(file), std::string::npos) << r.error;
            }
        }
        EXPECT_GE(shown, 12) << TestCodecName(codec);
        FrameResult last;
        EXPECT_EQ(RenderNumber(library, MediaSourceRef::Movie(file), starts[47], &last), -1);
        EXPECT_NE(last.error.find(file), std::string::npos) << last.error;
        EXPECT_NE(last.error.find(c.lastTime), std::string::npos) << last.error;
    }
}

// Bytes overwritten inside the data of an intra-only file: the damaged frame is an error, the
// others still show, and none shows as another frame or as a half-decoded picture.
TEST(DamagedMedia, DamagedFramesAreErrorsNotWrongPictures) {
    for (const TestCodec codec : {TestCodec::MJPEG, TestCodec::DNxHR}) {
        ScratchDir dir;
        TestMovieOptions movie;
        movie.codec = codec;
        movie.frameCount = 20;
        const std::string file = dir.File("damaged.mov");
        ASSERT_TRUE(WriteTestMovie(file, movie).ok);
        Overwrite(file, FileSize(file) / 2, 64);
        const std::vector<int64_t> starts = TestMovieFrameStarts(movie);
        MediaLibrary library;
        int failed = 0;
        for (int32_t n = 0; n < movie.frameCount; ++n) {
            FrameResult r;
            const int number = RenderNumber(library, MediaSourceRef::Movie(file),
                                            starts[static_cast<size_t>(n)], &r);
            if (r.ok) {
                EXPECT_EQ(number, n) << TestCodecName(codec);
            } else {
                ++failed;
                EXPECT_NE(r.error.find(file), std::string::npos) << r.error;
                EXPECT_NE(r.error.find(TimeText(starts[static_cast<size_t>(n)])), std::string::npos)
                    << r.error;
            }
        }
        EXPECT_EQ(failed, 1) << TestCodecName(codec);
    }
}

// A damaged key frame in the middle of a long-GOP file, whose decoder holds frames back in
// its threads and reports the damage a few packets late: the damaged frame is an error, no
// frame shows a neighbour or a broken picture in its place, and the GOPs clear of it show,
// played forward and stepped back alike.
TEST(DamagedMedia, DamagedLongGopFrameIsAnErrorAndTheOtherGopsShow) {
    struct Case {
        const char* name;
        bool openGop;
        bool backward;
    };
    const Case cases[] = {{"closed GOP, forward", false, false},
                          {"closed GOP, backward", false, true},
                          {"open GOP, forward", true, false},
                          {"open GOP, backward", true, true}};
    constexpr int32_t kDamaged = 120;  // a key frame: GOPs of 12
    for (const Case& c : cases) {
        ScratchDir dir;
        TestMovieOptions movie;
        movie.frameCount = 240;  // longer than a reader decodes forward without seeking
        movie.openGop = c.openGop;
        const std::string file = dir.File("damaged.mov");
        ASSERT_TRUE(WriteTestMovie(file, movie).ok);
        DamageFrame(file, kDamaged);
        const std::vector<int64_t> starts = TestMovieFrameStarts(movie);
        MediaLibrary library(1);
        for (int32_t i = 0; i < movie.frameCount; ++i) {
            const int32_t n = c.backward ? movie.frameCount - 1 - i : i;
            const int64_t t = starts[static_cast<size_t>(n)];
            FrameResult r;
            const int number = RenderNumber(library, MediaSourceRef::Movie(file), t, &r);
            if (r.ok) {
                EXPECT_EQ(number, n) << c.name;
            } else {
                EXPECT_NE(r.error.find(file), std::string::npos) << r.error;
                EXPECT_NE(r.error.find(TimeText(t)), std::string::npos) << r.error;
            }
            // Frames of its own GOP, and of the one before (whose last B-frames follow it in
            // decoding order), may fail with it.
            if (n == kDamaged) {
                EXPECT_FALSE(r.ok) << c.name << ": the damaged frame shows";
            } else if (n < kDamaged - movie.gopSize || n >= kDamaged + movie.gopSize) {
                EXPECT_TRUE(r.ok) << c.name << ": frame " << n << ": " << r.error;
            }
        }
    }
}

TEST(DamagedMedia, RequestsThatCannotBeDrawnAreRefused) {
    ScratchDir dir;
    TestMovieOptions movie;
    movie.frameCount = 4;
    ASSERT_TRUE(WriteTestMovie(dir.File("a.mp4"), movie).ok);
    const MediaSourceRef source = MediaSourceRef::Movie(dir.File("a.mp4"));
    MediaLibrary library;
    std::vector<uint8_t> pixels(320 * 180 * 4, 0x5a);
    struct Case {
        OutputFormat format;
        int32_t rowBytes;
        uint8_t* pixels;
        const char* says;
    };
    const Case cases[] = {
        {{320, 180, FourCC("bgra")}, 320 * 4, nullptr, "no pixels"},
        {{0, 180, FourCC("bgra")}, 320 * 4, pixels.data(), "empty"},
        {{320, -2, FourCC("bgra")}, 320 * 4, pixels.data(), "empty"},
        {{320, 180, FourCC("bgra")}, 319 * 4, pixels.data(), "cannot hold"},
        {{320, 180, FourCC("rgb ")}, 320 * 4, pixels.data(), "pixel code"},
    };
    for (const Case& c : cases) {
        const FrameResult r = library.Render(source, 0, c.format, c.pixels, c.rowBytes);
        EXPECT_FALSE(r.ok) << c.says;
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
        EXPECT_NE(r.error.find(source.path), std::string::npos) << r.error;
    }
    EXPECT_EQ(pixels, std::vector<uint8_t>(320 * 180 * 4, 0x5a));
}

}  // namespace
}  // namespace refhost::media::test
