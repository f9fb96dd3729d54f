// The host's render-system interface: a virtual destructor followed by eight operations, in
// this order of virtual slots.
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "IRenderNode.h"
#include "RenderRequest.h"
#include "SegmentInfo.h"
#include "zubcore/Guid.h"
#include "zubmediatypes/PixelAspectRatio.h"
#include "zubmediatypes/TickTime.h"

class RenderSystem {
public:
    virtual ~RenderSystem() = default;
    virtual zubcore::Guid GetRenderSystemGuid() = 0;
    /// Reads the sequence from the host; 0 or the update's failure code.
    virtual int32_t UpdateTimeline() = 0;
    virtual zubcore::Guid GetSegmentsHash() = 0;
    /// 0 and the record covering `time`, or 11 when no segment covers it.
    virtual int32_t GetSegmentInfo(zubmediatypes::TickTime time, SegmentInfo& out,
                                   bool detailed) = 0;
    /// 0, or 99 when no sequence format has been read yet.
    virtual int32_t GetSequenceFormat(int32_t* frameRect, zubmediatypes::PixelAspectRatio& par,
                                      int64_t& frameDuration, int32_t& fieldType) = 0;
    virtual void ReservedOperationA() = 0;
    virtual void ReservedOperationB() = 0;
    /// Renders `node` on the host's behalf into *frameOut; extends *description when given.
    virtual int32_t RenderFrame(const InterfaceRef<IRenderNode>& node, const RenderRequest& request,
                                const boost::shared_ptr<FrameStore>& store,
                                InterfaceRef<VF::IVideoFrame>* frameOut, void* ignored,
                                std::string* description, int32_t fitLeft, int32_t fitTop,
                                int32_t fitRight, int32_t fitBottom) = 0;
};
