// Render threads sharing a library: eight threads asking for random frames of the same files
// each get the frame they asked for, and no file ever has more readers than the bound; threads
// taking the frames of one file in turn share its reader instead of each decoding them all.
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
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
// decoded about once; a reader per thread decodes nearly every frame per thread (468 to 476
// decodes here). Sharing depends on when the threads run: a thread held up between taking its
// frame and asking for it lets the next frame's request take the reader past it (with a dozen
// sanitizer builds of this test at once, up to 387 decodes were seen), so the scenario gets
// three tries.
TEST(MediaConcurrency, ThreadsTakingFramesInTurnShareTheReader) {
    ScratchDir dir;
    TestMovieOptions h264;
    h264.frameCount = 120;
    ASSERT_TRUE(WriteTestMovie(dir.File("h264.mp4"), h264).ok);
    const MediaSourceRef source = MediaSourceRef::Movie(dir.File("h264.mp4"));
    const std::vector<int64_t> starts = TestMovieFrameStarts(h264);
    const auto bound = static_cast<uint64_t>(h264.frameCount) * 7 / 2;

    std::string tries;
    for (int attempt = 0; attempt < 3; ++attempt) {
        constexpr int kThreads = 4;
        MediaLibrary library(kThreads);
        std::atomic<int32_t> next{0};
        std::atomic<int32_t> turn{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int32_t n = next++; n < h264.frameCount; n = next++) {
                    // Asked for in frame order, as the export's window starts them.
                    while (turn.load() != n)
                        std::this_thread::yield();
                    turn.store(n + 1);
                    FrameResult r;
                    const int got =
                        RenderNumber(library, source, starts[static_cast<size_t>(n)], &r);
                    if (got != n) {
                        ++wrong;
                        ADD_FAILURE() << "frame " << n << " showed " << got << " " << r.error;
                    }
                }
            });
        }
        for (std::thread& th : threads)
            th.join();
        ASSERT_EQ(wrong.load(), 0);
        const MediaStats s = library.stats();
        ASSERT_EQ(s.framesShown, static_cast<uint64_t>(h264.frameCount));
        if (s.framesDecoded <= bound)
            return;
        tries += " " + std::to_string(s.framesDecoded) + " decodes (" +
                 std::to_string(s.readersOpened) + " readers);";
    }
    ADD_FAILURE() << "more than " << bound << " decodes in every try:" << tries;
}

}  // namespace
}  // namespace refhost::media::test
