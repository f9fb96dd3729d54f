// The render node for time that no segment covers and for missing media: it produces no
// frame at all.
#pragma once

#include <cstdint>

#include "RenderNodes/RenderNodeInterfaces.h"
#include "RenderNodes/RenderNodeBase.h"
#include "RenderNodes/RenderNodeImpl.h"

namespace Kiln {

/// Accepts kRenderNodeInterfaceID and kBlackVideoSourceNodeInterfaceID (not the base's
/// identifier). Everything but PrepareEffect is RenderNodeBase's; it has no inputs.
class BlackVideoSourceNode : public RenderNodeImpl<RenderNodeBase, &kRenderNodeInterfaceID,
                                                   &kBlackVideoSourceNodeInterfaceID> {
public:
    BlackVideoSourceNode() = default;

    /// Returns 0 and leaves *frameOut exactly as it was: black is the absence of a frame.
    int32_t PrepareEffect(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                          const boost::shared_ptr<FrameStore>& store, bool flag,
                          InterfaceRef<VF::IVideoFrame>* frameOut) override;

protected:
    ~BlackVideoSourceNode() override = default;
};

}  // namespace Kiln
