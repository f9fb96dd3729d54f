#include "ReferenceHost/Render/RenderJobQueue.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "HostResults.h"
#include "MF/MediaFramework.h"
#include "ReferenceHost/Render/RenderFrameCache.h"
#include "ReferenceHost/Suites/Host.h"
#include "VF/QPixBuffer.h"

namespace refhost {

// ---- Frame-buffer pool ------------------------------------------------------------------------

std::shared_ptr<FrameBufferPool> FrameBufferPool::Make() {
    std::shared_ptr<FrameBufferPool> pool(new FrameBufferPool());
    pool->self_ = pool;
    return pool;
}

std::shared_ptr<VF::PixelStorage> FrameBufferPool::Acquire(int32_t width, int32_t height,
                                                           zubmediatypes::PixelFormat format,
                                                           bool* recycled) {
    *recycled = false;
    std::unique_ptr<VF::PixelStorage> storage;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Newest first: its pages are the likeliest to be in memory still.
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            const VF::PixelStorage& candidate = **it;
            if (candidate.width == width && candidate.height == height &&
                candidate.format == format) {
                storage = std::move(*it);
                idle_.erase(std::next(it).base());
                idleBytes_ -= storage->bytes.size();
                *recycled = true;
                break;
            }
        }
    }
    if (!storage) {
        std::shared_ptr<VF::PixelStorage> created = VF::CreatePixelStorage(width, height, format);
        if (!created)
            return nullptr;
        storage.reset(new VF::PixelStorage(std::move(*created)));
    }
    // The deleter is made before the storage is handed over, so that a failure to allocate
    // the shared count frees the storage instead of losing it.
    return std::shared_ptr<VF::PixelStorage>(storage.release(), Deleter{self_});
}

size_t FrameBufferPool::IdleCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_.size();
}

void FrameBufferPool::Return(std::unique_ptr<VF::PixelStorage> storage) {
    std::deque<std::unique_ptr<VF::PixelStorage>> dropped;  // freed outside the lock
    const size_t bytes = storage->bytes.size();
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes > kMaxIdleBytes)
        return;
    try {
        idle_.push_back(std::move(storage));
    } catch (const std::bad_alloc&) {
        return;  // not kept: freed
    }
    idleBytes_ += bytes;
    while (idle_.size() > kMaxIdle || idleBytes_ > kMaxIdleBytes) {
        idleBytes_ -= idle_.front()->bytes.size();
        dropped.push_back(std::move(idle_.front()));
        idle_.pop_front();
    }
}

void FrameBufferPool::Deleter::operator()(VF::PixelStorage* storage) const {
    std::unique_ptr<VF::PixelStorage> owned(storage);
    if (const std::shared_ptr<FrameBufferPool> alive = pool.lock())
        alive->Return(std::move(owned));
}

// ---- Queue ------------------------------------------------------------------------------------

RenderJobQueue::RenderJobQueue(RenderFrameCache& cache, RenderControls& controls)
    : cache_(cache), controls_(controls), frameBuffers_(FrameBufferPool::Make()) {}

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
        CallAllIdleLocked();
    }
    delayCv_.notify_all();
    std::lock_guard<std::mutex> pool(poolMutex_);
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
    poolComplete_.store(false, std::memory_order_release);
}

// ---- Settings ---------------------------------------------------------------------------------

void RenderJobQueue::SetThreads(size_t count) {
    count = std::max<size_t>(count, 1);
    std::lock_guard<std::mutex> pool(poolMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threadTarget_ = count;
        CallAllIdleLocked();
    }
    if (workers_.size() > count) {
        for (size_t i = count; i < workers_.size(); ++i)
            workers_[i].join();
        workers_.resize(count);
    } else if (!workers_.empty()) {
        while (workers_.size() < count) {
            workers_.emplace_back(&RenderJobQueue::WorkerLoop, this, workers_.size());
        }
    }
    poolComplete_.store(!workers_.empty(), std::memory_order_release);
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
        CallAllIdleLocked();
    }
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

void RenderJobQueue::ForgetRecords() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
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
    // What does not depend on the start's place in the order is made before taking the lock
    // every start and every render thread shares.
    job->host = &host;
    job->info.width = job->width;
    job->info.height = job->height;
    job->info.pixelFormat = job->code;
    job->info.cacheKey = job->cacheKey;
    RenderRecord kept = job->info;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return kResultFailure;
        job->id = static_cast<uint32_t>(host.Handles().Issue(HandleKind::RenderID));
        // Decided under the queue's lock, so that start numbers follow the order of starts.
        job->faults = controls_.Decide(counters_.started);
        job->deliverAfter = std::chrono::steady_clock::now() + job->faults.delay;
        job->info.renderID = job->id;
        job->info.held = job->faults.held;
        if (records_.size() < kRenderRecordLimit) {
            kept.renderID = job->id;
            kept.held = job->faults.held;
            job->record = records_.size();
            records_.push_back(std::move(kept));
        }
        ++counters_.started;
        live_.emplace(job->id, job);
        if (job->faults.held) {
            held_.push_back(job);
        } else {
            if (ready_.empty())
                quickStarts_ = std::chrono::steady_clock::now() - idleSince_ < kHandOffSpin;
            ready_.push_back(job);
        }
        if (renderIDOut)
            *renderIDOut = job->id;
        if (record)
            record->renderID = job->id;
        // A worker spinning for work takes the job without being woken. Each idle worker is
        // called for one job; a start beyond the spinners wakes a sleeping worker.
        if (!job->faults.held)
            CallIdleLocked();
    }
    return 0;
}

void RenderJobQueue::EnsurePool() {
    // Once every thread runs, a start sees it here without the pool's lock, which every start
    // and player would otherwise share.
    if (poolComplete_.load(std::memory_order_acquire))
        return;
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
    poolComplete_.store(true, std::memory_order_release);
}

// ---- Pool -------------------------------------------------------------------------------------

bool RenderJobQueue::CutShort(const RenderJob& job) const {
    return job.cancelled && cancelOutcome_ != CancelOutcome::Deliver;
}

int32_t RenderJobQueue::CutStatus() const {
    return cancelOutcome_ == CancelOutcome::Fail ? kRenderCancelled : 0;
}

void RenderJobQueue::LinkIdleLocked(IdleWorker*& list, IdleWorker& worker) {
    worker.called.store(false, std::memory_order_relaxed);
    worker.prev = nullptr;
    worker.next = list;
    if (list != nullptr)
        list->prev = &worker;
    list = &worker;
    worker.list = &list;
}

void RenderJobQueue::UnlinkIdleLocked(IdleWorker& worker) {
    if (worker.list == nullptr)
        return;
    if (worker.prev != nullptr)
        worker.prev->next = worker.next;
    else
        *worker.list = worker.next;
    if (worker.next != nullptr)
        worker.next->prev = worker.prev;
    worker.list = nullptr;
}

bool RenderJobQueue::CallIdleLocked() {
    if (IdleWorker* spinner = spinners_) {
        UnlinkIdleLocked(*spinner);
        spinner->called.store(true, std::memory_order_release);
        return true;
    }
    if (IdleWorker* sleeper = sleepers_) {
        UnlinkIdleLocked(*sleeper);
        sleeper->called.store(true, std::memory_order_release);
        // Under the lock: the condition variable is on the sleeper's stack, and the sleeper
        // cannot leave its wait before the lock is let go.
        sleeper->wake.notify_one();
        return true;
    }
    return false;
}

void RenderJobQueue::CallAllIdleLocked() {
    workSignal_.fetch_add(1, std::memory_order_release);
    while (IdleWorker* sleeper = sleepers_) {
        UnlinkIdleLocked(*sleeper);
        sleeper->called.store(true, std::memory_order_release);
        sleeper->wake.notify_one();
    }
}

void RenderJobQueue::SpinForWork(std::unique_lock<std::mutex>& lock) {
    IdleWorker self;
    LinkIdleLocked(spinners_, self);
    const uint64_t seen = workSignal_.load(std::memory_order_acquire);
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kHandOffSpin;
    // Yielding, not pausing: the thread this render thread has just woken with a frame may
    // be waiting for this very processor, and its next start is what the spin is for. The
    // flag is this worker's own, so other starts do not end its spin.
    while (!self.called.load(std::memory_order_acquire) &&
           workSignal_.load(std::memory_order_acquire) == seen &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    lock.lock();
    // Called or not, the job a start counted on this worker for is queued, or another worker
    // took it; either way the wait that follows sees the queue as it is.
    UnlinkIdleLocked(self);
}

void RenderJobQueue::WorkerLoop(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // An idle worker looks for work a little while before it sleeps when renders have
        // lately been started soon after the pool went idle, as a player starts the next
        // render just after the frame before is handed over: taking it without a wake saves
        // both threads a trip through the kernel. Renders started at longer intervals find
        // the workers asleep, and no processor is kept busy for nothing.
        if (ready_.empty() && !stopping_ && index < threadTarget_) {
            idleSince_ = std::chrono::steady_clock::now();
            if (quickStarts_)
                SpinForWork(lock);
        }
        const auto hasWork = [&] { return stopping_ || !ready_.empty() || index >= threadTarget_; };
        if (!hasWork()) {
            IdleWorker self;
            LinkIdleLocked(sleepers_, self);
            self.wake.wait(
                lock, [&] { return self.called.load(std::memory_order_relaxed) || hasWork(); });
            UnlinkIdleLocked(self);
            // Called for a job another worker took meanwhile: idle again.
            if (!hasWork())
                continue;
        }
        if (index >= threadTarget_ && !stopping_) {
            // A start may have called this worker while it was idle: the job goes to one
            // that stays.
            if (!ready_.empty())
                CallIdleLocked();
            return;
        }
        if (ready_.empty()) {
            if (stopping_)
                return;
            continue;
        }
        std::shared_ptr<RenderJob> job = ready_.front();
        ready_.pop_front();
        // Only a delayed render waits: a wait that has timed out already still costs a trip
        // through the kernel and the lock.
        if (job->deliverAfter > std::chrono::steady_clock::now()) {
            delayCv_.wait_until(lock, job->deliverAfter,
                                [&] { return stopping_ || CutShort(*job); });
        }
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
            frame = DrawFrame(*job, &status, &paintError);
        } catch (const std::exception&) {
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
        // A copy the cache cannot allocate is a frame it does not keep. The copy is made only
        // when the cache would keep it, into pooled storage (every byte of it overwritten):
        // once the cache lets go of the frame, its storage serves later renders.
        try {
            const VF::PixelStorage& pixels = *frame->storage;
            if (cache_.WouldKeep(job->cacheKey, pixels.bytes.size())) {
                bool recycled = false;
                std::shared_ptr<VF::PixelStorage> copy =
                    frameBuffers_->Acquire(pixels.width, pixels.height, pixels.format, &recycled);
                if (copy && copy->bytes.size() == pixels.bytes.size()) {
                    std::memcpy(copy->bytes.data(), pixels.bytes.data(), pixels.bytes.size());
                    cache_.Put(job->cacheKey,
                               {std::move(copy), frame->pixelAspectRatio, frame->name});
                }
            }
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

QPixHandle RenderJobQueue::DrawFrame(const RenderJob& job, int32_t* status,
                                     std::string* paintError) {
    const zubmediatypes::PixelFormat format = MF::SDKToBEPixelFormat(job.code);
    bool recycled = false;
    std::shared_ptr<VF::PixelStorage> storage =
        frameBuffers_->Acquire(job.width, job.height, format, &recycled);
    if (!storage) {
        *status = kResultFailure;
        return nullptr;
    }
    // A recycled buffer holds the last frame's bytes: what the painting does not cover must
    // read as a new buffer's zeros. A synthetic picture covers every pixel, leaving only the
    // rows' padding; what a media source paints is its own business, so the buffer is
    // cleared whole for it.
    VF::PixelStorage& pixels = *storage;
    const size_t packed = static_cast<size_t>(job.width) * 4;
    if (recycled && job.media != nullptr) {
        std::fill(pixels.bytes.begin(), pixels.bytes.end(), uint8_t{0});
    } else if (recycled && static_cast<size_t>(pixels.rowBytes) > packed) {
        for (int32_t y = 0; y < pixels.height; ++y) {
            uint8_t* row = pixels.bytes.data() + static_cast<size_t>(pixels.rowBytes) * y;
            std::fill(row + packed, row + pixels.rowBytes, uint8_t{0});
        }
    }
    QPixHandle frame = VF::CreateQPix(0, 0, format, std::string());
    if (frame == nullptr) {
        *status = kResultFailure;
        return nullptr;
    }
    frame->storage = std::move(storage);
    bool painted = false;
    try {
        painted = PaintPictureMix(job.picture, job.model, job.media.get(), job.burnIn, job.width,
                                  job.height, job.code, VF::QPixPixels(frame),
                                  VF::QPixRowBytes(frame), paintError);
    } catch (...) {
        VF::DestroyQPix(frame);
        throw;
    }
    if (!painted && !paintError->empty()) {
        // A picture that is not the media's is no frame to hand over.
        VF::DestroyQPix(frame);
        if (*status == 0)
            *status = kRenderMediaFailed;
        return nullptr;
    }
    if (!painted && recycled) {
        // Nothing drawn: the frame goes out as a new buffer would, all zeros.
        std::fill(frame->storage->bytes.begin(), frame->storage->bytes.end(), uint8_t{0});
    }
    if (job.pixelAspectRatio.GetNumerator() != 0 && job.pixelAspectRatio.GetDenominator() != 0)
        VF::QPixSetPixelAspectRatio(frame, job.pixelAspectRatio);
    return frame;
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
        CallAllIdleLocked();
    }
    delayCv_.notify_all();
    return 0;
}

}  // namespace refhost
