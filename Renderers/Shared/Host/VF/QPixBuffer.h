// Host frame buffers (QPixHandle) as the host libraries make them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "HostLibrariesApi.h"
#include "QPix.h"
#include "VF/VideoFrame.h"

/// A host frame buffer: a shared reference to pixel storage plus the buffer's description.
/// Frames wrapped from it share the storage, which lives as long as its last holder.
struct QPixFrameBuffer {
    std::shared_ptr<VF::PixelStorage> storage;
    zubmediatypes::PixelAspectRatio pixelAspectRatio{1, 1};
    std::string name;
};

namespace VF {

/// A new host frame buffer with zero-filled storage and square pixels; null for a negative
/// size. The caller owns it and ends it with DestroyQPix.
HOSTLIB_API QPixHandle CreateQPix(int32_t width, int32_t height, zubmediatypes::PixelFormat format,
                                  const std::string& name);
/// Ends a buffer made by CreateQPix (its storage lives on while frames share it). Null, and a
/// handle that CreateQPix did not make or that is already destroyed, are ignored.
HOSTLIB_API void DestroyQPix(QPixHandle handle);

/// Accessors for the host; each answers 0 / null / invalid for a null handle.
HOSTLIB_API int32_t QPixWidth(QPixHandle handle);
HOSTLIB_API int32_t QPixHeight(QPixHandle handle);
HOSTLIB_API int32_t QPixRowBytes(QPixHandle handle);
HOSTLIB_API zubmediatypes::PixelFormat QPixPixelFormat(QPixHandle handle);
/// First byte of the top row, writable.
HOSTLIB_API uint8_t* QPixPixels(QPixHandle handle);
/// Sets the pixel aspect ratio that wrapped frames will carry.
HOSTLIB_API void QPixSetPixelAspectRatio(QPixHandle handle,
                                         const zubmediatypes::PixelAspectRatio& par);

/// Buffers made by CreateQPix and not yet destroyed (for leak checks in tests).
HOSTLIB_API int64_t LiveQPixCount();

}  // namespace VF
