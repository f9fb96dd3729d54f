#include "ReferenceHost/Render/RenderService.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "HostResults.h"
#include "MF/MediaFramework.h"
#include "ReferenceHost/Suites/Host.h"
#include "ReferenceHost/Common/RandomDraw.h"
#include "ReferenceHost/Render/SegmentRenderHash.h"
#include "VF/QPixBuffer.h"

namespace refhost {

namespace {

constexpr char kNilRendererID[] = "00000000-0000-0000-0000-000000000000";

// The upper-case form of a GUID text, or "" for text that is no GUID or the nil GUID.
std::string Canonical(const char* text, size_t length) {
    const zubcore::Guid guid = zubcore::Guid::StringToGUID(text, length);
    return guid.IsNull() ? std::string() : FrameKeyText(guid);
}

bool IsRate(double rate) {
    return rate >= 0 && rate <= 1;  // false for NaN too
}

}  // namespace

struct RenderService::Job {
    uint32_t id = 0;
    Host* host = nullptr;
    PictureMix picture;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t code = 0;
    zubmediatypes::PixelAspectRatio pixelAspectRatio{1, 1};
    std::string cacheKey;

    HostRenderCompletionFunction completion = nullptr;
    AcceleratedRenderCompletionFunction adapter = nullptr;
    void* context = nullptr;

    bool fail = false;
    int32_t failStatus = 0;
    bool failWithFrame = false;
    bool noFrame = false;
    bool randomFault = false;  // fail or noFrame came from the random faults
    bool randomLate = false;
    std::chrono::steady_clock::time_point deliverAfter;

    RenderRecord info;  // what Renders() reports; copied into records_ at the start
    bool held = false;
    bool cancelled = false;
    size_t record = kRenderRecordLimit;  // index into records_, or the limit when not recorded
};

RenderService::RenderService()
    : cache_(kDefaultFrameCacheBytes),
      supported_(DrawablePixelFormats()),
      cacheMissStatus_(kResultFailure) {}

RenderService::~RenderService() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (auto& job : held_)
            ready_.push_back(job);
        held_.clear();
    }
    workCv_.notify_all();
    delayCv_.notify_all();
    std::lock_guard<std::mutex> pool(poolMutex_);
    for (std::thread& worker : workers_)
        worker.join();
}

// ---- Settings ---------------------------------------------------------------------------------

void RenderService::SetRenderThreads(size_t count) {
    count = std::max<size_t>(count, 1);
    std::lock_guard<std::mutex> pool(poolMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threadTarget_ = count;
    }
    workCv_.notify_all();
    if (workers_.size() > count) {
        for (size_t i = count; i < workers_.size(); ++i)
            workers_[i].join();
        workers_.resize(count);
    } else if (!workers_.empty()) {
        while (workers_.size() < count) {
            workers_.emplace_back(&RenderService::WorkerLoop, this, workers_.size());
        }
    }
}

size_t RenderService::RenderThreads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threadTarget_;
}

void RenderService::SetSupportedPixelFormats(const std::vector<uint32_t>& codes) {
    const std::vector<uint32_t>& drawable = DrawablePixelFormats();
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
    return supported_;
}

void RenderService::SetFrameCacheBytes(size_t bytes) {
    cache_.SetCapacity(bytes);
}

void RenderService::SetFrameCacheFill(bool fill) {
    std::lock_guard<std::mutex> lock(mutex_);
    fillCache_ = fill;
}

void RenderService::SetCacheMissStatus(int32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    cacheMissStatus_ = status;
}

void RenderService::SetCancelOutcome(CancelOutcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelOutcome_ = outcome;
}

void RenderService::SetAcceleratedRenderer(const std::string& rendererIDText,
                                           const std::u16string& name) {
    const std::string id =
        rendererIDText.size() == 36 ? Canonical(rendererIDText.data(), 36) : std::string();
    if (id.empty()) {
        throw std::invalid_argument("accelerated renderer ID \"" + rendererIDText +
                                    "\" is not 36 characters of non-zero GUID text");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    acceleratedActive_ = true;
    acceleratedID_ = id;
    acceleratedName_ = name;
}

void RenderService::ClearAcceleratedRenderer() {
    std::lock_guard<std::mutex> lock(mutex_);
    acceleratedActive_ = false;
    acceleratedID_.clear();
    acceleratedName_.clear();
}

void RenderService::RefuseAccelerated(AcceleratedCall call, int32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    refusals_[call] = status;
}

bool RenderService::Refused(AcceleratedCall call, int32_t* status) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = refusals_.find(call);
    if (it == refusals_.end())
        return false;
    *status = it->second;
    return true;
}

// ---- Controls ---------------------------------------------------------------------------------

void RenderService::AddRule(Rule rule) {
    if (rule.k < 0)
        throw std::invalid_argument("k must not be negative");
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back(rule);
}

void RenderService::HoldRenders(int k) {
    AddRule({RuleKind::Hold, k, 0, 0, false, {}});
}

void RenderService::StopHolding() {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.erase(std::remove_if(rules_.begin(), rules_.end(),
                                [](const Rule& r) { return r.kind == RuleKind::Hold; }),
                 rules_.end());
}

size_t RenderService::ReleaseHeldRenders(size_t count) {
    size_t released = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (released < count && !held_.empty()) {
            ready_.push_back(held_.front());
            held_.pop_front();
            ++released;
        }
    }
    workCv_.notify_all();
    return released;
}

size_t RenderService::HeldRenderCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
}

void RenderService::FailRenders(int32_t status, bool withFrame, int k) {
    AddRule({RuleKind::Fail, k, 0, status, withFrame, {}});
}

void RenderService::DeliverNoFrame(int k) {
    AddRule({RuleKind::NoFrame, k, 0, 0, false, {}});
}

void RenderService::DelayRenders(std::chrono::milliseconds delay, int k) {
    AddRule({RuleKind::Delay, k, 0, 0, false, delay});
}

void RenderService::SetRandomFaults(const RandomFaults& faults) {
    if (!IsRate(faults.failRate) || !IsRate(faults.failWithFrameShare) ||
        !IsRate(faults.noFrameRate) || !IsRate(faults.lateRate)) {
        throw std::invalid_argument("random fault rates must lie in [0, 1]");
    }
    if (faults.lateMin.count() < 0 || faults.lateMax < faults.lateMin) {
        throw std::invalid_argument("random late delays need 0 <= lateMin <= lateMax");
    }
    if (faults.failStatus == 0)
        throw std::invalid_argument("random failures need a non-zero status");
    std::lock_guard<std::mutex> lock(mutex_);
    randomFaults_ = faults;
}

void RenderService::DrawRandomFaults(Job& job, uint64_t startNumber,
                                     std::chrono::milliseconds* delay) const {
    const RandomFaults& f = randomFaults_;
    uint64_t state = MixBits(f.seed) ^ MixBits(startNumber + 0x632BE59BD9B4E019ull);
    const auto next = [&state] {
        state += 0x9E3779B97F4A7C15ull;
        return MixBits(state);
    };
    // Every draw is made whatever the rates, so one rate does not shift the others' draws.
    const double fail = UnitDraw(next());
    const double withFrame = UnitDraw(next());
    const double noFrame = UnitDraw(next());
    const double late = UnitDraw(next());
    const uint64_t lateBits = next();
    if (!job.fail && !job.noFrame) {
        if (fail < f.failRate) {
            job.fail = true;
            job.failStatus = f.failStatus;
            job.failWithFrame = withFrame < f.failWithFrameShare;
            job.randomFault = true;
        } else if (noFrame < f.noFrameRate) {
            job.noFrame = true;
            job.randomFault = true;
        }
    }
    if (late < f.lateRate) {
        const uint64_t span = static_cast<uint64_t>((f.lateMax - f.lateMin).count()) + 1;
        const std::chrono::milliseconds drawn =
            f.lateMin + std::chrono::milliseconds(static_cast<int64_t>(lateBits % span));
        *delay = std::max(*delay, drawn);
        job.randomLate = true;
    }
}

void RenderService::CountInjected(const Job& job, bool cutShort, bool delivered) {
    if (cutShort)
        return;
    if (job.randomFault && job.fail) {
        ++injected_.failed;
        if (delivered)
            ++injected_.failedWithFrame;
    } else if (job.randomFault && job.noFrame) {
        ++injected_.noFrame;
    }
    if (job.randomLate)
        ++injected_.late;
}

void RenderService::ClearRenderControls() {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.clear();
    refusals_.clear();
    randomFaults_ = RandomFaults();
}

// ---- Observation ------------------------------------------------------------------------------

RenderCounters RenderService::Counters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

InjectedFaultCounters RenderService::InjectedFaults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return injected_;
}

std::vector<RenderRecord> RenderService::Renders() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

bool RenderService::WaitForCompletions(uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return doneCv_.wait_for(lock, timeout, [&] { return counters_.completed >= count; });
}

bool RenderService::WaitIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return doneCv_.wait_for(lock, timeout,
                            [&] { return counters_.completed == counters_.started; });
}

// ---- Frame cache ------------------------------------------------------------------------------

void RenderService::PreloadFrame(const std::string& keyText, const Picture& picture,
                                 zubmediatypes::PixelAspectRatio pixelAspectRatio) {
    std::shared_ptr<VF::PixelStorage> storage = VF::CreatePixelStorage(
        picture.width, picture.height, MF::SDKToBEPixelFormat(picture.pixelFormat));
    const size_t packed = static_cast<size_t>(picture.width) * 4;
    if (!storage || picture.bytes.size() != packed * static_cast<size_t>(picture.height)) {
        throw std::invalid_argument("PreloadFrame: the picture's bytes do not match its size");
    }
    for (int32_t y = 0; y < picture.height; ++y) {
        std::memcpy(storage->bytes.data() + static_cast<size_t>(storage->rowBytes) * y,
                    picture.bytes.data() + packed * static_cast<size_t>(y), packed);
    }
    cache_.Put(keyText, {std::move(storage), pixelAspectRatio, std::string()});
}

void RenderService::PreloadFrame(const zubcore::Guid& key, const Picture& picture,
                                 zubmediatypes::PixelAspectRatio pixelAspectRatio) {
    PreloadFrame(FrameKeyText(key), picture, pixelAspectRatio);
}

int32_t RenderService::FindFrame(Host& host, const char* frameKeyText, QPixHandle* frame) {
    if (frame == nullptr || frameKeyText == nullptr)
        return kBadHandle;
    *frame = nullptr;
    RenderFrameCache::Entry entry;
    if (!cache_.Find(std::string(frameKeyText, strnlen(frameKeyText, kRenderHashBufferSize)),
                     &entry)) {
        std::lock_guard<std::mutex> lock(mutex_);
        return cacheMissStatus_;
    }
    const VF::PixelStorage& pixels = *entry.pixels;
    QPixHandle copy = VF::CreateQPix(pixels.width, pixels.height, pixels.format, entry.name);
    if (copy == nullptr)
        return kResultFailure;
    // Same library, same geometry: the rows are laid out alike.
    std::memcpy(VF::QPixPixels(copy), pixels.bytes.data(),
                std::min<size_t>(pixels.bytes.size(), static_cast<size_t>(VF::QPixRowBytes(copy)) *
                                                          static_cast<size_t>(pixels.height)));
    VF::QPixSetPixelAspectRatio(copy, entry.pixelAspectRatio);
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
    return start.width > 0 && start.height > 0 && start.width <= kMaxRenderSide &&
           start.height <= kMaxRenderSide;
}

}  // namespace

int32_t RenderService::StartNodeRender(Host& host, const NodeRenderStart& start) {
    NodeRef ref;
    HashText text;
    if (start.renderID == nullptr || start.completion == nullptr ||
        !host.ResolveNode(start.nodeID, &ref) || !DrawableSize(start) ||
        !NodeRequestHash(ref, start.time, start.segmentTime, start.frameDuration, start.width,
                         start.height, start.parNumerator, start.parDenominator, start.format,
                         static_cast<uint8_t>(start.hostFlag), &text)) {
        return kBadHandle;
    }
    return LaunchSegmentRender(host, ref, 0, text, start);
}

int32_t RenderService::StartOperatorRender(Host& host, const OperatorRenderStart& start) {
    NodeRef ref;
    HashText text;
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

template <class Start>
int32_t RenderService::LaunchSegmentRender(Host& host, const NodeRef& ref, int32_t operatorPosition,
                                           const HashText& text, const Start& start) {
    const FrameFormatDescriptor& format = *start.format;
    auto job = std::make_shared<Job>();
    job->code =
        ChoosePixelFormat(format.pixelFormats, format.pixelFormatCount, SupportedPixelFormats());
    if (job->code == 0)
        return kResultFailure;
    job->picture = NodePictureMix(*ref.model, ref.index, start.time, start.segmentTime,
                                  start.frameDuration, operatorPosition);
    job->width = start.width;
    job->height = start.height;
    job->pixelAspectRatio = {start.parNumerator, start.parDenominator};
    job->cacheKey = SubtreeFrameKeyText(text);
    job->completion = start.completion;
    job->context = start.context;
    job->info.kind = operatorPosition > 0 ? RenderRecord::Kind::Operator : RenderRecord::Kind::Node;
    job->info.nodeName = ref.node->name;
    job->info.operatorPosition = operatorPosition;
    job->info.time = start.time;
    job->info.segmentTime = start.segmentTime;
    return Launch(host, std::move(job), start.renderID, nullptr);
}

int32_t RenderService::Launch(Host& host, std::shared_ptr<Job> job, uint32_t* renderIDOut,
                              AcceleratedRenderRecord* record) {
    EnsurePool();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return kResultFailure;
        job->host = &host;
        job->id = static_cast<uint32_t>(host.Handles().Issue(HandleKind::RenderID));
        std::chrono::milliseconds delay{0};
        for (Rule& rule : rules_) {
            ++rule.seen;
            if (rule.k != 0 && rule.seen != rule.k)
                continue;
            switch (rule.kind) {
                case RuleKind::Hold:
                    job->held = true;
                    break;
                case RuleKind::Fail:
                    if (!job->fail) {
                        job->fail = true;
                        job->failStatus = rule.status;
                        job->failWithFrame = rule.withFrame;
                    }
                    break;
                case RuleKind::NoFrame:
                    job->noFrame = true;
                    break;
                case RuleKind::Delay:
                    delay = std::max(delay, rule.delay);
                    break;
            }
        }
        DrawRandomFaults(*job, counters_.started, &delay);
        job->deliverAfter = std::chrono::steady_clock::now() + delay;
        job->info.renderID = job->id;
        job->info.width = job->width;
        job->info.height = job->height;
        job->info.pixelFormat = job->code;
        job->info.cacheKey = job->cacheKey;
        job->info.held = job->held;
        if (records_.size() < kRenderRecordLimit) {
            job->record = records_.size();
            records_.push_back(job->info);
        }
        ++counters_.started;
        live_.emplace(job->id, job);
        if (job->held) {
            held_.push_back(job);
        } else {
            ready_.push_back(job);
        }
        if (renderIDOut)
            *renderIDOut = job->id;
        if (record)
            record->renderID = job->id;
    }
    workCv_.notify_one();
    return 0;
}

void RenderService::EnsurePool() {
    std::lock_guard<std::mutex> pool(poolMutex_);
    size_t target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        target = threadTarget_;
    }
    while (workers_.size() < target) {
        workers_.emplace_back(&RenderService::WorkerLoop, this, workers_.size());
    }
}

// ---- Pool -------------------------------------------------------------------------------------

bool RenderService::CutShort(const Job& job) const {
    return job.cancelled && cancelOutcome_ != CancelOutcome::Deliver;
}

int32_t RenderService::CutStatus() const {
    return cancelOutcome_ == CancelOutcome::Fail ? kRenderCancelled : 0;
}

void RenderService::WorkerLoop(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workCv_.wait(lock, [&] { return stopping_ || !ready_.empty() || index >= threadTarget_; });
        if (index >= threadTarget_ && !stopping_)
            return;
        if (ready_.empty()) {
            if (stopping_)
                return;
            continue;
        }
        std::shared_ptr<Job> job = ready_.front();
        ready_.pop_front();
        delayCv_.wait_until(lock, job->deliverAfter, [&] { return stopping_ || CutShort(*job); });
        Execute(lock, job);
    }
}

void RenderService::Execute(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Job>& job) {
    Host& host = *job->host;
    bool draw = false;
    // A cancel or the shutdown decides the outcome rather than the render's own faults.
    bool cut = stopping_ || CutShort(*job);
    int32_t status = 0;
    if (stopping_) {
        status = kRenderAbandoned;
    } else if (CutShort(*job)) {
        status = CutStatus();
    } else if (job->fail) {
        status = job->failStatus;
        draw = job->failWithFrame;
    } else {
        draw = !job->noFrame;
    }
    lock.unlock();

    QPixHandle frame = nullptr;
    if (draw) {
        frame = VF::CreateQPix(job->width, job->height, MF::SDKToBEPixelFormat(job->code),
                               std::string());
        if (frame != nullptr) {
            DrawPictureMix(job->picture, job->width, job->height, job->code, VF::QPixPixels(frame),
                           VF::QPixRowBytes(frame));
            if (job->pixelAspectRatio.GetNumerator() != 0 &&
                job->pixelAspectRatio.GetDenominator() != 0) {
                VF::QPixSetPixelAspectRatio(frame, job->pixelAspectRatio);
            }
        } else {
            status = kResultFailure;
        }
    }

    lock.lock();
    // A cancel or a shutdown that came while drawing still keeps the frame from going out.
    if (frame != nullptr && (stopping_ || (!job->fail && CutShort(*job)))) {
        status = stopping_ ? kRenderAbandoned : CutStatus();
        VF::DestroyQPix(frame);
        frame = nullptr;
        cut = true;
    }
    live_.erase(job->id);
    // Counted before the plug-in hears of it, so whoever sees the outcome sees the count.
    CountInjected(*job, cut, frame != nullptr);
    const bool fill = fillCache_ && frame != nullptr && status == 0 && !job->cacheKey.empty();
    lock.unlock();

    if (frame != nullptr) {
        host.Handles().Track(HandleKind::FrameBuffer, reinterpret_cast<uintptr_t>(frame));
    }
    if (fill) {
        cache_.Put(job->cacheKey, {std::make_shared<const VF::PixelStorage>(*frame->storage),
                                   frame->pixelAspectRatio, frame->name});
    }
    host.Handles().Release(HandleKind::RenderID, job->id, nullptr, "render completion");
    if (job->adapter != nullptr) {
        job->adapter(job->context, nullptr, frame, status);
    } else {
        job->completion(frame, job->context, status);
    }

    lock.lock();
    ++counters_.completed;
    if (frame != nullptr)
        ++counters_.delivered;
    if (job->record < records_.size()) {
        RenderRecord& record = records_[job->record];
        record.completed = true;
        record.cancelled = job->cancelled;
        record.status = status;
        record.delivered = frame != nullptr;
    }
    doneCv_.notify_all();
}

// ---- Cancels ----------------------------------------------------------------------------------

int32_t RenderService::CancelRender(uint32_t renderID) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = live_.find(renderID);
        if (it == live_.end())
            return 0;
        Job& job = *it->second;
        if (!job.cancelled) {
            job.cancelled = true;
            ++counters_.cancelled;
            if (job.record < records_.size())
                records_[job.record].cancelled = true;
        }
        if (!CutShort(job))
            return 0;
        const auto held = std::find(held_.begin(), held_.end(), it->second);
        if (held != held_.end()) {
            ready_.push_back(*held);
            held_.erase(held);
        }
    }
    workCv_.notify_all();
    delayCv_.notify_all();
    return 0;
}

// ---- Accelerated renderer ---------------------------------------------------------------------

int32_t RenderService::GetActiveRendererID(char* rendererID) {
    if (rendererID == nullptr)
        return kBadHandle;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string& id = acceleratedActive_ ? acceleratedID_ : std::string(kNilRendererID);
    std::memcpy(rendererID, id.c_str(), 37);
    return 0;
}

int32_t RenderService::GetRendererName(const char* rendererID, char16_t* name) {
    if (rendererID == nullptr || name == nullptr)
        return kBadHandle;
    const std::string id = Canonical(rendererID, strnlen(rendererID, 36));
    std::lock_guard<std::mutex> lock(mutex_);
    name[0] = 0;
    if (!acceleratedActive_ || id != acceleratedID_)
        return kBadHandle;
    const size_t n = std::min<size_t>(acceleratedName_.size(), kRendererNameLength - 1);
    std::copy(acceleratedName_.begin(), acceleratedName_.begin() + static_cast<ptrdiff_t>(n), name);
    name[n] = 0;
    return 0;
}

int32_t RenderService::OpenRenderer(Host& host, const char* pluginID, uint32_t* handle) {
    if (pluginID == nullptr || handle == nullptr)
        return kBadHandle;
    *handle = 0;
    int32_t status = 0;
    if (Refused(AcceleratedCall::Open, &status))
        return status;
    const std::string id = Canonical(pluginID, strnlen(pluginID, 36));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!acceleratedActive_)
            return kResultFailure;
        if (id != acceleratedID_)
            return kBadHandle;
    }
    *handle = static_cast<uint32_t>(host.Handles().Issue(HandleKind::RendererHandle));
    return 0;
}

int32_t RenderService::CloseRenderer(Host& host, uint32_t handle) {
    if (host.Handles().Release(HandleKind::RendererHandle, handle, nullptr,
                               "accelerated renderer slot 2") != ReleaseOutcome::Released) {
        return kBadHandle;
    }
    int32_t status = 0;
    return Refused(AcceleratedCall::Close, &status) ? status : 0;
}

int32_t RenderService::StartAcceleratedRender(Host& host, uint32_t handle,
                                              AcceleratedRenderRecord* record) {
    if (record == nullptr)
        return kBadHandle;
    if (!host.Handles().Find(HandleKind::RendererHandle, handle)) {
        host.Handles().RecordProblem("accelerated renderer slot 3: unknown renderer handle " +
                                     std::to_string(handle));
        return kBadHandle;
    }
    int32_t status = 0;
    if (Refused(AcceleratedCall::Start, &status))
        return status;
    // Copied out field by field: the record is packed.
    const int64_t time = record->time;
    const int32_t width = record->width;
    const int32_t height = record->height;
    const uint32_t code = static_cast<uint32_t>(record->pixelFormat);
    const AcceleratedRenderCompletionFunction adapter = record->completion;
    if (adapter == nullptr || width <= 0 || height <= 0 || width > kMaxRenderSide ||
        height > kMaxRenderSide) {
        return kBadHandle;
    }
    const std::vector<uint32_t> supported = SupportedPixelFormats();
    if (std::find(supported.begin(), supported.end(), code) == supported.end()) {
        return kResultFailure;
    }
    auto job = std::make_shared<Job>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job->picture.layers.push_back({AcceleratedPictureContent(acceleratedName_, time),
                                       SequenceModel::kNoNode, kFullShare});
    }
    job->width = width;
    job->height = height;
    job->code = code;
    job->pixelAspectRatio = {record->parNumerator, record->parDenominator};
    job->adapter = adapter;
    job->context = record->completionContext;
    job->info.kind = RenderRecord::Kind::Accelerated;
    job->info.time = time;
    return Launch(host, std::move(job), nullptr, record);
}

int32_t RenderService::CancelAcceleratedRender(Host& host, uint32_t handle, uint32_t renderID) {
    if (!host.Handles().Find(HandleKind::RendererHandle, handle)) {
        host.Handles().RecordProblem("accelerated renderer slot 4: unknown renderer handle " +
                                     std::to_string(handle));
        return kBadHandle;
    }
    int32_t status = 0;
    if (Refused(AcceleratedCall::Cancel, &status))
        return status;
    return CancelRender(renderID);
}

}  // namespace refhost
