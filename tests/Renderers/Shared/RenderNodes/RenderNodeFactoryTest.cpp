// Render node factory and the node-type names.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Kelp/Allocated.h"
#include "Kelp/Exception.h"
#include "RenderNodes/NodeTypeNames.h"
#include "RenderNodes/RenderNodeFactory.h"
#include "TestNodes.h"
#include "VideoModel/VideoNode.h"

namespace framework_test {
namespace {

using zubcore::ImmutableString;

/// A node class whose memory comes from the foundation library's allocator.
class AllocatedNode
    : public RenderNodeImpl<CountedNodeBase, &kRenderNodeBaseInterfaceID, &kRenderNodeInterfaceID>,
      public Kelp::Allocated<AllocatedNode> {};

// Gives each test a fresh factory that knows one name, kHostRenderSource, and checks afterwards
// that the live node count is back where it began. Tests that need another creator register it in
// their own body.
class RenderNodeFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter is shared by the whole test program, so the leak check compares against this
        // starting value and not against zero.
        liveAtStart = gLiveNodes.load();
        // This global outlives a single test, so a failure code left by one test would make node
        // creation fail in the next.
        gInitializeResult = 0;
        factory.RegisterCreator(NodeTypeNames::kHostRenderSource,
                                &CreateNodeOf<ConfigurableInitNode>);
    }
    // Runs after the test body's local references are gone, so a node from the test that is still
    // counted here has kept a reference too many.
    void TearDown() override { EXPECT_EQ(gLiveNodes.load(), liveAtStart) << "node leaked"; }

    int liveAtStart = 0;
    RenderNodeFactory factory;
    boost::shared_ptr<VideoNode> video{
        new VideoNode(1, boost::shared_ptr<VideoNodeIDOwner>(), 0, 0)};
    RenderRequirements requirements;
};

TEST_F(RenderNodeFactoryTest, UnregisteredNameMakesNothingAndLeavesTheFlag) {
    EXPECT_FALSE(factory.CanCreateRenderNode(NodeTypeNames::kLayerBlendNode));
    EXPECT_FALSE(factory.CanCreateRenderNode(ImmutableString()));
    // Both starting values are needed: with false alone, a factory that cleared the flag would
    // look the same as one that left it untouched.
    for (bool flag : {false, true}) {
        bool needsHostRender = flag;
        EXPECT_FALSE(factory.CreateRenderNode(NodeTypeNames::kAdjustmentNode, video, requirements,
                                              needsHostRender));
        EXPECT_EQ(needsHostRender, flag);
    }
}

TEST_F(RenderNodeFactoryTest, CreatesInitialisedNodesWithOneReferenceEach) {
    // Lookup is by interned text, so a name made at run time finds the entry.
    const ImmutableString sameName = ImmutableString::CreateDynamic("HostRenderSource");
    EXPECT_TRUE(factory.CanCreateRenderNode(sameName));

    bool needsHostRender = false;
    // A recognisable value, read back from both nodes below to show that the requirements reached
    // them.
    requirements.frameDuration = 42;
    InterfaceRef<IRenderNode> a =
        factory.CreateRenderNode(sameName, video, requirements, needsHostRender);
    InterfaceRef<IRenderNode> b = factory.CreateRenderNode(NodeTypeNames::kHostRenderSource, video,
                                                           requirements, needsHostRender);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    // Different identities show that the second call made a new node and did not hand out the
    // first one again.
    EXPECT_NE(a->GetIdentity(), b->GetIdentity());
    EXPECT_FALSE(needsHostRender);
    for (IRenderNode* node : {a.Get(), b.Get()}) {
        // The cast is unchecked; it holds because the fixture registers ConfigurableInitNode under
        // this name.
        auto* made = static_cast<ConfigurableInitNode*>(node);
        // The reference in a or b is the only one left, so none of the creation steps kept an
        // extra one. The raw pointer in this loop adds none.
        EXPECT_EQ(made->ReferenceCount(), 1);
        EXPECT_EQ(made->GetVideoNode(), video);
        EXPECT_EQ(made->GetRequirements().frameDuration, 42);
    }
}

TEST_F(RenderNodeFactoryTest, FailedInitializeDropsTheNodeAndAsksForTheHost) {
    gInitializeResult = -1;
    bool needsHostRender = false;
    EXPECT_FALSE(factory.CreateRenderNode(NodeTypeNames::kHostRenderSource, video, requirements,
                                          needsHostRender));
    EXPECT_TRUE(needsHostRender);
    // Checked here as well as in TearDown, so that a leak on the failure path is not confused with
    // one from the successful creation below.
    EXPECT_EQ(gLiveNodes.load(), liveAtStart);

    // A positive result is not a failure.
    gInitializeResult = 1;
    // The failed call left the flag true, so it is cleared to show that a successful creation does
    // not raise it.
    needsHostRender = false;
    EXPECT_TRUE(factory.CreateRenderNode(NodeTypeNames::kHostRenderSource, video, requirements,
                                         needsHostRender));
    EXPECT_FALSE(needsHostRender);
}

TEST_F(RenderNodeFactoryTest, FirstRegistrationWins) {
    // The fixture has already registered this name, so this is the second registration and must
    // have no effect.
    factory.RegisterCreator(NodeTypeNames::kHostRenderSource, &CreateNodeOf<BlackLikeNode>);
    bool needsHostRender = false;
    InterfaceRef<IRenderNode> node = factory.CreateRenderNode(NodeTypeNames::kHostRenderSource,
                                                              video, requirements, needsHostRender);
    ASSERT_TRUE(node);
    void* out = nullptr;
    // BlackLikeNode lists this interface and ConfigurableInitNode does not, so the refusal shows
    // which of the two creators ran.
    EXPECT_EQ(node->QueryInterface(kBlackVideoSourceNodeInterfaceID, &out),
              kResultInterfaceNotSupported);
}

TEST_F(RenderNodeFactoryTest, CreatorWithoutANodeThrows) {
    // The creator itself is registered and callable; it is the empty reference it returns that
    // must raise the exception.
    factory.RegisterCreator(NodeTypeNames::kClip, [] { return InterfaceRef<IRenderNode>(); });
    bool needsHostRender = false;
    EXPECT_THROW(
        factory.CreateRenderNode(NodeTypeNames::kClip, video, requirements, needsHostRender),
        Kelp::NullInterfaceException);
    EXPECT_FALSE(needsHostRender);
}

TEST_F(RenderNodeFactoryTest, BoundFunctionsReachTheFactory) {
    CreateRenderNodeFunction create = factory.BindCreateRenderNode();
    CanCreateRenderNodeFunction canCreate = factory.BindCanCreateRenderNode();
    EXPECT_TRUE(canCreate(NodeTypeNames::kHostRenderSource));
    EXPECT_FALSE(canCreate(NodeTypeNames::kNestedTimelineNode));
    gInitializeResult = -3;
    bool needsHostRender = false;
    EXPECT_FALSE(create(NodeTypeNames::kHostRenderSource, video, requirements, needsHostRender));
    EXPECT_TRUE(needsHostRender) << "the flag must be passed by reference through the binding";
}

TEST_F(RenderNodeFactoryTest, AllocatedNodesUseTheFoundationAllocator) {
    // Taken as a baseline because other live objects may hold blocks of the same allocator.
    const int64_t blocks = Kelp::Allocator::OutstandingBlocks();
    InterfaceRef<IRenderNode> node = CreateNodeOf<AllocatedNode>();
    ASSERT_TRUE(node);
    EXPECT_EQ(Kelp::Allocator::OutstandingBlocks(), blocks + 1);
    // Drops the only reference, which deletes the node and must return its block to the same
    // allocator.
    node.Reset();
    EXPECT_EQ(Kelp::Allocator::OutstandingBlocks(), blocks);
}

TEST(NodeTypeNamesTest, NamesAreTheInternedHostTexts) {
    // The name member is a reference, so each row tests the constant itself and not a copy.
    const struct {
        const ImmutableString& name;
        const char* text;
    } kNames[] = {
        {NodeTypeNames::kMulticamRenderNode, "MulticamRenderNode"},
        {NodeTypeNames::kBlackVideoSource, "BlackVideoSource"},
        {NodeTypeNames::kHostRenderClip, "HostRenderClip"},
        {NodeTypeNames::kHostRenderSubtree, "HostRenderSubtree"},
        {NodeTypeNames::kHostRenderSource, "HostRenderSource"},
        {NodeTypeNames::kAdjustmentNode, "AdjustmentNode"},
        {NodeTypeNames::kDisabledNode, "DisabledNode"},
        {NodeTypeNames::kClip, "Clip"},
        {NodeTypeNames::kLayerBlendNode, "LayerBlendNode"},
        {NodeTypeNames::kNestedTimelineNode, "NestedTimelineNode"},
        {NodeTypeNames::kMotion, "QZ.ZOKR Motion"},
        {NodeTypeNames::kOpacity, "QZ.ZOKR Opacity"},
        {NodeTypeNames::kMask, "QZ.ZOKR QZMask"},
        {NodeTypeNames::kOpacityMaskNode, "QZ.ZOKR OpacityMaskNode"},
    };
    for (const auto& n : kNames) {
        EXPECT_STREQ(n.name.c_str(), n.text);
        // The text comparison above checks the spelling; this one checks that a name made at run
        // time equals the constant, which factory lookup depends on.
        EXPECT_EQ(n.name, ImmutableString::CreateDynamic(n.text)) << n.text;
    }
}

}  // namespace
}  // namespace framework_test
