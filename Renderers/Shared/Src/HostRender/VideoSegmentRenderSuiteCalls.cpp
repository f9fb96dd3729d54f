/*
 * Builds the format descriptor that a request offers the host, and passes hash calls on to the
 * host's render suite. A caller constructs a RenderFrameFormat from its request, puts the pointer
 * from Get into SegmentHashArgs, and calls HashSegmentNode or HashSegmentOperator while that
 * object is still alive. Both wrappers look the suite up on each call and return the host's status
 * unchanged.
 */
#include "HostRender/VideoSegmentRenderSuiteCalls.h"

#include "HostResults.h"
#include "HostSuites/HostSuites.h"
#include "MF/MediaFramework.h"

namespace {

using MF::FourCC;

// right - left of a host rectangle, wrapping instead of overflowing on absurd edges.
int32_t Extent(int32_t low, int32_t high) {
    // Edges 100 and 1920 give 1820; edges -2147483648 and 2147483647 give -1, where a signed
    // subtraction would be undefined.
    return static_cast<int32_t>(static_cast<uint32_t>(high) - static_cast<uint32_t>(low));
}

// The formats the host may choose from, in order of preference: the Y'CbCr family of the
// requested format first, then the RGB ones.
constexpr uint32_t kFormatList709[9] = {FourCC("VUYA"), FourCC("vux7"), FourCC("vup7"),
                                        FourCC("bgra"), FourCC("argb"), FourCC("bgrx"),
                                        FourCC("xrgb"), FourCC("bgrp"), FourCC("prgb")};
constexpr uint32_t kFormatList601[9] = {FourCC("vuya"), FourCC("vuyx"), FourCC("vuyp"),
                                        FourCC("bgra"), FourCC("argb"), FourCC("bgrx"),
                                        FourCC("xrgb"), FourCC("bgrp"), FourCC("prgb")};

}  // namespace

RenderFrameFormat::RenderFrameFormat(const RenderRequest& request)
    : requested_{static_cast<uint32_t>(request.pixelFormat), 0}, descriptor_() {
    if (request.acceptFormatList) {
        // The SDK code is first converted to the framework's 64-bit value, whose bit 37 picks the
        // leading Y'CbCr family. Both lists have nine entries, which is the count set below.
        const uint64_t format =
            MF::SDKToBEPixelFormat(static_cast<uint32_t>(request.pixelFormat)).value;
        descriptor_.pixelFormats = (format >> 37) & 1 ? kFormatList709 : kFormatList601;
        descriptor_.pixelFormatCount = 9;
    } else {
        // Points into this object; the count of 2 includes the 0 that follows the requested code.
        descriptor_.pixelFormats = requested_;
        descriptor_.pixelFormatCount = 2;
    }
    // frameRect holds left, top, right, bottom, so {0, 0, 1920, 1080} gives 1920 by 1080.
    descriptor_.width = Extent(request.frameRect[0], request.frameRect[2]);
    descriptor_.height = Extent(request.frameRect[1], request.frameRect[3]);
    descriptor_.parNumerator = static_cast<int32_t>(request.pixelAspectRatio.GetNumerator());
    descriptor_.parDenominator = static_cast<int32_t>(request.pixelAspectRatio.GetDenominator());
    descriptor_.formatValueB = request.formatValueB;
    descriptor_.formatValueA = request.formatValueA;
    descriptor_.zero0 = 0;
    descriptor_.formatValueB2 = request.formatValueB;
    descriptor_.zero1 = 0;
}

int32_t HashSegmentNode(uint32_t nodeID, const SegmentHashArgs& a,
                        char (&hash)[kRenderHashBufferSize]) {
    const VideoSegmentRenderSuite* suite = GetVideoSegmentRenderSuite();
    // An acquired table may still lack this entry, so both are tested before the call.
    if (!suite || !suite->HashNode)
        return kResultFailure;
    return suite->HashNode(a.requestRenderID, nodeID, a.time, a.segmentTime, a.frameDuration,
                           a.width, a.height, a.parNumerator, a.parDenominator, a.format,
                           a.hostFlag, hash);
}

int32_t HashSegmentOperator(uint32_t ownerNodeID, int32_t operatorPosition,
                            const SegmentHashArgs& a, char (&hash)[kRenderHashBufferSize]) {
    const VideoSegmentRenderSuite* suite = GetVideoSegmentRenderSuite();
    if (!suite || !suite->HashOperator)
        return kResultFailure;
    return suite->HashOperator(a.requestRenderID, ownerNodeID, 0, operatorPosition, a.time,
                               a.segmentTime, a.frameDuration, a.width, a.height, a.parNumerator,
                               a.parDenominator, 0, a.format, a.hostFlag, hash);
}
