// Render nodes and factories for driving the timeline's tree builders: every node remembers
// the type name it was made under, the video node and requirements it was given and the
// nested segments handed to it, so that a built tree can be read back as text.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "RenderNodes/INestedTimelineNode.h"
#include "RenderNodes/RenderNodeBase.h"
#include "RenderNodes/RenderNodeFactory.h"
#include "RenderNodes/RenderNodeImpl.h"
#include "RenderNodes/RenderNodeInterfaces.h"

namespace timeline_test {

/// {0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}: what the tests use to find their own nodes.
inline constexpr zubcore::Guid kTestRenderNodeID{0x0B1C2D3E, 0x4F50, 0x4617, 0x82, 0x93, 0xA4,
                                                 0xB5,       0xC6,   0xD7,   0xE8, 0xF9};

/// Test nodes alive now; every test ends with none.
inline std::atomic<int> gLiveTestNodes{0};

/// How a test node answers Initialize.
enum class Answer { Accept, AskHost, Refuse };

class TestNodeBase : public RenderNodeBase {
public:
    std::string typeName;
    Answer answer = Answer::Accept;

    int32_t Initialize(const boost::shared_ptr<VideoNode>& videoNode,
                       const RenderRequirements& requirements, bool& needsHostRender) override {
        RenderNodeBase::Initialize(videoNode, requirements, needsHostRender);
        if (answer == Answer::AskHost)
            needsHostRender = true;
        return answer == Answer::Refuse ? -1 : 0;
    }

protected:
    TestNodeBase() { ++gLiveTestNodes; }
    ~TestNodeBase() override { --gLiveTestNodes; }
};

class TestRenderNode : public RenderNodeImpl<TestNodeBase, &kTestRenderNodeID,
                                             &kRenderNodeBaseInterfaceID, &kRenderNodeInterfaceID> {
};

/// One segment handed to a nested-timeline node.
struct NestedSegment {
    std::string root;  ///< the tree, as Describe gives it
    int64_t start, offset, end;
};

/// A "NestedTimelineNode" that offers the nested-timeline interface and records its calls.
class TestNestedNode : public TestRenderNode, public INestedTimelineNode {
public:
    std::vector<NestedSegment> segments;
    InterfaceRef<IRenderNode> gapNode;
    int gapNodeCalls = 0;

    void AddRef() override { TestRenderNode::AddRef(); }
    void Release() override { TestRenderNode::Release(); }
    int32_t QueryInterface(const zubcore::Guid& interfaceID, void** out) override {
        if (interfaceID == kNestedTimelineNodeInterfaceID) {
            *out = static_cast<INestedTimelineNode*>(this);
            return 0;
        }
        return TestRenderNode::QueryInterface(interfaceID, out);
    }
    KelpUnknown* GetIdentity() override { return TestRenderNode::GetIdentity(); }

    void AddNestedSegment(const InterfaceRef<IRenderNode>& root, int64_t start, int64_t offset,
                          int64_t end) override;
    void SetGapNode(const InterfaceRef<IRenderNode>& node) override {
        gapNode = node;
        ++gapNodeCalls;
    }
};

/// The test node behind `node`, or null for any other node.
TestNodeBase* AsTestNode(IRenderNode* node);
/// `node` and its inputs as text: "Type(input0,input1)", "-" for an empty reference.
std::string Describe(IRenderNode* node);
inline std::string Describe(const InterfaceRef<IRenderNode>& node) {
    return Describe(node.Get());
}

/// A factory of test nodes, each registered name making a TestRenderNode (a TestNestedNode for
/// "NestedTimelineNode") that answers Initialize as registered.
class TestFactory {
public:
    void Register(const std::string& name, Answer answer = Answer::Accept);
    /// The five names the software render system registers.
    static TestFactory Software();
    /// The software names plus every name the timeline may ask for, effect and transition
    /// match names included ("Blur", "Dissolve"; "HostBlur" and "HostWipe" ask for the host).
    static TestFactory Full();

    RenderNodeFactory& Get() { return *factory_; }

private:
    std::shared_ptr<RenderNodeFactory> factory_ = std::make_shared<RenderNodeFactory>();
};

}  // namespace timeline_test
