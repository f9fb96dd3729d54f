#include "FrameStore.h"

#include <algorithm>
#include <thread>

#include "HostResults.h"

using zubcore::Guid;
using zubcore::RecursiveMutexLock;

FrameStore::FrameStore() = default;
FrameStore::~FrameStore() = default;

bool FrameStore::FindFrameKey(const KelpUnknown* node, int64_t time, Guid* key) {
    RecursiveMutexLock lock(mutex_, "FrameStore::FindFrameKey");
    auto it = frameKeys_.find(NodeTime(node, time));
    if (it == frameKeys_.end())
        return false;
    *key = it->second;
    return true;
}

void FrameStore::StoreFrameKey(const KelpUnknown* node, int64_t time, const Guid& key) {
    RecursiveMutexLock lock(mutex_, "FrameStore::StoreFrameKey");
    frameKeys_[NodeTime(node, time)] = key;
}

InterfaceRef<VF::IVideoFrame> FrameStore::FindFrame(const Guid& key) {
    RecursiveMutexLock lock(mutex_, "FrameStore::FindFrame");
    auto it = frames_.find(key);
    if (it == frames_.end())
        return InterfaceRef<VF::IVideoFrame>();
    return it->second.frame;
}

void FrameStore::StoreFrame(const zubcore::ImmutableString& tag, const Guid& key,
                            const InterfaceRef<VF::IVideoFrame>& frame, int32_t value) {
    StoreFrame(tag, key, frame, value, std::string());
}

void FrameStore::StoreFrame(const zubcore::ImmutableString& tag, const Guid& key,
                            const InterfaceRef<VF::IVideoFrame>& frame, int32_t value,
                            const std::string& description) {
    bool filed = false;
    {
        RecursiveMutexLock lock(mutex_, "FrameStore::StoreFrame");
        if (frames_.find(key) == frames_.end()) {
            frames_.emplace(key, FrameEntry{frame, value, tag});
            filed = true;
        }
        if (!description.empty())
            AppendDescription(key, description);
    }
    if (filed)
        WakeWaiters(key, frame);
}

int32_t FrameStore::FindPendingRender(const Guid& key, int32_t* renderID) {
    RecursiveMutexLock lock(mutex_, "FrameStore::FindPendingRender");
    auto it = pendingRenders_.find(key);
    if (it == pendingRenders_.end() || it->second == 0)
        return kResultNoPendingRender;
    *renderID = it->second;
    return 0;
}

void FrameStore::AddPendingRender(const Guid& key, int32_t renderID) {
    RecursiveMutexLock lock(mutex_, "FrameStore::AddPendingRender");
    pendingRenders_.emplace(key, renderID);
}

void FrameStore::AppendDescription(const Guid& key, const std::string& text) {
    RecursiveMutexLock lock(mutex_, "FrameStore::AppendDescription");
    if (describedKeys_.find(key) != describedKeys_.end())
        return;
    // Build the new text first so that a failed allocation leaves both members unchanged.
    std::string combined = text + description_;
    describedKeys_.insert(key);
    description_.swap(combined);
}

std::string FrameStore::GetDescription() {
    RecursiveMutexLock lock(mutex_, "FrameStore::GetDescription");
    return description_;
}

void FrameStore::SetTransmitFrame(const InterfaceRef<VF::IVideoFrame>& frame) {
    InterfaceRef<VF::IVideoFrame> previous;
    {
        RecursiveMutexLock lock(mutex_, "FrameStore::SetTransmitFrame");
        previous = std::move(transmitFrame_);
        transmitFrame_ = frame;
    }
    // `previous` is released here, outside the lock.
}

InterfaceRef<VF::IVideoFrame> FrameStore::GetTransmitFrame() {
    RecursiveMutexLock lock(mutex_, "FrameStore::GetTransmitFrame");
    return transmitFrame_;
}

void FrameStore::BeginPrepare() {
    std::lock_guard<std::mutex> lock(completionMutex_);
    int32_t idle = 0;
    if (inFlight_.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) {
        completion_ = [] {};
    } else if (!completion_.empty()) {
        inFlight_.fetch_add(1, std::memory_order_acq_rel);
    }
}

void FrameStore::NoteRenderStarted() {
    std::lock_guard<std::mutex> lock(completionMutex_);
    if (!completion_.empty())
        inFlight_.fetch_add(1, std::memory_order_acq_rel);
}

void FrameStore::EndWork() {
    boost::function<void()> done;
    {
        std::lock_guard<std::mutex> lock(completionMutex_);
        if (completion_.empty())
            return;
        if (inFlight_.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        done.swap(completion_);
    }
    done();  // throws boost::bad_function_call when empty
}

int32_t FrameStore::MarkRenderFailed() {
    return renderFailed_.exchange(1, std::memory_order_acq_rel);
}

void FrameStore::SetCompletion(boost::function<void()> completion, int32_t inFlight) {
    std::lock_guard<std::mutex> lock(completionMutex_);
    completion_.swap(completion);
    inFlight_.store(inFlight, std::memory_order_release);
}

bool FrameStore::HasCompletion() {
    std::lock_guard<std::mutex> lock(completionMutex_);
    return !completion_.empty();
}

void FrameStore::MarkKeyFailed(const Guid& key) {
    {
        RecursiveMutexLock lock(mutex_, "FrameStore::MarkKeyFailed");
        failedKeys_.insert(key);
    }
    WakeWaiters(key, InterfaceRef<VF::IVideoFrame>());
}

void FrameStore::ClearKeyFailed(const Guid& key) {
    RecursiveMutexLock lock(mutex_, "FrameStore::ClearKeyFailed");
    failedKeys_.erase(key);
}

bool FrameStore::IsKeyFailed(const Guid& key) {
    RecursiveMutexLock lock(mutex_, "FrameStore::IsKeyFailed");
    return failedKeys_.find(key) != failedKeys_.end();
}

void FrameStore::LinkWaiter(Waiter& waiter) {
    std::lock_guard<std::mutex> lock(signalMutex_);
    waiter.next = waiters_;
    if (waiters_ != nullptr)
        waiters_->prev = &waiter;
    waiters_ = &waiter;
    waiter.linked = true;
    waiterCount_.fetch_add(1, std::memory_order_seq_cst);
}

void FrameStore::UnlinkWaiter(Waiter& waiter) {
    std::lock_guard<std::mutex> lock(signalMutex_);
    UnlinkWaiterLocked(waiter);
}

void FrameStore::UnlinkWaiterLocked(Waiter& waiter) {
    if (!waiter.linked)
        return;
    if (waiter.prev != nullptr)
        waiter.prev->next = waiter.next;
    else
        waiters_ = waiter.next;
    if (waiter.next != nullptr)
        waiter.next->prev = waiter.prev;
    waiter.linked = false;
    waiterCount_.fetch_sub(1, std::memory_order_relaxed);
}

void FrameStore::WakeWaiters(const Guid& key, const InterfaceRef<VF::IVideoFrame>& frame) {
    // A waiter raises the count before its first look, and looks under the store's mutex,
    // which the caller let go after filing: a waiter that looked before the frame was filed
    // handed the mutex to the caller after its raise, so the raise is seen here.
    if (waiterCount_.load(std::memory_order_acquire) == 0)
        return;
    Waiter* signalled = nullptr;
    {
        std::lock_guard<std::mutex> lock(signalMutex_);
        for (Waiter* w = waiters_; w != nullptr; w = w->next) {
            if (w->key == key && !w->signalled) {
                w->signalled = true;
                w->frame = frame;
                w->notifying.store(true, std::memory_order_relaxed);
                w->notifyNext = signalled;
                signalled = w;
            }
        }
    }
    // Notified once the lock is let go, so that a woken waiter does not wait for it. A
    // waiter's condition variable lives on its stack: it stays until its notifying flag is
    // cleared, the last this thread touches of it.
    while (signalled != nullptr) {
        Waiter* const w = signalled;
        signalled = w->notifyNext;
        w->wake.notify_one();
        w->notifying.store(false, std::memory_order_release);
    }
}

bool FrameStore::WaitForFrame(const Guid& key, std::chrono::milliseconds bound,
                              InterfaceRef<VF::IVideoFrame>* out,
                              const boost::function<bool()>& giveUp) {
    using Clock = std::chrono::steady_clock;
    // A waiter that gives up through `giveUp` may not be signalled, so it looks at least
    // this often.
    constexpr std::chrono::milliseconds kRecheck(50);
    const Clock::time_point deadline = Clock::now() + bound;
    // Present already (or failed): no need to be counted among the waiters.
    if (InterfaceRef<VF::IVideoFrame> frame = FindFrame(key)) {
        *out = std::move(frame);
        return true;
    }
    if (IsKeyFailed(key))
        return false;
    Waiter waiter(key);
    LinkWaiter(waiter);
    struct Unlink {
        FrameStore& store;
        Waiter& waiter;
        ~Unlink() {
            store.UnlinkWaiter(waiter);
            // A thread that signalled this waiter may still be in its notify: the condition
            // variable goes only after it. The notify is a single call, so this is brief.
            while (waiter.notifying.load(std::memory_order_acquire))
                std::this_thread::yield();
        }
    } unlink{*this, waiter};
    for (;;) {
        // Linked before looking, and the flag cleared before each look, so that a frame filed
        // after a look is seen as a wake instead of being slept through. The store's mutex
        // is never taken while signalMutex_ is held.
        InterfaceRef<VF::IVideoFrame> frame = FindFrame(key);
        if (frame) {
            *out = std::move(frame);
            return true;
        }
        if (IsKeyFailed(key))
            return false;
        if (giveUp && giveUp())
            return false;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        InterfaceRef<VF::IVideoFrame> handed;
        {
            std::unique_lock<std::mutex> lock(signalMutex_);
            waiter.wake.wait_until(lock, std::min(deadline, now + kRecheck),
                                   [&] { return waiter.signalled; });
            waiter.signalled = false;
            if (waiter.frame) {
                handed = std::move(waiter.frame);
                UnlinkWaiterLocked(waiter);
            }
        }
        if (handed) {
            // The frame filed under the key, handed over by the thread that filed it; what
            // *out held is let go outside the lock.
            *out = std::move(handed);
            return true;
        }
    }
}
