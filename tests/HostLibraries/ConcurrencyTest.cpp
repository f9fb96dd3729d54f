// The host libraries' shared tables under many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ML/InstanceIDMap.h"
#include "zubcore/ImmutableString.h"
#include "zubcore/RecursiveMutex.h"
#include "zubcore/SmallBlockAllocator.h"

namespace {

// Runs one body on eight threads at a time through RunThreads and looks for lost updates,
// mismatched handles or shared memory. The bodies either write to slots of their own or go through
// the library under test, so the tests add no locking. RunThreads joins every thread before it
// returns, which lets the main thread read the results afterwards without synchronisation.
constexpr int kThreads = 8;

template <class Body>
void RunThreads(Body body) {
    // Threads spin on this flag until all have been created; otherwise the early ones could finish
    // before the late ones start, and little would overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; body and go can be references, since
        // the joins below keep them alive long enough.
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            body(t);
        });
    }
    go.store(true);
    for (std::thread& t : threads)
        t.join();
}

TEST(ConcurrencyTest, InterningFromManyThreadsGivesOneHandlePerText) {
    constexpr int kTexts = 500;
    std::vector<std::vector<const void*>> handles(kThreads, std::vector<const void*>(kTexts));
    RunThreads([&](int t) {
        // Each thread walks the texts in a different order so that first insertions race.
        for (int i = 0; i < kTexts; ++i) {
            // 7 and 500 share no factor, so each thread meets every n exactly once. Thread 0
            // starts 0, 7, 14 and thread 1 starts 131, 138, 145.
            const int n = (i * 7 + t * 131) % kTexts;
            const std::string text = "concurrent-text-" + std::to_string(n);
            // Row t belongs to thread t alone and was sized beforehand, so these writes do not
            // race.
            handles[t][n] = zubcore::ImmutableString::CreateDynamic(text.c_str()).Handle();
        }
    });
    for (int i = 0; i < kTexts; ++i) {
        const std::string text = "concurrent-text-" + std::to_string(i);
        const zubcore::ImmutableString s = zubcore::ImmutableString::CreateStatic(text.c_str());
        EXPECT_STREQ(s.c_str(), text.c_str());
        for (int t = 0; t < kThreads; ++t)
            ASSERT_EQ(handles[t][i], s.Handle()) << text;
    }
}

TEST(ConcurrencyTest, RecursiveMutexExcludesOtherThreads) {
    zubcore::RecursiveMutex mutex;
    int64_t counter = 0;  // deliberately unsynchronised except by the mutex
    RunThreads([&](int) {
        for (int i = 0; i < 10000; ++i) {
            // Both guards lock the same mutex, so the second succeeds only if the owner may
            // re-enter. The inner one is released first, and the mutex must stay held until the
            // outer one goes too.
            zubcore::RecursiveMutexLock outer(mutex, "outer");
            zubcore::RecursiveMutexLock inner(mutex, "inner");
            ++counter;
        }
    });
    // 8 threads times 10000 rounds gives 80000; a lost increment would leave less.
    EXPECT_EQ(counter, int64_t{kThreads} * 10000);
}

// Each thread fills its blocks with its own number and rereads them only after holding 100 at
// once. A block given to two threads at the same time could then show the other's number.
TEST(ConcurrencyTest, SmallBlocksAreNeverHandedOutTwice) {
    RunThreads([](int t) {
        std::vector<unsigned char*> blocks;
        for (int round = 0; round < 50; ++round) {
            for (int i = 0; i < 100; ++i) {
                auto* p = static_cast<unsigned char*>(zubcore::SmallBlockAllocator::Allocate(24));
                for (int b = 0; b < 24; ++b)
                    p[b] = static_cast<unsigned char>(t);
                blocks.push_back(p);
            }
            for (unsigned char* p : blocks) {
                for (int b = 0; b < 24; ++b)
                    ASSERT_EQ(p[b], t);  // nobody else wrote here
                zubcore::SmallBlockAllocator::Dispose(p, 24);
            }
            blocks.clear();
        }
    });
}

TEST(ConcurrencyTest, InstanceIDCountsBalanceUnderThreads) {
    constexpr int32_t kID = 4242;
    // Without this reference the count could fall to zero between two threads' pairs, and the
    // comparison with object would no longer be meaningful.
    ML::AddPluginInstanceIDRef(kID);  // held throughout, so the object stays the same
    const InterfaceRef<KelpUnknown> object = ML::GetRefFromCallbackInstanceID(kID);
    RunThreads([&](int) {
        for (int i = 0; i < 2000; ++i) {
            ML::AddPluginInstanceIDRef(kID);
            const InterfaceRef<KelpUnknown> ref = ML::GetRefFromCallbackInstanceID(kID);
            ASSERT_EQ(ref.Get(), object.Get());
            ML::RemoveIDFromInstanceIDMap(kID);
        }
    });
    // The threads' 16000 additions are matched by as many removals, leaving only the reference
    // taken at the start.
    EXPECT_EQ(ML::InstanceIDRefCount(kID), 1);
    ML::RemoveIDFromInstanceIDMap(kID);
    EXPECT_EQ(ML::InstanceIDRefCount(kID), 0);
}

}  // namespace
