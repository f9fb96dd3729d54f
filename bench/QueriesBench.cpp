// Queries: GetSegmentInfo on stores of 1 000 and 1 000 000 segments, from 1, 4 and all cores
// at once. Each iteration times a batch of lookups on each store, so the ratio of the two
// comes from the same iterations.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "SegmentInfo.h"
#include "zubmediatypes/TickTime.h"

namespace {

using kilnbench::kFrame;
using kilnbench::Sized;

constexpr size_t kBatch = 1000;
// Each store cycles through this many trees, so that concurrent lookups do not all count
// references on one root node.
constexpr size_t kDistinctRoots = 1000;

struct Stores {
    std::unique_ptr<kilnbench::Session> session;
    boost::shared_ptr<RenderSystem> small;
    boost::shared_ptr<RenderSystem> large;
    size_t smallCount = 0;
    size_t largeCount = 0;
};
std::unique_ptr<Stores> gStores;

// Made on first use, by the first of the benchmark's threads to get here.
Stores& GetStores() {
    static std::once_flag once;
    std::call_once(once, [] {
        gStores = std::make_unique<Stores>();
        gStores->smallCount = static_cast<size_t>(Sized(1000));
        gStores->largeCount = static_cast<size_t>(Sized(1000000));
        gStores->session = std::make_unique<kilnbench::Session>(
            kilnbench::RepeatedSequence(gStores->smallCount, kDistinctRoots));
        gStores->small = gStores->session->NewRenderSystem();
        gStores->session->Host().SetModel(
            kilnbench::RepeatedSequence(gStores->largeCount, kDistinctRoots));
        gStores->large = gStores->session->NewRenderSystem();
    });
    return *gStores;
}

// Times inside the covered range, in a fixed pseudo-random order per thread.
std::vector<int64_t> RandomTimes(size_t count, size_t segments, uint64_t seed) {
    std::vector<int64_t> times(count);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (int64_t& t : times) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        t = static_cast<int64_t>(x % segments) * kFrame + kFrame / 2;
    }
    return times;
}

double LookUp(RenderSystem& system, const std::vector<int64_t>& times) {
    SegmentInfo record;
    return kilnbench::Seconds([&] {
        for (int64_t t : times)
            benchmark::DoNotOptimize(
                system.GetSegmentInfo(zubmediatypes::TickTime(t), record, false));
    });
}

// ns_per_lookup_1k and _1m: random times; _seq: consecutive frames, as a player asks for them;
// x_1k and x_1k_seq: 1 000 000 over 1 000. Per thread, averaged over the threads.
void BM_SegmentLookup(benchmark::State& state) {
    Stores& stores = GetStores();
    const auto seed = static_cast<uint64_t>(state.thread_index() + 1);
    const std::vector<int64_t> smallTimes = RandomTimes(kBatch, stores.smallCount, seed);
    const std::vector<int64_t> largeTimes = RandomTimes(kBatch, stores.largeCount, seed);
    std::vector<int64_t> smallWalk(kBatch), largeWalk(kBatch);
    int64_t next = static_cast<int64_t>(largeTimes[0] / kFrame);
    double smallSeconds = 0, largeSeconds = 0, smallWalkSeconds = 0, largeWalkSeconds = 0;
    for (auto _ : state) {
        smallSeconds += LookUp(*stores.small, smallTimes);
        largeSeconds += LookUp(*stores.large, largeTimes);
        for (size_t i = 0; i < kBatch; ++i, ++next) {
            smallWalk[i] = next % static_cast<int64_t>(stores.smallCount) * kFrame + kFrame / 2;
            largeWalk[i] = next % static_cast<int64_t>(stores.largeCount) * kFrame + kFrame / 2;
        }
        smallWalkSeconds += LookUp(*stores.small, smallWalk);
        largeWalkSeconds += LookUp(*stores.large, largeWalk);
    }
    const double lookups = static_cast<double>(state.iterations() * kBatch);
    const auto avg = benchmark::Counter::kAvgThreads;
    state.counters["ns_per_lookup_1k"] = benchmark::Counter(smallSeconds / lookups * 1e9, avg);
    state.counters["ns_per_lookup_1m"] = benchmark::Counter(largeSeconds / lookups * 1e9, avg);
    state.counters["ns_per_lookup_1k_seq"] =
        benchmark::Counter(smallWalkSeconds / lookups * 1e9, avg);
    state.counters["ns_per_lookup_1m_seq"] =
        benchmark::Counter(largeWalkSeconds / lookups * 1e9, avg);
    state.counters["x_1k"] = benchmark::Counter(largeSeconds / smallSeconds, avg);
    state.counters["x_1k_seq"] = benchmark::Counter(largeWalkSeconds / smallWalkSeconds, avg);
}
BENCHMARK(BM_SegmentLookup)
    ->Threads(1)
    ->Threads(4)
    ->Threads(static_cast<int>(std::thread::hardware_concurrency()))
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    // The stores go while the host that handed out their node IDs is still installed.
    if (gStores) {
        gStores->small.reset();
        gStores->large.reset();
        gStores.reset();
    }
    benchmark::Shutdown();
    return 0;
}
