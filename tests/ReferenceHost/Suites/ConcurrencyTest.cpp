// Suite calls from several threads at once: the accounting, the log counts and the texts stay
// exact (run under ThreadSanitizer by the "concurrency" label).
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ReferenceHost/Testing/HostFixture.h"
#include "SuiteAccess.h"

namespace refhost {
namespace {

class ConcurrencyTest : public HostTest {};

TEST_F(ConcurrencyTest, ParallelWalksKeepExactAccounting) {
    // The one segment is repeated 50 times, which gives each walk 50 entries. The clip has speed
    // 1.5 and its media input speed 1, so a text taken from the wrong node shows up as a mismatch.
    LoadModelText(
        R"({"nodes": {"media": {"type": "Media", "properties": {"MediaNode::ClipSpeed": 1}}},
      "timelines": [{"id": 1, "segments": [
        {"start": 0, "length": 10, "repeat": 50, "root": {"type": "Clip",
           "properties": {"ClipNode::ClipSpeed": 1.5},
           "inputs": [{"ref": "media"}], "operators": [{"type": "Effect"}]}}]}]})");
    SuiteAccess suites(*host);
    const VideoSegmentSuite* vs = suites.vs;
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    // The walkers share this counter, so it is atomic. They count failures here, and the main
    // thread checks the total after the join.
    std::atomic<int> mismatches{0};

    // Captures by reference, so the locals of the test must stay alive until the threads are
    // joined.
    const auto walk = [&] {
        for (int round = 0; round < kRounds; ++round) {
            uint32_t list = 0;
            if (vs->AcquireSegmentsForTopLevel(1, "q", &list) != 0)
                ++mismatches;
            int32_t count = 0;
            vs->GetSegmentCount(list, &count);
            for (int i = 0; i < count; ++i) {
                int64_t s, e, o;
                char hash[kSegmentHashBufferSize];
                vs->GetSegmentInfo(list, i, &s, &e, &o, hash);
                uint32_t root = 0, media = 0;
                int64_t offset = 0;
                vs->AcquireSegmentNode(list, hash, &root);
                // The input has an ID of its own to give back, so each segment costs two node
                // releases, not one.
                vs->AcquireInputNode(root, 0, &offset, &media);
                char* text = nullptr;
                // The status is tested first, so no string is built from the null pointer when the
                // call fails.
                if (vs->GetNodeProperty(root, "ClipNode::ClipSpeed", &text) != 0 ||
                    std::string(text) != "1.5") {
                    ++mismatches;
                }
                suites.mm->FreeText(text);
                const uint32_t codes[2] = {0x41595556u, 0};
                // The descriptor points to the codes array, which therefore has to live through
                // the HashOperator call.
                const FrameFormatDescriptor format{codes, 2, 16, 16, 1, 1, 0, 0, 0, 0, 0};
                char frame[kRenderHashBufferSize];
                suites.rs->HashOperator(0, root, 0, 1, s, 0, 1, 16, 16, 1, 1, 0, &format, 0, frame);
                vs->ReleaseNode(media);
                vs->ReleaseNode(root);
            }
            vs->ReleaseSegments(list);
        }
    };
    // One thread also changes faults and reads the log while the others call.
    const auto meddle = [&] {
        for (int i = 0; i < 200; ++i) {
            // No node in this sequence is called "nobody", so the fault table changes while the
            // texts the walkers read stay the same. Naming a real node here would cause
            // mismatches.
            host->OmitProperty("nobody", "ClipNode::ClipSpeed");
            if (i % 20 == 0)
                host->CallLog();
            host->HandleProblems();
            host->ClearFaults();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(walk);
    threads.emplace_back(meddle);
    // The counts below are exact only once every thread has finished.
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(mismatches.load(), 0);
    // 8 threads times 20 rounds make 160 walks. With 50 segments in each, that is 8000 texts and
    // hashes, and 160 * 50 * 2 = 16000 node releases.
    const size_t walks = kThreads * kRounds;
    EXPECT_EQ(
        host->CountCalls(kVideoSegmentSuiteName, kVideoSegmentSuite_AcquireSegmentsForTopLevel),
        walks);
    EXPECT_EQ(host->CountCalls(kVideoSegmentSuiteName, kVideoSegmentSuite_ReleaseNode),
              walks * 50 * 2);
    EXPECT_EQ(host->CountCalls(kMemoryManagerSuiteName, kMemoryManagerSuite_FreeText), walks * 50);
    EXPECT_EQ(host->CountCalls(kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuite_HashOperator),
              walks * 50);
    EXPECT_EQ(host->SegmentListAcquisitions().size(), walks);
    // The fixture's tear-down checks that every ID, list and text came back exactly once.
}

}  // namespace
}  // namespace refhost
