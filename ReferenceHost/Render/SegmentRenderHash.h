// Render-suite slots 15 and 17: the hash the host gives a frame that a node, or an effect
// operator, renders for a request. The hash is computed from what the slot receives: the host
// node behind the ID (its position in the model and its hash text, not the ID handed out), the
// times, sizes and pixel aspect ratio, the frame-format descriptor's contents (its pixel-format
// codes, count, sizes, aspect and values, not its address) and the flag; the request's render
// ID is left out. Equal requests therefore hash equally, and a different node, operator
// position, time, size, pixel aspect ratio or format list hashes differently.
//
// Unknown nodes, an operator position outside 1..operator count, a null descriptor or buffer,
// or a pixel-format count outside 0..1024 answer kBadHandle. Details in the call log:
// "node=<id> time=<t> segmentTime=<t>" (15), "owner=<id> position=<p> time=<t>
// segmentTime=<t>" (17).
#pragma once

#include <cstdint>

#include "ReferenceHost/Common/ContentHash.h"
#include "VideoSegmentRenderSuite.h"

namespace refhost {

class Host;
struct NodeRef;

/// Slot 15; writes 36 characters of GUID text and a zero into the 37-byte `hash`.
int32_t HashNodeForRequest(Host& host, int32_t requestRenderID, uint32_t nodeID, int64_t time,
                           int64_t segmentTime, int64_t frameDuration, int32_t width,
                           int32_t height, uint32_t parNumerator, uint32_t parDenominator,
                           const FrameFormatDescriptor* format, uint8_t hostFlag, char* hash);

/// Slot 17; as slot 15 for operator `operatorPosition` (index + 1) of `ownerNodeID`.
int32_t HashOperatorForRequest(Host& host, int32_t requestRenderID, uint32_t ownerNodeID,
                               int32_t reserved32, int32_t operatorPosition, int64_t time,
                               int64_t segmentTime, int64_t frameDuration, int32_t width,
                               int32_t height, uint32_t parNumerator, uint32_t parDenominator,
                               int64_t reserved64, const FrameFormatDescriptor* format,
                               uint8_t hostFlag, char* hash);

/// The text slot 15 answers for `node` and the request, computed without logging the call or
/// applying faults (the renderer files its frames under it); false where slot 15 answers
/// kBadHandle.
bool NodeRequestHash(const NodeRef& node, int64_t time, int64_t segmentTime, int64_t frameDuration,
                     int32_t width, int32_t height, uint32_t parNumerator, uint32_t parDenominator,
                     const FrameFormatDescriptor* format, uint8_t hostFlag, HashText* out);

/// The same for slot 17 and operator `operatorPosition` of `owner`.
bool OperatorRequestHash(const NodeRef& owner, int32_t reserved32, int32_t operatorPosition,
                         int64_t time, int64_t segmentTime, int64_t frameDuration, int32_t width,
                         int32_t height, uint32_t parNumerator, uint32_t parDenominator,
                         int64_t reserved64, const FrameFormatDescriptor* format, uint8_t hostFlag,
                         HashText* out);

}  // namespace refhost
