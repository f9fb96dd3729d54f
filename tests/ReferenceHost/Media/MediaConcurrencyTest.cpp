// Render threads sharing a library: eight threads asking for random frames of the same files
// each get the frame they asked for, and no file ever has more readers than the bound; threads
// taking the frames of one file in turn share its reader instead of each decoding them all.
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace refhost::media::test {
namespace {

TEST(MediaConcurrency, EightThreadsGetTheirFramesWithinTheReaderBound) {
    ScratchDir dir;
    TestMovieOptions h264;
    h264.frameCount = 120;
    h264.openGop = true;
    TestMovieOptions prores;
    prores.codec = TestCodec::ProRes;
    prores.frameCount = 48;
    ASSERT_TRUE(WriteTestMovie(dir.File("h264.mp4"), h264).ok);
    ASSERT_TRUE(WriteTestMovie(dir.File("prores.mov"), prores).ok);
    ASSERT_TRUE(WriteTestImageSequence(dir.File("seq"), "f", 3, ".png", 0, 24).ok);
    ImageSequence seq;
    seq.folder = dir.File("seq");
    seq.namePrefix = "f";
    seq.nameSuffix = ".png";
    seq.zeroPadding = 3;
    seq.rateNum = 24;

    struct File {
        MediaSourceRef source;
        std::vector<int64_t> starts;
        int32_t frames;
    };
    std::vector<int64_t> seqStarts;
    for (int k = 0; k <= 24; ++k)
        seqStarts.push_back(seq.FrameStart(k));
    const File files[] = {
        {MediaSourceRef::Movie(dir.File("h264.mp4")), TestMovieFrameStarts(h264), 120},
        {MediaSourceRef::Movie(dir.File("prores.mov")), TestMovieFrameStarts(prores), 48},
        {MediaSourceRef::Sequence(seq), seqStarts, 24},
    };

    constexpr size_t kBound = 3;
    constexpr int kThreads = 8;
    constexpr int kRequests = 60;
    MediaLibrary library(kBound);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(1000 + t);
            for (int i = 0; i < kRequests; ++i) {
                const File& f = files[random() % 3];
                const int32_t n = static_cast<int32_t>(random() % static_cast<uint32_t>(f.frames));
                const int64_t begin = f.starts[static_cast<size_t>(n)];
                const int64_t span = f.starts[static_cast<size_t>(n) + 1] - begin;
                FrameResult r;
                const int got = RenderNumber(
                    library, f.source,
                    begin + static_cast<int64_t>(random() % static_cast<uint64_t>(span)), &r);
                if (got != n) {
                    ++wrong;
                    ADD_FAILURE() << f.source.Describe() << " frame " << n << " showed " << got
                                  << " " << r.error;
                }
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    const MediaStats s = library.stats();
    EXPECT_EQ(s.framesShown, static_cast<uint64_t>(kThreads * kRequests));
    EXPECT_LE(s.peakReadersPerFile, kBound);
    EXPECT_GE(s.peakReadersPerFile, 2u);  // the threads did overlap on a file
    EXPECT_LE(s.readersOpened, 3 * kBound);
}

// An export's render threads: each takes the next frame of one long-GOP file. The requests
// that come while the reader is out wait for it and take it in frame order, so each frame is
// decoded about once (a reader per thread would decode nearly every frame per thread).
TEST(MediaConcurrency, ThreadsTakingFramesInTurnShareTheReader) {
    ScratchDir dir;
    TestMovieOptions h264;
    h264.frameCount = 120;
    ASSERT_TRUE(WriteTestMovie(dir.File("h264.mp4"), h264).ok);
    const MediaSourceRef source = MediaSourceRef::Movie(dir.File("h264.mp4"));
    const std::vector<int64_t> starts = TestMovieFrameStarts(h264);

    constexpr int kThreads = 4;
    MediaLibrary library(kThreads);
    std::atomic<int32_t> next{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int32_t n = next++; n < h264.frameCount; n = next++) {
                FrameResult r;
                const int got = RenderNumber(library, source, starts[static_cast<size_t>(n)], &r);
                if (got != n) {
                    ++wrong;
                    ADD_FAILURE() << "frame " << n << " showed " << got << " " << r.error;
                }
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    const MediaStats s = library.stats();
    EXPECT_EQ(s.framesShown, static_cast<uint64_t>(h264.frameCount));
    // Slack for a thread that reaches the library after the one with the next frame.
    EXPECT_LE(s.framesDecoded, static_cast<uint64_t>(h264.frameCount) * 3 / 2);
}

}  // namespace
}  // namespace refhost::media::test
