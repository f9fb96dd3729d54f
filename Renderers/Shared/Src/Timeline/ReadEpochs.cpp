// Read epochs: a fixed table of reader slots, each on a cache line of its own.
#include "Timeline/ReadEpochs.h"

#include <atomic>
#include <thread>

namespace read_epochs {

// 0 while no reader is in the slot, else the epoch its reader entered in. Two cache lines
// each, so that the processor's fetching of line pairs does not make neighbours share one. A reader
// takes a slot by moving it from 0 to its epoch and gives it back with 0: two threads can never be
// in one slot, so a thread whose slot is taken (by a thread that took it over, or by a nested
// guard) simply takes another.
struct alignas(128) Slot {
    std::atomic<uint64_t> state{0};
};

namespace {

// Constant-initialised and never freed, so that readers during the process's exit, and threads
// that end without running any thread-exit code, leave nothing behind that a writer could wait
// for: a slot whose thread ended is idle.
constexpr size_t kSlots = 2048;
Slot gSlots[kSlots];
std::atomic<size_t> gHandedOut{0};
std::atomic<uint64_t> gEpoch{1};

// The slot this thread last read in (trivially destroyed: no thread-exit code). In static
// TLS where the platform has it: a loaded library's thread_local is otherwise reached through
// __tls_get_addr, whose blocks the leak checker's exit scan tracked wrongly (it crashed), and
// the static form is one load.
#if defined(__ELF__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local Slot* tSlot = nullptr;

bool TryTake(Slot& slot, uint64_t epoch) {
    uint64_t idle = 0;
    return slot.state.load(std::memory_order_relaxed) == 0 &&
           slot.state.compare_exchange_strong(idle, epoch, std::memory_order_seq_cst,
                                              std::memory_order_relaxed);
}

Slot* TakeSlot(uint64_t epoch) {
    // A slot no thread had yet, while there are any: threads keep theirs, so that readers do
    // not share a line.
    size_t next = gHandedOut.load(std::memory_order_relaxed);
    while (next < kSlots) {
        if (gHandedOut.compare_exchange_weak(next, next + 1, std::memory_order_seq_cst,
                                             std::memory_order_relaxed)) {
            if (TryTake(gSlots[next], epoch))
                return &gSlots[next];
            break;
        }
    }
    // All handed out (threads that ended keep theirs): any idle one, searched from a place of
    // this thread's own so that threads spread out.
    const size_t from = (reinterpret_cast<uintptr_t>(&tSlot) >> 7) % kSlots;
    for (;;) {
        for (size_t i = 0; i < kSlots; ++i) {
            Slot& slot = gSlots[(from + i) % kSlots];
            if (TryTake(slot, epoch))
                return &slot;
        }
        // Every slot has a reader inside: they leave after one lookup.
        std::this_thread::yield();
    }
}

}  // namespace

// Why readers and writers agree (every operation below is sequentially consistent): a reader
// that loaded an object before a writer unpublished it took its slot before that, so the
// writer's later scan sees the slot held under an epoch read before the writer's increment,
// which is older than the retiring epoch. A reader that enters later reads the new epoch or a
// later one, and can only load what was published after.
ReadGuard::ReadGuard() {
    const uint64_t epoch = gEpoch.load(std::memory_order_seq_cst);
    Slot* slot = tSlot;
    if (!slot || !TryTake(*slot, epoch)) {
        slot = TakeSlot(epoch);
        tSlot = slot;
    }
    slot_ = slot;
}

ReadGuard::~ReadGuard() {
    slot_->state.store(0, std::memory_order_release);
}

uint64_t Retire() {
    return gEpoch.fetch_add(1, std::memory_order_seq_cst) + 1;
}

bool Released(uint64_t epoch) {
    const size_t slots = gHandedOut.load(std::memory_order_seq_cst);
    for (size_t i = 0; i < slots && i < kSlots; ++i) {
        const uint64_t entered = gSlots[i].state.load(std::memory_order_seq_cst);
        if (entered != 0 && entered < epoch)
            return false;
    }
    return true;
}

size_t SlotsHandedOut() {
    const size_t slots = gHandedOut.load(std::memory_order_relaxed);
    return slots < kSlots ? slots : kSlots;
}

}  // namespace read_epochs
