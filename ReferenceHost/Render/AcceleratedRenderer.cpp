/*
 * Answers the accelerated render suite's calls: it keeps the ID and name of at most one active
 * renderer, issues and releases renderer handles through the host's handle table, and turns a
 * render record into a job for the shared queue. Open, Close, Start and Cancel ask the render
 * controls whether to refuse the call, and hand back the refusal's status as it is. mutex_ guards
 * just active_, id_ and name_, and is let go before the handle table or the queue is called. IDs
 * are compared in canonical form, so letter case does not matter.
 */
#include "ReferenceHost/Render/AcceleratedRenderer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "HostResults.h"
#include "ReferenceHost/Render/RenderControls.h"
#include "ReferenceHost/Render/RenderJobQueue.h"
#include "ReferenceHost/Render/RenderFrameCache.h"
#include "ReferenceHost/Suites/Host.h"
#include "zubcore/Guid.h"

namespace refhost {

namespace {

constexpr char kNilRendererID[] = "00000000-0000-0000-0000-000000000000";

// The upper-case form of a GUID text, or "" for text that is no GUID or the nil GUID.
std::string Canonical(const char* text, size_t length) {
    const zubcore::Guid guid = zubcore::Guid::StringToGUID(text, length);
    return guid.IsNull() ? std::string() : FrameKeyText(guid);
}

}  // namespace

AcceleratedRenderer::AcceleratedRenderer(RenderJobQueue& queue, RenderControls& controls)
    : queue_(queue), controls_(controls) {}

void AcceleratedRenderer::SetActive(const std::string& rendererIDText, const std::u16string& name) {
    // The length is tested first because Canonical is told to read 36 characters. The checks run
    // before anything is stored, so a throw leaves the previously active renderer in place.
    const std::string id =
        rendererIDText.size() == 36 ? Canonical(rendererIDText.data(), 36) : std::string();
    if (id.empty()) {
        throw std::invalid_argument("accelerated renderer ID \"" + rendererIDText +
                                    "\" is not 36 characters of non-zero GUID text");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    active_ = true;
    id_ = id;
    name_ = name;
}

void AcceleratedRenderer::ClearActive() {
    std::lock_guard<std::mutex> lock(mutex_);
    active_ = false;
    id_.clear();
    name_.clear();
}

int32_t AcceleratedRenderer::GetActiveRendererID(char* rendererID) {
    if (rendererID == nullptr)
        return kBadHandle;
    std::lock_guard<std::mutex> lock(mutex_);
    // With no active renderer the caller still gets a well-formed ID, the all-zero one, and
    // success.
    const std::string& id = active_ ? id_ : std::string(kNilRendererID);
    // 36 characters and the terminator: the caller's buffer must hold 37 bytes.
    std::memcpy(rendererID, id.c_str(), 37);
    return 0;
}

int32_t AcceleratedRenderer::GetRendererName(const char* rendererID, char16_t* name) {
    if (rendererID == nullptr || name == nullptr)
        return kBadHandle;
    // strnlen stops at 36, so a 36-character ID needs no terminator and anything after it is
    // ignored.
    const std::string id = Canonical(rendererID, strnlen(rendererID, 36));
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before the ID is compared, so that a mismatch leaves an empty name and not old
    // buffer contents.
    name[0] = 0;
    if (!active_ || id != id_)
        return kBadHandle;
    // One unit is kept for the terminator: a name of kRendererNameLength units or more is cut to
    // kRendererNameLength - 1.
    const size_t n = std::min<size_t>(name_.size(), kRendererNameLength - 1);
    std::copy(name_.begin(), name_.begin() + static_cast<ptrdiff_t>(n), name);
    name[n] = 0;
    return 0;
}

int32_t AcceleratedRenderer::Open(Host& host, const char* pluginID, uint32_t* handle) {
    if (pluginID == nullptr || handle == nullptr)
        return kBadHandle;
    *handle = 0;
    int32_t status = 0;
    if (controls_.Refused(AcceleratedCall::Open, &status))
        return status;
    const std::string id = Canonical(pluginID, strnlen(pluginID, 36));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // No active renderer is a plain failure; an ID that differs from the active one is a bad
        // handle. id_ is never empty while active_ is set, so text that Canonical turns into ""
        // cannot match.
        if (!active_)
            return kResultFailure;
        if (id != id_)
            return kBadHandle;
    }
    *handle = static_cast<uint32_t>(host.Handles().Issue(HandleKind::RendererHandle));
    return 0;
}

int32_t AcceleratedRenderer::Close(Host& host, uint32_t handle) {
    // The handle is released before the controls are asked, so a refused Close still uses it up
    // and a second Close of it gets kBadHandle.
    if (host.Handles().Release(HandleKind::RendererHandle, handle, nullptr,
                               "accelerated renderer slot 2") != ReleaseOutcome::Released) {
        return kBadHandle;
    }
    int32_t status = 0;
    return controls_.Refused(AcceleratedCall::Close, &status) ? status : 0;
}

int32_t AcceleratedRenderer::Start(Host& host, uint32_t handle, AcceleratedRenderRecord* record,
                                   const std::vector<uint32_t>& supported) {
    if (record == nullptr)
        return kBadHandle;
    // An unknown handle is recorded as a problem even when the controls would have refused the
    // call, because this check comes first. active_ is not consulted: a handle opened earlier
    // still starts renders after ClearActive.
    if (!host.Handles().Find(HandleKind::RendererHandle, handle)) {
        host.Handles().RecordProblem("accelerated renderer slot 3: unknown renderer handle " +
                                     std::to_string(handle));
        return kBadHandle;
    }
    int32_t status = 0;
    if (controls_.Refused(AcceleratedCall::Start, &status))
        return status;
    // Copied out field by field: the record is packed.
    const int64_t time = record->time;
    const int32_t width = record->width;
    const int32_t height = record->height;
    const uint32_t code = static_cast<uint32_t>(record->pixelFormat);
    const AcceleratedRenderCompletionFunction adapter = record->completion;
    // A missing completion function or a side outside 1 to kMaxRenderSide is answered like a bad
    // handle: 0 x 1080 fails here, before a job exists. An unsupported pixel format gets
    // kResultFailure below instead.
    if (adapter == nullptr || width <= 0 || height <= 0 || width > kMaxRenderSide ||
        height > kMaxRenderSide) {
        return kBadHandle;
    }
    if (std::find(supported.begin(), supported.end(), code) == supported.end()) {
        return kResultFailure;
    }
    auto job = std::make_shared<RenderJob>();
    {
        // The lock covers reading name_ for the picture's content. The job keeps the content made
        // here, so a later SetActive affects only later renders.
        std::lock_guard<std::mutex> lock(mutex_);
        job->picture.layers.push_back(
            {AcceleratedPictureContent(name_, time), SequenceModel::kNoNode, kFullShare});
    }
    job->width = width;
    job->height = height;
    job->code = code;
    job->pixelAspectRatio = {record->parNumerator, record->parDenominator};
    job->adapter = adapter;
    job->context = record->completionContext;
    job->info.kind = RenderRecord::Kind::Accelerated;
    job->info.time = time;
    return queue_.Launch(host, std::move(job), nullptr, record);
}

int32_t AcceleratedRenderer::Cancel(Host& host, uint32_t handle, uint32_t renderID) {
    if (!host.Handles().Find(HandleKind::RendererHandle, handle)) {
        host.Handles().RecordProblem("accelerated renderer slot 4: unknown renderer handle " +
                                     std::to_string(handle));
        return kBadHandle;
    }
    int32_t status = 0;
    if (controls_.Refused(AcceleratedCall::Cancel, &status))
        return status;
    // The handle only has to be a live one; it is not passed on, and the queue finds the render by
    // renderID alone.
    return queue_.Cancel(renderID);
}

}  // namespace refhost
