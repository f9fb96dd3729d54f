// Wrappers of the "Vellum Video Segment Render Suite" calls that start and cancel host
// renders (slots 9, 14 and 16). A missing suite reads as kResultFailure.
#pragma once

#include <cstdint>

#include "VideoSegmentRenderSuite.h"

/// The arguments of a render start that slots 14 and 16 share.
struct SegmentRenderArgs {
    int32_t requestRenderID = 0;
    int64_t time = 0;
    int64_t segmentTime = 0;
    int64_t frameDuration = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t parNumerator = 0;
    uint32_t parDenominator = 0;
    const FrameFormatDescriptor* format = nullptr;
    const RenderOptionsRecord* options = nullptr;
    HostRenderCompletionFunction completion = nullptr;
    void* context = nullptr;
    int32_t hostFlag = 0;
};

/// Slot 14: starts a render of host node `nodeID`; the host's status (negative = refused).
/// On success the host has written *renderID and will call the completion once.
int32_t StartSegmentNodeRender(uint32_t nodeID, const SegmentRenderArgs& args, uint32_t* renderID);

/// Slot 16: starts a render of the effect operator at `operatorPosition` (index + 1) of
/// host node `ownerNodeID`; the host's status.
int32_t StartSegmentOperatorRender(uint32_t ownerNodeID, int32_t operatorPosition,
                                   const SegmentRenderArgs& args, uint32_t* renderID);

/// Slot 9: cancels the render `renderID`; the host's status.
int32_t CancelSegmentRender(uint32_t renderID);
