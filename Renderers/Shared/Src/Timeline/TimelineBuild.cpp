// Render tree construction: turns a segment's video nodes into render nodes made by the
// factory, filling the segment's statistics on the way.
#include <cmath>
#include <limits>

#include <boost/pointer_cast.hpp>

#include "HostResults.h"
#include "RenderNodes/INestedTimelineNode.h"
#include "RenderNodes/NodeTypeNames.h"
#include "Timeline/Timeline.h"
#include "VideoModel/VideoNode.h"
#include "VideoModel/VideoNodeBuilder.h"

namespace {

using NodePtr = boost::shared_ptr<VideoNode>;

// NaN counts as a speed change.
bool IsNotOne(double value) {
    return !(value == 1.0);
}

// Adds through uint32_t because signed overflow is undefined behaviour: a count of 2147483647 plus
// 1 wraps to the most negative int32_t instead. The counts come from host trees, so their size has
// no bound here.
int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Truncates toward zero like a plain conversion, but keeps host values that do not fit (or
// are not numbers) from being undefined.
int64_t TruncateToTicks(double value) {
    // NaN fails both range comparisons below and would reach the cast, where converting it is
    // undefined, so it has to be caught first.
    if (std::isnan(value))
        return 0;
    // As a double this literal rounds up to 2^63, one past the largest int64_t, so >= catches
    // exactly the values that no longer fit. The lower bound, -2^63, is exact both as a double and
    // as an int64_t.
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Used once the host has to render a node together with everything beneath it: the counts gathered
// from the nodes below no longer describe separate work and collapse to one layer. Call it after
// the input is built, or the input's counts are added back. hostFallback, hasNestedSequence and
// matchesSequenceCodec are left as they stand.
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
    // Single layers do not pile up: a total of 0 plus 1 gives 1, 1 plus 1 stays 1, and 1 plus 3
    // gives 4. BuildCompositor counts its plain inputs itself afterwards.
    if (added > 1 || total == 0)
        total = WrapAdd(total, added);
}

// A compositor input's record merged into the segment's.
void MergeCompositorInput(SegmentInfo& record, const SegmentInfo& sub) {
    // Problems are ORed and capabilities ANDed, so one input that needs the host, or misses the
    // sequence codec, marks the whole segment. isPreview is the exception: it is overwritten, so
    // the last input merged decides it.
    record.hostFallback = record.hostFallback || sub.hostFallback;
    record.needsHostRender = record.needsHostRender || sub.needsHostRender;
    record.matchesSequenceCodec = record.matchesSequenceCodec && sub.matchesSequenceCodec;
    record.nativeRender =
        record.nativeRender && sub.nativeRender && !sub.hostFallback && !sub.needsHostRender;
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

// Copies only the time span, which BuildMedia needs to place a nested sequence. Everything else
// starts from SegmentInfo's defaults, so merging the result back does not count the segment's
// existing statistics twice.
SegmentInfo SubRecord(const SegmentInfo& record) {
    SegmentInfo sub;
    sub.start = record.start;
    sub.end = record.end;
    sub.offset = record.offset;
    return sub;
}

// Looks the input up by the owner's timeline and node IDs and passes on the owner's time offset.
// The result may be empty: BuildNode turns that into black video, while other callers test for it.
NodePtr InputOf(const NodePtr& owner, int32_t index) {
    return AcquireInputNode(owner->GetTimelineID(), owner->GetNodeID(), index,
                            owner->GetTimeOffset());
}

// Decides which statistic an effect that does not need the host goes into: motion and opacity
// count as geometry, any other match name as processing.
bool IsGeometryEffect(const zubcore::ImmutableString& matchName) {
    return matchName == NodeTypeNames::kMotion || matchName == NodeTypeNames::kOpacity;
}

// Counts one level of the node walk for as long as it lives.
class DepthScope {
public:
    // Holds a reference to the builder's own counter, so the level is given back on every way out
    // of the scope, early returns and exceptions included.
    explicit DepthScope(int32_t& depth) : depth_(depth) { ++depth_; }
    ~DepthScope() { --depth_; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    int32_t& depth_;
};

}  // namespace

// Failures come in two kinds. A negative result ends the build: the node is dropped and the code
// is returned. With ok false the tree merely cannot be expressed in the factory's nodes, so a
// single host-rendered node takes its place and the result is still 0. Statistics gathered before
// such a fallback stay in the record.
int32_t Timeline::BuildSegmentTree(const NodePtr& root, bool topLevel, SegmentInfo& record,
                                   InterfaceRef<IRenderNode>& node, bool& ok, bool& needsHost) {
    const RenderRequirements requirements = MakeRequirements();
    ok = true;
    needsHost = false;
    const int32_t result = BuildNode(root, requirements, record, node, ok, needsHost);
    if (result < 0) {
        node.Reset();
        return result;
    }
    if (!ok) {
        node = createNode(
            topLevel ? NodeTypeNames::kHostRenderSource : NodeTypeNames::kHostRenderSubtree, root,
            requirements, needsHost);
        // Set after the factory call, which was handed the same flag, so the block below runs for
        // each fallback whatever the call left there.
        needsHost = true;
        record.hostFallback = 1;
    }
    // Also reached when the tree was built in full but some node in it reported needing the host.
    // Then hostFallback is left as the build set it, which keeps the two cases apart in the
    // record.
    if (needsHost) {
        record.needsHostRender = 1;
        record.matchesSequenceCodec = 0;
        record.nativeRender = 0;
    }
    return 0;
}

// Builds the gap node once, by way of BuildNode's branch for an empty video node, which asks for a
// black source. Later calls keep the first node even if their requirements differ; if the factory
// returned nothing, the next call tries again. The scratch record keeps this out of any segment's
// statistics.
void Timeline::EnsureGapNode(const RenderRequirements& requirements) {
    if (gapNode)
        return;
    SegmentInfo scratch;
    bool ok = true;
    bool needsHost = false;
    BuildNode(NodePtr(), requirements, scratch, gapNode, ok, needsHost);
}

// Dispatches on the node's kind; the builders call back into it for their inputs. They share one
// contract: a negative result stops everything, ok is lowered when a node cannot be expressed, and
// needsHost is raised when the host must take part. Requirements are passed by value, so a builder
// can change them for its own subtree only.
int32_t Timeline::BuildNode(const NodePtr& videoNode, RenderRequirements requirements,
                            SegmentInfo& record, InterfaceRef<IRenderNode>& node, bool& ok,
                            bool& needsHost) {
    if (!videoNode) {
        node = createNode(NodeTypeNames::kBlackVideoSource, videoNode, requirements, needsHost);
        if (!node)
            ok = false;
        return 0;
    }
    // Host trees are not trusted to end.
    if (buildDepth >= kMaxBuildDepth)
        return kResultFailure;
    DepthScope depth(buildDepth);

    // Nodes built on the same record overwrite this in turn. For an effect over a clip the
    // effect's flags are written first and the clip's replace them, so the clip's remain.
    record.flags = videoNode->GetFlags();
    switch (videoNode->GetKind()) {
        case VideoNodeKind::Clip:
            return BuildClip(videoNode, requirements, record, node, ok, needsHost);
        case VideoNodeKind::Compositor:
            return BuildCompositor(videoNode, requirements, record, node, ok, needsHost);
        case VideoNodeKind::Transition:
            return BuildTransition(videoNode, requirements, record, node, ok, needsHost);
        case VideoNodeKind::Effect:
        case VideoNodeKind::AdjustmentEffect:
            return BuildEffect(videoNode, requirements, record, node, ok, needsHost);
        case VideoNodeKind::Media:
        case VideoNodeKind::Preview: {
            // The kind alone does not prove the object's type. When the cast fails, the break
            // leads to ok = false and the segment falls back to the host.
            const auto media = boost::dynamic_pointer_cast<VideoMediaNode>(videoNode);
            if (!media)
                break;
            if (videoNode->GetKind() == VideoNodeKind::Media)
                return BuildMedia(media, requirements, record, node, ok, needsHost);
            return BuildPreview(media, requirements, record, node, ok, needsHost);
        }
        case VideoNodeKind::Disabled:
            return BuildDisabled(videoNode, requirements, record, node, ok, needsHost);
        case VideoNodeKind::MultiCam:
            return BuildMultiCam(videoNode, requirements, record, node, ok, needsHost);
        case VideoNodeKind::Adjustment:
            return BuildAdjustment(videoNode, requirements, record, node, ok, needsHost);
        case VideoNodeKind::SolidColor:
        case VideoNodeKind::Unknown:
            break;
    }
    // Shared end for kinds without a builder and for failed media casts. The result stays 0
    // because this is a reason to fall back, not an error.
    ok = false;
    return 0;
}

int32_t Timeline::BuildClip(const NodePtr& clip, RenderRequirements requirements,
                            SegmentInfo& record, InterfaceRef<IRenderNode>& node, bool& ok,
                            bool& needsHost) {
    // The count starts at 0 and the call's result is ignored, so a read that writes nothing makes
    // the clip one without input. BuildMedia then receives an empty media pointer and produces
    // black. Two or more inputs are refused.
    int32_t inputCount = 0;
    clip->GetInputCount(inputCount);
    if (inputCount >= 2) {
        ok = false;
        return 0;
    }
    boost::shared_ptr<VideoMediaNode> media;
    if (inputCount == 1)
        media = AcquireInputMedia(clip);

    // A clip with both a changed speed and time remapping still adds only one geometry step.
    // BuildMedia may add another step for the media's own size or rate.
    if (IsNotOne(clip->GetClipSpeed()) || clip->HasTimeRemapping())
        record.geometryCount = WrapAdd(record.geometryCount, 1);

    int32_t operatorCount = 0;
    clip->GetOperatorCount(operatorCount);
    // Tested before BuildMedia, because building nested media may already read that sequence's
    // segments into the store.
    if (operatorCount > 0 && !canCreateNode(NodeTypeNames::kLayerBlendNode)) {
        ok = false;
        return 0;
    }

    bool mediaOk = true;
    int32_t result = BuildMedia(media, requirements, record, node, mediaOk, needsHost);
    if (result < 0)
        return result;
    if (!mediaOk) {
        ok = false;
        return 0;
    }

    // Operators stack from index 0 upwards, each taking the previous output as its input: with
    // three of them the result is op2(op1(op0(media))). When one fails, node takes its empty
    // output, and ok tells the caller to discard the clip.
    for (int32_t i = 0; i < operatorCount; ++i) {
        const NodePtr op = AcquireOperatorEffect(clip, i);
        InterfaceRef<IRenderNode> output;
        result = ApplyOperator(op, i, clip, node, record, requirements, output, ok, needsHost);
        if (result < 0)
            return result;
        node = output;
        if (!ok)
            break;
    }
    return 0;
}

// Ends in one of four ways: a black source for missing media or a bad multicam track, a nested
// timeline node, a nested sequence flattened into the outer segments, or a host-rendered clip for
// ordinary media. The size and rate statistics are taken first and so apply to each of them.
int32_t Timeline::BuildMedia(const boost::shared_ptr<VideoMediaNode>& media,
                             RenderRequirements requirements, SegmentInfo& record,
                             InterfaceRef<IRenderNode>& node, bool& ok, bool& needsHost) {
    int32_t nestedID = 0;
    bool trackOutOfRange = false;
    if (media) {
        // The directly nested sequence wins over the selected multicam track. Only when neither
        // gives a timeline is the track index checked: track 3 of 3 inputs is out of range, since
        // indexes start at 0. If either read fails, the track is not treated as out of range.
        nestedID = media->GetNestedSequenceTimelineID();
        if (nestedID == 0)
            nestedID = media->GetSelectedMulticamTrackTimelineID();
        if (nestedID == 0) {
            int32_t track = 0;
            int32_t count = 0;
            const int32_t trackRead = media->GetSelectedMulticamTrack(track);
            const int32_t countRead = media->GetInputCount(count);
            if (trackRead >= 0 && countRead >= 0)
                trackOutOfRange = track >= count;
        }
    }

    const NodePtr parent = media ? media->GetParent() : NodePtr();
    bool sizeDiffers = false;
    bool conform = false;
    if (parent) {
        const FrameRect frame = media->GetFrameRect();
        // All four edges must match, so a frame of equal size at another position also counts as
        // different.
        for (int k = 0; k < 4; ++k)
            sizeDiffers = sizeDiffers || frame[k] != requirements.frameRect[k];
        // The media must be conformed when its rate value differs from the sequence's frame
        // duration, or, with equal values, when its speed is not 1 or the parent is time-remapped.
        if (requirements.frameDuration != media->GetStreamFrameRate())
            conform = true;
        else
            conform = IsNotOne(media->GetMediaClipSpeed()) || parent->HasTimeRemapping();
        // Scaling takes precedence: media that differs in both size and rate adds one geometry
        // step and no processing step. Without a parent nothing is compared or counted.
        if (sizeDiffers)
            record.geometryCount = WrapAdd(record.geometryCount, 1);
        else if (conform)
            record.processingCount = WrapAdd(record.processingCount, 1);
    }

    if (!media || trackOutOfRange) {
        node = createNode(NodeTypeNames::kBlackVideoSource, media, requirements, needsHost);
        if (!node)
            ok = false;
        return 0;
    }

    if (nestedID != 0) {
        // What the factory reports about host needs for the nested node goes into this local and
        // is dropped. For nested media the caller's needsHost is raised further down, from speed
        // and remapping, or when flattening is refused.
        bool scratch = false;
        node = createNode(NodeTypeNames::kNestedTimelineNode, media, requirements, scratch);
        if (node) {
            record.hasNestedSequence = 1;
            // Given before AddSegmentsForTimelineID hands segments to the node, so the nested
            // timeline has the shared gap node by then.
            if (INestedTimelineNode* nested = QueryNestedTimeline(node))
                nested->SetGapNode(gapNode);
        } else {
            // Without a nested timeline node the inner segments must stand directly in the outer
            // sequence, and no node is left to scale or retime them. Any change of speed,
            // direction, frame hold, size or rate therefore rules flattening out and sends the
            // segment to the host.
            const auto clip = boost::dynamic_pointer_cast<VideoClipNode>(parent);
            const bool clipChangesTime =
                parent && (IsNotOne(parent->GetClipSpeed()) || parent->HasTimeRemapping() ||
                           parent->GetClipBackwards() || (clip && clip->HasFrameHold()));
            if (clipChangesTime || conform || sizeDiffers) {
                ok = false;
                needsHost = true;
                return 0;
            }
            // Flattened: the nested sequence's own segments are stored in this one's place.
            record.skip = 1;
        }

        // Maps the outer segment to nested time; adding 0.5 before truncating rounds nonnegative
        // products to the nearest tick. With speed 2, start 100, end 200, offset 50 and media time
        // offset 10, parentStart is 200, rangeEnd 400 and childStart 2 * (50 - 10) = 80.
        const double speed = media->GetMediaClipSpeed();
        SegmentInfo sub;
        const int64_t parentStart =
            TruncateToTicks(speed * static_cast<double>(record.start) + 0.5);
        const int64_t rangeEnd = TruncateToTicks(speed * static_cast<double>(record.end) + 0.5);
        const int64_t childStart =
            TruncateToTicks(speed * (static_cast<double>(record.offset) -
                                     static_cast<double>(media->GetTimeOffset())) +
                            0.5);
        // The node acts as receiver: a nested timeline node is handed the segments, while in the
        // flattened case it is empty and they go to the store alone. Their statistics collect in
        // sub, apart from the outer record.
        const int32_t result =
            AddSegmentsForTimelineID(nestedID, parentStart, rangeEnd, childStart, false, sub, node);
        if (result >= 0) {
            if (IsNotOne(speed) || (parent && parent->HasTimeRemapping()))
                needsHost = true;
            // The nested sequence counts as one layer at least, and its own counts are added only
            // when above 1. Starting from 0, a sub record with totalLayerCount 3 and layerCount 2
            // gives 1 + 3 + 2 = 6; one with 1 and 1 gives 1.
            if (record.totalLayerCount == 0)
                record.totalLayerCount = 1;
            if (sub.totalLayerCount > 1)
                record.totalLayerCount = WrapAdd(record.totalLayerCount, sub.totalLayerCount);
            if (sub.layerCount > 1)
                record.totalLayerCount = WrapAdd(record.totalLayerCount, sub.layerCount);
            // Seen from the outer segment, the sub record's own work and the work nested deeper
            // are both nested, so the two are added into one counter: 2 own steps and 1 deeper
            // step add 3.
            record.nestedProcessingCount =
                WrapAdd(record.nestedProcessingCount,
                        WrapAdd(sub.nestedProcessingCount, sub.processingCount));
            record.nestedGeometryCount = WrapAdd(
                record.nestedGeometryCount, WrapAdd(sub.nestedGeometryCount, sub.geometryCount));
            record.nestedTransitionCount =
                WrapAdd(record.nestedTransitionCount,
                        WrapAdd(sub.nestedTransitionCount, sub.transitionCount));
        }
        return result;
    }

    node = createNode(NodeTypeNames::kHostRenderClip, media, requirements, needsHost);
    if (!node) {
        ok = false;
        needsHost = true;
        return 0;
    }
    // Offline or pending media keeps its node, but its subtype is not consulted, so the codec and
    // preview fields stay as they were.
    if (!media->IsMediaOffline() && !media->IsMediaPending()) {
        const int32_t subtype = media->GetStreamFrameVidSubType();
        record.isPreview = media->IsPreview();
        // ANDed with the earlier value: once one piece of media on this record misses the set, a
        // later match does not restore the flag.
        record.matchesSequenceCodec =
            record.matchesSequenceCodec && matchingSubtypes.count(subtype) != 0;
        // Both flags are needed: the record's field travels through the merges, while needsHost
        // makes BuildSegmentTree clear the native and codec flags.
        if (hostOnlySubtypes.count(subtype) != 0) {
            record.needsHostRender = 1;
            needsHost = true;
        }
        if (rawSubtypes.count(subtype) != 0)
            record.processingCount = WrapAdd(record.processingCount, 1);
    }
    return 0;
}

int32_t Timeline::BuildPreview(const boost::shared_ptr<VideoMediaNode>& preview,
                               RenderRequirements requirements, SegmentInfo& record,
                               InterfaceRef<IRenderNode>& node, bool& ok, bool& needsHost) {
    bool mediaOk = ok;
    InterfaceRef<IRenderNode> built;
    const int32_t result = BuildMedia(preview, requirements, record, built, mediaOk, needsHost);
    if (result < 0)
        return result;
    if (mediaOk) {
        // Set only after BuildMedia has returned, since that may overwrite isPreview with the
        // media's own value. Raising needsHost means a preview segment ends with
        // matchesSequenceCodec and nativeRender cleared by BuildSegmentTree.
        node = built;
        needsHost = true;
        record.isPreview = 1;
    } else {
        ok = false;
    }
    return 0;
}

int32_t Timeline::BuildEffect(const NodePtr& effect, RenderRequirements requirements,
                              SegmentInfo& record, InterfaceRef<IRenderNode>& node, bool& ok,
                              bool& needsHost) {
    const zubcore::ImmutableString matchName = effect->GetFilterMatchName();
    // One flag collects the needs of both the effect and its whole input. If either needs the
    // host, the effect is counted as a single host layer, and the steps its input added are wiped
    // with the rest.
    bool effectNeedsHost = false;
    InterfaceRef<IRenderNode> e = createNode(matchName, effect, requirements, effectNeedsHost);
    if (!e) {
        ok = false;
        needsHost = true;
        return 0;
    }
    InterfaceRef<IRenderNode> input;
    const int32_t result =
        BuildNode(InputOf(effect, 0), requirements, record, input, ok, effectNeedsHost);
    if (result < 0)
        return result;
    if (ok) {
        e->SetInput(0, input);
        node = e;
        if (effectNeedsHost) {
            needsHost = true;
            ResetToSingleHostLayer(record);
        } else if (IsGeometryEffect(matchName)) {
            record.geometryCount = WrapAdd(record.geometryCount, 1);
        } else {
            record.processingCount = WrapAdd(record.processingCount, 1);
        }
    }
    return 0;
}

int32_t Timeline::BuildTransition(const NodePtr& transition, RenderRequirements requirements,
                                  SegmentInfo& record, InterfaceRef<IRenderNode>& node, bool& ok,
                                  bool& needsHost) {
    bool transitionNeedsHost = false;
    InterfaceRef<IRenderNode> t = createNode(transition->GetTransitionMatchName(), transition,
                                             requirements, transitionNeedsHost);
    if (!t) {
        ok = false;
        return 0;
    }
    // The inputs report into their own flags, kept apart from the transition's. Only the
    // transition's own need collapses the statistics below; an input's need merely raises
    // needsHost, and the transition is still counted.
    bool inputNeedsHost[2] = {false, false};
    for (int32_t i = 0; i < 2; ++i) {
        InterfaceRef<IRenderNode> input;
        const int32_t result =
            BuildNode(InputOf(transition, i), requirements, record, input, ok, inputNeedsHost[i]);
        if (result < 0 || !ok) {
            ok = false;
            return result;
        }
        t->SetInput(static_cast<uint64_t>(i), input);
    }
    node = t;
    // A builder only ever raises the caller's flag: what an enclosing node already needed
    // from the host is kept.
    needsHost = needsHost || transitionNeedsHost || inputNeedsHost[0] || inputNeedsHost[1];
    if (transitionNeedsHost)
        ResetToSingleHostLayer(record);
    else
        record.transitionCount = WrapAdd(record.transitionCount, 1);
    return 0;
}

int32_t Timeline::BuildDisabled(const NodePtr& disabled, RenderRequirements requirements,
                                SegmentInfo& record, InterfaceRef<IRenderNode>& node, bool& ok,
                                bool& needsHost) {
    node = createNode(NodeTypeNames::kDisabledNode, disabled, requirements, needsHost);
    if (!node) {
        ok = false;
        return 0;
    }
    const NodePtr input = InputOf(disabled, 0);
    // Linked before the input is built. If the input is not a clip, or is missing, the cast yields
    // an empty pointer and the parent is set to that.
    disabled->SetParent(boost::dynamic_pointer_cast<VideoClipNode>(input));
    InterfaceRef<IRenderNode> built;
    const int32_t result = BuildNode(input, requirements, record, built, ok, needsHost);
    if (result < 0)
        return result;
    // An input without a node leaves slot 0 unset. The disabled node was already placed in the
    // caller's pointer, so after a failure ok, not the pointer, tells whether it is usable.
    if (built)
        node->SetInput(0, built);
    return 0;
}

// With a layer blend node available, any number of inputs is blended. Without one, only a single
// clip can pass straight through. BuildAdjustment calls this directly, bypassing BuildNode's kind
// dispatch, flags and depth level.
int32_t Timeline::BuildCompositor(const NodePtr& compositor, RenderRequirements requirements,
                                  SegmentInfo& record, InterfaceRef<IRenderNode>& node, bool& ok,
                                  bool& needsHost) {
    int32_t inputCount = 0;
    compositor->GetInputCount(inputCount);

    if (canCreateNode(NodeTypeNames::kLayerBlendNode)) {
        InterfaceRef<IRenderNode> blend =
            createNode(NodeTypeNames::kLayerBlendNode, compositor, requirements, needsHost);
        if (!blend) {
            ok = false;
            return 0;
        }
        for (int32_t i = 0; i < inputCount; ++i) {
            // Each layer gets a fresh record, so the merge sees that layer's figures alone and a
            // layer's flags do not overwrite the segment's.
            SegmentInfo sub = SubRecord(record);
            InterfaceRef<IRenderNode> child;
            const int32_t result =
                BuildNode(InputOf(compositor, i), requirements, sub, child, ok, needsHost);
            if (result < 0)
                return result;
            if (!ok) {
                node.Reset();
                return 0;
            }
            MergeCompositorInput(record, sub);
            blend->SetInput(static_cast<uint64_t>(i), child);
        }
        // Adds the inputs on top of what the merges brought. Three inputs that carry no layer
        // count give 3; a single input that already reported 2 layers stays at 2.
        if (inputCount > 1 || record.layerCount == 0)
            record.layerCount = WrapAdd(record.layerCount, inputCount);
        node = blend;
        return 0;
    }

    if (inputCount < 2) {
        const NodePtr input = InputOf(compositor, 0);
        // The clip is built on the segment's own record. BuildClip refuses operators under the
        // same missing blend node, so only a clip without effects gets through here.
        if (input && input->GetKind() == VideoNodeKind::Clip) {
            const int32_t result = BuildClip(input, requirements, record, node, ok, needsHost);
            if (result < 0)
                return result;
        } else {
            ok = false;
        }
    } else {
        ok = false;
    }
    if (!ok)
        node.Reset();
    return 0;
}

int32_t Timeline::BuildMultiCam(const NodePtr& multicam, RenderRequirements requirements,
                                SegmentInfo& record, InterfaceRef<IRenderNode>& node, bool& ok,
                                bool& needsHost) {
    int32_t inputCount = 0;
    multicam->GetInputCount(inputCount);
    InterfaceRef<IRenderNode> m =
        createNode(NodeTypeNames::kMulticamRenderNode, multicam, requirements, needsHost);
    if (!m) {
        ok = false;
        return 0;
    }

    // Cameras are rendered at half width into a frame-based picture.
    RenderRequirements camera = requirements;
    // Works on a copy: a ratio of 10/11 becomes 5/11 for the cameras, while the multicam node
    // itself was created with the full requirements.
    camera.pixelAspectRatio.SetValue(requirements.pixelAspectRatio.GetNumerator() >> 1,
                                     requirements.pixelAspectRatio.GetDenominator());
    camera.fieldType = 3;

    for (int32_t i = 0; i < inputCount; ++i) {
        const NodePtr input = InputOf(multicam, i);
        InterfaceRef<IRenderNode> child;
        if (input) {
            if (canCreateNode(NodeTypeNames::kNestedTimelineNode)) {
                SegmentInfo sub = SubRecord(record);
                const int32_t result = BuildNode(input, camera, sub, child, ok, needsHost);
                if (result < 0) {
                    ok = false;
                    return result;
                }
                MergeCamera(record, sub);
            } else {
                // Acquired again with time offset 0, where InputOf passes the multicam's own
                // offset.
                const NodePtr again =
                    AcquireInputNode(multicam->GetTimelineID(), multicam->GetNodeID(), i, 0);
                // BuildHostSubtree resets both flags on entry, so handing it the caller's would
                // erase what earlier cameras reported.
                bool subtreeOk = true;
                bool subtreeNeedsHost = false;
                BuildHostSubtree(again, camera, child, subtreeOk, subtreeNeedsHost);
                if (!subtreeOk || !child) {
                    ok = false;
                    return 0;
                }
            }
        }
        // Also called for a missing input, with an empty child, so slot numbers keep matching
        // camera indexes.
        m->SetInput(static_cast<uint64_t>(i), child);
    }
    node = m;
    return 0;
}

int32_t Timeline::BuildAdjustment(const NodePtr& adjustment, RenderRequirements requirements,
                                  SegmentInfo& record, InterfaceRef<IRenderNode>& node, bool& ok,
                                  bool& needsHost) {
    InterfaceRef<IRenderNode> a =
        createNode(NodeTypeNames::kAdjustmentNode, adjustment, requirements, needsHost);
    if (!a) {
        ok = false;
        return 0;
    }

    // Input 0: the layers beneath the adjustment.
    const NodePtr below = InputOf(adjustment, 0);
    if (!below) {
        ok = false;
        return 0;
    }
    InterfaceRef<IRenderNode> belowNode;
    // Takes the input as a compositor without looking at its kind. Its layers are merged into the
    // segment's record before the adjustment's own chain is counted.
    int32_t result = BuildCompositor(below, requirements, record, belowNode, ok, needsHost);
    if (result < 0 || !ok)
        return result;
    a->SetInput(0, belowNode);

    // Input 1: the adjustment clip, its media with its effects on top.
    const NodePtr adjustmentClip = InputOf(adjustment, 1);
    if (!adjustmentClip) {
        ok = false;
        return 0;
    }
    InterfaceRef<IRenderNode> chain;
    result = BuildNode(InputOf(adjustmentClip, 0), requirements, record, chain, ok, needsHost);
    if (result < 0 || !ok)
        return result;

    int32_t operatorCount = 0;
    adjustmentClip->GetOperatorCount(operatorCount);
    for (int32_t i = 0; i < operatorCount; ++i) {
        // Fresh for each operator, so a true value points to this one. At the first such operator
        // the partly built adjustment is dropped and one host subtree replaces it.
        bool operatorNeedsHost = false;
        InterfaceRef<IRenderNode> output;
        result = ApplyOperator(AcquireOperatorEffect(adjustmentClip, i), i, adjustmentClip, chain,
                               record, requirements, output, ok, operatorNeedsHost);
        if (result < 0 || !ok)
            return result;
        if (operatorNeedsHost) {
            // The host renders the whole adjustment.
            bool subtreeOk = true;
            bool subtreeNeedsHost = false;
            BuildHostSubtree(adjustment, requirements, node, subtreeOk, subtreeNeedsHost);
            if (!subtreeOk)
                ok = false;
            needsHost = true;
            return 0;
        }
        chain = output;
    }
    a->SetInput(1, chain);

    // Input 2: what shows through a transparent adjustment.
    if (!adjustment->GetAdjustmentMediaIsOpaque()) {
        InterfaceRef<IRenderNode> through;
        result = BuildNode(InputOf(adjustment, 2), requirements, record, through, ok, needsHost);
        if (result < 0 || !ok)
            return result;
        a->SetInput(2, through);
    }
    node = a;
    return 0;
}

int32_t Timeline::ApplyOperator(const NodePtr& op, int32_t index, const NodePtr& clip,
                                const InterfaceRef<IRenderNode>& input, SegmentInfo& record,
                                RenderRequirements requirements, InterfaceRef<IRenderNode>& output,
                                bool& ok, bool& needsHost) {
    if (!op) {
        // Not an effect: nothing here can stand for it.
        ok = false;
        return 0;
    }
    // Nested adjustment effects recurse between this method and ApplyAdjustmentOperator without
    // passing through BuildNode, so the depth limit has to be enforced here as well.
    if (buildDepth >= kMaxBuildDepth)
        return kResultFailure;
    DepthScope depth(buildDepth);

    if (op->GetKind() == VideoNodeKind::AdjustmentEffect)
        return ApplyAdjustmentOperator(op, index, clip, input, record, requirements, output, ok,
                                       needsHost);

    const zubcore::ImmutableString matchName = op->GetFilterMatchName();
    InterfaceRef<IRenderNode> e = createNode(matchName, op, requirements, needsHost);
    if (!e) {
        ok = false;
        return 0;
    }
    e->SetInput(0, input);

    // The flag also carries what the caller passed in. BuildClip uses one flag for its media and
    // all operators, so once that is true each later operator resets the statistics too;
    // BuildAdjustment passes a fresh one each time.
    if (needsHost)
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
            ok = false;
            return 0;
        }
        // Supplies the span for nested media and is then discarded, so the second clip's
        // statistics do not reach the segment.
        SegmentInfo scratch = SubRecord(record);
        InterfaceRef<IRenderNode> mediaNode;
        // Even a hard failure is turned into ok = false with result 0 here, so the segment falls
        // back to the host instead of failing.
        if (BuildMedia(media, requirements, scratch, mediaNode, ok, needsHost) < 0) {
            ok = false;
            needsHost = false;
            return 0;
        }
        e->SetInput(1, mediaNode);
    }
    output = e;
    return 0;
}

int32_t Timeline::ApplyAdjustmentOperator(const NodePtr& op, int32_t index, const NodePtr& clip,
                                          const InterfaceRef<IRenderNode>& input,
                                          SegmentInfo& record,
                                          const RenderRequirements& requirements,
                                          InterfaceRef<IRenderNode>& output, bool& ok,
                                          bool& needsHost) {
    bool adjustmentNeedsHost = false;
    InterfaceRef<IRenderNode> a =
        createNode(NodeTypeNames::kAdjustmentNode, op, requirements, adjustmentNeedsHost);
    if (!a) {
        ok = false;
        return 0;
    }
    if (adjustmentNeedsHost)
        needsHost = true;

    // Input 1: the effect the adjustment applies, over the same input.
    InterfaceRef<IRenderNode> effectNode;
    const NodePtr first = InputOf(op, 1);
    const auto effect = boost::dynamic_pointer_cast<VideoEffectNode>(first);
    // Without an effect, a black source fills input 1. If even that cannot be created, a failure
    // result is returned, not just ok = false.
    if (!effect) {
        bool scratch = false;
        effectNode = createNode(NodeTypeNames::kBlackVideoSource, NodePtr(), requirements, scratch);
        if (!effectNode) {
            ok = false;
            return kResultFailure;
        }
    } else {
        // Parent and index are set before ApplyOperator, which hands the effect to the factory.
        effect->SetParent(clip);
        effect->SetOperatorIndex(index);
        bool effectNeedsHost = false;
        const int32_t result = ApplyOperator(effect, index, clip, input, record, requirements,
                                             effectNode, ok, effectNeedsHost);
        if (result < 0 || !ok)
            return result;
        if (effectNeedsHost) {
            bool subtreeOk = true;
            bool subtreeNeedsHost = false;
            // The host renders the adjustment operator as a whole, not just its effect, and the
            // result takes the effect's slot. The local flags protect the caller's from the reset
            // inside.
            BuildHostSubtree(op, requirements, effectNode, subtreeOk, subtreeNeedsHost);
            if (!subtreeOk) {
                ok = false;
                return 0;
            }
            needsHost = true;
        }
    }

    // Input 2: the matte.
    InterfaceRef<IRenderNode> matte;
    // A missing matte becomes black through BuildNode. There is no early return on failure: the
    // inputs and output are still set, and callers must test the result and ok before using the
    // output.
    const int32_t result =
        BuildNode(InputOf(op, 2), requirements, record, matte, ok, adjustmentNeedsHost);
    if (adjustmentNeedsHost)
        needsHost = true;

    a->SetInput(0, input);
    a->SetInput(1, effectNode);
    a->SetInput(2, matte);
    output = a;
    return result;
}

void Timeline::BuildHostSubtree(const NodePtr& videoNode, const RenderRequirements& requirements,
                                InterfaceRef<IRenderNode>& node, bool& ok, bool& needsHost) {
    // Unlike the other builders, this one overwrites both flags instead of only lowering ok or
    // raising needsHost. Pass locals and merge them afterwards.
    ok = true;
    needsHost = false;
    node = createNode(NodeTypeNames::kHostRenderSubtree, videoNode, requirements, needsHost);
    if (!node) {
        ok = false;
        needsHost = true;
    }
}
