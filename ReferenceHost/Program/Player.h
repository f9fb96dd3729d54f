// Plays a range of the sequence as a player does: frames are requested ahead of the play
// position, prepared in order (by one or more threads), and frames that are no longer wanted
// (dropped for lateness, withdrawn, or left over when playing stops early) are cancelled.
// For soaks it can also withdraw requests at random, replace the render system while playing
// and loop for a given time; its summary then says whether every frame that should have come
// back did.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ReferenceHost/Program/FrameRenderer.h"
#include "ReferenceHost/Program/HostSession.h"
#include "ReferenceHost/Render/RenderService.h"

namespace refhost::program {

struct PlayOptions {
    int64_t from = 0;  ///< frames starting in [from, to) are played
    int64_t to = 0;
    /// Times the range is played (later loops find the host's cache); 0 with `duration`:
    /// as often as the time allows.
    int loops = 1;
    double duration = 0;    ///< seconds after which no further frame is begun; 0: no limit
    int threads = 1;        ///< threads preparing frames
    int lookahead = 0;      ///< frames requested ahead of the play position; 0: 2 * threads + 2
    bool realtime = false;  ///< keep to the sequence's rate, dropping frames that are late
    /// Share of the requested frames withdrawn (cancelled) before their turn, half of them
    /// at once and half when their turn comes; half of the withdrawn are requested again, in
    /// a new frame store, and played.
    double cancelRate = 0;
    int replaceEvery = 0;  ///< replace the render system after every N prepared frames; 0: never
    uint64_t seed = 0;     ///< what the withdrawals are drawn from
    /// Where progress goes; null for none. With `progressBar` one line is redrawn (a
    /// terminal), otherwise a plain line every tenth of the range (of each loop with
    /// `duration`).
    std::ostream* progress = nullptr;
    bool progressBar = false;
    /// Set (from any thread, a signal handler included) to stop playing; may be null.
    const std::atomic<bool>* stop = nullptr;
};

struct PlaySummary {
    uint64_t frames = 0;       ///< frames of the range times the loops (begun ones with a duration)
    uint64_t prepared = 0;     ///< frames rendered through RenderFrame
    uint64_t black = 0;        ///< prepared without a frame (gaps, missing media)
    uint64_t failed = 0;       ///< RenderFrame answered a failure, or no record covered the time
    uint64_t uncovered = 0;    ///< of the failed: times no record covered
    uint64_t dropped = 0;      ///< not prepared because they were late
    uint64_t cancelled = 0;    ///< CancelFrame calls: dropped, withdrawn or left over
    uint64_t withdrawn = 0;    ///< of the cancelled: withdrawn at random
    uint64_t rerequested = 0;  ///< of the withdrawn: requested again and prepared
    uint64_t hostRenders = 0;  ///< renders the host started meanwhile
    uint64_t hostCancelled = 0;  ///< of them, live renders that a cancel reached
    uint64_t cacheLookups = 0;   ///< frames the plug-in looked for in the host's frame cache
    uint64_t cacheHits = 0;      ///< frames it found there
    /// Frame buffers the host handed the plug-in: renders that came back with one, and
    /// cache hits.
    uint64_t hostDelivered = 0;
    uint64_t toPlayer = 0;           ///< RenderFrame results that carried a frame
    InjectedFaultCounters injected;  ///< the host's random faults meanwhile
    uint64_t replacements = 0;       ///< render systems replaced while playing
    uint64_t replaceFailures = 0;    ///< replacements the plug-in refused or failed to update
    /// Prepared frames that failed, or came back without a frame for a segment with pixels
    /// (a root that is not a black video source).
    uint64_t lost = 0;
    /// Of the lost, those whose frame store saw no host render come back without a frame:
    /// nothing the host did explains them.
    uint64_t lostUnexplained = 0;
    uint64_t assertReports = 0;
    bool stopped = false;  ///< the stop flag ended the play early
    double seconds = 0;
    double framesPerSecond = 0;  ///< prepared frames per second of wall time
    double p50Milliseconds = 0;  ///< time per frame: RenderFrame once it was its turn
    double p99Milliseconds = 0;

    /// Faulted renders that may each have cost one frame: injected failures and no-frames.
    /// A frame's renders are its own (every frame has its own frame store), so no fault can
    /// cost two frames.
    uint64_t LossAllowance() const { return injected.failed + injected.noFrame; }
};

/// Plays `options`' range with `renderer`.
PlaySummary Play(HostSession& session, FrameRenderer& renderer, const PlayOptions& options);

/// What the summary shows to have gone wrong, one line each; empty when the play passed:
/// no time without a record, no lost frame without a failed render of its own, no more lost
/// frames than the injected faults allow (so none without faults), no assertion report
/// without faults, every replacement made.
std::vector<std::string> PlayProblems(const PlaySummary& summary);

/// The summary as the program prints it.
void PrintPlaySummary(std::ostream& out, const PlaySummary& summary);

/// The same summary as JSON, for scripts.
nlohmann::ordered_json PlaySummaryJson(const PlaySummary& summary);

/// The nearest-rank percentile (0 < p <= 100) of `values`, which it sorts; 0 when empty.
double Percentile(std::vector<double>& values, double p);

}  // namespace refhost::program
