// A basic suite standing between the plug-in and the stand-in host, so that a benchmark can
// tell the host's share of a figure from the plug-in's. It hands the plug-in copies of the
// host's suite tables whose every slot forwards to the host; while recording is on, each
// forwarded call is timed, and so is every asynchronous render from its start call until the
// host enters the completion. The host's share of a span of wall time is the union of those
// intervals (renders on several host threads overlap, and the plug-in waits meanwhile).
//
// The plug-in caches suite tables for the whole process, so the proxy is installed once and
// stays: with recording off a slot costs one extra indirect call.
#pragma once

#include <cstdint>

#include "SPBasicSuite.h"

namespace kilnbench {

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

    /// Steady-clock nanoseconds at which the host last entered a render completion (recorded
    /// whether or not recording is on); 0 before the first.
    static int64_t LastDeliveryNanoseconds();

    /// Steady-clock nanoseconds now.
    static int64_t Now();
};

}  // namespace kilnbench
