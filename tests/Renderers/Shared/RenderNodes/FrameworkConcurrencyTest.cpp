// Many threads computing frame keys, filing, finding and waiting for frames and counting work
// in one store at once. Run under ThreadSanitizer by the "concurrency" label.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FrameKeyFixture.h"
#include "MF/MediaFramework.h"
#include "VF/VideoFrame.h"

namespace framework_test {
namespace {

using zubcore::Guid;

TEST_F(FrameKeyTest, ThreadsShareKeysFramesAndAccountingOfOneStore) {
    constexpr int kThreads = 8;
    constexpr int kFrames = 24;
    auto clip = Video("clip", kClipOffset);
    std::vector<RenderNodeBase*> renderNodes = {Node<PlainNode>(clip), Node<SubtreeNode>(clip),
                                                Node<SubtreeNode>(Operator(clip, "fx1", 1))};
    int ownerRuns = 0;
    store->SetCompletion([&] { ++ownerRuns; }, 1);

    std::mutex seenMutex;
    std::map<std::pair<const KelpUnknown*, int64_t>, Guid> seenKeys;
    std::atomic<int> disagreements{0};
    std::atomic<int> missing{0};

    auto work = [&](int seed) {
        for (int i = 0; i < kFrames; ++i) {
            const int frame = (i * 7 + seed) % kFrames;
            for (RenderNodeBase* node : renderNodes) {
                store->NoteRenderStarted();
                const RenderRequest r = Request(frame);
                const Guid key = node->GetFrameKey(r, store);
                {
                    std::lock_guard<std::mutex> lock(seenMutex);
                    auto inserted =
                        seenKeys.emplace(std::make_pair(node->GetIdentity(), r.time), key);
                    if (inserted.first->second != key)
                        ++disagreements;
                }
                if (seed % 2 == 0) {
                    // Filers never block, so every key gets a frame eventually.
                    store->StoreFrame(FrameStore::PrefetchTag(), key,
                                      VF::CreateVideoFrame(2, 2, MF::kPixelFormat_BGRA_4444_8u, ""),
                                      0);
                    if (!store->FindFrame(key))
                        ++missing;
                } else {
                    // Waiters see the frame some filer stores.
                    store->AddPendingRender(key, seed);
                    InterfaceRef<VF::IVideoFrame> out;
                    if (!store->WaitForFrame(key, std::chrono::seconds(60), &out,
                                             boost::function<bool()>()))
                        ++missing;
                }
                store->AppendDescription(key, "frame\n");
                store->EndWork();
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(work, t);
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(disagreements.load(), 0);
    EXPECT_EQ(missing.load(), 0);
    // One description entry per distinct key.
    const std::string description = store->GetDescription();
    size_t entries = 0;
    for (size_t at = description.find("frame\n"); at != std::string::npos;
         at = description.find("frame\n", at + 1))
        ++entries;
    std::set<Guid> distinct;
    for (const auto& entry : seenKeys)
        distinct.insert(entry.second);
    EXPECT_EQ(entries, distinct.size());
    // Every unit counted was ended: only the owner's own unit is left.
    EXPECT_EQ(store->InFlight(), 1);
    EXPECT_EQ(ownerRuns, 0);
    store->EndWork();
    EXPECT_EQ(ownerRuns, 1);
    EXPECT_EQ(store->InFlight(), 0);
}

// A frame is handed to its waiter and the waiter notified after the signalling thread has let
// the store's signal lock go, while the waiter may be leaving on its own (its bound run out)
// with the condition variable that notify reaches. Filed just before, at or after the bound,
// the waiter ends with that frame or with none, and never outlives the notify (the sanitizers
// see a use of a waiter that has left).
TEST(FrameStoreWakeTest, WaitersLeavingAsTheirFrameArrivesEndCleanly) {
    const Guid key{0x11111111, 0x2222, 0x3333, 1, 2, 3, 4, 5, 6, 7, 8};
    int delivered = 0;
    for (int round = 0; round < 300; ++round) {
        FrameStore store;
        const InterfaceRef<VF::IVideoFrame> frame =
            VF::CreateVideoFrame(2, 2, MF::kPixelFormat_BGRA_4444_8u, "");
        InterfaceRef<VF::IVideoFrame> out;
        bool found = false;
        std::thread waiter([&] {
            found = store.WaitForFrame(key, std::chrono::milliseconds(1), &out,
                                       boost::function<bool()>());
        });
        std::this_thread::sleep_for(std::chrono::microseconds(round % 3 * 500));
        store.StoreFrame(FrameStore::PrefetchTag(), key, frame, 0);
        waiter.join();
        EXPECT_EQ(found, out.Get() != nullptr);
        if (found) {
            EXPECT_EQ(out.Get(), frame.Get());
            ++delivered;
        }
    }
    RecordProperty("delivered", delivered);
}

}  // namespace
}  // namespace framework_test
