// The interface of every render node, driven by the render system, the host and parent nodes.
// Operations follow KelpUnknown's in this order: SetInput, RequestFrame, CancelFrame,
// QueryFrame, Initialize, PrepareEffect, Notify, HintFrame, FetchCachedFrame, GetFrameKey.
#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "Kelp/InterfaceRef.h"
#include "RenderRequest.h"
#include "RenderRequirements.h"
#include "zubcore/Guid.h"

class FrameStore;
class VideoNode;
namespace VF {
class IVideoFrame;
}

/// {8E990F9B-6311-470D-9CCA-423B210D60C2}
inline constexpr zubcore::Guid kRenderNodeInterfaceID{0x8E990F9B, 0x6311, 0x470D, 0x9C, 0xCA, 0x42,
                                                      0x3B,       0x21,   0x0D,   0x60, 0xC2};

class IRenderNode : public KelpUnknown {
public:
    /// Stores input number `index` (growing the input list); no result.
    virtual void SetInput(uint64_t index, const InterfaceRef<IRenderNode>& input) = 0;
    /// Starts producing the frame for `request` into `store`.
    virtual int32_t RequestFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                                 const boost::shared_ptr<FrameStore>& store) = 0;
    /// Gives up an outstanding production started by RequestFrame.
    virtual int32_t CancelFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                                const boost::shared_ptr<FrameStore>& store) = 0;
    virtual int32_t QueryFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                               void* value, bool flag, void* pointer) = 0;
    /// Binds a new node to what it renders; called once right after creation.
    virtual int32_t Initialize(const boost::shared_ptr<VideoNode>& videoNode,
                               const RenderRequirements& requirements, bool& needsHostRender) = 0;
    /// Produces the node's output frame for `request` into *frameOut.
    virtual int32_t PrepareEffect(InterfaceRef<IRenderNode>* requester,
                                  const RenderRequest& request,
                                  const boost::shared_ptr<FrameStore>& store, bool flag,
                                  InterfaceRef<VF::IVideoFrame>* frameOut) = 0;
    virtual int32_t Notify(void* a, void* b, void* c, void* d) = 0;
    virtual int32_t HintFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                              void* value, int32_t hint) = 0;
    /// Makes the frame for `request` available in `store` from `sourceStore` or the host cache.
    virtual int32_t FetchCachedFrame(InterfaceRef<IRenderNode>* requester,
                                     const RenderRequest& request,
                                     const boost::shared_ptr<FrameStore>& store,
                                     const boost::shared_ptr<FrameStore>& sourceStore) = 0;
    /// The key naming the frame this node produces for `request`.
    virtual zubcore::Guid GetFrameKey(const RenderRequest& request,
                                      const boost::shared_ptr<FrameStore>& store) = 0;
};
