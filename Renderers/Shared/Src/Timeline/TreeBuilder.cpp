// Render tree construction: turns a segment's video nodes into render nodes made by the
// factory, filling the segment's statistics on the way.
#include "Timeline/TreeBuilder.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <boost/pointer_cast.hpp>

#include "HostResults.h"
#include "RenderNodes/INestedTimelineNode.h"
#include "RenderNodes/NodeTypeNames.h"
#include "Timeline/Timeline.h"
#include "VideoModel/VideoNode.h"
#include "VideoModel/VideoNodeBuilder.h"
#include "zubmediatypes/TickTime.h"

namespace {

using NodePtr = boost::shared_ptr<VideoNode>;

// Media subtypes are four-character codes, most significant byte first.
constexpr int32_t Code(uint32_t value) {
    // Media report their subtype as a signed 32-bit value, so the hex codes are cast once here and
    // the sets can be searched without mixing signedness.
    return static_cast<int32_t>(value);
}

// Slots left out of a row's initializer are zero, which is what ends a short list. A full list,
// such as the four codecs of the third row, has no zero, so readers must also stop at the end of
// the array.
struct CodecRow {
    uint32_t codecs[4];
    uint32_t matching[6];
};

// Sequence codec -> subtypes whose media plays without conversion; 0 ends a list.
constexpr CodecRow kCodecTable[] = {
    {{0x64766370, 0x64737670}, {0x64737670, 0x64766370, 0x64737664}},
    {{0x64767035}, {0x64737670, 0x64766370, 0x64737664, 0x64767035}},
    {{0x6473766E, 0x64766320, 0x64737632, 0x70723234},
     {0x6473766E, 0x64766320, 0x64737632, 0x70723234, 0x64737664}},
    {{0x64766E35}, {0x6473766E, 0x64766320, 0x64737632, 0x70723234, 0x64737664, 0x64766E35}},
    {{0x64766E31}, {0x64766E31, 0x64766836}},
    {{0x64767031}, {0x64767031, 0x64766835}},
    {{0x64766E37, 0x64767037}, {0x64766E37, 0x64767037, 0x64766870}},
    {{0x32767579, 0x32567579, 0x55595659}, {0x32767579, 0x59565955, 0x32567579}},
    {{0x4D50494E}, {0x4D504547}},
    {{0x76323130}, {0x76323130, 0x30313276}},
};

// NaN counts as a speed change.
bool IsNotOne(double value) {
    // The comparison is exact, with no tolerance: a speed of 1.0000001 is a change too.
    return !(value == 1.0);
}

int32_t WrapAdd(int32_t count, int32_t added) {
    // Signed overflow is undefined, so the sum is made in unsigned arithmetic and cast back. A
    // count of 2147483647 plus 1 becomes -2147483648 instead of anything the compiler likes.
    return static_cast<int32_t>(static_cast<uint32_t>(count) + static_cast<uint32_t>(added));
}

// Truncates toward zero like a plain conversion, but keeps host values that do not fit (or
// are not numbers) from being undefined.
int64_t TruncateToTicks(double value) {
    // This test has to come first: both range checks below are false for NaN, which would then
    // reach the cast.
    if (std::isnan(value))
        return 0;
    // The literal has no exact double and rounds up to 2^63, the first value that does not fit.
    // With >= the cast below therefore never sees it.
    if (value >= 9223372036854775807.0)
        return zubmediatypes::kTime_Max;
    if (value <= -9223372036854775808.0)
        return zubmediatypes::kTime_Min;
    return static_cast<int64_t>(value);
}

// Used when the host takes over an effect or transition with everything beneath it: whatever was
// counted so far collapses into one layer without processing. The codec, preview, fallback and
// nested-sequence flags are left as they are.
void ResetToSingleHostLayer(SegmentInfo& record) {
    record.needsHostRender = 1;
    record.processingCount = 0;
    record.geometryCount = 0;
    record.transitionCount = 0;
    record.layerCount = 1;
    record.nestedProcessingCount = 0;
    record.nestedGeometryCount = 0;
    record.nestedTransitionCount = 0;
    record.totalLayerCount = 1;
}

// Counts `added` into `total` when it says more than one layer, or when `total` has none yet.
void AddLayers(int32_t& total, int32_t added) {
    // A total of 0 takes whatever comes, so 0 and 1 give 1. After that a single layer adds
    // nothing: 1 and 1 stay 1, while 1 and 3 give 4.
    if (added > 1 || total == 0)
        total = WrapAdd(total, added);
}

// A compositor input's record merged into the segment's.
void MergeCompositorInput(SegmentInfo& record, const SegmentInfo& sub) {
    // Host flags are sticky, so one input that needs the host marks the whole segment. The codec
    // match works the other way round and survives only while each merged input matches.
    record.hostFallback = record.hostFallback || sub.hostFallback;
    record.needsHostRender = record.needsHostRender || sub.needsHostRender;
    record.matchesSequenceCodec = record.matchesSequenceCodec && sub.matchesSequenceCodec;
    // An input can still carry its native flag while asking for the host, so both host flags of
    // the input are tested here as well.
    record.nativeRender =
        record.nativeRender && sub.nativeRender && !sub.hostFallback && !sub.needsHostRender;
    // Assigned rather than combined: the input merged last decides.
    record.isPreview = sub.isPreview;
    AddLayers(record.layerCount, sub.layerCount);
    AddLayers(record.totalLayerCount, sub.totalLayerCount);
    record.processingCount = WrapAdd(record.processingCount, sub.processingCount);
    record.geometryCount = WrapAdd(record.geometryCount, sub.geometryCount);
    record.transitionCount = WrapAdd(record.transitionCount, sub.transitionCount);
    record.nestedProcessingCount = WrapAdd(record.nestedProcessingCount, sub.nestedProcessingCount);
    record.nestedGeometryCount = WrapAdd(record.nestedGeometryCount, sub.nestedGeometryCount);
    record.nestedTransitionCount = WrapAdd(record.nestedTransitionCount, sub.nestedTransitionCount);
    record.hasNestedSequence = record.hasNestedSequence || sub.hasNestedSequence;
}

// A multicam camera's record merged into the segment's; the native flag stays the segment's.
void MergeCamera(SegmentInfo& record, const SegmentInfo& sub) {
    record.hostFallback = record.hostFallback || sub.hostFallback;
    record.needsHostRender = record.needsHostRender || sub.needsHostRender;
    record.matchesSequenceCodec = record.matchesSequenceCodec && sub.matchesSequenceCodec;
    record.isPreview = sub.isPreview;
    AddLayers(record.layerCount, sub.layerCount);
    AddLayers(record.totalLayerCount, sub.totalLayerCount);
    record.hasNestedSequence = record.hasNestedSequence || sub.hasNestedSequence;
    record.processingCount = WrapAdd(record.processingCount, sub.processingCount);
    record.geometryCount = WrapAdd(record.geometryCount, sub.geometryCount);
    record.transitionCount = WrapAdd(record.transitionCount, sub.transitionCount);
    record.nestedProcessingCount = WrapAdd(record.processingCount, sub.nestedProcessingCount);
    record.nestedGeometryCount = WrapAdd(record.geometryCount, sub.nestedGeometryCount);
    record.nestedTransitionCount = WrapAdd(record.transitionCount, sub.nestedTransitionCount);
}

// Only the time span is copied. Counters and flags start from their defaults, so merging the
// sub-record back does not add the parent's own counts a second time.
SegmentInfo SubRecord(const SegmentInfo& record) {
    SegmentInfo sub;
    sub.start = record.start;
    sub.end = record.end;
    sub.offset = record.offset;
    return sub;
}

// The owner's time offset travels down with the request. The result can be null, which BuildNode
// turns into a black source, while other callers test for it themselves.
NodePtr InputOf(const NodePtr& owner, int32_t index) {
    return AcquireInputNode(owner->GetTimelineID(), owner->GetNodeID(), index,
                            owner->GetTimeOffset());
}

// Decides which statistic an effect raises: these two count as geometry, every other match name as
// processing.
bool IsGeometryEffect(const zubcore::ImmutableString& matchName) {
    return matchName == NodeTypeNames::kMotion || matchName == NodeTypeNames::kOpacity;
}

// Counts one level of the node walk for as long as it lives.
class DepthScope {
public:
    // Holds a reference to the builder's counter, so each return path of the caller takes its
    // level off again. Copying is deleted because a copy would decrement without having
    // incremented.
    explicit DepthScope(int32_t& depth) : depth_(depth) { ++depth_; }
    ~DepthScope() { --depth_; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    int32_t& depth_;
};

// A result that starts from the caller's flags.
TreeBuildResult From(bool built, bool needsHost) {
    // The two flags are running state: a builder starts from what its caller has so far, hands
    // them to each child in turn and takes back the child's values. Passing a literal instead of
    // the running value isolates one child's answer.
    TreeBuildResult result;
    result.built = built;
    result.needsHost = needsHost;
    return result;
}

// `result` with `status` (0 or a failure), to hand back.
TreeBuildResult WithStatus(TreeBuildResult result, int32_t status) {
    // Works on a copy, so the node and flags gathered up to a failure are kept for the caller to
    // use or drop.
    result.status = status;
    return result;
}

}  // namespace

TreeBuilder::TreeBuilder(Timeline& timeline, uint32_t sequenceCodec,
                         const CreateNodeFunction& createNode,
                         const CanCreateNodeFunction& canCreateNode)
    : timeline_(timeline), createNode_(createNode), canCreateNode_(canCreateNode) {
    // The sets depend on the sequence codec alone, so they are filled once. The gap node is not
    // made here, because it needs render requirements; EnsureGapNode does that later.
    FillSubtypeSets(sequenceCodec);
}

void TreeBuilder::ClearFactory() {
    // The builders call both callbacks without testing them for being empty, so no tree may be
    // built after this.
    canCreateNode_.clear();
    createNode_.clear();
}

void TreeBuilder::FillSubtypeSets(uint32_t sequenceCodec) {
    // Media of this subtype raise the host flags in BuildMedia, whatever the sequence codec is.
    hostOnlySubtypes_.insert(Code(0x444C594D));
    // Media of these two subtypes count as one extra processing step in BuildMedia.
    rawSubtypes_.insert(Code(0x52454443));
    rawSubtypes_.insert(Code(0x52415720));

    // The first row that lists the codec decides. A sequence codec of 0x64767035 is found in the
    // second row and brings in that row's four subtypes.
    for (const CodecRow& row : kCodecTable) {
        // The used part of the list ends at the first zero, or at the end of the array when all
        // four slots are taken.
        const auto last = std::find(std::begin(row.codecs), std::end(row.codecs), 0u);
        // Zero is the list terminator and not a codec, so it is kept from matching any row.
        if (sequenceCodec == 0 || std::find(std::begin(row.codecs), last, sequenceCodec) == last)
            continue;
        for (uint32_t code : row.matching)
            if (code != 0)
                matchingSubtypes_.insert(Code(code));
        // Leaving here skips the fallback below, so a listed codec matches itself only if its row
        // says so: 0x4D50494E accepts just 0x4D504547.
        return;
    }
    // A codec without a row accepts only media of exactly its own subtype.
    matchingSubtypes_.insert(Code(sequenceCodec));
}

// There are three outcomes. A negative status is a real failure and returns no node; a tree that
// could not be built is replaced as a whole by one host node; otherwise the built tree is
// returned. In the last two cases the status is set to 0.
TreeBuildResult TreeBuilder::BuildSegmentTree(const NodePtr& root, bool topLevel,
                                              const RenderRequirements& requirements,
                                              SegmentInfo& record) {
    // The walk starts out as built and free of the host; the builders below clear the first flag
    // and raise the second as they meet something that calls for it.
    TreeBuildResult result = BuildNode(root, requirements, record, true, false);
    if (result.status < 0) {
        result.node.Reset();
        return result;
    }
    // Not built is no error: it means some node has no renderer here. The partial tree is dropped,
    // but what the walk already counted in the record stays.
    if (!result.built) {
        result.node = createNode_(
            topLevel ? NodeTypeNames::kHostRenderSource : NodeTypeNames::kHostRenderSubtree, root,
            requirements, result.needsHost);
        // Set after the factory call, which receives the same flag and could have left it false.
        result.needsHost = true;
        record.hostFallback = 1;
    }
    // A host need anywhere in the tree rules out both the codec match and native rendering for the
    // segment, even where media beneath had matched.
    if (result.needsHost) {
        record.needsHostRender = 1;
        record.matchesSequenceCodec = 0;
        record.nativeRender = 0;
    }
    result.status = 0;
    return result;
}

// Makes the shared gap node once. Later calls return at once even with other requirements, and a
// failed attempt leaves the node null so that the next call tries again. It has to run before
// nested sequences are built, since BuildMedia hands them the node as it is then.
void TreeBuilder::EnsureGapNode(const RenderRequirements& requirements) {
    if (gapNode_)
        return;
    // A gap belongs to no segment, so its statistics go into a record that is thrown away.
    SegmentInfo scratch;
    gapNode_ = BuildNode(NodePtr(), requirements, scratch, true, false).node;
}

// Dispatches on the node's kind, and the builders call back into it for their inputs, so the
// recursion runs through here. A null node is a valid gap and becomes a black source.
TreeBuildResult TreeBuilder::BuildNode(const NodePtr& videoNode, RenderRequirements requirements,
                                       SegmentInfo& record, bool built, bool needsHost) {
    if (!videoNode) {
        TreeBuildResult result = From(built, needsHost);
        result.node = createNode_(NodeTypeNames::kBlackVideoSource, videoNode, requirements,
                                  result.needsHost);
        if (!result.node)
            result.built = false;
        return result;
    }
    // Host trees are not trusted to end.
    if (buildDepth_ >= kMaxBuildDepth)
        return WithStatus(From(built, needsHost), kResultFailure);
    // The level is held until the dispatched builder returns. ApplyOperator counts on the same
    // counter, so chains that alternate between nodes and operators are limited too.
    DepthScope depth(buildDepth_);

    // Each node walked with this record overwrites the flags, so the value that remains is that of
    // the last node visited.
    record.flags = videoNode->GetFlags();
    switch (videoNode->GetKind()) {
        case VideoNodeKind::Clip:
            return BuildClip(videoNode, requirements, record, built, needsHost);
        case VideoNodeKind::Compositor:
            return BuildCompositor(videoNode, requirements, record, built, needsHost);
        case VideoNodeKind::Transition:
            return BuildTransition(videoNode, requirements, record, built, needsHost);
        case VideoNodeKind::Effect:
        case VideoNodeKind::AdjustmentEffect:
            return BuildEffect(videoNode, requirements, record, built, needsHost);
        case VideoNodeKind::Media:
        case VideoNodeKind::Preview: {
            // The kind is only what the node says of itself. If the cast does not confirm it, the
            // node is treated like an unknown one and ends up as not built.
            const auto media = boost::dynamic_pointer_cast<VideoMediaNode>(videoNode);
            if (!media)
                break;
            if (videoNode->GetKind() == VideoNodeKind::Media)
                return BuildMedia(media, requirements, record, built, needsHost);
            return BuildPreview(media, requirements, record, built, needsHost);
        }
        case VideoNodeKind::Disabled:
            return BuildDisabled(videoNode, requirements, record, built, needsHost);
        case VideoNodeKind::MultiCam:
            return BuildMultiCam(videoNode, requirements, record, built, needsHost);
        case VideoNodeKind::Adjustment:
            return BuildAdjustment(videoNode, requirements, record, built, needsHost);
        case VideoNodeKind::SolidColor:
        case VideoNodeKind::Unknown:
            break;
    }
    // Kinds without a builder land here. With built false and no failure status, BuildSegmentTree
    // lets the host render the segment.
    return From(false, needsHost);
}

// Builds the clip's media first and then stacks its operators on top, each one taking the previous
// node as its input. A clip without an input has null media, for which BuildMedia makes a black
// source.
TreeBuildResult TreeBuilder::BuildClip(const NodePtr& clip, RenderRequirements requirements,
                                       SegmentInfo& record, bool built, bool needsHost) {
    TreeBuildResult result = From(built, needsHost);
    int32_t inputCount = 0;
    clip->GetInputCount(inputCount);
    if (inputCount >= 2) {
        result.built = false;
        return result;
    }
    boost::shared_ptr<VideoMediaNode> media;
    if (inputCount == 1)
        media = AcquireInputMedia(clip);

    // Counted once even if the clip has both a changed speed and time remapping.
    if (IsNotOne(clip->GetClipSpeed()) || clip->HasTimeRemapping())
        record.geometryCount = WrapAdd(record.geometryCount, 1);

    int32_t operatorCount = 0;
    clip->GetOperatorCount(operatorCount);
    // Tested before the media is built, so a factory without blending turns the clip down before
    // any node is made for it.
    if (operatorCount > 0 && !canCreateNode_(NodeTypeNames::kLayerBlendNode)) {
        result.built = false;
        return result;
    }

    // The media gets a literal true, so the answer tells whether the media itself could be built,
    // apart from the caller's running flag.
    const TreeBuildResult mediaResult =
        BuildMedia(media, requirements, record, true, result.needsHost);
    result.node = mediaResult.node;
    result.needsHost = mediaResult.needsHost;
    if (mediaResult.status < 0)
        return WithStatus(result, mediaResult.status);
    if (!mediaResult.built) {
        result.built = false;
        return result;
    }

    // With operators A and B, A reads the media and B reads A's output, so the node left at the
    // end is B's. The order of the operators is the order of rendering.
    for (int32_t i = 0; i < operatorCount; ++i) {
        const NodePtr op = AcquireOperatorEffect(clip, i);
        const TreeBuildResult applied = ApplyOperator(op, i, clip, result.node, record,
                                                      requirements, result.built, result.needsHost);
        result.built = applied.built;
        result.needsHost = applied.needsHost;
        if (applied.status < 0)
            return WithStatus(result, applied.status);
        result.node = applied.node;
        if (!result.built)
            break;
    }
    return result;
}

// Ends in one of four ways: a black source when there is nothing to show, a nested timeline node,
// a nested sequence flattened into the parent timeline, or a host render clip for ordinary media.
TreeBuildResult TreeBuilder::BuildMedia(const MediaPtr& media, RenderRequirements requirements,
                                        SegmentInfo& record, bool built, bool needsHost) {
    TreeBuildResult result = From(built, needsHost);
    int32_t nestedID = 0;
    bool trackOutOfRange = false;
    if (media) {
        nestedID = media->GetNestedSequenceTimelineID();
        // A nested sequence goes first; the selected multicam track is asked for only when there
        // is none. Either ID then takes the same nested path.
        if (nestedID == 0)
            nestedID = media->GetSelectedMulticamTrackTimelineID();
        if (nestedID == 0) {
            int32_t track = 0;
            int32_t count = 0;
            const int32_t trackRead = media->GetSelectedMulticamTrack(track);
            const int32_t countRead = media->GetInputCount(count);
            // The range test counts only if both reads succeeded. Tracks start at 0, so track 3 of
            // 3 inputs is out of range and is shown as black.
            if (trackRead >= 0 && countRead >= 0)
                trackOutOfRange = track >= count;
        }
    }

    const NodePtr parent = media ? media->GetParent() : NodePtr();
    bool sizeDiffers = false;
    bool conform = false;
    // The comparison with the requirements is made only for media that have a parent; otherwise
    // both flags stay false and nothing is counted.
    if (parent) {
        const FrameRect frame = media->GetFrameRect();
        for (int k = 0; k < 4; ++k)
            sizeDiffers = sizeDiffers || frame[k] != requirements.frameRect[k];
        // A different frame rate settles it alone; speed and remapping are looked at only when the
        // rates agree.
        if (requirements.frameDuration != media->GetStreamFrameRate())
            conform = true;
        else
            conform = IsNotOne(media->GetMediaClipSpeed()) || parent->HasTimeRemapping();
        // At most one of the two is counted: media that differ in size and also need conforming
        // add one geometry step and no processing step.
        if (sizeDiffers)
            record.geometryCount = WrapAdd(record.geometryCount, 1);
        else if (conform)
            record.processingCount = WrapAdd(record.processingCount, 1);
    }

    if (!media || trackOutOfRange) {
        result.node =
            createNode_(NodeTypeNames::kBlackVideoSource, media, requirements, result.needsHost);
        if (!result.node)
            result.built = false;
        return result;
    }

    if (nestedID != 0) {
        // The host flag the factory sets for the nested node is dropped; whether the host is
        // needed is settled further down from speed and remapping.
        bool scratch = false;
        result.node = createNode_(NodeTypeNames::kNestedTimelineNode, media, requirements, scratch);
        if (result.node) {
            record.hasNestedSequence = 1;
            if (INestedTimelineNode* nested = QueryNestedTimeline(result.node))
                nested->SetGapNode(gapNode_);
        } else {
            // Without a nested node there is nothing left to carry a retime, a reversal, a frame
            // hold or a scale. Flattening is therefore allowed only when the parent and the media
            // change none of these; otherwise the host has to render it.
            const auto clip = boost::dynamic_pointer_cast<VideoClipNode>(parent);
            const bool clipChangesTime =
                parent && (IsNotOne(parent->GetClipSpeed()) || parent->HasTimeRemapping() ||
                           parent->GetClipBackwards() || (clip && clip->HasFrameHold()));
            if (clipChangesTime || conform || sizeDiffers) {
                result.built = false;
                result.needsHost = true;
                return result;
            }
            // Flattened: the nested sequence's own segments are stored in this one's place.
            record.skip = 1;
        }

        const double speed = media->GetMediaClipSpeed();
        SegmentInfo sub;
        // Parent times are scaled into nested time and rounded by adding a half before truncation.
        // At speed 0.5 a start of 101 gives 50.5 + 0.5 = 51; at speed 2 a start of 100 gives
        // 200.5, cut to 200.
        const int64_t parentStart =
            TruncateToTicks(speed * static_cast<double>(record.start) + 0.5);
        const int64_t rangeEnd = TruncateToTicks(speed * static_cast<double>(record.end) + 0.5);
        // The media's own offset is taken off before scaling: offset 500, media offset 200 and
        // speed 2 give 600. Subtracting as doubles also avoids an int64 overflow.
        const int64_t childStart =
            TruncateToTicks(speed * (static_cast<double>(record.offset) -
                                     static_cast<double>(media->GetTimeOffset())) +
                            0.5);
        // The node is null in the flattened case and otherwise the nested node just made. The
        // nested statistics are gathered in their own record and folded in below, only if the call
        // succeeds.
        const int32_t status = timeline_.AddSegmentsForTimelineID(
            nestedID, parentStart, rangeEnd, childStart, false, sub, result.node);
        if (status >= 0) {
            if (IsNotOne(speed) || (parent && parent->HasTimeRemapping()))
                result.needsHost = true;
            // The segment itself counts as one layer before nested ones are added. From 0, with
            // nested totals of 3 and 2, the result is 1 + 3 + 2 = 6; nested values of 1 add
            // nothing.
            if (record.totalLayerCount == 0)
                record.totalLayerCount = 1;
            if (sub.totalLayerCount > 1)
                record.totalLayerCount = WrapAdd(record.totalLayerCount, sub.totalLayerCount);
            if (sub.layerCount > 1)
                record.totalLayerCount = WrapAdd(record.totalLayerCount, sub.layerCount);
            // The nested sequence's own steps and those nested deeper both go into the nested
            // counters, so the direct counters keep describing this level alone.
            record.nestedProcessingCount =
                WrapAdd(record.nestedProcessingCount,
                        WrapAdd(sub.nestedProcessingCount, sub.processingCount));
            record.nestedGeometryCount = WrapAdd(
                record.nestedGeometryCount, WrapAdd(sub.nestedGeometryCount, sub.geometryCount));
            record.nestedTransitionCount =
                WrapAdd(record.nestedTransitionCount,
                        WrapAdd(sub.nestedTransitionCount, sub.transitionCount));
        }
        return WithStatus(result, status);
    }

    result.node =
        createNode_(NodeTypeNames::kHostRenderClip, media, requirements, result.needsHost);
    if (!result.node) {
        result.built = false;
        result.needsHost = true;
        return result;
    }
    // Offline or pending media leave the preview and codec values of the record as they were.
    if (!media->IsMediaOffline() && !media->IsMediaPending()) {
        const int32_t subtype = media->GetStreamFrameVidSubType();
        record.isPreview = media->IsPreview();
        // Combined with the earlier value, so a single unmatched subtype clears the match and
        // later media on the same record cannot restore it.
        record.matchesSequenceCodec =
            record.matchesSequenceCodec && matchingSubtypes_.count(subtype) != 0;
        if (hostOnlySubtypes_.count(subtype) != 0) {
            // Both flags are needed: the record keeps the need in the statistics, and the result
            // carries it up to the enclosing nodes.
            record.needsHostRender = 1;
            result.needsHost = true;
        }
        if (rawSubtypes_.count(subtype) != 0)
            record.processingCount = WrapAdd(record.processingCount, 1);
    }
    return result;
}

TreeBuildResult TreeBuilder::BuildPreview(const MediaPtr& preview, RenderRequirements requirements,
                                          SegmentInfo& record, bool built, bool needsHost) {
    TreeBuildResult result = From(built, needsHost);
    // Everything counted and created is BuildMedia's work; this adds only what being a preview
    // changes.
    const TreeBuildResult media = BuildMedia(preview, requirements, record, built, needsHost);
    result.needsHost = media.needsHost;
    if (media.status < 0)
        return WithStatus(result, media.status);
    if (media.built) {
        result.node = media.node;
        // A preview that could be built always asks for the host, so BuildSegmentTree later clears
        // the codec match and the native flag even if the subtype matched.
        result.needsHost = true;
        record.isPreview = 1;
    } else {
        result.built = false;
    }
    return result;
}

TreeBuildResult TreeBuilder::BuildEffect(const NodePtr& effect, RenderRequirements requirements,
                                         SegmentInfo& record, bool built, bool needsHost) {
    TreeBuildResult result = From(built, needsHost);
    const zubcore::ImmutableString matchName = effect->GetFilterMatchName();
    // Kept apart from the caller's flag, so that the test after the input is built sees only the
    // needs of this effect and of what lies beneath it.
    bool effectNeedsHost = false;
    InterfaceRef<IRenderNode> effectNode =
        createNode_(matchName, effect, requirements, effectNeedsHost);
    // The effect node is made before its input is walked, so an unsupported effect gives up
    // without building the subtree.
    if (!effectNode) {
        result.built = false;
        result.needsHost = true;
        return result;
    }
    const TreeBuildResult input =
        BuildNode(InputOf(effect, 0), requirements, record, result.built, effectNeedsHost);
    result.built = input.built;
    effectNeedsHost = input.needsHost;
    if (input.status < 0)
        return WithStatus(result, input.status);
    if (result.built) {
        effectNode->SetInput(0, input.node);
        result.node = effectNode;
        // The input was started with the effect's flag and hands it back, so a need on either side
        // gets here. The counts beneath are then dropped, because the host renders the effect and
        // its input as one layer.
        if (effectNeedsHost) {
            result.needsHost = true;
            ResetToSingleHostLayer(record);
        } else if (IsGeometryEffect(matchName)) {
            record.geometryCount = WrapAdd(record.geometryCount, 1);
        } else {
            record.processingCount = WrapAdd(record.processingCount, 1);
        }
    }
    return result;
}

TreeBuildResult TreeBuilder::BuildTransition(const NodePtr& transition,
                                             RenderRequirements requirements, SegmentInfo& record,
                                             bool built, bool needsHost) {
    TreeBuildResult result = From(built, needsHost);
    bool transitionNeedsHost = false;
    InterfaceRef<IRenderNode> transitionNode = createNode_(
        transition->GetTransitionMatchName(), transition, requirements, transitionNeedsHost);
    if (!transitionNode) {
        result.built = false;
        return result;
    }
    // Each input starts from its own false flag and the flags are joined only at the end. Both
    // inputs write into the same record, unlike compositor inputs, which get one each.
    bool inputNeedsHost[2] = {false, false};
    for (int32_t i = 0; i < 2; ++i) {
        const TreeBuildResult input = BuildNode(InputOf(transition, i), requirements, record,
                                                result.built, inputNeedsHost[i]);
        result.built = input.built;
        inputNeedsHost[i] = input.needsHost;
        // A failure and an input that cannot be built both end here; the status tells them apart
        // for the caller, which falls back to the host only in the second case.
        if (input.status < 0 || !result.built) {
            result.built = false;
            return WithStatus(result, input.status);
        }
        transitionNode->SetInput(static_cast<uint64_t>(i), input.node);
    }
    result.node = transitionNode;
    // A builder only ever raises the caller's flag: what an enclosing node already needed
    // from the host is kept.
    result.needsHost =
        result.needsHost || transitionNeedsHost || inputNeedsHost[0] || inputNeedsHost[1];
    // Only a need of the transition itself collapses the counts. If just an input needs the host,
    // the transition is still counted as one.
    if (transitionNeedsHost)
        ResetToSingleHostLayer(record);
    else
        record.transitionCount = WrapAdd(record.transitionCount, 1);
    return result;
}

TreeBuildResult TreeBuilder::BuildDisabled(const NodePtr& disabled, RenderRequirements requirements,
                                           SegmentInfo& record, bool built, bool needsHost) {
    TreeBuildResult result = From(built, needsHost);
    result.node =
        createNode_(NodeTypeNames::kDisabledNode, disabled, requirements, result.needsHost);
    if (!result.node) {
        result.built = false;
        return result;
    }
    const NodePtr input = InputOf(disabled, 0);
    // This changes the video node and must happen before the input is walked. If the input is not
    // a clip the cast gives null, and the parent is set to that.
    disabled->SetParent(boost::dynamic_pointer_cast<VideoClipNode>(input));
    const TreeBuildResult inner =
        BuildNode(input, requirements, record, result.built, result.needsHost);
    result.built = inner.built;
    result.needsHost = inner.needsHost;
    if (inner.status < 0)
        return WithStatus(result, inner.status);
    // The input slot is left untouched when the walk gave no node, which can go along with a false
    // built flag.
    if (inner.node)
        result.node->SetInput(0, inner.node);
    return result;
}

// Works in two modes. A factory that can make blend nodes gets one with all inputs attached; one
// that cannot gets at most a single clip, which then stands for the compositor.
TreeBuildResult TreeBuilder::BuildCompositor(const NodePtr& compositor,
                                             RenderRequirements requirements, SegmentInfo& record,
                                             bool built, bool needsHost) {
    TreeBuildResult result = From(built, needsHost);
    int32_t inputCount = 0;
    compositor->GetInputCount(inputCount);

    if (canCreateNode_(NodeTypeNames::kLayerBlendNode)) {
        InterfaceRef<IRenderNode> blend =
            createNode_(NodeTypeNames::kLayerBlendNode, compositor, requirements, result.needsHost);
        if (!blend) {
            result.built = false;
            return result;
        }
        for (int32_t i = 0; i < inputCount; ++i) {
            // Each input is counted in a record of its own and merged only once it was built, so a
            // failed input adds nothing to the segment.
            SegmentInfo sub = SubRecord(record);
            const TreeBuildResult child = BuildNode(InputOf(compositor, i), requirements, sub,
                                                    result.built, result.needsHost);
            result.built = child.built;
            result.needsHost = child.needsHost;
            if (child.status < 0)
                return WithStatus(result, child.status);
            if (!result.built) {
                result.node.Reset();
                return result;
            }
            MergeCompositorInput(record, sub);
            blend->SetInput(static_cast<uint64_t>(i), child.node);
        }
        // The inputs are layers in addition to whatever they brought along: two inputs that leave
        // the count at 0 make it 2. A single input adds 1 only if nothing was counted yet.
        if (inputCount > 1 || record.layerCount == 0)
            record.layerCount = WrapAdd(record.layerCount, inputCount);
        result.node = blend;
        return result;
    }

    // Without blending only one input can be shown, and only a clip. BuildClip is called directly,
    // so the compositor's flags stay in the record. Anything else is reported as not built.
    if (inputCount < 2) {
        const NodePtr input = InputOf(compositor, 0);
        if (input && input->GetKind() == VideoNodeKind::Clip) {
            const TreeBuildResult clip =
                BuildClip(input, requirements, record, result.built, result.needsHost);
            result.node = clip.node;
            result.built = clip.built;
            result.needsHost = clip.needsHost;
            if (clip.status < 0)
                return WithStatus(result, clip.status);
        } else {
            result.built = false;
        }
    } else {
        result.built = false;
    }
    // BuildClip may leave a partial node behind, which must not go out with a false built flag.
    if (!result.built)
        result.node.Reset();
    return result;
}

TreeBuildResult TreeBuilder::BuildMultiCam(const NodePtr& multicam, RenderRequirements requirements,
                                           SegmentInfo& record, bool built, bool needsHost) {
    TreeBuildResult result = From(built, needsHost);
    int32_t inputCount = 0;
    multicam->GetInputCount(inputCount);
    InterfaceRef<IRenderNode> multicamNode =
        createNode_(NodeTypeNames::kMulticamRenderNode, multicam, requirements, result.needsHost);
    if (!multicamNode) {
        result.built = false;
        return result;
    }

    // Cameras are rendered at half width into a frame-based picture.
    RenderRequirements camera = requirements;
    // Only the copy used for the cameras changes; the multicam node was created with the original
    // requirements. A pixel aspect of 10/11 becomes 5/11.
    camera.pixelAspectRatio.SetValue(requirements.pixelAspectRatio.GetNumerator() >> 1,
                                     requirements.pixelAspectRatio.GetDenominator());
    camera.fieldType = 3;

    for (int32_t i = 0; i < inputCount; ++i) {
        const NodePtr input = InputOf(multicam, i);
        InterfaceRef<IRenderNode> child;
        // A missing camera keeps its place: an empty child is set at its index and the later
        // cameras do not move up.
        if (input) {
            // A factory that supports nested timelines gets each camera walked like any other
            // tree. Otherwise one host node per camera renders everything beneath it, and nothing
            // is merged into the record.
            if (canCreateNode_(NodeTypeNames::kNestedTimelineNode)) {
                SegmentInfo sub = SubRecord(record);
                const TreeBuildResult cameraResult =
                    BuildNode(input, camera, sub, result.built, result.needsHost);
                child = cameraResult.node;
                result.built = cameraResult.built;
                result.needsHost = cameraResult.needsHost;
                if (cameraResult.status < 0) {
                    result.built = false;
                    return WithStatus(result, cameraResult.status);
                }
                MergeCamera(record, sub);
            } else {
                // Acquired a second time with an offset of 0, where InputOf passed the multicam
                // node's own time offset.
                const NodePtr again =
                    AcquireInputNode(multicam->GetTimelineID(), multicam->GetNodeID(), i, 0);
                const TreeBuildResult subtree = BuildHostSubtree(again, camera);
                child = subtree.node;
                if (!subtree.built || !child) {
                    result.built = false;
                    return result;
                }
            }
        }
        multicamNode->SetInput(static_cast<uint64_t>(i), child);
    }
    result.node = multicamNode;
    return result;
}

TreeBuildResult TreeBuilder::BuildAdjustment(const NodePtr& adjustment,
                                             RenderRequirements requirements, SegmentInfo& record,
                                             bool built, bool needsHost) {
    TreeBuildResult result = From(built, needsHost);
    InterfaceRef<IRenderNode> adjustmentNode =
        createNode_(NodeTypeNames::kAdjustmentNode, adjustment, requirements, result.needsHost);
    if (!adjustmentNode) {
        result.built = false;
        return result;
    }

    // Input 0: the layers beneath the adjustment.
    const NodePtr below = InputOf(adjustment, 0);
    if (!below) {
        result.built = false;
        return result;
    }
    // BuildCompositor is called directly, whatever kind the node reports, so the node is not
    // dispatched and its flags do not reach the record.
    const TreeBuildResult belowResult =
        BuildCompositor(below, requirements, record, result.built, result.needsHost);
    result.built = belowResult.built;
    result.needsHost = belowResult.needsHost;
    if (belowResult.status < 0 || !result.built)
        return WithStatus(result, belowResult.status);
    adjustmentNode->SetInput(0, belowResult.node);

    // Input 1: the adjustment clip, its media with its effects on top.
    const NodePtr adjustmentClip = InputOf(adjustment, 1);
    if (!adjustmentClip) {
        result.built = false;
        return result;
    }
    // A missing adjustment clip gives up above, but a clip whose media input is null goes on:
    // BuildNode makes a black source for the effects to work on.
    const TreeBuildResult media =
        BuildNode(InputOf(adjustmentClip, 0), requirements, record, result.built, result.needsHost);
    result.built = media.built;
    result.needsHost = media.needsHost;
    if (media.status < 0 || !result.built)
        return WithStatus(result, media.status);
    InterfaceRef<IRenderNode> chain = media.node;

    int32_t operatorCount = 0;
    adjustmentClip->GetOperatorCount(operatorCount);
    for (int32_t i = 0; i < operatorCount; ++i) {
        const TreeBuildResult applied =
            ApplyOperator(AcquireOperatorEffect(adjustmentClip, i), i, adjustmentClip, chain,
                          record, requirements, result.built, false);
        result.built = applied.built;
        if (applied.status < 0 || !result.built)
            return WithStatus(result, applied.status);
        // One such operator is enough to drop the chain and the adjustment node built so far. The
        // remaining operators are not visited, since the host subtree covers them.
        if (applied.needsHost) {
            // The host renders the whole adjustment.
            const TreeBuildResult subtree = BuildHostSubtree(adjustment, requirements);
            result.node = subtree.node;
            if (!subtree.built)
                result.built = false;
            result.needsHost = true;
            return result;
        }
        chain = applied.node;
    }
    adjustmentNode->SetInput(1, chain);

    // Input 2: what shows through a transparent adjustment.
    if (!adjustment->GetAdjustmentMediaIsOpaque()) {
        const TreeBuildResult through =
            BuildNode(InputOf(adjustment, 2), requirements, record, result.built, result.needsHost);
        result.built = through.built;
        result.needsHost = through.needsHost;
        if (through.status < 0 || !result.built)
            return WithStatus(result, through.status);
        adjustmentNode->SetInput(2, through.node);
    }
    result.node = adjustmentNode;
    return result;
}

// Puts one effect on top of an already built node. Adjustment effects go to
// ApplyAdjustmentOperator, which calls back here for the effect it wraps, so the two can recurse
// into each other.
TreeBuildResult TreeBuilder::ApplyOperator(const NodePtr& op, int32_t index, const NodePtr& clip,
                                           const InterfaceRef<IRenderNode>& input,
                                           SegmentInfo& record, RenderRequirements requirements,
                                           bool built, bool needsHost) {
    TreeBuildResult result = From(built, needsHost);
    if (!op) {
        // Not an effect: nothing here can stand for it.
        result.built = false;
        return result;
    }
    // That mutual recursion does not pass through BuildNode, so the depth limit has to be checked
    // here as well.
    if (buildDepth_ >= kMaxBuildDepth)
        return WithStatus(result, kResultFailure);
    DepthScope depth(buildDepth_);

    if (op->GetKind() == VideoNodeKind::AdjustmentEffect)
        return ApplyAdjustmentOperator(op, index, clip, input, record, requirements, built,
                                       needsHost);

    const zubcore::ImmutableString matchName = op->GetFilterMatchName();
    InterfaceRef<IRenderNode> effectNode =
        createNode_(matchName, op, requirements, result.needsHost);
    if (!effectNode) {
        result.built = false;
        return result;
    }
    effectNode->SetInput(0, input);

    // The flag includes what the caller passed in. Once one operator in a chain needs the host,
    // the operators after it keep the record at a single layer instead of counting themselves.
    if (result.needsHost)
        ResetToSingleHostLayer(record);
    else if (IsGeometryEffect(matchName))
        record.geometryCount = WrapAdd(record.geometryCount, 1);
    else
        record.processingCount = WrapAdd(record.processingCount, 1);

    if (matchName == NodeTypeNames::kClip) {
        // An effect that plays another clip's media over its input.
        const auto media = boost::dynamic_pointer_cast<VideoMediaNode>(
            AcquireInputNode(clip->GetTimelineID(), op->GetNodeID(), 0, op->GetTimeOffset()));
        if (!media) {
            result.built = false;
            return result;
        }
        // The overlaid media is counted in a throwaway record; the segment sees only the effect
        // itself, counted above.
        SegmentInfo scratch = SubRecord(record);
        const TreeBuildResult mediaResult =
            BuildMedia(media, requirements, scratch, result.built, result.needsHost);
        // The failure is not passed on as a status. The operator is reported as not built, so the
        // host can still render the segment instead of the whole build failing.
        if (mediaResult.status < 0) {
            result.built = false;
            result.needsHost = false;
            return result;
        }
        result.built = mediaResult.built;
        result.needsHost = mediaResult.needsHost;
        effectNode->SetInput(1, mediaResult.node);
    }
    result.node = effectNode;
    return result;
}

// Wires three inputs into an adjustment node: the untouched input, the wrapped effect's output
// over that same input, and a matte.
TreeBuildResult TreeBuilder::ApplyAdjustmentOperator(
    const NodePtr& op, int32_t index, const NodePtr& clip, const InterfaceRef<IRenderNode>& input,
    SegmentInfo& record, const RenderRequirements& requirements, bool built, bool needsHost) {
    TreeBuildResult result = From(built, needsHost);
    bool adjustmentNeedsHost = false;
    InterfaceRef<IRenderNode> adjustmentNode =
        createNode_(NodeTypeNames::kAdjustmentNode, op, requirements, adjustmentNeedsHost);
    if (!adjustmentNode) {
        result.built = false;
        return result;
    }
    if (adjustmentNeedsHost)
        result.needsHost = true;

    // Input 1: the effect the adjustment applies, over the same input.
    InterfaceRef<IRenderNode> effectNode;
    const NodePtr first = InputOf(op, 1);
    const auto effect = boost::dynamic_pointer_cast<VideoEffectNode>(first);
    // Without an effect to apply, input 1 becomes a black source. If not even that can be made the
    // status is a failure, which ends the build rather than falling back to the host.
    if (!effect) {
        bool scratch = false;
        effectNode =
            createNode_(NodeTypeNames::kBlackVideoSource, NodePtr(), requirements, scratch);
        if (!effectNode) {
            result.built = false;
            return WithStatus(result, kResultFailure);
        }
    } else {
        // The wrapped effect is told its clip and position before ApplyOperator creates a node
        // from it, as it was acquired as an input of the adjustment and not from the clip's
        // operator list.
        effect->SetParent(clip);
        effect->SetOperatorIndex(index);
        const TreeBuildResult applied =
            ApplyOperator(effect, index, clip, input, record, requirements, result.built, false);
        result.built = applied.built;
        if (applied.status < 0 || !result.built)
            return WithStatus(result, applied.status);
        effectNode = applied.node;
        // The call started with a false flag, so this is the wrapped effect's own need. The host
        // then renders from the adjustment operator down, in place of the effect node just made.
        if (applied.needsHost) {
            const TreeBuildResult subtree = BuildHostSubtree(op, requirements);
            effectNode = subtree.node;
            if (!subtree.built) {
                result.built = false;
                return result;
            }
            result.needsHost = true;
        }
    }

    // Input 2: the matte.
    const TreeBuildResult matte =
        BuildNode(InputOf(op, 2), requirements, record, result.built, adjustmentNeedsHost);
    result.built = matte.built;
    if (matte.needsHost)
        result.needsHost = true;

    // The inputs are connected even if the matte failed. The status goes out with the node, so
    // callers have to look at it before using the node.
    adjustmentNode->SetInput(0, input);
    adjustmentNode->SetInput(1, effectNode);
    adjustmentNode->SetInput(2, matte.node);
    result.node = adjustmentNode;
    return WithStatus(result, matte.status);
}

// Hands a whole subtree to the host as one node. Nothing beneath is walked, so it touches neither
// the depth counter nor a record, and callers adjust their own flags.
TreeBuildResult TreeBuilder::BuildHostSubtree(const NodePtr& videoNode,
                                              const RenderRequirements& requirements) {
    TreeBuildResult result;
    result.node =
        createNode_(NodeTypeNames::kHostRenderSubtree, videoNode, requirements, result.needsHost);
    if (!result.node) {
        result.built = false;
        result.needsHost = true;
    }
    return result;
}
