// Render node classes for the framework tests: one per identifier list the framework must
// support, a probe that records the calls forwarded to it, and helpers to make them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "RenderNodes/RenderNodeBase.h"
#include "RenderNodes/RenderNodeFactory.h"
#include "RenderNodes/RenderNodeImpl.h"
#include "RenderNodes/RenderNodeInterfaces.h"

namespace framework_test {

/// Live instances of the test node classes, to catch leaks and double destruction.
inline std::atomic<int> gLiveNodes{0};

/// Counts its instances.
class CountedNodeBase : public RenderNodeBase {
protected:
    CountedNodeBase() { ++gLiveNodes; }
    ~CountedNodeBase() override { --gLiveNodes; }
};

/// Accepts what RenderNodeBase accepts, through the per-class template.
class PlainNode
    : public RenderNodeImpl<CountedNodeBase, &kRenderNodeBaseInterfaceID, &kRenderNodeInterfaceID> {
};

/// A host-rendered subtree as far as the frame key is concerned.
class SubtreeNode : public RenderNodeImpl<CountedNodeBase, &kHostRenderSubtreeInterfaceID,
                                          &kRenderNodeBaseInterfaceID, &kRenderNodeInterfaceID> {};

/// A concrete class derived from a concrete class: gets a count of its own.
class DerivedSubtreeNode
    : public RenderNodeImpl<SubtreeNode, &kHostRenderNodeInterfaceID,
                            &kHostRenderSubtreeInterfaceID, &kRenderNodeBaseInterfaceID,
                            &kRenderNodeInterfaceID> {};

/// Derives from RenderNodeBase but hides it, as the black video source does.
class BlackLikeNode : public RenderNodeImpl<CountedNodeBase, &kRenderNodeInterfaceID,
                                            &kBlackVideoSourceNodeInterfaceID> {};

/// Does not offer IRenderNode at all; the creator steps must discard it.
class NotARenderNode : public RenderNodeImpl<CountedNodeBase, &kRenderNodeBaseInterfaceID> {};

/// Keeps RenderNodeBase's own QueryInterface: the counting is written by hand.
class BaseQueryNode : public CountedNodeBase {
public:
    void AddRef() override { ++count; }
    void Release() override {
        if (--count == 0)
            delete this;
    }
    KelpUnknown* GetIdentity() override { return this; }

private:
    std::atomic<int32_t> count{0};
};

/// Records the calls forwarded to it and answers `result`.
class ProbeNode
    : public RenderNodeImpl<CountedNodeBase, &kRenderNodeBaseInterfaceID, &kRenderNodeInterfaceID> {
public:
    int32_t result = 0;
    int calls = 0;
    InterfaceRef<IRenderNode>* lastRequester = nullptr;
    const RenderRequest* lastRequest = nullptr;
    const boost::shared_ptr<FrameStore>* lastStore = nullptr;
    std::function<void()> onCall;  ///< run inside every call

    int32_t RequestFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                         const boost::shared_ptr<FrameStore>& store) override {
        return Record(requester, &request, &store);
    }
    int32_t CancelFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                        const boost::shared_ptr<FrameStore>& store) override {
        return Record(requester, &request, &store);
    }
    int32_t QueryFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request, void*,
                       bool, void*) override {
        return Record(requester, &request, nullptr);
    }
    int32_t PrepareEffect(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                          const boost::shared_ptr<FrameStore>& store, bool,
                          InterfaceRef<VF::IVideoFrame>*) override {
        return Record(requester, &request, &store);
    }
    int32_t Notify(void*, void*, void*, void*) override {
        return Record(nullptr, nullptr, nullptr);
    }
    int32_t HintFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request, void*,
                      int32_t) override {
        return Record(requester, &request, nullptr);
    }
    int32_t FetchCachedFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                             const boost::shared_ptr<FrameStore>& store,
                             const boost::shared_ptr<FrameStore>&) override {
        return Record(requester, &request, &store);
    }

private:
    int32_t Record(InterfaceRef<IRenderNode>* requester, const RenderRequest* request,
                   const boost::shared_ptr<FrameStore>* store) {
        ++calls;
        lastRequester = requester;
        lastRequest = request;
        lastStore = store;
        if (onCall)
            onCall();
        return result;
    }
};

/// Answers `gInitializeResult` from Initialize after RenderNodeBase's.
inline int32_t gInitializeResult = 0;
class ConfigurableInitNode
    : public RenderNodeImpl<CountedNodeBase, &kRenderNodeBaseInterfaceID, &kRenderNodeInterfaceID> {
public:
    int32_t Initialize(const boost::shared_ptr<VideoNode>& videoNode,
                       const RenderRequirements& requirements, bool& needsHostRender) override {
        RenderNodeBase::Initialize(videoNode, requirements, needsHostRender);
        return gInitializeResult;
    }
};

/// A new node of class T through the creator steps, as its own class (one reference).
template <class T>
InterfaceRef<T> MakeNode() {
    InterfaceRef<IRenderNode> node = CreateNodeOf<T>();
    return InterfaceRef<T>::Adopt(static_cast<T*>(node.Detach()));
}

/// The node's count, read through the class's own counter.
template <class T>
int32_t CountOf(const InterfaceRef<T>& node) {
    return node->ReferenceCount();
}

}  // namespace framework_test
