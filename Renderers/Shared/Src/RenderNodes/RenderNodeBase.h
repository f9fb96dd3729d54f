// Common base of all render nodes: the input list, the video node and requirements the node
// was created for, forwarding of the render operations to the inputs, and the frame key.
#pragma once

#include <cstdint>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "IRenderNode.h"
#include "Kelp/InterfaceRef.h"
#include "RenderNodes/RenderNodeInterfaces.h"
#include "RenderRequest.h"
#include "RenderRequirements.h"
#include "zubcore/Guid.h"
#include "zubcore/SmallBlockAllocator.h"

class FrameStore;
class VideoNode;

/// Abstract: concrete classes add the count and the per-class operations (RenderNodeImpl).
/// SetInput and Initialize are for the tree builder only, and let failures propagate to it;
/// everything else may be called from several threads at once, and answers a failure inside
/// it (an allocation, say) with its failure status instead of an exception.
class RenderNodeBase : public IRenderNode {
public:
    /// The largest number of inputs a node can hold.
    static constexpr uint64_t kMaxInputCount = (uint64_t(1) << 61) - 1;

    /// Accepts kRenderNodeBaseInterfaceID and kRenderNodeInterfaceID.
    int32_t QueryInterface(const zubcore::Guid& interfaceID, void** out) override;

    /// Grows the inputs to index + 1 when needed (new entries empty; capacity grows by half),
    /// then replaces entry `index`. Throws std::length_error "vector<T> too long" past
    /// kMaxInputCount entries.
    void SetInput(uint64_t index, const InterfaceRef<IRenderNode>& input) override;

    /// Forwarded to the inputs; the first negative result is returned, otherwise 0.
    int32_t RequestFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                         const boost::shared_ptr<FrameStore>& store) override;
    /// Forwarded to every input; results ignored; 0.
    int32_t CancelFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                        const boost::shared_ptr<FrameStore>& store) override;
    /// Forwarded to the inputs; the first negative result is returned, otherwise 0.
    int32_t QueryFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                       void* value, bool flag, void* pointer) override;
    /// Keeps copies of `videoNode` and `requirements`; leaves needsHostRender alone; 0.
    int32_t Initialize(const boost::shared_ptr<VideoNode>& videoNode,
                       const RenderRequirements& requirements, bool& needsHostRender) override;
    /// Forwarded to the inputs; the first negative result is returned, otherwise 0.
    int32_t PrepareEffect(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                          const boost::shared_ptr<FrameStore>& store, bool flag,
                          InterfaceRef<VF::IVideoFrame>* frameOut) override;
    /// Forwarded to the inputs; the first negative result is returned, otherwise 0.
    int32_t Notify(void* value1, void* value2, void* value3, void* value4) override;
    /// Forwarded to every input; results ignored; 0.
    int32_t HintFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                      void* value, int32_t hint) override;
    /// Forwarded to the inputs; the first negative result is returned, otherwise 0.
    int32_t FetchCachedFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                             const boost::shared_ptr<FrameStore>& store,
                             const boost::shared_ptr<FrameStore>& sourceStore) override;
    /// The key remembered in `store` for (this node, request.time); otherwise the host's hash
    /// of the video node for the request, remembered. The all-zero key, not remembered, when
    /// there is no video node (or an effect has no owner) or the host cannot hash it.
    zubcore::Guid GetFrameKey(const RenderRequest& request,
                              const boost::shared_ptr<FrameStore>& store) override;

    /// Number of input entries, empty ones included.
    uint64_t GetInputCount() const { return inputs_.size(); }
    /// A new reference to input `index`, or empty when there is none.
    InterfaceRef<IRenderNode> GetInput(uint64_t index) const;
    /// The video node given to Initialize (empty for nodes made without one).
    const boost::shared_ptr<VideoNode>& GetVideoNode() const { return videoNode_; }
    /// The requirements given to Initialize.
    const RenderRequirements& GetRequirements() const { return requirements_; }
    /// The media beneath the video node's parent, found on first use and kept; may be empty.
    boost::shared_ptr<VideoNode> GetOwningMedia();
    /// `time` mapped through the node that is evaluated for this node: the owning media
    /// instead of an effect outside the effect path (unless its clip holds a frame), or of a
    /// node without video node; the host transform is used outside the effect path.
    int64_t MapRequestTime(int64_t time, bool effectPath);

protected:
    /// No inputs, no video node, default requirements.
    RenderNodeBase();
    ~RenderNodeBase() override;

private:
    // GetFrameKey's work, outside its guard.
    zubcore::Guid ComputeFrameKey(const RenderRequest& request,
                                  const boost::shared_ptr<FrameStore>& store);

    using InputList = std::vector<InterfaceRef<IRenderNode>,
                                  zubcore::SmallBlockStdAllocator<InterfaceRef<IRenderNode>>>;

    // Calls `op` on each non-empty input in index order, the count re-read every step.
    // With `stopOnFailure`, a negative result ends the loop and is returned.
    template <class Op>
    int32_t Forward(bool stopOnFailure, Op op);

    // Declared in this order so that destruction releases the render context, the owning
    // media, the video node and then the inputs.
    InputList inputs_;
    boost::shared_ptr<VideoNode> videoNode_;
    boost::shared_ptr<VideoNode> owningMedia_;
    RenderRequirements requirements_;
};
