// The host-rendered node for a single clip whose media matches the sequence's format, so
// that the host can hand its frames over unconverted.
#pragma once

#include <cstdint>

#include "RenderNodes/RenderNodeInterfaces.h"
#include "Kelp/Allocated.h"
#include "RenderNodes/RenderNodeImpl.h"
#include "HostRender/SWHostRenderSubtree.h"

namespace Kiln {

/// Accepts kHostRenderNodeInterfaceID, then the identifiers of SWHostRenderSubtree. Renders
/// exactly as SWHostRenderSubtree; only Initialize differs.
class MatchingClipNode
    : public RenderNodeImpl<SWHostRenderSubtree, &kHostRenderNodeInterfaceID,
                            &kHostRenderSubtreeInterfaceID, &kRenderNodeBaseInterfaceID,
                            &kRenderNodeInterfaceID>,
      public Kelp::Allocated<MatchingClipNode> {
public:
    using Kelp::Allocated<MatchingClipNode>::operator new;
    using Kelp::Allocated<MatchingClipNode>::operator delete;

    MatchingClipNode() = default;

    /// Accepts media at normal speed with the sequence's frame duration, square-pixel frame
    /// and a compatible field order, without time remapping, frame hold, reversal, alpha or
    /// field processing, roll/crawl or offline state, and only while no accelerated renderer
    /// is active; pending media is accepted at once. Returns -1 at the first failed test,
    /// otherwise RenderNodeBase's Initialize. Never writes needsHostRender.
    int32_t Initialize(const boost::shared_ptr<VideoNode>& videoNode,
                       const RenderRequirements& requirements, bool& needsHostRender) override;

protected:
    ~MatchingClipNode() override = default;
};

}  // namespace Kiln
