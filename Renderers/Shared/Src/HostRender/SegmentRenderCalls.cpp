#include "HostRender/SegmentRenderCalls.h"

#include "HostResults.h"
#include "HostSuites/HostSuites.h"

namespace {

// Every frame buffer a render delivers goes back through the QPix suite, and the render may
// complete after the last Terminate, when no suite can be acquired any more: the suite is in
// its cache before the host can call back, and without it nothing is started that could
// deliver a buffer nobody can give back.
bool CanDisposeFrames() {
    return GetQPixSuite() != nullptr;
}

}  // namespace

int32_t StartSegmentNodeRender(uint32_t nodeID, const SegmentRenderArgs& a, uint32_t* renderID) {
    const VideoSegmentRenderSuite* suite = GetVideoSegmentRenderSuite();
    if (!suite || !suite->StartNodeRender)
        return kResultFailure;
    if (!CanDisposeFrames())
        return kResultFailure;
    return suite->StartNodeRender(a.requestRenderID, nodeID, a.time, a.segmentTime, a.frameDuration,
                                  a.width, a.height, a.parNumerator, a.parDenominator, a.format,
                                  a.options, a.completion, a.context, a.hostFlag, renderID);
}

int32_t StartSegmentOperatorRender(uint32_t ownerNodeID, int32_t operatorPosition,
                                   const SegmentRenderArgs& a, uint32_t* renderID) {
    const VideoSegmentRenderSuite* suite = GetVideoSegmentRenderSuite();
    if (!suite || !suite->StartOperatorRender)
        return kResultFailure;
    if (!CanDisposeFrames())
        return kResultFailure;
    return suite->StartOperatorRender(a.requestRenderID, ownerNodeID, 0, operatorPosition, a.time,
                                      a.segmentTime, a.frameDuration, a.width, a.height,
                                      a.parNumerator, a.parDenominator, 0, a.format, a.options,
                                      a.completion, a.context, a.hostFlag, renderID);
}

int32_t CancelSegmentRender(uint32_t renderID) {
    const VideoSegmentRenderSuite* suite = GetVideoSegmentRenderSuite();
    if (!suite || !suite->CancelRender)
        return kResultFailure;
    return suite->CancelRender(renderID);
}
