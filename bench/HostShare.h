// A basic suite standing between the plug-in and the stand-in host, so that a benchmark can
// tell the host's share of a figure from the plug-in's. It hands the plug-in copies of the
// host's suite tables whose every slot forwards to the host; while recording is on, each
// forwarded call is timed, and so is every asynchronous render from its start call until the
// host enters the completion. The host's share of a span of wall time is the union of those
// intervals (renders on several host threads overlap, and the plug-in waits meanwhile).
//
// The proxy's own work is kept out of what it reports: each recorded interval is shortened by
// the cost of the clock read that bounds it (calibrated once), and nothing of the proxy's
// bookkeeping falls inside an interval. What the proxy adds to the wall time of a recorded
// span is not the plug-in's, so the plug-in's share is taken from spans timed with recording
// off (same work, no timing in the proxy).
//
// The plug-in caches suite tables for the whole process, so the proxy is installed once and
// stays: with recording and delivery stamps off a slot costs one extra indirect call, and a
// render's completion reaches the plug-in directly.
#pragma once

#include <cstdint>
#include <vector>

#include "QPixSuite.h"
#include "SPBasicSuite.h"
#include "VideoSegmentRenderSuite.h"

namespace kilnbench {

/// The arguments of one node render start (render-suite slot 14) as the plug-in made it.
struct NodeRenderCall {
    int32_t requestRenderID = 0;
    uint32_t nodeID = 0;
    int64_t time = 0, segmentTime = 0, frameDuration = 0;
    int32_t width = 0, height = 0;
    uint32_t parNumerator = 0, parDenominator = 0;
    FrameFormatDescriptor format{};
    std::vector<uint32_t> pixelFormats;  ///< what format.pixelFormats pointed at
    RenderOptionsRecord options{};
    bool hasOptions = false;
    int32_t hostFlag = 0;
};

class HostShare {
public:
    /// The proxy basic suite, forwarding from now on to `host` (a Host's BasicSuite()).
    static SPBasicSuite* Wrap(SPBasicSuite* host);

    /// Forgets what was recorded and starts recording.
    static void Start();
    /// Stops recording; what was recorded stays readable.
    static void Stop();
    /// Nanoseconds during which the host was working for the plug-in since Start: the union
    /// of the intervals recorded.
    static int64_t BusyNanoseconds();
    /// Suite calls forwarded while recording.
    static uint64_t Calls();

    /// Whether renders started from now on stamp their delivery (LastDeliveryNanoseconds);
    /// off by default.
    static void StampDeliveries(bool on);
    /// Steady-clock nanoseconds at which the proxy last handed a delivered frame to the
    /// plug-in's completion (renders started while recording or stamping); 0 before the first.
    static int64_t LastDeliveryNanoseconds();
    /// What an empty interval between two clock reads measures (nanoseconds): the share of
    /// each recorded interval that is the proxy's own clock read, taken off every interval.
    static int64_t ClockReadNanoseconds();

    /// Keeps the arguments of the next node render the plug-in starts (NodeRenderCall).
    static void CaptureNextNodeRender();
    /// The captured arguments; false when none were captured since CaptureNextNodeRender.
    static bool CapturedNodeRender(NodeRenderCall* call);
    /// The host's own tables (not the proxy's), for driving the host without the plug-in;
    /// null before the plug-in acquired them.
    static const VideoSegmentRenderSuite* HostRenderSuite();
    static const QPixSuite* HostQPixSuite();

    /// Steady-clock nanoseconds now.
    static int64_t Now();
};

}  // namespace kilnbench
