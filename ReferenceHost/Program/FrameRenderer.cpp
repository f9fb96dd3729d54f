/*
 * Turns a time on the timeline into a prepared frame in stages that share one FrameJob. Start
 * finds the segment and asks its root for the frame, Wait blocks until the work counted on the
 * job's frame store has come back, and Finish has the render system prepare the frame and fills in
 * the result. The stages belong in that order; Render and RenderFrame chain them for callers that
 * do nothing in between. A job carries its own render system, segment and store, so a replacement
 * in the session between stages does not disturb it.
 */
#include "ReferenceHost/Program/FrameRenderer.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "ReferenceHost/Program/TimeText.h"
#include "VF/IVideoFrame.h"

namespace refhost::program {

// Owned jointly by the job and the store's callback, so it lasts until both have let go. `done` is
// read and written only under `mutex`.
struct FrameJob::Completion {
    std::mutex mutex;
    std::condition_variable signal;
    bool done = false;
};

FrameRenderer::FrameRenderer(HostSession& session, RenderSettings settings)
    : session_(session), settings_(settings) {}

RenderRequest FrameRenderer::MakeRequest(int64_t time, const SegmentInfo& segment) {
    const SequenceFormat& format = session_.Format();
    RenderRequest request;
    request.time = time;
    // For a segment starting at 1000 with offset 300, time 1200 becomes segment time 1200 - 1000 +
    // 300 = 500.
    request.segmentTime = time - segment.start + segment.offset;
    // Values below 1 count as full size, which also rules out a division by zero. With divisor 4 a
    // 1920x1080 rectangle becomes 0, 0, 480, 270 and the scale 0.25; odd edges truncate, so 1081
    // at divisor 2 gives 540.
    const int32_t divisor = settings_.resolution > 1 ? settings_.resolution : 1;
    for (int i = 0; i < 4; ++i)
        request.frameRect[i] = request.renderRect[i] = format.frameRect[i] / divisor;
    request.scaleX = request.scaleY = 1.0f / static_cast<float>(divisor);
    request.pixelAspectRatio = format.pixelAspectRatio;
    request.pixelFormat = static_cast<int32_t>(settings_.pixelFormat);
    request.frameRate = zubmediatypes::FrameRate(format.frameDuration);
    request.frameDuration = format.frameDuration;
    request.describe = settings_.describe ? 1 : 0;
    request.acceptFormatList = settings_.acceptFormatList ? 1 : 0;
    // Only the distinctness of the numbers matters, not their order against other memory, so
    // relaxed is enough for concurrent callers.
    request.renderID = nextRenderID_.fetch_add(1, std::memory_order_relaxed);
    return request;
}

FrameJob FrameRenderer::Start(int64_t time) {
    FrameJob job;
    job.time = time;
    job.system = session_.SystemRef();
    job.covered = job.system->GetSegmentInfo(time, job.segment, false) == 0;
    if (!job.covered)
        return job;
    job.request = MakeRequest(time, job.segment);
    job.store = boost::shared_ptr<FrameStore>(new FrameStore());
    job.completion = std::make_shared<FrameJob::Completion>();
    // One unit for the asking itself, so that renders completing while RequestFrame runs
    // cannot end the count early; each render the plug-in starts adds one.
    const std::shared_ptr<FrameJob::Completion> completion = job.completion;
    // Must be set before RequestFrame, which may already finish renders. The callback captures the
    // completion and not the local job, because the job is returned by value.
    job.store->SetCompletion(
        [completion] {
            // Setting the flag under the mutex keeps the notification from falling between a
            // waiter's test and its sleep.
            std::lock_guard<std::mutex> lock(completion->mutex);
            completion->done = true;
            completion->signal.notify_all();
        },
        1);
    if (job.segment.root) {
        InterfaceRef<IRenderNode> requester;
        job.requestStatus = job.segment.root->RequestFrame(&requester, job.request, job.store);
    }
    // Gives back the initial unit. When no render was started, or the segment has no root, this is
    // what completes the job.
    job.store->EndWork();
    return job;
}

bool FrameRenderer::Wait(const FrameJob& job, std::chrono::milliseconds bound) {
    // A refused start is never counted back, so there is nothing to wait for.
    if (!job.completion || job.requestStatus < 0)
        return true;
    std::unique_lock<std::mutex> lock(job.completion->mutex);
    // The flag is tested before sleeping, so a job completed earlier returns at once and spurious
    // wake-ups are ignored. False means that the bound ran out first.
    return job.completion->signal.wait_for(lock, bound, [&] { return job.completion->done; });
}

int32_t FrameRenderer::Cancel(const FrameJob& job) {
    if (!job.segment.root)
        return 0;
    InterfaceRef<IRenderNode> requester;
    // The request and store are the ones Start passed to RequestFrame, so the root can match the
    // two calls.
    return job.segment.root->CancelFrame(&requester, job.request, job.store);
}

FrameResult FrameRenderer::Finish(const FrameJob& job, bool convert) {
    return Finish(job, convert, nullptr);
}

// A negative requestStatus is only recorded here; RenderFrame is still called, and its own status
// decides whether the result carries an error.
FrameResult FrameRenderer::Finish(const FrameJob& job, bool convert,
                                  InterfaceRef<VF::IVideoFrame>* keep) {
    FrameResult result;
    result.time = job.time;
    result.covered = job.covered;
    result.requestStatus = job.requestStatus;
    const SequenceFormat& format = session_.Format();
    if (!job.covered) {
        result.error = "no segment covers " + FormatTimecode(job.time, format.frameDuration);
        return result;
    }
    result.segment = RowOf(job.segment);
    InterfaceRef<VF::IVideoFrame> frame;
    std::string description;
    // This rectangle is already divided by the resolution, so a black picture gets the reduced
    // size too.
    const int32_t* fit = job.request.frameRect;
    result.status = job.system->RenderFrame(job.segment.root, job.request, job.store, &frame,
                                            nullptr, settings_.describe ? &description : nullptr,
                                            fit[0], fit[1], fit[2], fit[3]);
    result.description = std::move(description);
    result.hasFrame = static_cast<bool>(frame);
    if (result.status < 0) {
        result.error =
            "the plug-in could not render the frame (status " + std::to_string(result.status) + ")";
        return result;
    }
    if (!frame) {
        // Gaps and missing media come from a source that delivers no frame: black.
        if (convert)
            result.image = RgbImage::Black(fit[2] - fit[0], fit[3] - fit[1]);
        return result;
    }
    result.framePixelFormat = frame->GetPixelFormat();
    if (keep != nullptr)
        *keep = frame;
    std::string why;
    // A failed conversion leaves `hasFrame` true and `status` as it was; only `error` shows it.
    if (convert && !FrameToRgb(*frame, &result.image, &why))
        result.error = why;
    return result;
}

FrameResult FrameRenderer::Render(int64_t time) {
    const FrameJob job = Start(time);
    // The answer of Wait is not used: once the bound has passed, Finish runs all the same and
    // reports what RenderFrame makes of the job.
    Wait(job);
    return Finish(job, true);
}

FrameResult FrameRenderer::RenderFrame(int64_t time, InterfaceRef<VF::IVideoFrame>* frame) {
    const FrameJob job = Start(time);
    Wait(job);
    return Finish(job, false, frame);
}

}  // namespace refhost::program
