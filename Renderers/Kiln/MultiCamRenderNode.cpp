/*
 * Turns one incoming request into a request for the inputs, passes it on, and composes the frames
 * that come back. Initialize copies the multicam settings into fields that the other methods only
 * read, so it has to run first; until then the defaults apply. MakeCameraRequest is the shared
 * step: it derives the inputs' request and, in the same pass, the parameters PrepareEffect needs
 * for composing. The operations that reach the inputs run inside GuardedStatus, so an exception
 * from a frame or an allocation comes back as a status.
 */
#include "Kiln/MultiCamRenderNode.h"

#include "HostResults.h"

#include <vector>

#include "BE/Utils.h"
#include "FrameStore.h"
#include "Kelp/Exception.h"
#include "MF/MediaFramework.h"
#include "RenderNodes/BoundaryGuard.h"
#include "VideoModel/PropertyKeys.h"
#include "HostRender/RectArithmetic.h"
#include "VF/IVideoFrame.h"
#include "VideoModel/VideoNode.h"

namespace Kiln {

namespace {

// Rectangles are left, top, right, bottom, so the width lies between elements 0 and 2 and the
// height between 1 and 3.
int32_t Width(const int32_t (&rect)[4]) {
    return WrappedExtent(rect[0], rect[2]);
}
int32_t Height(const int32_t (&rect)[4]) {
    return WrappedExtent(rect[1], rect[3]);
}

}  // namespace

int32_t MultiCamRenderNode::Initialize(const boost::shared_ptr<VideoNode>& videoNode,
                                       const RenderRequirements& requirements,
                                       bool& needsHostRender) {
    if (videoNode) {
        videoNode->GetInt32Property(kMulticamNode_SelectedTrack, selectedTrack_);
        videoNode->GetUInt32Property(kMulticamNode_CamerasPerPage, camerasPerPage_);
        videoNode->GetUInt32Property(kMulticamNode_CurrentPage, currentPage_);
        videoNode->GetBoolProperty(kMulticamNode_ShowProgram, showProgram_);
        videoNode->GetBoolProperty(kMulticamNode_Recording, recording_);
        videoNode->GetBoolProperty(kMulticamNode_IsNonMultiCam, isNonMultiCam_);
        videoNode->GetBoolProperty(kMulticamNode_UseTimeRemapping, useTimeRemapping_);
    }
    return RenderNodeBase::Initialize(videoNode, requirements, needsHostRender);
}

// Works on a copy of the request while `params` takes its sizes from the untouched original. The
// order matters: the scales are settled before params copies them, params is filled before
// SelectedRenderParams reads it, and the render area is halved before the frame rectangle is
// derived from it.
RenderRequest MultiCamRenderNode::MakeCameraRequest(const RenderRequest& in,
                                                    VF::MultiCamRenderParams& params,
                                                    bool mapTime) const {
    const uint64_t inputCount = GetInputCount();
    // Input 0 is the program; a node without inputs has no cameras either.
    const uint64_t cameraCount = inputCount > 0 ? inputCount - 1 : 0;
    RenderRequest out = in;
    const int32_t factor = VF::GetMulticamDownsampleFactor(cameraCount);

    // More than two inputs means at least two cameras. Scales the caller has already changed from
    // 1 are kept. formatValueB has to be tested here, since it is overwritten with 1 further down.
    if (out.formatValueB < 3 && inputCount > 2 && out.scaleX == 1.0f && out.scaleY == 1.0f) {
        out.scaleX = 2.0f;
        out.scaleY = 2.0f;
    }
    if (mapTime && GetVideoNode())
        out.segmentTime = GetVideoNode()->MapSegmentTime(in.segmentTime, true);

    params.width = Width(in.frameRect);
    params.height = Height(in.frameRect);
    params.pixelAspectRatio = in.pixelAspectRatio;
    // The choice depends on the height multiplied by the factor: with a factor of 2, a height of
    // 360 gives 720 and selects the 709 format, while 359 gives 718 and does not. The unsigned
    // casts make an oversized product wrap instead of overflowing a signed integer.
    params.pixelFormat =
        static_cast<uint32_t>(params.height) * static_cast<uint32_t>(factor) >= 720u
            ? MF::kPixelFormat_VUYA_4444_8u_709
            : MF::kPixelFormat_VUYA_4444_8u;
    params.valueA = 2;
    // Params holds the reciprocal of the request's scale, so 2.0 becomes 0.5.
    params.scaleX = static_cast<double>(1.0f / out.scaleX);
    params.scaleY = static_cast<double>(1.0f / out.scaleY);
    params.renderWidth = Width(in.renderRect);
    params.renderHeight = Height(in.renderRect);
    params.renderPixelAspectRatio = zubmediatypes::PixelAspectRatio(
        in.pixelAspectRatio.GetNumerator(), in.pixelAspectRatio.GetDenominator());
    params.valueB = 0;
    params.valueC = 2;

    out.pixelAspectRatio =
        VF::SelectedRenderParams(params, showProgram_, cameraCount).renderPixelAspectRatio;
    out.formatValueB = 1;
    out.acceptFormatList = 1;
    // Only the right edge moves, so the area keeps its left half; an odd width loses its half
    // pixel, as 1921 gives 960.
    if (showProgram_)
        out.renderRect[2] = WrappedEdge(out.renderRect[0], Width(out.renderRect) / 2);
    // Saturating, so that a scale of 0 or an absurd one gives a defined extent.
    out.frameRect[2] = WrappedEdge(
        out.frameRect[0], TruncateToInt32(static_cast<float>(Width(out.renderRect)) / out.scaleX));
    // As an example, take a render area of 1920 by 1080 at the origin, scales raised to 2 and the
    // program shown. The area is halved to 960 wide, so the frame rectangle becomes 960 / 2 = 480
    // wide and 1080 / 2 = 540 high.
    out.frameRect[3] = WrappedEdge(
        out.frameRect[1], TruncateToInt32(static_cast<float>(Height(out.renderRect)) / out.scaleY));
    return out;
}

int32_t MultiCamRenderNode::RequestFrame(InterfaceRef<IRenderNode>* requester,
                                         const RenderRequest& request,
                                         const boost::shared_ptr<FrameStore>& store) {
    return GuardedStatus([&] {
        VF::MultiCamRenderParams params;
        const RenderRequest mapped = MakeCameraRequest(request, params, useTimeRemapping_);
        // While time remapping plays back, the program keeps its own time.
        const RenderRequest program =
            useTimeRemapping_ && !recording_ ? MakeCameraRequest(request, params, false) : mapped;
        for (uint64_t i = 0; i < GetInputCount(); ++i) {
            const InterfaceRef<IRenderNode> input = GetInput(i);
            // An empty input slot is skipped and does not count as a failure.
            if (!input)
                continue;
            const RenderRequest& camera = i == 0 && !recording_ ? program : mapped;
            const int32_t rc = input->RequestFrame(requester, camera, store);
            // Only negative results stop the loop; a positive one is dropped and the method still
            // answers 0. Inputs asked before the failing one keep their requests.
            if (rc < 0)
                return rc;
        }
        return 0;
    });
}

int32_t MultiCamRenderNode::CancelFrame(InterfaceRef<IRenderNode>* requester,
                                        const RenderRequest& request,
                                        const boost::shared_ptr<FrameStore>& store) {
    return GuardedStatus([&] {
        // Needed only to call MakeCameraRequest; the composition parameters are discarded here.
        VF::MultiCamRenderParams params;
        return RenderNodeBase::CancelFrame(requester, MakeCameraRequest(request, params, false),
                                           store);
    });
}

int32_t MultiCamRenderNode::QueryFrame(InterfaceRef<IRenderNode>*, const RenderRequest& request,
                                       void* value, bool flag, void* pointer) {
    return GuardedStatus([&] {
        VF::MultiCamRenderParams params;
        InterfaceRef<IRenderNode> none;
        return RenderNodeBase::QueryFrame(&none, MakeCameraRequest(request, params, false), value,
                                          flag, pointer);
    });
}

int32_t MultiCamRenderNode::HintFrame(InterfaceRef<IRenderNode>*, const RenderRequest& request,
                                      void* value, int32_t hint) {
    return GuardedStatus([&] {
        VF::MultiCamRenderParams params;
        InterfaceRef<IRenderNode> none;
        return RenderNodeBase::HintFrame(&none, MakeCameraRequest(request, params, false), value,
                                         hint);
    });
}

int32_t MultiCamRenderNode::FetchCachedFrame(InterfaceRef<IRenderNode>* requester,
                                             const RenderRequest& request,
                                             const boost::shared_ptr<FrameStore>& store,
                                             const boost::shared_ptr<FrameStore>& sourceStore) {
    return GuardedStatus([&] {
        VF::MultiCamRenderParams params;
        return RenderNodeBase::FetchCachedFrame(
            requester, MakeCameraRequest(request, params, false), store, sourceStore);
    });
}

// Runs in three steps: prepare the frames of the shown inputs, reject a request without area, then
// compose. The store's transmit frame is the program picture or the finished grid, depending on
// transmitGrid.
int32_t MultiCamRenderNode::PrepareEffect(InterfaceRef<IRenderNode>*, const RenderRequest& request,
                                          const boost::shared_ptr<FrameStore>& store, bool flag,
                                          InterfaceRef<VF::IVideoFrame>* frameOut) {
    return GuardedStatus([&] {
        VF::MultiCamRenderParams params;
        const RenderRequest camera = MakeCameraRequest(request, params, false);
        const uint64_t inputCount = GetInputCount();
        std::vector<InterfaceRef<VF::IVideoFrame>> cameras;
        cameras.reserve(inputCount);

        uint32_t first = 0;
        uint32_t second = 0;
        VF::CalculateUpperAndLowerCamerasLimit(static_cast<uint32_t>(inputCount), camerasPerPage_,
                                               currentPage_, first, second);
        const bool transmitGrid = BE::Utils::GetMulticamTransmitGridView();

        InterfaceRef<VF::IVideoFrame> program;
        // The inputs are given this node as their requester, not the caller's.
        InterfaceRef<IRenderNode> self(this);
        for (uint64_t i = 0; i < GetInputCount(); ++i) {
            InterfaceRef<VF::IVideoFrame> frame;
            // Both limits are inclusive input indexes. The program is prepared whatever the page,
            // because the composition takes it separately.
            const bool shown = i == 0 || isNonMultiCam_ || (first <= i && i <= second);
            const InterfaceRef<IRenderNode> input = GetInput(i);
            // A camera that fails composes as an empty frame.
            if (input && shown)
                input->PrepareEffect(&self, camera, store, flag, &frame);
            if (i == 0) {
                program = frame;
                // Set before the composition, so the program is transmitted even when composing
                // fails afterwards.
                if (!transmitGrid)
                    store->SetTransmitFrame(frame);
                if (!isNonMultiCam_)
                    continue;
            }
            // Hidden and failed cameras are added too, which keeps positions fixed: in the
            // multicam case input i lands at cameras[i - 1]. With limits 5 and 8, inputs 1 to 4
            // leave empty frames at 0 to 3 and input 5 is still found at 4.
            cameras.push_back(frame);
        }

        // A request with no area composes nothing; answer it with a status instead of letting
        // the empty composition's exception reach the host.
        if (params.width <= 0 || params.height <= 0) {
            // Clears whatever the caller's reference held, so a failure status is not paired with
            // an old frame.
            frameOut->Reset();
            return kResultFailure;
        }
        if (isNonMultiCam_) {
            *frameOut = VF::RenderNonMulticam(program, showProgram_, params, zubcore::Guid());
        } else {
            *frameOut = VF::RenderMulticam(cameras, program, GetCompositionTrack(), showProgram_,
                                           camerasPerPage_, currentPage_, recording_, params);
        }
        // Has to come before the frame is dereferenced below; GuardedStatus turns the exception
        // into the failure status.
        if (!*frameOut)
            throw Kelp::NullInterfaceException();
        (*frameOut)->SetFieldProcessing(0);
        if (transmitGrid)
            store->SetTransmitFrame(*frameOut);
        return 0;
    });
}

}  // namespace Kiln
