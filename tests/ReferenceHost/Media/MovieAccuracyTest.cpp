// Frame accuracy of movie decoding: the picture shown at a time is the frame whose
// presentation interval holds it, in every codec, in order and at random, across variable
// frame rates, edit lists and the ends of the media.
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>

namespace refhost::media::test {
namespace {

struct MovieCase {
    const char* name;
    const char* file;
    TestMovieOptions movie;
    bool intraOnly;
    const char* decoder;
};

TestMovieOptions Options(TestCodec codec, int32_t rate, int32_t frames) {
    TestMovieOptions s;
    s.codec = codec;
    s.rateNum = rate;
    s.frameCount = frames;
    return s;
}

TestMovieOptions OpenGop() {
    TestMovieOptions s = Options(TestCodec::H264, 24, 60);
    s.openGop = true;
    return s;
}

TestMovieOptions Vfr(TestCodec codec, int32_t rate) {
    TestMovieOptions s = Options(codec, rate, 40);
    s.variableFrameRate = true;
    return s;
}

TestMovieOptions EditList() {
    TestMovieOptions s = Options(TestCodec::H264, 24, 40);
    s.hiddenLeadingFrames = 3;
    return s;
}

TestMovieOptions Ntsc() {
    TestMovieOptions s = Options(TestCodec::H264, 30000, 40);
    s.rateDen = 1001;
    return s;
}

// Matroska stores milliseconds, so its files use rates whose frames last whole milliseconds.
const MovieCase kMovies[] = {
    {"H264Mp4", "h264.mp4", Options(TestCodec::H264, 24, 60), false, "h264"},
    {"H264OpenGopMov", "open.mov", OpenGop(), false, "h264"},
    {"H264Ntsc", "ntsc.mp4", Ntsc(), false, "h264"},
    {"ProRes", "prores.mov", Options(TestCodec::ProRes, 24, 30), true, "prores"},
    {"DNxHR", "dnxhr.mov", Options(TestCodec::DNxHR, 24, 30), true, "dnxhd"},
    // FFV1 frames between its key frames carry coder state on, so FFmpeg does not call it
    // intra-only, and neither does the reader.
    {"FFV1Mkv", "ffv1.mkv", Options(TestCodec::FFV1, 25, 30), false, "ffv1"},
    {"MJPEGAvi", "mjpeg.avi", Options(TestCodec::MJPEG, 25, 30), true, "mjpeg"},
    {"H264VfrMp4", "vfr.mp4", Vfr(TestCodec::H264, 24), false, "h264"},
    {"FFV1VfrMkv", "vfr.mkv", Vfr(TestCodec::FFV1, 25), false, "ffv1"},
    {"H264EditList", "edit.mp4", EditList(), false, "h264"},
};

class MovieTest : public ::testing::TestWithParam<MovieCase> {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir();
        for (const MovieCase& c : kMovies) {
            const WriteResult w = WriteTestMovie(dir_->File(c.file), c.movie);
            ASSERT_TRUE(w.ok) << w.error;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    MediaSourceRef Source() const { return MediaSourceRef::Movie(dir_->File(GetParam().file)); }
    const TestMovieOptions& movie() const { return GetParam().movie; }
    // Frame numbers that have a time at or after 0.
    int32_t FirstShown() const { return movie().hiddenLeadingFrames; }
    int32_t LastShown() const { return movie().frameCount - 1; }

    static ScratchDir* dir_;
};

ScratchDir* MovieTest::dir_ = nullptr;

TEST_P(MovieTest, ProbeTellsWhatTheFileHolds) {
    MediaLibrary library;
    const ProbeResult p = library.Probe(Source());
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.info.width, movie().width);
    EXPECT_EQ(p.info.height, movie().height);
    EXPECT_EQ(p.info.codec, GetParam().decoder);
    EXPECT_EQ(p.info.intraOnly, GetParam().intraOnly);
    const std::vector<int64_t> starts = TestMovieFrameStarts(movie());
    // The stated length may round to the container's clock; it is within a millisecond.
    EXPECT_NEAR(static_cast<double>(p.info.durationTicks), static_cast<double>(starts.back()),
                kTicksPerSecond / 1000.0);
}

// Each frame at its first tick, in its middle and at its last tick, front to back: the
// access pattern of playback.
TEST_P(MovieTest, InOrderShowsEachFrameOverItsWholeInterval) {
    MediaLibrary library;
    const std::vector<int64_t> starts = TestMovieFrameStarts(movie());
    for (int32_t n = FirstShown(); n <= LastShown(); ++n) {
        const int64_t begin = starts[static_cast<size_t>(n)];
        const int64_t end = starts[static_cast<size_t>(n) + 1];
        for (const int64_t t : {begin, begin + (end - begin) / 2, end - 1}) {
            FrameResult r;
            EXPECT_EQ(RenderNumber(library, Source(), t, &r), n) << "t=" << t << " " << r.error;
            EXPECT_EQ(r.framePts, begin) << "frame " << n;
            if (n < LastShown()) {
                EXPECT_EQ(r.frameDuration, end - begin) << "frame " << n;
            }
        }
    }
    const MediaStats s = library.stats();
    EXPECT_EQ(s.readersOpened, 1u);
    if (GetParam().intraOnly) {
        // One decode per frame shown, plus the first frame read when the file opened.
        EXPECT_LE(s.framesDecoded, static_cast<uint64_t>(LastShown() - FirstShown() + 2));
    } else {
        // Playback decodes forward from the top of the file: no seek at all.
        EXPECT_EQ(s.seeks, 0u);
        EXPECT_LE(s.framesDecoded, static_cast<uint64_t>(movie().frameCount) + 1);
    }
}

TEST_P(MovieTest, RandomOrderShowsTheFrameAsked) {
    MediaLibrary library(1);  // one reader, so every jump back is its own seek
    const std::vector<int64_t> starts = TestMovieFrameStarts(movie());
    std::vector<int32_t> order;
    for (int32_t n = FirstShown(); n <= LastShown(); ++n)
        order.push_back(n);
    std::mt19937 random(1234);
    std::shuffle(order.begin(), order.end(), random);
    for (const int32_t n : order) {
        const int64_t begin = starts[static_cast<size_t>(n)];
        const int64_t end = starts[static_cast<size_t>(n) + 1];
        const int64_t t =
            begin + static_cast<int64_t>(random() % static_cast<uint64_t>(end - begin));
        FrameResult r;
        EXPECT_EQ(RenderNumber(library, Source(), t, &r), n) << "t=" << t << " " << r.error;
        EXPECT_EQ(r.framePts, begin);
    }
    if (GetParam().intraOnly) {
        // Each request decodes only the frame it shows.
        EXPECT_LE(library.stats().framesDecoded, order.size() + 1);
    }
}

// Before time 0 the first frame holds, after the last frame the last one does.
TEST_P(MovieTest, TimesOutsideTheMediaHoldItsEnds) {
    MediaLibrary library(1);
    const int64_t end = TestMovieFrameStarts(movie()).back();
    struct Probe {
        int64_t ticks;
        int32_t expected;
    };
    const Probe probes[] = {
        {end + kTicksPerSecond * 3600, LastShown()},
        {-1, FirstShown()},
        {end, LastShown()},
        {INT64_MIN, FirstShown()},
        {end - 1, LastShown()},
        {INT64_MAX, LastShown()},
        {-kTicksPerSecond, FirstShown()},
    };
    for (const Probe& p : probes) {
        FrameResult r;
        EXPECT_EQ(RenderNumber(library, Source(), p.ticks, &r), p.expected)
            << "t=" << p.ticks << " " << r.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, MovieTest, ::testing::ValuesIn(kMovies),
                         [](const ::testing::TestParamInfo<MovieCase>& param) {
                             return std::string(param.param.name);
                         });

class LongGopTest : public ::testing::Test {
protected:
    void SetUp() override {
        movie_.frameCount = 240;  // ten seconds, twenty GOPs
        movie_.openGop = true;
        const WriteResult w = WriteTestMovie(dir_.File("long.mov"), movie_);
        ASSERT_TRUE(w.ok) << w.error;
        starts_ = TestMovieFrameStarts(movie_);
    }
    MediaSourceRef Source() const { return MediaSourceRef::Movie(dir_.File("long.mov")); }

    ScratchDir dir_;
    TestMovieOptions movie_;
    std::vector<int64_t> starts_;
};

// Playing on from the middle costs the one seek that gets there.
TEST_F(LongGopTest, PlaybackFromTheMiddleSeeksOnce) {
    MediaLibrary library;
    FrameResult r;
    ASSERT_EQ(RenderNumber(library, Source(), starts_[150], &r), 150) << r.error;
    const uint64_t seeks = library.stats().seeks;
    EXPECT_GE(seeks, 1u);
    for (int32_t n = 151; n < 240; ++n)
        ASSERT_EQ(RenderNumber(library, Source(), starts_[static_cast<size_t>(n)], &r), n)
            << r.error;
    EXPECT_EQ(library.stats().seeks, seeks);
}

// Every frame just before and just after a key frame, asked for going backwards: the leading
// B-frames of an open GOP need the GOP before them.
TEST_F(LongGopTest, BackwardStepsAcrossOpenGopBoundaries) {
    MediaLibrary library(1);
    for (int32_t n = 239; n >= 0; --n) {
        FrameResult r;
        ASSERT_EQ(RenderNumber(library, Source(), starts_[static_cast<size_t>(n)], &r), n)
            << r.error;
    }
}

// A repeated request is served from the frame at hand.
TEST_F(LongGopTest, RepeatedRequestDecodesNothing) {
    MediaLibrary library;
    FrameResult r;
    ASSERT_EQ(RenderNumber(library, Source(), starts_[100], &r), 100) << r.error;
    const MediaStats before = library.stats();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(RenderNumber(library, Source(), starts_[100] + i, &r), 100) << r.error;
    EXPECT_EQ(library.stats().framesDecoded, before.framesDecoded);
    EXPECT_EQ(library.stats().seeks, before.seeks);
}

// Two playheads in one file each keep a reader, so neither makes the other seek.
TEST_F(LongGopTest, TwoPlayheadsKeepTheirOwnReaders) {
    MediaLibrary library(2);
    FrameResult r;
    for (int32_t n = 0; n < 40; ++n) {
        // Which playhead asks first alternates, so the readers come back in either order.
        for (const int32_t offset :
             n % 2 ? std::array<int32_t, 2>{120, 0} : std::array<int32_t, 2>{0, 120}) {
            const int32_t frame = n + offset;
            ASSERT_EQ(RenderNumber(library, Source(), starts_[static_cast<size_t>(frame)], &r),
                      frame)
                << r.error;
        }
    }
    EXPECT_EQ(library.stats().readersOpened, 2u);
    EXPECT_EQ(library.stats().seeks, 1u);
}

// Files with fewer frames than the decoder keeps in flight: no frame comes out before the end
// of the file drains the decoder, and each must still show at its time, front to back, back to
// front and past the end.
TEST(ShortMovies, EveryFrameShowsWhenTheFileEndsBeforeTheDecoderGivesAny) {
    for (const TestCodec codec : {TestCodec::H264, TestCodec::FFV1}) {
        for (const int32_t frames : {1, 2, 3, 5}) {
            ScratchDir dir;
            TestMovieOptions movie = Options(codec, codec == TestCodec::H264 ? 24 : 25, frames);
            const std::string file = dir.File(codec == TestCodec::H264 ? "short.mp4" : "short.mkv");
            ASSERT_TRUE(WriteTestMovie(file, movie).ok);
            const std::vector<int64_t> starts = TestMovieFrameStarts(movie);
            std::vector<int32_t> order;
            for (int32_t n = 0; n < frames; ++n)
                order.push_back(n);
            for (int32_t n = frames - 1; n >= 0; --n)
                order.push_back(n);
            MediaLibrary library(1);
            for (const int32_t n : order) {
                FrameResult r;
                EXPECT_EQ(RenderNumber(library, MediaSourceRef::Movie(file),
                                       starts[static_cast<size_t>(n)], &r),
                          n)
                    << TestCodecName(codec) << " of " << frames << ": " << r.error;
            }
            FrameResult r;
            EXPECT_EQ(RenderNumber(library, MediaSourceRef::Movie(file),
                                   starts.back() + kTicksPerSecond, &r),
                      frames - 1)
                << TestCodecName(codec) << " of " << frames << ": " << r.error;
        }
    }
}

TEST(ScaledOutput, ShowsTheSameFrameAtAnotherSize) {
    ScratchDir dir;
    TestMovieOptions movie;
    movie.frameCount = 12;
    ASSERT_TRUE(WriteTestMovie(dir.File("a.mp4"), movie).ok);
    const std::vector<int64_t> starts = TestMovieFrameStarts(movie);
    MediaLibrary library;
    for (const auto& size : {std::pair<int, int>{640, 360}, {160, 90}, {320, 180}}) {
        FrameResult r;
        EXPECT_EQ(RenderNumber(library, MediaSourceRef::Movie(dir.File("a.mp4")), starts[7], &r,
                               size.first, size.second),
                  7)
            << size.first << "x" << size.second << " " << r.error;
    }
}

}  // namespace
}  // namespace refhost::media::test
