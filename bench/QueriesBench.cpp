// Queries: GetSegmentInfo on stores of 1 000 and 1 000 000 segments, at fresh random times
// over the whole store (a new time for every lookup, so that the large store's lookups reach
// memory as they would in use) and at consecutive frames, as a player asks for them. Beside
// each, the same lookups in a same-shape floor: a plain sorted array of the same records,
// searched in the same two levels (the first starts of runs of 32, then one run), copying the
// record out without a lock or a reference count. Each iteration times a batch of every kind,
// so the ratios come from the same iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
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

// The floor's record: a SegmentInfo's bytes with a plain pointer where the root is.
struct PlainRecord {
    int64_t start, end, offset;
    uint8_t rest[104 - 3 * sizeof(int64_t)];
};
static_assert(sizeof(PlainRecord) == sizeof(SegmentInfo), "same size as the store's record");

// The store's lookup arrays rebuilt plainly over `count` one-frame records.
class FloorIndex {
public:
    static constexpr size_t kStride = 32;

    explicit FloorIndex(size_t count) : records_(count), count_(count) {
        for (size_t i = 0; i < count; ++i) {
            PlainRecord& r = records_[i];
            std::memset(&r, 0, sizeof r);
            r.start = static_cast<int64_t>(i) * kFrame;
            r.end = r.start + kFrame;
            r.rest[0] = static_cast<uint8_t>(i);
        }
        runs_.resize((count + kStride - 1) / kStride);
        for (size_t i = 0; i < count; ++i) {
            runs_[i / kStride].starts[i % kStride] = records_[i].start;
            runs_[i / kStride].records[i % kStride] = &records_[i];
        }
        for (const Run& run : runs_)
            runStarts_.push_back(run.starts[0]);
    }

    const PlainRecord* Find(int64_t time) const {
        const size_t run = static_cast<size_t>(
            std::upper_bound(runStarts_.begin(), runStarts_.end(), time) - runStarts_.begin());
        if (run == 0)
            return nullptr;
        const Run& entries = runs_[run - 1];
        const size_t inRun = std::min(kStride, count_ - (run - 1) * kStride);
        const size_t found =
            static_cast<size_t>(std::upper_bound(entries.starts, entries.starts + inRun, time) -
                                entries.starts) -
            1;
        const PlainRecord& candidate = *entries.records[found];
        return time < candidate.end ? &candidate : nullptr;
    }

private:
    struct Run {
        int64_t starts[kStride];
        const PlainRecord* records[kStride];
    };
    std::vector<PlainRecord> records_;
    std::vector<Run> runs_;
    std::vector<int64_t> runStarts_;
    size_t count_;
};

struct Stores {
    std::unique_ptr<kilnbench::Session> session;
    boost::shared_ptr<RenderSystem> small;
    boost::shared_ptr<RenderSystem> large;
    std::unique_ptr<FloorIndex> smallFloor;
    std::unique_ptr<FloorIndex> largeFloor;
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
        gStores->smallFloor = std::make_unique<FloorIndex>(gStores->smallCount);
        gStores->largeFloor = std::make_unique<FloorIndex>(gStores->largeCount);
    });
    return *gStores;
}

// The times to look up: fresh uniformly random frames of a store of `segments`, or the
// consecutive frames from where the last batch stopped. With a `stride`, only the random frames
// `phase` + a multiple of `stride`.
class Times {
public:
    Times(uint64_t seed, size_t segments, bool random, size_t stride = 1, size_t phase = 0)
        : x_(seed * 0x9E3779B97F4A7C15ull + 1),
          segments_(segments),
          random_(random),
          stride_(stride),
          phase_(phase),
          choices_((segments - phase + stride - 1) / stride) {}
    int64_t Next() {
        uint64_t frame;
        if (random_) {
            x_ ^= x_ << 13;
            x_ ^= x_ >> 7;
            x_ ^= x_ << 17;
            frame = phase_ + stride_ * ((x_ >> 32) * choices_ >> 32);  // no division in the loop
        } else {
            frame = next_++;
            if (next_ == segments_)
                next_ = 0;
        }
        return static_cast<int64_t>(frame) * kFrame + kFrame / 2;
    }

private:
    uint64_t x_;
    uint64_t next_ = 0;
    uint64_t segments_;
    bool random_;
    uint64_t stride_, phase_, choices_;
};

double LookUp(RenderSystem& system, Times& times, size_t count) {
    SegmentInfo record;
    return kilnbench::Seconds([&] {
        for (size_t i = 0; i < count; ++i)
            benchmark::DoNotOptimize(
                system.GetSegmentInfo(zubmediatypes::TickTime(times.Next()), record, false));
    });
}

double LookUp(const FloorIndex& floor, Times& times, size_t count) {
    PlainRecord record;
    return kilnbench::Seconds([&] {
        for (size_t i = 0; i < count; ++i) {
            if (const PlainRecord* found = floor.Find(times.Next()))
                std::memcpy(&record, found, sizeof record);
            benchmark::DoNotOptimize(record);
        }
    });
}

// Per lookup and per thread, averaged over the threads: ns_1k, ns_1m (random), ns_1k_seq,
// ns_1m_seq (consecutive), and floor_* the same in the floor; x_floor_1m, x_floor_1k,
// x_floor_1m_seq: store over floor; x_1k, floor_x_1k: 1 000 000 over 1 000 (random).
void BM_SegmentLookup(benchmark::State& state) {
    Stores& stores = GetStores();
    const auto seed = static_cast<uint64_t>(state.thread_index() + 1);
    // The store and its floor draw the same times (twin generators).
    Times small(seed, stores.smallCount, true), smallTwin = small;
    Times large(seed, stores.largeCount, true), largeTwin = large;
    Times smallWalk(0, stores.smallCount, false), smallWalkTwin = smallWalk;
    Times largeWalk(0, stores.largeCount, false), largeWalkTwin = largeWalk;
    double s1k = 0, s1m = 0, s1kSeq = 0, s1mSeq = 0, f1k = 0, f1m = 0, f1kSeq = 0, f1mSeq = 0;
    for (auto _ : state) {
        s1k += LookUp(*stores.small, small, kBatch);
        f1k += LookUp(*stores.smallFloor, smallTwin, kBatch);
        s1m += LookUp(*stores.large, large, kBatch);
        f1m += LookUp(*stores.largeFloor, largeTwin, kBatch);
        s1kSeq += LookUp(*stores.small, smallWalk, kBatch);
        f1kSeq += LookUp(*stores.smallFloor, smallWalkTwin, kBatch);
        s1mSeq += LookUp(*stores.large, largeWalk, kBatch);
        f1mSeq += LookUp(*stores.largeFloor, largeWalkTwin, kBatch);
    }
    const double per = 1e9 / static_cast<double>(state.iterations() * kBatch);
    const auto avg = benchmark::Counter::kAvgThreads;
    const auto put = [&](const char* name, double value) {
        state.counters[name] = benchmark::Counter(value, avg);
    };
    put("ns_1k", s1k * per);
    put("ns_1m", s1m * per);
    put("ns_1k_seq", s1kSeq * per);
    put("ns_1m_seq", s1mSeq * per);
    put("floor_ns_1k", f1k * per);
    put("floor_ns_1m", f1m * per);
    put("floor_ns_1k_seq", f1kSeq * per);
    put("floor_ns_1m_seq", f1mSeq * per);
    put("x_floor_1k", s1k / f1k);
    put("x_floor_1m", s1m / f1m);
    put("x_floor_1k_seq", s1kSeq / f1kSeq);
    put("x_floor_1m_seq", s1mSeq / f1mSeq);
    put("x_1k", s1m / s1k);
    put("floor_x_1k", f1m / f1k);
}
BENCHMARK(BM_SegmentLookup)
    ->Threads(1)
    ->Threads(4)
    ->Threads(static_cast<int>(std::thread::hardware_concurrency()))
    ->UseRealTime();

// Lookups per second of all threads together on the 1 000-segment store at fresh random
// times, for 1, 4 and all cores in the same iterations: every thread is started and waiting
// before the clock starts, and the clock stops when the last one is done. rate_<n> (lookups
// per second, all threads) and x_<n> = rate_<n> / rate_1. The same with each thread looking up
// only segments of its own (every n-th, whose roots no other thread counts references on):
// own_x_<n>, against the same rate_1. Where own_x_<n> scales and x_<n> does not, the shared
// line is the roots' reference counts, not the store.
void BM_LookupThroughput(benchmark::State& state) {
    Stores& stores = GetStores();
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    std::vector<int> counts = {1, 4, cores};
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    counts.erase(std::remove_if(counts.begin(), counts.end(), [&](int n) { return n > cores; }),
                 counts.end());
    const size_t perThread = kilnbench::Smoke() ? kBatch : 100 * kBatch;
    // Wall seconds of all `threads` threads, each drawing its times from `times(t)`.
    const auto timeThreads = [&](int threads, const std::function<Times(int)>& times) {
        std::atomic<int> ready{0}, done{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                Times own = times(t);
                ready.fetch_add(1);
                while (!go.load(std::memory_order_acquire))
                    std::this_thread::yield();
                LookUp(*stores.small, own, perThread);
                done.fetch_add(1, std::memory_order_release);
            });
        }
        while (ready.load() < threads)
            std::this_thread::yield();
        const int64_t start = kilnbench::HostShare::Now();
        go.store(true, std::memory_order_release);
        while (done.load(std::memory_order_acquire) < threads)
            std::this_thread::yield();
        const double seconds = static_cast<double>(kilnbench::HostShare::Now() - start) * 1e-9;
        for (std::thread& worker : workers)
            worker.join();
        return seconds;
    };
    std::vector<double> seconds(counts.size(), 0.0), ownSeconds(counts.size(), 0.0);
    for (auto _ : state) {
        for (size_t c = 0; c < counts.size(); ++c) {
            const int threads = counts[c];
            seconds[c] += timeThreads(threads, [&](int t) {
                return Times(static_cast<uint64_t>(t + 1) * 7919, stores.smallCount, true);
            });
            ownSeconds[c] += timeThreads(threads, [&](int t) {
                return Times(static_cast<uint64_t>(t + 1) * 7919, stores.smallCount, true,
                             static_cast<size_t>(threads), static_cast<size_t>(t));
            });
        }
    }
    const double lookups = static_cast<double>(perThread) * static_cast<double>(state.iterations());
    const double rate1 = lookups / seconds[0];
    for (size_t c = 0; c < counts.size(); ++c) {
        const std::string n = c + 1 == counts.size() && counts[c] == cores && cores > 4
                                  ? "all"
                                  : std::to_string(counts[c]);
        const double rate = lookups * counts[c] / seconds[c];
        state.counters["rate_" + n] = rate;
        state.counters["x_" + n] = rate / rate1;
        state.counters["own_x_" + n] = lookups * counts[c] / ownSeconds[c] / rate1;
    }
    state.counters["cores"] = cores;
}
BENCHMARK(BM_LookupThroughput)->Iterations(kilnbench::Repeats(3))->UseRealTime();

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
