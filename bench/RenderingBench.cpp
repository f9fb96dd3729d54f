// Rendering through the plug-in: the plug-in's own cost per frame of RenderFrame beside the
// host's work in the same frames, play as the threads grow beside the host's drawing alone,
// and the delay between the host delivering a frame and PrepareEffect returning it beside a
// bare condition-variable wake.
//
// The host's work in a frame is what the HostShare proxy records: its suite calls, and each
// render from its start until the host enters the completion. The proxy's own timing is not
// the plug-in's: the wall time of a frame is taken from frames the proxy does not time, the
// host's from frames it does, in turn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "FrameStore.h"
#include "MF/MediaFramework.h"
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
// Each iteration renders two frames: one the proxy times (host_us) and one it does not
// (wall_us). Counters per frame: wall_us, host_us, plugin_us = wall - host, x_host = plugin /
// host, proxy_us = what timing a frame adds to its wall time (not counted anywhere else),
// renders (host renders started), failed (frames RenderFrame did not produce), cameras_601
// (multicam: the share of the host's renders delivered in BT.601 Y'CbCr).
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
    // One frame of each kind first, so that neither pays for first-time work in the loop.
    HostShare::Start();
    scene.Render(segment, first);
    HostShare::Stop();
    scene.Render(segment, first);
    scene.Service().WaitIdle(std::chrono::seconds(30));
    const uint64_t startedBefore = scene.Service().Counters().started;
    double wall = 0, timedWall = 0, host = 0;
    uint64_t failed = 0;
    int64_t frame = 0;
    const auto next = [&] {
        const int64_t f = first + (fromCache ? frame % kCachedFrames : frame % 1000);
        ++frame;
        return f;
    };
    for (auto _ : state) {
        bool ok = false;
        const int64_t timedFrame = next();
        HostShare::Start();
        timedWall += Seconds([&] { ok = scene.Render(segment, timedFrame); });
        HostShare::Stop();
        host += static_cast<double>(HostShare::BusyNanoseconds()) * 1e-9;
        failed += ok ? 0 : 1;
        const int64_t plainFrame = next();
        wall += Seconds([&] { ok = scene.Render(segment, plainFrame); });
        failed += ok ? 0 : 1;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["wall_us"] = wall / n * 1e6;
    state.counters["host_us"] = host / n * 1e6;
    state.counters["plugin_us"] = (wall - host) / n * 1e6;
    state.counters["x_host"] = (wall - host) / host;
    state.counters["proxy_us"] = (timedWall - wall) / n * 1e6;
    state.counters["renders"] =
        static_cast<double>(scene.Service().Counters().started - startedBefore) / (2 * n);
    state.counters["failed"] = static_cast<double>(failed);
    if (segment == 1) {
        size_t yuv601 = 0;
        const std::vector<refhost::RenderRecord> renders = scene.Service().Renders();
        for (const refhost::RenderRecord& r : renders)
            yuv601 += r.pixelFormat == MF::FourCC("vuya") ? 1 : 0;
        state.counters["cameras_601"] =
            renders.empty() ? 0 : static_cast<double>(yuv601) / static_cast<double>(renders.size());
    }
    state.SetLabel(std::string(kSegmentNames[segment]) +
                   (fromCache ? ", host frame cache" : ", host renders"));
}
BENCHMARK(BM_RenderFrame)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs `work(thread)` on `threads` threads started beforehand; the seconds from the moment
// all of them are waiting to the moment the last is done (start-up not timed).
template <class Work>
double TimedOnThreads(int threads, Work&& work) {
    std::mutex mutex;
    std::condition_variable changed;
    int ready = 0;
    bool go = false;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++ready;
                changed.notify_all();
                changed.wait(lock, [&] { return go; });
            }
            work(t);
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return ready == threads; });
        go = true;
    }
    const int64_t start = HostShare::Now();
    changed.notify_all();
    for (std::thread& worker : workers)
        worker.join();
    return static_cast<double>(HostShare::Now() - start) * 1e-9;
}

// One thread's wait for the host's completion of a render it started itself.
struct HostRenderWait {
    std::mutex mutex;
    std::condition_variable delivered;
    bool done = false;
    QPixHandle frame = nullptr;
    int32_t status = 0;

    static void Completion(QPixHandle frame, void* context, int32_t status) {
        auto* wait = static_cast<HostRenderWait*>(context);
        std::lock_guard<std::mutex> lock(wait->mutex);
        wait->frame = frame;
        wait->status = status;
        wait->done = true;
        wait->delivered.notify_one();
    }
};

// The host's drawing alone: the render the plug-in starts for a frame (`call`, captured from
// it) started straight on the host's table for frame `f`, waited for and its buffer disposed.
bool HostRendersAlone(const kilnbench::NodeRenderCall& call, int64_t f) {
    const VideoSegmentRenderSuite* suite = HostShare::HostRenderSuite();
    const QPixSuite* qpix = HostShare::HostQPixSuite();
    HostRenderWait wait;
    const int64_t shift = f * kilnbench::kFrame - call.time;
    uint32_t renderID = 0;
    if (suite->StartNodeRender(call.requestRenderID, call.nodeID, call.time + shift,
                               call.segmentTime + shift, call.frameDuration, call.width,
                               call.height, call.parNumerator, call.parDenominator, &call.format,
                               call.hasOptions ? &call.options : nullptr,
                               &HostRenderWait::Completion, &wait, call.hostFlag, &renderID) != 0)
        return false;
    std::unique_lock<std::mutex> lock(wait.mutex);
    wait.delivered.wait(lock, [&] { return wait.done; });
    if (wait.frame)
        qpix->Dispose(wait.frame);
    return wait.status == 0 && wait.frame != nullptr;
}

// Play of the matching clip on 1, 2, 4 and the free cores (idle when the benchmark starts,
// never more than the machine has): as many player threads as host render threads, each
// rendering the next frame into a store of its own; no two frames share work (the host's
// frame cache is not filled). Beside each count, in the same iteration, the host's drawing
// alone at that count: the same renders started straight on the host by as many threads,
// without the plug-in. Argument: frame width (1920x1080, or 160x90, where the host draws
// little and the per-frame traffic between the two dominates). Counters per count <n>:
// fps_<n>, host_fps_<n> (the host alone), x_host_<n> = fps over host_fps, cpu_us_<n> = the
// player threads' CPU time per frame (the plug-in's code and the host calls it makes on
// them), x_cpu_<n> = cpu_us_<n> over cpu_us_1, scaling_<n> = fps_<n> / (n x fps_1);
// <n> is 1, 2, 4 or "top" (the free cores, when that is another count); threads_top = the
// largest count.
void BM_Play(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const int32_t height = width * 9 / 16;
    Scene scene;
    scene.Service().SetFrameCacheFill(false);
    // Sampled once per process, so that every run of every frame size plays the same counts.
    static const int free = kilnbench::FreeCores();
    std::vector<int> counts = {1, 2, 4, free};
    counts.erase(std::remove_if(counts.begin(), counts.end(), [&](int n) { return n > free; }),
                 counts.end());
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    // The render the plug-in starts for a frame, to start the same on the host alone.
    HostShare::CaptureNextNodeRender();
    scene.Render(0, kilnbench::kMatchingClipFrame, width, height);
    kilnbench::NodeRenderCall call;
    if (!HostShare::CapturedNodeRender(&call)) {
        state.SkipWithError("the plug-in started no node render for the matching clip");
        return;
    }
    std::vector<double> seconds(counts.size(), 0.0), hostSeconds(counts.size(), 0.0),
        cpu(counts.size(), 0.0);
    std::vector<uint64_t> frames(counts.size(), 0);
    std::atomic<uint64_t> failed{0};
    const int64_t perThread = kilnbench::Smoke() ? 2 : width >= 1920 ? 200 : 1000;
    for (auto _ : state) {
        for (size_t c = 0; c < counts.size(); ++c) {
            const int threads = counts[c];
            scene.Service().SetRenderThreads(static_cast<size_t>(threads));
            const int64_t total = perThread * threads;
            std::atomic<int64_t> next{0};
            std::mutex cpuMutex;
            seconds[c] += TimedOnThreads(threads, [&](int) {
                const double cpuStart = ThreadCpuSeconds();
                for (int64_t f; (f = next.fetch_add(1)) < total;)
                    if (!scene.Render(0, kilnbench::kMatchingClipFrame + f % 1000, width, height))
                        failed.fetch_add(1);
                const double used = ThreadCpuSeconds() - cpuStart;
                std::lock_guard<std::mutex> lock(cpuMutex);
                cpu[c] += used;
            });
            scene.Service().WaitIdle(std::chrono::seconds(30));
            std::atomic<int64_t> nextAlone{0};
            hostSeconds[c] += TimedOnThreads(threads, [&](int) {
                for (int64_t f; (f = nextAlone.fetch_add(1)) < total;)
                    if (!HostRendersAlone(call, kilnbench::kMatchingClipFrame + f % 1000))
                        failed.fetch_add(1);
            });
            frames[c] += static_cast<uint64_t>(total);
        }
    }
    const double fps1 = static_cast<double>(frames[0]) / seconds[0];
    const double cpu1 = cpu[0] / static_cast<double>(frames[0]);
    for (size_t c = 0; c < counts.size(); ++c) {
        const std::string n =
            counts[c] == 1 || counts[c] == 2 || counts[c] == 4 ? std::to_string(counts[c]) : "top";
        const double fps = static_cast<double>(frames[c]) / seconds[c];
        const double hostFps = static_cast<double>(frames[c]) / hostSeconds[c];
        const double cpuPerFrame = cpu[c] / static_cast<double>(frames[c]);
        state.counters["fps_" + n] = fps;
        state.counters["host_fps_" + n] = hostFps;
        state.counters["x_host_" + n] = fps / hostFps;
        state.counters["cpu_us_" + n] = cpuPerFrame * 1e6;
        state.counters["x_cpu_" + n] = cpuPerFrame / cpu1;
        state.counters["scaling_" + n] = fps / (counts[c] * fps1);
    }
    state.counters["threads_top"] = counts.back();
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
    state.counters["failed"] = static_cast<double>(failed.load());
}
BENCHMARK(BM_Play)->Arg(1920)->Arg(160)->Iterations(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);

// A bare condition-variable wake, shaped like a delivery: a helper thread (the host's render
// thread) sleeps `delay`, reads the clock, sets a flag under a mutex and notifies; the
// waiting thread reads the clock when it wakes. One wake per Wake().
class BareWake {
public:
    explicit BareWake(std::chrono::milliseconds delay)
        : delay_(delay), helper_([this] { Serve(); }) {}
    ~BareWake() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        helper_.join();
    }
    BareWake(const BareWake&) = delete;
    BareWake& operator=(const BareWake&) = delete;

    // Microseconds from the helper's notify to this thread's waking.
    double Wake() {
        std::unique_lock<std::mutex> lock(mutex_);
        asked_ = true;
        delivered_ = false;
        changed_.notify_all();
        changed_.wait(lock, [&] { return delivered_; });
        return static_cast<double>(HostShare::Now() - notified_) * 1e-3;
    }

private:
    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return asked_ || stop_; });
            if (stop_)
                return;
            asked_ = false;
            lock.unlock();
            std::this_thread::sleep_for(delay_);
            lock.lock();
            notified_ = HostShare::Now();
            delivered_ = true;
            changed_.notify_all();
        }
    }

    std::chrono::milliseconds delay_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false, delivered_ = false, stop_ = false;
    int64_t notified_ = 0;
    std::thread helper_;
};

// The delay from the proxy handing a delivered frame to the plug-in's completion to
// PrepareEffect returning the frame to a thread that waits for it, over `samples` frames of
// the matching clip, each rendered 2 ms after it is asked for. In turn with each sample, a
// bare condition-variable wake (BareWake) gives the floor: cv_* and x_cv = the plug-in's
// median over the bare one. The same renders found by a blind 50 ms sleep-and-look loop
// give blind_* and x_blind = blind median over the plug-in's.
void BM_WaitDelay(benchmark::State& state) {
    Scene scene;
    scene.Service().SetFrameCacheFill(false);
    scene.Service().SetRenderThreads(1);
    scene.Service().DelayRenders(std::chrono::milliseconds(2));
    HostShare::StampDeliveries(true);
    BareWake bare(std::chrono::milliseconds(2));
    const InterfaceRef<IRenderNode>& node = scene.Root(0);
    const int samples = kilnbench::Smoke() ? 3 : 200;
    const int blindSamples = kilnbench::Smoke() ? 1 : 20;
    std::vector<double> delays, wakes, blind;
    int64_t frame = 0;
    uint64_t failed = 0;
    for (auto _ : state) {
        for (int i = 0; i < samples; ++i) {
            wakes.push_back(bare.Wake());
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
    HostShare::StampDeliveries(false);
    scene.Service().ClearRenderControls();
    const double median = kilnbench::Percentile(delays, 50);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = kilnbench::Percentile(delays, 99);
    state.counters["max_us"] = delays.empty() ? 0 : delays.back();
    const double wakeMedian = kilnbench::Percentile(wakes, 50);
    state.counters["cv_median_us"] = wakeMedian;
    state.counters["cv_p99_us"] = kilnbench::Percentile(wakes, 99);
    state.counters["x_cv"] = wakeMedian > 0 ? median / wakeMedian : 0;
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
