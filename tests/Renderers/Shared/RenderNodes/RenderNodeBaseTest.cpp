// Inputs, forwarding and interface acceptance of render nodes.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FrameStore.h"
#include "TestNodes.h"
#include "VideoModel/VideoNode.h"

namespace framework_test {
namespace {

// Builds small graphs of render nodes and checks four things: how a parent's input list grows and
// counts references, how an operation called on the parent reaches its inputs, what Initialize
// keeps, and which interface identifiers a class answers. Two tables, one of forwarded operations
// and one of class and identifier pairs, drive the broader checks, with probe nodes recording the
// calls that arrive. The fixture notes the number of live nodes before a test and expects the same
// number after it. A test must therefore have let go of its references when its body ends,
// including those held through a parent or a lambda.
class RenderNodeTest : public ::testing::Test {
protected:
    void SetUp() override { liveAtStart = gLiveNodes.load(); }
    void TearDown() override { EXPECT_EQ(gLiveNodes.load(), liveAtStart) << "node leaked"; }
    int liveAtStart = 0;
};

TEST_F(RenderNodeTest, SetInputGrowsWithEmptyEntriesAndCountsReferences) {
    auto parent = MakeNode<PlainNode>();
    auto a = MakeNode<PlainNode>();
    auto b = MakeNode<PlainNode>();

    // Index 3 on an empty list makes four entries, 0 to 3, with the first three left empty.
    parent->SetInput(3, InterfaceRef<IRenderNode>(a.Get()));
    EXPECT_EQ(parent->GetInputCount(), 4u);
    for (uint64_t i = 0; i < 3; ++i)
        EXPECT_FALSE(parent->GetInput(i)) << i;
    EXPECT_EQ(parent->GetInput(3).Get(), a.Get());
    // Reading past the end answers an empty reference instead of failing.
    EXPECT_FALSE(parent->GetInput(4));
    // One reference belongs to the local a and one to entry 3; the temporary passed to SetInput
    // has already gone.
    EXPECT_EQ(CountOf(a), 2);

    // Replacing releases the old input exactly once.
    parent->SetInput(3, InterfaceRef<IRenderNode>(b.Get()));
    EXPECT_EQ(CountOf(a), 1);
    EXPECT_EQ(CountOf(b), 2);

    // The same input again: count unchanged.
    parent->SetInput(3, InterfaceRef<IRenderNode>(b.Get()));
    EXPECT_EQ(CountOf(b), 2);

    // An empty input clears the entry without shrinking the list.
    parent->SetInput(1, InterfaceRef<IRenderNode>(a.Get()));
    parent->SetInput(1, InterfaceRef<IRenderNode>());
    EXPECT_EQ(CountOf(a), 1);
    EXPECT_EQ(parent->GetInputCount(), 4u);

    // Destroying the parent releases its inputs (the fixture checks nothing is left).
}

TEST_F(RenderNodeTest, InputListStopsAtItsLimit) {
    auto parent = MakeNode<PlainNode>();
    auto a = MakeNode<PlainNode>();
    parent->SetInput(0, InterfaceRef<IRenderNode>(a.Get()));
    // The second index is the extreme case: adding 1 to UINT64_MAX wraps to 0, so a limit check
    // made on index + 1 would let it through.
    for (uint64_t index : {RenderNodeBase::kMaxInputCount, UINT64_MAX}) {
        try {
            parent->SetInput(index, InterfaceRef<IRenderNode>(a.Get()));
            // Reached only when SetInput returns normally; an exception of another type leaves the
            // loop and fails the test by itself.
            ADD_FAILURE() << "no length error for index " << index;
        } catch (const std::length_error& e) {
            EXPECT_STREQ(e.what(), "vector<T> too long");
        }
    }
    // Just below the limit the list cannot grow that far: memory, not length, runs out.
    EXPECT_THROW(
        parent->SetInput(RenderNodeBase::kMaxInputCount - 1, InterfaceRef<IRenderNode>(a.Get())),
        std::bad_alloc);
    // The failed calls must leave no trace: still one entry, and a is still held twice, by the
    // local and by entry 0.
    EXPECT_EQ(parent->GetInputCount(), 1u);
    EXPECT_EQ(parent->GetInput(0).Get(), a.Get());
    EXPECT_EQ(CountOf(a), 2);
}

// One row per forwarded operation: whether a negative input result ends the loop.
struct ForwardCase {
    const char* name;
    bool resultCounts;
    bool passesRequest;  // whether the operation carries requester, request and store
    // Gives the operations one common signature; each lambda drops the arguments its operation
    // does not take.
    std::function<int32_t(RenderNodeBase&, InterfaceRef<IRenderNode>*, const RenderRequest&,
                          const boost::shared_ptr<FrameStore>&)>
        call;
};

const ForwardCase kForwardCases[] = {
    {"RequestFrame", true, true,
     [](RenderNodeBase& n, auto* r, auto& q, auto& s) { return n.RequestFrame(r, q, s); }},
    {"QueryFrame", true, true,
     [](RenderNodeBase& n, auto* r, auto& q, auto&) {
         return n.QueryFrame(r, q, nullptr, true, nullptr);
     }},
    {"PrepareEffect", true, true,
     [](RenderNodeBase& n, auto* r, auto& q, auto& s) {
         InterfaceRef<VF::IVideoFrame> frame;
         return n.PrepareEffect(r, q, s, true, &frame);
     }},
    {"Notify", true, false,
     [](RenderNodeBase& n, auto*, auto&, auto&) {
         // Notify carries neither requester nor request, so its row turns off the pointer checks
         // at the end of the forwarding test.
         return n.Notify(nullptr, nullptr, nullptr, nullptr);
     }},
    {"FetchCachedFrame", true, true,
     [](RenderNodeBase& n, auto* r, auto& q, auto& s) {
         return n.FetchCachedFrame(r, q, s, boost::shared_ptr<FrameStore>());
     }},
    {"CancelFrame", false, true,
     [](RenderNodeBase& n, auto* r, auto& q, auto& s) { return n.CancelFrame(r, q, s); }},
    {"HintFrame", false, true,
     [](RenderNodeBase& n, auto* r, auto& q, auto&) { return n.HintFrame(r, q, nullptr, 7); }},
};

// With answers 0, -5, 0, an operation whose result counts returns -5 and leaves the probes called
// 1, 1, 0 times. One whose result does not count returns 0 and calls them 1, 1, 1 times.
TEST_F(RenderNodeTest, ForwardingStopsOnlyWhereTheResultCounts) {
    for (const ForwardCase& c : kForwardCases) {
        SCOPED_TRACE(c.name);
        auto parent = MakeNode<PlainNode>();
        std::vector<InterfaceRef<ProbeNode>> probes;
        // The failure sits in the middle so that one input before it and one after it show where
        // the loop ended.
        const int32_t answers[] = {0, -5, 0};
        for (int i = 0; i < 3; ++i) {
            probes.push_back(MakeNode<ProbeNode>());
            probes.back()->result = answers[i];
            // Entry 0 stays empty and must be skipped.
            parent->SetInput(i + 1, InterfaceRef<IRenderNode>(probes.back().Get()));
        }

        // Left empty because only its address matters: the probes must receive this very object
        // and this very request, not copies.
        InterfaceRef<IRenderNode> requester;
        RenderRequest request;
        auto store = boost::shared_ptr<FrameStore>(new FrameStore);
        const int32_t result = c.call(*parent, &requester, request, store);

        EXPECT_EQ(result, c.resultCounts ? -5 : 0);
        EXPECT_EQ(probes[0]->calls, 1);
        EXPECT_EQ(probes[1]->calls, 1);
        EXPECT_EQ(probes[2]->calls, c.resultCounts ? 0 : 1);
        if (c.passesRequest) {
            EXPECT_EQ(probes[0]->lastRequester, &requester);
            EXPECT_EQ(probes[0]->lastRequest, &request);
        }
    }
}

TEST_F(RenderNodeTest, ForwardingVisitsInputsAddedDuringTheLoop) {
    auto parent = MakeNode<PlainNode>();
    auto first = MakeNode<ProbeNode>();
    auto late = MakeNode<ProbeNode>();
    // The list grows from one entry to six while the parent is still at entry 0. A loop that fixed
    // its count beforehand would never reach entry 5, and growth may move the entries, so a
    // position kept as a pointer would not survive it.
    first->onCall = [&] { parent->SetInput(5, InterfaceRef<IRenderNode>(late.Get())); };
    parent->SetInput(0, InterfaceRef<IRenderNode>(first.Get()));

    InterfaceRef<IRenderNode> requester;
    EXPECT_EQ(parent->RequestFrame(&requester, RenderRequest(), boost::shared_ptr<FrameStore>()),
              0);
    EXPECT_EQ(late->calls, 1);
    first->onCall = nullptr;  // drops the lambda's captures before the nodes go
}

TEST_F(RenderNodeTest, InitializeKeepsVideoNodeAndRequirementsOnly) {
    auto node = MakeNode<PlainNode>();
    EXPECT_FALSE(node->GetVideoNode());
    EXPECT_EQ(node->GetRequirements().fieldType, -1);
    EXPECT_EQ(node->GetRequirements().pixelAspectRatio, zubmediatypes::kPixelAspectRatio_Unknown);

    auto video =
        boost::shared_ptr<VideoNode>(new VideoNode(1, boost::shared_ptr<VideoNodeIDOwner>(), 0, 0));
    RenderRequirements requirements;
    requirements.frameRect[2] = 1920;
    requirements.frameDuration = zubmediatypes::kFrameDuration25;
    requirements.fieldType = 3;
    requirements.renderContext = boost::shared_ptr<int>(new int(1));
    // Both starting values are tried because a call that overwrote the flag with a constant would
    // go unnoticed with one of them. The second pass also shows that Initialize accepts being
    // called again.
    for (bool needsHostRender : {false, true}) {
        bool flag = needsHostRender;
        EXPECT_EQ(node->Initialize(video, requirements, flag), 0);
        EXPECT_EQ(flag, needsHostRender);
    }
    EXPECT_EQ(node->GetVideoNode(), video);
    EXPECT_EQ(node->GetRequirements().frameRect[2], 1920);
    EXPECT_EQ(node->GetRequirements().frameDuration, zubmediatypes::kFrameDuration25);
    // Shared pointers compare by address, so this proves the context is shared with the caller and
    // not cloned.
    EXPECT_EQ(node->GetRequirements().renderContext, requirements.renderContext);
}

// Which identifiers each class accepts. Everything not listed for a class is refused.
enum class NodeClass { Base, Plain, Subtree, DerivedSubtree, BlackLike };

InterfaceRef<IRenderNode> Make(NodeClass c) {
    switch (c) {
        case NodeClass::Base:
            return CreateNodeOf<BaseQueryNode>();
        case NodeClass::Plain:
            return CreateNodeOf<PlainNode>();
        case NodeClass::Subtree:
            return CreateNodeOf<SubtreeNode>();
        case NodeClass::DerivedSubtree:
            return CreateNodeOf<DerivedSubtreeNode>();
        case NodeClass::BlackLike:
            return CreateNodeOf<BlackLikeNode>();
    }
    // Reached only for a value outside the enumerators; the caller's ASSERT_TRUE stops on the
    // empty reference.
    return InterfaceRef<IRenderNode>();
}

struct AcceptCase {
    NodeClass nodeClass;
    // Held by address and read only when the test runs, so the table does not depend on the
    // identifier being initialised before it.
    const zubcore::Guid* id;
    int32_t expected;
};

constexpr int32_t kNo = kResultInterfaceNotSupported;
// Acceptance does not simply follow from a neighbouring class: DerivedSubtree takes the host
// render node identifier that Subtree refuses, and BlackLike takes the render node identifier but
// refuses the base one.
const AcceptCase kAcceptCases[] = {
    {NodeClass::Base, &kRenderNodeBaseInterfaceID, 0},
    {NodeClass::Base, &kRenderNodeInterfaceID, 0},
    {NodeClass::Base, &kHostRenderSubtreeInterfaceID, kNo},
    {NodeClass::Plain, &kRenderNodeBaseInterfaceID, 0},
    {NodeClass::Plain, &kRenderNodeInterfaceID, 0},
    {NodeClass::Plain, &kHostRenderSubtreeInterfaceID, kNo},
    {NodeClass::Subtree, &kHostRenderSubtreeInterfaceID, 0},
    {NodeClass::Subtree, &kRenderNodeBaseInterfaceID, 0},
    {NodeClass::Subtree, &kRenderNodeInterfaceID, 0},
    {NodeClass::Subtree, &kHostRenderNodeInterfaceID, kNo},
    {NodeClass::DerivedSubtree, &kHostRenderNodeInterfaceID, 0},
    {NodeClass::DerivedSubtree, &kHostRenderSubtreeInterfaceID, 0},
    {NodeClass::DerivedSubtree, &kRenderNodeBaseInterfaceID, 0},
    {NodeClass::DerivedSubtree, &kRenderNodeInterfaceID, 0},
    {NodeClass::DerivedSubtree, &kMultiCamRenderNodeInterfaceID, kNo},
    {NodeClass::BlackLike, &kRenderNodeInterfaceID, 0},
    {NodeClass::BlackLike, &kBlackVideoSourceNodeInterfaceID, 0},
    {NodeClass::BlackLike, &kRenderNodeBaseInterfaceID, kNo},
    {NodeClass::BlackLike, &kNestedTimelineNodeInterfaceID, kNo},
};

TEST_F(RenderNodeTest, QueryInterfaceAcceptsExactlyTheClassIdentifiers) {
    for (const AcceptCase& c : kAcceptCases) {
        SCOPED_TRACE(testing::Message()
                     << "class " << static_cast<int>(c.nodeClass) << " id " << *c.id);
        InterfaceRef<IRenderNode> node = Make(c.nodeClass);
        ASSERT_TRUE(node);
        // Starts as a non-null dummy so that a refusal which leaves the output untouched is
        // caught; a refusal must write null.
        void* out = reinterpret_cast<void*>(uintptr_t(1));
        EXPECT_EQ(node->QueryInterface(*c.id, &out), c.expected);
        // Whichever accepted identifier is asked for, the answer is the same identity pointer.
        EXPECT_EQ(out, c.expected == 0 ? static_cast<void*>(node->GetIdentity()) : nullptr);
        // No reference was added: the one release below destroys the node.
        const int live = gLiveNodes.load();
        node.Reset();
        EXPECT_EQ(gLiveNodes.load(), live - 1);
    }
}

TEST_F(RenderNodeTest, DerivedConcreteClassCountsOnItsOwn) {
    auto node = MakeNode<DerivedSubtreeNode>();
    EXPECT_EQ(CountOf(node), 1);
    {
        InterfaceRef<DerivedSubtreeNode> second = node;
        EXPECT_EQ(CountOf(node), 2);
        // The derived class keeps its own counter. The one inherited from SubtreeNode stays at 0
        // even while two references are held, so a count read there says nothing about the node's
        // lifetime.
        EXPECT_EQ(node->SubtreeNode::ReferenceCount(), 0);
    }
    EXPECT_EQ(CountOf(node), 1);
}

TEST_F(RenderNodeTest, GetSelfRefAddsOneReferenceToTheIdentity) {
    auto node = MakeNode<SubtreeNode>();
    // The temporary reference ends with this statement, leaving self as the only owner of the
    // plain node. GetSelfRef must release it when overwriting, or the fixture reports a leak.
    InterfaceRef<KelpUnknown> self(MakeNode<PlainNode>().Get());  // replaced below
    EXPECT_EQ(node->GetSelfRef(&self), &self);
    EXPECT_EQ(self.Get(), node->GetIdentity());
    // One reference is the local node and the other is self, so the returned identity is owned and
    // needs its own release.
    EXPECT_EQ(CountOf(node), 2);
    self.Reset();
    EXPECT_EQ(CountOf(node), 1);
}

TEST_F(RenderNodeTest, CreatorStepsDiscardNodesThatAreNotRenderNodes) {
    const int live = gLiveNodes.load();
    // The creator answers an empty reference here, and the live count must match the one read
    // before the call, so nothing counted may stay behind.
    EXPECT_FALSE(CreateNodeOf<NotARenderNode>());
    EXPECT_EQ(gLiveNodes.load(), live);
}

}  // namespace
}  // namespace framework_test
