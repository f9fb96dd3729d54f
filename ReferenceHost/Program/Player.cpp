/*
 * Plays a range by handing out numbered play positions to a set of worker threads. Each worker
 * takes the next position, makes sure that it and the positions ahead are requested, then waits
 * for its own renders, finishes the frame and erases its slot. A slot can leave that path by being
 * withdrawn, dropped for lateness or found uncovered. Once the workers are joined, requests still
 * open are cancelled and the counters become the summary, partly as differences between readings
 * taken before and after. The remaining functions judge, print and serialise that summary.
 */
#include "ReferenceHost/Program/Player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "ReferenceHost/Program/SegmentTable.h"
#include "ReferenceHost/Common/RandomDraw.h"
#include "zubmediatypes/TickTime.h"

namespace refhost::program {
namespace {

using Clock = std::chrono::steady_clock;

// Slots to play when the range loops until the time is up.
constexpr size_t kEndless = std::numeric_limits<size_t>::max();

// The plain path is Waiting, Requested, Prepared. A slot still Waiting at its turn is one whose
// time no record covers. Withdrawn may go back to Requested, and Cancelled is given to requests
// left over when playing ends.
enum class SlotState : uint8_t { Waiting, Requested, Withdrawn, Prepared, Dropped, Cancelled };

// When a slot's request is withdrawn.
enum class Withdrawal : uint8_t { None, AtOnce, AtItsTurn };

// One play position, not one frame of the range: when the range loops, the same frame gets a new
// slot with a job of its own in each loop.
struct Slot {
    int64_t time = 0;
    FrameJob job;
    SlotState state = SlotState::Waiting;
    Withdrawal withdrawal = Withdrawal::None;
    bool requestAgain = false;  // a withdrawn slot is requested again at its turn
};

// Division rounded up; b must not be 0. C++ truncates towards zero, which already rounds a
// negative quotient up, so one is added only when the signs agree and a remainder is left: 7 / 3
// gives 2 and becomes 3, while -7 / 3 stays at -2.
int64_t CeilDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && (a > 0) == (b > 0))
        ++q;
    return q;
}

// Good for one Run, since positions and counters start at zero and are not reset. From its turn
// on, a slot belongs to the one worker that took its index, which may use the job without holding
// mutex_.
class Playback {
public:
    Playback(HostSession& session, FrameRenderer& renderer, const PlayOptions& options)
        : session_(session), renderer_(renderer), options_(options) {
        // The fallback keeps the duration positive, as the divisions below need.
        const int64_t d = session.Format().frameDuration > 0 ? session.Format().frameDuration
                                                             : zubmediatypes::kFrameDuration24;
        frameSeconds_ =
            static_cast<double>(d) / static_cast<double>(zubmediatypes::kTicksPerSecond);
        // The range's frames are counted, not listed: a range that runs to the largest time
        // holds billions of them.
        frameDuration_ = d;
        // Rounding both ends up selects the frames that start inside [from, to). With a duration
        // of 10, from 5 to 20 gives first frame 1 and end frame 2, so only the frame starting at
        // 10 is played.
        firstFrame_ = CeilDiv(options.from, d);
        const int64_t endFrame = CeilDiv(options.to, d);
        // Subtracted as unsigned, because the distance from a very negative to a very large frame
        // number may not fit a signed type.
        frameCount_ = endFrame > firstFrame_
                          ? static_cast<uint64_t>(endFrame) - static_cast<uint64_t>(firstFrame_)
                          : 0;
        if (frameCount_ == 0) {
            // With nothing to play no worker takes a position, so SlotAt never divides by a zero
            // frameCount_.
            total_ = 0;
        } else if (options.loops <= 0 && options.duration > 0) {
            total_ = kEndless;
        } else {
            // Without a duration, zero or negative loops still play the range once.
            const uint64_t loops = static_cast<uint64_t>(std::max(1, options.loops));
            // Dividing the limit by loops tests for overflow without doing the multiplication that
            // could overflow. 240 frames with 3 loops give 720 slots.
            total_ = frameCount_ > kEndless / loops ? kEndless
                                                    : static_cast<size_t>(frameCount_ * loops);
        }
        // Four threads get 10 frames of lookahead by default, enough for each worker's frame in
        // hand and more behind it.
        lookahead_ =
            options.lookahead > 0 ? options.lookahead : 2 * std::max(1, options.threads) + 2;
    }

    // The session's counters may already hold earlier work, so they are read before the first
    // request and subtracted at the end. The calling thread is one of the workers. After the join
    // no other player thread is left, so the members are read without locks.
    PlaySummary Run() {
        PlaySummary summary;
        RenderService& host = session_.Renderer();
        const RenderCounters rendersBefore = host.Counters();
        const InjectedFaultCounters faultsBefore = host.InjectedFaults();
        const uint64_t hitsBefore = session_.CacheHits();
        const uint64_t lookupsBefore = session_.CacheLookups();
        const uint64_t assertsBefore = session_.AssertReports();
        const uint64_t replacementsBefore = session_.Replacements();
        start_ = Clock::now();
        // With a duration of 0 this equals the start time, which does no harm because TimeUp
        // ignores the deadline then.
        deadline_ = start_ + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(options_.duration));

        const int threads = std::max(1, options_.threads);
        {
            // Joined on every way out, an exception included: a joinable thread destroyed
            // while unwinding would end the process.
            struct Workers {
                std::vector<std::thread> threads;
                ~Workers() {
                    for (std::thread& thread : threads) {
                        if (thread.joinable())
                            thread.join();
                    }
                }
            } workers;
            // A thread that fails stops the others, which then end their frames in hand.
            const auto work = [this] {
                // Runs on the calling thread. The exception is passed on to the caller of Run, but
                // the Workers destructor joins the other threads first, and abandoned_ makes them
                // leave early.
                try {
                    Work();
                } catch (...) {
                    abandoned_.store(true);
                    throw;
                }
            };
            try {
                // Starts at 1 because the calling thread is the first worker; with one thread
                // nothing is spawned.
                for (int i = 1; i < threads; ++i)
                    workers.threads.emplace_back([this] {
                        // An exception leaving a std::thread's function would terminate the
                        // process, so it ends here. What remains of it is abandoned_, which shows
                        // up as a stopped play in the summary.
                        try {
                            Work();
                        } catch (...) {
                            abandoned_.store(true);
                        }
                    });
            } catch (...) {
                // If a thread cannot be created, those already running must be told to stop;
                // otherwise the join would last until they had played the range on their own.
                abandoned_.store(true);
                throw;
            }
            work();
        }

        // What was asked for but will not be shown any more.
        for (auto& entry : slots_) {
            // Withdrawn slots are passed over: they were cancelled and counted in Withdraw, and a
            // second cancel would count them twice.
            if (entry.second.state == SlotState::Requested)
                CancelSlot(entry.second);
        }
        slots_.clear();
        summary.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        EndProgress();

        // An endless play has no planned total, so the positions handed out are reported. A finite
        // one reports its plan even when it was stopped early.
        summary.frames = total_ == kEndless ? next_ : total_;
        summary.prepared = prepared_;
        summary.black = black_;
        summary.failed = failed_;
        summary.uncovered = uncovered_;
        summary.dropped = dropped_;
        summary.cancelled = cancelled_;
        summary.withdrawn = withdrawn_;
        summary.rerequested = rerequested_;
        summary.toPlayer = toPlayer_;
        summary.lost = lost_;
        summary.lostUnexplained = unexplained_;
        summary.stopped = Stopped();
        const RenderCounters renders = host.Counters();
        const InjectedFaultCounters faults = host.InjectedFaults();
        summary.hostRenders = renders.started - rendersBefore.started;
        summary.hostCancelled = renders.cancelled - rendersBefore.cancelled;
        summary.cacheHits = session_.CacheHits() - hitsBefore;
        summary.cacheLookups = session_.CacheLookups() - lookupsBefore;
        // Reads summary.cacheHits, so it has to come after that field is set.
        summary.hostDelivered = renders.delivered - rendersBefore.delivered + summary.cacheHits;
        summary.injected.failed = faults.failed - faultsBefore.failed;
        summary.injected.failedWithFrame = faults.failedWithFrame - faultsBefore.failedWithFrame;
        summary.injected.noFrame = faults.noFrame - faultsBefore.noFrame;
        summary.injected.late = faults.late - faultsBefore.late;
        summary.replacements = session_.Replacements() - replacementsBefore;
        summary.replaceFailures = replaceFailures_;
        summary.assertReports = session_.AssertReports() - assertsBefore;
        summary.framesPerSecond =
            summary.seconds > 0 ? static_cast<double>(summary.prepared) / summary.seconds : 0;
        summary.p50Milliseconds = Percentile(durations_, 50);
        summary.p99Milliseconds = Percentile(durations_, 99);
        return summary;
    }

private:
    // True for the caller's stop flag as well as for a failed worker, so the summary's stopped
    // covers both.
    bool Stopped() const {
        return abandoned_.load() || (options_.stop != nullptr && options_.stop->load());
    }
    // Checked only before a position is taken, so a frame begun before the deadline is still
    // finished after it.
    bool TimeUp() const { return options_.duration > 0 && Clock::now() >= deadline_; }

    // The slot at `index`, made when first asked for; under mutex_. Map nodes stay put, so
    // the reference outlives the lock.
    Slot& SlotAt(size_t index) {
        // Inserts only when the index is absent. Asking for an index that was already forgotten
        // would make a fresh Waiting slot, so nothing may look up a position once it is done.
        const auto [it, made] = slots_.try_emplace(index);
        Slot& slot = it->second;
        if (made) {
            // The remainder folds later loops back onto the range: with 100 frames from frame 10,
            // index 250 is frame 60, in the third loop.
            slot.time = (firstFrame_ + static_cast<int64_t>(index % frameCount_)) * frameDuration_;
            // Drawn from the seed and the position, not from a shared generator, so the order in
            // which threads arrive does not enter the draw.
            const uint64_t bits = MixBits(options_.seed ^ MixBits(index + 1));
            if (UnitDraw(bits) < options_.cancelRate) {
                // Bit 0 picks the moment and bit 1 the second request, so bits ending in 10 mean
                // withdrawn at its turn and then requested again.
                slot.withdrawal = (bits & 1) != 0 ? Withdrawal::AtOnce : Withdrawal::AtItsTurn;
                slot.requestAgain = (bits & 2) != 0;
            }
        }
        return slot;
    }

    // Requests every frame up to `last` that is not requested yet, in order.
    void RequestUpTo(size_t last) {
        // Held for the whole loop so that requests start in position order, while mutex_ is taken
        // only briefly and other workers can finish frames during Start. With a lookahead of 4,
        // the worker at position 0 requests 0 to 4 and the one at position 1 adds only 5.
        std::lock_guard<std::mutex> lock(requestMutex_);
        for (; requested_ <= last && requested_ < total_; ++requested_) {
            Slot* slot;
            {
                std::lock_guard<std::mutex> state(mutex_);
                slot = &SlotAt(requested_);
            }
            FrameJob job = renderer_.Start(slot->time);
            {
                std::lock_guard<std::mutex> state(mutex_);
                // The slot stays Waiting, and its worker counts it as uncovered when its turn
                // comes. A withdrawal drawn for it has no effect.
                if (!job.covered)
                    continue;
                slot->job = std::move(job);
                slot->state = SlotState::Requested;
            }
            // Withdrawn while its renders have only just been started.
            if (slot->withdrawal == Withdrawal::AtOnce)
                Withdraw(*slot);
        }
    }

    // Used for late frames and for leftovers. It keeps the job, since both callers erase the slot
    // right afterwards, and must be called without mutex_.
    void CancelSlot(Slot& slot) {
        renderer_.Cancel(slot.job);
        std::lock_guard<std::mutex> lock(mutex_);
        slot.state = slot.state == SlotState::Dropped ? SlotState::Dropped : SlotState::Cancelled;
        ++cancelled_;
    }

    // Cancels the slot's request and lets go of its store and tree, as a player does when a
    // frame is no longer wanted; the host's renders may still be running.
    void Withdraw(Slot& slot) {
        // Has to come before Release, which replaces the job that Cancel needs.
        renderer_.Cancel(slot.job);
        Release(slot);
        std::lock_guard<std::mutex> lock(mutex_);
        slot.state = SlotState::Withdrawn;
        ++cancelled_;
        ++withdrawn_;
    }

    // Destroys the slot, so references to it are dead afterwards. Erasing each finished position
    // keeps the map down to the frames in hand and ahead, even in an endless play.
    void Forget(size_t index) {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_.erase(index);
    }

    // The body of each worker. Every turn of the loop takes one position and ends by forgetting it
    // and reporting progress, except when a stop interrupts the wait.
    void Work() {
        for (;;) {
            size_t index;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (Stopped() || TimeUp() || next_ >= total_)
                    return;
                // Taken and advanced under one lock, so no two workers get the same position.
                index = next_++;
            }
            // Also covers this worker's own position, so the slot looked up next has already been
            // through its first request.
            RequestUpTo(index + static_cast<size_t>(lookahead_));
            Slot* found;
            SlotState state;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                found = &SlotAt(index);
                state = found->state;
            }
            Slot& slot = *found;
            if (state == SlotState::Requested && slot.withdrawal == Withdrawal::AtItsTurn) {
                Withdraw(slot);
                state = SlotState::Withdrawn;
            }
            if (state == SlotState::Withdrawn) {
                // A slot withdrawn for good counts as cancelled and as progress, but as neither
                // prepared nor failed.
                if (!slot.requestAgain) {
                    Forget(index);
                    Progress();
                    continue;
                }
                // In a store of its own: the withdrawn one keeps its cancelled renders.
                FrameJob job = renderer_.Start(slot.time);
                std::lock_guard<std::mutex> lock(mutex_);
                ++rerequested_;
                // The slot's withdrawal mark is left set but is not looked at again below, so the
                // second request is not withdrawn too. It can still turn out uncovered or be
                // dropped as late.
                state = job.covered ? SlotState::Requested : SlotState::Waiting;
                slot.job = std::move(job);
                slot.state = state;
            }
            if (state != SlotState::Requested) {
                // No record covers the time: nothing to show.
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ++failed_;
                    ++uncovered_;
                }
                Forget(index);
                Progress();
                continue;
            }
            // Measured by play position, not by frame number, so the schedule runs on across
            // loops. At 0.04 s per frame, position 50 is due 2 s after the start and is dropped
            // once 2.04 s have passed.
            const auto due = start_ + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(frameSeconds_ * index));
            if (options_.realtime &&
                Clock::now() > due + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(frameSeconds_))) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // Set before CancelSlot, which keeps Dropped but turns other states into
                    // Cancelled.
                    slot.state = SlotState::Dropped;
                    ++dropped_;
                }
                CancelSlot(slot);
                Forget(index);
                Progress();
                continue;
            }
            // Taken before the wait, so the recorded time covers waiting for the renders as well
            // as finishing the frame.
            const auto begin = Clock::now();
            // Stopping does not wait for the frame at hand: it is cancelled with the rest.
            if (!WaitUnlessStopped(slot.job))
                return;
            const FrameResult result = renderer_.Finish(slot.job, false);
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            // A black video source delivers no frame by design; every other root has pixels.
            const bool hasPixels =
                slot.job.segment.root && result.segment.kind != NodeKind::BlackVideoSource;
            uint64_t preparedNow;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot.state = SlotState::Prepared;
                // Copied under the lock, so each count is seen by one worker and a replacement is
                // triggered once per multiple: with replaceEvery at 100, after the 100th, the
                // 200th and so on.
                preparedNow = ++prepared_;
                durations_.push_back(ms);
                // The counters below overlap. A failed result that still carries a frame counts as
                // failed, as reaching the player and as lost; a gap without a root counts as black
                // only.
                if (result.Failed())
                    ++failed_;
                if (!result.Failed() && !result.hasFrame)
                    ++black_;
                if (result.hasFrame)
                    ++toPlayer_;
                if (result.Failed() || (hasPixels && !result.hasFrame)) {
                    ++lost_;
                    // Lost although its own store recorded no failed render, so nothing on the
                    // host's side accounts for it. The job is read here, before Forget destroys
                    // it.
                    if (!slot.job.store || slot.job.store->RenderFailed() == 0)
                        ++unexplained_;
                }
            }
            Forget(index);
            if (options_.replaceEvery > 0 &&
                preparedNow % static_cast<uint64_t>(options_.replaceEvery) == 0) {
                Replace();
            }
            // The finished frame holds its worker until it is due; if that moment has passed, the
            // call returns at once.
            if (options_.realtime)
                std::this_thread::sleep_until(due);
            Progress();
        }
    }

    // Other threads go on rendering with the old render system meanwhile.
    void Replace() {
        // A non-zero answer and a standard exception both count as one failed replacement, and
        // playing goes on. Other exceptions reach the worker's handler and stop the play.
        bool failed = false;
        try {
            failed = session_.ReplaceRenderSystem() != 0;
        } catch (const std::exception&) {
            failed = true;
        }
        if (failed) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++replaceFailures_;
        }
    }

    // False when the stop flag was set before the job's renders came back.
    bool WaitUnlessStopped(const FrameJob& job) {
        const auto deadline = Clock::now() + FrameRenderer::kDefaultWait;
        // Waits in steps of 20 ms so that a stop is noticed soon. Renders that are back are
        // accepted even if the stop flag is already set. Running into kDefaultWait also returns
        // true, so true does not prove that the renders came back.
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

    // Called once for each position that was dealt with, however it ended, so done_ reaches total_
    // when a finite play runs to its end. The lock keeps lines from several workers apart.
    void Progress() {
        if (options_.progress == nullptr)
            return;
        std::lock_guard<std::mutex> lock(progressMutex_);
        const size_t done = ++done_;
        const bool endless = total_ == kEndless;
        std::ostream& out = *options_.progress;
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        if (options_.progressBar) {
            constexpr size_t kWidth = 40;
            // A timed play fills the bar by the clock: 15 s of 60 is 0.25, or 10 of 40 cells. The
            // cap at 1.0 matters because frames begun before the deadline finish after it, and a
            // larger part would make kWidth - filled wrap round.
            const double part = endless ? std::min(1.0, seconds / options_.duration)
                                : total_ == 0
                                    ? 1.0
                                    : static_cast<double>(done) / static_cast<double>(total_);
            const size_t filled = static_cast<size_t>(part * kWidth);
            char tail[96];
            if (endless) {
                std::snprintf(tail, sizeof tail, "] %zu frames, %.1f fps", done,
                              seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
            } else {
                std::snprintf(tail, sizeof tail, "] %zu/%zu frames, %.1f fps", done, total_,
                              seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
            }
            out << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, '.') << tail
                << std::flush;
            barDrawn_ = true;
        } else if (endless) {
            // A tenth of one loop: 240 frames give a line every 24, and fewer than 20 frames a
            // line for each.
            const size_t step = static_cast<size_t>(std::max<uint64_t>(1, frameCount_ / 10));
            if (done % step == 0)
                out << "played " << done << " frames\n" << std::flush;
        } else {
            const size_t step = std::max<size_t>(1, total_ / 10);
            // The second test gives the last line when the total is no multiple of the step: 25
            // frames have a step of 2, so 24 and then 25 are printed.
            if (done % step == 0 || done == total_) {
                out << "played " << done << "/" << total_ << " frames\n" << std::flush;
            }
        }
    }

    void EndProgress() {
        // The bar leaves the cursor on its own line, so later output needs this line break first.
        if (options_.progress != nullptr && barDrawn_)
            *options_.progress << "\n" << std::flush;
    }

    HostSession& session_;
    FrameRenderer& renderer_;
    // A reference, so the caller's options must outlive the playback.
    const PlayOptions& options_;
    std::atomic<bool> abandoned_{false};  // a player thread failed: the others stop
    int64_t frameDuration_ = 1;
    int64_t firstFrame_ = 0;   // the range's first frame number
    uint64_t frameCount_ = 0;  // frames in one loop of the range
    size_t total_ = 0;         // slots to play, or kEndless
    int lookahead_ = 1;
    double frameSeconds_ = 0;
    // Set in Run before the threads start and only read afterwards, so no lock is needed.
    Clock::time_point start_;
    Clock::time_point deadline_;

    std::mutex requestMutex_;  // taken before mutex_, never while holding it
    // The next position to request; guarded by requestMutex_.
    size_t requested_ = 0;

    // Guards the map, the slots' states, next_ and the counters down to durations_. It is not
    // recursive, so methods that lock it must be called without it.
    std::mutex mutex_;
    std::map<size_t, Slot> slots_;  // requested and not yet done, by position
    size_t next_ = 0;
    uint64_t prepared_ = 0;
    uint64_t black_ = 0;
    uint64_t failed_ = 0;
    uint64_t uncovered_ = 0;
    uint64_t dropped_ = 0;
    uint64_t cancelled_ = 0;
    uint64_t withdrawn_ = 0;
    uint64_t rerequested_ = 0;
    uint64_t toPlayer_ = 0;
    uint64_t lost_ = 0;
    uint64_t unexplained_ = 0;
    uint64_t replaceFailures_ = 0;
    // Milliseconds, one entry for each prepared frame.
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
    // The rank counts from 1: ten values at p50 give rank 5, the fifth smallest at index 4, and
    // p99 gives 9.9, rounded up to 10. The bounds below keep a p outside the documented range from
    // indexing past either end.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
    const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
    return values[std::min(index, values.size() - 1)];
}

PlaySummary Play(HostSession& session, FrameRenderer& renderer, const PlayOptions& options) {
    // A new object for each call, so every play starts with its counters at zero.
    Playback playback(session, renderer, options);
    return playback.Run();
}

std::vector<std::string> PlayProblems(const PlaySummary& s) {
    std::vector<std::string> problems;
    // The checks are independent, so one lost frame can appear in more than one line.
    const uint64_t allowed = s.LossAllowance();
    if (s.uncovered > 0) {
        problems.push_back(std::to_string(s.uncovered) + " frame(s) at times no segment covers");
    }
    if (s.lostUnexplained > 0) {
        problems.push_back(std::to_string(s.lostUnexplained) +
                           " frame(s) lost though no host render of theirs came back without a "
                           "frame");
    }
    // Catches what the check by frame cannot: frames that each saw a failed render, but more of
    // them than faults were injected. With one injected failure and one missing frame, two losses
    // pass and a third is reported.
    if (s.lost > allowed) {
        problems.push_back(std::to_string(s.lost) + " frame(s) lost, more than the " +
                           std::to_string(allowed) + " faulted host render(s) explain");
    }
    // Each report is a frame missing from its store once its renders were back. A faulted
    // render may be reported more than once (nodes of one frame can share a render, as a
    // multicam's program and its camera do), so only a run without faults is held to none.
    if (allowed == 0 && s.assertReports > 0) {
        problems.push_back(std::to_string(s.assertReports) +
                           " assertion report(s) though no host render was faulted");
    }
    if (s.replaceFailures > 0) {
        problems.push_back(std::to_string(s.replaceFailures) +
                           " render system replacement(s) failed");
    }
    return problems;
}

void PrintPlaySummary(std::ostream& out, const PlaySummary& s) {
    char line[160];
    out << "frames: " << s.frames << " (" << s.prepared << " prepared, " << s.black << " black, "
        << s.dropped << " dropped, " << s.cancelled << " cancelled"
        << (s.stopped ? ", stopped early" : "") << ")\n";
    out << "host renders: " << s.hostRenders << "\n";
    out << "cache hits: " << s.cacheHits << " of " << s.cacheLookups << " lookups\n";
    out << "frames the host delivered: " << s.hostDelivered << "\n";
    out << "frames that reached the player: " << s.toPlayer << "\n";
    out << "host faults injected: " << s.injected.failed << " failed ("
        << s.injected.failedWithFrame << " with a frame), " << s.injected.noFrame
        << " without a frame, " << s.injected.late << " late\n";
    out << "cancels: " << s.cancelled << " (" << s.withdrawn << " withdrawn, " << s.rerequested
        << " requested again; " << s.hostCancelled << " reached a live host render)\n";
    out << "render systems replaced: " << s.replacements << "\n";
    out << "failed frames: " << s.failed << "\n";
    out << "frames lost: " << s.lost << " (faulted host renders allow " << s.LossAllowance() << "; "
        << s.lostUnexplained << " without a failed render of their own)\n";
    out << "assertion reports: " << s.assertReports << "\n";
    // Formatted in a buffer so that the caller's stream keeps its own precision settings; snprintf
    // cuts off what would not fit.
    std::snprintf(line, sizeof line, "frames per second: %.1f (%.2f s)\n", s.framesPerSecond,
                  s.seconds);
    out << line;
    std::snprintf(line, sizeof line, "time per frame: p50 %.2f ms, p99 %.2f ms\n",
                  s.p50Milliseconds, s.p99Milliseconds);
    out << line;
}

nlohmann::ordered_json PlaySummaryJson(const PlaySummary& s) {
    // Lists of pairs that start with a string become JSON objects, the nested one included, and
    // ordered_json keeps the keys in the order written here.
    return {{"frames", s.frames},
            {"prepared", s.prepared},
            {"black", s.black},
            {"dropped", s.dropped},
            {"cancelled", s.cancelled},
            {"withdrawn", s.withdrawn},
            {"rerequested", s.rerequested},
            {"stopped", s.stopped},
            {"hostRenders", s.hostRenders},
            {"hostCancelled", s.hostCancelled},
            {"cacheHits", s.cacheHits},
            {"cacheLookups", s.cacheLookups},
            {"hostDelivered", s.hostDelivered},
            {"toPlayer", s.toPlayer},
            {"injected",
             {{"failed", s.injected.failed},
              {"failedWithFrame", s.injected.failedWithFrame},
              {"noFrame", s.injected.noFrame},
              {"late", s.injected.late}}},
            {"replacements", s.replacements},
            {"failed", s.failed},
            {"lost", s.lost},
            {"lostUnexplained", s.lostUnexplained},
            {"lossAllowance", s.LossAllowance()},
            {"assertReports", s.assertReports},
            {"seconds", s.seconds},
            {"framesPerSecond", s.framesPerSecond},
            {"p50Milliseconds", s.p50Milliseconds},
            {"p99Milliseconds", s.p99Milliseconds}};
}

}  // namespace refhost::program
