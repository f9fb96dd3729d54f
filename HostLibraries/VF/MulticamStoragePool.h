// Reuse of the pixel storage of composed multicam frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "VF/VideoFrame.h"

namespace VF {

/// Keeps the storage of released composed frames for the next composition of the same size
/// and format, so that steady playback neither allocates nor zero-fills frame memory. A
/// storage comes back only when its last holder lets go (frames over it, host buffers made
/// from it), so pixels that anyone can still see are never written. Safe for concurrent use.
class MulticamStoragePool {
public:
    /// Idle storages kept at most; older ones are freed first.
    static constexpr size_t kMaxIdle = 4;

    /// The process's pool.
    static const std::shared_ptr<MulticamStoragePool>& Shared();

    /// Storage for width x height pixels of `format`: an idle one of that geometry (its old
    /// pixels still in it, to be overwritten completely by the caller) or a new zero-filled
    /// one. Null for a negative size; throws std::bad_alloc when memory runs out.
    std::shared_ptr<PixelStorage> Acquire(int32_t width, int32_t height,
                                          zubmediatypes::PixelFormat format);

private:
    struct Deleter {
        std::weak_ptr<MulticamStoragePool> pool;
        void operator()(PixelStorage* storage) const;
    };

    void Return(std::unique_ptr<PixelStorage> storage);

    std::weak_ptr<MulticamStoragePool> self_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<PixelStorage>> idle_;  // oldest first
};

}  // namespace VF
