// A render node that records what it is asked and answers a frame the test chose.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Kelp/InterfaceRef.h"
#include "RenderNodes/RenderNodeBase.h"
#include "RenderNodes/RenderNodeImpl.h"
#include "RenderNodes/RenderNodeInterfaces.h"
#include "VF/IVideoFrame.h"

namespace rendering_test {

/// One call the probe received.
struct ProbeCall {
    enum Op { Request, Cancel, Query, Prepare, Hint, Fetch } op;
    // The request is copied by value, so a test can still inspect it after the caller's own
    // request has changed or gone.
    RenderRequest request;
    // Holds only the address that was passed. The caller may have ended its reference by the time
    // a test looks, so compare this pointer but do not follow it.
    InterfaceRef<IRenderNode>* requester = nullptr;
    // Worked out during the call, while the requester is still valid; it is true both for a null
    // pointer and for a reference that holds nothing.
    bool requesterEmpty = true;
};

/// Records every forwarded call; PrepareEffect answers `frame` and `result`, RequestFrame
/// answers `result`. Accepts the identifiers `IDs`.
template <const zubcore::Guid*... IDs>
class ProbeNodeOf : public RenderNodeImpl<RenderNodeBase, IDs...> {
public:
    InterfaceRef<VF::IVideoFrame> frame;
    int32_t result = 0;

    std::vector<ProbeCall> Calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Counts on the copy that Calls() returns. Taking mutex_ here as well would deadlock, because
    // Calls() locks it and std::mutex is not recursive.
    size_t Count(ProbeCall::Op op) const {
        size_t n = 0;
        for (const ProbeCall& c : Calls())
            n += c.op == op;
        return n;
    }

    int32_t RequestFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                         const boost::shared_ptr<FrameStore>&) override {
        Record(ProbeCall::Request, request, requester);
        return result;
    }
    int32_t CancelFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                        const boost::shared_ptr<FrameStore>&) override {
        Record(ProbeCall::Cancel, request, requester);
        return result;
    }
    int32_t QueryFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request, void*,
                       bool, void*) override {
        Record(ProbeCall::Query, request, requester);
        return result;
    }
    // The frame is handed out whatever `result` says, so a test can pair a failing status with a
    // frame, or success with an empty one. `frameOut` must not be null.
    int32_t PrepareEffect(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                          const boost::shared_ptr<FrameStore>&, bool,
                          InterfaceRef<VF::IVideoFrame>* frameOut) override {
        Record(ProbeCall::Prepare, request, requester);
        *frameOut = frame;
        return result;
    }
    int32_t HintFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request, void*,
                      int32_t) override {
        Record(ProbeCall::Hint, request, requester);
        return result;
    }
    int32_t FetchCachedFrame(InterfaceRef<IRenderNode>* requester, const RenderRequest& request,
                             const boost::shared_ptr<FrameStore>&,
                             const boost::shared_ptr<FrameStore>&) override {
        Record(ProbeCall::Fetch, request, requester);
        return result;
    }

private:
    void Record(ProbeCall::Op op, const RenderRequest& request,
                InterfaceRef<IRenderNode>* requester) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The null test comes first so that the dereference after it is reached only with a real
        // pointer.
        calls_.push_back({op, request, requester, !requester || !*requester});
    }

    mutable std::mutex mutex_;
    std::vector<ProbeCall> calls_;
};

using ProbeNode = ProbeNodeOf<&kRenderNodeInterfaceID>;
/// Passes for a multicam node where only the interface identifier is asked.
using MultiCamLikeProbe = ProbeNodeOf<&kRenderNodeInterfaceID, &kMultiCamRenderNodeInterfaceID>;

/// A new probe holding one reference, and the probe itself.
template <class P = ProbeNode>
InterfaceRef<IRenderNode> MakeProbe(P** probe) {
    P* p = new P();
    *probe = p;
    // The reference taken here is the one the returned holder adopts. The raw pointer given to the
    // test carries none, so it is usable only while some reference keeps the node alive.
    p->AddRef();
    return InterfaceRef<IRenderNode>::Adopt(p);
}

}  // namespace rendering_test
