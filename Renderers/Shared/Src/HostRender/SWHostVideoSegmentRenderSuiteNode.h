// Base of the render nodes whose frame the host renders: requests go to the host's frame
// cache or start an asynchronous host render, completions file the delivered frame in the
// frame store, and preparation takes the frame from the store, waiting for it if need be.
#pragma once

#include <chrono>
#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "HostRender/HostRenderCompletion.h"
#include "Kelp/InterfaceRef.h"
#include "QPix.h"
#include "RenderNodes/RenderNodeBase.h"
#include "VideoSegmentRenderSuite.h"

namespace VF {
class IVideoFrame;
}

/// Abstract: subclasses supply the per-class operations and StartHostRender. The node never
/// visits inputs; the host renders everything below it.
class SWHostVideoSegmentRenderSuiteNode : public RenderNodeBase {
public:
    /// How long PrepareEffect waits for a frame that is not in the store yet.
    static constexpr std::chrono::milliseconds kFrameWaitBound{15000};
    /// The wait PrepareEffect uses: kFrameWaitBound unless a test has set a shorter one.
    static std::chrono::milliseconds FrameWaitBound();
    /// Sets the wait for every node of the process; tests use it so as not to wait 15 s.
    static void SetFrameWaitBound(std::chrono::milliseconds bound);

    /// Files the frame from the host cache, or starts one host render per frame key and
    /// store (cache modes 3 and 5 start one on every call). The host's refusal is returned.
    int32_t RequestFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                         const boost::shared_ptr<FrameStore>& store) override;
    /// Asks the host to cancel the render pending under this node's frame key, if any;
    /// kResultFailure only when the host refuses.
    int32_t CancelFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                        const boost::shared_ptr<FrameStore>& store) override;
    /// Nothing to do for a host-rendered node; 0.
    int32_t QueryFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                       void* value, bool flag, void* pointer) override;
    /// The frame from the store, requested and waited for when it is not there yet: 0 with
    /// *frameOut set, or kResultFailure with *frameOut empty.
    int32_t PrepareEffect(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                          const boost::shared_ptr<FrameStore>& store, bool flag,
                          InterfaceRef<VF::IVideoFrame>* frameOut) override;
    /// Nothing to do for a host-rendered node; 0.
    int32_t Notify(void* value1, void* value2, void* value3, void* value4) override;
    /// Nothing to do for a host-rendered node; 0.
    int32_t HintFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                      void* value, int32_t hint) override;
    /// Copies the frame from `sourceStore`, or else from the host cache, into `store`:
    /// 0, or kResultFailure when neither has it.
    int32_t FetchCachedFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                             const boost::shared_ptr<FrameStore>& store,
                             const boost::shared_ptr<FrameStore>& sourceStore) override;

    /// Starts an asynchronous host render of `request`. On success (0) the host has written
    /// *renderID and owns `context` until it calls `completion` with it, once; on a refusal
    /// (kResultFailure) the caller keeps `context`.
    virtual int32_t StartHostRender(const RenderRequest& request,
                                    const boost::shared_ptr<FrameStore>& store,
                                    HostRenderCompletionFunction completion, void* context,
                                    uint32_t* renderID) = 0;

    /// The completion function given to the host; `context` is a HostRenderCompletion,
    /// freed here. A non-zero status gives the frame buffer back unread. Never throws: a
    /// frame that cannot be filed is given back and counts as a render without a frame.
    static void OnHostRenderComplete(QPixHandle frame, void* context, int32_t status);
    /// Wraps `frame` and files it under the record's key, then gives the buffer back
    /// (whatever happens). A null frame marks the store's render as failed. Returns whether a
    /// frame was filed.
    static bool DeliverFrame(QPixHandle frame, HostRenderCompletion* record);
    /// Files `frame` under `key` and, when both the request and `describe` ask for it,
    /// describes it as "PF: <pixel format>[ <name>]\n".
    static void StoreRenderedFrame(const zubcore::Guid& key,
                                   const InterfaceRef<VF::IVideoFrame>& frame,
                                   const RenderRequest& request,
                                   const boost::shared_ptr<FrameStore>& store, bool describe);

protected:
    SWHostVideoSegmentRenderSuiteNode() = default;
    ~SWHostVideoSegmentRenderSuiteNode() override = default;

private:
    // The work of RequestFrame and PrepareEffect, outside their guards. With `knownKey`, the
    // render is filed under that key instead of the one the store remembers now.
    int32_t StartFrame(const RenderRequest& request, const boost::shared_ptr<FrameStore>& store,
                       const zubcore::Guid* knownKey = nullptr);
    int32_t PrepareFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                         const boost::shared_ptr<FrameStore>& store,
                         InterfaceRef<VF::IVideoFrame>* frameOut);
};
