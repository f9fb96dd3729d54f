// The stand-in host's renderer: the render suite's asynchronous renders (slots 14 and 16) and
// their cancel (slot 9), the accelerated renderer, frame-buffer disposal (QPix slot 0) and the
// frame cache (QPix cache slot 5), with the settings and controls tests use. Every Host starts
// with one (RenderBackends.h); reach it with RenderServiceOf(host).
//
// Renders. A start checks its arguments, picks the first offered pixel format the host
// supports and hands the render to the job queue (RenderJobQueue.h: render IDs, the pool, the
// completions, cancels and the shutdown), under the controls of RenderControls.h; the
// accelerated renderer is AcceleratedRenderer.h. RenderService owns the three and the frame
// cache, and is the one face tests and the backends use. Media layers are painted by the media
// source when one is set (SetMediaSource, MediaPictureSource.h), else drawn synthetic.
//
// Cache. Node and operator renders are filed under the key the plug-in's subtree node derives
// from the text slot 15 or 17 answers for the same node and request (SubtreeFrameKeyText), so a
// lookup with the same request finds the frame. A render sent with a time other than the
// plug-in's own request time is filed under another key. Accelerated renders are not filed.
// A lookup hands out a new frame buffer over the cached pixels, shared rather than copied (no
// one writes into it); a render fills the cache with a copy of its frame, made only when kept.
//
// Cancels. Slot 9 (and accelerated slot 4) cancel a live render of either renderer; what the
// render then does is the cancel outcome (SetCancelOutcome).
//
// Every function is safe to call from several threads at once, completion callbacks included,
// except SetRenderThreads (not from a completion callback).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AcceleratedRenderInvocationSuite.h"
#include "QPix.h"
#include "ReferenceHost/Common/ContentHash.h"
#include "ReferenceHost/Render/AcceleratedRenderer.h"
#include "ReferenceHost/Render/MediaPictureSource.h"
#include "ReferenceHost/Render/RenderControls.h"
#include "ReferenceHost/Render/RenderFrameCache.h"
#include "ReferenceHost/Render/RenderJobQueue.h"
#include "ReferenceHost/Render/RenderPicture.h"
#include "ReferenceHost/Suites/SuiteBackends.h"
#include "VideoSegmentRenderSuite.h"
#include "zubcore/Guid.h"
#include "zubmediatypes/PixelAspectRatio.h"

namespace refhost {

class Host;
struct NodeRef;

/// Frame-cache bound a new renderer starts with.
constexpr size_t kDefaultFrameCacheBytes = 256u << 20;

class RenderService {
public:
    RenderService();
    /// Completes what is outstanding and joins the pool (RenderJobQueue.h, Shutdown).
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
    /// What paints media layers from their files (MediaPictureSource.h); null (the default)
    /// draws every media's synthetic picture. Renders started from now on use it.
    void SetMediaSource(std::shared_ptr<MediaPictureSource> source);
    std::shared_ptr<MediaPictureSource> MediaSource() const;
    /// Whether the synthetic label box is drawn over decoded media (default false).
    void SetMediaBurnIn(bool burnIn);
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
    /// Makes allocating the frame buffer of renders throw std::bad_alloc on the render thread,
    /// as memory running out would: the render fails with kResultFailure and no frame.
    void FailAllocations(int k = 0);
    /// Delivers renders no earlier than `delay` after their start.
    void DelayRenders(std::chrono::milliseconds delay, int k = 0);
    /// Draws faults for every render started from now on (see RandomFaults); a default
    /// RandomFaults ends them. Throws std::invalid_argument for a rate outside [0, 1], a
    /// negative delay, lateMax < lateMin or a fail status of 0.
    void SetRandomFaults(const RandomFaults& faults);
    /// Ends every hold, fail, no-frame and delay rule, every refusal and the random faults;
    /// held renders stay.
    void ClearRenderControls();
    /// Back to a new renderer's settings, controls, frame cache and render records, keeping
    /// its threads (their number stays) and counters; only while no render is live (after
    /// WaitIdle) and no accelerated handle is open.
    void Reset();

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
    /// Frame buffers' storage kept idle for later renders (RenderJobQueue.h, FrameBufferPool).
    size_t IdleFrameBuffers() const;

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
    // The rest of a node render's start (of its effect operator at `operatorPosition` > 0),
    // once the arguments are checked and hashed into `text`.
    template <class Start>
    int32_t LaunchSegmentRender(Host& host, const NodeRef& ref, int32_t operatorPosition,
                                const HashText& text, const Start& start);

    RenderFrameCache cache_;
    RenderControls controls_;
    RenderJobQueue queue_;  // uses cache_ and controls_, so made after them and gone before
    AcceleratedRenderer accelerated_;

    mutable std::mutex mutex_;
    std::vector<uint32_t> supported_;
    int32_t cacheMissStatus_;
    std::shared_ptr<MediaPictureSource> media_;
    bool mediaBurnIn_ = false;
};

/// The renderer behind `host`'s render backend; throws std::logic_error when the host was
/// given a render backend of another kind.
RenderService& RenderServiceOf(Host& host);
/// The renderer behind `host`'s render backend, or null when it has another kind.
RenderService* FindRenderService(Host& host);

}  // namespace refhost
