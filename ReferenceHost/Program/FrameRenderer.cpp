#include "ReferenceHost/Program/FrameRenderer.h"

#include <chrono>
#include <cstring>

#include "ReferenceHost/Program/TimeText.h"
#include "VF/IVideoFrame.h"

namespace refhost::program {

FrameRenderer::FrameRenderer(HostSession& session, RenderSettings settings)
    : session_(session), settings_(settings) {}

RenderRequest FrameRenderer::MakeRequest(int64_t time, const SegmentInfo& segment) {
    const SequenceFormat& format = session_.Format();
    RenderRequest request;
    request.time = time;
    request.segmentTime = time - segment.start + segment.offset;
    std::memcpy(request.frameRect, format.frameRect, sizeof request.frameRect);
    std::memcpy(request.renderRect, format.frameRect, sizeof request.renderRect);
    request.pixelAspectRatio = format.pixelAspectRatio;
    request.pixelFormat = static_cast<int32_t>(settings_.pixelFormat);
    request.frameRate = zubmediatypes::FrameRate(format.frameDuration);
    request.frameDuration = format.frameDuration;
    request.describe = settings_.describe ? 1 : 0;
    request.acceptFormatList = settings_.acceptFormatList ? 1 : 0;
    request.renderID = nextRenderID_.fetch_add(1, std::memory_order_relaxed);
    return request;
}

bool FrameRenderer::Lookup(int64_t time, SegmentInfo* out) {
    return session_.System().GetSegmentInfo(time, *out, false) == 0;
}

int32_t FrameRenderer::Request(const SegmentInfo& segment, const RenderRequest& request,
                               const boost::shared_ptr<FrameStore>& store) {
    if (!segment.root) return 0;
    InterfaceRef<IRenderNode> requester;
    return segment.root->RequestFrame(&requester, request, store);
}

int32_t FrameRenderer::Cancel(const SegmentInfo& segment, const RenderRequest& request,
                              const boost::shared_ptr<FrameStore>& store) {
    if (!segment.root) return 0;
    InterfaceRef<IRenderNode> requester;
    return segment.root->CancelFrame(&requester, request, store);
}

void FrameRenderer::Prepare(const SegmentInfo& segment, const RenderRequest& request,
                            const boost::shared_ptr<FrameStore>& store, bool convert,
                            FrameResult* result) {
    InterfaceRef<VF::IVideoFrame> frame;
    std::string description;
    const int32_t* fit = request.frameRect;
    result->status =
        session_.System().RenderFrame(segment.root, request, store, &frame, nullptr,
                                      settings_.describe ? &description : nullptr, fit[0],
                                      fit[1], fit[2], fit[3]);
    result->description = std::move(description);
    result->hasFrame = static_cast<bool>(frame);
    if (result->status < 0) {
        result->error = "the plug-in could not render the frame (status " +
                        std::to_string(result->status) + ")";
        return;
    }
    if (!frame) {
        // Gaps and missing media come from a source that delivers no frame: black.
        if (convert) {
            const SequenceFormat& format = session_.Format();
            result->image = RgbImage::Black(format.Width(), format.Height());
        }
        return;
    }
    result->framePixelFormat = frame->GetPixelFormat();
    if (!convert) return;
    std::string why;
    if (!FrameToRgb(*frame, &result->image, &why)) result->error = why;
}

FrameResult FrameRenderer::Render(int64_t time) {
    FrameResult result;
    result.time = time;
    SegmentInfo segment;
    result.covered = Lookup(time, &segment);
    if (!result.covered) {
        result.error = "no segment covers " +
                       FormatTimecode(time, session_.Format().frameDuration);
        return result;
    }
    result.segment = RowOf(segment);
    const auto start = std::chrono::steady_clock::now();
    const RenderRequest request = MakeRequest(time, segment);
    const auto store = boost::shared_ptr<FrameStore>(new FrameStore());
    result.requestStatus = Request(segment, request, store);
    Prepare(segment, request, store, true, &result);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace refhost::program
