// Renders single frames the way a host does: the segment covering the time gives the root
// render node, which is asked for the frame with RequestFrame and then rendered through the
// render system's RenderFrame, each frame with a frame store of its own (a store serves one
// batch and only grows).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "FrameStore.h"
#include "MF/MediaFramework.h"
#include "ReferenceHost/Program/HostSession.h"
#include "ReferenceHost/Program/RgbImage.h"
#include "ReferenceHost/Program/SegmentTable.h"
#include "RenderRequest.h"
#include "SegmentInfo.h"

namespace refhost::program {

/// How frames are asked for.
struct RenderSettings {
    uint32_t pixelFormat = MF::FourCC("bgra");  ///< host code put in every request
    bool acceptFormatList = false;  ///< let the host choose from the plug-in's format list
    bool describe = false;          ///< ask for the frame store's description text
};

/// One rendered frame.
struct FrameResult {
    int64_t time = 0;
    bool covered = false;  ///< a segment record covers the time
    SegmentRow segment;
    int32_t requestStatus = 0;  ///< what RequestFrame answered
    int32_t status = 0;         ///< what RenderFrame answered
    bool hasFrame = false;      ///< the plug-in delivered a frame
    zubmediatypes::PixelFormat framePixelFormat;
    RgbImage image;           ///< the frame, or black at the sequence's size without one
    std::string description;  ///< RenderFrame's description text, when asked
    std::string error;        ///< why the frame failed; empty when it did not
    double seconds = 0;       ///< wall time of RequestFrame and RenderFrame together

    bool Failed() const { return !error.empty(); }
};

class FrameRenderer {
public:
    FrameRenderer(HostSession& session, RenderSettings settings);

    /// The request for the frame at `time` of `segment`: the sequence's frame and pixel
    /// aspect, the segment time (time - start + offset), a render ID of its own.
    RenderRequest MakeRequest(int64_t time, const SegmentInfo& segment);
    /// The record covering `time`; false when none does.
    bool Lookup(int64_t time, SegmentInfo* out);

    /// The root's RequestFrame for `request` into `store`; 0 for a record without root.
    int32_t Request(const SegmentInfo& segment, const RenderRequest& request,
                    const boost::shared_ptr<FrameStore>& store);
    /// The root's CancelFrame; 0 for a record without root.
    int32_t Cancel(const SegmentInfo& segment, const RenderRequest& request,
                   const boost::shared_ptr<FrameStore>& store);
    /// RenderFrame into `result` (status, frame, picture, description). No frame with status
    /// 0 gives a black picture; a negative status or a frame that cannot be converted sets
    /// result->error.
    void Prepare(const SegmentInfo& segment, const RenderRequest& request,
                 const boost::shared_ptr<FrameStore>& store, bool convert, FrameResult* result);

    /// Lookup, Request and Prepare of the frame at `time` with a new store.
    FrameResult Render(int64_t time);

private:
    HostSession& session_;
    RenderSettings settings_;
    std::atomic<int32_t> nextRenderID_{1};
};

}  // namespace refhost::program
