/*
 * Allocates pixel storage, wraps it in reference-counted frames and finds the storage behind a
 * frame again. CreateVideoFrame chains the first two steps; GetPixelStorage goes the other way
 * through QueryInterface. Frames hold the storage by shared pointer, so several can lie over the
 * same pixels.
 */
#include "VF/VideoFrame.h"

#include <limits>
#include <stdexcept>

#include "VF/StorageFrame.h"

namespace VF {

namespace {
constexpr int64_t kRowAlignment = 32;
}

std::shared_ptr<PixelStorage> CreatePixelStorage(int32_t width, int32_t height,
                                                 zubmediatypes::PixelFormat format) {
    if (width < 0 || height < 0)
        return nullptr;
    // Rounded up to a multiple of 32, in 64 bits so that the product cannot wrap before the range
    // check. At 4 bytes per pixel, width 5 gives (20 + 31) / 32 * 32 = 32 and width 9 gives 64.
    const int64_t rowBytes =
        (int64_t{width} * zubmediatypes::BytesPerPixel(format) + kRowAlignment - 1) /
        kRowAlignment * kRowAlignment;
    if (rowBytes > std::numeric_limits<int32_t>::max())
        throw std::length_error("frame too wide");
    auto storage = std::make_shared<PixelStorage>();
    storage->width = width;
    storage->height = height;
    storage->rowBytes = static_cast<int32_t>(rowBytes);
    storage->format = format;
    storage->bytes.resize(static_cast<size_t>(rowBytes) * static_cast<size_t>(height));
    return storage;
}

InterfaceRef<IVideoFrame> CreateVideoFrameOver(std::shared_ptr<PixelStorage> storage,
                                               const zubmediatypes::PixelAspectRatio& par,
                                               const std::string& name) {
    // StorageFrame requires non-null storage, so the null that CreatePixelStorage returns for a
    // negative size ends here as an empty reference.
    if (!storage)
        return InterfaceRef<IVideoFrame>();
    return InterfaceRef<IVideoFrame>(new StorageFrame(std::move(storage), par, name));
}

InterfaceRef<IVideoFrame> CreateVideoFrame(int32_t width, int32_t height,
                                           zubmediatypes::PixelFormat format,
                                           const std::string& name) {
    return CreateVideoFrameOver(CreatePixelStorage(width, height, format),
                                zubmediatypes::PixelAspectRatio(1, 1), name);
}

std::shared_ptr<PixelStorage> GetPixelStorage(const InterfaceRef<IVideoFrame>& frame) {
    if (!frame)
        return nullptr;
    void* out = nullptr;
    if (frame.Get()->QueryInterface(kStorageFrameInterfaceID, &out) != 0 || !out)
        return nullptr;
    // The identifier is answered with the StorageFrame's own address, which this cast from void*
    // relies on.
    return static_cast<StorageFrame*>(out)->Storage();
}

int64_t LiveVideoFrameCount() {
    return StorageFrame::LiveCount();
}

}  // namespace VF
