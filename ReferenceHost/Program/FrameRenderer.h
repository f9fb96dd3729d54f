// Renders single frames the way a host does: the segment covering the time gives the root
// render node, which is asked for the frame with RequestFrame; the frame store's completion
// tells when the host renders it started have all come back, and the render system's
// RenderFrame then prepares the frame. Every frame has a frame store of its own (a store
// serves one batch and only grows).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "FrameStore.h"
#include "MF/MediaFramework.h"
#include "ReferenceHost/Program/HostSession.h"
#include "ReferenceHost/Program/RgbImage.h"
#include "ReferenceHost/Program/SegmentTable.h"
#include "RenderRequest.h"
#include "SegmentInfo.h"
#include "VF/IVideoFrame.h"

namespace refhost::program {

/// How frames are asked for.
struct RenderSettings {
    uint32_t pixelFormat = MF::FourCC("bgra");  ///< host code put in every request
    bool acceptFormatList = false;  ///< let the host choose from the plug-in's format list
    bool describe = false;          ///< ask for the frame store's description text
    /// Frames are asked for at 1/resolution of the sequence's size (1, 2, 4 or 8), with the
    /// request's scale saying so, as a player's draft playback does.
    int32_t resolution = 1;
};

/// A frame that has been asked for and not yet prepared.
struct FrameJob {
    struct Completion;

    int64_t time = 0;
    bool covered = false;  ///< a segment record covers the time
    /// The render system the segment came from, kept alive (and used to prepare the frame)
    /// however often the session replaces its render system meanwhile.
    boost::shared_ptr<RenderSystem> system;
    SegmentInfo segment;  ///< holds the root while the job lives
    RenderRequest request;
    boost::shared_ptr<FrameStore> store;
    std::shared_ptr<Completion> completion;
    int32_t requestStatus = 0;  ///< what RequestFrame answered
};

/// One prepared frame.
struct FrameResult {
    int64_t time = 0;
    bool covered = false;
    SegmentRow segment;
    int32_t requestStatus = 0;
    int32_t status = 0;     ///< what RenderFrame answered
    bool hasFrame = false;  ///< the plug-in delivered a frame
    zubmediatypes::PixelFormat framePixelFormat;
    RgbImage image;           ///< the frame, or black at the sequence's size without one
    std::string description;  ///< RenderFrame's description text, when asked
    std::string error;        ///< why the frame failed; empty when it did not

    bool Failed() const { return !error.empty(); }
};

class FrameRenderer {
public:
    /// How long Wait gives the host's renders by default (the plug-in's own wait bound).
    static constexpr std::chrono::milliseconds kDefaultWait{15000};

    FrameRenderer(HostSession& session, RenderSettings settings);

    /// The request for the frame at `time` of `segment`: the sequence's frame (divided by the
    /// resolution) and pixel aspect, the segment time (time - start + offset), a render ID of its
    /// own.
    RenderRequest MakeRequest(int64_t time, const SegmentInfo& segment);

    /// Looks the segment up and asks its root for the frame into a new store whose
    /// completion counts the renders started. A time no record covers gives a job with
    /// `covered` false and nothing asked.
    FrameJob Start(int64_t time);
    /// Waits up to `bound` until every render the job started has come back; true when they
    /// have (at once when it started none, or RequestFrame failed).
    bool Wait(const FrameJob& job, std::chrono::milliseconds bound = kDefaultWait);
    /// The root's CancelFrame; 0 for a job without root.
    int32_t Cancel(const FrameJob& job);
    /// RenderFrame of the job's render system into a result. No frame with status 0 gives a
    /// black picture (when `convert`); a negative status, or a frame that cannot be converted,
    /// sets `error`.
    FrameResult Finish(const FrameJob& job, bool convert);

    /// Start, Wait and Finish of the frame at `time`.
    FrameResult Render(int64_t time);
    /// The same without the RGB picture: the plug-in's frame is handed back in `*frame` (null
    /// when it delivered none) for the caller to read in its own pixel format.
    FrameResult RenderFrame(int64_t time, InterfaceRef<VF::IVideoFrame>* frame);

private:
    FrameResult Finish(const FrameJob& job, bool convert, InterfaceRef<VF::IVideoFrame>* keep);

    HostSession& session_;
    RenderSettings settings_;
    std::atomic<int32_t> nextRenderID_{1};
};

}  // namespace refhost::program
