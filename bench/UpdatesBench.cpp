// Updates: building the segment store of a typical sequence from nothing, updating it when
// nothing changed or one segment changed, and handing its trees to a successor render
// system; the memory an update of 100 000 segments takes.
//
// Every comparison is made inside one benchmark, from figures of the same iterations.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <utility>

#include "VideoSegmentSuite.h"
#include "BenchSupport.h"

namespace {

using kilnbench::HostShare;
using kilnbench::Repeats;
using kilnbench::Seconds;
using kilnbench::Session;
using kilnbench::Sized;
using refhost::SequenceModel;

const char* const kSegmentSuite = "Vellum Video Segment Suite";

// Models are costly to make at 100 000 segments; each is made once per process.
std::shared_ptr<const SequenceModel> Typical(size_t count, size_t changed = SIZE_MAX) {
    static std::map<std::pair<size_t, size_t>, std::shared_ptr<const SequenceModel>> models;
    auto& model = models[{count, changed}];
    if (!model)
        model = kilnbench::TypicalSequence(count, changed);
    return model;
}

// Time per segment of a cold build (a new render system's first update) at N segments.
void BM_ColdBuild(benchmark::State& state) {
    const auto count = static_cast<size_t>(Sized(state.range(0)));
    Session session(Typical(count));
    double seconds = 0;
    for (auto _ : state) {
        boost::shared_ptr<RenderSystem> system;
        const double build = Seconds([&] { system = session.NewRenderSystem(); });
        state.SetIterationTime(build);
        seconds += build;
        system.reset();
    }
    state.counters["segments"] = static_cast<double>(count);
    state.counters["ns_per_segment"] =
        seconds * 1e9 / static_cast<double>(state.iterations()) / static_cast<double>(count);
}
BENCHMARK(BM_ColdBuild)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The flatness of the cold build, from interleaved builds of 1 000 and 100 000 segments:
// x_1k = per-segment time at 100 000 over that at 1 000.
void BM_ColdBuildScaling(benchmark::State& state) {
    const auto small = static_cast<size_t>(Sized(1000));
    const auto large = static_cast<size_t>(Sized(100000));
    Session smallSession(Typical(small));
    double smallSeconds = 0, largeSeconds = 0;
    size_t smallBuilds = 0, largeBuilds = 0;
    for (auto _ : state) {
        // Enough small builds to take about as long as the large one.
        for (size_t i = 0; i < large / small; ++i) {
            boost::shared_ptr<RenderSystem> system;
            smallSeconds += Seconds([&] { system = smallSession.NewRenderSystem(); });
            ++smallBuilds;
        }
        {
            smallSession.Host().SetModel(Typical(large));
            boost::shared_ptr<RenderSystem> system;
            largeSeconds += Seconds([&] { system = smallSession.NewRenderSystem(); });
            ++largeBuilds;
            system.reset();
            smallSession.Host().SetModel(Typical(small));
        }
    }
    const double smallPer = smallSeconds / static_cast<double>(smallBuilds * small);
    const double largePer = largeSeconds / static_cast<double>(largeBuilds * large);
    state.counters["ns_per_segment_1k"] = smallPer * 1e9;
    state.counters["ns_per_segment_100k"] = largePer * 1e9;
    state.counters["x_1k"] = largePer / smallPer;
}
BENCHMARK(BM_ColdBuildScaling)->Iterations(Repeats(3))->Unit(benchmark::kMillisecond);

// An update whose list hash is unchanged, against a cold build of the same 10 000 segments:
// host_calls per update, x_cold = its time over the cold build's.
void BM_UnchangedUpdate(benchmark::State& state) {
    const auto count = static_cast<size_t>(Sized(state.range(0)));
    Session session(Typical(count));
    double coldSeconds = 0, updateSeconds = 0;
    uint64_t calls = 0, updates = 0;
    for (auto _ : state) {
        state.PauseTiming();
        boost::shared_ptr<RenderSystem> system;
        coldSeconds += Seconds([&] { system = session.NewRenderSystem(); });
        state.ResumeTiming();
        for (int i = 0; i < 100; ++i) {
            session.Host().ClearCallLog();
            updateSeconds += Seconds([&] { benchmark::DoNotOptimize(system->UpdateTimeline()); });
            calls += session.HostCalls();
            ++updates;
        }
        state.PauseTiming();
        system.reset();
        state.ResumeTiming();
    }
    const double perUpdate = updateSeconds / static_cast<double>(updates);
    const double perCold = coldSeconds / static_cast<double>(state.iterations());
    state.counters["host_calls"] = static_cast<double>(calls) / static_cast<double>(updates);
    state.counters["update_us"] = perUpdate * 1e6;
    state.counters["cold_ms"] = perCold * 1e3;
    state.counters["x_cold"] = perUpdate / perCold;
}
BENCHMARK(BM_UnchangedUpdate)->Arg(10000)->Iterations(Repeats(5))->Unit(benchmark::kMillisecond);

// One plain clip changed out of 10 000, against a cold build and against the bare walk of
// the host's list (WalkSegmentList: the list, every segment's info, parse, nothing else), in
// the same iterations: x_cold and x_walk = the update's time over each; host calls and root
// acquisitions (segment-suite slot 7) per update; host_share = the host's time in a second
// such update timed by the proxy, over the first update's time (not timed by the proxy).
void BM_OneSegmentChanged(benchmark::State& state) {
    const auto count = static_cast<size_t>(Sized(state.range(0)));
    const auto original = Typical(count);
    const auto edited = Typical(count, kilnbench::MiddlePlainSegment(count));
    Session session(original);
    double coldSeconds = 0, changedSeconds = 0, walkSeconds = 0, hostSeconds = 0;
    uint64_t calls = 0, roots = 0;
    for (auto _ : state) {
        session.Host().SetModel(original);
        boost::shared_ptr<RenderSystem> system;
        coldSeconds += Seconds([&] { system = session.NewRenderSystem(); });
        session.Host().SetModel(edited);
        walkSeconds +=
            Seconds([&] { benchmark::DoNotOptimize(kilnbench::WalkSegmentList(session)); });
        session.Host().ClearCallLog();
        changedSeconds += Seconds([&] { benchmark::DoNotOptimize(system->UpdateTimeline()); });
        calls += session.HostCalls();
        roots += session.Host().CountCalls(kSegmentSuite, kVideoSegmentSuite_AcquireSegmentNode);
        // Back to the original, which changes the same segment again: timed by the proxy
        // for the host's share only.
        session.Host().SetModel(original);
        HostShare::Start();
        benchmark::DoNotOptimize(system->UpdateTimeline());
        HostShare::Stop();
        hostSeconds += static_cast<double>(HostShare::BusyNanoseconds()) * 1e-9;
        state.PauseTiming();
        system.reset();
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["host_share"] = hostSeconds / changedSeconds;
    state.counters["changed_ms"] = changedSeconds / n * 1e3;
    state.counters["cold_ms"] = coldSeconds / n * 1e3;
    state.counters["walk_ms"] = walkSeconds / n * 1e3;
    state.counters["x_cold"] = changedSeconds / coldSeconds;
    state.counters["x_walk"] = changedSeconds / walkSeconds;
    state.counters["host_calls"] = static_cast<double>(calls) / n;
    state.counters["roots_acquired"] = static_cast<double>(roots) / n;
}
BENCHMARK(BM_OneSegmentChanged)->Arg(10000)->Iterations(Repeats(5))->Unit(benchmark::kMillisecond);

// The records of `previous` (walked from time 0 by each record's end) that `successor` does
// not cover with the very same root node: the trees the successor built anew.
uint64_t TreesRebuilt(RenderSystem& previous, RenderSystem& successor) {
    uint64_t rebuilt = 0;
    int64_t time = 0;
    SegmentInfo before;
    while (previous.GetSegmentInfo(zubmediatypes::TickTime(time), before, false) == 0 &&
           before.end > time) {
        SegmentInfo after;
        if (successor.GetSegmentInfo(zubmediatypes::TickTime(time), after, false) != 0 ||
            after.root.Get() != before.root.Get())
            ++rebuilt;
        time = before.end;
    }
    return rebuilt;
}

// A new render system made with the previous one as predecessor, against a cold build:
// trees_rebuilt counts the segments whose root node the successor did not take over;
// roots_acquired (segment-suite slot 7) the roots it asked the host for (a flattened nested
// segment's root is read again on every update, although the trees under it are reused);
// x_cold its time over the cold build's.
void BM_PredecessorHandover(benchmark::State& state) {
    const auto count = static_cast<size_t>(Sized(state.range(0)));
    Session session(Typical(count));
    double coldSeconds = 0, handoverSeconds = 0;
    uint64_t roots = 0, coldRoots = 0, rebuilt = 0;
    for (auto _ : state) {
        boost::shared_ptr<RenderSystem> previous;
        session.Host().ClearCallLog();
        coldSeconds += Seconds([&] { previous = session.NewRenderSystem(); });
        coldRoots +=
            session.Host().CountCalls(kSegmentSuite, kVideoSegmentSuite_AcquireSegmentNode);
        session.Host().ClearCallLog();
        boost::shared_ptr<RenderSystem> successor;
        handoverSeconds += Seconds([&] { successor = session.NewRenderSystem(previous); });
        roots += session.Host().CountCalls(kSegmentSuite, kVideoSegmentSuite_AcquireSegmentNode);
        state.PauseTiming();
        rebuilt += TreesRebuilt(*previous, *successor);
        previous.reset();
        successor.reset();
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["handover_ms"] = handoverSeconds / n * 1e3;
    state.counters["cold_ms"] = coldSeconds / n * 1e3;
    state.counters["x_cold"] = handoverSeconds / coldSeconds;
    state.counters["roots_acquired"] = static_cast<double>(roots) / n;
    state.counters["cold_roots_acquired"] = static_cast<double>(coldRoots) / n;
    state.counters["trees_rebuilt"] = static_cast<double>(rebuilt) / n;
}
BENCHMARK(BM_PredecessorHandover)
    ->Arg(10000)
    ->Iterations(Repeats(5))
    ->Unit(benchmark::kMillisecond);

// The stand-in host's share of a cold build of 10 000 segments: host_share = the time spent
// inside host calls (a build timed by the proxy) over the wall time of a build the proxy does
// not time;
// x_log = a build with the host's call log on (its default) over one with it off.
void BM_ColdBuildHostShare(benchmark::State& state) {
    const auto count = static_cast<size_t>(Sized(state.range(0)));
    Session session(Typical(count));
    double wall = 0, busy = 0, logOff = 0, logOn = 0;
    uint64_t calls = 0;
    for (auto _ : state) {
        {
            boost::shared_ptr<RenderSystem> system;
            HostShare::Start();
            wall += Seconds([&] { system = session.NewRenderSystem(); });
            HostShare::Stop();
            busy += static_cast<double>(HostShare::BusyNanoseconds()) * 1e-9;
            calls += HostShare::Calls();
        }
        {
            boost::shared_ptr<RenderSystem> system;
            logOff += Seconds([&] { system = session.NewRenderSystem(); });
        }
        {
            session.Host().SetCallLogLimit(1000000);
            session.Host().ClearCallLog();
            boost::shared_ptr<RenderSystem> system;
            logOn += Seconds([&] { system = session.NewRenderSystem(); });
            system.reset();
            session.Host().SetCallLogLimit(0);
            session.Host().ClearCallLog();
        }
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["host_share"] = busy / logOff;
    state.counters["host_calls_per_segment"] =
        static_cast<double>(calls) / n / static_cast<double>(count);
    state.counters["timed_ms"] = wall / n * 1e3;
    state.counters["log_off_ms"] = logOff / n * 1e3;
    state.counters["log_on_ms"] = logOn / n * 1e3;
    state.counters["x_log"] = logOn / logOff;
}
BENCHMARK(BM_ColdBuildHostShare)->Arg(10000)->Iterations(Repeats(5))->Unit(benchmark::kMillisecond);

// Memory of a cold build of 100 000 segments: the peak resident set above the resident set
// before it, and the heap the stored result keeps per segment. The host's handle entries for
// the node IDs the trees hold are part of both. Run in a process of its own.
void BM_UpdateMemory(benchmark::State& state) {
    const auto count = static_cast<size_t>(Sized(state.range(0)));
    Session session(Typical(count));
    double peak = 0, heapPerSegment = 0, residentPerSegment = 0;
    bool peakReset = false;
    for (auto _ : state) {
        boost::shared_ptr<RenderSystem> system;
        const size_t heapBefore = kilnbench::HeapBytes();
        const size_t residentBefore = kilnbench::ResidentBytes();
        peakReset = kilnbench::ResetPeakResident();
        state.SetIterationTime(Seconds([&] { system = session.NewRenderSystem(); }));
        peak = static_cast<double>(kilnbench::PeakResidentBytes()) -
               static_cast<double>(residentBefore);
        heapPerSegment =
            (static_cast<double>(kilnbench::HeapBytes()) - static_cast<double>(heapBefore)) /
            static_cast<double>(count);
        residentPerSegment = (static_cast<double>(kilnbench::ResidentBytes()) -
                              static_cast<double>(residentBefore)) /
                             static_cast<double>(count);
        system.reset();
    }
    state.counters["peak_MiB"] = peak / (1 << 20);
    state.counters["heap_bytes_per_segment"] = heapPerSegment;
    state.counters["rss_bytes_per_segment"] = residentPerSegment;
    state.counters["peak_reset"] = peakReset ? 1 : 0;
}
BENCHMARK(BM_UpdateMemory)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
