// The shared state of one batch of renders: frames delivered so far, host renders started,
// remembered frame keys, the description text of delivered frames, and the accounting that
// tells the owner when all the work started on its behalf has ended.
//
// Built from the same source into the plug-in and the host, so it keeps no static state.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "Kelp/InterfaceRef.h"
#include "VF/IVideoFrame.h"
#include "zubcore/Guid.h"
#include "zubcore/ImmutableString.h"
#include "zubcore/RecursiveMutex.h"
#include "zubcore/SmallBlockAllocator.h"

class FrameStore {
public:
    /// A stored frame with the value and tag it was filed with.
    struct FrameEntry {
        InterfaceRef<VF::IVideoFrame> frame;
        int32_t value = 0;
        zubcore::ImmutableString tag;
    };

    /// An empty store: no frames, no keys, no completion, nothing in flight.
    FrameStore();
    ~FrameStore();
    FrameStore(const FrameStore&) = delete;
    FrameStore& operator=(const FrameStore&) = delete;

    /// The tag render nodes file their frames under ("Prefetch"); interned on every call.
    static zubcore::ImmutableString PrefetchTag() {
        return zubcore::ImmutableString::CreateStatic("Prefetch");
    }

    /// True and *key set when a key is remembered for (node, time); false otherwise.
    bool FindFrameKey(const KelpUnknown* node, int64_t time, zubcore::Guid* key);
    /// Remembers `key` for (node, time), replacing a key remembered before.
    void StoreFrameKey(const KelpUnknown* node, int64_t time, const zubcore::Guid& key);

    /// A new reference to the frame filed under `key`, or an empty reference.
    InterfaceRef<VF::IVideoFrame> FindFrame(const zubcore::Guid& key);
    /// Files `frame` (one more reference) under `key` unless a frame is filed there already,
    /// in which case the first one stays. Wakes the threads in WaitForFrame for `key`.
    void StoreFrame(const zubcore::ImmutableString& tag, const zubcore::Guid& key,
                    const InterfaceRef<VF::IVideoFrame>& frame, int32_t value);
    /// The same, and AppendDescription(key, description) under the same hold of the store's
    /// lock when `description` is not empty, so that whoever is woken by the frame finds its
    /// description too. The waiters are woken once the lock is let go, so that they do not
    /// wake only to wait for it; called under Mutex(), they are woken under it.
    void StoreFrame(const zubcore::ImmutableString& tag, const zubcore::Guid& key,
                    const InterfaceRef<VF::IVideoFrame>& frame, int32_t value,
                    const std::string& description);

    /// 0 and *renderID when a render with a non-zero ID is pending under `key`; otherwise
    /// kResultNoPendingRender and *renderID untouched.
    int32_t FindPendingRender(const zubcore::Guid& key, int32_t* renderID);
    /// Records a started render under `key` unless one is recorded there already.
    void AddPendingRender(const zubcore::Guid& key, int32_t renderID);

    /// Puts `text` in front of the description, once per key; later texts for a key that was
    /// described already are dropped.
    void AppendDescription(const zubcore::Guid& key, const std::string& text);
    /// A copy of the description text, newest entry first.
    std::string GetDescription();

    /// Replaces the frame a multicam node chose to transmit (may be empty).
    void SetTransmitFrame(const InterfaceRef<VF::IVideoFrame>& frame);
    /// A new reference to the frame set by SetTransmitFrame, or an empty reference.
    InterfaceRef<VF::IVideoFrame> GetTransmitFrame();

    /// Start of a preparation that has to wait: with nothing in flight, starts a count of 1
    /// with a do-nothing completion (replacing any completion); otherwise counts one more
    /// unit when a completion is installed.
    void BeginPrepare();
    /// Counts one more unit when a completion is installed.
    void NoteRenderStarted();
    /// Ends one unit when a completion is installed; the unit that brings the count to 0
    /// takes the completion out of the store and runs it (outside the store's locks).
    /// Throws boost::bad_function_call if the completion is found empty at that point.
    void EndWork();
    /// Sets the failed flag; returns its previous value.
    int32_t MarkRenderFailed();

    /// Installs the owner's completion together with the number of units it waits for.
    void SetCompletion(boost::function<void()> completion, int32_t inFlight);
    /// The current count of outstanding units.
    int32_t InFlight() const { return inFlight_.load(std::memory_order_acquire); }
    /// 1 once a host render has completed without a frame, else 0.
    int32_t RenderFailed() const { return renderFailed_.load(std::memory_order_acquire); }
    /// Whether a completion is installed.
    bool HasCompletion();

    /// Marks `key` as having had its latest render complete without a frame.
    /// Wakes the threads in WaitForFrame for `key`.
    void MarkKeyFailed(const zubcore::Guid& key);
    /// Clears the mark of `key` (a new render of it is starting).
    void ClearKeyFailed(const zubcore::Guid& key);
    /// Whether `key` carries the failed mark.
    bool IsKeyFailed(const zubcore::Guid& key);

    /// Waits up to `bound` for a frame under `key`. Returns true with *out set as soon as the
    /// frame is filed; returns false, *out untouched, when the bound passes, when `key`
    /// carries the failed mark, or when `giveUp` (may be empty) answers true. The frame, the
    /// mark and `giveUp` are checked on entry, on every wake and at least every 50 ms;
    /// frames filed under other keys do not end the wait early nor extend it (nor wake it).
    bool WaitForFrame(const zubcore::Guid& key, std::chrono::milliseconds bound,
                      InterfaceRef<VF::IVideoFrame>* out, const boost::function<bool()>& giveUp);

    /// The store's recursive mutex, which guards everything but the counters.
    zubcore::RecursiveMutex& Mutex() { return mutex_; }

private:
    template <class K, class V, class Less = std::less<K>>
    using Map = std::map<K, V, Less, zubcore::SmallBlockStdAllocator<std::pair<const K, V>>>;
    using NodeTime = std::pair<const KelpUnknown*, int64_t>;
    // Node by address (unsigned order), then time.
    struct NodeTimeLess {
        bool operator()(const NodeTime& a, const NodeTime& b) const {
            if (a.first != b.first)
                return std::less<const KelpUnknown*>()(a.first, b.first);
            return a.second < b.second;
        }
    };
    using GuidSet = std::set<zubcore::Guid, std::less<zubcore::Guid>,
                             zubcore::SmallBlockStdAllocator<zubcore::Guid>>;

    // A thread in WaitForFrame, on its own stack: the key it waits for, linked into the
    // store's list of waiters for as long as it waits. Each has its own condition variable,
    // so that a frame wakes the threads waiting for its key and no others.
    struct Waiter {
        explicit Waiter(const zubcore::Guid& k) : key(k) {}
        zubcore::Guid key;
        std::condition_variable wake;
        bool signalled = false;  // under signalMutex_, as are the two below
        // The frame filed, handed over with the signal so that the woken thread need not
        // look it up under the store's lock; empty for a failed mark.
        InterfaceRef<VF::IVideoFrame> frame;
        bool linked = false;
        Waiter* prev = nullptr;
        Waiter* next = nullptr;
        // Set under signalMutex_ by a thread that signalled this waiter and notifies it after
        // letting the lock go, cleared once that notify has returned: the waiter does not
        // leave (taking its condition variable with it) before. Notified under the lock, the
        // woken waiter often found the lock still held and slept a second time for it.
        std::atomic<bool> notifying{false};
        Waiter* notifyNext = nullptr;  // the signalling thread's own list
    };

    // Signals the waiters for `key`, handing them `frame` (may be empty); a no-op, without a
    // lock, when nobody waits.
    void WakeWaiters(const zubcore::Guid& key, const InterfaceRef<VF::IVideoFrame>& frame);
    void LinkWaiter(Waiter& waiter);
    void UnlinkWaiter(Waiter& waiter);        // takes signalMutex_
    void UnlinkWaiterLocked(Waiter& waiter);  // under signalMutex_

    zubcore::RecursiveMutex mutex_;
    InterfaceRef<VF::IVideoFrame> transmitFrame_;
    Map<zubcore::Guid, FrameEntry> frames_;
    Map<zubcore::Guid, int32_t> pendingRenders_;
    Map<NodeTime, zubcore::Guid, NodeTimeLess> frameKeys_;
    std::atomic<int32_t> renderFailed_{0};
    GuidSet describedKeys_;
    std::string description_;
    std::atomic<int32_t> inFlight_{0};
    boost::function<void()> completion_;

    // The completion and the count change together under this lock, so that a thread
    // starting work never sees the count of one thread and the completion of another.
    std::mutex completionMutex_;

    GuidSet failedKeys_;

    // The waiters, signalled when a frame is filed or a key marked failed under their key.
    // The count lets a filing with nobody waiting skip the lock (it is raised under the lock
    // before the waiter first looks, so a filing after that look sees it).
    std::mutex signalMutex_;
    Waiter* waiters_ = nullptr;
    std::atomic<int32_t> waiterCount_{0};
};
