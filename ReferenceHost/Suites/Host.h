// The stand-in host: hands out the six suites through its basic suite, serves the segment
// suite over a SequenceModel, logs every suite call, injects faults on request and accounts
// for every handle it hands out.
//
// Routing. The plug-in is loaded once per process and keeps the suite pointers it cached
// across Terminate, so the suite tables are static for the whole process. Every suite call is
// routed to the Host currently installed (Install(); the test fixture installs a fresh one per
// test); with none installed a call answers kNoHostInstalled. The basic suite is the exception:
// each Host has a table of its own (up to kBasicSuitePoolSize live hosts; later ones share one
// that routes to the installed host), so two hosts give two distinct basic suites.
//
// Suites. "Vellum Video Segment Suite" 6 and "Quarry Memory Manager Suite" 4 are served by
// SegmentSuiteService; render-suite slots 15 and 17 (the hash of a node or operator for a
// request) by the host itself; the other slots of the render suite, the accelerated renderer,
// QPix and the QPix cache by the host's SuiteBackends, which fail every call until real ones
// are added (SuiteBackends.h says how). A new slot of an existing table: add its trampoline
// next to the others in SuiteTables.cpp, through Gated (which calls Host::EnterCall first and
// the backend operation after) or Serve. Both run the slot inside the tables' one guard: an
// exception from the host's own code answers kResultFailure and is recorded as a handle
// problem, so none unwinds into the plug-in.
//
// Every function here and every suite function is safe to call from several threads at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ReferenceHost/Suites/HandleTable.h"
#include "ReferenceHost/Sequence/SequenceModel.h"
#include "ReferenceHost/Suites/SuiteBackends.h"
#include "SPBasicSuite.h"

namespace refhost {

class SegmentSuiteService;

/// The suites a host hands out, and its basic suite.
enum class SuiteId : uint8_t {
    Basic,
    VideoSegment,
    VideoSegmentRender,
    AcceleratedRender,
    QPix,
    QPixCache,
    MemoryManager,
    kCount
};

/// "SPBasicSuite" for the basic suite, otherwise the suite's name.
const char* SuiteName(SuiteId suite);
/// The suite named `name` (a suite name or "SPBasicSuite"); throws std::invalid_argument.
SuiteId SuiteByName(const std::string& name);

/// Answer of a suite call when no host is installed.
constexpr int32_t kNoHostInstalled = -100;
/// Answer of the basic suite to an unknown name or version, or to a refused suite.
constexpr int32_t kSuiteUnavailable = -2;
/// Answer of a segment-suite slot to an unknown node, list or timeline, or to an index out of
/// range (the plug-in treats every non-zero status as "no such thing").
constexpr int32_t kBadHandle = -3;
/// Number of hosts that get a basic suite of their own.
constexpr size_t kBasicSuitePoolSize = 16;

/// One logged suite call. `suite` is as SuiteName gives it; `detail` names the arguments, e.g.
/// "node=5 key=ClipNode::ClipSpeed" (slot 15), "list=2 index=0" (slot 6), "name=<suite> v=6"
/// (basic suite); see the slot implementations for each form.
struct CallRecord {
    std::string suite;
    int slot = 0;
    std::string detail;
};

/// One acquire (slot 0) or release (slot 1) of the basic suite.
struct SuiteEvent {
    bool acquire = false;
    std::string name;  ///< "" when the caller passed null
    int32_t version = 0;
    int32_t result = 0;
};

/// One call of segment-suite slots 22 (variant 0), 23 (1) or 24 (2).
struct SegmentListAcquisition {
    int variant = 0;
    uint32_t timelineID = 0;
    std::string qualifier;  ///< "" when null
    bool qualifierNull = false;
    uint32_t segmentsID = 0;  ///< 0 when the call failed
    int32_t result = 0;
};

/// What the host's faults say about one suite call (Host::EnterCall).
struct CallGate {
    bool fail = false;  ///< answer `status` and do nothing else
    int32_t status = 0;
    bool unterminated = false;  ///< fill text buffers completely, without a zero byte
};

/// A host node behind a handed-out node ID.
struct NodeRef {
    const SequenceModel* model = nullptr;
    SequenceModel::NodeIndex index = SequenceModel::kNoNode;
    const SequenceModel::Node* node = nullptr;
};

class Host {
public:
    Host();
    /// Uninstalls the host if it is installed.
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    /// The sequences served from now on. IDs and lists handed out earlier keep the model they
    /// came from, so a test can change the sequence between two updates.
    void SetModel(std::shared_ptr<const SequenceModel> model);
    /// The current model, or null.
    std::shared_ptr<const SequenceModel> Model() const;

    /// This host's basic suite, to hand to the plug-in's Initialize.
    SPBasicSuite* BasicSuite();
    /// Routes every suite call to this host.
    void Install();
    /// Stops routing to this host (no-op when another host is installed).
    void Uninstall();
    /// The installed host, or null.
    static Host* Current();

    // ---- Suite acquisition ----------------------------------------------------------------
    /// Makes the basic suite refuse (kSuiteUnavailable) `name` at `version`.
    void RefuseSuite(const std::string& name, int32_t version);
    /// Every acquire and release, in order.
    std::vector<SuiteEvent> SuiteEvents() const;
    /// True when every (name, version) acquired, refused ones included, was released exactly
    /// once after it was acquired; otherwise false, and *why says what is wrong.
    bool SuitesBalanced(std::string* why = nullptr) const;

    // ---- Faults ---------------------------------------------------------------------------
    /// Makes slot `slot` of the suite named `suiteName` ("SPBasicSuite" included) answer
    /// `status` without doing anything: every call when k is 0, otherwise only the k-th call
    /// counted from now.
    void FailSlot(const std::string& suiteName, int slot, int k = 0, int32_t status = -1);
    /// Makes segment-suite slot 15 report `key` missing on every node.
    void OmitProperty(const std::string& key);
    /// Makes segment-suite slot 15 report `key` missing on the node named `nodeName`.
    void OmitProperty(const std::string& nodeName, const std::string& key);
    /// Makes the slot fill its text buffers completely with no zero byte (the hash buffers of
    /// segment-suite slots 4, 6 and 9, the type-name buffer of slot 9, the hash buffer of
    /// render-suite slots 15 and 17): every call when k is 0, otherwise the k-th from now.
    void LeaveTextUnterminated(const std::string& suiteName, int slot, int k = 0);
    /// Makes the slot throw std::bad_alloc from inside the host, as an allocation failure in
    /// its implementation would (the table answers kResultFailure and records a problem):
    /// every call when k is 0, otherwise the k-th from now.
    void ThrowInSlot(const std::string& suiteName, int slot, int k = 0);
    /// Removes every fault, omission, refusal and unterminated-text control.
    void ClearFaults();

    // ---- Call log -------------------------------------------------------------------------
    /// The logged calls, oldest first (at most the log limit; counts are always complete).
    std::vector<CallRecord> CallLog() const;
    /// Number of calls of a slot since the last ClearCallLog; the name as for FailSlot.
    size_t CountCalls(const std::string& suiteName, int slot) const;
    /// Number of logged calls of a slot whose detail contains `detailPart`.
    size_t CountCalls(const std::string& suiteName, int slot, const std::string& detailPart) const;
    /// Empties the log and zeroes the counts.
    void ClearCallLog();
    /// Keeps at most `limit` records (default 1 000 000); 0 turns the log off.
    void SetCallLogLimit(size_t limit);
    /// Every segment-list acquisition, in order.
    std::vector<SegmentListAcquisition> SegmentListAcquisitions() const;

    // ---- Accounting -----------------------------------------------------------------------
    /// Everything wrong so far: unreleased node IDs, lists, property texts, render IDs, frame
    /// buffers; releases of unknown or already released handles; suite balance problems.
    std::vector<std::string> HandleProblems() const;
    /// Forgets live handles and recorded handle problems (for tests that caused them on
    /// purpose); the suite balance is kept.
    void ResetAccounting();
    /// Forgets the suite balance: acquisitions and releases so far no longer count.
    void ResetSuiteBalance();
    /// Forgets what the host was given and what it recorded, as if it were new: the model and
    /// every model it kept, the faults, the call log and counts, the suite events and balance,
    /// the segment lists and property texts, and the handle accounting (read HandleProblems
    /// first). The backends and the call-log limit stay. Only while no suite call is running
    /// and nothing handed out is still in use; a host kept across cases calls it between them,
    /// so that what one case allocated is freed before the next.
    void Forget();
    /// The handle table, for suite implementations.
    HandleTable& Handles() { return handles_; }
    const HandleTable& Handles() const { return handles_; }

    // ---- Test helpers ---------------------------------------------------------------------
    /// A fresh node ID for the node named `nodeName` of the current model, as if a segment
    /// suite slot had handed it out; the plug-in must release it through slot 8. Throws
    /// std::invalid_argument when there is no such node.
    uint32_t IssueNodeID(const std::string& nodeName);

    // ---- For suite implementations --------------------------------------------------------
    /// Counts and logs a call and applies the faults set for its slot. `detail` is the call's
    /// detail text, or a function returning it that is called only when the call is logged:
    /// with the log off or full and no faults set, a call costs a few atomic operations.
    template <class Detail>
    CallGate EnterCall(SuiteId suite, int slot, Detail&& detail);
    /// A fresh node ID for node `index` of `model` (which must be one this host served).
    uint32_t IssueNode(const SequenceModel* model, SequenceModel::NodeIndex index);
    /// The node behind a live node ID.
    bool ResolveNode(uint32_t nodeID, NodeRef* out) const;
    /// Whether an OmitProperty control hides `key` of `node`.
    bool PropertyOmitted(const SequenceModel::Node& node, const std::string& key) const;
    /// Keeps `model` alive for the host's life and returns it; used for every model served.
    const SequenceModel* Retain(std::shared_ptr<const SequenceModel> model);

    SegmentSuiteService& Segments() { return *segments_; }
    RenderSuiteBackend& RenderBackend() { return *backends_.render; }
    AcceleratedRenderBackend& AcceleratedBackend() { return *backends_.accelerated; }
    QPixBackend& QPix() { return *backends_.qpix; }
    QPixCacheBackend& QPixCache() { return *backends_.qpixCache; }
    /// Replaces the backends; only while no suite call is running. Null members keep theirs.
    void SetBackends(SuiteBackends backends);

    /// Basic-suite slots 0 and 1 of this host.
    int32_t AcquireSuite(const char* name, int32_t version, const void** suite);
    int32_t ReleaseSuite(const char* name, int32_t version);

private:
    static constexpr int kMaxSlots = 32;
    static constexpr size_t kSuites = static_cast<size_t>(SuiteId::kCount);

    struct FaultRule {
        SuiteId suite;
        int slot;
        int k;     // 0 = every call
        int seen;  // calls of the slot since the rule was set
        bool unterminated;
        bool throws;
        int32_t status;
    };
    struct LogEntry {
        SuiteId suite;
        int slot;
        std::string detail;
    };
    struct Balance {
        bool outstanding = false;
    };

    std::vector<std::string> BalanceProblems() const;
    // The parts of EnterCall.
    void CountCall(SuiteId suite, int slot);
    bool LogHasRoom() const {
        return logSize_.load(std::memory_order_relaxed) < logLimit_.load(std::memory_order_relaxed);
    }
    void LogCall(SuiteId suite, int slot, std::string detail);
    CallGate ApplyFaults(SuiteId suite, int slot);

    size_t basicSlot_;
    HandleTable handles_;
    std::unique_ptr<SegmentSuiteService> segments_;
    SuiteBackends backends_;

    mutable std::mutex modelMutex_;
    std::shared_ptr<const SequenceModel> model_;
    std::deque<std::shared_ptr<const SequenceModel>> retained_;

    mutable std::mutex faultMutex_;
    std::atomic<bool> faultsActive_{false};
    std::vector<FaultRule> faultRules_;
    std::set<std::string> omittedEverywhere_;
    std::set<std::pair<std::string, std::string>> omittedOnNode_;
    std::set<std::pair<std::string, int32_t>> refused_;

    mutable std::mutex logMutex_;
    std::vector<LogEntry> log_;
    // Written under logMutex_; read without it first, so that a call need not take the mutex
    // when nothing will be logged.
    std::atomic<size_t> logSize_{0};
    std::atomic<size_t> logLimit_{1000000};
    std::atomic<uint64_t> counts_[kSuites][kMaxSlots];

    mutable std::mutex suiteMutex_;
    std::vector<SuiteEvent> suiteEvents_;
    std::map<std::pair<std::string, int32_t>, Balance> balance_;
    std::vector<std::string> balanceProblems_;
};

template <class Detail>
CallGate Host::EnterCall(SuiteId suite, int slot, Detail&& detail) {
    CountCall(suite, slot);
    if (LogHasRoom()) {
        if constexpr (std::is_invocable_v<Detail&>)
            LogCall(suite, slot, std::string(detail()));
        else
            LogCall(suite, slot, std::string(std::forward<Detail>(detail)));
    }
    return ApplyFaults(suite, slot);
}

}  // namespace refhost
