/*
 * Collects rules, random rates and refusals from the setters and turns the first two into one
 * RenderFaults value each time a render starts. Decide applies the stored rules in the order they
 * were added, then lets DrawRandomFaults fill in what they left open. The render queue keeps that
 * value with its job and passes it to CountInjected once the outcome is known, which tallies the
 * random part alone. Refusals take a separate path: they are looked up by Refused and play no part
 * in Decide. One mutex guards all of this state.
 */
#include "ReferenceHost/Render/RenderControls.h"

#include <algorithm>
#include <stdexcept>

#include "ReferenceHost/Common/RandomDraw.h"

namespace refhost {

namespace {

bool IsRate(double rate) {
    return rate >= 0 && rate <= 1;  // false for NaN too
}

}  // namespace

void RenderControls::AddRule(Rule rule) {
    if (rule.k < 0)
        throw std::invalid_argument("k must not be negative");
    std::lock_guard<std::mutex> lock(mutex_);
    // `seen` starts at 0 here, so k counts from the moment the rule is added: k = 2 added after
    // five starts hits the seventh.
    rules_.push_back(rule);
}

void RenderControls::HoldRenders(int k) {
    AddRule({RuleKind::Hold, k, 0, 0, false, {}});
}

void RenderControls::StopHolding() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Affects later starts only; a render already decided as held stays so until the queue lets it
    // go.
    rules_.erase(std::remove_if(rules_.begin(), rules_.end(),
                                [](const Rule& r) { return r.kind == RuleKind::Hold; }),
                 rules_.end());
}

void RenderControls::FailRenders(int32_t status, bool withFrame, int k) {
    AddRule({RuleKind::Fail, k, 0, status, withFrame, {}});
}

void RenderControls::DeliverNoFrame(int k) {
    AddRule({RuleKind::NoFrame, k, 0, 0, false, {}});
}

void RenderControls::FailAllocations(int k) {
    AddRule({RuleKind::AllocationFailure, k, 0, 0, false, {}});
}

void RenderControls::DelayRenders(std::chrono::milliseconds delay, int k) {
    AddRule({RuleKind::Delay, k, 0, 0, false, delay});
}

void RenderControls::SetRandomFaults(const RandomFaults& faults) {
    // All checks come before the assignment, so a rejected set leaves the previous faults in
    // force.
    if (!IsRate(faults.failRate) || !IsRate(faults.failWithFrameShare) ||
        !IsRate(faults.noFrameRate) || !IsRate(faults.lateRate)) {
        throw std::invalid_argument("random fault rates must lie in [0, 1]");
    }
    // The ordering also keeps the modulus in DrawRandomFaults at 1 or more.
    if (faults.lateMin.count() < 0 || faults.lateMax < faults.lateMin) {
        throw std::invalid_argument("random late delays need 0 <= lateMin <= lateMax");
    }
    if (faults.failStatus == 0)
        throw std::invalid_argument("random failures need a non-zero status");
    std::lock_guard<std::mutex> lock(mutex_);
    randomFaults_ = faults;
}

void RenderControls::RefuseAccelerated(AcceleratedCall call, int32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    refusals_[call] = status;
}

void RenderControls::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.clear();
    refusals_.clear();
    // `injected_` is left alone: its counts run for the object's whole life.
    randomFaults_ = RandomFaults();
}

// Writes `*status` only when it returns true.
bool RenderControls::Refused(AcceleratedCall call, int32_t* status) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = refusals_.find(call);
    if (it == refusals_.end())
        return false;
    *status = it->second;
    return true;
}

RenderFaults RenderControls::Decide(uint64_t startNumber) {
    RenderFaults faults;
    // Launch calls this with the queue's lock held, so nothing under this mutex may call back into
    // the queue.
    std::lock_guard<std::mutex> lock(mutex_);
    for (Rule& rule : rules_) {
        // Counted before the test, so a rule's count advances whether or not it applies. With k =
        // 3 the first two starts are skipped, the third matches and later ones never do.
        ++rule.seen;
        if (rule.k != 0 && rule.seen != rule.k)
            continue;
        switch (rule.kind) {
            case RuleKind::Hold:
                faults.held = true;
                break;
            case RuleKind::Fail:
                // The first matching fail rule sets the status; later ones do not overwrite it.
                if (!faults.fail) {
                    faults.fail = true;
                    faults.failStatus = rule.status;
                    faults.failWithFrame = rule.withFrame;
                }
                break;
            case RuleKind::NoFrame:
                faults.noFrame = true;
                break;
            case RuleKind::Delay:
                // Delays do not add up: rules of 50 ms and 200 ms give 200 ms.
                faults.delay = std::max(faults.delay, rule.delay);
                break;
            case RuleKind::AllocationFailure:
                faults.allocationFailure = true;
                break;
        }
    }
    // Must follow the rules, whose `fail` and `noFrame` it reads to give them precedence.
    DrawRandomFaults(startNumber, &faults);
    return faults;
}

void RenderControls::DrawRandomFaults(uint64_t startNumber, RenderFaults* faults) const {
    const RandomFaults& f = randomFaults_;
    // Depends on nothing but the seed and the start number, so earlier draws cannot influence this
    // render's. Without the offset, a seed equal to the start number would cancel to 0.
    uint64_t state = MixBits(f.seed) ^ MixBits(startNumber + 0x632BE59BD9B4E019ull);
    const auto next = [&state] {
        state += 0x9E3779B97F4A7C15ull;
        return MixBits(state);
    };
    // Every draw is made whatever the rates, so one rate does not shift the others' draws.
    const double fail = UnitDraw(next());
    const double withFrame = UnitDraw(next());
    const double noFrame = UnitDraw(next());
    const double late = UnitDraw(next());
    const uint64_t lateBits = next();
    if (!faults->fail && !faults->noFrame) {
        if (fail < f.failRate) {
            faults->fail = true;
            faults->failStatus = f.failStatus;
            faults->failWithFrame = withFrame < f.failWithFrameShare;
            faults->randomFault = true;
        } else if (noFrame < f.noFrameRate) {
            // Reached only when the fail draw missed: with failRate 0.2 and noFrameRate 0.5, about
            // 0.8 * 0.5 = 40% of renders come out empty.
            faults->noFrame = true;
            faults->randomFault = true;
        }
    }
    if (late < f.lateRate) {
        // The + 1 makes lateMax reachable: 1 to 200 ms gives a span of 200, a remainder of 0 to
        // 199 and so a delay of 1 to 200 ms.
        const uint64_t span = static_cast<uint64_t>((f.lateMax - f.lateMin).count()) + 1;
        const std::chrono::milliseconds drawn =
            f.lateMin + std::chrono::milliseconds(static_cast<int64_t>(lateBits % span));
        faults->delay = std::max(faults->delay, drawn);
        faults->randomLate = true;
    }
}

void RenderControls::CountInjected(const RenderFaults& faults, bool cutShort, bool delivered) {
    if (cutShort)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // `randomFault` separates drawn faults from those a rule set, which are not counted.
    if (faults.randomFault && faults.fail) {
        ++injected_.failed;
        // Goes by the frame actually handed over, since drawing can fail even when `failWithFrame`
        // asked for one.
        if (delivered)
            ++injected_.failedWithFrame;
    } else if (faults.randomFault && faults.noFrame) {
        ++injected_.noFrame;
    }
    if (faults.randomLate)
        ++injected_.late;
}

InjectedFaultCounters RenderControls::InjectedFaults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return injected_;
}

}  // namespace refhost
