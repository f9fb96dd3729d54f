// Wrapping a host frame buffer as a frame.
#pragma once

#include "HostLibrariesApi.h"
#include "Kelp/InterfaceRef.h"
#include "QPix.h"
#include "VF/IVideoFrame.h"

namespace VF {

/// A frame over the pixels of `handle`. The frame takes its own reference on the buffer's
/// storage (no copy), so the handle may be destroyed right afterwards; pixels written through
/// either are seen by both. Carries the buffer's name and pixel aspect ratio. Null handle
/// gives an empty reference.
HOSTLIB_API InterfaceRef<IVideoFrame> GetVideoFrameFromQPix(QPixHandle handle);

}  // namespace VF
