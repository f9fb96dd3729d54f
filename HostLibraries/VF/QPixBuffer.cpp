/*
 * Creates and destroys pixel buffers behind raw handles and reads their properties. CreateQPix
 * enters each new handle in a mutex-guarded set, and DestroyQPix deletes only what it can remove
 * from that set. The accessors test for null but do not consult the set, so a handle passed to
 * them must still be live.
 */
#include "VF/QPixBuffer.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

namespace VF {

namespace {
// Live buffers, so that destroying an unknown or already destroyed handle does no harm.
struct Registry {
    std::mutex mutex;
    std::unordered_set<QPixHandle> live;
};

Registry& Buffers() {
    static Registry* registry = new Registry();  // never destroyed
    return *registry;
}
}  // namespace

QPixHandle CreateQPix(int32_t width, int32_t height, zubmediatypes::PixelFormat format,
                      const std::string& name) {
    std::shared_ptr<PixelStorage> storage = CreatePixelStorage(width, height, format);
    if (!storage)
        return nullptr;
    QPixHandle handle = new QPixFrameBuffer{std::move(storage), {1, 1}, name};
    Registry& registry = Buffers();
    // Inserting can throw when memory runs out; the handle has not reached the caller yet, so it
    // is freed here before the exception goes on.
    try {
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.live.insert(handle);
    } catch (...) {
        delete handle;
        throw;
    }
    return handle;
}

void DestroyQPix(QPixHandle handle) {
    if (!handle)
        return;
    Registry& registry = Buffers();
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        // Erasing under the lock decides who deletes: of two concurrent calls with one handle,
        // only one gets 1 back and goes on.
        if (registry.live.erase(handle) == 0)
            return;
    }
    delete handle;
}

int32_t QPixWidth(QPixHandle handle) {
    return handle && handle->storage ? handle->storage->width : 0;
}

int32_t QPixHeight(QPixHandle handle) {
    return handle && handle->storage ? handle->storage->height : 0;
}

int32_t QPixRowBytes(QPixHandle handle) {
    return handle && handle->storage ? handle->storage->rowBytes : 0;
}

zubmediatypes::PixelFormat QPixPixelFormat(QPixHandle handle) {
    return handle && handle->storage ? handle->storage->format
                                     : zubmediatypes::kPixelFormatProperties_Invalid;
}

uint8_t* QPixPixels(QPixHandle handle) {
    if (!handle || !handle->storage || handle->storage->bytes.empty())
        return nullptr;
    // The pointer is borrowed from the storage, which must outlive its use.
    return handle->storage->bytes.data();
}

void QPixSetPixelAspectRatio(QPixHandle handle, const zubmediatypes::PixelAspectRatio& par) {
    if (handle)
        handle->pixelAspectRatio = par;
}

int64_t LiveQPixCount() {
    Registry& registry = Buffers();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return static_cast<int64_t>(registry.live.size());
}

}  // namespace VF
