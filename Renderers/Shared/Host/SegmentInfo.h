// The 104-byte record describing one segment, stored by the timeline and copied out to the
// host. Copying takes a reference on `root`; destroying releases it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "IRenderNode.h"
#include "zubcore/Guid.h"

// Holds one segment's half-open time range, its flag bytes, its counts, an identifier and the
// reference to its root node, each at a fixed byte position. The pad arrays name the gaps that
// alignment would otherwise leave, and the assertions after the struct stop the build if a member
// moves. Since `root` is a counted reference, copy records by assignment; a raw byte copy would
// bypass the count.
struct SegmentInfo {
    int64_t start = 0;   ///< first tick on the top-level time axis (inclusive)
    // With start 100 and end 200 the segment covers ticks 100 to 199. The defaults, 0 and 0, cover
    // no tick.
    int64_t end = 0;     ///< end (exclusive)
    int64_t offset = 0;  ///< content time at `start`
    uint8_t isPreview = 0;
    // Starts at 1, as `matchesSequenceCodec` does; the other flag bytes start at 0.
    uint8_t nativeRender = 1;
    uint8_t pad26[2] = {0, 0};
    int32_t reserved = 0;
    uint8_t matchesSequenceCodec = 1;
    uint8_t pad33[3] = {0, 0, 0};
    int32_t processingCount = 0;
    int32_t geometryCount = 0;
    int32_t transitionCount = 0;
    int32_t layerCount = 0;
    int32_t nestedProcessingCount = 0;
    int32_t nestedGeometryCount = 0;
    int32_t nestedTransitionCount = 0;
    int32_t totalLayerCount = 0;
    uint8_t hasNestedSequence = 0;
    uint8_t skip = 0;
    uint8_t hostFallback = 0;
    uint8_t needsHostRender = 0;
    zubcore::Guid segmentID;
    InterfaceRef<IRenderNode> root;
    int32_t flags = 0;
    // Brings the size to 104, a multiple of the 8-byte alignment that the int64_t members need.
    uint8_t pad100[4] = {0, 0, 0, 0};
};

static_assert(sizeof(SegmentInfo) == 104, "SegmentInfo is 104 bytes");
static_assert(offsetof(SegmentInfo, end) == 8, "layout");
static_assert(offsetof(SegmentInfo, offset) == 16, "layout");
static_assert(offsetof(SegmentInfo, isPreview) == 24, "layout");
static_assert(offsetof(SegmentInfo, nativeRender) == 25, "layout");
static_assert(offsetof(SegmentInfo, reserved) == 28, "layout");
static_assert(offsetof(SegmentInfo, matchesSequenceCodec) == 32, "layout");
static_assert(offsetof(SegmentInfo, processingCount) == 36, "layout");
static_assert(offsetof(SegmentInfo, geometryCount) == 40, "layout");
static_assert(offsetof(SegmentInfo, transitionCount) == 44, "layout");
static_assert(offsetof(SegmentInfo, layerCount) == 48, "layout");
static_assert(offsetof(SegmentInfo, nestedProcessingCount) == 52, "layout");
static_assert(offsetof(SegmentInfo, nestedGeometryCount) == 56, "layout");
static_assert(offsetof(SegmentInfo, nestedTransitionCount) == 60, "layout");
static_assert(offsetof(SegmentInfo, totalLayerCount) == 64, "layout");
static_assert(offsetof(SegmentInfo, hasNestedSequence) == 68, "layout");
static_assert(offsetof(SegmentInfo, skip) == 69, "layout");
static_assert(offsetof(SegmentInfo, hostFallback) == 70, "layout");
static_assert(offsetof(SegmentInfo, needsHostRender) == 71, "layout");
static_assert(offsetof(SegmentInfo, segmentID) == 72, "layout");
static_assert(offsetof(SegmentInfo, root) == 88, "layout");
// `root` must fill exactly bytes 88 to 95 for this to hold, so a build with 4-byte pointers fails
// here.
static_assert(offsetof(SegmentInfo, flags) == 96, "layout");
