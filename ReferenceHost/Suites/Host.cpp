/*
 * Keeps the state behind the suite tables: which host is installed, the models it serves, its
 * fault rules, its call log and its suite balance. A call passes through EnterCall, which counts
 * it, logs it and then applies the faults; the caller must obey the returned gate before doing any
 * work. Node IDs are entries in the handle table whose payload points into a model, so they
 * resolve only while that model is retained. Models, faults, log and suite balance each have their
 * own mutex, and no function here holds two of them at once, which rules out lock-order deadlocks
 * between them.
 */
#include "ReferenceHost/Suites/Host.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "ReferenceHost/Suites/SegmentSuiteService.h"
#include "ReferenceHost/Suites/SuiteTables.h"

namespace refhost {

namespace {

// Shared by all threads of the process. The release store in Install pairs with the acquire load
// in Current, so a thread that sees the pointer also sees the setup done before Install.
std::atomic<Host*> gInstalled{nullptr};

// Indexed by the numeric value of SuiteId, so the order must match the enum. The assertion below
// catches a missing or extra name, but not two swapped ones.
const char* const kSuiteNames[] = {
    "SPBasicSuite",
    "Vellum Video Segment Suite",
    "Vellum Video Segment Render Suite",
    "Vellum Accelerated Render Invocation Suite",
    "Quarry QPix Suite",
    "Quarry QPix Cache Suite",
    "Quarry Memory Manager Suite",
};
static_assert(sizeof kSuiteNames / sizeof kSuiteNames[0] == static_cast<size_t>(SuiteId::kCount),
              "one name per suite");

std::string SuiteLabel(const std::string& name, int32_t version) {
    return "\"" + name + "\" version " + std::to_string(version);
}

}  // namespace

const char* SuiteName(SuiteId suite) {
    const auto i = static_cast<size_t>(suite);
    return i < static_cast<size_t>(SuiteId::kCount) ? kSuiteNames[i] : "?";
}

SuiteId SuiteByName(const std::string& name) {
    // Starts at 0, so the basic suite can be named here too; fault and count functions rely on
    // that to address its slots.
    for (size_t i = 0; i < static_cast<size_t>(SuiteId::kCount); ++i) {
        if (name == kSuiteNames[i])
            return static_cast<SuiteId>(i);
    }
    throw std::invalid_argument("unknown suite name \"" + name + "\"");
}

// Members are built in declaration order, so the segment service receives a host whose handle
// table exists but whose backends, mutexes, model and log do not yet; its constructor must not use
// those.
Host::Host()
    : basicSlot_(ClaimBasicSuite(this)),
      segments_(std::make_unique<SegmentSuiteService>(*this)),
      backends_(MakeDefaultBackends()) {
    // The counters have no initializer in the class, so they get their starting zero here.
    for (auto& suite : counts_) {
        for (auto& count : suite)
            count.store(0, std::memory_order_relaxed);
    }
}

// The body runs before any member is destroyed, so routing to this host ends and its basic-suite
// slot is given back while the members are still intact.
Host::~Host() {
    Uninstall();
    FreeBasicSuite(basicSlot_);
}

// A null model is accepted and leaves the host with no current sequence; models retained earlier
// stay alive.
void Host::SetModel(std::shared_ptr<const SequenceModel> model) {
    // Must come before the lock below: Retain takes the same non-recursive mutex, and calling it
    // with the lock held would deadlock.
    if (model)
        Retain(model);
    std::lock_guard<std::mutex> lock(modelMutex_);
    model_ = std::move(model);
}

std::shared_ptr<const SequenceModel> Host::Model() const {
    std::lock_guard<std::mutex> lock(modelMutex_);
    return model_;
}

// Compares by address, so setting the same model twice keeps one entry. The raw pointer stays
// valid until Forget or the host's destruction, which is what lets node IDs store it without
// owning it.
const SequenceModel* Host::Retain(std::shared_ptr<const SequenceModel> model) {
    std::lock_guard<std::mutex> lock(modelMutex_);
    const SequenceModel* raw = model.get();
    for (const auto& kept : retained_) {
        if (kept.get() == raw)
            return raw;
    }
    retained_.push_back(std::move(model));
    return raw;
}

SPBasicSuite* Host::BasicSuite() {
    return BasicSuiteAt(basicSlot_);
}

void Host::Install() {
    gInstalled.store(this, std::memory_order_release);
}

void Host::Uninstall() {
    Host* self = this;
    // Clears the pointer only if it still names this host. On failure the exchange writes the
    // other host into the local variable, which is discarded.
    gInstalled.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

Host* Host::Current() {
    return gInstalled.load(std::memory_order_acquire);
}

// ---- Suite acquisition ------------------------------------------------------------------------

int32_t Host::AcquireSuite(const char* name, int32_t version, const void** suite) {
    // A null name is stored as an empty string in events and balance, while the logged detail
    // still shows it as (null).
    const std::string text = name ? name : "";
    // May throw for a ThrowInSlot rule; the call is then counted and possibly logged, but leaves
    // no suite event and no change in the balance.
    const CallGate gate = EnterCall(SuiteId::Basic, kSPBasicSuite_AcquireSuite, [&] {
        return "name=" + (name ? text : "(null)") + " v=" + std::to_string(version);
    });
    int32_t result = kSuiteUnavailable;
    const void* table = nullptr;
    if (gate.fail) {
        result = gate.status;
    } else if (name != nullptr) {
        // Begins at 1 to skip the basic suite, which cannot be acquired through itself. Name and
        // version must both match exactly.
        for (size_t i = 1; i < static_cast<size_t>(SuiteId::kCount); ++i) {
            const auto id = static_cast<SuiteId>(i);
            if (text == kSuiteNames[i] && version == SuiteVersion(id))
                table = SuiteTable(id);
        }
        bool refused = false;
        {
            // Refusals are read straight from the set without looking at faultsActive_, which is
            // why RefuseSuite need not set that flag.
            std::lock_guard<std::mutex> lock(faultMutex_);
            refused = refused_.count({text, version}) != 0;
        }
        if (table != nullptr && !refused)
            result = 0;
    }
    // On failure the caller's pointer is overwritten with null, so it cannot keep an older table
    // by accident.
    if (suite != nullptr)
        *suite = result == 0 ? table : nullptr;

    std::lock_guard<std::mutex> lock(suiteMutex_);
    suiteEvents_.push_back({true, text, version, result});
    // Marked even when the acquire failed, so a failed acquire also has to be released. This is a
    // flag, not a count: two acquires followed by one release are settled, and a second release is
    // reported as already released.
    balance_[{text, version}].outstanding = true;
    return result;
}

int32_t Host::ReleaseSuite(const char* name, int32_t version) {
    const std::string text = name ? name : "";
    const CallGate gate = EnterCall(SuiteId::Basic, kSPBasicSuite_ReleaseSuite, [&] {
        return "name=" + (name ? text : "(null)") + " v=" + std::to_string(version);
    });
    // An injected failure returns before anything is recorded, so the suite stays outstanding and
    // is still reported until a later release succeeds.
    if (gate.fail)
        return gate.status;
    std::lock_guard<std::mutex> lock(suiteMutex_);
    // Recorded as successful first; the branch below changes the result of this same entry if the
    // release turns out to be invalid.
    suiteEvents_.push_back({false, text, version, 0});
    const auto it = balance_.find({text, version});
    if (it == balance_.end() || !it->second.outstanding) {
        balanceProblems_.push_back(
            "release of " + SuiteLabel(text, version) +
            (it == balance_.end() ? ", which was never acquired" : ", which was already released"));
        suiteEvents_.back().result = kSuiteUnavailable;
        return kSuiteUnavailable;
    }
    it->second.outstanding = false;
    return 0;
}

std::vector<SuiteEvent> Host::SuiteEvents() const {
    std::lock_guard<std::mutex> lock(suiteMutex_);
    return suiteEvents_;
}

std::vector<std::string> Host::BalanceProblems() const {
    std::lock_guard<std::mutex> lock(suiteMutex_);
    std::vector<std::string> problems = balanceProblems_;
    // Suites still outstanding are computed on each query and not stored, so they vanish from the
    // result once released, whereas bad releases stay until the balance is reset.
    for (const auto& entry : balance_) {
        if (entry.second.outstanding) {
            problems.push_back(SuiteLabel(entry.first.first, entry.first.second) +
                               " was acquired but not released");
        }
    }
    return problems;
}

bool Host::SuitesBalanced(std::string* why) const {
    const std::vector<std::string> problems = BalanceProblems();
    if (why) {
        why->clear();
        for (const std::string& p : problems)
            *why += (why->empty() ? "" : "; ") + p;
    }
    return problems.empty();
}

void Host::RefuseSuite(const std::string& name, int32_t version) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    refused_.insert({name, version});
}

// ---- Faults -----------------------------------------------------------------------------------

void Host::FailSlot(const std::string& suiteName, int slot, int k, int32_t status) {
    // Resolved before the lock is taken, so an unknown name throws without leaving a partial rule
    // behind.
    const SuiteId suite = SuiteByName(suiteName);
    if (slot < 0 || slot >= kMaxSlots || k < 0)
        throw std::invalid_argument("bad slot or k");
    std::lock_guard<std::mutex> lock(faultMutex_);
    // The fields are positional: suite, slot, k, seen, unterminated, throws, status. Starting seen
    // at 0 makes k count from this moment, whatever calls came before.
    faultRules_.push_back({suite, slot, k, 0, false, false, status});
    faultsActive_.store(true, std::memory_order_release);
}

void Host::LeaveTextUnterminated(const std::string& suiteName, int slot, int k) {
    const SuiteId suite = SuiteByName(suiteName);
    if (slot < 0 || slot >= kMaxSlots || k < 0)
        throw std::invalid_argument("bad slot or k");
    std::lock_guard<std::mutex> lock(faultMutex_);
    faultRules_.push_back({suite, slot, k, 0, true, false, 0});
    faultsActive_.store(true, std::memory_order_release);
}

void Host::ThrowInSlot(const std::string& suiteName, int slot, int k) {
    const SuiteId suite = SuiteByName(suiteName);
    if (slot < 0 || slot >= kMaxSlots || k < 0)
        throw std::invalid_argument("bad slot or k");
    std::lock_guard<std::mutex> lock(faultMutex_);
    faultRules_.push_back({suite, slot, k, 0, false, true, 0});
    faultsActive_.store(true, std::memory_order_release);
}

void Host::OmitProperty(const std::string& key) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    omittedEverywhere_.insert(key);
    faultsActive_.store(true, std::memory_order_release);
}

void Host::OmitProperty(const std::string& nodeName, const std::string& key) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    omittedOnNode_.insert({nodeName, key});
    faultsActive_.store(true, std::memory_order_release);
}

void Host::ClearFaults() {
    std::lock_guard<std::mutex> lock(faultMutex_);
    faultRules_.clear();
    omittedEverywhere_.clear();
    omittedOnNode_.clear();
    refused_.clear();
    faultsActive_.store(false, std::memory_order_release);
}

bool Host::PropertyOmitted(const SequenceModel::Node& node, const std::string& key) const {
    // Lets lookups skip the mutex while no fault is set. The flag is raised by any slot rule or
    // omission and lowered only by ClearFaults, so the sets still have to be checked below.
    if (!faultsActive_.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> lock(faultMutex_);
    return omittedEverywhere_.count(key) != 0 ||
           (!node.name.empty() && omittedOnNode_.count({node.name, key}) != 0);
}

void Host::CountCall(SuiteId suite, int slot) {
    if (slot >= 0 && slot < kMaxSlots)
        counts_[static_cast<size_t>(suite)][slot].fetch_add(1, std::memory_order_relaxed);
}

void Host::LogCall(SuiteId suite, int slot, std::string detail) {
    std::lock_guard<std::mutex> lock(logMutex_);
    // Checked again under the mutex because EnterCall tested for room without it: with one place
    // left, two threads may both pass that test, and only the first may append.
    if (log_.size() < logLimit_.load(std::memory_order_relaxed)) {
        log_.push_back({suite, slot, std::move(detail)});
        logSize_.store(log_.size(), std::memory_order_relaxed);
    }
}

// Runs through all rules for the slot so that each one's counter advances, even when an earlier
// rule already applies. With k = 3, calls one and two raise seen to 1 and 2 and pass, the third
// matches, and the fourth passes again; k = 0 matches every time.
CallGate Host::ApplyFaults(SuiteId suite, int slot) {
    CallGate gate;
    if (!faultsActive_.load(std::memory_order_acquire))
        return gate;
    bool throws = false;
    {
        std::lock_guard<std::mutex> lock(faultMutex_);
        for (FaultRule& rule : faultRules_) {
            if (rule.suite != suite || rule.slot != slot)
                continue;
            ++rule.seen;
            if (rule.k != 0 && rule.seen != rule.k)
                continue;
            if (rule.throws) {
                throws = true;
            } else if (rule.unterminated) {
                gate.unterminated = true;
            } else if (!gate.fail) {
                // The first matching failure rule decides the status and later ones are ignored.
                // An unterminated rule can be set on the same gate alongside it.
                gate.fail = true;
                gate.status = rule.status;
            }
        }
    }
    // Thrown after the loop and outside the lock, so the other rules have counted this call too. A
    // throw takes precedence over any failure status gathered above.
    if (throws)
        throw std::bad_alloc();
    return gate;
}

// ---- Call log ---------------------------------------------------------------------------------

std::vector<CallRecord> Host::CallLog() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    std::vector<CallRecord> out;
    out.reserve(log_.size());
    for (const LogEntry& entry : log_)
        out.push_back({SuiteName(entry.suite), entry.slot, entry.detail});
    return out;
}

size_t Host::CountCalls(const std::string& suiteName, int slot) const {
    const SuiteId suite = SuiteByName(suiteName);
    if (slot < 0 || slot >= kMaxSlots)
        return 0;
    // Read from the counters, which keep growing when the log is full or off; the overload with a
    // detail text sees only calls that were actually logged.
    return static_cast<size_t>(
        counts_[static_cast<size_t>(suite)][slot].load(std::memory_order_relaxed));
}

size_t Host::CountCalls(const std::string& suiteName, int slot,
                        const std::string& detailPart) const {
    const SuiteId suite = SuiteByName(suiteName);
    std::lock_guard<std::mutex> lock(logMutex_);
    size_t n = 0;
    for (const LogEntry& entry : log_) {
        if (entry.suite == suite && entry.slot == slot &&
            entry.detail.find(detailPart) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

void Host::ClearCallLog() {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.clear();
    logSize_.store(0, std::memory_order_relaxed);
    for (auto& suite : counts_) {
        for (auto& count : suite)
            count.store(0, std::memory_order_relaxed);
    }
}

void Host::SetCallLogLimit(size_t limit) {
    std::lock_guard<std::mutex> lock(logMutex_);
    logLimit_.store(limit, std::memory_order_relaxed);
    // Shrinking drops the newest records: with 10 logged and a limit of 4, the oldest 4 remain.
    // The size is then stored again so that LogHasRoom agrees with the shortened log.
    if (log_.size() > limit)
        log_.resize(limit);
    logSize_.store(log_.size(), std::memory_order_relaxed);
}

std::vector<SegmentListAcquisition> Host::SegmentListAcquisitions() const {
    return segments_->Acquisitions();
}

// ---- Accounting -------------------------------------------------------------------------------

std::vector<std::string> Host::HandleProblems() const {
    std::vector<std::string> problems = handles_.Problems();
    for (std::string& p : BalanceProblems())
        problems.push_back("suite balance: " + p);
    return problems;
}

void Host::ResetAccounting() {
    handles_.Reset();
}

void Host::ResetSuiteBalance() {
    std::lock_guard<std::mutex> lock(suiteMutex_);
    balance_.clear();
    balanceProblems_.clear();
}

// The caller must keep suite calls out for the whole run: between clearing the retained models and
// the final handle reset, live node IDs still hold raw pointers to models that may already be
// freed.
void Host::Forget() {
    segments_->Forget();
    {
        std::lock_guard<std::mutex> lock(modelMutex_);
        model_.reset();
        retained_.clear();
    }
    ClearFaults();
    ClearCallLog();
    {
        std::lock_guard<std::mutex> lock(suiteMutex_);
        suiteEvents_.clear();
        balance_.clear();
        balanceProblems_.clear();
    }
    handles_.Reset();
}

// The payload carries the model's address and the node's index. Each call yields a new ID, even
// for a node that already has one, and each of them needs its own release.
uint32_t Host::IssueNode(const SequenceModel* model, SequenceModel::NodeIndex index) {
    HandlePayload payload;
    payload.a = reinterpret_cast<uintptr_t>(model);
    payload.b = index;
    return static_cast<uint32_t>(handles_.Issue(HandleKind::NodeID, payload));
}

// Returns false for an ID that was never issued or is already released, leaving *out untouched. A
// null out merely tests whether the ID is live.
bool Host::ResolveNode(uint32_t nodeID, NodeRef* out) const {
    HandlePayload payload;
    if (!handles_.Find(HandleKind::NodeID, nodeID, &payload))
        return false;
    const auto* model = reinterpret_cast<const SequenceModel*>(static_cast<uintptr_t>(payload.a));
    const auto index = static_cast<SequenceModel::NodeIndex>(payload.b);
    if (out) {
        out->model = model;
        out->index = index;
        out->node = &model->NodeAt(index);
    }
    return true;
}

uint32_t Host::IssueNodeID(const std::string& nodeName) {
    // This local reference keeps the model alive during the lookup even if another thread replaces
    // it. With no model set, the lookup yields nothing and ends in the same exception as an
    // unknown name.
    const std::shared_ptr<const SequenceModel> model = Model();
    const std::optional<SequenceModel::NodeIndex> index =
        model ? model->FindNode(nodeName) : std::nullopt;
    if (!index)
        throw std::invalid_argument("the model has no node named \"" + nodeName + "\"");
    return IssueNode(model.get(), *index);
}

// Null members are skipped because the backend accessors dereference their pointers unchecked.
// Replacing one destroys the old backend at once, so references obtained from those accessors must
// not be kept across this call.
void Host::SetBackends(SuiteBackends backends) {
    if (backends.render)
        backends_.render = std::move(backends.render);
    if (backends.accelerated)
        backends_.accelerated = std::move(backends.accelerated);
    if (backends.qpix)
        backends_.qpix = std::move(backends.qpix);
    if (backends.qpixCache)
        backends_.qpixCache = std::move(backends.qpixCache);
}

}  // namespace refhost
