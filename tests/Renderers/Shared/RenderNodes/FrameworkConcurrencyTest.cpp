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

}  // namespace
}  // namespace framework_test
