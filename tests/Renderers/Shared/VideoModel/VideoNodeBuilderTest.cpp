// Building VideoNodes from host nodes: kinds, node IDs and their releases, time offsets along
// inputs and operators, segment lists, and host texts without a terminating zero.
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostResults.h"
#include "Kelp/Allocator.h"
#include "VideoModelFixture.h"
#include "VideoModel/VideoSegmentList.h"
#include "VideoSegmentSuite.h"

namespace videomodeltest {
namespace {

// The casts go from the more derived class to its base, because a dynamic_cast to a base class
// also succeeds for its subclasses. An adjustment effect is also a VideoEffectNode, so if the
// effect cast came first it would be reported as "VideoEffectNode". A node that matches none of
// the casts counts as a plain "VideoNode".
std::string ClassOf(const VideoNode* node) {
    if (node == nullptr)
        return "none";
    if (dynamic_cast<const VideoAdjustmentEffectNode*>(node))
        return "VideoAdjustmentEffectNode";
    if (dynamic_cast<const VideoEffectNode*>(node))
        return "VideoEffectNode";
    if (dynamic_cast<const VideoClipNode*>(node))
        return "VideoClipNode";
    if (dynamic_cast<const VideoMediaNode*>(node))
        return "VideoMediaNode";
    if (dynamic_cast<const VideoTransitionNode*>(node))
        return "VideoTransitionNode";
    if (dynamic_cast<const VideoCompositorNode*>(node))
        return "VideoCompositorNode";
    if (dynamic_cast<const VideoMultiCamNode*>(node))
        return "VideoMultiCamNode";
    if (dynamic_cast<const VideoAdjustmentNode*>(node))
        return "VideoAdjustmentNode";
    if (dynamic_cast<const VideoDisabledNode*>(node))
        return "VideoDisabledNode";
    return "VideoNode";
}

// The parsed kind and the kind of the created node are kept apart because they can differ. A solid
// color name parses as SolidColor, yet the node made from it reports Unknown.
struct KindCase {
    const char* typeName;
    VideoNodeKind parsed;  // ParseVideoNodeKind
    VideoNodeKind kind;    // GetKind of the node created
    // Compared with the text that ClassOf returns, so the spelling must match one of its results.
    const char* className;
};

// A row's index also names its node and sets its flags, so rows can be added or moved without
// further edits. Media and Preview share one class and differ in kind and IsPreview.
const KindCase kKinds[] = {
    {"RenderableNodeClipImpl", VideoNodeKind::Clip, VideoNodeKind::Clip, "VideoClipNode"},
    {"RenderableNodeCompositorImpl", VideoNodeKind::Compositor, VideoNodeKind::Compositor,
     "VideoCompositorNode"},
    {"RenderableNodeTransitionImpl", VideoNodeKind::Transition, VideoNodeKind::Transition,
     "VideoTransitionNode"},
    {"RenderableNodeEffectImpl", VideoNodeKind::Effect, VideoNodeKind::Effect, "VideoEffectNode"},
    {"RenderableNodeMediaImpl", VideoNodeKind::Media, VideoNodeKind::Media, "VideoMediaNode"},
    {"RenderableNodePreviewImpl", VideoNodeKind::Preview, VideoNodeKind::Preview, "VideoMediaNode"},
    {"RenderableNodeSolidColorImpl", VideoNodeKind::SolidColor, VideoNodeKind::Unknown,
     "VideoNode"},
    {"RenderableNodeDisabledImpl", VideoNodeKind::Disabled, VideoNodeKind::Disabled,
     "VideoDisabledNode"},
    {"RenderableNodeMulticamImpl", VideoNodeKind::MultiCam, VideoNodeKind::MultiCam,
     "VideoMultiCamNode"},
    {"RenderableNode_AdjustmentImpl", VideoNodeKind::Adjustment, VideoNodeKind::Adjustment,
     "VideoAdjustmentNode"},
    {"RenderableNode_AdjustmentEffectImpl", VideoNodeKind::AdjustmentEffect,
     VideoNodeKind::AdjustmentEffect, "VideoAdjustmentEffectNode"},
    // Matched whole and case-sensitively.
    {"RenderableNodeAdjustmentImpl", VideoNodeKind::Unknown, VideoNodeKind::Unknown, "VideoNode"},
    {"RenderableNodeAdjustmentEffectImpl", VideoNodeKind::Unknown, VideoNodeKind::Unknown,
     "VideoNode"},
    {"renderablenodeclipimpl", VideoNodeKind::Unknown, VideoNodeKind::Unknown, "VideoNode"},
    {"RENDERABLENODE_ADJUSTMENTIMPL", VideoNodeKind::Unknown, VideoNodeKind::Unknown, "VideoNode"},
    {"RenderableNodeClipImpl ", VideoNodeKind::Unknown, VideoNodeKind::Unknown, "VideoNode"},
    {"RenderableNodeClip", VideoNodeKind::Unknown, VideoNodeKind::Unknown, "VideoNode"},
    {"", VideoNodeKind::Unknown, VideoNodeKind::Unknown, "VideoNode"},
};

// All rows go into one model first, and each node is then created by its ID. This checks that the
// type name picks the class and that the node carries the ID, flags, timeline and offset belonging
// to it.
TEST_F(VideoModelTest, TypeNameSelectsKindAndClass) {
    refhost::SequenceModel::Builder builder;
    for (size_t i = 0; i < std::size(kKinds); ++i) {
        refhost::SequenceModel::Node node;
        node.name = "n" + std::to_string(i);
        node.typeName = kKinds[i].typeName;
        // Each row gets its own flags value, such as 103 for row 3, so information taken from
        // another row's node would show up.
        node.flags = static_cast<int32_t>(100 + i);
        builder.AddNode(std::move(node));
    }
    host->SetModel(builder.Build());

    for (size_t i = 0; i < std::size(kKinds); ++i) {
        const KindCase& c = kKinds[i];
        SCOPED_TRACE(std::string("\"") + c.typeName + "\"");
        const uint32_t id = host->IssueNodeID("n" + std::to_string(i));
        // Taken after the ID is issued and compared while the node is still alive, so the
        // difference holds just the blocks that CreateVideoNode leaves outstanding.
        const int64_t blocksBefore = Kelp::Allocator::OutstandingBlocks();
        const boost::shared_ptr<VideoNode> node = CreateVideoNode(7, id, 1234);
        ASSERT_TRUE(node);
        // The ID owner and every subclass come from the foundation allocator; a base
        // VideoNode from the ordinary heap.
        EXPECT_EQ(Kelp::Allocator::OutstandingBlocks() - blocksBefore,
                  std::string(c.className) == "VideoNode" ? 1 : 2);
        EXPECT_EQ(node->GetKind(), c.kind);
        EXPECT_EQ(ClassOf(node.get()), c.className);
        EXPECT_EQ(node->GetNodeID(), id);
        EXPECT_EQ(node->GetFlags(), static_cast<int32_t>(100 + i));
        EXPECT_EQ(node->GetTimelineID(), 7u);
        EXPECT_EQ(node->GetTimeOffset(), 1234);
        EXPECT_FALSE(node->GetParent());
        // Media and Preview nodes have the same class, so IsPreview is checked against the kind to
        // tell them apart. Other classes skip this.
        if (const auto* media = dynamic_cast<const VideoMediaNode*>(node.get())) {
            EXPECT_EQ(media->IsPreview(), c.kind == VideoNodeKind::Preview);
        }
        // The size passed is that of a whole type name buffer, not of the literal, so the name has
        // to end at its terminating zero.
        EXPECT_EQ(ParseVideoNodeKind(c.typeName, kNodeTypeNameBufferSize), c.parsed);
    }
}

// An input is written either as a node with an offset or as a bare node, which adds no offset. The
// offsets 100 and 50 differ so that a sum shows which links were counted. The null operator takes
// up index 2 without a node behind it.
const char kTree[] = R"({
  "nodes": {
    "root": {"type": "Compositor", "inputs": [{"node": {"ref": "outer"}, "offset": 100}]},
    "outer": {"type": "Clip", "flags": 7, "inputs": [{"node": {"ref": "inner"}, "offset": 50}]},
    "inner": {"type": "Clip",
              "inputs": [{"ref": "media"}],
              "operators": [{"ref": "fx"}, {"ref": "xfade"}, null]},
    "media": {"type": "Media"},
    "fx": {"type": "Effect"},
    "xfade": {"type": "Transition"}
  },
  "timelines": [{"id": 1, "segments": [
    {"start": 0, "length": 1000, "offset": 2000, "root": {"ref": "root"}}]}]
})";

// Walks from the segment's root down to the media, handing each node's time offset to the next
// acquisition. The sums are 0 for root, 0 + 100 for outer and 100 + 50 for inner.
TEST_F(VideoModelTest, OffsetsAddUpAlongInputsAndOperatorsLiveInTheirOwnersTime) {
    LoadModelText(kTree);
    VideoSegmentList list(1, 0, "q");
    ASSERT_TRUE(list.IsValid());

    const boost::shared_ptr<VideoNode> root = AcquireSegmentRootNode(list, 0);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetKind(), VideoNodeKind::Compositor);
    // The segment's own offset is 2000, so a root that took it over would report 2000 here.
    EXPECT_EQ(root->GetTimeOffset(), 0) << "a root ignores the segment's offset";
    // Preset to a value that is no valid count, so a call that returns 0 without writing the count
    // would be noticed.
    int32_t count = -1;
    EXPECT_EQ(root->GetInputCount(count), 0);
    EXPECT_EQ(count, 1);

    // The caller passes the owner's time offset in, and the input's own offset is added to it.
    // Passing 0 further down the tree would lose the offsets of the links above.
    const boost::shared_ptr<VideoNode> outer =
        AcquireInputNode(root->GetTimelineID(), root->GetNodeID(), 0, root->GetTimeOffset());
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->GetTimeOffset(), 100);
    EXPECT_EQ(outer->GetFlags(), 7);

    const boost::shared_ptr<VideoNode> inner =
        AcquireInputNode(outer->GetTimelineID(), outer->GetNodeID(), 0, outer->GetTimeOffset());
    ASSERT_TRUE(inner);
    // 100 from the link between root and outer, plus 50 from the link between outer and inner.
    EXPECT_EQ(inner->GetTimeOffset(), 150);
    EXPECT_EQ(inner->GetTimelineID(), 1u);
    count = -1;
    EXPECT_EQ(inner->GetOperatorCount(count), 0);
    // The null entry counts as an operator, so an index below the count can still yield no node.
    EXPECT_EQ(count, 3);

    const boost::shared_ptr<VideoNode> op =
        AcquireOperatorNode(1, inner->GetNodeID(), 0, inner->GetTimeOffset());
    ASSERT_TRUE(op);
    // Operators have no offset of their own, so the owner's 150 is taken over unchanged.
    EXPECT_EQ(op->GetTimeOffset(), 150);
    EXPECT_FALSE(op->GetParent()) << "only AcquireOperatorEffect sets the owner";

    // Works from the owning node instead of from IDs, so it can set the parent and the operator
    // index as well as the time offset.
    const boost::shared_ptr<VideoEffectNode> effect = AcquireOperatorEffect(inner, 0);
    ASSERT_TRUE(effect);
    EXPECT_EQ(effect->GetTimeOffset(), 150);
    EXPECT_EQ(effect->GetParent(), inner);
    EXPECT_EQ(effect->GetOperatorIndex(), 0);

    const boost::shared_ptr<VideoMediaNode> media = AcquireInputMedia(inner);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->GetParent(), inner);
    // The media is a bare reference with no offset, so it stays at inner's 150.
    EXPECT_EQ(media->GetTimeOffset(), 150);

    // Failures: a missing input or operator, and nodes of the wrong class.
    EXPECT_FALSE(AcquireInputNode(1, inner->GetNodeID(), 3, 0));
    // Index 2 lies within the operator count of 3 but holds the null entry, whereas input index 3
    // above is out of range.
    EXPECT_FALSE(AcquireOperatorNode(1, inner->GetNodeID(), 2, 0));
    // Cleared so that the slot counts below cover just the two wrongly typed acquisitions.
    host->ClearCallLog();
    EXPECT_FALSE(AcquireOperatorEffect(inner, 1)) << "a transition is no effect";
    EXPECT_FALSE(AcquireInputMedia(outer)) << "outer's input is a clip";
    // Both wrongly typed nodes were acquired and given back at once.
    EXPECT_EQ(host->CountCalls(kSegments, 13), 1u);
    EXPECT_EQ(host->CountCalls(kSegments, 11), 1u);
    // Slot 8 releases a node ID. The two calls belong to the transition and the clip that were
    // turned down, since inner and outer are still held by this test.
    EXPECT_EQ(host->CountCalls(kSegments, 8), 2u);
}

// The index is the position in the clip's whole operator list, not a count of effects. The
// transition at 0 still takes a place, so the first effect has index 1.
TEST_F(VideoModelTest, OperatorIndexIsSetOnTheEffect) {
    LoadModelText(R"({"nodes": {"clip": {"type": "Clip", "operators": [
        {"type": "Transition"}, {"type": "Effect"}, {"type": "AdjustmentEffect"}]}},
        "timelines": []})");
    const boost::shared_ptr<VideoNode> clip = Node("clip", 40);
    const boost::shared_ptr<VideoEffectNode> second = AcquireOperatorEffect(clip, 1);
    const boost::shared_ptr<VideoEffectNode> third = AcquireOperatorEffect(clip, 2);
    ASSERT_TRUE(second && third);
    EXPECT_EQ(second->GetOperatorIndex(), 1);
    EXPECT_EQ(third->GetOperatorIndex(), 2);
    // An adjustment effect comes back through the same effect pointer and keeps its more specific
    // kind.
    EXPECT_EQ(third->GetKind(), VideoNodeKind::AdjustmentEffect);
    EXPECT_EQ(third->GetParent(), clip);
    EXPECT_EQ(third->GetTimeOffset(), 40);
}

// A failed node info query does not stop the creation. The result is a base node with kind Unknown
// and flags 0 instead of the model's 9, and it still has to release the ID it was given.
TEST_F(VideoModelTest, FailedNodeInfoGivesAnUnknownNodeThatOwnsItsID) {
    LoadModelText(R"({"nodes": {"clip": {"type": "Clip", "flags": 9}}, "timelines": []})");
    host->FailSlot(kSegments, 9);
    const uint32_t id = host->IssueNodeID("clip");
    boost::shared_ptr<VideoNode> node = CreateVideoNode(1, id, 0);
    ASSERT_TRUE(node);
    EXPECT_EQ(ClassOf(node.get()), "VideoNode");
    EXPECT_EQ(node->GetKind(), VideoNodeKind::Unknown);
    EXPECT_EQ(node->GetFlags(), 0);
    EXPECT_EQ(node->GetNodeID(), id);
    EXPECT_EQ(host->CountCalls(kSegments, 15), 0u) << "an unknown node reads no properties";
    node.reset();
    // The fallback node takes over the ID like any other node, so dropping its last reference
    // releases the ID exactly once.
    EXPECT_EQ(CallsOnNode(8, id), 1u);
}

// ID 0 stands for no node. The query, the creation and the ID owner each have to notice it before
// they reach the host.
TEST_F(VideoModelTest, NodeIDZeroYieldsNothingAndCallsNoHost) {
    host->ClearCallLog();
    // These presets differ from Unknown and 0, so a query that wrote defaults before failing would
    // be caught.
    VideoNodeKind kind = VideoNodeKind::Clip;
    int32_t flags = 3;
    EXPECT_FALSE(QueryNodeInfo(0, kind, flags));
    EXPECT_EQ(kind, VideoNodeKind::Clip);
    EXPECT_EQ(flags, 3);
    EXPECT_FALSE(CreateVideoNode(1, 0, 0));
    { VideoNodeIDOwner none(0); }
    // This also covers the destructor of the owner above, which must not try to release ID 0.
    EXPECT_TRUE(host->CallLog().empty());
}

// A media node holds its clip as parent, so the clip's ID must outlive every reference to the
// media. The test drops the references one by one and watches the release calls.
TEST_F(VideoModelTest, EachNodeIDIsReleasedOnceWhenTheLastReferenceGoes) {
    LoadModelText(R"({"nodes": {"clip": {"type": "Clip", "inputs": [{"type": "Media"}]}},
        "timelines": []})");
    boost::shared_ptr<VideoNode> clip = Node("clip");
    const uint32_t clipID = clip->GetNodeID();
    boost::shared_ptr<VideoMediaNode> media = AcquireInputMedia(clip);
    ASSERT_TRUE(media);
    const uint32_t mediaID = media->GetNodeID();
    // A second reference to the media under its base type. It alone keeps both nodes alive after
    // the two resets below.
    boost::shared_ptr<VideoNode> copy = media;

    clip.reset();  // still held as the media's parent
    media.reset();
    EXPECT_EQ(CallsOnNode(8, clipID), 0u);
    EXPECT_EQ(CallsOnNode(8, mediaID), 0u);
    host->ClearCallLog();
    // The last reference goes here. The media is destroyed and lets go of its parent, so both IDs
    // are released within this one statement.
    copy.reset();
    // The node's own ID goes before its parent's.
    std::vector<std::string> releases;
    // The log is walked by hand because a call count would not show the order of the releases.
    for (const refhost::CallRecord& call : host->CallLog()) {
        if (call.suite == kSegments && call.slot == 8)
            releases.push_back(call.detail);
    }
    // Comparing the whole list checks the order and also that no ID is released twice.
    EXPECT_EQ(releases, (std::vector<std::string>{"node=" + std::to_string(mediaID),
                                                  "node=" + std::to_string(clipID)}));
}

// One call of MapSegmentTime at segment time 5000, with the way to get the node, the flag to pass
// and the host calls expected from it.
struct HoldCase {
    const char* title;
    const char* parent;  // created with time offset 1000; null = the child stands alone
    // Selects how the node is acquired from the parent. Alone uses no parent and creates the media
    // node directly.
    enum { InputMedia, Operator0, Operator1, Alone } child;
    bool useHostTransform;
    int64_t expected;          // for segment time 5000
    bool transformedByParent;  // slot 19 called once, on the parent's ID
    bool transformedBySelf;    // slot 19 called once, on the node's own ID
};

// Clips transform by +5, media by +9. Media inputs sit 200 after their clip.
const char kHolds[] = R"({
  "nodes": {
    "held": {"type": "Clip", "timeTransform": {"offset": 5},
             "properties": {"ClipNode::FrameHoldAtTime": "777", "ClipNode::FrameHoldFilters": "0"},
             "inputs": [{"node": {"ref": "media"}, "offset": 200}],
             "operators": [{"type": "Effect"}, {"type": "AdjustmentEffect"}]},
    "heldFilters": {"type": "Clip", "timeTransform": {"offset": 5},
             "properties": {"ClipNode::FrameHoldAtTime": "777", "ClipNode::FrameHoldFilters": "1"},
             "inputs": [{"node": {"type": "Preview"}, "offset": 200}],
             "operators": [{"type": "Effect"}, {"type": "AdjustmentEffect"}]},
    "plain": {"type": "Clip", "timeTransform": {"offset": 5},
             "inputs": [{"node": {"ref": "media"}, "offset": 200}],
             "operators": [{"type": "Effect"}]},
    "media": {"type": "Media", "timeTransform": {"offset": 9}}
  },
  "timelines": []
})";

// The time offset is subtracted and a host transform is added afterwards. An effect gets 5000 -
// 1000 = 4000 and, with the clip's transform, 4005. A media input gets 5000 - 1200 = 3800, or 3805
// with the transform. The media standing alone gets 4000 + 9 = 4009. A hold gives 777 as it
// stands, with neither offset nor transform applied.
const HoldCase kHoldCases[] = {
    {"held media ignores the host flag", "held", HoldCase::InputMedia, false, 777, false, false},
    {"held media, host flag set", "held", HoldCase::InputMedia, true, 777, false, false},
    {"effect without hold filters", "held", HoldCase::Operator0, false, 4000, false, false},
    {"effect without hold filters, host", "held", HoldCase::Operator0, true, 4005, true, false},
    {"effect with hold filters", "heldFilters", HoldCase::Operator0, true, 777, false, false},
    {"adjustment effect is not held", "heldFilters", HoldCase::Operator1, false, 4000, false,
     false},
    {"preview media is not held", "heldFilters", HoldCase::InputMedia, false, 3800, false, false},
    {"no hold, host transform of the parent", "plain", HoldCase::InputMedia, true, 3805, true,
     false},
    {"no hold, no host flag", "plain", HoldCase::InputMedia, false, 3800, false, false},
    {"no parent, no host flag", nullptr, HoldCase::Alone, false, 4000, false, false},
    {"no parent, own host transform", nullptr, HoldCase::Alone, true, 4009, false, true},
};

// The frame hold is read from the parent. It applies to media inputs, and to effects if the hold
// covers filters, but not to preview media or adjustment effects. Without a hold, the host
// transform is asked of the parent, or of the node itself if it has none.
TEST_F(VideoModelTest, MapSegmentTimeAppliesFrameHoldsAndHostTransforms) {
    LoadModelText(kHolds);
    for (const HoldCase& c : kHoldCases) {
        SCOPED_TRACE(c.title);
        boost::shared_ptr<VideoNode> parent;
        boost::shared_ptr<VideoNode> node;
        // Without a parent name the pointer stays empty, which fits only the Alone case, as the
        // other cases acquire from it.
        if (c.parent != nullptr)
            parent = Node(c.parent, 1000);
        switch (c.child) {
            case HoldCase::InputMedia:
                node = AcquireInputMedia(parent);
                break;
            case HoldCase::Operator0:
                node = AcquireOperatorEffect(parent, 0);
                break;
            case HoldCase::Operator1:
                node = AcquireOperatorEffect(parent, 1);
                break;
            case HoldCase::Alone:
                // Created directly, the media has the offset 1000 alone. The 200 belongs to the
                // clip's input link and does not come with the node.
                node = Node("media", 1000);
                break;
        }
        ASSERT_TRUE(node);
        // Acquiring the nodes calls the host too, so the log is cleared to leave only what the
        // mapping does.
        host->ClearCallLog();
        EXPECT_EQ(node->MapSegmentTime(5000, c.useHostTransform), c.expected);
        const size_t expectedCalls = (c.transformedByParent || c.transformedBySelf) ? 1 : 0;
        // The total is checked as well as the target ID, so a transform asked of both parent and
        // node would fail.
        EXPECT_EQ(host->CountCalls(kSegments, 19), expectedCalls);
        if (c.transformedByParent) {
            EXPECT_EQ(CallsOnNode(19, parent->GetNodeID()), 1u);
        }
        if (c.transformedBySelf) {
            EXPECT_EQ(CallsOnNode(19, node->GetNodeID()), 1u);
        }
    }
}

TEST_F(VideoModelTest, FailingHostTransformLeavesTheLocalTime) {
    LoadModelText(kHolds);
    // The clip is a temporary here. It stays alive because the acquired media holds it as parent,
    // and the mapping needs it for the transform.
    const boost::shared_ptr<VideoNode> media = AcquireInputMedia(Node("plain", 1000));
    ASSERT_TRUE(media);
    host->FailSlot(kSegments, 19, 0, -4);
    // The result is 5000 - 1200 = 3800, where a working transform would give 3805. The failure is
    // not passed on to the caller.
    EXPECT_EQ(media->MapSegmentTime(5000, true), 3800);
    // Shows that the host was really asked, so 3800 comes from falling back after a failure and
    // not from skipping the transform.
    EXPECT_EQ(host->CountCalls(kSegments, 19), 1u);
}

// The values differ from one another, so properties read into the wrong place would be noticed.
// The segment is given by its end here, not by its length.
const char kTimeline[] = R"({
  "nodes": {"clip": {"type": "Clip"}},
  "timelines": [{"id": 3, "frame": {"width": 1280, "height": 720},
                 "pixelAspectRatio": [4, 3], "frameDuration": 8467200000, "fieldType": 2,
                 "segments": [{"start": 10, "end": 20, "offset": 5, "root": {"ref": "clip"}}]}]
})";

// Variants 0, 1 and 2 acquire the list through slots 22, 23 and 24. Each has to pass on the
// timeline and qualifier and release its list once.
TEST_F(VideoModelTest, SegmentListVariantsAcquireAndReleaseOnce) {
    LoadModelText(kTimeline);
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        host->ClearCallLog();
        {
            VideoSegmentList list(3, variant, "nested");
            EXPECT_TRUE(list.IsValid());
            EXPECT_NE(list.GetSegmentsID(), 0u);
            EXPECT_EQ(host->CountCalls(kSegments, 22 + variant, "timeline=3 qualifier=nested"), 1u);
            // Releasing sets the ID to 0, which is how the destructor knows that nothing is left
            // to release.
            list.ReleaseSegments();
            EXPECT_EQ(list.GetSegmentsID(), 0u);
        }
        EXPECT_EQ(host->CountCalls(kSegments, 3), 1u) << "released once, not again on destruction";
    }
    host->ClearCallLog();
    {
        // 3 is the first value past the known variants. The list has to turn it down by itself,
        // without trying a neighbouring host slot.
        VideoSegmentList none(3, 3, "q");
        EXPECT_FALSE(none.IsValid());
    }
    EXPECT_TRUE(host->CallLog().empty()) << "an unknown variant calls nothing";
}

TEST_F(VideoModelTest, FailedSegmentListAcquisitionMakesNoReleaseCall) {
    LoadModelText(kTimeline);
    // Slot 23 serves variant 1, so only the first list below meets this fault. The second uses
    // variant 0 and fails because the model has no timeline 99.
    host->FailSlot(kSegments, 23);
    {
        VideoSegmentList failed(3, 1, nullptr);
        EXPECT_FALSE(failed.IsValid());
        EXPECT_EQ(failed.GetSegmentsID(), 0u);
        VideoSegmentList unknownTimeline(99, 0, nullptr);
        EXPECT_FALSE(unknownTimeline.IsValid());
    }
    // Counted after both lists are destroyed, so a release of ID 0 from a destructor would show.
    EXPECT_EQ(host->CountCalls(kSegments, 3), 0u);
}

// The getters treat a failing host differently. The segment count hides the failure behind a
// result of 0, while the list hash and the sequence properties report it.
TEST_F(VideoModelTest, SegmentListReadsSegmentsAndSequenceProperties) {
    LoadModelText(kTimeline);
    VideoSegmentList list(3, 0, nullptr);
    ASSERT_TRUE(list.IsValid());

    int32_t count = -1;
    EXPECT_EQ(list.GetSegmentCount(count), 0);
    EXPECT_EQ(count, 1);
    int64_t start = -1, end = -1, offset = -1;
    char hash[kSegmentHashBufferSize] = {};
    EXPECT_EQ(list.GetSegmentInfo(0, start, end, offset, hash), 0);
    EXPECT_EQ(start, 10);
    EXPECT_EQ(end, 20);
    EXPECT_EQ(offset, 5);
    // The 36 characters leave room for the terminating zero in the 40 byte buffer.
    EXPECT_EQ(std::string(hash).size(), 36u);
    // A failing host leaves the caller's presets; the result is still 0.
    host->FailSlot(kSegments, 5);
    count = -1;
    EXPECT_EQ(list.GetSegmentCount(count), 0);
    // As the result is 0 either way, the untouched preset is the caller's only sign that no count
    // was read.
    EXPECT_EQ(count, -1);

    char listHash[kSegmentHashBufferSize] = {};
    EXPECT_EQ(list.GetListHash(listHash), 0);
    EXPECT_EQ(std::string(listHash).size(), 36u);
    host->FailSlot(kSegments, 4, 0, -9);
    EXPECT_EQ(list.GetListHash(listHash), -9) << "the host's status passes unchanged";

    // Preset to -1 so that the zeros for left and top must have been written by the call. Width
    // and height fill the last two places.
    int32_t rect[4] = {-1, -1, -1, -1};
    zubmediatypes::PixelAspectRatio par;
    int64_t frameDuration = -1;
    int32_t fieldType = -1;
    EXPECT_EQ(list.GetSequenceProperties(rect, par, frameDuration, fieldType), 0);
    EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), (std::vector<int32_t>{0, 0, 1280, 720}));
    EXPECT_EQ(par, zubmediatypes::PixelAspectRatio(4, 3));
    EXPECT_EQ(frameDuration, 8467200000);
    EXPECT_EQ(fieldType, 2);
    EXPECT_EQ(host->CountCalls(kSegments, 20, "timeline=3"), 1u) << "asked by timeline, not list";
    host->FailSlot(kSegments, 20);
    EXPECT_EQ(list.GetSequenceProperties(rect, par, frameDuration, fieldType), kResultFailure);
}

// The sequence's field type passes through the media framework's conversion: the known codes
// stand, anything else is the invalid field type.
TEST_F(VideoModelTest, SequenceFieldTypesAreConverted) {
    // Code 2 is missing here because the timeline of the test above already covers it. The values
    // 5, -7 and 1000 lie just past, below and far above the known codes.
    const struct {
        int hostCode;
        int32_t fieldType;
    } cases[] = {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, -1}, {-7, -1}, {1000, -1}};
    for (const auto& c : cases) {
        // The raw text is split so the code can be inserted as a number. The list made in each
        // round is destroyed before the next model is loaded.
        LoadModelText(R"({"nodes": {}, "timelines": [{"id": 3, "fieldType": )" +
                      std::to_string(c.hostCode) + R"(, "segments": []}]})");
        VideoSegmentList list(3, 0, nullptr);
        ASSERT_TRUE(list.IsValid()) << c.hostCode;
        int32_t rect[4] = {};
        zubmediatypes::PixelAspectRatio par;
        int64_t frameDuration = 0;
        // 99 is neither a known code nor the invalid type, so a field type that is never written
        // fails every row.
        int32_t fieldType = 99;
        EXPECT_EQ(list.GetSequenceProperties(rect, par, frameDuration, fieldType), 0);
        EXPECT_EQ(fieldType, c.fieldType) << c.hostCode;
    }
}

TEST_F(VideoModelTest, UnterminatedHostTextsAreNotReadPastTheirBuffers) {
    LoadModelText(kTimeline);
    // A type name filling all 256 bytes without a zero is no known name.
    host->LeaveTextUnterminated(kSegments, 9);
    const boost::shared_ptr<VideoNode> clip = Node("clip");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->GetKind(), VideoNodeKind::Unknown);
    // Without this the type name fault would still hold below, and the root would come out as
    // Unknown instead of Clip.
    host->ClearFaults();

    // A segment hash filling its 40 bytes still goes back to the host as a terminated text.
    VideoSegmentList list(3, 0, nullptr);
    // Set after the list is acquired, so it affects the segment information that
    // AcquireSegmentRootNode reads to find the root.
    host->LeaveTextUnterminated(kSegments, 6);
    host->ClearCallLog();
    const boost::shared_ptr<VideoNode> root = AcquireSegmentRootNode(list, 0);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetKind(), VideoNodeKind::Clip);
    EXPECT_EQ(root->GetTimeOffset(), 0);
    // The root was requested once, so an unterminated hash does not stop the acquisition.
    EXPECT_EQ(host->CountCalls(kSegments, 7), 1u);

    // No zero follows the 22nd character here, so the given size alone must end the name. Reading
    // on to XYZ would give Unknown.
    EXPECT_EQ(ParseVideoNodeKind("RenderableNodeClipImplXYZ", 22), VideoNodeKind::Clip)
        << "the name is the buffer's first 22 characters";
}

}  // namespace
}  // namespace videomodeltest
