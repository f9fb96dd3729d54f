// A basic suite for registry tests: hands out one dummy table per (name, version), logs
// every acquire and release, can refuse pairs and can acquire further suites from inside an
// acquire. Several instances may exist; the C function pointers reach them through a
// process-wide table indexed by the suite's slot functions.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SPBasicSuite.h"

namespace registrytest {

/// The dummy function table handed out for one key.
struct FakeTable {
    const char* name;
    int32_t version;
    int host;  // which RecordingBasicSuite handed it out
};

class RecordingBasicSuite {
public:
    /// `id` (1 or 2) selects which of the two static C entry tables this host uses.
    explicit RecordingBasicSuite(int id);
    ~RecordingBasicSuite();

    SPBasicSuite* Basic() { return &basic_; }

    /// The host answers acquisitions of this pair with `status` and leaves *suite untouched.
    void Refuse(const char* name, int32_t version, int32_t status = -7);
    /// While acquiring `outer`, the host first acquires `inner` through the registry.
    void AcquireFirst(const char* outer, const char* inner, int32_t innerVersion);

    /// "+name/version" for acquires, "-name/version" for releases, in call order.
    std::vector<std::string> Log() const;
    /// Number of acquire calls for the pair (thread-safe).
    int AcquireCount(const char* name, int32_t version) const;
    /// The table this host hands out for the pair.
    const FakeTable* TableFor(const char* name, int32_t version);

    static std::string Entry(char sign, const char* name, int32_t version);

private:
    static int32_t Acquire1(const char* name, int32_t version, const void** suite);
    static int32_t Release1(const char* name, int32_t version);
    static int32_t Acquire2(const char* name, int32_t version, const void** suite);
    static int32_t Release2(const char* name, int32_t version);
    int32_t DoAcquire(const char* name, int32_t version, const void** suite);
    int32_t DoRelease(const char* name, int32_t version);

    using Key = std::pair<std::string, int32_t>;
    int id_;
    SPBasicSuite basic_;
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    std::map<Key, int> acquireCounts_;
    std::map<Key, int32_t> refused_;
    std::map<std::string, std::pair<const char*, int32_t>> nested_;
    std::map<Key, FakeTable*> tables_;
};

}  // namespace registrytest
