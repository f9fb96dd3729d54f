// What a render node must produce, fixed when the node is created.
#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "zubmediatypes/PixelAspectRatio.h"

struct RenderRequirements {
    int32_t frameRect[4] = {0, 0, 0, 0};  ///< left, top, right, bottom of the sequence frame
    int64_t frameDuration = 0;            ///< ticks
    zubmediatypes::PixelAspectRatio pixelAspectRatio = zubmediatypes::kPixelAspectRatio_Unknown;
    int32_t fieldType = -1;                 ///< host code
    boost::shared_ptr<void> renderContext;  ///< the caller's opaque context, never dereferenced
};
