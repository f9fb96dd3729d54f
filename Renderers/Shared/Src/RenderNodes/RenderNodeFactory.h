// Creates render nodes by type name. Each render system fills one factory while it is
// constructed and hands the Timeline two functions bound to it.
#pragma once

#include <cstring>
#include <map>
#include <new>
#include <type_traits>
#include <utility>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "IRenderNode.h"
#include "Kelp/InterfaceRef.h"
#include "RenderRequirements.h"
#include "zubcore/ImmutableString.h"
#include "zubcore/SmallBlockAllocator.h"

class VideoNode;

/// Makes one new node holding one reference, or an empty reference.
using RenderNodeCreator = boost::function<InterfaceRef<IRenderNode>()>;
/// The factory's CreateRenderNode as handed to the Timeline.
using CreateRenderNodeFunction = boost::function<InterfaceRef<IRenderNode>(
    const zubcore::ImmutableString&, const boost::shared_ptr<VideoNode>&, const RenderRequirements&,
    bool&)>;
/// The factory's CanCreateRenderNode as handed to the Timeline.
using CanCreateRenderNodeFunction = boost::function<bool(const zubcore::ImmutableString&)>;

namespace render_node_detail {
template <class T, class = void>
struct HasClassAllocator : std::false_type {};
template <class T>
struct HasClassAllocator<T, std::void_t<decltype(T::operator new(sizeof(T)))>> : std::true_type {};
}  // namespace render_node_detail

/// The steps every creator takes: memory from T's own allocator (or the ordinary heap),
/// zeroed, T default-constructed in it, the first reference taken with AddRef, and that
/// reference converted to IRenderNode by QueryInterface. When T does not accept
/// kRenderNodeInterfaceID the result is empty and the node is destroyed.
template <class T>
InterfaceRef<IRenderNode> CreateNodeOf() {
    constexpr bool kOwnAllocator = render_node_detail::HasClassAllocator<T>::value;
    void* memory;
    if constexpr (kOwnAllocator)
        memory = T::operator new(sizeof(T));
    else
        memory = ::operator new(sizeof(T));
    std::memset(memory, 0, sizeof(T));
    T* node;
    try {
        node = ::new (memory) T;
    } catch (...) {
        if constexpr (kOwnAllocator)
            T::operator delete(memory, sizeof(T));
        else
            ::operator delete(memory);
        throw;
    }
    node->AddRef();
    InterfaceRef<KelpUnknown> first = InterfaceRef<KelpUnknown>::Adopt(node);
    return InterfaceRef<IRenderNode>::Query(first, kRenderNodeInterfaceID);
}

class RenderNodeFactory {
public:
    /// An empty factory.
    RenderNodeFactory();
    ~RenderNodeFactory();
    RenderNodeFactory(const RenderNodeFactory&) = delete;
    RenderNodeFactory& operator=(const RenderNodeFactory&) = delete;

    /// Adds `creator` under `name` unless the name is registered already (the first stays).
    void RegisterCreator(const zubcore::ImmutableString& name, const RenderNodeCreator& creator);

    /// A new node of type `name`, initialised with (videoNode, requirements,
    /// needsHostRender). Empty, with needsHostRender untouched, for an unregistered name;
    /// empty, with needsHostRender set, when the node's Initialize fails. Throws
    /// Kelp::NullInterfaceException when the creator makes no node.
    InterfaceRef<IRenderNode> CreateRenderNode(const zubcore::ImmutableString& name,
                                               const boost::shared_ptr<VideoNode>& videoNode,
                                               const RenderRequirements& requirements,
                                               bool& needsHostRender);

    /// Whether `name` is registered; creates nothing.
    bool CanCreateRenderNode(const zubcore::ImmutableString& name);

    /// CreateRenderNode bound to this factory; valid while the factory lives.
    CreateRenderNodeFunction BindCreateRenderNode();
    /// CanCreateRenderNode bound to this factory; valid while the factory lives.
    CanCreateRenderNodeFunction BindCanCreateRenderNode();

private:
    using CreatorMap =
        std::map<zubcore::ImmutableString, RenderNodeCreator, std::less<zubcore::ImmutableString>,
                 zubcore::SmallBlockStdAllocator<
                     std::pair<const zubcore::ImmutableString, RenderNodeCreator>>>;

    CreatorMap creators_;
};
