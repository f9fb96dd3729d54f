// Many threads missing the same caches at once: the host is asked once per key.
#include <atomic>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HostSuites/CachedSuite.h"
#include "RecordingBasicSuite.h"
#include "Kiln/SuiteRegistry.h"

namespace registrytest {
namespace {

// Each name fills 8 bytes with its terminator, so offsets 0, 8 and 16 in kKeys hit the three
// starts; a name of another length would shift them.
const char kNames[] = "Suite 0\0Suite 1\0Suite 2";
const char* const kKeys[] = {kNames, kNames + 8, kNames + 16};
constexpr int kThreads = 12;
constexpr int kRounds = 20;

TEST(SuiteRegistryConcurrency, SimultaneousMissesAcquireEachKeyOnce) {
    for (int round = 0; round < kRounds; ++round) {
        // A fresh host for each round starts its counts at zero, so every round can expect exactly
        // one acquire per key.
        RecordingBasicSuite host(1);
        Kiln::SuiteRegistry::Initialize(host.Basic());
        // Two caches per key: threads race within one cache and across caches of one key.
        std::vector<std::unique_ptr<CachedSuite<FakeTable>>> caches;
        for (const char* key : kKeys) {
            caches.push_back(std::make_unique<CachedSuite<FakeTable>>(key, 1));
            caches.push_back(std::make_unique<CachedSuite<FakeTable>>(key, 1));
        }
        std::atomic<int> ready{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                // Each thread counts itself in and waits for the other eleven, so the first
                // lookups overlap instead of running one after another.
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                for (size_t i = 0; i < caches.size(); ++i) {
                    // With six caches, thread 7 starts at cache 1 and ends at cache 0, so two
                    // threads begin on each cache.
                    const size_t c = (i + static_cast<size_t>(t)) % caches.size();
                    const FakeTable* table = caches[c]->Get();
                    // Caches 2k and 2k + 1 share key k: cache 5 belongs to kKeys[2].
                    if (table != host.TableFor(kKeys[c / 2], 1))
                        ++wrong;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        Kiln::SuiteRegistry::Terminate();

        EXPECT_EQ(wrong.load(), 0) << "round " << round;
        for (const char* key : kKeys) {
            EXPECT_EQ(host.AcquireCount(key, 1), 1) << key << ", round " << round;
        }
        // Read after Terminate: three acquires and three releases make six entries.
        EXPECT_EQ(host.Log().size(), 2 * std::size(kKeys)) << "round " << round;
    }
}

}  // namespace
}  // namespace registrytest
