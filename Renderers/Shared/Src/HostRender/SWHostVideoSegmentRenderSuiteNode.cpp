#include "HostRender/SWHostVideoSegmentRenderSuiteNode.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include "FrameStore.h"
#include "HostRender/HostFrameCalls.h"
#include "HostResults.h"
#include "HostRender/SegmentRenderCalls.h"
#include "RenderNodes/BoundaryGuard.h"
#include "VF/IVideoFrame.h"
#include "VF/VideoFrameFromQPix.h"
#include "zubcore/Assert.h"
#include "zubcore/RecursiveMutex.h"

namespace {

// Set when the developer asks not to see the missing-frame report again; shared by every
// node of the process.
std::atomic<bool> sDontShowMissingFrameAgain{false};

// Which render of a frame key is the latest started, so that a failure marks the key only
// when it belongs to that render: an older render failing after a newer one started must not
// end the waits for the newer one. Entries live only while renders of the key are in flight
// (their completion records keep the stores alive meanwhile), so none outlive their store.
// Only the ledger marks and clears keys, always under the lock of the store's shard.
class RenderStartLedger {
public:
    // A render of (store, key) is about to start: it becomes the latest and the key's mark,
    // which belonged to an earlier render, is cleared. Returns the render's identity.
    uint64_t Started(FrameStore& store, const zubcore::Guid& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        Entry& entry = entries_[SlotKey(&store, key)];
        entry.previousLatest = entry.latest;
        entry.previousMarked = store.IsKeyFailed(key);
        entry.latest = ++counter_;
        entry.inFlight += 1;
        store.ClearKeyFailed(key);
        return entry.latest;
    }
    // The host refused render `start`: the key is as it was before the attempt.
    void Refused(FrameStore& store, const zubcore::Guid& key, uint64_t start) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(SlotKey(&store, key));
        if (it == entries_.end())
            return;
        Entry& entry = it->second;
        if (entry.latest == start) {
            entry.latest = entry.previousLatest;
            if (entry.previousMarked)
                store.MarkKeyFailed(key);
        }
        Release(it);
    }
    // Render `start` completed; without a frame it marks the key when it is the latest.
    void Completed(FrameStore& store, const zubcore::Guid& key, uint64_t start, bool delivered) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(SlotKey(&store, key));
        if (it == entries_.end()) {
            // A render nobody counted (a record made outside RequestFrame) is its own latest.
            if (!delivered && start == 0)
                store.MarkKeyFailed(key);
            return;
        }
        const bool latest = it->second.latest == start;
        // Released first: marking may fail for want of memory, and must not keep the entry.
        Release(it);
        if (!delivered && latest)
            store.MarkKeyFailed(key);
    }

private:
    struct Entry {
        uint64_t latest = 0;
        uint64_t previousLatest = 0;
        bool previousMarked = false;
        int64_t inFlight = 0;
    };
    using SlotKey = std::pair<const FrameStore*, zubcore::Guid>;
    struct SlotLess {
        bool operator()(const SlotKey& a, const SlotKey& b) const {
            if (a.first != b.first)
                return std::less<const FrameStore*>()(a.first, b.first);
            return a.second < b.second;
        }
    };
    using Entries = std::map<SlotKey, Entry, SlotLess>;

    void Release(Entries::iterator it) {
        if (--it->second.inFlight == 0)
            entries_.erase(it);
    }

    std::mutex mutex_;
    uint64_t counter_ = 0;
    Entries entries_;
};

// The ledger in shards chosen by store, each with its own lock and count: players rendering
// into stores of their own then share no lock for it, where one ledger had every start and
// completion of the process take the same one. A store's entries all live in its shard, and
// identities are only ever compared within an entry, so a count per shard keeps them apart.
struct alignas(64) LedgerShard {
    RenderStartLedger ledger;
};
constexpr size_t kLedgerShards = 16;

RenderStartLedger& Ledger(const FrameStore& store) {
    static LedgerShard shards[kLedgerShards];
    // The address mixed, so that stores the allocator places at a fixed stride still spread.
    const uint64_t mixed =
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&store)) * 0x9E3779B97F4A7C15ull;
    return shards[(mixed >> 32) % kLedgerShards].ledger;
}

void ReportMissingFrame(const RenderRequest& request) {
    bool dontShowAgain = sDontShowMissingFrameAgain.load(std::memory_order_relaxed);
    if (dontShowAgain)
        return;
    // A request without a frame duration names its time instead of a frame number; the one
    // quotient no int64 holds (the lowest time over -1) saturates.
    int64_t frame = request.time;
    if (request.frameDuration == -1 && request.time == std::numeric_limits<int64_t>::min())
        frame = std::numeric_limits<int64_t>::max();
    else if (request.frameDuration != 0)
        frame = request.time / request.frameDuration;
    const std::string message = "Unable to produce input frame: " + std::to_string(frame);
    const bool wantsBreak = zubcore::BreakAfterAssertDialog(
        "false", message.c_str(), "SWHostVideoSegmentRenderSuiteNode::PrepareEffect",
        "Renderers/Shared/Src/SWHostVideoSegmentRenderSuiteNode", 242, dontShowAgain);
    if (dontShowAgain)
        sDontShowMissingFrameAgain.store(true, std::memory_order_relaxed);
    if (wantsBreak && zubcore::IsDebuggerAttached()) {
#if defined(_MSC_VER)
        __debugbreak();
#elif defined(SIGTRAP)
        std::raise(SIGTRAP);
#endif
    }
}

// Gives a host frame buffer back when it goes out of scope, whatever happened meanwhile.
class HostFrameHold {
public:
    explicit HostFrameHold(QPixHandle frame) : frame_(frame) {}
    ~HostFrameHold() { DisposeHostFrame(frame_); }
    HostFrameHold(const HostFrameHold&) = delete;
    HostFrameHold& operator=(const HostFrameHold&) = delete;

private:
    QPixHandle frame_;
};

// The tag frames are filed under, interned once: interning takes a lock every thread of the
// process shares.
const zubcore::ImmutableString& PrefetchTag() {
    static const zubcore::ImmutableString* const tag =
        new zubcore::ImmutableString(FrameStore::PrefetchTag());  // never destroyed
    return *tag;
}

// Milliseconds; a count, so that the bound is one lock-free load.
std::atomic<int64_t> sFrameWaitBoundMs{SWHostVideoSegmentRenderSuiteNode::kFrameWaitBound.count()};

}  // namespace

std::chrono::milliseconds SWHostVideoSegmentRenderSuiteNode::FrameWaitBound() {
    return std::chrono::milliseconds(sFrameWaitBoundMs.load(std::memory_order_relaxed));
}

void SWHostVideoSegmentRenderSuiteNode::SetFrameWaitBound(std::chrono::milliseconds bound) {
    sFrameWaitBoundMs.store(bound.count(), std::memory_order_relaxed);
}

int32_t SWHostVideoSegmentRenderSuiteNode::RequestFrame(
    InterfaceRef<IRenderNode>*, const RenderRequest& request,
    const boost::shared_ptr<FrameStore>& store) {
    return GuardedStatus([&] { return StartFrame(request, store); });
}

int32_t SWHostVideoSegmentRenderSuiteNode::StartFrame(const RenderRequest& request,
                                                      const boost::shared_ptr<FrameStore>& store,
                                                      const zubcore::Guid* knownKey) {
    const zubcore::Guid key = knownKey ? *knownKey : GetFrameKey(request, store);
    std::unique_ptr<HostRenderCompletion> record(new HostRenderCompletion());
    record->frameKey = key;
    record->request = request;
    record->store = store;

    const int32_t cacheMode = request.CacheMode();
    if (cacheMode != 3 && cacheMode != 5) {
        int32_t pendingID = 0;
        if (store->FindPendingRender(key, &pendingID) == 0)
            return 0;
        if (QPixHandle cached = FindHostCachedFrame(key)) {
            DeliverFrame(cached, record.get());
            return 0;
        }
    }

    // The ledger's entry first: it may fail for want of memory, and nothing is counted yet.
    record->renderStart = Ledger(*store).Started(*store, key);
    store->NoteRenderStarted();
    uint32_t renderID = 0;
    int32_t rc;
    try {
        rc = StartHostRender(request, store, &OnHostRenderComplete, record.get(), &renderID);
    } catch (...) {
        // Resource exhaustion before the host took the render: nothing was started.
        Ledger(*store).Refused(*store, key, record->renderStart);
        store->EndWork();
        throw;
    }
    if (rc >= 0) {
        // The host owns the record now and may already have completed and freed it.
        // A failure to note it leaves a render that cannot be cancelled, still completed
        // and counted off by the host.
        record.release();
        store->AddPendingRender(key, static_cast<int32_t>(renderID));
    } else {
        // Nothing will complete, so give the counted unit back: an owner waiting on the
        // store would otherwise never hear of the end of its work.
        Ledger(*store).Refused(*store, key, record->renderStart);
        store->EndWork();
    }
    return rc;
}

int32_t SWHostVideoSegmentRenderSuiteNode::CancelFrame(InterfaceRef<IRenderNode>*,
                                                       const RenderRequest& request,
                                                       const boost::shared_ptr<FrameStore>& store) {
    return GuardedStatus([&] {
        const zubcore::Guid key = GetFrameKey(request, store);
        int32_t renderID = 0;
        if (store->FindPendingRender(key, &renderID) != 0 || renderID == 0)
            return 0;
        return CancelSegmentRender(static_cast<uint32_t>(renderID)) < 0 ? kResultFailure : 0;
    });
}

int32_t SWHostVideoSegmentRenderSuiteNode::QueryFrame(InterfaceRef<IRenderNode>*,
                                                      const RenderRequest&, void*, bool, void*) {
    return 0;
}

int32_t SWHostVideoSegmentRenderSuiteNode::PrepareEffect(InterfaceRef<IRenderNode>* requester,
                                                         const RenderRequest& request,
                                                         const boost::shared_ptr<FrameStore>& store,
                                                         bool,
                                                         InterfaceRef<VF::IVideoFrame>* frameOut) {
    return GuardedStatus([&] { return PrepareFrame(requester, request, store, frameOut); });
}

int32_t SWHostVideoSegmentRenderSuiteNode::PrepareFrame(InterfaceRef<IRenderNode>*,
                                                        const RenderRequest& request,
                                                        const boost::shared_ptr<FrameStore>& store,
                                                        InterfaceRef<VF::IVideoFrame>* frameOut) {
    zubcore::Guid key = GetFrameKey(request, store);
    *frameOut = store->FindFrame(key);
    if (!*frameOut) {
        ReportMissingFrame(request);
        store->BeginPrepare();
        try {
            // The render is filed under the key looked up above: the store remembers one key
            // per node and time, newest first, so another thread's request of another size
            // for this time could have replaced it meanwhile, and the wait would then be for
            // a key no render files.
            const bool known = !key.IsNull();
            if (GuardedStatus([&] { return StartFrame(request, store, known ? &key : nullptr); }) >=
                0) {
                // A key the host could not hash is not remembered; the start asked again and
                // filed its render under the key it got, so wait under that one.
                if (!known)
                    key = GetFrameKey(request, store);
                // Ends early when the latest render of the key completed without a frame.
                store->WaitForFrame(key, FrameWaitBound(), frameOut, boost::function<bool()>());
            }
        } catch (...) {
            store->EndWork();
            throw;
        }
        store->EndWork();
    }
    return *frameOut ? 0 : kResultFailure;
}

int32_t SWHostVideoSegmentRenderSuiteNode::Notify(void*, void*, void*, void*) {
    return 0;
}

int32_t SWHostVideoSegmentRenderSuiteNode::HintFrame(InterfaceRef<IRenderNode>*,
                                                     const RenderRequest&, void*, int32_t) {
    return 0;
}

int32_t SWHostVideoSegmentRenderSuiteNode::FetchCachedFrame(
    InterfaceRef<IRenderNode>*, const RenderRequest& request,
    const boost::shared_ptr<FrameStore>& store, const boost::shared_ptr<FrameStore>& sourceStore) {
    return GuardedStatus([&] {
        const zubcore::Guid key = GetFrameKey(request, store);
        InterfaceRef<VF::IVideoFrame> frame;
        if (sourceStore)
            frame = sourceStore->FindFrame(key);
        if (!frame) {
            QPixHandle cached = FindHostCachedFrame(key);
            if (!cached)
                return kResultFailure;
            {
                const HostFrameHold hold(cached);
                frame = VF::GetVideoFrameFromQPix(cached);
            }
            if (!frame)
                return kResultFailure;
        }
        store->StoreFrame(PrefetchTag(), key, frame, 0);
        return 0;
    });
}

void SWHostVideoSegmentRenderSuiteNode::OnHostRenderComplete(QPixHandle frame, void* context,
                                                             int32_t status) {
    std::unique_ptr<HostRenderCompletion> record(static_cast<HostRenderCompletion*>(context));
    if (status != 0) {
        DisposeHostFrame(frame);
        frame = nullptr;
    }
    // The record's store reference is what keeps the store alive here, however late the
    // host calls: it goes only when the record does, after the last use below. A frame that
    // cannot be filed counts as not delivered; the unit of work ends either way.
    bool delivered = false;
    GuardedVoid([&] { delivered = DeliverFrame(frame, record.get()); });
    GuardedVoid([&] {
        Ledger(*record->store)
            .Completed(*record->store, record->frameKey, record->renderStart, delivered);
    });
    GuardedVoid([&] { record->store->EndWork(); });
}

bool SWHostVideoSegmentRenderSuiteNode::DeliverFrame(QPixHandle frame,
                                                     HostRenderCompletion* record) {
    if (!frame) {
        record->store->MarkRenderFailed();
        return false;
    }
    // The buffer goes back once the frame is filed: the thread waiting for the frame is woken
    // first, and the wrapped frame shares the buffer's pixels meanwhile.
    const HostFrameHold hold(frame);
    const InterfaceRef<VF::IVideoFrame> wrapped = VF::GetVideoFrameFromQPix(frame);
    if (!wrapped)
        return false;
    StoreRenderedFrame(record->frameKey, wrapped, record->request, record->store, true);
    return true;
}

void SWHostVideoSegmentRenderSuiteNode::StoreRenderedFrame(
    const zubcore::Guid& key, const InterfaceRef<VF::IVideoFrame>& frame,
    const RenderRequest& request, const boost::shared_ptr<FrameStore>& store, bool describe) {
    std::string text;
    if (request.describe && describe) {
        std::ostringstream line;
        line << "PF: " << frame->GetPixelFormat();
        const std::string name = frame->GetName();
        if (!name.empty())
            line << ' ' << name;
        line << '\n' << std::flush;
        text = line.str();
    }
    // Filed and described under one hold of the store's lock, so that whoever is woken by
    // the frame finds its description there too; woken after the lock is let go.
    store->StoreFrame(PrefetchTag(), key, frame, 0, text);
}
