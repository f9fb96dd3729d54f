/*
 * Carries the suite's calls to the frame cache, the render controls, the job queue and the
 * accelerated renderer, and does the argument checks and handle accounting around them. A start
 * resolves its node, hashes the request into a text, picks a pixel format and fills a job for the
 * queue; the job's cache key comes from that same text, which is what lets a later lookup find the
 * frame. mutex_ guards the supported formats, the miss status, the media source and the burn-in
 * flag, and is not held during a call into the cache, queue or controls. A buffer handed out by a
 * lookup stays tracked with the host until Dispose releases it.
 */
#include "ReferenceHost/Render/RenderService.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "HostResults.h"
#include "MF/MediaFramework.h"
#include "ReferenceHost/Render/SegmentRenderHash.h"
#include "ReferenceHost/Suites/Host.h"
#include "VF/QPixBuffer.h"

namespace refhost {

// accelerated_ is built over queue_, so the declaration order in the class matters here, not the
// order of this list. Reset writes the same starting values by hand: a default changed here or in
// the class has to change there too.
RenderService::RenderService()
    : cache_(kDefaultFrameCacheBytes),
      queue_(cache_, controls_),
      accelerated_(queue_, controls_),
      supported_(DrawablePixelFormats()),
      cacheMissStatus_(kResultFailure) {}

RenderService::~RenderService() {
    // Completions still to come may call back in: the rest of the service stays until they
    // are done.
    queue_.Shutdown();
}

// ---- Settings ---------------------------------------------------------------------------------

void RenderService::SetRenderThreads(size_t count) {
    queue_.SetThreads(count);
}

size_t RenderService::RenderThreads() const {
    return queue_.Threads();
}

void RenderService::SetSupportedPixelFormats(const std::vector<uint32_t>& codes) {
    const std::vector<uint32_t>& drawable = DrawablePixelFormats();
    // Filtering runs before the lock is taken, so mutex_ is held only for the move. The caller's
    // order and duplicates are kept: with X not drawable, {A, X, A} becomes {A, A}. The result may
    // be empty.
    std::vector<uint32_t> kept;
    for (uint32_t code : codes) {
        if (std::find(drawable.begin(), drawable.end(), code) != drawable.end()) {
            kept.push_back(code);
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    supported_ = std::move(kept);
}

std::vector<uint32_t> RenderService::SupportedPixelFormats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made while the lock is held, so the caller can walk its list while another
    // thread sets a new one.
    return supported_;
}

void RenderService::SetFrameCacheBytes(size_t bytes) {
    cache_.SetCapacity(bytes);
}

void RenderService::SetFrameCacheFill(bool fill) {
    queue_.SetCacheFill(fill);
}

void RenderService::SetCacheMissStatus(int32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    cacheMissStatus_ = status;
}

void RenderService::SetCancelOutcome(CancelOutcome outcome) {
    queue_.SetCancelOutcome(outcome);
}

void RenderService::SetAcceleratedRenderer(const std::string& rendererIDText,
                                           const std::u16string& name) {
    accelerated_.SetActive(rendererIDText, name);
}

void RenderService::ClearAcceleratedRenderer() {
    accelerated_.ClearActive();
}

void RenderService::SetMediaSource(std::shared_ptr<MediaPictureSource> source) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Jobs already started keep their own reference, so a replaced source lives on until the last
    // of them lets go. If this was the last reference, the old source is destroyed under mutex_,
    // so its destructor must not call back into a method that takes that lock.
    media_ = std::move(source);
}

std::shared_ptr<MediaPictureSource> RenderService::MediaSource() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return media_;
}

void RenderService::SetMediaBurnIn(bool burnIn) {
    std::lock_guard<std::mutex> lock(mutex_);
    mediaBurnIn_ = burnIn;
}

void RenderService::RefuseAccelerated(AcceleratedCall call, int32_t status) {
    controls_.RefuseAccelerated(call, status);
}

// ---- Controls ---------------------------------------------------------------------------------

void RenderService::HoldRenders(int k) {
    controls_.HoldRenders(k);
}

void RenderService::StopHolding() {
    controls_.StopHolding();
}

size_t RenderService::ReleaseHeldRenders(size_t count) {
    // The hold rules live in controls_, but the renders they stopped wait in queue_. That is why
    // releasing and counting go to the queue while HoldRenders and StopHolding go to the controls.
    return queue_.ReleaseHeld(count);
}

size_t RenderService::HeldRenderCount() const {
    return queue_.HeldCount();
}

void RenderService::FailRenders(int32_t status, bool withFrame, int k) {
    controls_.FailRenders(status, withFrame, k);
}

void RenderService::FailAllocations(int k) {
    controls_.FailAllocations(k);
}

void RenderService::DeliverNoFrame(int k) {
    controls_.DeliverNoFrame(k);
}

void RenderService::DelayRenders(std::chrono::milliseconds delay, int k) {
    controls_.DelayRenders(delay, k);
}

void RenderService::SetRandomFaults(const RandomFaults& faults) {
    controls_.SetRandomFaults(faults);
}

void RenderService::ClearRenderControls() {
    controls_.Clear();
}

// The steps are not atomic as a whole: the parts are reset one after another, and only the last
// four fields change together under mutex_. A render started in between could see old and new
// settings mixed.
void RenderService::Reset() {
    controls_.Clear();
    accelerated_.ClearActive();
    queue_.SetCacheFill(true);
    queue_.SetCancelOutcome(CancelOutcome::Fail);
    queue_.ForgetRecords();
    cache_.Clear();
    cache_.SetCapacity(kDefaultFrameCacheBytes);
    std::lock_guard<std::mutex> lock(mutex_);
    supported_ = DrawablePixelFormats();
    cacheMissStatus_ = kResultFailure;
    media_.reset();
    mediaBurnIn_ = false;
}

// ---- Observation ------------------------------------------------------------------------------

RenderCounters RenderService::Counters() const {
    return queue_.Counters();
}

InjectedFaultCounters RenderService::InjectedFaults() const {
    return controls_.InjectedFaults();
}

std::vector<RenderRecord> RenderService::Renders() const {
    return queue_.Records();
}

bool RenderService::WaitForCompletions(uint64_t count, std::chrono::milliseconds timeout) const {
    return queue_.WaitForCompletions(count, timeout);
}

bool RenderService::WaitIdle(std::chrono::milliseconds timeout) const {
    return queue_.WaitIdle(timeout);
}

size_t RenderService::IdleFrameBuffers() const {
    return queue_.FrameBuffers().IdleCount();
}

// ---- Frame cache ------------------------------------------------------------------------------

void RenderService::PreloadFrame(const std::string& keyText, const Picture& picture,
                                 zubmediatypes::PixelAspectRatio pixelAspectRatio) {
    std::shared_ptr<VF::PixelStorage> storage = VF::CreatePixelStorage(
        picture.width, picture.height, MF::SDKToBEPixelFormat(picture.pixelFormat));
    // Four bytes to a pixel with no padding between rows: a picture of 3 by 2 has 12 bytes a row
    // and must bring exactly 24.
    const size_t packed = static_cast<size_t>(picture.width) * 4;
    // Checked before the copy, so that the loop below cannot read past the end of the picture's
    // bytes. Storage that could not be made is reported by the same exception.
    if (!storage || picture.bytes.size() != packed * static_cast<size_t>(picture.height)) {
        throw std::invalid_argument("PreloadFrame: the picture's bytes do not match its size");
    }
    for (int32_t y = 0; y < picture.height; ++y) {
        // Rows are copied one by one because the storage's rows may be longer than the packed
        // ones. With 12 packed bytes and a rowBytes of 16, row 1 is read from offset 12 and
        // written at offset 16.
        std::memcpy(storage->bytes.data() + static_cast<size_t>(storage->rowBytes) * y,
                    picture.bytes.data() + packed * static_cast<size_t>(y), packed);
    }
    cache_.Put(keyText, {std::move(storage), pixelAspectRatio, std::string()});
}

void RenderService::PreloadFrame(const zubcore::Guid& key, const Picture& picture,
                                 zubmediatypes::PixelAspectRatio pixelAspectRatio) {
    // Converting the key to text first means both overloads file under the same form of key, the
    // one FindFrame looks up.
    PreloadFrame(FrameKeyText(key), picture, pixelAspectRatio);
}

int32_t RenderService::FindFrame(Host& host, const char* frameKeyText, QPixHandle* frame) {
    // Nothing is written when either pointer is null. Past this check the handle is cleared first,
    // so every later failure leaves the caller with null rather than an old value.
    if (frame == nullptr || frameKeyText == nullptr)
        return kBadHandle;
    *frame = nullptr;
    RenderFrameCache::Entry entry;
    // The key comes from the caller as a bare pointer; strnlen stops at the buffer size, so a text
    // without a terminator is not read beyond it.
    if (!cache_.Find(std::string(frameKeyText, strnlen(frameKeyText, kRenderHashBufferSize)),
                     &entry)) {
        std::lock_guard<std::mutex> lock(mutex_);
        return cacheMissStatus_;
    }
    // The reference stays valid to the end of the function because the local entry shares
    // ownership of the pixels, even if another thread empties the cache meanwhile.
    const VF::PixelStorage& pixels = *entry.pixels;
    // A buffer of its own over the cached pixels, not a copy of them: the plug-in asks for
    // frames in order on the player's request path, where copying a frame on every hit made
    // a hit slower than the render it saves. Nothing writes into a buffer the cache hands
    // out (the plug-in wraps it and reads it), so the cached pixels stay as filed.
    QPixHandle copy = VF::CreateQPix(0, 0, pixels.format, entry.name);
    if (copy == nullptr)
        return kResultFailure;
    // The cache files its pixels as const while a buffer's storage is not, hence the cast. Taking
    // a share here also keeps the pixels alive for as long as the buffer needs them, whether or
    // not the cache still holds the frame.
    copy->storage = std::const_pointer_cast<VF::PixelStorage>(entry.pixels);
    VF::QPixSetPixelAspectRatio(copy, entry.pixelAspectRatio);
    // The buffer's address is its identity in the accounting. Dispose has to release it under this
    // same kind and address, or the release is refused.
    host.Handles().Track(HandleKind::FrameBuffer, reinterpret_cast<uintptr_t>(copy));
    *frame = copy;
    return 0;
}

int32_t RenderService::Dispose(Host& host, QPixHandle frame) {
    if (frame == nullptr) {
        host.Handles().RecordProblem("QPix slot 0: dispose of a null frame buffer");
        return kBadHandle;
    }
    // Accounting first: once destroyed, the address may come back from the allocator.
    if (host.Handles().Release(HandleKind::FrameBuffer, reinterpret_cast<uintptr_t>(frame), nullptr,
                               "QPix slot 0") != ReleaseOutcome::Released) {
        // A refused release leaves the buffer undestroyed, so an address the accounting does not
        // accept never reaches DestroyQPix.
        return kBadHandle;
    }
    VF::DestroyQPix(frame);
    return 0;
}

// ---- Starting renders -------------------------------------------------------------------------

namespace {

// Whether a start asks for a size the host draws.
template <class Start>
bool DrawableSize(const Start& start) {
    // Both sides must lie between 1 and kMaxRenderSide, the limit included. This is a template
    // because node and operator starts are separate types that share these two fields.
    return start.width > 0 && start.height > 0 && start.width <= kMaxRenderSide &&
           start.height <= kMaxRenderSide;
}

}  // namespace

int32_t RenderService::StartNodeRender(Host& host, const NodeRenderStart& start) {
    NodeRef ref;
    HashText text;
    // The order counts: ResolveNode fills ref before the hash reads it, and the hash refuses a
    // null format, which LaunchSegmentRender relies on. The cast narrows hostFlag to the type the
    // suite's hash calls take, so both mix the same value.
    if (start.renderID == nullptr || start.completion == nullptr ||
        !host.ResolveNode(start.nodeID, &ref) || !DrawableSize(start) ||
        !NodeRequestHash(ref, start.time, start.segmentTime, start.frameDuration, start.width,
                         start.height, start.parNumerator, start.parDenominator, start.format,
                         static_cast<uint8_t>(start.hostFlag), &text)) {
        return kBadHandle;
    }
    // Position 0 stands for the node itself; effect operators count from 1.
    return LaunchSegmentRender(host, ref, 0, text, start);
}

int32_t RenderService::StartOperatorRender(Host& host, const OperatorRenderStart& start) {
    NodeRef ref;
    HashText text;
    // ref is the owner node, not the operator. OperatorRequestHash refuses positions below 1,
    // above the operator count or without a node, so the position passed on is always above 0.
    if (start.renderID == nullptr || start.completion == nullptr ||
        !host.ResolveNode(start.ownerNodeID, &ref) || !DrawableSize(start) ||
        !OperatorRequestHash(ref, start.reserved32, start.operatorPosition, start.time,
                             start.segmentTime, start.frameDuration, start.width, start.height,
                             start.parNumerator, start.parDenominator, start.reserved64,
                             start.format, static_cast<uint8_t>(start.hostFlag), &text)) {
        return kBadHandle;
    }
    return LaunchSegmentRender(host, ref, start.operatorPosition, text, start);
}

// Fills a job with what the render needs from start and ref, which belong to the caller, then
// gives it to the queue. Both start functions end here and differ only in the position and the
// hash text they bring.
template <class Start>
int32_t RenderService::LaunchSegmentRender(Host& host, const NodeRef& ref, int32_t operatorPosition,
                                           const HashText& text, const Start& start) {
    // Not null here: hashing the request has already refused a start without a format, and a
    // positive format count without an array.
    const FrameFormatDescriptor& format = *start.format;
    auto job = std::make_shared<RenderJob>();
    {
        // One hold of the lock every start shares, and no copy of the supported formats.
        std::lock_guard<std::mutex> lock(mutex_);
        job->code = ChoosePixelFormat(format.pixelFormats, format.pixelFormatCount, supported_);
        job->media = media_;
        job->burnIn = mediaBurnIn_;
    }
    // Code 0 means no offered format is supported. The start is refused before the picture is
    // worked out and before the queue sees the job.
    if (job->code == 0)
        return kResultFailure;
    job->picture = NodePictureMix(*ref.model, ref.index, start.time, start.segmentTime,
                                  start.frameDuration, operatorPosition);
    job->model = ref.model;
    job->width = start.width;
    job->height = start.height;
    job->pixelAspectRatio = {start.parNumerator, start.parDenominator};
    // Any request field that changes the text changes the key as well, so the same node asked for
    // at another time is filed separately.
    job->cacheKey = SubtreeFrameKeyText(text);
    job->completion = start.completion;
    job->context = start.context;
    job->info.kind = operatorPosition > 0 ? RenderRecord::Kind::Operator : RenderRecord::Kind::Node;
    job->info.nodeName = ref.node->name;
    job->info.operatorPosition = operatorPosition;
    job->info.time = start.time;
    job->info.segmentTime = start.segmentTime;
    return queue_.Launch(host, std::move(job), start.renderID, nullptr);
}

// ---- Cancels ----------------------------------------------------------------------------------

int32_t RenderService::CancelRender(uint32_t renderID) {
    return queue_.Cancel(renderID);
}

// ---- Accelerated renderer ---------------------------------------------------------------------

int32_t RenderService::GetActiveRendererID(char* rendererID) {
    return accelerated_.GetActiveRendererID(rendererID);
}

int32_t RenderService::GetRendererName(const char* rendererID, char16_t* name) {
    return accelerated_.GetRendererName(rendererID, name);
}

int32_t RenderService::OpenRenderer(Host& host, const char* pluginID, uint32_t* handle) {
    return accelerated_.Open(host, pluginID, handle);
}

int32_t RenderService::CloseRenderer(Host& host, uint32_t handle) {
    return accelerated_.Close(host, handle);
}

int32_t RenderService::StartAcceleratedRender(Host& host, uint32_t handle,
                                              AcceleratedRenderRecord* record) {
    // Start gets its own copy of the formats, since it runs without mutex_. LaunchSegmentRender
    // instead makes its choice under the lock and needs no copy.
    return accelerated_.Start(host, handle, record, SupportedPixelFormats());
}

int32_t RenderService::CancelAcceleratedRender(Host& host, uint32_t handle, uint32_t renderID) {
    return accelerated_.Cancel(host, handle, renderID);
}

}  // namespace refhost
