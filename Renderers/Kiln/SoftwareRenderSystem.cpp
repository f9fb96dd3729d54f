#include "Kiln/SoftwareRenderSystem.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>

#include <boost/pointer_cast.hpp>

#include "Kiln/AcceleratedRendererCalls.h"
#include "Kiln/BaseHostRenderNode.h"
#include "Kiln/BlackVideoSourceNode.h"
#include "RenderNodes/RenderNodeInterfaces.h"
#include "FrameStore.h"
#include "Kiln/MatchingClipNode.h"
#include "Kiln/MultiCamRenderNode.h"
#include "RenderNodes/BoundaryGuard.h"
#include "RenderNodes/NodeTypeNames.h"
#include "HostRender/RectArithmetic.h"
#include "RenderNodes/RenderNodeFactory.h"
#include "HostRender/SWHostRenderSubtree.h"
#include "Timeline/Timeline.h"
#include "zubcore/RecursiveMutex.h"

namespace Kiln {

namespace {

// `extent` scaled and truncated toward zero; a product that is not a finite int32 gives
// `unchanged`, the edges' own (wrapped) extent, which leaves the edge where it was.
int32_t ScaleExtent(double extent, double scale, int32_t unchanged) {
    const double scaled = std::trunc(extent * scale);
    if (!std::isfinite(scaled) || scaled < std::numeric_limits<int32_t>::min() ||
        scaled > std::numeric_limits<int32_t>::max())
        return unchanged;
    return static_cast<int32_t>(scaled);
}

// Shrinks `rect` (left, top, right, bottom) to fit the fit rectangle's size, keeping its
// aspect and its top-left corner; never enlarges it. A negative ratio (one rectangle turned
// inside out, the other not) fits into no area and gives the scale 0: taken as it is, it
// would flip the rectangle and could enlarge it without bound.
void FitRequestRect(int32_t (&rect)[4], int32_t fitLeft, int32_t fitTop, int32_t fitRight,
                    int32_t fitBottom) {
    const double width = static_cast<double>(rect[2]) - rect[0];
    const double height = static_cast<double>(rect[3]) - rect[1];
    const double fitWidth = static_cast<double>(fitRight) - fitLeft;
    const double fitHeight = static_cast<double>(fitBottom) - fitTop;
    // A comparison that is not true (a zero size gives an infinite or NaN ratio) keeps the
    // scale reached so far.
    double scale = 1.0;
    for (const double ratio : {fitWidth / width, fitHeight / height}) {
        if (ratio < 0)
            scale = 0;
        else if (ratio < scale)
            scale = ratio;
    }
    rect[2] = WrappedEdge(rect[0], ScaleExtent(width, scale, WrappedExtent(rect[0], rect[2])));
    rect[3] = WrappedEdge(rect[1], ScaleExtent(height, scale, WrappedExtent(rect[1], rect[3])));
}

// The software render system: the render node factory, the sequence's Timeline, and a
// display name.
class Kiln : public RenderSystem {
public:
    Kiln(int timelineID, bool alternateAcquire, const char* acquireQualifier,
         unsigned int sequenceCodec, const boost::shared_ptr<RenderSystem>& previous)
        : name_("Software Render System") {
        char rendererID[kRendererIDTextSize];
        if (GetActiveRendererID(rendererID) >= 0) {
            const std::string rendererName = GetRendererDisplayName(rendererID);
            if (!rendererName.empty())
                name_ = rendererName;
        }

        // The Timeline may build render trees inside its constructor, so every creator is
        // in place before it is made.
        factory_.RegisterCreator(NodeTypeNames::kMulticamRenderNode,
                                 &CreateNodeOf<MultiCamRenderNode>);
        factory_.RegisterCreator(NodeTypeNames::kBlackVideoSource,
                                 &CreateNodeOf<BlackVideoSourceNode>);
        factory_.RegisterCreator(NodeTypeNames::kHostRenderClip, &CreateNodeOf<MatchingClipNode>);
        factory_.RegisterCreator(NodeTypeNames::kHostRenderSubtree,
                                 &CreateNodeOf<SWHostRenderSubtree>);
        factory_.RegisterCreator(NodeTypeNames::kHostRenderSource,
                                 &CreateNodeOf<BaseHostRenderNode>);

        boost::shared_ptr<Timeline> predecessor;
        if (const boost::shared_ptr<Kiln> earlier = boost::dynamic_pointer_cast<Kiln>(previous))
            predecessor = earlier->timeline_;

        timeline_.reset(new Timeline(timelineID, alternateAcquire, acquireQualifier, sequenceCodec,
                                     boost::shared_ptr<void>(), predecessor,
                                     factory_.BindCreateRenderNode(),
                                     factory_.BindCanCreateRenderNode()));
    }

    // Members go in reverse order: the Timeline, which holds functions bound to the factory,
    // before the factory.
    ~Kiln() override = default;

    // Every operation is a host entry: a failure inside answers as the operation's failure.
    zubcore::Guid GetRenderSystemGuid() override { return zubcore::Guid(); }
    int32_t UpdateTimeline() override {
        return GuardedStatus([&] { return timeline_->UpdateTimeline(); });
    }
    zubcore::Guid GetSegmentsHash() override {
        return GuardedCall(zubcore::Guid(), [&] { return timeline_->GetSegmentsHash(); });
    }
    int32_t GetSegmentInfo(zubmediatypes::TickTime time, SegmentInfo& out, bool detailed) override {
        return GuardedStatus([&] { return timeline_->GetSegmentInfo(time, out, detailed); });
    }
    int32_t GetSequenceFormat(int32_t* frameRect, zubmediatypes::PixelAspectRatio& par,
                              int64_t& frameDuration, int32_t& fieldType) override {
        return GuardedStatus(
            [&] { return timeline_->GetSequenceFormat(frameRect, par, frameDuration, fieldType); });
    }
    void ReservedOperationA() override {}
    void ReservedOperationB() override {}

    int32_t RenderFrame(const InterfaceRef<IRenderNode>& node, const RenderRequest& request,
                        const boost::shared_ptr<FrameStore>& store,
                        InterfaceRef<VF::IVideoFrame>* frameOut, void*, std::string* description,
                        int32_t fitLeft, int32_t fitTop, int32_t fitRight,
                        int32_t fitBottom) override {
        return GuardedStatus([&] {
            return Render(node, request, store, frameOut, description, fitLeft, fitTop, fitRight,
                          fitBottom);
        });
    }

private:
    int32_t Render(const InterfaceRef<IRenderNode>& node, const RenderRequest& request,
                   const boost::shared_ptr<FrameStore>& store,
                   InterfaceRef<VF::IVideoFrame>* frameOut, std::string* description,
                   int32_t fitLeft, int32_t fitTop, int32_t fitRight, int32_t fitBottom) {
        RenderRequest copy = request;
        int32_t result = 0;
        if (node) {
            void* multicam = nullptr;
            if (node->QueryInterface(kMultiCamRenderNodeInterfaceID, &multicam) == 0 && multicam)
                FitRequestRect(copy.frameRect, fitLeft, fitTop, fitRight, fitBottom);
            InterfaceRef<IRenderNode> requester;
            result = node->PrepareEffect(&requester, copy, store, true, frameOut);
        }
        if (description) {
            std::string text = name_ + "\n\n" + *description;
            if (store) {
                zubcore::RecursiveMutexLock lock(store->Mutex(), "Kiln::RenderFrame");
                text += store->GetDescription();
            }
            *description = std::move(text);
        }
        return result;
    }

    std::string name_;
    RenderNodeFactory factory_;
    boost::shared_ptr<Timeline> timeline_;
};

}  // namespace

boost::shared_ptr<RenderSystem> MakeSoftwareRenderSystem(
    int timelineID, bool alternateAcquire, const char* acquireQualifier, unsigned int sequenceCodec,
    const boost::shared_ptr<RenderSystem>& previous) {
    return boost::shared_ptr<RenderSystem>(
        new Kiln(timelineID, alternateAcquire, acquireQualifier, sequenceCodec, previous));
}

}  // namespace Kiln
