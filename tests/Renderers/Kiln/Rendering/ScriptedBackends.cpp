/*
 * Plays the host's side of rendering, so that tests decide when and how each render ends. A start
 * is recorded with its callback and given a render ID; completing it makes a solid-coloured frame
 * if one is wanted, releases the ID and calls the callback with the mutex free. The render backend
 * can also complete by itself, inside the start call or on worker threads, while the accelerated
 * one waits for the test. Frames are entered in the host's handle table when made, and disposal
 * succeeds only for frames found there.
 */
#include "ScriptedBackends.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "HostResults.h"
#include "MF/MediaFramework.h"
#include "ReferenceHost/Suites/HandleTable.h"
#include "VF/QPixBuffer.h"

namespace rendering_test {

using refhost::HandleKind;

QPixHandle MakeTrackedFrame(refhost::Host& host, int32_t width, int32_t height,
                            zubmediatypes::PixelFormat format, const std::string& name,
                            const uint8_t (&fill)[4]) {
    QPixHandle frame = VF::CreateQPix(width, height, format, name);
    // A failed creation returns null before anything is tracked, so no handle is left to release.
    if (!frame)
        return nullptr;
    uint8_t* pixels = VF::QPixPixels(frame);
    const int32_t rowBytes = VF::QPixRowBytes(frame);
    // Rows are stepped by rowBytes, since a row may be longer than width * 4. With rowBytes 256,
    // pixel (2, 1) starts at byte 1 * 256 + 2 * 4 = 264. The format must use four bytes per pixel.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            std::memcpy(pixels + y * rowBytes + x * 4, fill, 4);
    // The pointer value is the handle's identity; TrackingQPixBackend::Dispose releases it under
    // the same kind and value.
    host.Handles().Track(HandleKind::FrameBuffer, reinterpret_cast<uintptr_t>(frame));
    return frame;
}

// Gives each node a recognisable colour, wrapping at 256. Node 1 gives 53, 75, 55, 255; for node 7
// the first byte is 16 + 259 = 275, stored as 19. The multipliers are odd, so colours repeat only
// for IDs that differ by a multiple of 256.
void FillFor(uint32_t nodeID, uint8_t (&fill)[4]) {
    fill[0] = static_cast<uint8_t>(16 + nodeID * 37);
    fill[1] = static_cast<uint8_t>(64 + nodeID * 11);
    fill[2] = static_cast<uint8_t>(32 + nodeID * 23);
    fill[3] = 255;
}

// ---- render suite -----------------------------------------------------------------------

ScriptedRenderBackend::ScriptedRenderBackend(CompletionMode mode, int completionThreads)
    : mode_(mode) {
    // The other modes start no threads, which leaves the destructor nothing to join. workers_ is
    // declared last in the class, so the mutex, condition and queue exist before the first worker
    // touches them.
    if (mode_ == CompletionMode::Threaded)
        for (int i = 0; i < completionThreads; ++i)
            workers_.emplace_back([this] { Worker(); });
}

ScriptedRenderBackend::~ScriptedRenderBackend() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a worker cannot test its wait condition, miss the change and
        // then sleep through the notification.
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

std::vector<StartedRender> ScriptedRenderBackend::Starts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<StartedRender>(starts_.begin(), starts_.end());
}

size_t ScriptedRenderBackend::StartCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_.size();
}

std::vector<uint32_t> ScriptedRenderBackend::Cancels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancels_;
}

// Only notes the request. The render stays pending, and its callback still runs when the start is
// completed.
int32_t ScriptedRenderBackend::CancelRender(refhost::Host&, uint32_t renderID) {
    std::lock_guard<std::mutex> lock(mutex_);
    cancels_.push_back(renderID);
    return 0;
}

int32_t ScriptedRenderBackend::StartNodeRender(refhost::Host& host,
                                               const refhost::NodeRenderStart& start) {
    StartedRender s;
    s.slot = kVideoSegmentRenderSuite_StartNodeRender;
    s.requestRenderID = start.requestRenderID;
    s.nodeID = start.nodeID;
    s.time = start.time;
    s.segmentTime = start.segmentTime;
    s.frameDuration = start.frameDuration;
    s.width = start.width;
    s.height = start.height;
    s.parNumerator = start.parNumerator;
    s.parDenominator = start.parDenominator;
    // The options are copied because the render may be completed long after this call; without
    // options the zeroed record stays.
    if (start.options)
        s.options = *start.options;
    s.completion = start.completion;
    s.context = start.context;
    s.hostFlag = start.hostFlag;
    return Start(host, s, start.format, start.renderID);
}

int32_t ScriptedRenderBackend::StartOperatorRender(refhost::Host& host,
                                                   const refhost::OperatorRenderStart& start) {
    StartedRender s;
    s.slot = kVideoSegmentRenderSuite_StartOperatorRender;
    s.requestRenderID = start.requestRenderID;
    // The owner's ID stands in for the node, so the frame colour and failingNodeID follow the
    // owner, not the operator.
    s.nodeID = start.ownerNodeID;
    s.reserved32 = start.reserved32;
    s.operatorPosition = start.operatorPosition;
    s.time = start.time;
    s.segmentTime = start.segmentTime;
    s.frameDuration = start.frameDuration;
    s.width = start.width;
    s.height = start.height;
    s.parNumerator = start.parNumerator;
    s.parDenominator = start.parDenominator;
    s.reserved64 = start.reserved64;
    if (start.options)
        s.options = *start.options;
    s.completion = start.completion;
    s.context = start.context;
    s.hostFlag = start.hostFlag;
    return Start(host, s, start.format, start.renderID);
}

int32_t ScriptedRenderBackend::Start(refhost::Host& host, StartedRender s,
                                     const FrameFormatDescriptor* format, uint32_t* renderID) {
    // Loaded once, so the value tested is the value returned. A refused start leaves no record,
    // issues no render ID and does not write *renderID.
    const int32_t status = startStatus.load();
    if (status < 0)
        return status;
    // Without a descriptor the format list stays empty and the size 0; Deliver then falls back to
    // BGRA and a 1x1 frame.
    if (format) {
        s.formats.assign(format->pixelFormats, format->pixelFormats + format->pixelFormatCount);
        s.frameWidth = format->width;
        s.frameHeight = format->height;
    }
    // The ID is issued and handed to the caller before the start is recorded, so a completion on a
    // worker or inside this call finds it already set.
    s.renderID = static_cast<uint32_t>(host.Handles().Issue(HandleKind::RenderID));
    *renderID = s.renderID;
    size_t index;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        host_ = &host;
        // Entries are never removed from starts_, so this index names the same start for the life
        // of the backend.
        index = starts_.size();
        starts_.push_back(s);
        if (mode_ == CompletionMode::Threaded)
            queue_.push_back(index);
    }
    if (mode_ == CompletionMode::Threaded)
        changed_.notify_one();
    // Runs after the mutex is released, because Take and Deliver lock it again and the callback
    // may start another render.
    if (mode_ == CompletionMode::Inline && Take(index))
        DeliverAutomatic(index);
    return 0;
}

// Claims a start so that just one caller delivers it, even when a worker and the test race for it.
// `completed` therefore means claimed; completedCount_ tells how many callbacks have returned.
bool ScriptedRenderBackend::Take(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= starts_.size() || starts_[index].completed)
        return false;
    starts_[index].completed = true;
    return true;
}

// Works from a copy taken under the mutex and runs the callback unlocked, so the callback may call
// back into this backend. The caller must have claimed the index with Take.
void ScriptedRenderBackend::Deliver(size_t index, int32_t status, bool withFrame) {
    StartedRender s;
    refhost::Host* host;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s = starts_[index];
        host = host_;
    }
    QPixHandle frame = nullptr;
    if (withFrame) {
        uint8_t fill[4];
        FillFor(s.nodeID, fill);
        const uint32_t code = s.formats.empty() ? MF::FourCC("bgra") : s.formats[0];
        // Sizes below 1 are raised to 1, so a 0x0 descriptor still gets a real frame.
        frame = MakeTrackedFrame(*host, std::max(s.frameWidth, 1), std::max(s.frameHeight, 1),
                                 MF::SDKToBEPixelFormat(code), std::string(), fill);
    }
    // The ID is released before the callback, so it is no longer outstanding when the receiver
    // learns of the result.
    host->Handles().Release(HandleKind::RenderID, s.renderID, nullptr, "render completion");
    s.completion(frame, s.context, status);
    {
        // Counted only after the callback has returned, so a waiter that sees the count knows that
        // the callback is over.
        std::lock_guard<std::mutex> lock(mutex_);
        ++completedCount_;
    }
    changed_.notify_all();
}

// An index that is out of range or already claimed is ignored without a report.
void ScriptedRenderBackend::Complete(size_t index, int32_t status, bool withFrame) {
    if (Take(index))
        Deliver(index, status, withFrame);
}

// In threaded mode both arguments are ignored, since the workers take their outcome from the
// automatic settings.
void ScriptedRenderBackend::CompleteAll(int32_t status, bool withFrame) {
    if (mode_ == CompletionMode::Threaded) {
        std::unique_lock<std::mutex> lock(mutex_);
        // An empty queue is not enough: a worker removes an index before delivering it, so the
        // delivered count must also reach the number of starts.
        changed_.wait(lock, [this] { return queue_.empty() && completedCount_ == starts_.size(); });
        return;
    }
    // StartCount() is read again on each pass, so renders started by a callback during this loop
    // are completed too.
    for (size_t i = 0; i < StartCount(); ++i)
        Complete(i, status, withFrame);
}

// There is no timeout; the call blocks for good if fewer than `count` renders are ever delivered.
void ScriptedRenderBackend::WaitForCompletions(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return completedCount_ >= count; });
}

// Each worker takes one index at a time and delays it by 200 to 999 microseconds. Start 1 waits
// 200 + 7919 % 800 = 919 and start 2 waits 838, so with several workers completions can arrive out
// of start order.
void ScriptedRenderBackend::Worker() {
    for (;;) {
        size_t index;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Tests the queue rather than stopping_, so renders still queued at shutdown are
            // delivered before the threads end.
            if (queue_.empty())
                return;
            index = queue_.front();
            queue_.pop_front();
        }
        // A little latency so that preparations really wait.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + (index * 7919) % 800));
        // The claim fails if the test completed this start by hand during the delay.
        if (Take(index))
            DeliverAutomatic(index);
    }
}

void ScriptedRenderBackend::DeliverAutomatic(size_t index) {
    uint32_t nodeID;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        nodeID = starts_[index].nodeID;
    }
    // Zero means that no node is set to fail, so node 0 must not match it. A matching node gets
    // status 1 and no frame, whatever the general completion settings say.
    if (nodeID != 0 && nodeID == failingNodeID.load())
        Deliver(index, 1, false);
    else
        Deliver(index, completionStatus.load(), completionHasFrame.load());
}

// ---- accelerated renderer ---------------------------------------------------------------

std::vector<ScriptedAcceleratedBackend::Start> ScriptedAcceleratedBackend::Starts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
}
size_t ScriptedAcceleratedBackend::OpenCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}
size_t ScriptedAcceleratedBackend::CloseCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_;
}
std::vector<std::pair<uint32_t, uint32_t>> ScriptedAcceleratedBackend::Cancels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancels_;
}
std::vector<std::string> ScriptedAcceleratedBackend::OpenedIDs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openedIDs_;
}

int32_t ScriptedAcceleratedBackend::GetActiveRendererID(refhost::Host&, char* rendererID) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative status leaves the caller's buffer untouched; any other status is returned along
    // with the text.
    if (activeIDStatus < 0)
        return activeIDStatus;
    // The buffer must hold 37 bytes: 36 characters and a terminator. Clearing it first ends a
    // shorter ID properly, and a longer one is cut at 36.
    std::memset(rendererID, 0, 37);
    std::memcpy(rendererID, activeID.data(), std::min<size_t>(activeID.size(), 36));
    return activeIDStatus;
}

int32_t ScriptedAcceleratedBackend::OpenRenderer(refhost::Host& host, const char* pluginID,
                                                 uint32_t, int32_t, uint32_t* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted and recorded before the refusal test, so OpenCount and OpenedIDs include refused
    // attempts.
    ++opens_;
    openedIDs_.emplace_back(pluginID, strnlen(pluginID, 37));
    if (openStatus < 0)
        return openStatus;
    // Only a successful open stores the host, and Complete relies on it, so a renderer must be
    // opened before its renders are completed.
    host_ = &host;
    *handle = static_cast<uint32_t>(host.Handles().Issue(HandleKind::RendererHandle));
    return 0;
}

int32_t ScriptedAcceleratedBackend::CloseRenderer(refhost::Host& host, uint32_t handle) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++closes_;
    }
    host.Handles().Release(HandleKind::RendererHandle, handle, nullptr, "CloseRenderer");
    return 0;
}

int32_t ScriptedAcceleratedBackend::StartRender(refhost::Host& host, uint32_t handle,
                                                AcceleratedRenderRecord* record) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (startStatus < 0)
        return startStatus;
    // Written into the caller's record before the copy below, so the stored record carries the ID
    // that Complete later releases.
    record->renderID = static_cast<uint32_t>(host.Handles().Issue(HandleKind::RenderID));
    Start s;
    s.handle = handle;
    s.record = *record;
    starts_.push_back(s);
    return 0;
}

int32_t ScriptedAcceleratedBackend::CancelRender(refhost::Host&, uint32_t handle,
                                                 uint32_t renderID) {
    std::lock_guard<std::mutex> lock(mutex_);
    cancels_.emplace_back(handle, renderID);
    return 0;
}

int32_t ScriptedAcceleratedBackend::GetRendererName(refhost::Host&, const char*, char16_t* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    // One unit is kept back for the terminator, so a long name is cut and `out` must have room for
    // kRendererNameLength units.
    const size_t n = std::min<size_t>(name.size(), kRendererNameLength - 1);
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), out);
    out[n] = 0;
    return 0;
}

void ScriptedAcceleratedBackend::Complete(size_t index, int32_t status, bool withFrame) {
    AcceleratedRenderRecord record;
    refhost::Host* host;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index >= starts_.size() || starts_[index].completed)
            return;
        // Marked under the same lock as the check, so a second call for this index returns early
        // and the callback runs once.
        starts_[index].completed = true;
        record = starts_[index].record;
        host = host_;
    }
    QPixHandle frame = nullptr;
    if (withFrame) {
        const uint8_t fill[4] = {1, 2, 3, 255};
        frame = MakeTrackedFrame(*host, std::max(record.width, 1), std::max(record.height, 1),
                                 MF::SDKToBEPixelFormat(static_cast<uint32_t>(record.pixelFormat)),
                                 "accelerated", fill);
    }
    host->Handles().Release(HandleKind::RenderID, record.renderID, nullptr, "adapter");
    // Called with the mutex free, so the receiver may start or cancel renders from inside the
    // callback.
    record.completion(record.completionContext, nullptr, frame, status);
}

void ScriptedAcceleratedBackend::CompleteAll(int32_t status) {
    // The size is read afresh on each pass, which also covers renders started by the callbacks.
    for (size_t i = 0; i < Starts().size(); ++i)
        Complete(i, status);
}

// ---- QPix and cache ---------------------------------------------------------------------

int32_t TrackingQPixBackend::Dispose(refhost::Host& host, QPixHandle frame) {
    // The handle is released first, and the buffer is destroyed only if that succeeds. An
    // untracked or already disposed pointer gets a failure and is never passed to DestroyQPix.
    if (host.Handles().Release(HandleKind::FrameBuffer, reinterpret_cast<uintptr_t>(frame), nullptr,
                               "QPix slot 0") != refhost::ReleaseOutcome::Released)
        return kResultFailure;
    VF::DestroyQPix(frame);
    return 0;
}

void ScriptedCacheBackend::Hold(const std::string& keyText, const uint8_t (&fill)[4]) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Holding the same key again replaces its colour.
    held_[keyText] = std::vector<uint8_t>(fill, fill + 4);
}

int32_t ScriptedCacheBackend::FindFrame(refhost::Host& host, const char* frameKeyText,
                                        QPixHandle* frame) {
    // Counts misses as well as hits.
    ++lookups_;
    uint8_t fill[4];
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // At most 36 characters of the key are compared, so an entry held under a longer text can
        // never be found.
        const auto it = held_.find(std::string(frameKeyText, strnlen(frameKeyText, 36)));
        if (it == held_.end())
            return kResultFailure;
        // Copied out so that the frame is made after the lock is released. Each hit makes a new
        // 8x8 buffer, which has to be disposed of separately.
        std::copy(it->second.begin(), it->second.end(), fill);
    }
    *frame = MakeTrackedFrame(host, 8, 8, MF::kPixelFormat_BGRA_4444_8u, "cached", fill);
    return 0;
}

ScriptedBackends InstallScriptedBackends(refhost::Host& host, CompletionMode mode) {
    refhost::SuiteBackends backends;
    auto render = std::make_unique<ScriptedRenderBackend>(mode);
    auto accelerated = std::make_unique<ScriptedAcceleratedBackend>();
    auto qpix = std::make_unique<TrackingQPixBackend>();
    auto cache = std::make_unique<ScriptedCacheBackend>();
    // The raw pointers are taken before the moves below empty the unique_ptrs. They stay valid
    // only as long as the host keeps these backends.
    ScriptedBackends out{render.get(), accelerated.get(), qpix.get(), cache.get()};
    backends.render = std::move(render);
    backends.accelerated = std::move(accelerated);
    backends.qpix = std::move(qpix);
    backends.qpixCache = std::move(cache);
    host.SetBackends(std::move(backends));
    return out;
}

}  // namespace rendering_test
