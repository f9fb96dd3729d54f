// Reader slots: one per thread, claimed on its first lookup and given back when it ends.
#include "Timeline/StoreReaders.h"

#include <thread>

struct alignas(64) StoreReaders::Slot {
    std::atomic<const StoreReaders*> reading{nullptr};
    std::atomic<bool> claimed{false};
    Slot* next = nullptr;  // fixed once the slot is in the list
};

namespace {

// Slots are never freed: a writer may be looking at any of them. Constant-initialised and
// trivially destroyed, so that lookups during the process's exit still find them.
std::atomic<StoreReaders::Slot*> gSlots{nullptr};
std::atomic<size_t> gSlotCount{0};

StoreReaders::Slot* ClaimSlot() {
    for (StoreReaders::Slot* s = gSlots.load(std::memory_order_acquire); s; s = s->next) {
        bool expected = false;
        if (!s->claimed.load(std::memory_order_relaxed) &&
            s->claimed.compare_exchange_strong(expected, true, std::memory_order_acquire))
            return s;
    }
    auto* s = new StoreReaders::Slot;
    s->claimed.store(true, std::memory_order_relaxed);
    StoreReaders::Slot* head = gSlots.load(std::memory_order_relaxed);
    do {
        s->next = head;
    } while (!gSlots.compare_exchange_weak(head, s, std::memory_order_release,
                                           std::memory_order_relaxed));
    gSlotCount.fetch_add(1, std::memory_order_relaxed);
    return s;
}

// The fast path reads a plain thread-local pointer; the holder only gives the slot back when
// the thread ends.
thread_local StoreReaders::Slot* tSlot = nullptr;

struct SlotRelease {
    StoreReaders::Slot* slot = nullptr;
    ~SlotRelease() {
        if (slot) {
            slot->reading.store(nullptr, std::memory_order_release);
            slot->claimed.store(false, std::memory_order_release);
        }
        tSlot = nullptr;
    }
};
thread_local SlotRelease tRelease;

StoreReaders::Slot* ThisThreadSlot() {
    StoreReaders::Slot* slot = tSlot;
    if (!slot) {
        slot = ClaimSlot();
        tRelease.slot = slot;
        tSlot = slot;
    }
    return slot;
}

}  // namespace

StoreReaders::Slot* StoreReaders::TryEnter() {
    Slot* slot = ThisThreadSlot();
    // Either this thread sees the writer's flag or the writer sees this slot (both orders are
    // sequentially consistent).
    slot->reading.store(this, std::memory_order_seq_cst);
    if (!writer_.load(std::memory_order_seq_cst))
        return slot;
    slot->reading.store(nullptr, std::memory_order_release);
    return nullptr;
}

void StoreReaders::Leave(Slot* slot) {
    slot->reading.store(nullptr, std::memory_order_release);
}

void StoreReaders::LockExclusive() {
    writer_.store(true, std::memory_order_seq_cst);
    for (Slot* s = gSlots.load(std::memory_order_acquire); s; s = s->next) {
        while (s->reading.load(std::memory_order_seq_cst) == this)
            std::this_thread::yield();
    }
}

void StoreReaders::UnlockExclusive() {
    writer_.store(false, std::memory_order_release);
}

size_t StoreReaders::SlotCount() {
    return gSlotCount.load(std::memory_order_relaxed);
}
