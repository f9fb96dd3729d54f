/*
 * Runs frames through OrderedRenderWindow with fake renderers and sinks and checks order, reuse of
 * buffers, failures, cancelling and refused arguments, then sends numbered pictures through
 * ExportFrames into a real movie. The fake renderer stamps the frame index into the pixels after a
 * short pause, and the fake sink reads it back, so a buffer delivered under the wrong index shows
 * up. Recorder gathers what both callbacks saw, and the tests read it only once Run has returned.
 * The movie tests decode the written file and read the number drawn in each picture.
 */
#include "ReferenceHost/Export/OrderedRenderWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "ExportTestSupport.h"
#include "ReferenceHost/Export/MovieWriter.h"

extern "C" {
#include <libavutil/log.h>
}

namespace refhost::exporting {
namespace {

constexpr int32_t kSmall = 16;  // window tests need pictures, not big ones

// Writes the frame index into the first 8 bytes, and the low byte everywhere else.
void Stamp(int64_t frame, FrameBuffer& buffer) {
    for (int32_t y = 0; y < buffer.height; ++y) {
        std::memset(buffer.pixels + static_cast<ptrdiff_t>(y) * buffer.rowBytes,
                    static_cast<int>(frame & 0xFF), static_cast<size_t>(buffer.width) * 4);
    }
    // Goes after the fill, which would otherwise overwrite the index. The 8 bytes take up two
    // pixels, so a buffer must be at least 2 pixels wide.
    std::memcpy(buffer.pixels, &frame, sizeof(frame));
}

int64_t StampOf(const FrameBuffer& buffer) {
    int64_t frame = 0;
    std::memcpy(&frame, buffer.pixels, sizeof(frame));
    return frame;
}

// A short random pause so that frames finish out of order.
void Jitter(int64_t frame) {
    // Seeded from the frame index, so a frame pauses equally long in every run, between 0 and 1999
    // microseconds. Only the scheduling of the threads varies.
    std::mt19937 random(static_cast<uint32_t>(frame * 2654435761u));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
}

// Records what the window does: frames rendered, frames delivered, buffers used, the most
// renders running at once.
struct Recorder {
    // Guards rendered and buffers, which several workers change at once. Sink takes no lock for
    // delivered and stampsMatched, so it relies on the window making its sink calls one at a time.
    std::mutex mutex;
    std::vector<int64_t> rendered;
    std::vector<int64_t> delivered;
    std::set<const uint8_t*> buffers;
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};
    bool stampsMatched = true;

    // The returned function keeps a pointer to this Recorder, which must outlive the run. The
    // fault is asked after the picture is stamped, so a failing frame leaves a finished picture in
    // its buffer, and a null fault means that each render succeeds.
    RenderFunction Render(std::function<ExportStatus(int64_t)> fault = nullptr) {
        return [this, fault](int64_t frame, FrameBuffer& buffer) {
            const int now = ++inFlight;
            int seen = mostInFlight.load();
            // Raises the maximum without a lock. A failed exchange loads the current value into
            // seen, so the loop ends once another thread has stored as much or more: with now 3
            // and seen 2, a 4 stored meanwhile makes seen 4 and nothing is written.
            while (now > seen && !mostInFlight.compare_exchange_weak(seen, now)) {
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                rendered.push_back(frame);
                buffers.insert(buffer.pixels);
            }
            Jitter(frame);
            Stamp(frame, buffer);
            ExportStatus status = fault ? fault(frame) : ExportStatus::Ok();
            --inFlight;
            return status;
        };
    }
    FrameSink Sink(std::function<ExportStatus(int64_t)> fault = nullptr) {
        return [this, fault](int64_t frame, const FrameBuffer& buffer) {
            // Recorded before the fault is asked, so a frame the sink refuses still counts as
            // delivered here, though not in framesWritten.
            delivered.push_back(frame);
            stampsMatched = stampsMatched && StampOf(buffer) == frame;
            return fault ? fault(frame) : ExportStatus::Ok();
        };
    }
};

// The half-open run first to end - 1, empty when end is not above first.
std::vector<int64_t> Range(int64_t first, int64_t end) {
    std::vector<int64_t> frames;
    for (int64_t i = first; i < end; ++i) {
        frames.push_back(i);
    }
    return frames;
}

struct WindowShape {
    int32_t workers;
    int32_t window;
};

class WindowShapeTest : public ::testing::TestWithParam<WindowShape> {};

TEST_P(WindowShapeTest, DeliversEveryFrameInOrderWithinTheWindow) {
    const WindowShape shape = GetParam();
    Recorder recorder;
    WindowOptions options;
    options.workers = shape.workers;
    options.window = shape.window;
    // Collects framesDone from each progress call, to be compared with 1 to 60 after the run.
    std::vector<int64_t> progress;
    options.progress = [&](const ExportProgress& p) {
        EXPECT_EQ(p.framesTotal, 60);
        EXPECT_GE(p.secondsLeft, 0);
        progress.push_back(p.framesDone);
    };
    const OrderedRenderWindow window(options);
    // Starts at frame 100 rather than 0, so that a mix-up of frame index and frame count cannot
    // pass: frames 100 to 159 are delivered while progress counts from 1.
    const ExportSummary summary =
        window.Run(100, 60, kSmall, kSmall, recorder.Render(), recorder.Sink());

    ASSERT_TRUE(summary.status.ok) << summary.status.message;
    EXPECT_EQ(summary.framesWritten, 60);
    EXPECT_FALSE(summary.cancelled);
    EXPECT_TRUE(summary.failedFrames.empty());
    EXPECT_EQ(recorder.delivered, Range(100, 160));
    EXPECT_TRUE(recorder.stampsMatched);
    // Workers append in whatever order they start, so the list is sorted before it is compared.
    std::sort(recorder.rendered.begin(), recorder.rendered.end());
    EXPECT_EQ(recorder.rendered, Range(100, 160));  // each frame rendered once
    // Sixty frames have to pass through no more distinct pixel addresses than the window has
    // places, which means that buffers are used again.
    EXPECT_LE(recorder.buffers.size(), static_cast<size_t>(shape.window));
    // The smaller number is the limit: 8 workers with a window of 3 may run 3 renders at once, 4
    // workers with a window of 9 may run 4.
    EXPECT_LE(recorder.mostInFlight.load(), std::min(shape.workers, shape.window));
    EXPECT_EQ(progress, Range(1, 61));
}

// The shapes cover a single thread, a window equal to, wider and narrower than the number of
// workers, and one of 64 that holds the whole run of 60 frames.
INSTANTIATE_TEST_SUITE_P(Shapes, WindowShapeTest,
                         ::testing::Values(WindowShape{1, 1}, WindowShape{1, 3}, WindowShape{4, 4},
                                           WindowShape{4, 9}, WindowShape{8, 3},
                                           WindowShape{16, 64}),
                         [](const auto& test) {
                             return std::to_string(test.param.workers) + "workers_" +
                                    std::to_string(test.param.window) + "window";
                         });

// --- Failures ---

struct FailureCase {
    const char* name;
    // An ordered set, so begin() is the lowest failing frame, the one slowFirst delays.
    std::set<int64_t> failing;
    bool slowFirst;  // the lowest failing frame takes longer than the others
    bool throws;
    // The frame the summary must name. It is also the number of frames delivered before the stop,
    // since the run starts at 0.
    int64_t reported;
};

class FailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, FirstFailureInFrameOrderStopsTheRun) {
    const FailureCase& c = GetParam();
    Recorder recorder;
    WindowOptions options;
    options.workers = 4;
    options.window = 6;
    auto fault = [&c](int64_t frame) -> ExportStatus {
        if (!c.failing.count(frame)) {
            return ExportStatus::Ok();
        }
        if (c.slowFirst && frame == *c.failing.begin()) {
            // Far longer than the pause of at most about 2 ms in Jitter, so that frame 13 normally
            // fails while frame 10 is still rendering. Both fit in one window of 6, and the run
            // must still report 10.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        if (c.throws) {
            throw std::runtime_error("renderer blew up");
        }
        return ExportStatus::Error("renderer said no");
    };
    const ExportSummary summary = OrderedRenderWindow(options).Run(
        0, 200, kSmall, kSmall, recorder.Render(fault), recorder.Sink());

    EXPECT_FALSE(summary.status.ok);
    // The window puts the frame index in front of the renderer's message and marks a thrown one,
    // as in "frame 12: exception: renderer blew up".
    const std::string expected = "frame " + std::to_string(c.reported) + ": " +
                                 (c.throws ? "exception: renderer blew up" : "renderer said no");
    EXPECT_EQ(summary.status.message, expected);
    // One entry even when a later frame has failed too, because the run ends at the first failure
    // in frame order.
    ASSERT_EQ(summary.failedFrames.size(), 1u);
    EXPECT_EQ(summary.failedFrames[0].frameIndex, c.reported);
    // Everything before the failing frame still reaches the sink and nothing from it onwards does.
    // For a failure at frame 0 the expected list is empty.
    EXPECT_EQ(recorder.delivered, Range(0, c.reported));
    EXPECT_EQ(summary.framesWritten, c.reported);
    // Frames are started only within the window of the first undelivered one.
    for (int64_t frame : recorder.rendered) {
        // With a failure at 37 and a window of 6, frame 42 may have been started but 43 may not.
        EXPECT_LT(frame, c.reported + options.window) << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FailureTest,
                         ::testing::Values(FailureCase{"One", {37}, false, false, 37},
                                           FailureCase{"FirstFrame", {0}, false, false, 0},
                                           FailureCase{"Throws", {12}, false, true, 12},
                                           FailureCase{
                                               "LowerOneFinishesLast", {10, 13}, true, false, 10}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(OrderedRenderWindow, KeepGoingDeliversFailedFramesBlackAndListsThem) {
    Recorder recorder;
    WindowOptions options;
    options.workers = 3;
    options.window = 5;
    options.keepGoing = true;
    // Frames 10 and 11 are neighbours, so two failures can be in the window at the same time, and
    // 29 is the last frame of the run.
    const std::set<int64_t> failing = {3, 10, 11, 29};
    std::vector<int64_t> black;
    // Replaces recorder.Sink(), whose stamp check would not hold for frames that were blacked out.
    FrameSink sink = [&](int64_t frame, const FrameBuffer& buffer) {
        recorder.delivered.push_back(frame);
        bool allBlack = true;
        for (int32_t i = 0; i < buffer.width * buffer.height; ++i) {
            const uint8_t* pixel = buffer.pixels + 4 * i;
            // Opaque black is 0, 0, 0, 255. A stamped picture cannot pass for it, because beyond
            // its first two pixels all four bytes of a pixel are equal. As the fault comes after
            // the stamp, a failed frame is black only if the window overwrites it.
            allBlack =
                allBlack && pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0 && pixel[3] == 255;
        }
        if (allBlack) {
            black.push_back(frame);
        }
        return ExportStatus::Ok();
    };
    const ExportSummary summary =
        OrderedRenderWindow(options).Run(0, 30, kSmall, kSmall, recorder.Render([&](int64_t frame) {
            return failing.count(frame) ? ExportStatus::Error("bad " + std::to_string(frame))
                                        : ExportStatus::Ok();
        }),
                                         sink);

    EXPECT_TRUE(summary.status.ok) << summary.status.message;
    EXPECT_EQ(summary.framesWritten, 30);
    EXPECT_EQ(recorder.delivered, Range(0, 30));
    EXPECT_EQ(black, (std::vector<int64_t>{3, 10, 11, 29}));
    ASSERT_EQ(summary.failedFrames.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const int64_t frame = black[i];
        EXPECT_EQ(summary.failedFrames[i].frameIndex, frame);
        EXPECT_EQ(summary.failedFrames[i].message, "bad " + std::to_string(frame));
    }
}

TEST(OrderedRenderWindow, SinkAndProgressFailuresStopTheRun) {
    {
        Recorder recorder;
        WindowOptions options;
        options.workers = 4;
        const ExportSummary summary = OrderedRenderWindow(options).Run(
            0, 100, kSmall, kSmall, recorder.Render(), recorder.Sink([](int64_t frame) {
                return frame == 5 ? ExportStatus::Error("disk full") : ExportStatus::Ok();
            }));
        EXPECT_EQ(summary.status.message, "frame 5: disk full");
        // Frame 5 was handed to the sink and refused, so six frames were delivered but only five
        // count as written.
        EXPECT_EQ(recorder.delivered, Range(0, 6));
        EXPECT_EQ(summary.framesWritten, 5);
        EXPECT_LE(recorder.rendered.size(), 6u + 8u);  // the default window is 2 * workers
    }
    {
        Recorder recorder;
        WindowOptions options;
        options.workers = 2;
        options.progress = [](const ExportProgress& p) {
            // The third progress call follows the delivery of frame 2, so the throw must leave
            // exactly frames 0 to 2 delivered. Run has to turn the exception into a failed status
            // instead of letting it out.
            if (p.framesDone == 3) {
                throw std::runtime_error("console gone");
            }
        };
        const ExportSummary summary = OrderedRenderWindow(options).Run(
            0, 100, kSmall, kSmall, recorder.Render(), recorder.Sink());
        EXPECT_FALSE(summary.status.ok);
        EXPECT_NE(summary.status.message.find("console gone"), std::string::npos)
            << summary.status.message;
        EXPECT_EQ(recorder.delivered, Range(0, 3));
    }
}

TEST(OrderedRenderWindow, CancellationFinishesTheFramesStartedInOrder) {
    for (const WindowShape shape : {WindowShape{1, 1}, WindowShape{4, 8}, WindowShape{8, 8}}) {
        Recorder recorder;
        std::atomic<bool> cancel{false};
        WindowOptions options;
        options.workers = shape.workers;
        options.window = shape.window;
        options.cancel = &cancel;
        const ExportSummary summary = OrderedRenderWindow(options).Run(
            0, 500, kSmall, kSmall, recorder.Render([&](int64_t frame) {
                // Set from inside a render, so frame 20 has already been started when the cancel
                // comes and must still be delivered.
                if (frame == 20) {
                    cancel = true;
                }
                return ExportStatus::Ok();
            }),
            recorder.Sink());

        // Cancelling is not an error: the status stays ok and only the cancelled flag tells the
        // two endings apart.
        EXPECT_TRUE(summary.status.ok) << summary.status.message;
        EXPECT_TRUE(summary.cancelled);
        // Every frame started was finished and delivered, in order, and no more.
        std::sort(recorder.rendered.begin(), recorder.rendered.end());
        EXPECT_EQ(recorder.delivered, recorder.rendered);
        EXPECT_EQ(recorder.delivered, Range(0, summary.framesWritten));
        EXPECT_GE(summary.framesWritten, 21);
        // While frame 20 is undelivered, only frames below 20 + window can have been started. A
        // window of 8 therefore allows 21 to 28 frames, and a window of 1 exactly 21.
        EXPECT_LE(summary.framesWritten, 20 + shape.window);
    }
    {
        Recorder recorder;
        // Already set before Run, so not even the first frame may be rendered.
        std::atomic<bool> cancel{true};
        WindowOptions options;
        options.cancel = &cancel;
        const ExportSummary summary = OrderedRenderWindow(options).Run(
            0, 10, kSmall, kSmall, recorder.Render(), recorder.Sink());
        EXPECT_TRUE(summary.cancelled);
        EXPECT_EQ(summary.framesWritten, 0);
        EXPECT_TRUE(recorder.rendered.empty());
    }
}

TEST(OrderedRenderWindow, RefusesBadArguments) {
    Recorder recorder;
    // The braces make this a variable. WindowOptions() in their place would declare a function.
    const OrderedRenderWindow window(WindowOptions{});
    EXPECT_FALSE(window.Run(0, -1, kSmall, kSmall, recorder.Render(), recorder.Sink()).status.ok);
    EXPECT_FALSE(window.Run(0, 5, 0, kSmall, recorder.Render(), recorder.Sink()).status.ok);
    EXPECT_FALSE(window.Run(0, 5, kSmall, kSmall, nullptr, recorder.Sink()).status.ok);
    EXPECT_TRUE(recorder.rendered.empty());
}

// --- Into a movie ---

class ExportFramesTest : public ::testing::Test {
protected:
    // The level applies to the whole process, not just to this fixture.
    void SetUp() override { av_log_set_level(AV_LOG_ERROR); }
    ExportSettings Settings() const {
        ExportSettings settings;
        settings.width = exporttest::kWidth;
        settings.height = exporttest::kHeight;
        settings.frameRate = {24000, 1001};
        settings.codec = VideoCodec::H264;
        settings.preset = "veryfast";
        return settings;
    }
    // The hook runs once the picture is complete, so a cancel set there cannot cut the frame
    // short.
    static RenderFunction NumberedRender(std::function<void(int64_t)> hook = nullptr) {
        return [hook](int64_t frame, FrameBuffer& buffer) {
            Jitter(frame);
            const std::vector<uint8_t> picture = exporttest::NumberedFrame(frame);
            for (int32_t y = 0; y < buffer.height; ++y) {
                // The picture's rows follow each other without gaps while the buffer's are
                // rowBytes apart, so they are copied one by one. The buffer must have the size
                // that NumberedFrame draws.
                std::memcpy(buffer.pixels + static_cast<ptrdiff_t>(y) * buffer.rowBytes,
                            &picture[static_cast<size_t>(y) * buffer.width * 4],
                            static_cast<size_t>(buffer.width) * 4);
            }
            if (hook) {
                hook(frame);
            }
            return ExportStatus::Ok();
        };
    }
    exporttest::ScratchFolder folder_;
};

TEST_F(ExportFramesTest, CancelledExportIsAPlayableFileOfTheWholeFramesInOrder) {
    const std::string path = folder_.File("cancelled.mp4");
    MovieWriter writer;
    ASSERT_TRUE(writer.Open(path, Settings()).ok);
    std::atomic<bool> cancel{false};
    WindowOptions options;
    options.workers = 4;
    options.window = 6;
    options.cancel = &cancel;
    // The test does not close the writer before decoding the file, so ExportFrames has to finish
    // the movie after a cancel as well.
    const ExportSummary summary =
        ExportFrames(writer, 0, 1000, exporttest::kWidth, exporttest::kHeight,
                     NumberedRender([&](int64_t frame) {
                         if (frame == 30) {
                             cancel = true;
                         }
                     }),
                     options);
    ASSERT_TRUE(summary.status.ok) << summary.status.message;
    EXPECT_TRUE(summary.cancelled);
    EXPECT_GE(summary.framesWritten, 31);
    // Frame 30 sets the cancel and the window is 6, so frames up to 35 may have been started, 36
    // in all.
    EXPECT_LE(summary.framesWritten, 36);

    const exporttest::Decoded decoded = exporttest::DecodeVideo(path);
    ASSERT_EQ(decoded.error, "");
    ASSERT_EQ(static_cast<int64_t>(decoded.frames.size()), summary.framesWritten);
    for (size_t i = 0; i < decoded.frames.size(); ++i) {
        EXPECT_EQ(exporttest::ReadFrameNumber(decoded.frames[i].bgra, exporttest::kWidth,
                                              exporttest::kHeight),
                  static_cast<int64_t>(i));
    }
    if (exporttest::HaveFfprobe()) {
        const exporttest::Probe probe = exporttest::ProbeFile(path);
        ASSERT_EQ(probe.error, "");
        EXPECT_EQ(probe.readFrames, summary.framesWritten);
        // Each frame lasts 1001/24000 s, so 36 frames must come to 1.5015 s.
        EXPECT_NEAR(probe.duration, summary.framesWritten * 1001.0 / 24000.0, 1e-6);
    }
}

TEST_F(ExportFramesTest, FailedExportLeavesNoFile) {
    MovieWriter writer;
    ASSERT_TRUE(writer.Open(folder_.File("failed.mp4"), Settings()).ok);
    WindowOptions options;
    options.workers = 3;
    const RenderFunction render = [](int64_t frame, FrameBuffer& buffer) {
        std::memset(buffer.pixels, 0, static_cast<size_t>(buffer.rowBytes) * buffer.height);
        return frame == 8 ? ExportStatus::Error("missing media") : ExportStatus::Ok();
    };
    const ExportSummary summary =
        ExportFrames(writer, 0, 50, exporttest::kWidth, exporttest::kHeight, render, options);
    EXPECT_EQ(summary.status.message, "frame 8: missing media");
    EXPECT_FALSE(writer.IsOpen());
    // The folder must be completely empty, which rules out a leftover temporary file as well as
    // the movie.
    EXPECT_TRUE(folder_.Entries().empty());
}

}  // namespace
}  // namespace refhost::exporting
