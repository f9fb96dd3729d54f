// What the benchmarks share: a stand-in host with the plug-in's suite registry started on it
// (in-process, through kiln_static, behind the HostShare proxy), the sequences they play, and
// readings of time and memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "ReferenceHost/Suites/Host.h"
#include "ReferenceHost/Sequence/SequenceModel.h"
#include "RenderRequest.h"
#include "HostShare.h"
#include "RenderSystem.h"
#include "zubmediatypes/TickTime.h"

namespace kilnbench {

/// The timeline every benchmark sequence plays.
constexpr uint32_t kTimelineID = 1;
/// One frame at 24 frames per second, in ticks.
constexpr int64_t kFrame = zubmediatypes::kFrameDuration24;

/// A fresh installed host with its call log off, serving `model`, and the plug-in's registry
/// initialised on it. Render systems and nodes must be dropped before the session ends.
class Session {
public:
    explicit Session(std::shared_ptr<const refhost::SequenceModel> model);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    refhost::Host& Host() { return *host_; }
    /// A software render system for kTimelineID (its first update runs inside).
    boost::shared_ptr<RenderSystem> NewRenderSystem(
        const boost::shared_ptr<RenderSystem>& previous = {});
    /// Every suite call the host has counted since the last ClearCallLog.
    uint64_t HostCalls() const;
    /// The basic suite the plug-in was given (the HostShare proxy over the host's).
    SPBasicSuite* PluginBasicSuite() const { return pluginBasic_; }

private:
    std::unique_ptr<refhost::Host> host_;
    SPBasicSuite* pluginBasic_ = nullptr;
};

/// The bare walk of the host's list of kTimelineID, through the tables the plug-in is given:
/// acquire the list, its hash, its count, every segment's times and hash text parsed into a
/// GUID, release; nothing else. Returns a fold of what it read (0 when the list is missing).
uint64_t WalkSegmentList(const Session& session);

/// The segment kinds of a typical sequence, in the proportions TypicalSequence uses.
struct SequenceMix {
    size_t plain = 0, effect = 0, transition = 0, gap = 0, nested = 0, multicam = 0;
};

/// A sequence of `count` top-level segments of one second each, in a repeating pattern of 50:
/// 24 plain clips, 9 clips with an effect, 10 transitions between two clips, 5 half-second
/// gaps (time no segment covers; each takes the place of a segment), one nested sequence (a
/// clip whose media is timeline 2, itself three clips) and one multicam segment of four
/// cameras. Every clip is a node of its own.
/// With `changed` < count, the clip of that segment (which must be a plain clip) differs from
/// the one the same call without it gives, so exactly that segment's hash changes.
std::shared_ptr<const refhost::SequenceModel> TypicalSequence(size_t count,
                                                              size_t changed = SIZE_MAX,
                                                              SequenceMix* mix = nullptr);
/// An index of a plain clip near the middle of a TypicalSequence of `count`.
size_t MiddlePlainSegment(size_t count);

/// `count` one-frame segments that cycle through `distinct` roots with the same segment
/// hash per root, so that an update builds `distinct` trees and stores `count` records.
std::shared_ptr<const refhost::SequenceModel> RepeatedSequence(size_t count, size_t distinct);

/// The sequence the rendering benchmarks play, 1920x1080 at 24 fps: [0, 1000) frames a
/// matching clip, [1000, 2000) a multicam segment of four cameras showing its program,
/// [2000, 3000) a clip with an effect, which the host renders.
std::shared_ptr<const refhost::SequenceModel> RenderSequence();
/// First frames of RenderSequence's three segments.
constexpr int64_t kMatchingClipFrame = 0;
constexpr int64_t kMulticamFrame = 1000;
constexpr int64_t kHostRenderedFrame = 2000;

/// A request for frame `frame` of a 1920x1080 BGRA sequence at 24 fps.
RenderRequest MakeRequest(int64_t frame, int32_t width = 1920, int32_t height = 1080);

/// Bytes of heap in use (the allocator's own count).
size_t HeapBytes();
/// Resident set size in bytes.
size_t ResidentBytes();
/// Peak resident set size in bytes since the last ResetPeakResident (or the start).
size_t PeakResidentBytes();
/// Makes the peak start again from the current resident set; false when the system refuses.
bool ResetPeakResident();

/// True when the benchmarks run as a smoke test (KILN_BENCH_SMOKE=1): every benchmark once,
/// sizes capped at kSmokeSize, no figure judged.
bool Smoke();
constexpr int64_t kSmokeSize = 2000;
/// `size`, capped in a smoke run.
int64_t Sized(int64_t size);
/// `count` iterations, 1 in a smoke run.
int64_t Repeats(int64_t count);

/// Seconds `action` takes on the steady clock.
template <class Action>
double Seconds(Action&& action) {
    const int64_t start = HostShare::Now();
    action();
    return static_cast<double>(HostShare::Now() - start) * 1e-9;
}

/// Cores that were idle over a sample of `seconds` (from /proc/stat), rounded down, at least
/// 1 and at most the core count; the core count when the system does not say.
int FreeCores(double seconds = 1.0);

/// The nearest-rank percentile (0 < p <= 100) of `values`, which it sorts; 0 when empty.
double Percentile(std::vector<double>& values, double p);

}  // namespace kilnbench
