// Frame keys and the frame store: GetFrameKey answered from the store against computed by the
// host's hash, and the store's operations from 1, 4 and all cores on one shared store.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "VideoSegmentRenderSuite.h"
#include "BenchSupport.h"
#include "FrameStore.h"
#include "MF/MediaFramework.h"
#include "SegmentInfo.h"
#include "VF/VideoFrame.h"
#include "zubmediatypes/TickTime.h"

namespace {

using kilnbench::HostShare;
using kilnbench::MakeRequest;
using kilnbench::Seconds;

const char* const kRenderSuite = "Vellum Video Segment Render Suite";
constexpr int64_t kBatch = 1000;

boost::shared_ptr<FrameStore> NewStore() {
    return boost::shared_ptr<FrameStore>(new FrameStore());
}

// The matching clip's root: its key is the host's hash of the clip node.
// remembered_ns / computed_ns per call; x_remembered = computed over remembered;
// host_hashes_* = render-suite slot 15 calls per GetFrameKey; host_share of a computed key.
void BM_GetFrameKey(benchmark::State& state) {
    kilnbench::Session session(kilnbench::RenderSequence());
    boost::shared_ptr<RenderSystem> system = session.NewRenderSystem();
    SegmentInfo segment;
    system->GetSegmentInfo(zubmediatypes::TickTime(kilnbench::kMatchingClipFrame), segment, false);
    InterfaceRef<IRenderNode> node = segment.root;
    std::vector<RenderRequest> requests;
    for (int64_t f = 0; f < kBatch; ++f)
        requests.push_back(MakeRequest(kilnbench::kMatchingClipFrame + f));

    double computed = 0, remembered = 0, host = 0;
    uint64_t computedHashes = 0, rememberedHashes = 0;
    for (auto _ : state) {
        const boost::shared_ptr<FrameStore> store = NewStore();
        session.Host().ClearCallLog();
        computed += Seconds([&] {
            for (const RenderRequest& r : requests)
                benchmark::DoNotOptimize(node->GetFrameKey(r, store));
        });
        computedHashes +=
            session.Host().CountCalls(kRenderSuite, kVideoSegmentRenderSuite_HashNode);
        session.Host().ClearCallLog();
        remembered += Seconds([&] {
            for (const RenderRequest& r : requests)
                benchmark::DoNotOptimize(node->GetFrameKey(r, store));
        });
        rememberedHashes +=
            session.Host().CountCalls(kRenderSuite, kVideoSegmentRenderSuite_HashNode);

        const boost::shared_ptr<FrameStore> timedStore = NewStore();
        HostShare::Start();
        for (const RenderRequest& r : requests)
            benchmark::DoNotOptimize(node->GetFrameKey(r, timedStore));
        HostShare::Stop();
        host += static_cast<double>(HostShare::BusyNanoseconds()) * 1e-9;
    }
    const double calls = static_cast<double>(state.iterations() * kBatch);
    state.counters["computed_ns"] = computed / calls * 1e9;
    state.counters["remembered_ns"] = remembered / calls * 1e9;
    state.counters["x_remembered"] = computed / remembered;
    state.counters["host_hashes_computed"] = static_cast<double>(computedHashes) / calls;
    state.counters["host_hashes_remembered"] = static_cast<double>(rememberedHashes) / calls;
    // Over the computed keys timed without the proxy timing them.
    state.counters["host_share"] = host / computed;
    node.Reset();
    segment.root.Reset();
    system.reset();
}
BENCHMARK(BM_GetFrameKey)->Unit(benchmark::kMicrosecond);

// One store shared by all threads, with kBatch frames and keys filed before the run.
struct SharedStore {
    boost::shared_ptr<FrameStore> store;
    InterfaceRef<VF::IVideoFrame> frame;
    std::vector<zubcore::Guid> keys;
    std::atomic<uint64_t> nextKey{0};
};
std::unique_ptr<SharedStore> gShared;

zubcore::Guid KeyOf(uint64_t n) {
    zubcore::Guid key;
    key.data1 = static_cast<uint32_t>(n);
    key.data2 = static_cast<uint16_t>(n >> 32);
    key.data3 = 0x4B31;
    key.data4[0] = static_cast<uint8_t>(n * 131);
    return key;
}

void SetUpShared(const benchmark::State&) {
    gShared = std::make_unique<SharedStore>();
    gShared->store = NewStore();
    gShared->frame = VF::CreateVideoFrame(16, 16, MF::kPixelFormat_BGRA_4444_8u, "bench");
    for (uint64_t i = 0; i < static_cast<uint64_t>(kBatch); ++i) {
        gShared->keys.push_back(KeyOf(i));
        gShared->store->StoreFrame(FrameStore::PrefetchTag(), gShared->keys.back(), gShared->frame,
                                   0);
        gShared->store->StoreFrameKey(nullptr, static_cast<int64_t>(i), gShared->keys.back());
    }
    gShared->nextKey = static_cast<uint64_t>(kBatch);
}

void TearDownShared(const benchmark::State&) {
    gShared.reset();
}

// What a node asks of the store for a frame that is there: its remembered key, then the
// frame. ns_per_op: one lookup, per thread.
void BM_FrameStoreLookup(benchmark::State& state) {
    FrameStore& store = *gShared->store;
    const auto offset = static_cast<size_t>(state.thread_index()) * 7919;
    double seconds = 0;
    for (auto _ : state) {
        seconds += Seconds([&] {
            for (size_t i = 0; i < static_cast<size_t>(kBatch); ++i) {
                const size_t n = (i + offset) % static_cast<size_t>(kBatch);
                zubcore::Guid key;
                benchmark::DoNotOptimize(
                    store.FindFrameKey(nullptr, static_cast<int64_t>(n), &key));
                benchmark::DoNotOptimize(store.FindFrame(key));
            }
        });
    }
    state.counters["ns_per_op"] =
        benchmark::Counter(seconds / static_cast<double>(state.iterations() * kBatch * 2) * 1e9,
                           benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_FrameStoreLookup)
    ->Setup(SetUpShared)
    ->Teardown(TearDownShared)
    ->Threads(1)
    ->Threads(4)
    ->Threads(static_cast<int>(std::thread::hardware_concurrency()))
    ->UseRealTime();

// What a node and its host render do for a new frame: remember its key, check for and record
// the pending render, file the frame (waking waiters), find it. ns_per_op: one of the five
// operations, per thread.
void BM_FrameStoreFile(benchmark::State& state) {
    FrameStore& store = *gShared->store;
    const InterfaceRef<VF::IVideoFrame>& frame = gShared->frame;
    double seconds = 0;
    for (auto _ : state) {
        const uint64_t first = gShared->nextKey.fetch_add(static_cast<uint64_t>(kBatch));
        seconds += Seconds([&] {
            for (uint64_t n = first; n < first + static_cast<uint64_t>(kBatch); ++n) {
                const zubcore::Guid key = KeyOf(n);
                store.StoreFrameKey(nullptr, static_cast<int64_t>(n), key);
                int32_t renderID = 0;
                benchmark::DoNotOptimize(store.FindPendingRender(key, &renderID));
                store.AddPendingRender(key, static_cast<int32_t>(n) | 1);
                store.StoreFrame(FrameStore::PrefetchTag(), key, frame, 0);
                benchmark::DoNotOptimize(store.FindFrame(key));
            }
        });
    }
    state.counters["ns_per_op"] =
        benchmark::Counter(seconds / static_cast<double>(state.iterations() * kBatch * 5) * 1e9,
                           benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_FrameStoreFile)
    ->Setup(SetUpShared)
    ->Teardown(TearDownShared)
    ->Threads(1)
    ->Threads(4)
    ->Threads(static_cast<int>(std::thread::hardware_concurrency()))
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
