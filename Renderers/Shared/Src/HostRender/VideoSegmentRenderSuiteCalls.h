// The frame-format descriptor offered to the host with every hash and render call, and the
// wrappers of the "Vellum Video Segment Render Suite" hash calls (slots 15 and 17) behind
// frame keys. A missing suite reads as kResultFailure.
#pragma once

#include <cstdint>

#include "RenderRequest.h"
#include "VideoSegmentRenderSuite.h"

/// The descriptor of a request together with the storage its format list points into. Not
/// copyable: the descriptor may point into the object itself.
class RenderFrameFormat {
public:
    /// With acceptFormatList set, the nine-code list (BT.709 Y'CbCr first when the requested
    /// format is a BT.709 one, else BT.601 first); otherwise the requested code and 0. Then
    /// frameRect's size, the pixel aspect ratio and formatValueB, formatValueA, 0,
    /// formatValueB, 0.
    explicit RenderFrameFormat(const RenderRequest& request);
    RenderFrameFormat(const RenderFrameFormat&) = delete;
    RenderFrameFormat& operator=(const RenderFrameFormat&) = delete;

    /// The descriptor, valid as long as this object.
    const FrameFormatDescriptor* Get() const { return &descriptor_; }

private:
    uint32_t requested_[2];
    FrameFormatDescriptor descriptor_;
};

/// The arguments of a hash call that slots 15 and 17 share.
struct SegmentHashArgs {
    int32_t requestRenderID = 0;
    int64_t time = 0;
    int64_t segmentTime = 0;
    int64_t frameDuration = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t parNumerator = 0;
    uint32_t parDenominator = 0;
    const FrameFormatDescriptor* format = nullptr;
    uint8_t hostFlag = 0;
};

/// Slot 15: the host's 36-character hash text of what host node `nodeID` renders, written
/// into `hash` with its terminating zero; returns the host's status.
int32_t HashSegmentNode(uint32_t nodeID, const SegmentHashArgs& args,
                        char (&hash)[kRenderHashBufferSize]);

/// Slot 17: as HashSegmentNode for the effect operator at `operatorPosition` (index + 1) of
/// host node `ownerNodeID`.
int32_t HashSegmentOperator(uint32_t ownerNodeID, int32_t operatorPosition,
                            const SegmentHashArgs& args, char (&hash)[kRenderHashBufferSize]);
