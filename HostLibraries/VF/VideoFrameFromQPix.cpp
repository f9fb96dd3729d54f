/*
 * Builds a frame over a QPix buffer's own storage, sharing its pixels; a null handle or missing
 * storage gives an empty reference.
 */
#include "VF/VideoFrameFromQPix.h"

#include "VF/QPixBuffer.h"

namespace VF {

InterfaceRef<IVideoFrame> GetVideoFrameFromQPix(QPixHandle handle) {
    if (!handle || !handle->storage)
        return InterfaceRef<IVideoFrame>();
    return CreateVideoFrameOver(handle->storage, handle->pixelAspectRatio, handle->name);
}

}  // namespace VF
