/*
 * Maps type names to creators and turns a name into an initialised node. Registration fills the
 * map that creation and the existence check both search. The map has no lock, so registration has
 * to finish before other threads look names up.
 */
#include "RenderNodes/RenderNodeFactory.h"

#include <boost/bind/bind.hpp>

#include "Kelp/Exception.h"

RenderNodeFactory::RenderNodeFactory() = default;
RenderNodeFactory::~RenderNodeFactory() = default;

void RenderNodeFactory::RegisterCreator(const zubcore::ImmutableString& name,
                                        const RenderNodeCreator& creator) {
    creators_.emplace(name, creator);
}

InterfaceRef<IRenderNode> RenderNodeFactory::CreateRenderNode(
    const zubcore::ImmutableString& name, const boost::shared_ptr<VideoNode>& videoNode,
    const RenderRequirements& requirements, bool& needsHostRender) {
    InterfaceRef<IRenderNode> node;
    auto it = creators_.find(name);
    if (it == creators_.end())
        return node;
    // The copy keeps the callable alive for the whole call, independent of the map entry.
    RenderNodeCreator creator = it->second;
    node = creator();
    if (!node)
        throw Kelp::NullInterfaceException();
    // Only a negative status fails; zero and positive results keep the node.
    if (node->Initialize(videoNode, requirements, needsHostRender) < 0) {
        needsHostRender = true;
        node.Reset();
    }
    return node;
}

bool RenderNodeFactory::CanCreateRenderNode(const zubcore::ImmutableString& name) {
    return creators_.find(name) != creators_.end();
}

CreateRenderNodeFunction RenderNodeFactory::BindCreateRenderNode() {
    using namespace boost::placeholders;
    // Stores a bare `this`; _4 passes the caller's bool by reference, so the flag set inside
    // reaches it.
    return boost::bind(&RenderNodeFactory::CreateRenderNode, this, _1, _2, _3, _4);
}

CanCreateRenderNodeFunction RenderNodeFactory::BindCanCreateRenderNode() {
    using namespace boost::placeholders;
    return boost::bind(&RenderNodeFactory::CanCreateRenderNode, this, _1);
}
