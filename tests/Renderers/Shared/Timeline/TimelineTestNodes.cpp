/*
 * Makes render nodes that tests can recognise and prints a built tree as text. Register installs a
 * creator that stamps the type name and the Initialize answer on each node it makes, and Describe
 * later reads those names back by walking the inputs. Both reach the test object behind an
 * interface pointer through AsTestNode, so a node without the test interface prints as "?" and its
 * inputs are not visited.
 */
#include "TimelineTestNodes.h"

#include "RenderNodes/NodeTypeNames.h"

namespace timeline_test {

TestNodeBase* AsTestNode(IRenderNode* node) {
    if (!node)
        return nullptr;
    void* out = nullptr;
    if (node->QueryInterface(kTestRenderNodeID, &out) != 0)
        return nullptr;
    // Reading the pointer as KelpUnknown first lets the downcast apply any base offset, which a
    // direct cast from void would not.
    return static_cast<TestRenderNode*>(static_cast<KelpUnknown*>(out));
}

std::string Describe(IRenderNode* node) {
    if (!node)
        return "-";
    TestNodeBase* test = AsTestNode(node);
    if (!test)
        return "?";
    std::string text = test->typeName;
    if (test->GetInputCount() == 0)
        return text;
    text += '(';
    for (uint64_t i = 0; i < test->GetInputCount(); ++i) {
        if (i)
            text += ',';
        // A null input keeps its place: a LayerBlendNode with a Clip and an empty second input
        // gives "LayerBlendNode(Clip,-)".
        text += Describe(test->GetInput(i));
    }
    return text + ')';
}

void TestNestedNode::AddNestedSegment(const InterfaceRef<IRenderNode>& root, int64_t start,
                                      int64_t offset, int64_t end) {
    // The tree is turned into text during the call, so later changes to it don't show and this
    // record doesn't keep the root alive.
    segments.push_back({Describe(root), start, offset, end});
}

namespace {

// Two KelpUnknown bases: the node is handed out through its IRenderNode side.
InterfaceRef<IRenderNode> CreateNestedNode() {
    auto* node = new TestNestedNode;
    IRenderNode* renderNode = node;
    renderNode->AddRef();
    return InterfaceRef<IRenderNode>::Adopt(renderNode);
}

}  // namespace

void TestFactory::Register(const std::string& name, Answer answer) {
    const bool nested = name == NodeTypeNames::kNestedTimelineNode.c_str();
    // The lambda captures by value because the creator runs after Register has returned.
    factory_->RegisterCreator(zubcore::ImmutableString::CreateDynamic(name.c_str()),
                              [name, answer, nested] {
                                  InterfaceRef<IRenderNode> node =
                                      nested ? CreateNestedNode() : CreateNodeOf<TestRenderNode>();
                                  TestNodeBase* test = AsTestNode(node.Get());
                                  test->typeName = name;
                                  test->answer = answer;
                                  return node;
                              });
}

TestFactory TestFactory::Software() {
    TestFactory factory;
    for (const char* name : {"MulticamRenderNode", "BlackVideoSource", "HostRenderClip",
                             "HostRenderSubtree", "HostRenderSource"})
        factory.Register(name);
    return factory;
}

TestFactory TestFactory::Full() {
    TestFactory factory = Software();
    for (const char* name :
         {"LayerBlendNode", "NestedTimelineNode", "AdjustmentNode", "DisabledNode", "Clip",
          "QZ.ZOKR Motion", "QZ.ZOKR Opacity", "Blur", "Dissolve"})
        factory.Register(name);
    factory.Register("HostBlur", Answer::AskHost);
    factory.Register("HostWipe", Answer::AskHost);
    return factory;
}

}  // namespace timeline_test
