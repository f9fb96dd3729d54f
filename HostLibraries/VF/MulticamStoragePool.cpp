/*
 * Hands out pixel storage for composed frames and takes it back for reuse. Acquire wraps each
 * storage in a shared_ptr whose deleter calls Return, so the last release puts it on the idle
 * list, where a later Acquire of equal size and format finds it. The mutex guards that list alone.
 */
#include "VF/MulticamStoragePool.h"

#include <utility>

namespace VF {

const std::shared_ptr<MulticamStoragePool>& MulticamStoragePool::Shared() {
    // Storages released after the pool is gone at exit are simply freed (the weak reference
    // of their deleter has expired).
    static const std::shared_ptr<MulticamStoragePool> pool = [] {
        auto created = std::make_shared<MulticamStoragePool>();
        // Weak, since a shared_ptr here would make the pool own itself.
        created->self_ = created;
        return created;
    }();
    return pool;
}

std::shared_ptr<PixelStorage> MulticamStoragePool::Acquire(int32_t width, int32_t height,
                                                           zubmediatypes::PixelFormat format) {
    std::unique_ptr<PixelStorage> storage;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            const PixelStorage& candidate = **it;
            if (candidate.width == width && candidate.height == height &&
                candidate.format == format) {
                storage = std::move(*it);
                // The base() of a reverse iterator lies one element past it, hence the step first:
                // with three entries and a match at index 2, std::next(it).base() points at index
                // 2.
                idle_.erase(std::next(it).base());
                break;
            }
        }
    }
    if (!storage) {
        const std::shared_ptr<PixelStorage> created = CreatePixelStorage(width, height, format);
        if (!created)
            return nullptr;
        storage = std::make_unique<PixelStorage>(std::move(*created));
    }
    return std::shared_ptr<PixelStorage>(storage.release(), Deleter{self_});
}

void MulticamStoragePool::Return(std::unique_ptr<PixelStorage> storage) {
    std::unique_ptr<PixelStorage> dropped;  // freed outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(storage));
    if (idle_.size() > kMaxIdle) {
        dropped = std::move(idle_.front());
        idle_.erase(idle_.begin());
    }
}

void MulticamStoragePool::Deleter::operator()(PixelStorage* storage) const {
    std::unique_ptr<PixelStorage> owned(storage);
    if (const std::shared_ptr<MulticamStoragePool> alive = pool.lock())
        alive->Return(std::move(owned));
}

}  // namespace VF
