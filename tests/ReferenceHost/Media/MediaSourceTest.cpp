// Where media is found and what non-movie media shows: URL resolution, image sequences and
// stills.
#include "MediaTestSupport.h"

#include "ReferenceHost/Media/MediaUrl.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace refhost::media::test {
namespace {

TEST(ResolveMediaUrl, TurnsReferencesIntoLocalPaths) {
    struct Case {
        const char* url;
        const char* folder;
        const char* path;  // nullptr: unresolvable
    };
    const Case cases[] = {
        {"/media/a.mov", "/timelines", "/media/a.mov"},
        {"/media/./x/../a.mov", "/timelines", "/media/a.mov"},
        {"file:///media/a%20b.mov", "/timelines", "/media/a b.mov"},
        {"file:///media/%E2%82%AC.mov", "/t", "/media/\xE2\x82\xAC.mov"},
        {"FILE:///media/a.mov", "/t", "/media/a.mov"},
        {"file://localhost/media/a.mov", "/t", "/media/a.mov"},
        {"file:///media/a.mov?x=1#frag", "/t", "/media/a.mov"},
        {"clips/a.mov", "/work/edit", "/work/edit/clips/a.mov"},
        {"../media/a.mov", "/work/edit", "/work/media/a.mov"},
        {"file:clips/a%20b.mov", "/work/edit", "/work/edit/clips/a b.mov"},
        {"a%20b.mov", "/work", "/work/a%20b.mov"},  // a plain path is taken literally
        {"clips/a.mov", "", nullptr},
        {"http://example.com/a.mov", "/t", nullptr},
        {"s3://bucket/a.mov", "/t", nullptr},
        {"file://otherhost/media/a.mov", "/t", nullptr},
        {"file:///media/a%2.mov", "/t", nullptr},
        {"file:///media/a%00.mov", "/t", nullptr},
        {"", "/t", nullptr},
    };
    for (const Case& c : cases) {
        const ResolvedUrl r = ResolveMediaUrl(c.url, c.folder);
        if (c.path) {
            EXPECT_TRUE(r.ok) << c.url << ": " << r.error;
            EXPECT_EQ(r.path, c.path) << c.url;
        } else {
            EXPECT_FALSE(r.ok) << c.url << " gave " << r.path;
            EXPECT_NE(r.error.find(c.url), std::string::npos) << r.error;
        }
    }
}

TEST(ImageSequence, NamesAndTimesItsFrames) {
    ImageSequence s;
    s.folder = "/shots";
    s.namePrefix = "sh010.";
    s.nameSuffix = ".exr";
    s.startFrame = 1001;
    s.frameStep = 2;
    s.zeroPadding = 6;
    s.rateNum = 24000;
    s.rateDen = 1001;
    EXPECT_EQ(s.FramePath(0), "/shots/sh010.001001.exr");
    EXPECT_EQ(s.FramePath(3), "/shots/sh010.001007.exr");
    s.zeroPadding = 0;
    EXPECT_EQ(s.FramePath(1), "/shots/sh010.1003.exr");
    s.startFrame = -3;
    s.frameStep = 1;
    s.zeroPadding = 4;
    EXPECT_EQ(s.FramePath(1), "/shots/sh010.-0002.exr");

    // At 24000/1001 frame k starts at k * 1001/24000 s, which is a whole number of ticks.
    const int64_t frame = kTicksPerSecond / 24000 * 1001;
    EXPECT_EQ(s.FrameStart(5), 5 * frame);
    EXPECT_EQ(s.FrameAt(5 * frame), 5);
    EXPECT_EQ(s.FrameAt(5 * frame - 1), 4);
    EXPECT_EQ(s.FrameAt(-frame), 0);
}

TEST(FrameRateFromDouble, SnapsNtscRates) {
    struct Case {
        double rate;
        int32_t num, den;
    };
    const Case cases[] = {{24, 24, 1},
                          {25, 25, 1},
                          {23.976, 24000, 1001},
                          {29.97, 30000, 1001},
                          {59.94, 60000, 1001},
                          {23.976023976, 24000, 1001},
                          {12.5, 12500000, 1000000}};
    for (const Case& c : cases) {
        int32_t num = 0, den = 0;
        ASSERT_TRUE(FrameRateFromDouble(c.rate, &num, &den)) << c.rate;
        EXPECT_EQ(num, c.num) << c.rate;
        EXPECT_EQ(den, c.den) << c.rate;
    }
    int32_t num = 0, den = 0;
    EXPECT_FALSE(FrameRateFromDouble(0, &num, &den));
    EXPECT_FALSE(FrameRateFromDouble(-24, &num, &den));
}

class SequenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const WriteResult w =
            WriteTestImageSequence(dir_.File("seq"), "plate.", 5, ".png", 1001, 8, 2);
        ASSERT_TRUE(w.ok) << w.error;
        seq_.folder = dir_.File("seq");
        seq_.namePrefix = "plate.";
        seq_.nameSuffix = ".png";
        seq_.startFrame = 1001;
        seq_.frameStep = 2;
        seq_.zeroPadding = 5;
        seq_.rateNum = 25;
    }
    ScratchDir dir_;
    ImageSequence seq_;
};

TEST_F(SequenceTest, ShowsFrameKAtKOverRateAndHoldsTheEnds) {
    MediaLibrary library;
    const MediaSourceRef source = MediaSourceRef::Sequence(seq_);
    const int64_t frame = kTicksPerSecond / 25;
    struct Case {
        int64_t ticks;
        int expected;
    };
    const Case cases[] = {{0, 0},         {frame - 1, 0},   {frame, 1},  {5 * frame + frame / 2, 5},
                          {7 * frame, 7}, {100 * frame, 7}, {-frame, 0}, {3 * frame, 3}};
    for (const Case& c : cases) {
        FrameResult r;
        EXPECT_EQ(RenderNumber(library, source, c.ticks, &r), c.expected)
            << c.ticks << " " << r.error;
        EXPECT_EQ(r.framePts, c.expected * frame);
    }
    const ProbeResult p = library.Probe(source);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.info.frameCount, 8);
    EXPECT_EQ(p.info.durationTicks, 8 * frame);
    EXPECT_EQ(p.info.codec, "png");
}

// A stated length longer than the files on disk: the missing frame is an error naming its
// file, not a hold of the one before.
TEST_F(SequenceTest, MissingFrameIsAnErrorNamingItsFile) {
    std::filesystem::remove(seq_.FramePath(4));
    seq_.frameCount = 8;
    MediaLibrary library;
    const MediaSourceRef source = MediaSourceRef::Sequence(seq_);
    FrameResult r;
    EXPECT_EQ(RenderNumber(library, source, 3 * kTicksPerSecond / 25, &r), 3) << r.error;
    EXPECT_EQ(RenderNumber(library, source, 4 * kTicksPerSecond / 25, &r), -1);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(seq_.FramePath(4)), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("0.160000 s"), std::string::npos) << r.error;
    EXPECT_EQ(RenderNumber(library, source, 5 * kTicksPerSecond / 25, &r), 5) << r.error;

    // Without a stated length the sequence ends where the files stop.
    seq_.frameCount.reset();
    const ProbeResult p = library.Probe(MediaSourceRef::Sequence(seq_));
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.info.frameCount, 4);
    EXPECT_EQ(RenderNumber(library, MediaSourceRef::Sequence(seq_), 6 * kTicksPerSecond / 25, &r),
              3);
}

TEST(Still, ShowsItsPictureAtEveryTime) {
    ScratchDir dir;
    ASSERT_TRUE(WriteTestStill(dir.File("card 1%d.png"), 4242).ok);
    MediaLibrary library;
    const MediaSourceRef still = MediaSourceRef::Still(dir.File("card 1%d.png"));
    for (const int64_t t : {int64_t{0}, -kTicksPerSecond, 1000 * kTicksPerSecond, int64_t{7}}) {
        FrameResult r;
        EXPECT_EQ(RenderNumber(library, still, t, &r), 4242) << t << " " << r.error;
    }
    EXPECT_EQ(library.stats().framesDecoded, 1u);

    FrameResult r;
    EXPECT_EQ(RenderNumber(library, MediaSourceRef::Still(dir.File("none.png")), 0, &r), -1);
    EXPECT_NE(r.error.find(dir.File("none.png")), std::string::npos) << r.error;
}

}  // namespace
}  // namespace refhost::media::test
