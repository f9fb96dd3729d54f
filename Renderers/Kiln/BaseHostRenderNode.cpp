/*
 * Sends a host render to the accelerated renderer first and falls back to the inherited software
 * path when that is not possible. Initialize stores the renderer's identifier, and StartHostRender
 * and CancelFrame each open a short-lived handle from it. The caller's completion and context
 * travel through the host in a small heap record, which OnAcceleratedRenderComplete unpacks and
 * frees. Ownership of that record passes to the host only once a start succeeds.
 */
#include "Kiln/BaseHostRenderNode.h"

#include <cstring>
#include <memory>

#include "HostRender/RectArithmetic.h"
#include "Kiln/AcceleratedRendererCalls.h"
#include "FrameStore.h"
#include "RenderNodes/BoundaryGuard.h"

namespace Kiln {

namespace {

// The sign bit alone, the lowest int32_t, so checks for a negative status see a failure.
constexpr int32_t kAcceleratedFailureStatus = static_cast<int32_t>(0x80000000u);

}  // namespace

int32_t BaseHostRenderNode::Initialize(const boost::shared_ptr<VideoNode>& videoNode,
                                       const RenderRequirements& requirements,
                                       bool& needsHostRender) {
    int32_t status = 0;
    const zubcore::Guid active = GetActiveRendererGuid(&status);
    // If the query fails, the identifier keeps its earlier value and initialization carries on.
    if (status >= 0)
        acceleratedRendererID_ = active;
    return SWHostRenderSubtree::Initialize(videoNode, requirements, needsHostRender);
}

AcceleratedRenderRecord BaseHostRenderNode::MakeAcceleratedRenderRecord(
    const RenderRequest& request, AcceleratedRenderCompletion* completion) {
    AcceleratedRenderRecord record;
    // Clears padding and any field not assigned below, so the host sees no stray stack bytes.
    std::memset(&record, 0, sizeof record);
    record.time = request.time;
    // Entries 0 and 2 of frameRect bound the width, 1 and 3 the height.
    record.width = WrappedExtent(request.frameRect[0], request.frameRect[2]);
    record.height = WrappedExtent(request.frameRect[1], request.frameRect[3]);
    record.parNumerator = request.pixelAspectRatio.GetNumerator();
    record.parDenominator = request.pixelAspectRatio.GetDenominator();
    record.pixelFormat = request.pixelFormat;
    record.formatValueB = request.formatValueB;
    record.zero = 0;
    record.completion = &OnAcceleratedRenderComplete;
    record.completionContext = completion;
    record.renderID = 0;
    // The two comparisons are joined before the ?: applies: quality 1 or 2 gives 1, while 0 or 3
    // gives 0.
    record.qualityFlag = request.renderQuality == 1 || request.renderQuality == 2 ? 1 : 0;
    // The cache mode and the twelve bytes after it, then the last setting.
    static_assert(sizeof record.renderSettings == 4 * sizeof(int32_t), "16 bytes");
    // The first 16 bytes go as one block and entry 4 separately, so a change to the layout of
    // renderSettings must be matched in both lines.
    std::memcpy(record.renderSettings, request.renderSettings, sizeof record.renderSettings);
    record.renderValue140 = request.renderSettings[4];
    return record;
}

int32_t BaseHostRenderNode::StartHostRender(const RenderRequest& request,
                                            const boost::shared_ptr<FrameStore>& store,
                                            HostRenderCompletionFunction completion, void* context,
                                            uint32_t* renderID) {
    const AcceleratedRendererHandle renderer(acceleratedRendererID_, request.renderID);
    if (renderer.IsOpen()) {
        // Held by unique_ptr so that a refused start frees it before the fallback runs. The
        // fallback gets the original completion and context, not this record.
        std::unique_ptr<AcceleratedRenderCompletion> adapterContext(
            new AcceleratedRenderCompletion{completion, context});
        AcceleratedRenderRecord record = MakeAcceleratedRenderRecord(request, adapterContext.get());
        if (renderer.StartRender(&record) >= 0) {
            // The host owns the adapter's context now and may have freed it already.
            adapterContext.release();
            *renderID = record.renderID;
            return 0;
        }
    }
    // The handle, if one was opened, stays open over the fallback and closes on return.
    return SWHostRenderSubtree::StartHostRender(request, store, completion, context, renderID);
}

int32_t BaseHostRenderNode::CancelFrame(InterfaceRef<IRenderNode>* requester,
                                        const RenderRequest& request,
                                        const boost::shared_ptr<FrameStore>& store) {
    return GuardedStatus([&] {
        const AcceleratedRendererHandle renderer(acceleratedRendererID_, request.renderID);
        if (renderer.IsOpen()) {
            int32_t pendingID = 0;
            // A result of 0 means a pending render was found for this frame's key; otherwise there
            // is no ID to cancel with.
            if (store->FindPendingRender(GetFrameKey(request, store), &pendingID) == 0)
                renderer.CancelRender(static_cast<uint32_t>(pendingID));
        }
        // Runs whether or not the accelerated renderer was asked, so renders started through the
        // fallback are cancelled too.
        return SWHostRenderSubtree::CancelFrame(requester, request, store);
    });
}

void BaseHostRenderNode::OnAcceleratedRenderComplete(void* context, void*, QPixHandle frame,
                                                     int32_t status) {
    // Takes ownership before anything else, so the record is freed even if the completion throws.
    // For the same reason the host may call this only once per started render.
    const std::unique_ptr<AcceleratedRenderCompletion> record(
        static_cast<AcceleratedRenderCompletion*>(context));
    GuardedVoid([&] {
        // Any non-zero status is a failure here, even a positive one that StartHostRender would
        // accept from StartRender: 1 is passed on as 0x80000000, 0 as 0. The frame is handed over
        // in both cases.
        record->completion(frame, record->context, status != 0 ? kAcceleratedFailureStatus : 0);
    });
}

}  // namespace Kiln
