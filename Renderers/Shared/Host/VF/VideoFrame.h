// The video-frame library's frame over shared pixel storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HostLibrariesApi.h"
#include "Kelp/InterfaceRef.h"
#include "VF/IVideoFrame.h"

namespace VF {

/// Pixel memory and its geometry, shared by frames and host frame buffers through
/// std::shared_ptr (no copies of the pixels are made when a buffer is wrapped).
struct PixelStorage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
    zubmediatypes::PixelFormat format;
    std::vector<uint8_t> bytes;  // height * rowBytes, zero-filled at creation
};

/// New storage for width x height pixels of `format`, rows padded to a multiple of 32 bytes.
/// Null for a negative size; throws std::bad_alloc (or std::length_error) when it cannot be
/// allocated.
HOSTLIB_API std::shared_ptr<PixelStorage> CreatePixelStorage(int32_t width, int32_t height,
                                                             zubmediatypes::PixelFormat format);

/// A new frame with its own zero-filled storage, square pixels (1:1), field processing 0 and
/// the given name. Empty for a negative size.
HOSTLIB_API InterfaceRef<IVideoFrame> CreateVideoFrame(int32_t width, int32_t height,
                                                       zubmediatypes::PixelFormat format,
                                                       const std::string& name);

/// A new frame over existing storage, which it keeps alive. Empty for null storage.
HOSTLIB_API InterfaceRef<IVideoFrame> CreateVideoFrameOver(
    std::shared_ptr<PixelStorage> storage, const zubmediatypes::PixelAspectRatio& par,
    const std::string& name);

/// The storage under a frame made by this library, or null for another implementation's.
HOSTLIB_API std::shared_ptr<PixelStorage> GetPixelStorage(const InterfaceRef<IVideoFrame>& frame);

/// Frames of this library alive in the process (for leak checks in tests).
HOSTLIB_API int64_t LiveVideoFrameCount();

}  // namespace VF
