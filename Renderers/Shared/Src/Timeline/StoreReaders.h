// Lookups without a shared lock: each reading thread announces the store it reads in a slot of
// its own, and a writer waits until no slot names its store.
#pragma once

#include <atomic>
#include <cstddef>

/// The readers and the writer of one segment store. A reader writes only its own thread's slot
/// (a cache line of its own), so that lookups from many threads do not contend on a lock word;
/// a writer raises a flag and waits for the readers already inside to leave. Writers are kept
/// apart by the caller (the Timeline's mutex).
class StoreReaders {
public:
    struct Slot;

    StoreReaders() = default;
    StoreReaders(const StoreReaders&) = delete;
    StoreReaders& operator=(const StoreReaders&) = delete;

    /// Announces this thread as a reader of the store: its slot, or null while a writer holds
    /// the store (the caller then waits for the writer some other way and reads under it).
    Slot* TryEnter();
    /// Ends the read begun by TryEnter.
    static void Leave(Slot* slot);

    /// Keeps new readers out and waits for those inside to leave.
    void LockExclusive();
    void UnlockExclusive();
    bool HeldExclusive() const { return writer_.load(std::memory_order_relaxed); }

    /// Slots made so far in the process (threads that read at the same time; slots of threads
    /// that ended are used again).
    static size_t SlotCount();

private:
    std::atomic<bool> writer_{false};
};
