/*
 * Turns a render request into a single host render call for the video node this render node stands
 * for. Times, size, format and settings are gathered into one argument record, and the kind of
 * node then picks the call: an effect is named through its parent, any other node by its own ID.
 * The completion and context are just passed along, and on failure they stay with the caller.
 */
#include "HostRender/SWHostRenderSubtree.h"

#include <cstring>

#include <boost/pointer_cast.hpp>

#include "HostRender/RectArithmetic.h"
#include "HostResults.h"
#include "HostRender/SegmentRenderCalls.h"
#include "VideoModel/VideoNode.h"
#include "HostRender/VideoSegmentRenderSuiteCalls.h"
#include "zubmediatypes/TickTime.h"

int32_t SWHostRenderSubtree::StartHostRender(const RenderRequest& request,
                                             const boost::shared_ptr<FrameStore>&,
                                             HostRenderCompletionFunction completion, void* context,
                                             uint32_t* renderID) {
    const boost::shared_ptr<VideoNode>& videoNode = GetVideoNode();
    if (!videoNode)
        return kResultFailure;

    const RenderFrameFormat format(request);
    const int64_t alignedTime =
        zubmediatypes::TickTime(request.time).AlignToFrame(request.frameRate).GetTicks();
    const int64_t alignedSegmentTime =
        zubmediatypes::TickTime(request.segmentTime).AlignToFrame(request.frameRate).GetTicks();
    RenderOptionsRecord options;
    // The settings are copied as raw bytes, so a size change on one side alone must stop the
    // build.
    static_assert(sizeof options.settings == sizeof request.renderSettings, "same block");
    std::memcpy(options.settings, request.renderSettings, sizeof options.settings);

    SegmentRenderArgs args;
    args.requestRenderID = request.renderID;
    args.time = alignedTime;
    args.frameDuration = request.frameDuration;
    // Edges 0 and 2 span the width, 1 and 3 the height: 100 and 740 give 640.
    args.width = WrappedExtent(request.renderRect[0], request.renderRect[2]);
    args.height = WrappedExtent(request.renderRect[1], request.renderRect[3]);
    args.parNumerator = request.pixelAspectRatio.GetNumerator();
    args.parDenominator = request.pixelAspectRatio.GetDenominator();
    args.format = format.Get();
    // Points to a local, so it is valid only until this function returns.
    args.options = &options;
    args.completion = completion;
    args.context = context;
    args.hostFlag = request.hostFlag;

    int32_t rc;
    if (const auto effect = boost::dynamic_pointer_cast<VideoEffectNode>(videoNode)) {
        // An operator is named by its owner and its position, counted from 1.
        const boost::shared_ptr<VideoNode> owner = effect->GetParent();
        if (!owner)
            return kResultFailure;
        args.segmentTime = MapRequestTime(alignedSegmentTime, true);
        rc = StartSegmentOperatorRender(owner->GetNodeID(), effect->GetOperatorIndex() + 1, args,
                                        renderID);
    } else {
        args.segmentTime = MapRequestTime(alignedSegmentTime, false);
        rc = StartSegmentNodeRender(videoNode->GetNodeID(), args, renderID);
    }
    // Positive codes become 0 too. After an accepted call the completion may already have freed
    // the context, so it must not be touched here.
    return rc < 0 ? kResultFailure : 0;
}
