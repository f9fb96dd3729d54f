// The render service's job queue and thread pool. A launched render gets a render ID
// (Host::Handles(), kind RenderID; one space for both renderers) and waits, held or ready, for
// a pool thread, which draws its picture (RenderPicture.h; media layers from their files when
// the job has a MediaPictureSource) into a new frame buffer (kind FrameBuffer; its storage from
// FrameBufferPool), files a copy in the frame cache and calls the completion function once. An
// idle pool thread looks for the next render a little while (kHandOffSpin) before it sleeps
// while renders come one just after another, so that they are taken without a wake. The render ID
// ends just before the completion is called. The frame buffer belongs to the plug-in, which gives
// it back through QPix slot 0. A media frame that cannot be decoded completes the render with
// kRenderMediaFailed and no frame, its reason in the render's record.
//
// Cancels. A cancel of a live render marks it; what the render then does is the cancel
// outcome (SetCancelOutcome). A cancel of 0, of an unknown or of a finished render ID
// answers 0.
//
// Shutdown. The destructor completes every render still outstanding with kRenderAbandoned and
// no frame (held and delayed ones at once; one being drawn drops its frame) and joins the
// pool, so no completion comes after it and none carries a frame buffer nobody could give back.
//
// Every function is safe to call from several threads at once, completion callbacks included,
// except SetThreads (not from a completion callback).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AcceleratedRenderInvocationSuite.h"
#include "ReferenceHost/Render/MediaPictureSource.h"
#include "ReferenceHost/Render/RenderControls.h"
#include "ReferenceHost/Render/RenderPicture.h"
#include "VF/VideoFrame.h"
#include "VideoSegmentRenderSuite.h"
#include "zubmediatypes/PixelAspectRatio.h"

namespace refhost {

class Host;
class RenderFrameCache;

/// How a render ends when the plug-in cancels it while it is live.
enum class CancelOutcome : uint8_t {
    Fail,     ///< completes at once (held or delayed ones too), status kRenderCancelled, no frame
    NoFrame,  ///< completes at once with status 0 and no frame
    Deliver,  ///< the cancel is only counted; the render delivers its frame as if not cancelled
};

/// Completion status of a render cancelled under CancelOutcome::Fail.
constexpr int32_t kRenderCancelled = -10;
/// Completion status of renders outstanding when the renderer shuts down.
constexpr int32_t kRenderAbandoned = -11;
/// Completion status of a render whose media frame could not be decoded.
constexpr int32_t kRenderMediaFailed = -12;
/// Largest width or height a render may ask for.
constexpr int32_t kMaxRenderSide = 16384;
/// Render threads a new renderer starts with.
constexpr size_t kDefaultRenderThreads = 4;
/// Started renders that Renders() keeps (counters are always complete).
constexpr size_t kRenderRecordLimit = 100000;

/// Render counts since the renderer was made.
struct RenderCounters {
    uint64_t started = 0;    ///< renders started (render slots 14, 16; accelerated slot 3)
    uint64_t completed = 0;  ///< completion calls that have returned
    uint64_t delivered = 0;  ///< completions that carried a frame buffer
    uint64_t cancelled = 0;  ///< live renders cancelled (each counted once)
};

/// One started render.
struct RenderRecord {
    enum class Kind : uint8_t { Node, Operator, Accelerated };
    uint32_t renderID = 0;
    Kind kind = Kind::Node;
    std::string nodeName;  ///< the rendered node (the owner, for operators); "" if unnamed
    int32_t operatorPosition = 0;
    int64_t time = 0;
    int64_t segmentTime = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t pixelFormat = 0;  ///< host code of the frame buffer
    std::string cacheKey;      ///< key text the frame is filed under; "" for accelerated renders
    bool held = false;         ///< was held when started
    bool cancelled = false;
    bool completed = false;
    int32_t status = 0;      ///< completion status, once completed
    bool delivered = false;  ///< the completion carried a frame buffer
    std::string error;       ///< why the picture could not be painted (kRenderMediaFailed)
};

/// One render on its way: what to draw, where the frame goes and whom to tell. The starts
/// fill in the picture, the size, the format, the cache key, the completion and the record's
/// kind, node and times; Launch the rest.
struct RenderJob {
    uint32_t id = 0;
    Host* host = nullptr;
    PictureMix picture;
    /// The model the picture's nodes belong to, and what paints its media layers (may be
    /// null: synthetic pictures); `burnIn` draws the label box over decoded pictures.
    const SequenceModel* model = nullptr;
    std::shared_ptr<MediaPictureSource> media;
    bool burnIn = false;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t code = 0;
    zubmediatypes::PixelAspectRatio pixelAspectRatio{1, 1};
    std::string cacheKey;  ///< "" for renders not filed in the cache

    HostRenderCompletionFunction completion = nullptr;
    AcceleratedRenderCompletionFunction adapter = nullptr;  ///< instead of `completion`
    void* context = nullptr;

    RenderFaults faults;
    std::chrono::steady_clock::time_point deliverAfter;

    RenderRecord info;  ///< what Renders() reports; copied into the records at the start
    bool cancelled = false;
    size_t record = kRenderRecordLimit;  ///< index into the records, or the limit when not kept
};

/// The pixel storage of the renders' frame buffers, kept once every holder of a delivered
/// frame has let go of it and handed to a later render of the same size and format: a render
/// then neither allocates nor zero-fills megabytes it is about to draw over. Storage that
/// comes back after the pool is gone is freed.
class FrameBufferPool {
public:
    /// Idle storages kept at most, and their bytes at most.
    static constexpr size_t kMaxIdle = 16;
    static constexpr size_t kMaxIdleBytes = size_t{160} << 20;

    static std::shared_ptr<FrameBufferPool> Make();
    FrameBufferPool(const FrameBufferPool&) = delete;
    FrameBufferPool& operator=(const FrameBufferPool&) = delete;

    /// Storage of `width` x `height` pixels of `format`: an idle one of that shape, its bytes
    /// as the frame before left them (*recycled true), else new zero-filled storage (null for
    /// a negative size; throws std::bad_alloc when it cannot be allocated).
    std::shared_ptr<VF::PixelStorage> Acquire(int32_t width, int32_t height,
                                              zubmediatypes::PixelFormat format, bool* recycled);
    size_t IdleCount() const;

private:
    FrameBufferPool() = default;
    void Return(std::unique_ptr<VF::PixelStorage> storage);

    struct Deleter {
        std::weak_ptr<FrameBufferPool> pool;
        void operator()(VF::PixelStorage* storage) const;
    };

    std::weak_ptr<FrameBufferPool> self_;
    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<VF::PixelStorage>> idle_;  // oldest first
    size_t idleBytes_ = 0;
};

class RenderJobQueue {
public:
    /// Completed frames are filed in `cache`; each start asks `controls` for its faults.
    RenderJobQueue(RenderFrameCache& cache, RenderControls& controls);
    /// Shuts down.
    ~RenderJobQueue();
    RenderJobQueue(const RenderJobQueue&) = delete;
    RenderJobQueue& operator=(const RenderJobQueue&) = delete;

    /// Completes what is outstanding (see Shutdown above) and joins the pool; later launches
    /// fail. Not from a completion callback.
    void Shutdown();

    /// Size of the pool (at least 1). Threads start with the first render; shrinking waits
    /// for the leaving threads' current renders.
    void SetThreads(size_t count);
    size_t Threads() const;
    /// Whether completed renders fill the frame cache.
    void SetCacheFill(bool fill);
    void SetCancelOutcome(CancelOutcome outcome);

    /// Issues the render ID (written to *renderIDOut and record->renderID where not null),
    /// applies the controls and queues the job; kResultFailure once shutting down.
    int32_t Launch(Host& host, std::shared_ptr<RenderJob> job, uint32_t* renderIDOut,
                   AcceleratedRenderRecord* record);
    /// Cancels a live render; always 0.
    int32_t Cancel(uint32_t renderID);

    /// Releases up to `count` held renders, oldest first; returns how many.
    size_t ReleaseHeld(size_t count);
    size_t HeldCount() const;

    RenderCounters Counters() const;
    std::vector<RenderRecord> Records() const;
    /// Forgets the records (RenderService::Reset); only while no render is live.
    void ForgetRecords();
    /// The frame buffers' storage pool.
    const FrameBufferPool& FrameBuffers() const { return *frameBuffers_; }
    bool WaitForCompletions(uint64_t count, std::chrono::milliseconds timeout) const;
    bool WaitIdle(std::chrono::milliseconds timeout) const;

private:
    /// How long an idle worker looks for new work before it sleeps.
    static constexpr std::chrono::microseconds kHandOffSpin{100};

    // A worker without a job, on its own stack: linked into spinners_ while it spins
    // (SpinForWork) or into sleepers_ while it sleeps. A start hands its job to one of them by
    // unlinking it and raising its flag, which that worker alone reads, and wakes a sleeping
    // one on its own condition variable: the other spinners go on spinning undisturbed, and
    // starts and sleeping workers share no condition variable (whose inner lock, with many
    // of both, made starts sleep in the wake itself).
    struct IdleWorker {
        std::atomic<bool> called{false};
        std::condition_variable wake;  // sleepers only
        IdleWorker** list = nullptr;   // under mutex_, as are the links: where it is linked
        IdleWorker* prev = nullptr;
        IdleWorker* next = nullptr;
    };

    void EnsurePool();
    void WorkerLoop(size_t index);
    // Under the lock, which it lets go meanwhile: waits up to kHandOffSpin, without sleeping,
    // for a start to call it or for workSignal_ to move.
    void SpinForWork(std::unique_lock<std::mutex>& lock);
    // Under mutex_: calls the newest spinner (it has the longest spin left), else wakes the
    // newest sleeper; false when every worker is busy (the next to finish takes the job).
    bool CallIdleLocked();
    // Under mutex_: every idle worker looks at the queue again (new work for all, a new pool
    // size, the shutdown).
    void CallAllIdleLocked();
    static void LinkIdleLocked(IdleWorker*& list, IdleWorker& worker);
    static void UnlinkIdleLocked(IdleWorker& worker);
    void Execute(std::unique_lock<std::mutex>& lock, const std::shared_ptr<RenderJob>& job);
    // The job's frame buffer, painted: null with *status set when it cannot be allocated or
    // painted (*paintError says why a media frame failed).
    QPixHandle DrawFrame(const RenderJob& job, int32_t* status, std::string* paintError);
    bool CutShort(const RenderJob& job) const;
    int32_t CutStatus() const;

    RenderFrameCache& cache_;
    RenderControls& controls_;
    const std::shared_ptr<FrameBufferPool> frameBuffers_;

    mutable std::mutex mutex_;
    std::condition_variable delayCv_;
    mutable std::condition_variable doneCv_;
    bool stopping_ = false;
    size_t threadTarget_ = kDefaultRenderThreads;
    std::map<uint32_t, std::shared_ptr<RenderJob>> live_;
    std::deque<std::shared_ptr<RenderJob>> ready_;
    std::deque<std::shared_ptr<RenderJob>> held_;
    // When a worker last found nothing to do, and whether the render started after that
    // came within kHandOffSpin of it (then idle workers spin).
    std::chrono::steady_clock::time_point idleSince_;
    bool quickStarts_ = false;
    IdleWorker* spinners_ = nullptr;  // newest first; those not yet called by a start
    IdleWorker* sleepers_ = nullptr;  // newest first; those not yet called
    // Moves on the rarer events that may bring work or end it for every worker (released
    // holds, cancels, a new pool size, the shutdown), for spinners to see without the lock.
    std::atomic<uint64_t> workSignal_{0};
    bool fillCache_ = true;
    CancelOutcome cancelOutcome_ = CancelOutcome::Fail;
    RenderCounters counters_;
    std::vector<RenderRecord> records_;

    std::mutex poolMutex_;  // taken before mutex_, never while holding it
    std::vector<std::thread> workers_;
    // Whether the pool has every thread of its size running, so that a start need not take
    // poolMutex_ to see it (set and cleared under poolMutex_).
    std::atomic<bool> poolComplete_{false};
};

}  // namespace refhost
