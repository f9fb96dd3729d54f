// The multicam render node: asks its inputs (input 0 is the program picture, the others the
// camera angles) for their frames and composes them in software.
#pragma once

#include <cstdint>

#include "RenderNodes/RenderNodeInterfaces.h"
#include "RenderNodes/RenderNodeBase.h"
#include "RenderNodes/RenderNodeImpl.h"
#include "VF/Multicam.h"

namespace Kiln {

/// Accepts kRenderNodeInterfaceID and kMultiCamRenderNodeInterfaceID. Every operation that
/// reaches the inputs passes them a camera request (MakeCameraRequest), never the caller's.
class MultiCamRenderNode : public RenderNodeImpl<RenderNodeBase, &kRenderNodeInterfaceID,
                                                 &kMultiCamRenderNodeInterfaceID> {
public:
    MultiCamRenderNode() = default;

    /// Reads the seven multicam properties of `videoNode` (when given; a property the host
    /// lacks leaves its field as it was), then RenderNodeBase's Initialize. Never refuses.
    int32_t Initialize(const boost::shared_ptr<VideoNode>& videoNode,
                       const RenderRequirements& requirements, bool& needsHostRender) override;
    /// Requests the camera frames; input 0 gets the unmapped time while time remapping is on
    /// and not recording. Stops at the first input that fails and returns its result.
    int32_t RequestFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                         const boost::shared_ptr<FrameStore>& store) override;
    /// Forwarded with the camera request; results ignored; 0.
    int32_t CancelFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                        const boost::shared_ptr<FrameStore>& store) override;
    /// Forwarded with the camera request and a fresh empty requester.
    int32_t QueryFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                       void* value, bool flag, void* pointer) override;
    /// Prepares the program and the cameras of the current page (all inputs for a clip not
    /// shown as multicam) and composes them into *frameOut; failed inputs compose as empty
    /// frames. Sets the store's transmit frame. kResultFailure, with *frameOut empty, when the
    /// composition yields no frame or cannot be made (memory).
    int32_t PrepareEffect(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                          const boost::shared_ptr<FrameStore>& store, bool flag,
                          InterfaceRef<VF::IVideoFrame>* frameOut) override;
    /// Forwarded with the camera request and a fresh empty requester; results ignored; 0.
    int32_t HintFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                      void* value, int32_t hint) override;
    /// Forwarded with the camera request.
    int32_t FetchCachedFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                             const boost::shared_ptr<FrameStore>& store,
                             const boost::shared_ptr<FrameStore>& sourceStore) override;

    /// The request the inputs are given for `request`: half-size scales for more than one
    /// camera, the cameras' pixel aspect ratio, the format list, a half-width render area
    /// while the program is shown, and a frame rectangle fitting the render area at the
    /// scales. Fills `params` with the composition's description. With `mapTime` the segment
    /// time is mapped through the video node.
    RenderRequest MakeCameraRequest(const RenderRequest& request, VF::MultiCamRenderParams& params,
                                    bool mapTime) const;

    /// The selected track as the composition receives it: the host's signed value widened
    /// with its sign, so -1 (none) is 2^64 - 1.
    uint64_t GetCompositionTrack() const {
        return static_cast<uint64_t>(static_cast<int64_t>(selectedTrack_));
    }

protected:
    ~MultiCamRenderNode() override = default;

private:
    int32_t selectedTrack_ = 0;
    uint32_t camerasPerPage_ = 0;
    uint32_t currentPage_ = 0;
    bool showProgram_ = false;
    bool recording_ = false;
    bool isNonMultiCam_ = false;
    bool useTimeRemapping_ = false;
};

}  // namespace Kiln
