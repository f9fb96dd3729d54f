#include "ReferenceHost/Media/MediaLibrary.h"

#include "ReferenceHost/Media/FrameConverter.h"
#include "ReferenceHost/Media/Libav.h"
#include "ReferenceHost/Media/MediaCounters.h"
#include "ReferenceHost/Media/MediaReader.h"

#include <condition_variable>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

namespace refhost::media {

// How far ahead of a long-GOP reader in use a request waits for it rather than open another
// reader, which would seek back to a key frame and decode the same frames again.
constexpr int64_t kFollowTicks = kTicksPerSecond;

struct MediaLibrary::Pool {
    std::mutex mutex;
    std::condition_variable returned;
    std::vector<std::unique_ptr<MediaReader>> idle;
    std::vector<int64_t> idleAt;     // the time each idle reader served last
    size_t open = 0;                 // idle, in use, and being opened
    std::vector<int64_t> following;  // times served by long-GOP readers in use
    std::vector<int64_t> waiting;    // times of the requests waiting for a reader
    bool intraOnly = false;          // the file's first reader found it intra-only

    // A long-GOP reader in use is serving a time after `after` and at most kFollowTicks
    // before `ticks`: it will come back able to decode on to it, from nearer than `after`.
    bool Followable(int64_t ticks, int64_t after) const {
        for (const int64_t at : following) {
            if (at > after && at <= ticks && ticks - at <= kFollowTicks)
                return true;
        }
        return false;
    }
    // A request waiting for an earlier time that `reader` serves without seeking: it goes
    // first, so that requests made together in order are served in order and none of them
    // finds the reader already past it.
    bool EarlierWaiter(const MediaReader& reader, int64_t ticks) const {
        for (const int64_t at : waiting) {
            if (at < ticks && reader.CostTo(at) != MovieReader::kSeekCost)
                return true;
        }
        return false;
    }
};

namespace {

bool LongGop(const MediaSourceRef& source, const MediaReader& reader) {
    return source.kind == MediaSourceRef::Kind::Movie && !reader.info().intraOnly;
}

void EraseOne(std::vector<int64_t>* values, int64_t value) {
    for (auto it = values->begin(); it != values->end(); ++it) {
        if (*it == value) {
            values->erase(it);
            return;
        }
    }
}

}  // namespace

// A reader taken from a pool; it goes back when the lease ends, or is closed when the render
// failed (a reader that hit an error may be anywhere in its file).
struct MediaLibrary::Lease {
    std::shared_ptr<Pool> pool;
    std::unique_ptr<MediaReader> reader;
    bool keep = true;
    bool following = false;  // `ticks` is listed in the pool's `following`
    int64_t ticks = 0;       // the time the reader is out for

    ~Lease() {
        if (!pool)
            return;
        std::unique_ptr<MediaReader> closing;
        {
            std::lock_guard<std::mutex> lock(pool->mutex);
            if (following)
                EraseOne(&pool->following, ticks);
            if (reader && keep) {
                pool->idle.push_back(std::move(reader));
                pool->idleAt.push_back(ticks);
            } else {
                closing = std::move(reader);
                --pool->open;
            }
        }
        // Every waiter looks again: which one takes the reader depends on their times.
        pool->returned.notify_all();
    }
};

MediaLibrary::MediaLibrary(size_t maxReadersPerFile)
    : maxReaders_(maxReadersPerFile > 0 ? maxReadersPerFile : 1),
      counters_(std::make_unique<MediaCounters>()) {}

MediaLibrary::~MediaLibrary() = default;

std::shared_ptr<MediaLibrary::Pool> MediaLibrary::PoolFor(const MediaSourceRef& source) {
    std::lock_guard<std::mutex> lock(poolsMutex_);
    std::shared_ptr<Pool>& pool = pools_[source.Key()];
    if (!pool)
        pool = std::make_shared<Pool>();
    return pool;
}

void MediaLibrary::NotePeak(size_t open) {
    uint64_t seen = counters_->peakReadersPerFile.load(std::memory_order_relaxed);
    while (open > seen && !counters_->peakReadersPerFile.compare_exchange_weak(
                              seen, open, std::memory_order_relaxed)) {
    }
}

bool MediaLibrary::Acquire(const std::shared_ptr<Pool>& pool, const MediaSourceRef& source,
                           int64_t ticks, Lease* lease, std::string* error) {
    std::unique_lock<std::mutex> lock(pool->mutex);
    // Under the lock: a long-GOP reader going out to serve `ticks` is listed as following it.
    const auto follow = [&](const MediaReader& reader) {
        lease->ticks = ticks;
        if (LongGop(source, reader)) {
            pool->following.push_back(ticks);
            lease->following = true;
        }
    };
    const auto take = [&](size_t index) {
        lease->reader = std::move(pool->idle[index]);
        pool->idle.erase(pool->idle.begin() + static_cast<ptrdiff_t>(index));
        pool->idleAt.erase(pool->idleAt.begin() + static_cast<ptrdiff_t>(index));
        lease->pool = pool;
        follow(*lease->reader);
    };
    const auto wait = [&] {
        pool->waiting.push_back(ticks);
        pool->returned.wait(lock);
        EraseOne(&pool->waiting, ticks);
    };
    for (;;) {
        size_t best = pool->idle.size();
        int64_t bestCost = MovieReader::kSeekCost;
        for (size_t i = 0; i < pool->idle.size(); ++i) {
            const int64_t cost = pool->idle[i]->CostTo(ticks);
            if (best == pool->idle.size() || cost < bestCost) {
                best = i;
                bestCost = cost;
            }
        }
        const bool haveIdle = best < pool->idle.size();
        if (haveIdle && bestCost != MovieReader::kSeekCost) {
            // A reader in use nearer before `ticks` than the idle one is waited for too: two
            // readers taking turns would each decode every frame.
            if (pool->EarlierWaiter(*pool->idle[best], ticks) ||
                (bestCost != 0 && pool->Followable(ticks, pool->idleAt[best]))) {
                wait();
                continue;
            }
            take(best);
            return true;
        }
        if (pool->Followable(ticks, std::numeric_limits<int64_t>::min())) {
            wait();
            continue;
        }
        if (haveIdle && pool->open >= maxReaders_) {
            take(best);
            return true;
        }
        if (pool->open < maxReaders_) {
            ++pool->open;
            NotePeak(pool->open);
            // A movie's new reader is followed while it opens (the requests just after this
            // one wait for it), unless the file is known to be intra-only, whose readers
            // decode only the frame asked for and so open side by side.
            const bool movie = source.kind == MediaSourceRef::Kind::Movie && !pool->intraOnly;
            lease->ticks = ticks;
            if (movie) {
                pool->following.push_back(ticks);
                lease->following = true;
            }
            lock.unlock();
            // Opening reads the file; other threads may take and return readers meanwhile.
            std::unique_ptr<MediaReader> reader;
            try {
                reader = MediaReader::Open(source, counters_.get(), error);
            } catch (...) {
                lease->pool = pool;  // gives the slot back
                throw;
            }
            lease->pool = pool;
            if (!reader)
                return false;
            lease->reader = std::move(reader);
            if (movie && !LongGop(source, *lease->reader)) {
                lock.lock();
                pool->intraOnly = true;
                EraseOne(&pool->following, ticks);
                lease->following = false;
                lock.unlock();
                pool->returned.notify_all();
            }
            return true;
        }
        wait();
    }
}

FrameResult MediaLibrary::Render(const MediaSourceRef& source, int64_t ticks,
                                 const OutputFormat& out, uint8_t* pixels,
                                 int32_t rowBytes) noexcept {
    FrameResult result;
    const auto fail = [&](const std::string& why) {
        result.ok = false;
        result.error = source.Describe() + ": at " + libav::TimeText(ticks) + ": " + why;
        return result;
    };
    if (!pixels)
        return fail("no pixels to draw into");
    if (out.width <= 0 || out.height <= 0)
        return fail("the output size " + std::to_string(out.width) + "x" +
                    std::to_string(out.height) + " is empty");
    if (rowBytes < 0 || static_cast<int64_t>(rowBytes) < 4 * static_cast<int64_t>(out.width))
        return fail("rows of " + std::to_string(rowBytes) + " bytes cannot hold " +
                    std::to_string(out.width) + " pixels");
    if (!IsKnownPixelCode(out.pixelCode))
        return fail("the pixel code " + std::to_string(out.pixelCode) +
                    " is not one this host draws");
    try {
        const std::shared_ptr<Pool> pool = PoolFor(source);
        Lease lease;
        std::string error;
        if (!Acquire(pool, source, ticks, &lease, &error)) {
            result.error = error + " (asked for " + libav::TimeText(ticks) + ")";
            return result;
        }
        result = lease.reader->Render(ticks, out, pixels, rowBytes);
        lease.keep = result.ok;
        if (result.ok)
            counters_->framesShown.fetch_add(1, std::memory_order_relaxed);
        return result;
    } catch (const std::exception& e) {
        return fail(std::string("internal error: ") + e.what());
    } catch (...) {
        return fail("internal error");
    }
}

ProbeResult MediaLibrary::Probe(const MediaSourceRef& source) noexcept {
    ProbeResult result;
    try {
        const std::shared_ptr<Pool> pool = PoolFor(source);
        Lease lease;
        if (!Acquire(pool, source, 0, &lease, &result.error))
            return result;
        result.info = lease.reader->info();
        result.ok = true;
    } catch (const std::exception& e) {
        result.error = source.Describe() + ": internal error: " + e.what();
    } catch (...) {
        result.error = source.Describe() + ": internal error";
    }
    return result;
}

void MediaLibrary::CloseIdleReaders() noexcept {
    std::vector<std::shared_ptr<Pool>> pools;
    {
        std::lock_guard<std::mutex> lock(poolsMutex_);
        for (auto& entry : pools_)
            pools.push_back(entry.second);
    }
    for (const auto& pool : pools) {
        std::vector<std::unique_ptr<MediaReader>> closing;
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->open -= pool->idle.size();
        closing.swap(pool->idle);
        pool->idleAt.clear();
    }
}

MediaStats MediaLibrary::stats() const {
    MediaStats s;
    s.seeks = counters_->seeks.load();
    s.framesDecoded = counters_->framesDecoded.load();
    s.framesShown = counters_->framesShown.load();
    s.readersOpened = counters_->readersOpened.load();
    s.peakReadersPerFile = counters_->peakReadersPerFile.load();
    return s;
}

}  // namespace refhost::media
