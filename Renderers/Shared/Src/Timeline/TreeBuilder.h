// The tree builder: turns a segment's video nodes into render nodes made by the factory,
// filling the segment's statistics on the way.
#pragma once

#include <cstdint>
#include <functional>
#include <set>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "IRenderNode.h"
#include "Kelp/InterfaceRef.h"
#include "RenderRequirements.h"
#include "SegmentInfo.h"
#include "zubcore/ImmutableString.h"
#include "zubcore/SmallBlockAllocator.h"

class Timeline;
class VideoNode;
class VideoMediaNode;

/// How deep the node walk of one update may go before the segment being built fails.
constexpr int32_t kMaxBuildDepth = 256;

/// What a builder hands back. The two flags carry on from the caller's: `built` (everything so
/// far could be built natively) is only ever lowered by the builders, `needsHost` (the host
/// must render part of the tree) is raised by them and set as the factory says.
struct TreeBuildResult {
    int32_t status = 0;  ///< 0, or a negative failure that drops the segment
    InterfaceRef<IRenderNode> node;
    bool built = true;
    bool needsHost = false;
};

/// Builds one segment's render tree at a time. A nested sequence's segments are read through
/// the Timeline it builds for, which holds its mutex around every call.
class TreeBuilder {
public:
    /// The factory's creator: a node of the named type initialised for `node`, or empty.
    using CreateNodeFunction = boost::function<InterfaceRef<IRenderNode>(
        const zubcore::ImmutableString& typeName, const boost::shared_ptr<VideoNode>& node,
        const RenderRequirements& requirements, bool& needsHostRender)>;
    /// The factory's predicate: whether a node type is registered.
    using CanCreateNodeFunction = boost::function<bool(const zubcore::ImmutableString& typeName)>;

    /// Fills the media subtype sets from `sequenceCodec`.
    TreeBuilder(Timeline& timeline, uint32_t sequenceCodec, const CreateNodeFunction& createNode,
                const CanCreateNodeFunction& canCreateNode);
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;

    bool CanCreateNode(const zubcore::ImmutableString& typeName) const {
        return canCreateNode_(typeName);
    }
    /// Lets go of the factory's functions (before the rest of the timeline goes).
    void ClearFactory();

    /// The node that renders the gaps between segments (empty until EnsureGapNode).
    const InterfaceRef<IRenderNode>& GapNode() const { return gapNode_; }
    void SetGapNode(const InterfaceRef<IRenderNode>& node) { gapNode_ = node; }
    void ReleaseGapNode() { gapNode_.Reset(); }
    /// Makes the gap node when there is none yet.
    void EnsureGapNode(const RenderRequirements& requirements);

    /// The tree of the segment `record` describes, from its root video node; a tree that
    /// cannot be built natively is replaced by one the host renders. A negative status drops
    /// the segment.
    TreeBuildResult BuildSegmentTree(const boost::shared_ptr<VideoNode>& root, bool topLevel,
                                     const RenderRequirements& requirements, SegmentInfo& record);

    /// How deep the node walk is now. A nested sequence read again without the nodes above it
    /// goes on from the depth at which it was read (SetBuildDepth, then back).
    int32_t BuildDepth() const { return buildDepth_; }
    void SetBuildDepth(int32_t depth) { buildDepth_ = depth; }

private:
    friend class TimelineTestAccess;

    using SubtypeSet =
        std::set<int32_t, std::less<int32_t>, zubcore::SmallBlockStdAllocator<int32_t>>;
    using NodePtr = boost::shared_ptr<VideoNode>;
    using MediaPtr = boost::shared_ptr<VideoMediaNode>;

    void FillSubtypeSets(uint32_t sequenceCodec);

    // Each builder starts from the caller's flags (`built`, `needsHost`) and adds what it
    // builds to `record`.
    TreeBuildResult BuildNode(const NodePtr& videoNode, RenderRequirements requirements,
                              SegmentInfo& record, bool built, bool needsHost);
    TreeBuildResult BuildClip(const NodePtr& clip, RenderRequirements requirements,
                              SegmentInfo& record, bool built, bool needsHost);
    TreeBuildResult BuildCompositor(const NodePtr& compositor, RenderRequirements requirements,
                                    SegmentInfo& record, bool built, bool needsHost);
    TreeBuildResult BuildTransition(const NodePtr& transition, RenderRequirements requirements,
                                    SegmentInfo& record, bool built, bool needsHost);
    TreeBuildResult BuildEffect(const NodePtr& effect, RenderRequirements requirements,
                                SegmentInfo& record, bool built, bool needsHost);
    TreeBuildResult BuildMedia(const MediaPtr& media, RenderRequirements requirements,
                               SegmentInfo& record, bool built, bool needsHost);
    TreeBuildResult BuildPreview(const MediaPtr& preview, RenderRequirements requirements,
                                 SegmentInfo& record, bool built, bool needsHost);
    TreeBuildResult BuildDisabled(const NodePtr& disabled, RenderRequirements requirements,
                                  SegmentInfo& record, bool built, bool needsHost);
    TreeBuildResult BuildMultiCam(const NodePtr& multicam, RenderRequirements requirements,
                                  SegmentInfo& record, bool built, bool needsHost);
    TreeBuildResult BuildAdjustment(const NodePtr& adjustment, RenderRequirements requirements,
                                    SegmentInfo& record, bool built, bool needsHost);
    // The effect `op`, operator `index` of `clip`, applied over `input`.
    TreeBuildResult ApplyOperator(const NodePtr& op, int32_t index, const NodePtr& clip,
                                  const InterfaceRef<IRenderNode>& input, SegmentInfo& record,
                                  RenderRequirements requirements, bool built, bool needsHost);
    TreeBuildResult ApplyAdjustmentOperator(const NodePtr& op, int32_t index, const NodePtr& clip,
                                            const InterfaceRef<IRenderNode>& input,
                                            SegmentInfo& record,
                                            const RenderRequirements& requirements, bool built,
                                            bool needsHost);
    // A node that has the host render `videoNode` and all below it (flags from scratch).
    TreeBuildResult BuildHostSubtree(const NodePtr& videoNode,
                                     const RenderRequirements& requirements);

    Timeline& timeline_;
    CreateNodeFunction createNode_;
    CanCreateNodeFunction canCreateNode_;
    SubtypeSet matchingSubtypes_;
    SubtypeSet hostOnlySubtypes_;
    SubtypeSet rawSubtypes_;
    InterfaceRef<IRenderNode> gapNode_;
    // How deep the node walk is: host trees are not trusted to end.
    int32_t buildDepth_ = 0;
};
