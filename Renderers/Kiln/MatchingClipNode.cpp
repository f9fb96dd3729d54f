/*
 * Decides whether a single clip's frames can be handed over as they are. Initialize runs a chain
 * of tests from cheap clip properties to geometry and field order, and leaves at the first
 * mismatch with kRefused. Media that is still pending skips the chain. Both accepting paths end in
 * SWHostRenderSubtree::Initialize, which does the actual set-up, so a refused node has not been
 * initialized.
 */
#include "Kiln/MatchingClipNode.h"

#include <boost/pointer_cast.hpp>

#include "Kiln/AcceleratedRendererCalls.h"
#include "MF/MediaFramework.h"
#include "VideoModel/VideoNode.h"

namespace Kiln {

namespace {

constexpr int32_t kRefused = -1;

}  // namespace

int32_t MatchingClipNode::Initialize(const boost::shared_ptr<VideoNode>& videoNode,
                                     const RenderRequirements& requirements,
                                     bool& needsHostRender) {
    const boost::shared_ptr<VideoMediaNode> media =
        boost::dynamic_pointer_cast<VideoMediaNode>(videoNode);
    // The cast also yields an empty pointer for an empty videoNode, so both cases are refused
    // here.
    if (!media)
        return kRefused;
    // Nothing is known about pending media yet; the host delivers whatever it becomes.
    if (media->IsMediaPending())
        return SWHostRenderSubtree::Initialize(videoNode, requirements, needsHostRender);

    // Media without a parent has no clip settings to check and goes straight on to the format
    // tests.
    if (const boost::shared_ptr<VideoNode> clip = media->GetParent()) {
        // NaN compares unequal as well, which refuses it.
        if (!(clip->GetClipSpeed() == 1.0))
            return kRefused;
        if (clip->HasTimeRemapping() || clip->GetClipBackwards())
            return kRefused;
        const auto clipNode = boost::dynamic_pointer_cast<VideoClipNode>(clip);
        if (clipNode && clipNode->HasFrameHold())
            return kRefused;
    }
    if (requirements.frameDuration != media->GetStreamFrameRate())
        return kRefused;
    if (media->GetStreamIgnoreAlpha() || media->GetStreamInvertAlpha() ||
        media->NeedsFieldProcessing())
        return kRefused;

    // Local copies, because the adjustment rewrites the rectangle it is given.
    int32_t sequenceRect[4] = {requirements.frameRect[0], requirements.frameRect[1],
                               requirements.frameRect[2], requirements.frameRect[3]};
    MF::AdjustPixelAspectRectToSquarePixelRect(sequenceRect, requirements.pixelAspectRatio);
    const FrameRect frame = media->GetFrameRect();
    int32_t mediaRect[4] = {frame[0], frame[1], frame[2], frame[3]};
    MF::AdjustPixelAspectRectToSquarePixelRect(mediaRect, media->GetPixelAspectRatio());
    if (media->GetScaleToFramePolicy() != 0)
        return kRefused;
    // Compares edges, not sizes: {0, 0, 1920, 1080} against {0, 8, 1920, 1088} is refused although
    // both measure 1920 by 1080.
    for (int i = 0; i < 4; ++i) {
        if (sequenceRect[i] != mediaRect[i])
            return kRefused;
    }

    // Refuses only when every condition holds: sequence 1 with media 2 fails, while sequence 1
    // with media 0, 1, 3 or 4 passes, and sequence 3 takes any media.
    const int32_t mediaField = media->GetStreamFieldType();
    const int32_t sequenceField = requirements.fieldType;
    if (sequenceField != 3 && mediaField != 0 && mediaField != 3 && mediaField != 4 &&
        mediaField != sequenceField)
        return kRefused;

    if (media->IsStreamRollCrawl() || media->IsMediaOffline())
        return kRefused;
    // An active accelerated renderer takes every clip; its status is not needed here, since a
    // failed answer leaves the identifier all zero.
    if (!GetActiveRendererGuid().IsNull())
        return kRefused;

    return SWHostRenderSubtree::Initialize(videoNode, requirements, needsHostRender);
}

}  // namespace Kiln
