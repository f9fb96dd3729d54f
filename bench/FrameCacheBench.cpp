// The host's frame cache over the program's built-in demo sequence (1920x1080), played as
// `kiln-host play --loop 3 --threads 4` plays it: the plug-in loaded from libKiln.so beside the
// program, four player threads, four host render threads.
//
// BM_DemoLoops/cache_mib:N: a host whose frame cache is bounded at N MiB (0: the cache is not
// filled) plays the range once (first loop: what the cache does not hold is rendered), then
// twice more in the same session (later loops: what it holds is found). Counters: frames per
// second of the first loop, of the later loops and of all three; cache hits and lookups of the
// later loops; host renders of all three; the cache's bytes at the end and the peak resident
// set of the process meanwhile (MiB).
//
// BM_HitVersusRender: the host's two ways of producing a frame the plug-in asks for, on the
// demo's own host renders at 1920x1080: a render (a new frame buffer and the picture drawn
// into it, as a render job does, before any cache fill) and a cache hit (QPix cache slot 5
// handing out a copy, then the buffer disposed). Counters: microseconds per frame of each and
// their ratio (hit / render; below 1 means a hit is cheaper).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ReferenceHost/Program/FrameRenderer.h"
#include "ReferenceHost/Program/HostSession.h"
#include "ReferenceHost/Program/Player.h"
#include "ReferenceHost/Program/SegmentTable.h"
#include "ReferenceHost/Render/RenderPicture.h"
#include "ReferenceHost/Render/RenderService.h"
#include "VF/QPixBuffer.h"

namespace {

using refhost::program::HostSession;
using refhost::program::PlayOptions;
using refhost::program::PlaySummary;

constexpr int kThreads = 4;

double StatusMiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return static_cast<double>(std::stoull(line.substr(prefix.size()))) / 1024.0;
    }
    return 0;
}

void ResetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

refhost::program::SessionOptions DemoOptions(int cacheMiB) {
    refhost::program::SessionOptions options;
    options.hostThreads = kThreads;
    options.hostCacheMegabytes = cacheMiB;
    options.quietAsserts = true;
    return options;
}

PlaySummary PlayDemo(HostSession& session, refhost::program::FrameRenderer& renderer, int loops) {
    PlayOptions play;
    play.to =
        refhost::program::SequenceEnd(refhost::program::ReadSegmentTable(session.System(), false));
    play.loops = loops;
    play.threads = kThreads;
    return refhost::program::Play(session, renderer, play);
}

void BM_DemoLoops(benchmark::State& state) {
    const int cacheMiB = static_cast<int>(state.range(0));
    double firstSeconds = 0, laterSeconds = 0, firstFrames = 0, laterFrames = 0;
    double laterHits = 0, laterLookups = 0, renders = 0, cacheMiBHeld = 0, peak = 0;
    for (auto _ : state) {
        ResetPeakResident();
        HostSession session(DemoOptions(cacheMiB));
        refhost::program::FrameRenderer renderer(session, {});
        const PlaySummary first = PlayDemo(session, renderer, 1);
        const PlaySummary later = PlayDemo(session, renderer, 2);
        firstSeconds += first.seconds;
        firstFrames += static_cast<double>(first.prepared);
        laterSeconds += later.seconds;
        laterFrames += static_cast<double>(later.prepared);
        laterHits += static_cast<double>(later.cacheHits);
        laterLookups += static_cast<double>(later.cacheLookups);
        renders += static_cast<double>(first.hostRenders + later.hostRenders);
        cacheMiBHeld += static_cast<double>(session.Renderer().FrameCache().Bytes()) / 1048576.0;
        peak = std::max(peak, StatusMiB("VmHWM"));
        state.SetIterationTime(first.seconds + later.seconds);
        session.End();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["fps_first"] = firstFrames / firstSeconds;
    state.counters["fps_later"] = laterFrames / laterSeconds;
    state.counters["fps_all"] = (firstFrames + laterFrames) / (firstSeconds + laterSeconds);
    state.counters["later_hits"] = laterHits / n;
    state.counters["later_lookups"] = laterLookups / n;
    state.counters["host_renders"] = renders / n;
    state.counters["cache_MiB"] = cacheMiBHeld / n;
    state.counters["peak_rss_MiB"] = peak;
}
BENCHMARK(BM_DemoLoops)
    ->ArgName("cache_mib")
    ->Arg(0)
    ->Arg(256)
    ->Arg(4096)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_HitVersusRender(benchmark::State& state) {
    HostSession session(DemoOptions(4096));
    refhost::program::FrameRenderer renderer(session, {});
    PlayDemo(session, renderer, 1);
    refhost::RenderService& service = session.Renderer();
    refhost::Host& host = session.HostInstance();
    const refhost::SequenceModel& model = session.Model();
    std::vector<refhost::RenderRecord> records;
    for (const refhost::RenderRecord& record : service.Renders()) {
        if (record.delivered && service.FrameCache().Contains(record.cacheKey))
            records.push_back(record);
    }
    if (records.empty()) {
        state.SkipWithError("the demo left no frame in the cache");
        return;
    }
    const int64_t frameDuration = session.Format().frameDuration;
    double renderSeconds = 0, hitSeconds = 0;
    size_t frames = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        for (const refhost::RenderRecord& record : records) {
            const auto node = model.FindNode(record.nodeName);
            if (!node)
                continue;
            // The render, interleaved with the hit of the same frame so both see the same load.
            const auto renderStart = Clock::now();
            const refhost::PictureMix mix =
                refhost::NodePictureMix(model, *node, record.time, record.segmentTime,
                                        frameDuration, record.operatorPosition);
            QPixHandle drawn = VF::CreateQPix(record.width, record.height,
                                              MF::SDKToBEPixelFormat(record.pixelFormat), "");
            refhost::DrawPictureMix(mix, record.width, record.height, record.pixelFormat,
                                    VF::QPixPixels(drawn), VF::QPixRowBytes(drawn));
            const auto renderEnd = Clock::now();
            VF::DestroyQPix(drawn);

            QPixHandle found = nullptr;
            const auto hitStart = Clock::now();
            const int32_t status = service.FindFrame(host, record.cacheKey.c_str(), &found);
            if (status == 0 && found != nullptr)
                service.Dispose(host, found);
            const auto hitEnd = Clock::now();
            renderSeconds += std::chrono::duration<double>(renderEnd - renderStart).count();
            hitSeconds += std::chrono::duration<double>(hitEnd - hitStart).count();
            ++frames;
        }
    }
    state.counters["render_us"] = renderSeconds * 1e6 / static_cast<double>(frames);
    state.counters["hit_us"] = hitSeconds * 1e6 / static_cast<double>(frames);
    state.counters["hit_over_render"] = hitSeconds / renderSeconds;
    state.counters["frames"] = static_cast<double>(records.size());
    session.End();
}
BENCHMARK(BM_HitVersusRender)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
