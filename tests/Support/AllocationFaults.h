// A global operator new that can be told to fail: linked into a test executable, it replaces
// every standard form of operator new and delete. It counts only the allocations of threads
// inside an AllocationFaults::Armed scope, so that a test arms it around its calls into the
// code under test and leaves the test framework's own allocations alone.
#pragma once

#include <cstdint>

namespace AllocationFaults {

/// Starts a new count: the k-th counted allocation from now on fails (std::bad_alloc, or null
/// for the nothrow forms); k = 0 makes none fail.
void FailAt(uint64_t k);
/// Allocations counted since the last FailAt.
uint64_t Count();
/// Whether the failure asked for by the last FailAt has happened.
bool Fired();

/// Counts the calling thread's allocations while it lives; scopes nest.
class Armed {
public:
    Armed();
    ~Armed();
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

/// Stops the calling thread's counting while it lives, inside an Armed scope.
class Disarmed {
public:
    Disarmed();
    ~Disarmed();
    Disarmed(const Disarmed&) = delete;
    Disarmed& operator=(const Disarmed&) = delete;

private:
    int saved_;
};

}  // namespace AllocationFaults
