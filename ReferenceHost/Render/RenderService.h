// The stand-in host's renderer: the render suite's asynchronous renders (slots 14 and 16) and
// their cancel (slot 9), the accelerated renderer, frame-buffer disposal (QPix slot 0) and the
// frame cache (QPix cache slot 5), with the settings and controls tests use. Every Host starts
// with one (RenderBackends.h); reach it with RenderServiceOf(host).
//
// Renders. A start checks its arguments, picks the first offered pixel format the host
// supports, issues a render ID (Host::Handles(), kind RenderID; one space for both renderers)
// and queues the render for a pool of host threads, which draws its picture (RenderPicture.h)
// into a new frame buffer (kind FrameBuffer), files a copy in the frame cache and calls the
// completion function once. The render ID ends just before the completion is called. The
// frame buffer belongs to the plug-in, which gives it back through QPix slot 0.
//
// Cache. Node and operator renders are filed under the key the plug-in's subtree node derives
// from the text slot 15 or 17 answers for the same node and request (SubtreeFrameKeyText), so a
// lookup with the same request finds the frame. A render sent with a time other than the
// plug-in's own request time is filed under another key. Accelerated renders are not filed.
// A lookup hands out a new frame buffer holding a copy of the cached pixels.
//
// Random faults. SetRandomFaults makes a share of the renders fail (some handing a frame buffer
// along anyway), complete without a frame, or deliver late, drawn for each render from the
// seed and the render's start number, so a run repeats as far as its threads start renders in
// the same order. Rules of the controls below take precedence over the draw.
//
// Cancels. Slot 9 (and accelerated slot 4) cancel a live render of either renderer; what the
// render then does is the cancel outcome (SetCancelOutcome). A cancel of 0, of an unknown or of
// a finished render ID answers 0.
//
// Shutdown. The destructor completes every render still outstanding with kRenderAbandoned and
// no frame (held and delayed ones at once; one being drawn drops its frame) and joins the
// pool, so no completion comes after it and none carries a frame buffer nobody could give back.
//
// Every function is safe to call from several threads at once, completion callbacks included,
// except SetRenderThreads (not from a completion callback).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AcceleratedRenderInvocationSuite.h"
#include "QPix.h"
#include "ReferenceHost/Common/ContentHash.h"
#include "ReferenceHost/Render/RenderFrameCache.h"
#include "ReferenceHost/Render/RenderPicture.h"
#include "ReferenceHost/Suites/SuiteBackends.h"
#include "VideoSegmentRenderSuite.h"
#include "zubcore/Guid.h"
#include "zubmediatypes/PixelAspectRatio.h"

namespace refhost {

class Host;
struct NodeRef;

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
/// Completion status of renders that random faults fail (RandomFaults::failStatus).
constexpr int32_t kRenderFaulted = -12;
/// Largest width or height a render may ask for.
constexpr int32_t kMaxRenderSide = 16384;
/// Frame-cache bound a new renderer starts with.
constexpr size_t kDefaultFrameCacheBytes = 256u << 20;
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

/// Faults drawn at random for each render started (SetRandomFaults). A render fails with
/// probability `failRate`; otherwise it completes without a frame with probability
/// `noFrameRate`. Independently, it is delivered late with probability `lateRate`, after a
/// delay drawn evenly from [lateMin, lateMax].
struct RandomFaults {
    uint64_t seed = 0;
    double failRate = 0;
    double failWithFrameShare = 0.5;  ///< share of the failures that carry a frame buffer
    int32_t failStatus = kRenderFaulted;
    double noFrameRate = 0;
    double lateRate = 0;
    std::chrono::milliseconds lateMin{1};
    std::chrono::milliseconds lateMax{200};
};

/// What random faults did to completed renders since the renderer was made, counted before
/// the completion is called. A render that a cancel or the shutdown cut short is not counted:
/// its fault did not reach the plug-in.
struct InjectedFaultCounters {
    uint64_t failed = 0;           ///< completed with the fail status (with a frame or not)
    uint64_t failedWithFrame = 0;  ///< of those, completions that carried a frame buffer
    uint64_t noFrame = 0;          ///< completed with status 0 and no frame buffer
    uint64_t late = 0;             ///< delivered after a drawn delay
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
};

/// Accelerated-renderer calls that RefuseAccelerated can make refuse.
enum class AcceleratedCall : uint8_t { Open, Start, Cancel, Close };

class RenderService {
public:
    RenderService();
    /// Completes what is outstanding (see Shutdown above) and joins the pool.
    ~RenderService();
    RenderService(const RenderService&) = delete;
    RenderService& operator=(const RenderService&) = delete;

    // ---- Settings -------------------------------------------------------------------------
    /// Size of the thread pool (at least 1; default 4). Threads start with the first render;
    /// shrinking waits for the leaving threads' current renders.
    void SetRenderThreads(size_t count);
    size_t RenderThreads() const;
    /// Host pixel-format codes renders may use, from DrawablePixelFormats() (default: all of
    /// them); other codes are ignored. A render offering none of them is refused.
    void SetSupportedPixelFormats(const std::vector<uint32_t>& codes);
    std::vector<uint32_t> SupportedPixelFormats() const;
    /// Bound of the frame cache in bytes of pixels (default 256 MiB).
    void SetFrameCacheBytes(size_t bytes);
    /// Whether completed renders fill the frame cache (default true).
    void SetFrameCacheFill(bool fill);
    /// Status a cache lookup answers for a frame it does not hold, the handle left null
    /// (default kResultFailure; 0 gives "success without a frame").
    void SetCacheMissStatus(int32_t status);
    /// What a cancelled render does (default CancelOutcome::Fail).
    void SetCancelOutcome(CancelOutcome outcome);
    /// Makes an accelerated renderer active: `rendererIDText` is 36 characters of GUID text
    /// (not all zero; throws std::invalid_argument otherwise), `name` its display name.
    void SetAcceleratedRenderer(const std::string& rendererIDText, const std::u16string& name);
    /// Makes no accelerated renderer active (the default); open handles stay usable.
    void ClearAcceleratedRenderer();
    /// Makes an accelerated call answer `status`: Open hands out no handle, Start starts
    /// nothing, Cancel cancels nothing, Close still closes the handle (the plug-in cannot
    /// retry) but answers `status`. For a refusal that does nothing at all, use Host::FailSlot.
    void RefuseAccelerated(AcceleratedCall call, int32_t status = -1);

    // ---- Controls (k = 0: every render started from now on; k > 0: only the k-th) ---------
    /// Holds renders when they start, until ReleaseHeldRenders.
    void HoldRenders(int k = 0);
    /// Ends the hold rules; renders already held stay held.
    void StopHolding();
    /// Releases up to `count` held renders, oldest first; returns how many.
    size_t ReleaseHeldRenders(size_t count = std::numeric_limits<size_t>::max());
    size_t HeldRenderCount() const;
    /// Completes renders with `status`, with a frame buffer when `withFrame`, else none.
    void FailRenders(int32_t status, bool withFrame = false, int k = 0);
    /// Completes renders with status 0 and no frame buffer.
    void DeliverNoFrame(int k = 0);
    /// Delivers renders no earlier than `delay` after their start.
    void DelayRenders(std::chrono::milliseconds delay, int k = 0);
    /// Draws faults for every render started from now on (see RandomFaults); a default
    /// RandomFaults ends them. Throws std::invalid_argument for a rate outside [0, 1], a
    /// negative delay, lateMax < lateMin or a fail status of 0.
    void SetRandomFaults(const RandomFaults& faults);
    /// Ends every hold, fail, no-frame and delay rule, every refusal and the random faults;
    /// held renders stay.
    void ClearRenderControls();

    // ---- Observation ----------------------------------------------------------------------
    RenderCounters Counters() const;
    /// What the random faults did so far.
    InjectedFaultCounters InjectedFaults() const;
    /// The first kRenderRecordLimit renders started, in start order.
    std::vector<RenderRecord> Renders() const;
    /// Waits until `count` completions have returned; false on timeout.
    bool WaitForCompletions(uint64_t count, std::chrono::milliseconds timeout) const;
    /// Waits until every started render has completed; false on timeout (held renders never
    /// complete by themselves).
    bool WaitIdle(std::chrono::milliseconds timeout) const;

    // ---- Frame cache ----------------------------------------------------------------------
    RenderFrameCache& FrameCache() { return cache_; }
    /// Files a copy of `picture` under the key text `keyText` (36 characters).
    void PreloadFrame(const std::string& keyText, const Picture& picture,
                      zubmediatypes::PixelAspectRatio pixelAspectRatio = {1, 1});
    /// The same under the text of `key`.
    void PreloadFrame(const zubcore::Guid& key, const Picture& picture,
                      zubmediatypes::PixelAspectRatio pixelAspectRatio = {1, 1});

    // ---- Suite operations (the backends call these) ---------------------------------------
    /// The request's render ID and the render options are not used.
    int32_t StartNodeRender(Host& host, const NodeRenderStart& start);
    int32_t StartOperatorRender(Host& host, const OperatorRenderStart& start);
    int32_t CancelRender(uint32_t renderID);
    int32_t Dispose(Host& host, QPixHandle frame);
    int32_t FindFrame(Host& host, const char* frameKeyText, QPixHandle* frame);
    int32_t GetActiveRendererID(char* rendererID);
    int32_t GetRendererName(const char* rendererID, char16_t* name);
    int32_t OpenRenderer(Host& host, const char* pluginID, uint32_t* handle);
    int32_t CloseRenderer(Host& host, uint32_t handle);
    int32_t StartAcceleratedRender(Host& host, uint32_t handle, AcceleratedRenderRecord* record);
    int32_t CancelAcceleratedRender(Host& host, uint32_t handle, uint32_t renderID);

private:
    enum class RuleKind : uint8_t { Hold, Fail, NoFrame, Delay };
    struct Rule {
        RuleKind kind;
        int k;
        int seen;
        int32_t status;
        bool withFrame;
        std::chrono::milliseconds delay;
    };
    struct Job;

    // The rest of a node render's start (of its effect operator at `operatorPosition` > 0),
    // once the arguments are checked and hashed into `text`.
    template <class Start>
    int32_t LaunchSegmentRender(Host& host, const NodeRef& ref, int32_t operatorPosition,
                                const HashText& text, const Start& start);
    int32_t Launch(Host& host, std::shared_ptr<Job> job, uint32_t* renderIDOut,
                   AcceleratedRenderRecord* record);
    void EnsurePool();
    void WorkerLoop(size_t index);
    void Execute(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Job>& job);
    bool CutShort(const Job& job) const;
    int32_t CutStatus() const;
    void AddRule(Rule rule);
    void DrawRandomFaults(Job& job, uint64_t startNumber, std::chrono::milliseconds* delay) const;
    void CountInjected(const Job& job, bool cutShort, bool delivered);
    bool Refused(AcceleratedCall call, int32_t* status) const;

    RenderFrameCache cache_;

    mutable std::mutex mutex_;
    std::condition_variable workCv_;
    std::condition_variable delayCv_;
    mutable std::condition_variable doneCv_;
    bool stopping_ = false;
    size_t threadTarget_ = kDefaultRenderThreads;
    std::map<uint32_t, std::shared_ptr<Job>> live_;
    std::deque<std::shared_ptr<Job>> ready_;
    std::deque<std::shared_ptr<Job>> held_;
    std::vector<Rule> rules_;
    RandomFaults randomFaults_;
    InjectedFaultCounters injected_;
    std::map<AcceleratedCall, int32_t> refusals_;
    std::vector<uint32_t> supported_;
    bool fillCache_ = true;
    int32_t cacheMissStatus_;
    CancelOutcome cancelOutcome_ = CancelOutcome::Fail;
    bool acceleratedActive_ = false;
    std::string acceleratedID_;
    std::u16string acceleratedName_;
    RenderCounters counters_;
    std::vector<RenderRecord> records_;

    std::mutex poolMutex_;  // taken before mutex_, never while holding it
    std::vector<std::thread> workers_;
};

/// The renderer behind `host`'s render backend; throws std::logic_error when the host was
/// given a render backend of another kind.
RenderService& RenderServiceOf(Host& host);
/// The renderer behind `host`'s render backend, or null when it has another kind.
RenderService* FindRenderService(Host& host);

}  // namespace refhost
