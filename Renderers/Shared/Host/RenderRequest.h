// The 152-byte record in which the host describes one frame to render. Nodes copy it whole;
// bytes not named here are carried along unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zubmediatypes/PixelAspectRatio.h"
#include "zubmediatypes/TickTime.h"

struct RenderRequest {
    int64_t time = 0;                                  ///< requested frame, ticks
    int64_t segmentTime = 0;                           ///< segment time, ticks
    int32_t frameRect[4] = {0, 0, 0, 0};               ///< left, top, right, bottom
    zubmediatypes::PixelAspectRatio pixelAspectRatio;  ///< output pixel aspect ratio
    int32_t pixelFormat = 0;                           ///< host pixel-format code
    int32_t formatValueA = 0;
    uint8_t reserved48[4] = {0, 0, 0, 0};
    int32_t formatValueB = 0;
    uint8_t reserved56[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    zubmediatypes::FrameRate frameRate;  ///< times sent to the host align to it
    uint8_t describe = 0;                ///< describe delivered frames
    uint8_t reserved73[3] = {0, 0, 0};
    int32_t renderID = 0;       ///< first argument of render-suite calls
    int32_t renderQuality = 0;  ///< value at offset 80
    uint8_t reserved84[4] = {0, 0, 0, 0};
    int64_t frameDuration = 0;             ///< ticks per frame of the request
    int32_t renderRect[4] = {0, 0, 0, 0};  ///< width and height go to the host
    uint8_t acceptFormatList = 0;          ///< offer the nine-format list
    uint8_t reserved113[3] = {0, 0, 0};
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    int32_t renderSettings[5] = {0, 0, 0, 0, 0};  ///< [0] is the cache mode
    uint8_t reserved144[2] = {0, 0};
    uint8_t hostFlag = 0;  ///< passed to the host's hash query
    uint8_t reserved147[5] = {0, 0, 0, 0, 0};

    int32_t CacheMode() const { return renderSettings[0]; }
};

static_assert(sizeof(RenderRequest) == 152, "RenderRequest is 152 bytes");
static_assert(offsetof(RenderRequest, time) == 0, "layout");
static_assert(offsetof(RenderRequest, segmentTime) == 8, "layout");
static_assert(offsetof(RenderRequest, frameRect) == 16, "layout");
static_assert(offsetof(RenderRequest, pixelAspectRatio) == 32, "layout");
static_assert(offsetof(RenderRequest, pixelFormat) == 40, "layout");
static_assert(offsetof(RenderRequest, formatValueA) == 44, "layout");
static_assert(offsetof(RenderRequest, formatValueB) == 52, "layout");
static_assert(offsetof(RenderRequest, frameRate) == 64, "layout");
static_assert(offsetof(RenderRequest, describe) == 72, "layout");
static_assert(offsetof(RenderRequest, renderID) == 76, "layout");
static_assert(offsetof(RenderRequest, renderQuality) == 80, "layout");
static_assert(offsetof(RenderRequest, frameDuration) == 88, "layout");
static_assert(offsetof(RenderRequest, renderRect) == 96, "layout");
static_assert(offsetof(RenderRequest, acceptFormatList) == 112, "layout");
static_assert(offsetof(RenderRequest, scaleX) == 116, "layout");
static_assert(offsetof(RenderRequest, scaleY) == 120, "layout");
static_assert(offsetof(RenderRequest, renderSettings) == 124, "layout");
static_assert(offsetof(RenderRequest, hostFlag) == 146, "layout");
