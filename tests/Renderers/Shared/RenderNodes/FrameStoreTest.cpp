// Frame store: insertion rules, description text, completion accounting, the frame wait.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FrameStore.h"
#include "HostResults.h"
#include "MF/MediaFramework.h"
#include "VF/VideoFrame.h"

namespace {

using namespace std::chrono_literals;
using zubcore::Guid;

const Guid kKeyA{0x11111111, 0x2222, 0x3333, 1, 2, 3, 4, 5, 6, 7, 8};
const Guid kKeyB{0x11111111, 0x2222, 0x3333, 1, 2, 3, 4, 5, 6, 7, 9};
// Differs from kKeyA only in its last eight bytes.
const Guid kKeyC{0x11111111, 0x2222, 0x3333, 9, 2, 3, 4, 5, 6, 7, 8};

InterfaceRef<VF::IVideoFrame> MakeFrame(const char* name) {
    return VF::CreateVideoFrame(4, 2, MF::kPixelFormat_BGRA_4444_8u, name);
}

class FrameStoreTest : public ::testing::Test {
protected:
    void SetUp() override { framesAtStart = VF::LiveVideoFrameCount(); }
    void TearDown() override {
        store.reset();
        EXPECT_EQ(VF::LiveVideoFrameCount(), framesAtStart) << "frame leaked";
    }
    int64_t framesAtStart = 0;
    boost::shared_ptr<FrameStore> store{new FrameStore};
};

TEST_F(FrameStoreTest, FirstFrameUnderAKeyStaysAndTheSecondIsReleased) {
    EXPECT_FALSE(store->FindFrame(kKeyA));
    auto first = MakeFrame("first");
    store->StoreFrame(FrameStore::PrefetchTag(), kKeyA, first, 0);
    {
        auto second = MakeFrame("second");
        const int64_t live = VF::LiveVideoFrameCount();
        store->StoreFrame(FrameStore::PrefetchTag(), kKeyA, second, 0);
        second.Reset();
        EXPECT_EQ(VF::LiveVideoFrameCount(), live - 1) << "store kept the second frame";
    }
    EXPECT_EQ(store->FindFrame(kKeyA).Get(), first.Get());
    // Keys are told apart by either half.
    EXPECT_FALSE(store->FindFrame(kKeyB));
    EXPECT_FALSE(store->FindFrame(kKeyC));
    // The store holds its own reference.
    VF::IVideoFrame* raw = first.Get();
    first.Reset();
    EXPECT_EQ(store->FindFrame(kKeyA).Get(), raw);
}

TEST_F(FrameStoreTest, FrameKeysAreRememberedPerNodeAndTimeNewestWins) {
    int nodeA = 0, nodeB = 0;
    auto* a = reinterpret_cast<const KelpUnknown*>(&nodeA);
    auto* b = reinterpret_cast<const KelpUnknown*>(&nodeB);
    Guid out = kKeyC;
    EXPECT_FALSE(store->FindFrameKey(a, 100, &out));
    EXPECT_EQ(out, kKeyC);

    store->StoreFrameKey(a, 100, kKeyA);
    store->StoreFrameKey(b, 100, kKeyB);
    ASSERT_TRUE(store->FindFrameKey(a, 100, &out));
    EXPECT_EQ(out, kKeyA);
    EXPECT_FALSE(store->FindFrameKey(a, 101, &out));
    ASSERT_TRUE(store->FindFrameKey(b, 100, &out));
    EXPECT_EQ(out, kKeyB);

    store->StoreFrameKey(a, 100, kKeyC);
    ASSERT_TRUE(store->FindFrameKey(a, 100, &out));
    EXPECT_EQ(out, kKeyC);
}

TEST_F(FrameStoreTest, PendingRendersKeepTheFirstIDAndIgnoreZero) {
    int32_t id = -1;
    EXPECT_EQ(store->FindPendingRender(kKeyA, &id), kResultNoPendingRender);
    store->AddPendingRender(kKeyB, 0);
    EXPECT_EQ(store->FindPendingRender(kKeyB, &id), kResultNoPendingRender);
    EXPECT_EQ(id, -1);

    store->AddPendingRender(kKeyA, 7);
    store->AddPendingRender(kKeyA, 9);
    EXPECT_EQ(store->FindPendingRender(kKeyA, &id), 0);
    EXPECT_EQ(id, 7);
    // An ID 0 entry blocks a later real one as well.
    store->AddPendingRender(kKeyB, 5);
    EXPECT_EQ(store->FindPendingRender(kKeyB, &id), kResultNoPendingRender);
}

TEST_F(FrameStoreTest, DescriptionIsNewestFirstOncePerKey) {
    EXPECT_EQ(store->GetDescription(), "");
    store->AppendDescription(kKeyA, "A\n");
    store->AppendDescription(kKeyB, "B\n");
    EXPECT_EQ(store->GetDescription(), "B\nA\n");
    store->AppendDescription(kKeyA, "A again\n");
    EXPECT_EQ(store->GetDescription(), "B\nA\n");
}

TEST_F(FrameStoreTest, TransmitFrameReplacesAndReleasesThePrevious) {
    EXPECT_FALSE(store->GetTransmitFrame());
    auto first = MakeFrame("program");
    store->SetTransmitFrame(first);
    VF::IVideoFrame* raw = first.Get();
    first.Reset();
    EXPECT_EQ(store->GetTransmitFrame().Get(), raw);

    const int64_t live = VF::LiveVideoFrameCount();
    auto second = MakeFrame("grid");
    store->SetTransmitFrame(second);
    EXPECT_EQ(VF::LiveVideoFrameCount(), live) << "previous transmit frame kept";
    EXPECT_EQ(store->GetTransmitFrame().Get(), second.Get());
}

TEST_F(FrameStoreTest, MarkRenderFailedIsStickyAndAnswersThePreviousValue) {
    EXPECT_EQ(store->RenderFailed(), 0);
    EXPECT_EQ(store->MarkRenderFailed(), 0);
    EXPECT_EQ(store->MarkRenderFailed(), 1);
    EXPECT_EQ(store->RenderFailed(), 1);
}

// A run of accounting operations from a starting state, and what it must leave.
// Operations: B = BeginPrepare, N = NoteRenderStarted, E = EndWork.
struct AccountingCase {
    const char* name;
    bool ownerCompletion;  // install a counting completion first
    int32_t startInFlight;
    const char* ops;
    int32_t inFlight;  // after the run
    int ownerRuns;
    bool hasCompletion;
};

const AccountingCase kAccountingCases[] = {
    // The do-nothing completion runs at the second EndWork and leaves the store idle; a later
    // NoteRenderStarted counts nothing.
    {"idle prepare", false, 0, "BNEEN", 0, 0, false},
    {"idle prepare, one end", false, 0, "BNE", 1, 0, true},
    {"owner waits", true, 1, "NE", 1, 0, true},
    {"owner done", true, 1, "NEE", 0, 1, false},
    {"owner counts a prepare", true, 1, "BEE", 0, 1, false},
    // At 0 a prepare replaces whatever completion was there.
    {"prepare replaces at zero", true, 0, "BE", 0, 0, false},
    {"nothing installed", false, 0, "NE", 0, 0, false},
};

TEST_F(FrameStoreTest, CompletionAccounting) {
    for (const AccountingCase& c : kAccountingCases) {
        SCOPED_TRACE(c.name);
        FrameStore s;
        int ownerRuns = 0;
        if (c.ownerCompletion)
            s.SetCompletion([&] { ++ownerRuns; }, c.startInFlight);
        for (const char* op = c.ops; *op; ++op) {
            if (*op == 'B')
                s.BeginPrepare();
            if (*op == 'N')
                s.NoteRenderStarted();
            if (*op == 'E')
                s.EndWork();
        }
        EXPECT_EQ(s.InFlight(), c.inFlight);
        EXPECT_EQ(ownerRuns, c.ownerRuns);
        EXPECT_EQ(s.HasCompletion(), c.hasCompletion);
    }
}

TEST_F(FrameStoreTest, CompletionRunsOnceTakenOutOfTheStore) {
    int runs = 0;
    bool stillInstalled = true;
    store->SetCompletion(
        [&] {
            ++runs;
            // Runs outside the store's locks, already removed from the store.
            stillInstalled = store->HasCompletion();
            store->NoteRenderStarted();
        },
        1);
    store->EndWork();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(stillInstalled);
    EXPECT_EQ(store->InFlight(), 0);
    store->EndWork();
    EXPECT_EQ(runs, 1);
}

TEST_F(FrameStoreTest, WaitForFrameReturnsTheFrameStoredUnderItsKey) {
    auto frame = MakeFrame("late");
    InterfaceRef<VF::IVideoFrame> out;
    std::thread producer([&] {
        std::this_thread::sleep_for(30ms);
        store->StoreFrame(FrameStore::PrefetchTag(), kKeyA, frame, 0);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(store->WaitForFrame(kKeyA, 60s, &out, boost::function<bool()>()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    producer.join();
    EXPECT_EQ(out.Get(), frame.Get());

    // Present already: answered at once, even with a zero bound.
    InterfaceRef<VF::IVideoFrame> again;
    EXPECT_TRUE(store->WaitForFrame(kKeyA, 0ms, &again, boost::function<bool()>()));
    EXPECT_EQ(again.Get(), frame.Get());
}

TEST_F(FrameStoreTest, WaitersOfOneStoreAreEachWokenByTheirOwnKey) {
    // Three threads wait in one store, two of them for the same key; each filing ends the
    // waits for its key and leaves the others waiting, whatever the order of the waiters.
    auto frameA = MakeFrame("a");
    auto frameB = MakeFrame("b");
    InterfaceRef<VF::IVideoFrame> outs[3];
    std::atomic<int> done[3] = {{0}, {0}, {0}};
    const Guid keys[3] = {kKeyA, kKeyB, kKeyA};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            done[i] =
                store->WaitForFrame(keys[i], 60s, &outs[i], boost::function<bool()>()) ? 1 : 2;
        });
    }
    std::this_thread::sleep_for(30ms);
    store->StoreFrame(FrameStore::PrefetchTag(), kKeyB, frameB, 0, "PF: b\n");
    waiters[1].join();
    EXPECT_EQ(done[1].load(), 1);
    EXPECT_EQ(outs[1].Get(), frameB.Get());
    EXPECT_EQ(store->GetDescription(), "PF: b\n") << "described with the filing";
    EXPECT_EQ(done[0].load() + done[2].load(), 0) << "ended by another key's frame";
    store->StoreFrame(FrameStore::PrefetchTag(), kKeyA, frameA, 0);
    waiters[0].join();
    waiters[2].join();
    for (int i : {0, 2}) {
        EXPECT_EQ(done[i].load(), 1);
        EXPECT_EQ(outs[i].Get(), frameA.Get());
    }
    // A later filing under a key that has its frame changes neither the frame nor, once
    // described, the description.
    store->StoreFrame(FrameStore::PrefetchTag(), kKeyB, frameA, 0, "PF: again\n");
    EXPECT_EQ(store->FindFrame(kKeyB).Get(), frameB.Get());
    EXPECT_EQ(store->GetDescription(), "PF: b\n");
}

TEST_F(FrameStoreTest, WaitForFrameIsNotShortenedByOtherKeys) {
    std::atomic<bool> stop{false};
    std::thread noise([&] {
        uint32_t n = 0;
        while (!stop) {
            Guid other = kKeyB;
            other.data1 = ++n;
            store->StoreFrame(FrameStore::PrefetchTag(), other, InterfaceRef<VF::IVideoFrame>(), 0);
            std::this_thread::sleep_for(1ms);
        }
    });
    auto untouched = MakeFrame("untouched");
    InterfaceRef<VF::IVideoFrame> out = untouched;
    const auto bound = 200ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(store->WaitForFrame(kKeyA, bound, &out, boost::function<bool()>()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, bound);
    stop = true;
    noise.join();
    EXPECT_EQ(out.Get(), untouched.Get());
}

TEST_F(FrameStoreTest, WaitForFrameEndsEarlyOnTheFailedMarkOrWhenGivingUp) {
    InterfaceRef<VF::IVideoFrame> out;
    // Mark set before the wait: no wait at all.
    store->MarkKeyFailed(kKeyA);
    EXPECT_FALSE(store->WaitForFrame(kKeyA, 60s, &out, boost::function<bool()>()));

    // Mark set during the wait; another key's mark does not end it.
    // (Whether the wait outlived the other key's mark is told by a flag, not by the clock: a
    // sleep may end early by the system timer's step.)
    store->ClearKeyFailed(kKeyA);
    std::atomic<bool> markingA{false};
    std::thread marker([&] {
        std::this_thread::sleep_for(20ms);
        store->MarkKeyFailed(kKeyB);
        std::this_thread::sleep_for(20ms);
        markingA = true;
        store->MarkKeyFailed(kKeyA);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(store->WaitForFrame(kKeyA, 60s, &out, boost::function<bool()>()));
    EXPECT_TRUE(markingA.load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    marker.join();

    // The caller's predicate, with nothing to signal it.
    store->ClearKeyFailed(kKeyA);
    EXPECT_FALSE(store->IsKeyFailed(kKeyA));
    const auto giveUpAt = std::chrono::steady_clock::now() + 30ms;
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(store->WaitForFrame(kKeyA, 60s, &out,
                                     [&] { return std::chrono::steady_clock::now() >= giveUpAt; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_FALSE(out);
}

}  // namespace
