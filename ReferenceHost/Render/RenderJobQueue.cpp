#include "ReferenceHost/Render/RenderJobQueue.h"

#include <algorithm>
#include <exception>
#include <new>

#include "HostResults.h"
#include "MF/MediaFramework.h"
#include "ReferenceHost/Render/RenderFrameCache.h"
#include "ReferenceHost/Suites/Host.h"
#include "VF/QPixBuffer.h"

namespace refhost {

RenderJobQueue::RenderJobQueue(RenderFrameCache& cache, RenderControls& controls)
    : cache_(cache), controls_(controls) {}

RenderJobQueue::~RenderJobQueue() {
    Shutdown();
}

void RenderJobQueue::Shutdown() {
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
    workers_.clear();
}

// ---- Settings ---------------------------------------------------------------------------------

void RenderJobQueue::SetThreads(size_t count) {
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
            workers_.emplace_back(&RenderJobQueue::WorkerLoop, this, workers_.size());
        }
    }
}

size_t RenderJobQueue::Threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threadTarget_;
}

void RenderJobQueue::SetCacheFill(bool fill) {
    std::lock_guard<std::mutex> lock(mutex_);
    fillCache_ = fill;
}

void RenderJobQueue::SetCancelOutcome(CancelOutcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelOutcome_ = outcome;
}

// ---- Held renders and observation -------------------------------------------------------------

size_t RenderJobQueue::ReleaseHeld(size_t count) {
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

size_t RenderJobQueue::HeldCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
}

RenderCounters RenderJobQueue::Counters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

std::vector<RenderRecord> RenderJobQueue::Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

bool RenderJobQueue::WaitForCompletions(uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return doneCv_.wait_for(lock, timeout, [&] { return counters_.completed >= count; });
}

bool RenderJobQueue::WaitIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return doneCv_.wait_for(lock, timeout,
                            [&] { return counters_.completed == counters_.started; });
}

// ---- Launch -----------------------------------------------------------------------------------

int32_t RenderJobQueue::Launch(Host& host, std::shared_ptr<RenderJob> job, uint32_t* renderIDOut,
                               AcceleratedRenderRecord* record) {
    EnsurePool();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return kResultFailure;
        job->host = &host;
        job->id = static_cast<uint32_t>(host.Handles().Issue(HandleKind::RenderID));
        // Decided under the queue's lock, so that start numbers follow the order of starts.
        job->faults = controls_.Decide(counters_.started);
        job->deliverAfter = std::chrono::steady_clock::now() + job->faults.delay;
        job->info.renderID = job->id;
        job->info.width = job->width;
        job->info.height = job->height;
        job->info.pixelFormat = job->code;
        job->info.cacheKey = job->cacheKey;
        job->info.held = job->faults.held;
        if (records_.size() < kRenderRecordLimit) {
            job->record = records_.size();
            records_.push_back(job->info);
        }
        ++counters_.started;
        live_.emplace(job->id, job);
        if (job->faults.held) {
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

void RenderJobQueue::EnsurePool() {
    std::lock_guard<std::mutex> pool(poolMutex_);
    size_t target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        target = threadTarget_;
    }
    while (workers_.size() < target) {
        workers_.emplace_back(&RenderJobQueue::WorkerLoop, this, workers_.size());
    }
}

// ---- Pool -------------------------------------------------------------------------------------

bool RenderJobQueue::CutShort(const RenderJob& job) const {
    return job.cancelled && cancelOutcome_ != CancelOutcome::Deliver;
}

int32_t RenderJobQueue::CutStatus() const {
    return cancelOutcome_ == CancelOutcome::Fail ? kRenderCancelled : 0;
}

void RenderJobQueue::WorkerLoop(size_t index) {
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
        std::shared_ptr<RenderJob> job = ready_.front();
        ready_.pop_front();
        delayCv_.wait_until(lock, job->deliverAfter, [&] { return stopping_ || CutShort(*job); });
        Execute(lock, job);
    }
}

void RenderJobQueue::Execute(std::unique_lock<std::mutex>& lock,
                             const std::shared_ptr<RenderJob>& job) {
    Host& host = *job->host;
    const RenderFaults& faults = job->faults;
    bool draw = false;
    // A cancel or the shutdown decides the outcome rather than the render's own faults.
    bool cut = stopping_ || CutShort(*job);
    int32_t status = 0;
    if (stopping_) {
        status = kRenderAbandoned;
    } else if (CutShort(*job)) {
        status = CutStatus();
    } else if (faults.fail) {
        status = faults.failStatus;
        draw = faults.failWithFrame;
    } else {
        draw = !faults.noFrame;
    }
    const bool filling = draw && !faults.fail && fillCache_ && !job->cacheKey.empty();
    lock.unlock();
    if (filling)
        cache_.BeginFill(job->cacheKey);

    QPixHandle frame = nullptr;
    std::string paintError;
    if (draw) {
        // A frame buffer or picture that cannot be allocated fails this render with a status;
        // nothing may unwind out of a render thread.
        try {
            if (faults.allocationFailure)
                throw std::bad_alloc();
            frame = VF::CreateQPix(job->width, job->height, MF::SDKToBEPixelFormat(job->code),
                                   std::string());
            if (frame != nullptr) {
                const bool painted =
                    PaintPictureMix(job->picture, job->model, job->media.get(), job->burnIn,
                                    job->width, job->height, job->code, VF::QPixPixels(frame),
                                    VF::QPixRowBytes(frame), &paintError);
                if (!painted && !paintError.empty()) {
                    // A picture that is not the media's is no frame to hand over.
                    VF::DestroyQPix(frame);
                    frame = nullptr;
                    if (status == 0)
                        status = kRenderMediaFailed;
                } else if (job->pixelAspectRatio.GetNumerator() != 0 &&
                           job->pixelAspectRatio.GetDenominator() != 0) {
                    VF::QPixSetPixelAspectRatio(frame, job->pixelAspectRatio);
                }
            } else {
                status = kResultFailure;
            }
        } catch (const std::exception&) {
            if (frame != nullptr)
                VF::DestroyQPix(frame);
            frame = nullptr;
            status = kResultFailure;
        }
    }

    lock.lock();
    // A cancel or a shutdown that came while drawing still keeps the frame from going out.
    if (frame != nullptr && (stopping_ || (!faults.fail && CutShort(*job)))) {
        status = stopping_ ? kRenderAbandoned : CutStatus();
        VF::DestroyQPix(frame);
        frame = nullptr;
        cut = true;
    }
    live_.erase(job->id);
    // Counted before the plug-in hears of it, so whoever sees the outcome sees the count.
    controls_.CountInjected(faults, cut, frame != nullptr);
    const bool fill = fillCache_ && frame != nullptr && status == 0 && !job->cacheKey.empty();
    lock.unlock();

    if (frame != nullptr) {
        host.Handles().Track(HandleKind::FrameBuffer, reinterpret_cast<uintptr_t>(frame));
    }
    if (fill) {
        // A copy the cache cannot allocate is a frame it does not keep.
        try {
            cache_.PutCopy(job->cacheKey, *frame->storage, frame->pixelAspectRatio, frame->name);
        } catch (const std::bad_alloc&) {
        }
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
        record.error = std::move(paintError);
    }
    doneCv_.notify_all();
    // Once counted, so that whoever finds the frame also finds the render's counts.
    if (filling)
        cache_.EndFill(job->cacheKey);
}

// ---- Cancels ----------------------------------------------------------------------------------

int32_t RenderJobQueue::Cancel(uint32_t renderID) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = live_.find(renderID);
        if (it == live_.end())
            return 0;
        RenderJob& job = *it->second;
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

}  // namespace refhost
