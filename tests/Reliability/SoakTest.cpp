// A soak: several player threads render the demo-like sequence frame after frame, start and
// withdraw renders ahead of the play position, while the host edits the sequence and replaces
// its render system. Every frame must come back with the same pixels each time (while the
// sequence is not edited), nothing may pile up while it runs, and at the end every host
// handle is back and nothing leaked. KILN_SOAK_SECONDS sets the duration (default 3).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>

#include <gtest/gtest.h>

#include "FrameStore.h"
#include "Kelp/Allocator.h"
#include "MF/MediaFramework.h"
#include "ReferenceHost/Suites/Host.h"
#include "ReferenceHost/Render/RenderPicture.h"
#include "ReferenceHost/Render/RenderService.h"
#include "ReliabilityScenario.h"
#include "VF/IVideoFrame.h"
#include "VF/QPixBuffer.h"
#include "VF/VideoFrame.h"

namespace reliability {
namespace {

constexpr int kThreads = 4;
constexpr int64_t kFrames = 26;  // the demo-like sequence and a little beyond its end

// A request of the frame at `frame`, without a description.
RenderRequest Request(int64_t frame) {
    RenderRequest r = MakeRequest(frame * kFrame);
    r.describe = 0;
    return r;
}

// The demo-like model with its first clip in another colour: an edit of one segment.
std::shared_ptr<const refhost::SequenceModel> EditedModel() {
    const auto demo = DemoLikeModel();
    refhost::SequenceModel::Builder b("reliability demo, edited");
    for (refhost::SequenceModel::Node node : demo->Nodes()) {
        if (node.name == "mediaA")
            node.properties[refhost::kColourProperty] = "#A04080";
        node.hash.clear();
        b.AddNode(std::move(node));
    }
    for (refhost::SequenceModel::Timeline timeline : demo->Timelines()) {
        timeline.hash.clear();
        for (auto& segment : timeline.segments)
            segment.hash = {};
        b.AddTimeline(std::move(timeline));
    }
    return b.Build();
}

double SoakSeconds() {
    const char* text = std::getenv("KILN_SOAK_SECONDS");
    const double seconds = text ? std::atof(text) : 0.0;
    return seconds > 0 ? seconds : 3.0;
}

TEST(Soak, PlayersEditsAndSuccessorsLeaveNothingBehind) {
    const int64_t blocks = Kelp::Allocator::OutstandingBlocks();
    const int64_t frames = VF::LiveVideoFrameCount();
    const int64_t buffers = VF::LiveQPixCount();
    const auto demo = DemoLikeModel();
    const auto editedModel = EditedModel();
    {
        refhost::Host host;
        host.SetCallLogLimit(0);
        host.SetModel(demo);
        host.Install();
        refhost::RenderServiceOf(host).SetRenderThreads(4);
        // Every frame is rendered by the host, not served from its cache.
        refhost::RenderServiceOf(host).SetFrameCacheFill(false);
        Plugin().Initialize(host.BasicSuite());

        std::mutex systemMutex;
        boost::shared_ptr<RenderSystem> system = CreateSystem();
        const auto currentSystem = [&] {
            std::lock_guard<std::mutex> lock(systemMutex);
            return system;
        };

        // Pixels of each frame of the unedited sequence, as first seen; 0 = no frame.
        std::mutex digestMutex;
        std::map<int64_t, uint64_t> digests;
        std::atomic<bool> editing{false};
        std::atomic<bool> stop{false};
        std::atomic<int64_t> next{0};
        std::atomic<uint64_t> rendered{0};
        std::vector<std::string> problems;
        std::mutex problemMutex;
        const auto report = [&](const std::string& problem) {
            std::lock_guard<std::mutex> lock(problemMutex);
            if (problems.size() < 20)
                problems.push_back(problem);
        };

        std::vector<std::thread> players;
        for (int t = 0; t < kThreads; ++t) {
            players.emplace_back([&] {
                while (!stop.load()) {
                    const int64_t frame = next.fetch_add(1) % kFrames;
                    const boost::shared_ptr<RenderSystem> s = currentSystem();
                    const bool edited = editing.load();
                    SegmentInfo info;
                    if (s->GetSegmentInfo(frame * kFrame, info, false) != 0) {
                        report("frame " + std::to_string(frame) + " is not covered");
                        continue;
                    }
                    // Ahead of the play position: a render started and withdrawn.
                    SegmentInfo ahead;
                    const int64_t aheadFrame = (frame + 3) % kFrames;
                    if (s->GetSegmentInfo(aheadFrame * kFrame, ahead, false) == 0 && ahead.root) {
                        const boost::shared_ptr<FrameStore> store(new FrameStore());
                        InterfaceRef<IRenderNode> requester;
                        ahead.root->RequestFrame(&requester, Request(aheadFrame), store);
                        ahead.root->CancelFrame(&requester, Request(aheadFrame), store);
                    }
                    InterfaceRef<VF::IVideoFrame> out;
                    const int32_t status = s->RenderFrame(
                        info.root, Request(frame), boost::shared_ptr<FrameStore>(new FrameStore()),
                        &out, nullptr, nullptr, 0, 0, 64, 36);
                    rendered.fetch_add(1);
                    if (status != 0) {
                        report("frame " + std::to_string(frame) + " answered " +
                               std::to_string(status));
                        continue;
                    }
                    const uint64_t digest = out ? Digest(out) : 0;
                    if (edited || editing.load())
                        continue;
                    std::lock_guard<std::mutex> lock(digestMutex);
                    const auto seen = digests.emplace(frame, digest);
                    if (seen.first->second != digest)
                        report("frame " + std::to_string(frame) + " changed its pixels");
                }
            });
        }

        // The host: first a quiet half, then edits and successor render systems.
        const auto start = std::chrono::steady_clock::now();
        const auto half = start + std::chrono::duration<double>(SoakSeconds() / 2);
        const auto end = start + std::chrono::duration<double>(SoakSeconds());
        std::this_thread::sleep_until(half);
        editing = true;
        int64_t peakBlocks = 0;
        for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
            host.SetModel(round % 2 == 0 ? editedModel : demo);
            if (round % 3 == 0) {
                const boost::shared_ptr<RenderSystem> successor = Plugin().CreateRenderSystem(
                    kTimeline, false, "reliability", 0, currentSystem());
                std::lock_guard<std::mutex> lock(systemMutex);
                system = successor;
            } else if (const int32_t r = currentSystem()->UpdateTimeline(); r != 0) {
                report("UpdateTimeline answered " + std::to_string(r));
            }
            const int64_t now = Kelp::Allocator::OutstandingBlocks();
            peakBlocks = now > peakBlocks ? now : peakBlocks;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop = true;
        for (std::thread& player : players)
            player.join();
        system.reset();
        ASSERT_TRUE(WaitForHostRenders(host));
        Plugin().Terminate();

        for (const std::string& problem : problems)
            ADD_FAILURE() << problem;
        EXPECT_GT(rendered.load(), uint64_t{kFrames}) << "the players hardly played";
        EXPECT_EQ(digests.size(), size_t{kFrames});
        // What one render system and its trees hold, not one allocation per frame played.
        EXPECT_LT(peakBlocks - blocks, 20000) << "allocator blocks piled up while playing";
        const refhost::RenderCounters counters = refhost::RenderServiceOf(host).Counters();
        EXPECT_EQ(counters.completed, counters.started);
        std::cout << "soak: " << rendered.load() << " frames played, " << counters.started
                  << " host renders (" << counters.cancelled << " cancelled), peak "
                  << peakBlocks - blocks << " allocator blocks\n";
        for (const std::string& problem : host.HandleProblems())
            ADD_FAILURE() << "stand-in host: " << problem;
    }
    EXPECT_EQ(Kelp::Allocator::OutstandingBlocks(), blocks) << "allocator blocks leaked";
    EXPECT_EQ(VF::LiveVideoFrameCount(), frames) << "video frames leaked";
    EXPECT_EQ(VF::LiveQPixCount(), buffers) << "frame buffers leaked";
}

}  // namespace
}  // namespace reliability
