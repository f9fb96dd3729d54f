// The render service's fault and timing controls: rules that hold, fail, empty or delay the
// renders started from now on (every one, or only the k-th), faults drawn at random for each
// render, and refusals of accelerated calls.
//
// Random faults. SetRandomFaults makes a share of the renders fail (some handing a frame buffer
// along anyway), complete without a frame, or deliver late, drawn for each render from the
// seed and the render's start number, so a run repeats as far as its threads start renders in
// the same order. Rules take precedence over the draw.
//
// Every function is safe to call from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace refhost {

/// Completion status of renders that random faults fail (RandomFaults::failStatus).
constexpr int32_t kRenderFaulted = -12;

/// Faults drawn at random for each render started (SetRandomFaults). A render fails with
/// probability `failRate`; otherwise it completes without a frame with probability
/// `noFrameRate`. Independently, it is delivered late with probability `lateRate`, after a
/// delay drawn evenly from [lateMin, lateMax].
struct RandomFaults {
    uint64_t seed = 0;
    double failRate = 0;
    double failWithFrameShare = 0.5;  ///< share of the failures that carry a frame buffer
    int32_t failStatus = kRenderFaulted;
    double noFrameRate = 0;
    double lateRate = 0;
    std::chrono::milliseconds lateMin{1};
    std::chrono::milliseconds lateMax{200};
};

/// What random faults did to completed renders since the renderer was made, counted before
/// the completion is called. A render that a cancel or the shutdown cut short is not counted:
/// its fault did not reach the plug-in.
struct InjectedFaultCounters {
    uint64_t failed = 0;           ///< completed with the fail status (with a frame or not)
    uint64_t failedWithFrame = 0;  ///< of those, completions that carried a frame buffer
    uint64_t noFrame = 0;          ///< completed with status 0 and no frame buffer
    uint64_t late = 0;             ///< delivered after a drawn delay
};

/// Accelerated-renderer calls that RefuseAccelerated can make refuse.
enum class AcceleratedCall : uint8_t { Open, Start, Cancel, Close };

/// What the controls decided for one render when it started.
struct RenderFaults {
    bool held = false;
    bool fail = false;
    int32_t failStatus = 0;
    bool failWithFrame = false;
    bool noFrame = false;
    bool allocationFailure = false;  ///< allocating the frame buffer throws std::bad_alloc
    bool randomFault = false;        ///< fail or noFrame came from the random faults
    bool randomLate = false;
    std::chrono::milliseconds delay{0};  ///< delivered no earlier than this after the start
};

class RenderControls {
public:
    RenderControls() = default;
    RenderControls(const RenderControls&) = delete;
    RenderControls& operator=(const RenderControls&) = delete;

    // ---- Rules (k = 0: every render started from now on; k > 0: only the k-th) ------------
    void HoldRenders(int k);
    /// Ends the hold rules.
    void StopHolding();
    void FailRenders(int32_t status, bool withFrame, int k);
    void DeliverNoFrame(int k);
    void FailAllocations(int k);
    void DelayRenders(std::chrono::milliseconds delay, int k);
    /// Throws std::invalid_argument for a rate outside [0, 1], a negative delay, lateMax <
    /// lateMin or a fail status of 0.
    void SetRandomFaults(const RandomFaults& faults);
    /// Makes an accelerated call answer `status`.
    void RefuseAccelerated(AcceleratedCall call, int32_t status);
    /// Ends every rule, every refusal and the random faults.
    void Clear();

    // ---- For the renderer -----------------------------------------------------------------
    /// The faults of the render started as number `startNumber` (counted from 0); counts the
    /// render against every rule. The caller serializes starts so that numbers and rule counts
    /// agree.
    RenderFaults Decide(uint64_t startNumber);
    /// Whether `call` is refused, and with which status.
    bool Refused(AcceleratedCall call, int32_t* status) const;
    /// Counts what the random faults did to a render that completed (`cutShort`: a cancel or
    /// the shutdown decided its outcome instead; `delivered`: it carried a frame).
    void CountInjected(const RenderFaults& faults, bool cutShort, bool delivered);
    InjectedFaultCounters InjectedFaults() const;

private:
    enum class RuleKind : uint8_t { Hold, Fail, NoFrame, Delay, AllocationFailure };
    struct Rule {
        RuleKind kind;
        int k;
        int seen;
        int32_t status;
        bool withFrame;
        std::chrono::milliseconds delay;
    };

    void AddRule(Rule rule);
    void DrawRandomFaults(uint64_t startNumber, RenderFaults* faults) const;

    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
    RandomFaults randomFaults_;
    InjectedFaultCounters injected_;
    std::map<AcceleratedCall, int32_t> refusals_;
};

}  // namespace refhost
