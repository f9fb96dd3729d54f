// Reclamation by read epochs: readers announce themselves in a slot of their own, writers
// never wait for them but keep what they unpublished until no reader can still hold it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace read_epochs {

struct Slot;

/// Marks the calling thread as a reader for its lifetime. Something a writer unpublishes
/// while the guard lives stays allocated until the guard is gone. A guard writes only its own
/// slot's cache line, never a line other readers write; guards may nest.
class ReadGuard {
public:
    ReadGuard();
    ~ReadGuard();
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

private:
    Slot* slot_;
};

/// For a writer that has just unpublished something (with a sequentially consistent store):
/// the epoch to retire it under.
uint64_t Retire();
/// Whether no reader can still hold what was retired under `epoch`.
bool Released(uint64_t epoch);
/// The slots handed out so far in the process (at most one a thread, until they run out).
size_t SlotsHandedOut();

}  // namespace read_epochs
