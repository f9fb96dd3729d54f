// Plays a range of the sequence as a player does: frames are requested ahead of the play
// position, prepared in order (by one or more threads), and frames that are no longer wanted
// (dropped for lateness, or left over when playing stops early) are cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "ReferenceHost/Program/FrameRenderer.h"
#include "ReferenceHost/Program/HostSession.h"

namespace refhost::program {

struct PlayOptions {
    int64_t from = 0;  ///< frames starting in [from, to) are played
    int64_t to = 0;
    int loops = 1;          ///< times the range is played (later loops find the host's cache)
    int threads = 1;        ///< threads preparing frames
    int lookahead = 0;      ///< frames requested ahead of the play position; 0: 2 * threads + 2
    bool realtime = false;  ///< keep to the sequence's rate, dropping frames that are late
    /// Where progress goes; null for none. With `progressBar` one line is redrawn (a
    /// terminal), otherwise a plain line every tenth of the range.
    std::ostream* progress = nullptr;
    bool progressBar = false;
    /// Set (from any thread, a signal handler included) to stop playing; may be null.
    const std::atomic<bool>* stop = nullptr;
};

struct PlaySummary {
    uint64_t frames = 0;        ///< frames of the range, times the loops
    uint64_t prepared = 0;      ///< frames rendered through RenderFrame
    uint64_t black = 0;         ///< prepared without a frame (gaps, missing media)
    uint64_t failed = 0;        ///< RenderFrame answered a failure
    uint64_t dropped = 0;       ///< not prepared because they were late
    uint64_t cancelled = 0;     ///< requested, then cancelled (dropped or left over)
    uint64_t hostRenders = 0;   ///< renders the host started meanwhile
    uint64_t cacheLookups = 0;  ///< frames the plug-in looked for in the host's frame cache
    uint64_t cacheHits = 0;     ///< frames it found there
    uint64_t assertReports = 0;
    bool stopped = false;  ///< the stop flag ended the play early
    double seconds = 0;
    double framesPerSecond = 0;  ///< prepared frames per second of wall time
    double p50Milliseconds = 0;  ///< time per frame: RenderFrame once it was its turn
    double p99Milliseconds = 0;
};

/// Plays `options`' range with `renderer`.
PlaySummary Play(HostSession& session, FrameRenderer& renderer, const PlayOptions& options);

/// The summary as the program prints it.
void PrintPlaySummary(std::ostream& out, const PlaySummary& summary);

/// The nearest-rank percentile (0 < p <= 100) of `values`, which it sorts; 0 when empty.
double Percentile(std::vector<double>& values, double p);

}  // namespace refhost::program
