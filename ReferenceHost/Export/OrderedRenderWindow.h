// Renders a run of frames on worker threads and hands them to a sink strictly in frame order,
// with at most `window` frames in flight: the sink (normally a MovieWriter) sees frame n only
// after frames before n, and memory stays at `window` picture buffers, reused frame after frame.
//
// Failure: the first failed frame stops the run. No new frames are started; frames before it
// are still delivered, so the frame reported is the lowest one that failed. With keepGoing a
// failed frame is delivered black (B=G=R=0, A=255) and listed, and the run goes on.
//
// Cancellation: the caller's flag (an std::atomic<bool>, lock-free, so a signal handler may set
// it) stops frames from being started. Frames already being rendered are finished and
// delivered in order, so the output holds every frame up to the last one started, whole and
// gapless; ExportFrames then finishes the file with them.
//
// The render function runs on the worker threads, several at once; the sink and the progress
// callback run on the thread that called Run. Exceptions from any of them are caught and count
// as that frame's failure. Run returns only after every worker has been joined.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ReferenceHost/Export/ExportSettings.h"

namespace refhost::exporting {

class EncoderPicture;
class MovieWriter;

/// A picture to fill or read: width x height BGRA pixels, rows rowBytes apart.
struct FrameBuffer {
    uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
};

/// Fills `buffer` with frame `frameIndex`. Called on worker threads.
using RenderFunction = std::function<ExportStatus(int64_t frameIndex, FrameBuffer& buffer)>;
/// Fills `picture` (the writer's encoder layout) with frame `frameIndex`. Called on worker
/// threads.
using PictureRenderFunction =
    std::function<ExportStatus(int64_t frameIndex, EncoderPicture& picture)>;
/// Takes the frames in order. Called on the thread running the window.
using FrameSink = std::function<ExportStatus(int64_t frameIndex, const FrameBuffer& buffer)>;

struct ExportProgress {
    int64_t framesDone = 0;
    int64_t framesTotal = 0;
    double seconds = 0;          // since the run started
    double framesPerSecond = 0;  // so far
    double secondsLeft = 0;      // at that pace
};

struct FailedFrame {
    int64_t frameIndex = 0;
    std::string message;
};

struct ExportSummary {
    /// Not ok when the run stopped early on a failure (never for a cancellation alone).
    ExportStatus status;
    int64_t framesWritten = 0;  // delivered to the sink, black frames included
    double seconds = 0;
    double framesPerSecond = 0;
    /// keepGoing: every frame delivered black; otherwise the frame that stopped the run.
    std::vector<FailedFrame> failedFrames;
    bool cancelled = false;  // the flag stopped the run before its last frame
};

struct WindowOptions {
    int32_t workers = 0;  // render threads; 0 = hardware threads
    int32_t window = 0;   // frames in flight (rendering or waiting for the sink); 0 = 2 * workers
    bool keepGoing = false;
    const std::atomic<bool>* cancel = nullptr;
    std::function<void(const ExportProgress&)> progress;  // after each delivered frame
};

class OrderedRenderWindow {
public:
    explicit OrderedRenderWindow(WindowOptions options);

    /// Renders frames firstFrame .. firstFrame + frameCount - 1 at width x height and delivers
    /// them to `sink` in order.
    ExportSummary Run(int64_t firstFrame, int64_t frameCount, int32_t width, int32_t height,
                      const RenderFunction& render, const FrameSink& sink) const;

private:
    WindowOptions options_;
};

/// Runs the window into `writer`, which the caller has opened at width x height, then
/// finishes the file (also after a cancellation, with the frames written so far) or aborts it
/// if the run failed. The writer's own failures stop the run like a failed frame.
ExportSummary ExportFrames(MovieWriter& writer, int64_t firstFrame, int64_t frameCount,
                           int32_t width, int32_t height, const RenderFunction& render,
                           const WindowOptions& options);

/// As ExportFrames, with each slot a picture in the writer's encoder layout (NewPicture) that
/// `render` fills on its worker thread, so that the writer's thread only encodes. A failed
/// frame under keepGoing is the picture's black.
ExportSummary ExportPictures(MovieWriter& writer, int64_t firstFrame, int64_t frameCount,
                             const PictureRenderFunction& render, const WindowOptions& options);

}  // namespace refhost::exporting
