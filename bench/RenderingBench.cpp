// Rendering through the plug-in: the plug-in's own cost per frame of RenderFrame beside the
// host's work in the same frames, frames per second of play as the threads grow, and the
// delay between the host delivering a frame and PrepareEffect returning it.
//
// The host's work in a frame is what the HostShare proxy records: its suite calls, and each
// render from its start until the host enters the completion. The plug-in's own cost is the
// rest of RenderFrame's wall time (the proxy's timing is part of it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "FrameStore.h"
#include "ReferenceHost/Render/RenderService.h"
#include "SegmentInfo.h"
#include "zubmediatypes/TickTime.h"

namespace {

using kilnbench::HostShare;
using kilnbench::MakeRequest;
using kilnbench::Repeats;
using kilnbench::Seconds;

boost::shared_ptr<FrameStore> NewStore() {
    return boost::shared_ptr<FrameStore>(new FrameStore());
}

// The rendering sequence served by a fresh host, its render system and the three segments'
// root nodes.
class Scene {
public:
    Scene() : session_(kilnbench::RenderSequence()) {
        system_ = session_.NewRenderSystem();
        for (int64_t first : {kilnbench::kMatchingClipFrame, kilnbench::kMulticamFrame,
                              kilnbench::kHostRenderedFrame}) {
            SegmentInfo segment;
            system_->GetSegmentInfo(zubmediatypes::TickTime(first * kilnbench::kFrame), segment,
                                    false);
            roots_.push_back(segment.root);
        }
        Service().SetFrameCacheBytes(size_t(2) << 30);
    }
    ~Scene() {
        Service().WaitIdle(std::chrono::seconds(30));
        roots_.clear();
        system_.reset();
    }

    refhost::RenderService& Service() { return refhost::RenderServiceOf(session_.Host()); }
    RenderSystem& System() { return *system_; }
    const InterfaceRef<IRenderNode>& Root(size_t segment) const { return roots_[segment]; }

    // RenderFrame of `frame` of the segment's root into a new store; true with a frame.
    bool Render(size_t segment, int64_t frame, int32_t width = 1920, int32_t height = 1080) {
        const boost::shared_ptr<FrameStore> store = NewStore();
        InterfaceRef<VF::IVideoFrame> out;
        const int32_t rc = system_->RenderFrame(roots_[segment], MakeRequest(frame, width, height),
                                                store, &out, nullptr, nullptr, 0, 0, width, height);
        return rc == 0 && out;
    }

private:
    kilnbench::Session session_;
    boost::shared_ptr<RenderSystem> system_;
    std::vector<InterfaceRef<IRenderNode>> roots_;
};

const int64_t kFirstFrame[] = {kilnbench::kMatchingClipFrame, kilnbench::kMulticamFrame,
                               kilnbench::kHostRenderedFrame};
const char* const kSegmentNames[] = {"matching clip", "multicam of 4 cameras",
                                     "host-rendered clip with effect"};

// Arguments: segment (0 matching clip, 1 multicam, 2 host-rendered), host (0 answers from
// its frame cache: a second pass over frames it rendered; 1 renders at once on its threads).
// Counters per frame: wall_us, host_us, plugin_us = wall - host, x_host = plugin / host,
// renders (host renders started), failed (frames RenderFrame did not produce).
void BM_RenderFrame(benchmark::State& state) {
    const auto segment = static_cast<size_t>(state.range(0));
    const bool fromCache = state.range(1) == 0;
    Scene scene;
    constexpr int64_t kCachedFrames = 8;
    const int64_t first = kFirstFrame[segment];
    scene.Service().SetFrameCacheFill(fromCache);
    if (fromCache) {
        for (int64_t f = 0; f < kCachedFrames; ++f)
            scene.Render(segment, first + f);
        scene.Service().WaitIdle(std::chrono::seconds(30));
    }
    const uint64_t startedBefore = scene.Service().Counters().started;
    double wall = 0, host = 0;
    uint64_t failed = 0;
    int64_t frame = 0;
    for (auto _ : state) {
        const int64_t f = first + (fromCache ? frame % kCachedFrames : frame % 1000);
        ++frame;
        HostShare::Start();
        bool ok = false;
        wall += Seconds([&] { ok = scene.Render(segment, f); });
        HostShare::Stop();
        host += static_cast<double>(HostShare::BusyNanoseconds()) * 1e-9;
        failed += ok ? 0 : 1;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["wall_us"] = wall / n * 1e6;
    state.counters["host_us"] = host / n * 1e6;
    state.counters["plugin_us"] = (wall - host) / n * 1e6;
    state.counters["x_host"] = (wall - host) / host;
    state.counters["renders"] =
        static_cast<double>(scene.Service().Counters().started - startedBefore) / n;
    state.counters["failed"] = static_cast<double>(failed);
    state.SetLabel(std::string(kSegmentNames[segment]) +
                   (fromCache ? ", host frame cache" : ", host renders"));
}
BENCHMARK(BM_RenderFrame)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Play of the matching clip on 1, 2, 4 and all cores: as many player threads as host render
// threads, each rendering the next frame into a store of its own; no two frames share work
// (the host's frame cache is not filled). fps_<n> per thread count, and scaling_<n> =
// fps_<n> / (n * fps_1), from the same iterations. Argument: frame width (1920x1080, or
// 160x90, where the host draws little and the per-frame traffic between the two dominates).
void BM_Play(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const int32_t height = width * 9 / 16;
    Scene scene;
    scene.Service().SetFrameCacheFill(false);
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    std::vector<int> counts = {1, 2, 4, cores};
    counts.erase(std::remove_if(counts.begin(), counts.end(), [&](int n) { return n > cores; }),
                 counts.end());
    std::vector<double> seconds(counts.size(), 0.0);
    std::vector<uint64_t> frames(counts.size(), 0);
    std::atomic<uint64_t> failed{0};
    const int64_t perThread = kilnbench::Smoke() ? 2 : width >= 1920 ? 24 : 480;
    for (auto _ : state) {
        for (size_t c = 0; c < counts.size(); ++c) {
            const int threads = counts[c];
            scene.Service().SetRenderThreads(static_cast<size_t>(threads));
            const int64_t total = perThread * threads;
            std::atomic<int64_t> next{0};
            seconds[c] += Seconds([&] {
                std::vector<std::thread> players;
                for (int t = 0; t < threads; ++t) {
                    players.emplace_back([&] {
                        for (int64_t f; (f = next.fetch_add(1)) < total;)
                            if (!scene.Render(0, kilnbench::kMatchingClipFrame + f % 1000, width,
                                              height))
                                failed.fetch_add(1);
                    });
                }
                for (std::thread& player : players)
                    player.join();
            });
            frames[c] += static_cast<uint64_t>(total);
        }
    }
    const double fps1 = static_cast<double>(frames[0]) / seconds[0];
    for (size_t c = 0; c < counts.size(); ++c) {
        const std::string n = c + 1 == counts.size() && counts[c] == cores && cores > 4
                                  ? "all"
                                  : std::to_string(counts[c]);
        const double fps = static_cast<double>(frames[c]) / seconds[c];
        state.counters["fps_" + n] = fps;
        state.counters["scaling_" + n] = fps / (counts[c] * fps1);
    }
    state.counters["cores"] = cores;
    state.counters["failed"] = static_cast<double>(failed.load());
}
BENCHMARK(BM_Play)
    ->Arg(1920)
    ->Arg(160)
    ->Iterations(Repeats(3))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The delay from the host entering a render's completion (delivering the frame) to
// PrepareEffect returning the frame to a thread that waits for it, over `samples` frames of
// the matching clip, each rendered 2 ms after it is asked for. The same renders, found by a
// blind 50 ms sleep-and-look loop instead, give the reference: blind_* and x_blind = blind
// median over the plug-in's.
void BM_WaitDelay(benchmark::State& state) {
    Scene scene;
    scene.Service().SetFrameCacheFill(false);
    scene.Service().SetRenderThreads(1);
    scene.Service().DelayRenders(std::chrono::milliseconds(2));
    const InterfaceRef<IRenderNode>& node = scene.Root(0);
    const int samples = kilnbench::Smoke() ? 3 : 200;
    const int blindSamples = kilnbench::Smoke() ? 1 : 20;
    std::vector<double> delays, blind;
    int64_t frame = 0;
    uint64_t failed = 0;
    for (auto _ : state) {
        for (int i = 0; i < samples; ++i) {
            const boost::shared_ptr<FrameStore> store = NewStore();
            const RenderRequest request = MakeRequest(frame++ % 1000);
            InterfaceRef<IRenderNode> requester;
            InterfaceRef<VF::IVideoFrame> out;
            const int32_t rc = node->PrepareEffect(&requester, request, store, true, &out);
            const int64_t returned = HostShare::Now();
            if (rc != 0 || !out) {
                ++failed;
                continue;
            }
            delays.push_back(static_cast<double>(returned - HostShare::LastDeliveryNanoseconds()) *
                             1e-3);
        }
        for (int i = 0; i < blindSamples; ++i) {
            const boost::shared_ptr<FrameStore> store = NewStore();
            const RenderRequest request = MakeRequest(frame++ % 1000);
            InterfaceRef<IRenderNode> requester;
            const zubcore::Guid key = node->GetFrameKey(request, store);
            if (node->RequestFrame(&requester, request, store) < 0) {
                ++failed;
                continue;
            }
            InterfaceRef<VF::IVideoFrame> out;
            for (int poll = 0; poll < 300 && !out; ++poll) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                out = store->FindFrame(key);
            }
            const int64_t found = HostShare::Now();
            if (!out) {
                ++failed;
                continue;
            }
            blind.push_back(static_cast<double>(found - HostShare::LastDeliveryNanoseconds()) *
                            1e-3);
        }
    }
    scene.Service().ClearRenderControls();
    const double median = kilnbench::Percentile(delays, 50);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = kilnbench::Percentile(delays, 99);
    state.counters["max_us"] = delays.empty() ? 0 : delays.back();
    const double blindMedian = kilnbench::Percentile(blind, 50);
    state.counters["blind_median_us"] = blindMedian;
    state.counters["blind_p99_us"] = kilnbench::Percentile(blind, 99);
    state.counters["x_blind"] = median > 0 ? blindMedian / median : 0;
    state.counters["samples"] = static_cast<double>(delays.size());
    state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_WaitDelay)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
