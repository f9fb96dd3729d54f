/*
 * Turns host node IDs into typed node objects. The acquire functions ask the segment suite for a
 * child or root ID and pass it to CreateVideoNode, which has QueryNodeInfo wrap the ID in an owner
 * and read type and flags, then picks the class. AcquireOperatorEffect and AcquireInputMedia build
 * on those steps, narrow the result to one class and link it to its owner. Nothing is kept between
 * calls: the suite is fetched again each time, and an empty pointer stands for a node that is not
 * there.
 */
#include "VideoModel/VideoNodeBuilder.h"

#include <cstring>

#include <boost/pointer_cast.hpp>

#include "HostSuites/HostSuites.h"

namespace {

struct KindName {
    const char* name;
    VideoNodeKind kind;
};

// Names are matched in full, so spelling counts: the two adjustment entries carry an underscore
// after "RenderableNode" and the others do not. SolidColor is recognised here although
// CreateVideoNode has no class of its own for it.
constexpr KindName kKindNames[] = {
    {"RenderableNodeClipImpl", VideoNodeKind::Clip},
    {"RenderableNodeCompositorImpl", VideoNodeKind::Compositor},
    {"RenderableNodeTransitionImpl", VideoNodeKind::Transition},
    {"RenderableNodeEffectImpl", VideoNodeKind::Effect},
    {"RenderableNodeMediaImpl", VideoNodeKind::Media},
    {"RenderableNodePreviewImpl", VideoNodeKind::Preview},
    {"RenderableNodeSolidColorImpl", VideoNodeKind::SolidColor},
    {"RenderableNodeDisabledImpl", VideoNodeKind::Disabled},
    {"RenderableNodeMulticamImpl", VideoNodeKind::MultiCam},
    {"RenderableNode_AdjustmentImpl", VideoNodeKind::Adjustment},
    {"RenderableNode_AdjustmentEffectImpl", VideoNodeKind::AdjustmentEffect},
};

}  // namespace

// Measures the name with a bounded search for the NUL and takes the whole buffer as the name when
// there is none. "RenderableNodeClipImpl" gives length 22 and can then match only an entry of 22
// characters.
VideoNodeKind ParseVideoNodeKind(const char* typeName, size_t bufferSize) {
    if (typeName == nullptr)
        return VideoNodeKind::Unknown;
    const void* end = std::memchr(typeName, '\0', bufferSize);
    const size_t length =
        end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - typeName) : bufferSize;
    for (const KindName& entry : kKindNames) {
        // Comparing lengths first keeps memcmp inside both strings and stops a name that merely
        // begins with an entry from matching it.
        if (std::strlen(entry.name) == length && std::memcmp(entry.name, typeName, length) == 0) {
            return entry.kind;
        }
    }
    return VideoNodeKind::Unknown;
}

boost::shared_ptr<VideoNodeIDOwner> QueryNodeInfo(uint32_t nodeID, VideoNodeKind& kind,
                                                  int32_t& flags) {
    if (nodeID == 0)
        return boost::shared_ptr<VideoNodeIDOwner>();
    // Owned before anything else can fail, so the ID is given back whatever happens: by the
    // owner once it exists (the shared pointer deletes it if its own count cannot be had),
    // and here when even the owner cannot be had.
    VideoNodeIDOwner* made = nullptr;
    try {
        made = new VideoNodeIDOwner(nodeID);
    } catch (...) {
        if (const VideoSegmentSuite* segments = GetVideoSegmentSuite())
            segments->ReleaseNode(nodeID);
        // Running out of memory reaches the caller as an exception; an empty pointer is kept for
        // ID 0.
        throw;
    }
    boost::shared_ptr<VideoNodeIDOwner> owner(made);

    char typeName[kNodeTypeNameBufferSize] = {};
    // The call wants somewhere to write the hash; nothing here reads it.
    char hash[kSegmentHashBufferSize] = {};
    const VideoSegmentSuite* segments = GetVideoSegmentSuite();
    // The host may scribble on the flags before it fails; they count only on success.
    int32_t reported = flags;
    // Even without an answer the owner is returned, so the caller still builds a node that holds
    // the ID and gives it back later.
    if (segments == nullptr || segments->GetNodeInfo(nodeID, typeName, hash, &reported) != 0) {
        kind = VideoNodeKind::Unknown;
    } else {
        kind = ParseVideoNodeKind(typeName, sizeof typeName);
        flags = reported;
    }
    return owner;
}

// The local owner holds the ID until the node has taken its own share. If allocating or
// constructing the node throws, that local gives the ID back on the way out.
boost::shared_ptr<VideoNode> CreateVideoNode(uint32_t timelineID, uint32_t nodeID,
                                             int64_t timeOffset) {
    VideoNodeKind kind = VideoNodeKind::Unknown;
    int32_t flags = 0;
    boost::shared_ptr<VideoNodeIDOwner> owner = QueryNodeInfo(nodeID, kind, flags);
    if (!owner)
        return boost::shared_ptr<VideoNode>();

    switch (kind) {
        case VideoNodeKind::Clip:
            return boost::shared_ptr<VideoNode>(
                new VideoClipNode(timelineID, owner, timeOffset, flags));
        case VideoNodeKind::Compositor:
            return boost::shared_ptr<VideoNode>(
                new VideoCompositorNode(timelineID, owner, timeOffset, flags));
        case VideoNodeKind::Transition:
            return boost::shared_ptr<VideoNode>(
                new VideoTransitionNode(timelineID, owner, timeOffset, flags));
        case VideoNodeKind::Effect:
            return boost::shared_ptr<VideoNode>(
                new VideoEffectNode(timelineID, owner, timeOffset, flags));
        case VideoNodeKind::Media:
            return boost::shared_ptr<VideoNode>(
                new VideoMediaNode(timelineID, owner, timeOffset, flags));
        // Preview media shares the class of ordinary media and differs only by its mark, which has
        // to be set before the pointer is converted to the base type, where SetPreview is not
        // available.
        case VideoNodeKind::Preview: {
            boost::shared_ptr<VideoMediaNode> media(
                new VideoMediaNode(timelineID, owner, timeOffset, flags));
            media->SetPreview();
            return media;
        }
        case VideoNodeKind::Disabled:
            return boost::shared_ptr<VideoNode>(
                new VideoDisabledNode(timelineID, owner, timeOffset, flags));
        case VideoNodeKind::MultiCam:
            return boost::shared_ptr<VideoNode>(
                new VideoMultiCamNode(timelineID, owner, timeOffset, flags));
        case VideoNodeKind::Adjustment:
            return boost::shared_ptr<VideoNode>(
                new VideoAdjustmentNode(timelineID, owner, timeOffset, flags));
        case VideoNodeKind::AdjustmentEffect:
            return boost::shared_ptr<VideoNode>(
                new VideoAdjustmentEffectNode(timelineID, owner, timeOffset, flags));
        // Both kinds end in the base class below. A solid colour keeps the flags the host reported
        // but from then on reports itself as Unknown.
        case VideoNodeKind::SolidColor:
        case VideoNodeKind::Unknown:
            break;
    }
    return boost::shared_ptr<VideoNode>(new VideoNode(timelineID, owner, timeOffset, flags));
}

// Works in two steps, because the host hands out a segment's node by hash and not by index: the
// first call fetches the hash text of the segment, the second trades it for a node ID.
boost::shared_ptr<VideoNode> AcquireSegmentRootNode(const VideoSegmentList& list, int32_t index) {
    const VideoSegmentSuite* segments = GetVideoSegmentSuite();
    if (segments == nullptr || !list.IsValid())
        return boost::shared_ptr<VideoNode>();
    int64_t start = 0;
    int64_t end = 0;
    int64_t offset = 0;
    // One byte more than the host may fill, so the text handed back is always terminated.
    char hash[kSegmentHashBufferSize + 1] = {};
    segments->GetSegmentInfo(list.GetSegmentsID(), index, &start, &end, &offset, hash);
    // Starting from 0 means that a host which writes no ID ends in an empty pointer, through
    // CreateVideoNode.
    uint32_t nodeID = 0;
    segments->AcquireSegmentNode(list.GetSegmentsID(), hash, &nodeID);
    // A root starts the segment's time, whatever offset the segment reports.
    return CreateVideoNode(list.GetTimelineID(), nodeID, 0);
}

boost::shared_ptr<VideoNode> AcquireInputNode(uint32_t timelineID, uint32_t ownerNodeID,
                                              int32_t inputIndex, int64_t ownerTimeOffset) {
    const VideoSegmentSuite* segments = GetVideoSegmentSuite();
    if (segments == nullptr)
        return boost::shared_ptr<VideoNode>();
    // Example: an owner offset of 48 and a reported input offset of 24 give the child 72, so
    // segment time 100 is time 28 in the child.
    int64_t inputOffset = 0;
    uint32_t childID = 0;
    if (segments->AcquireInputNode(ownerNodeID, inputIndex, &inputOffset, &childID) != 0) {
        return boost::shared_ptr<VideoNode>();
    }
    // Offsets add up along input chains; absurd host offsets wrap instead of overflowing.
    return CreateVideoNode(timelineID, childID,
                           static_cast<int64_t>(static_cast<uint64_t>(ownerTimeOffset) +
                                                static_cast<uint64_t>(inputOffset)));
}

boost::shared_ptr<VideoNode> AcquireOperatorNode(uint32_t timelineID, uint32_t ownerNodeID,
                                                 int32_t operatorIndex, int64_t ownerTimeOffset) {
    const VideoSegmentSuite* segments = GetVideoSegmentSuite();
    if (segments == nullptr)
        return boost::shared_ptr<VideoNode>();
    uint32_t childID = 0;
    if (segments->AcquireOperatorNode(ownerNodeID, operatorIndex, &childID) != 0) {
        return boost::shared_ptr<VideoNode>();
    }
    // The suite reports no offset for operators, so the owner's is handed on unchanged.
    return CreateVideoNode(timelineID, childID, ownerTimeOffset);
}

boost::shared_ptr<VideoEffectNode> AcquireOperatorEffect(const boost::shared_ptr<VideoNode>& owner,
                                                         int32_t operatorIndex) {
    if (!owner)
        return boost::shared_ptr<VideoEffectNode>();
    // When the cast fails, the temporary base pointer was the last reference, so the node and its
    // host ID go at the end of this statement.
    boost::shared_ptr<VideoEffectNode> effect =
        boost::dynamic_pointer_cast<VideoEffectNode>(AcquireOperatorNode(
            owner->GetTimelineID(), owner->GetNodeID(), operatorIndex, owner->GetTimeOffset()));
    if (effect) {
        effect->SetOperatorIndex(operatorIndex);
        // The child holds its owner by a counted pointer and so keeps it alive. The owner gets no
        // pointer back, which avoids a reference cycle.
        effect->SetParent(owner);
    }
    return effect;
}

boost::shared_ptr<VideoMediaNode> AcquireInputMedia(const boost::shared_ptr<VideoNode>& owner) {
    if (!owner)
        return boost::shared_ptr<VideoMediaNode>();
    // Preview nodes pass this cast as well, being of the same class. Anything else found at input
    // 0 is dropped here and its ID given back.
    boost::shared_ptr<VideoMediaNode> media = boost::dynamic_pointer_cast<VideoMediaNode>(
        AcquireInputNode(owner->GetTimelineID(), owner->GetNodeID(), 0, owner->GetTimeOffset()));
    if (media)
        media->SetParent(owner);
    return media;
}
