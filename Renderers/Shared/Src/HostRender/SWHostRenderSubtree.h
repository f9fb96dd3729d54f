// The render node that has the host render a whole subtree of a segment: the segment node it
// stands for and everything below it.
#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "RenderNodes/RenderNodeImpl.h"
#include "RenderNodes/RenderNodeInterfaces.h"
#include "HostRender/SWHostVideoSegmentRenderSuiteNode.h"

/// Accepts kHostRenderSubtreeInterfaceID, kRenderNodeBaseInterfaceID and
/// kRenderNodeInterfaceID, which makes its frame keys those of a host-rendered subtree.
class SWHostRenderSubtree
    : public RenderNodeImpl<SWHostVideoSegmentRenderSuiteNode, &kHostRenderSubtreeInterfaceID,
                            &kRenderNodeBaseInterfaceID, &kRenderNodeInterfaceID> {
public:
    SWHostRenderSubtree() = default;

    /// Asks the host (render suite slot 16 for an effect operator, slot 14 otherwise) to render
    /// the node for `request` at times aligned to the request's frame rate. 0 when the host
    /// accepted, kResultFailure when it refused or the node has no host node to name.
    /// `store` is not used.
    int32_t StartHostRender(const RenderRequest& request,
                            const boost::shared_ptr<FrameStore>& store,
                            HostRenderCompletionFunction completion, void* context,
                            uint32_t* renderID) override;

protected:
    ~SWHostRenderSubtree() override = default;
};
