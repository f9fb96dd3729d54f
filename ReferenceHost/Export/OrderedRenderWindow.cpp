/*
 * Renders frames on several worker threads while the calling thread hands them, strictly in order,
 * to a sink or movie writer. The two entry points wrap their buffers or pictures in a set of
 * callbacks and pass them to one shared engine, which keeps a ring of slots reused frame after
 * frame. Workers claim frame numbers and fill slots; the calling thread waits for the oldest
 * outstanding slot, delivers it and so frees it for a later frame. One mutex guards the counters
 * and slot states, and is released while callbacks run. The writer must already be open; it is
 * finished or aborted once the run has ended.
 */
#include "ReferenceHost/Export/OrderedRenderWindow.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "ReferenceHost/Export/EncoderPicture.h"
#include "ReferenceHost/Export/MovieWriter.h"

namespace refhost::exporting {

namespace {

using Clock = std::chrono::steady_clock;

// Idle to Rendering to Ready or Failed is a worker's doing; the delivering thread puts the slot
// back to Idle.
enum class SlotState { Idle, Rendering, Ready, Failed };

// What a slot holds (a BGRA buffer, an encoder picture) belongs to the caller of RunSlots; the
// window only tracks its state.
struct Slot {
    SlotState state = SlotState::Idle;
    // Set with each render result; read only when the state is Failed.
    std::string message;
};

// Turns an exception from a caller's callback into a failed status. On a worker thread an escaping
// exception would terminate the process; on the delivering thread the status lets the error be
// reported with its frame number.
template <typename Call>
ExportStatus Guarded(Call&& call) {
    try {
        return call();
    } catch (const std::exception& error) {
        return ExportStatus::Error(std::string("exception: ") + error.what());
    } catch (...) {
        return ExportStatus::Error("unknown exception");
    }
}

// Opaque black: the fourth byte of each pixel is alpha, so it is 255 and not 0. Rows are found
// through rowBytes, so bytes beyond the visible width are left alone.
void FillBlack(FrameBuffer& buffer) {
    for (int32_t y = 0; y < buffer.height; ++y) {
        uint8_t* row = buffer.pixels + static_cast<ptrdiff_t>(y) * buffer.rowBytes;
        for (int32_t x = 0; x < buffer.width; ++x) {
            row[4 * x + 0] = 0;
            row[4 * x + 1] = 0;
            row[4 * x + 2] = 0;
            row[4 * x + 3] = 255;
        }
    }
}

// Everything the workers and the delivering thread share. Frame i (counted from the first)
// renders into slot i % window; it may start only once frame i - window has been delivered.
struct Shared {
    // Guards the slot states and the counters below. Slot contents are used without it, because a
    // slot has one user at a time: the worker rendering it, then the delivering thread.
    std::mutex mutex;
    std::condition_variable workWanted;  // workers: a frame may start, or stop
    std::condition_variable frameDone;   // deliverer: a frame finished, or a worker left
    std::vector<Slot> slots;
    int64_t frameCount = 0;
    // Counted from 0, like nextDeliver. While a run lasts, nextDeliver <= nextIssue <= nextDeliver
    // + window, and the frames between the two counters are the ones occupying slots.
    int64_t nextIssue = 0;
    int64_t nextDeliver = 0;
    // Lets the delivering thread stop waiting once no worker is left to issue a frame.
    int32_t activeWorkers = 0;
    // Goes from false to true only. Frames already issued are still completed.
    bool stop = false;
    // Not owned and may be null. Setting it wakes nobody: it is noticed when a wait condition is
    // next evaluated, which happens as frames finish or are delivered.
    const std::atomic<bool>* cancel = nullptr;

    bool Cancelled() const { return cancel != nullptr && cancel->load(); }
    // Call with the mutex held, since it reads stop and nextIssue.
    bool IssuingClosed() const { return stop || nextIssue >= frameCount || Cancelled(); }
};

// Joins the workers whichever way the run ends.
class WorkerGroup {
public:
    explicit WorkerGroup(Shared& shared) : shared_(shared) {}
    ~WorkerGroup() { StopAndJoin(); }
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    std::vector<std::thread>& Threads() { return threads_; }

    // The caller must not hold the mutex. A render in progress is not interrupted, so this waits
    // for it to return. A second call, such as the destructor's after an explicit one, finds no
    // threads and does nothing.
    void StopAndJoin() {
        {
            // Set under the mutex so that a worker between testing its condition and going to
            // sleep cannot miss the wake-up.
            std::lock_guard<std::mutex> lock(shared_.mutex);
            shared_.stop = true;
        }
        shared_.workWanted.notify_all();
        for (std::thread& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
        threads_.clear();
    }

private:
    Shared& shared_;
    std::vector<std::thread> threads_;
};

// The caller's side of a run: frame `frame` rendered into, and delivered from, slot `slot`.
struct SlotCalls {
    std::function<ExportStatus(size_t count)> allocate;  // before any frame starts
    // Called from several workers at once, for different slots. The other three run on the thread
    // that called RunSlots.
    std::function<ExportStatus(int64_t frame, size_t slot)> render;
    // Used only with keepGoing, on a slot whose render failed, just before that slot is delivered.
    std::function<void(size_t slot)> fillBlack;
    std::function<ExportStatus(int64_t frame, size_t slot)> deliver;
};

// Claims the next frame under the lock, renders it unlocked, then publishes the result under the
// lock, until issuing closes. Slots are claimed in frame order but may finish in any order.
void WorkerLoop(Shared& shared, int64_t firstFrame, bool keepGoing, const SlotCalls& calls) {
    const int64_t window = static_cast<int64_t>(shared.slots.size());
    std::unique_lock<std::mutex> lock(shared.mutex);
    for (;;) {
        // With a window of 4 and nextDeliver at 3, frames up to 6 may start. Frame 7 would use
        // slot 3, still held by frame 3, so its worker sleeps.
        shared.workWanted.wait(lock, [&] {
            return shared.IssuingClosed() || shared.nextIssue < shared.nextDeliver + window;
        });
        if (shared.IssuingClosed()) {
            break;
        }
        // Claiming the number and marking the slot Rendering share one locked stretch, so the
        // delivering thread never sees an issued frame with a stale slot state. With firstFrame
        // 100 and a window of 4, index 6 is frame 106 in slot 2.
        const int64_t index = shared.nextIssue++;
        const size_t slotIndex = static_cast<size_t>(index % window);
        Slot& slot = shared.slots[slotIndex];
        slot.state = SlotState::Rendering;
        lock.unlock();

        ExportStatus status = Guarded([&] { return calls.render(firstFrame + index, slotIndex); });

        lock.lock();
        slot.state = status ? SlotState::Ready : SlotState::Failed;
        slot.message = std::move(status.message);
        // Stops new frames at once, though earlier ones are still delivered before the failure is
        // reported.
        if (!status && !keepGoing) {
            shared.stop = true;
            shared.workWanted.notify_all();
        }
        // One is enough, as only the delivering thread waits on this condition.
        shared.frameDone.notify_one();
    }
    --shared.activeWorkers;
    shared.frameDone.notify_all();
}

// The workers are joined by then (WorkerGroup); only the summary is lost.
ExportSummary FailedSummary(const char* what) noexcept {
    // If even building the message runs out of memory, the summary still says failed, just without
    // text.
    ExportSummary summary;
    try {
        summary.status = ExportStatus::Error(std::string("export window: ") + what);
    } catch (...) {
        summary.status.ok = false;
    }
    return summary;
}

static_assert(std::atomic<bool>::is_always_lock_free,
              "the cancel flag is set from signal handlers");

// Renders frames firstFrame .. firstFrame + frameCount - 1 through `calls`, delivering them in
// order (see the header). `check` is the caller's own refusal, made before anything starts.
ExportSummary RunSlots(const WindowOptions& options_, int64_t firstFrame, int64_t frameCount,
                       const ExportStatus& check, const SlotCalls& calls) {
    // Destructors have joined the workers before either handler below runs, so nothing still uses
    // the caller's buffers when this function returns.
    try {
        const Clock::time_point start = Clock::now();
        ExportSummary summary;
        // Shared by the exits inside the try block so that they report time and rate alike; a zero
        // duration gives a rate of 0 instead of a division by zero.
        auto finish = [&]() -> ExportSummary {
            summary.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            summary.framesPerSecond =
                summary.seconds > 0 ? static_cast<double>(summary.framesWritten) / summary.seconds
                                    : 0;
            return summary;
        };
        if (!check) {
            summary.status = check;
            return finish();
        }
        if (frameCount == 0) {
            return finish();
        }

        // hardware_concurrency may return 0 when the count is unknown.
        const int32_t hardware =
            std::max(1, static_cast<int32_t>(std::thread::hardware_concurrency()));
        int32_t workers = options_.workers > 0 ? options_.workers : hardware;
        int64_t window = options_.window > 0 ? options_.window : 2 * static_cast<int64_t>(workers);
        // No more slots than frames, and no more workers than slots. With 8 hardware threads and
        // default options the window is 16; for a 5-frame run both window and workers drop to 5.
        window = std::min(window, frameCount);
        workers = static_cast<int32_t>(std::min<int64_t>(workers, window));

        Shared shared;
        shared.frameCount = frameCount;
        shared.cancel = options_.cancel;
        shared.slots.resize(static_cast<size_t>(window));
        if (ExportStatus allocated = calls.allocate(static_cast<size_t>(window)); !allocated) {
            summary.status = allocated;
            return finish();
        }

        // Declared after shared so that it is destroyed first: the workers are joined before the
        // mutex and slots they use go away.
        WorkerGroup group(shared);
        try {
            for (int32_t i = 0; i < workers; ++i) {
                {
                    std::lock_guard<std::mutex> lock(shared.mutex);
                    // Counted before the thread exists, so the worker's own decrement always has a
                    // matching increment. A failed start takes it back below.
                    ++shared.activeWorkers;
                }
                try {
                    group.Threads().emplace_back(WorkerLoop, std::ref(shared), firstFrame,
                                                 options_.keepGoing, std::cref(calls));
                } catch (...) {
                    std::lock_guard<std::mutex> lock(shared.mutex);
                    --shared.activeWorkers;
                    throw;
                }
            }
        } catch (const std::system_error& error) {
            // Some workers may already be rendering; their frames are dropped, none having been
            // delivered.
            group.StopAndJoin();
            summary.status = ExportStatus::Error(
                std::string("export window: cannot start workers: ") + error.what());
            return finish();
        }

        std::unique_lock<std::mutex> lock(shared.mutex);
        for (;;) {
            Slot* slot = nullptr;
            // If a frame is outstanding, only its own slot matters, even when later ones are
            // ready. Otherwise wait until a frame has been issued and finished, or until no more
            // can come.
            shared.frameDone.wait(lock, [&] {
                if (shared.nextDeliver < shared.nextIssue) {
                    const Slot& next =
                        shared.slots[static_cast<size_t>(shared.nextDeliver % window)];
                    return next.state == SlotState::Ready || next.state == SlotState::Failed;
                }
                return shared.IssuingClosed() || shared.activeWorkers == 0;
            });
            // Reached after the last frame, or after a stop or cancel once the frames already
            // issued have been delivered. This exit leaves the loop with the lock held.
            if (shared.nextDeliver >= shared.nextIssue) {
                break;  // nothing more will be rendered
            }
            const int64_t index = shared.nextDeliver;
            const size_t slotIndex = static_cast<size_t>(index % window);
            slot = &shared.slots[slotIndex];
            // Workers go on rendering into other slots while the sink is busy.
            lock.unlock();

            // The slot is not reused before nextDeliver moves on, so it is read without the lock.
            const int64_t frame = firstFrame + index;
            if (slot->state == SlotState::Failed) {
                // Delivery is in order, so the earliest failed frame is the one reported: if frame
                // 7 fails first and frame 5 later, the error names 5.
                if (!options_.keepGoing) {
                    summary.failedFrames.push_back({frame, slot->message});
                    summary.status = ExportStatus::Error("frame " + std::to_string(frame) + ": " +
                                                         slot->message);
                    break;
                }
                summary.failedFrames.push_back({frame, slot->message});
                calls.fillBlack(slotIndex);
            }
            ExportStatus delivered = Guarded([&] { return calls.deliver(frame, slotIndex); });
            if (!delivered) {
                summary.status = ExportStatus::Error("frame " + std::to_string(frame) + ": " +
                                                     delivered.message);
                break;
            }
            // Black replacements count as written too; failedFrames tells which they were.
            ++summary.framesWritten;

            lock.lock();
            slot->state = SlotState::Idle;
            // Gives the slot back to the workers, so the slot must not be touched after this.
            ++shared.nextDeliver;
            shared.workWanted.notify_all();
            lock.unlock();

            // Runs unlocked on the calling thread, so a slow callback delays delivery. With 30 of
            // 120 frames done in 10 seconds, the rate is 3 per second and 30 seconds are left.
            if (options_.progress) {
                ExportProgress progress;
                progress.framesDone = summary.framesWritten;
                progress.framesTotal = frameCount;
                progress.seconds = std::chrono::duration<double>(Clock::now() - start).count();
                progress.framesPerSecond =
                    progress.seconds > 0
                        ? static_cast<double>(progress.framesDone) / progress.seconds
                        : 0;
                progress.secondsLeft = progress.framesPerSecond > 0
                                           ? static_cast<double>(frameCount - progress.framesDone) /
                                                 progress.framesPerSecond
                                           : 0;
                ExportStatus reported = Guarded([&] {
                    options_.progress(progress);
                    return ExportStatus::Ok();
                });
                // The frame has already been delivered and counted; a throwing callback ends the
                // run after it.
                if (!reported) {
                    summary.status =
                        ExportStatus::Error("progress callback after frame " +
                                            std::to_string(frame) + ": " + reported.message);
                    break;
                }
            }
            lock.lock();
        }
        // StopAndJoin takes the same mutex, so holding it here would deadlock.
        if (lock.owns_lock()) {
            lock.unlock();
        }
        group.StopAndJoin();
        // A cancel that arrives after the last frame was written does not count, and an error
        // takes precedence. A cancelled run keeps an ok status.
        summary.cancelled =
            summary.status.ok && shared.Cancelled() && summary.framesWritten < frameCount;
        return finish();
    } catch (const std::exception& error) {
        return FailedSummary(error.what());
    } catch (...) {
        return FailedSummary("unknown exception");
    }
}

}  // namespace

OrderedRenderWindow::OrderedRenderWindow(WindowOptions options) : options_(std::move(options)) {}

// Delivers BGRA frames to any sink, called on this thread. A frameCount of 0 is accepted and gives
// an empty, successful summary without calling render or sink.
ExportSummary OrderedRenderWindow::Run(int64_t firstFrame, int64_t frameCount, int32_t width,
                                       int32_t height, const RenderFunction& render,
                                       const FrameSink& sink) const {
    ExportStatus check;
    if (frameCount < 0 || width <= 0 || height <= 0 || width > (INT32_MAX / 4)) {
        check = ExportStatus::Error("export window: bad frame range or size (" +
                                    std::to_string(frameCount) + " frames of " +
                                    std::to_string(width) + "x" + std::to_string(height) + ")");
    } else if (!render || !sink) {
        check = ExportStatus::Error("export window: no render function or no sink");
    }
    const int32_t rowBytes = width * 4;
    // Sized once, before any worker starts, and not resized after that, so the pointers handed out
    // stay valid for the run.
    std::vector<std::vector<uint8_t>> pixels;
    const auto buffer = [&](size_t slot) {
        return FrameBuffer{pixels[slot].data(), width, height, rowBytes};
    };
    SlotCalls calls;
    calls.allocate = [&](size_t count) {
        try {
            pixels.resize(count);
            // Multiplied as size_t because a frame can exceed 32 bits: 32768 x 32768 pixels take
            // 4294967296 bytes.
            for (std::vector<uint8_t>& slot : pixels)
                slot.assign(static_cast<size_t>(rowBytes) * static_cast<size_t>(height), 0);
        } catch (const std::bad_alloc&) {
            return ExportStatus::Error("export window: no memory for " + std::to_string(count) +
                                       " frames of " + std::to_string(width) + "x" +
                                       std::to_string(height));
        }
        return ExportStatus::Ok();
    };
    calls.render = [&](int64_t frame, size_t slot) {
        FrameBuffer b = buffer(slot);
        return render(frame, b);
    };
    calls.fillBlack = [&](size_t slot) {
        FrameBuffer b = buffer(slot);
        FillBlack(b);
    };
    calls.deliver = [&](int64_t frame, size_t slot) { return sink(frame, buffer(slot)); };
    return RunSlots(options_, firstFrame, frameCount, check, calls);
}

namespace {

// Runs an export into `writer` and closes the file: finished when the run succeeded, aborted
// (nothing left behind) when it failed or threw.
template <typename Run>
ExportSummary WriteOrAbort(MovieWriter& writer, const Run& run) {
    try {
        ExportSummary summary = run();
        // A cancelled run has an ok status, so it goes on to Finish: cancelled after 40 of 100
        // frames, it leaves a 40-frame movie. With no frames written, Finish refuses and its error
        // becomes the status.
        if (!summary.status) {
            writer.Abort();
            return summary;
        }
        ExportStatus finished = writer.Finish();
        if (!finished) {
            summary.status = finished;
        }
        return summary;
    } catch (const std::exception& error) {
        writer.Abort();
        return FailedSummary(error.what());
    } catch (...) {
        writer.Abort();
        return FailedSummary("unknown exception");
    }
}

}  // namespace

// WriteFrame gets only pixels and row stride, so width and height must match the settings the
// writer was opened with.
ExportSummary ExportFrames(MovieWriter& writer, int64_t firstFrame, int64_t frameCount,
                           int32_t width, int32_t height, const RenderFunction& render,
                           const WindowOptions& options) {
    return WriteOrAbort(writer, [&] {
        const OrderedRenderWindow window(options);
        return window.Run(firstFrame, frameCount, width, height, render,
                          [&writer](int64_t, const FrameBuffer& buffer) {
                              return writer.WriteFrame(buffer.pixels, buffer.rowBytes);
                          });
    });
}

// Workers fill the encoder's own pictures directly, so no BGRA buffer is allocated here. The
// pictures are destroyed when the run returns, before the writer is finished or aborted.
ExportSummary ExportPictures(MovieWriter& writer, int64_t firstFrame, int64_t frameCount,
                             const PictureRenderFunction& render, const WindowOptions& options) {
    return WriteOrAbort(writer, [&] {
        ExportStatus check;
        if (frameCount < 0) {
            check = ExportStatus::Error("export window: bad frame range (" +
                                        std::to_string(frameCount) + " frames)");
        } else if (!render) {
            check = ExportStatus::Error("export window: no render function");
        } else if (!writer.IsOpen()) {
            check = ExportStatus::Error("export window: the writer has no output open");
        }
        std::vector<std::unique_ptr<EncoderPicture>> pictures;
        SlotCalls calls;
        calls.allocate = [&](size_t count) {
            for (size_t i = 0; i < count; ++i) {
                pictures.push_back(writer.NewPicture());
                // NewPicture also returns null when nothing is open, but the check above has
                // already refused that case.
                if (!pictures.back()) {
                    return ExportStatus::Error("export window: no memory for " +
                                               std::to_string(count) + " pictures");
                }
            }
            return ExportStatus::Ok();
        };
        calls.render = [&](int64_t frame, size_t slot) { return render(frame, *pictures[slot]); };
        // The fillBlack callback returns nothing, so a failure is kept here for the deliver call
        // that follows on the same thread. That call then fails and ends the run, so an old
        // failure cannot affect a later frame.
        ExportStatus blackFailed;
        calls.fillBlack = [&](size_t slot) { blackFailed = pictures[slot]->FillBlack(); };
        calls.deliver = [&](int64_t, size_t slot) {
            if (!blackFailed)
                return blackFailed;
            return writer.WritePicture(*pictures[slot]);
        };
        return RunSlots(options, firstFrame, frameCount, check, calls);
    });
}

}  // namespace refhost::exporting
