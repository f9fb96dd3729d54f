// The host-rendered node for a segment the software renderer cannot build itself: it hands
// the render to the host's accelerated renderer when one is active, otherwise (or when that
// renderer refuses) it has the host render the subtree.
#pragma once

#include <cstdint>

#include "AcceleratedRenderInvocationSuite.h"
#include "RenderNodes/RenderNodeInterfaces.h"
#include "Kelp/Allocated.h"
#include "RenderNodes/RenderNodeImpl.h"
#include "HostRender/SWHostRenderSubtree.h"
#include "VideoSegmentRenderSuite.h"
#include "zubcore/Guid.h"

namespace Kiln {

/// The adapter's context: the completion and context the render was started with.
struct AcceleratedRenderCompletion {
    HostRenderCompletionFunction completion = nullptr;
    void* context = nullptr;
};
static_assert(sizeof(AcceleratedRenderCompletion) == 16, "a 16-byte record");

/// Accepts kHostRenderNodeInterfaceID, then the identifiers of SWHostRenderSubtree.
class BaseHostRenderNode
    : public RenderNodeImpl<SWHostRenderSubtree, &kHostRenderNodeInterfaceID,
                            &kHostRenderSubtreeInterfaceID, &kRenderNodeBaseInterfaceID,
                            &kRenderNodeInterfaceID>,
      public Kelp::Allocated<BaseHostRenderNode> {
public:
    using Kelp::Allocated<BaseHostRenderNode>::operator new;
    using Kelp::Allocated<BaseHostRenderNode>::operator delete;

    BaseHostRenderNode() = default;

    /// Remembers the host's active accelerated renderer (when the host can say), then
    /// RenderNodeBase's Initialize. Never refuses.
    int32_t Initialize(const boost::shared_ptr<VideoNode>& videoNode,
                       const RenderRequirements& requirements, bool& needsHostRender) override;
    /// Cancels the pending render with the accelerated renderer too, when one is active and
    /// opens; the result is the inherited CancelFrame's.
    int32_t CancelFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                        const boost::shared_ptr<FrameStore>& store) override;
    /// Starts the render with the accelerated renderer; when none is active or it refuses to
    /// open or start, starts it as SWHostRenderSubtree does. Both paths end in `completion`.
    int32_t StartHostRender(const RenderRequest& request,
                            const boost::shared_ptr<FrameStore>& store,
                            HostRenderCompletionFunction completion, void* context,
                            uint32_t* renderID) override;

    /// The completion adapter the accelerated renderer calls: passes the frame on to the
    /// stored completion with 0x80000000 for any non-zero status (else 0), then frees
    /// `context`, an AcceleratedRenderCompletion.
    static void OnAcceleratedRenderComplete(void* context, void* unused, QPixHandle frame,
                                            int32_t status);
    /// The record StartRender is given for `request`, naming the adapter and `completion`.
    static AcceleratedRenderRecord MakeAcceleratedRenderRecord(
        const RenderRequest& request, AcceleratedRenderCompletion* completion);

    /// The accelerated renderer remembered at Initialize; all zero for none.
    const zubcore::Guid& GetAcceleratedRendererID() const { return acceleratedRendererID_; }

protected:
    ~BaseHostRenderNode() override = default;

private:
    zubcore::Guid acceleratedRendererID_;
};

}  // namespace Kiln
