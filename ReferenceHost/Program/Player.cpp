#include "ReferenceHost/Program/Player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "ReferenceHost/RenderService.h"
#include "zubmediatypes/TickTime.h"

namespace refhost::program {
namespace {

using Clock = std::chrono::steady_clock;

enum class SlotState : uint8_t { Waiting, Requested, Prepared, Dropped, Cancelled };

struct Slot {
    int64_t time = 0;
    FrameJob job;
    SlotState state = SlotState::Waiting;
};

int64_t CeilDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && (a > 0) == (b > 0))
        ++q;
    return q;
}

class Playback {
public:
    Playback(HostSession& session, FrameRenderer& renderer, const PlayOptions& options)
        : session_(session), renderer_(renderer), options_(options) {
        const int64_t d = session.Format().frameDuration > 0 ? session.Format().frameDuration
                                                             : zubmediatypes::kFrameDuration24;
        frameSeconds_ =
            static_cast<double>(d) / static_cast<double>(zubmediatypes::kTicksPerSecond);
        for (int loop = 0; loop < std::max(1, options.loops); ++loop) {
            for (int64_t k = CeilDiv(options.from, d); k < CeilDiv(options.to, d); ++k) {
                Slot slot;
                slot.time = k * d;
                slots_.push_back(std::move(slot));
            }
        }
        lookahead_ =
            options.lookahead > 0 ? options.lookahead : 2 * std::max(1, options.threads) + 2;
    }

    PlaySummary Run() {
        PlaySummary summary;
        summary.frames = slots_.size();
        const uint64_t rendersBefore = session_.Renderer().Counters().started;
        const uint64_t hitsBefore = session_.CacheHits();
        const uint64_t lookupsBefore = session_.CacheLookups();
        const uint64_t assertsBefore = session_.AssertReports();
        start_ = Clock::now();

        const int threads = std::max(1, options_.threads);
        std::vector<std::thread> workers;
        for (int i = 1; i < threads; ++i)
            workers.emplace_back([this] { Work(); });
        Work();
        for (std::thread& worker : workers)
            worker.join();

        // What was asked for but will not be shown any more.
        for (Slot& slot : slots_) {
            if (slot.state == SlotState::Requested)
                CancelSlot(slot);
        }
        summary.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        EndProgress();

        summary.prepared = prepared_;
        summary.black = black_;
        summary.failed = failed_;
        summary.dropped = dropped_;
        summary.cancelled = cancelled_;
        summary.stopped = Stopped();
        summary.hostRenders = session_.Renderer().Counters().started - rendersBefore;
        summary.cacheHits = session_.CacheHits() - hitsBefore;
        summary.cacheLookups = session_.CacheLookups() - lookupsBefore;
        summary.assertReports = session_.AssertReports() - assertsBefore;
        summary.framesPerSecond =
            summary.seconds > 0 ? static_cast<double>(summary.prepared) / summary.seconds : 0;
        summary.p50Milliseconds = Percentile(durations_, 50);
        summary.p99Milliseconds = Percentile(durations_, 99);
        return summary;
    }

private:
    bool Stopped() const { return options_.stop != nullptr && options_.stop->load(); }

    // Requests every frame up to `last` that is not requested yet, in order.
    void RequestUpTo(size_t last) {
        std::lock_guard<std::mutex> lock(requestMutex_);
        for (; requested_ <= last && requested_ < slots_.size(); ++requested_) {
            Slot& slot = slots_[requested_];
            FrameJob job = renderer_.Start(slot.time);
            std::lock_guard<std::mutex> state(mutex_);
            if (!job.covered)
                continue;
            slot.job = std::move(job);
            slot.state = SlotState::Requested;
        }
    }

    void CancelSlot(Slot& slot) {
        renderer_.Cancel(slot.job);
        std::lock_guard<std::mutex> lock(mutex_);
        slot.state = slot.state == SlotState::Dropped ? SlotState::Dropped : SlotState::Cancelled;
        ++cancelled_;
    }

    void Work() {
        for (;;) {
            size_t index;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (Stopped() || next_ >= slots_.size())
                    return;
                index = next_++;
            }
            RequestUpTo(index + static_cast<size_t>(lookahead_));
            Slot& slot = slots_[index];
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (slot.state != SlotState::Requested) {
                    // No record covers the time: nothing to show.
                    ++failed_;
                    Progress();
                    continue;
                }
            }
            const auto due = start_ + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(frameSeconds_ * index));
            if (options_.realtime &&
                Clock::now() > due + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(frameSeconds_))) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    slot.state = SlotState::Dropped;
                    ++dropped_;
                }
                CancelSlot(slot);
                Release(slot);
                Progress();
                continue;
            }
            const auto begin = Clock::now();
            // Stopping does not wait for the frame at hand: it is cancelled with the rest.
            if (!WaitUnlessStopped(slot.job))
                return;
            const FrameResult result = renderer_.Finish(slot.job, false);
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot.state = SlotState::Prepared;
                ++prepared_;
                durations_.push_back(ms);
                if (result.Failed())
                    ++failed_;
                if (!result.Failed() && !result.hasFrame)
                    ++black_;
            }
            Release(slot);
            if (options_.realtime)
                std::this_thread::sleep_until(due);
            Progress();
        }
    }

    // False when the stop flag was set before the job's renders came back.
    bool WaitUnlessStopped(const FrameJob& job) {
        const auto deadline = Clock::now() + FrameRenderer::kDefaultWait;
        while (!renderer_.Wait(job, std::chrono::milliseconds(20))) {
            if (Stopped())
                return false;
            if (Clock::now() >= deadline)
                break;
        }
        return true;
    }

    // A shown frame's store and tree references are not needed any more.
    void Release(Slot& slot) { slot.job = FrameJob(); }

    void Progress() {
        if (options_.progress == nullptr)
            return;
        std::lock_guard<std::mutex> lock(progressMutex_);
        const size_t done = ++done_;
        const size_t total = slots_.size();
        std::ostream& out = *options_.progress;
        if (options_.progressBar) {
            constexpr size_t kWidth = 40;
            const size_t filled = total == 0 ? kWidth : done * kWidth / total;
            const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
            char tail[96];
            std::snprintf(tail, sizeof tail, "] %zu/%zu frames, %.1f fps", done, total,
                          seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
            out << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, '.') << tail
                << std::flush;
            barDrawn_ = true;
        } else {
            const size_t step = std::max<size_t>(1, total / 10);
            if (done % step == 0 || done == total) {
                out << "played " << done << "/" << total << " frames\n" << std::flush;
            }
        }
    }

    void EndProgress() {
        if (options_.progress != nullptr && barDrawn_)
            *options_.progress << "\n" << std::flush;
    }

    HostSession& session_;
    FrameRenderer& renderer_;
    const PlayOptions& options_;
    std::vector<Slot> slots_;
    int lookahead_ = 1;
    double frameSeconds_ = 0;
    Clock::time_point start_;

    std::mutex requestMutex_;  // taken before mutex_, never while holding it
    size_t requested_ = 0;

    std::mutex mutex_;
    size_t next_ = 0;
    uint64_t prepared_ = 0;
    uint64_t black_ = 0;
    uint64_t failed_ = 0;
    uint64_t dropped_ = 0;
    uint64_t cancelled_ = 0;
    std::vector<double> durations_;

    std::mutex progressMutex_;
    size_t done_ = 0;
    bool barDrawn_ = false;
};

}  // namespace

double Percentile(std::vector<double>& values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
    const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
    return values[std::min(index, values.size() - 1)];
}

PlaySummary Play(HostSession& session, FrameRenderer& renderer, const PlayOptions& options) {
    Playback playback(session, renderer, options);
    return playback.Run();
}

void PrintPlaySummary(std::ostream& out, const PlaySummary& s) {
    char line[160];
    out << "frames: " << s.frames << " (" << s.prepared << " prepared, " << s.black << " black, "
        << s.dropped << " dropped, " << s.cancelled << " cancelled"
        << (s.stopped ? ", stopped early" : "") << ")\n";
    out << "host renders: " << s.hostRenders << "\n";
    out << "cache hits: " << s.cacheHits << " of " << s.cacheLookups << " lookups\n";
    out << "failed frames: " << s.failed << "\n";
    out << "assertion reports: " << s.assertReports << "\n";
    std::snprintf(line, sizeof line, "frames per second: %.1f (%.2f s)\n", s.framesPerSecond,
                  s.seconds);
    out << line;
    std::snprintf(line, sizeof line, "time per frame: p50 %.2f ms, p99 %.2f ms\n",
                  s.p50Milliseconds, s.p99Milliseconds);
    out << line;
}

}  // namespace refhost::program
