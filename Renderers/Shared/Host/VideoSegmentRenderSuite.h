// "Vellum Video Segment Render Suite", version 5: host rendering of segment nodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QPix.h"

extern "C" {

constexpr const char* kVideoSegmentRenderSuiteName = "Vellum Video Segment Render Suite";
constexpr int32_t kVideoSegmentRenderSuiteVersion = 5;

/// Size of the buffer that receives a 36-character hash text and its terminating zero.
constexpr int kRenderHashBufferSize = 37;

/// The frame format offered to the host with every hash and render call.
struct FrameFormatDescriptor {
    const uint32_t* pixelFormats;  ///< host pixel-format codes, in order of preference
    int32_t pixelFormatCount;
    int32_t width;
    int32_t height;
    int32_t parNumerator;
    int32_t parDenominator;
    int32_t formatValueB;
    int32_t formatValueA;
    int32_t zero0;
    int32_t formatValueB2;
    int32_t zero1;
};
static_assert(offsetof(FrameFormatDescriptor, pixelFormatCount) == 8, "descriptor layout");
static_assert(sizeof(FrameFormatDescriptor) == 48, "descriptor layout");

/// Render options passed by address with every render call: the request's render settings.
struct RenderOptionsRecord {
    int32_t settings[5];  ///< settings[0] is the cache mode
};
static_assert(sizeof(RenderOptionsRecord) == 20, "render options are 20 bytes");

/// Called by the host once per started render, on a thread of its own, with the delivered
/// frame buffer (or null), the caller's context and a status (0 = success).
typedef void (*HostRenderCompletionFunction)(QPixHandle frame, void* context, int32_t status);

struct VideoSegmentRenderSuite {
    void (*reserved0)(void);
    void (*reserved1)(void);
    void (*reserved2)(void);
    void (*reserved3)(void);
    void (*reserved4)(void);
    void (*reserved5)(void);
    void (*reserved6)(void);
    void (*reserved7)(void);
    void (*reserved8)(void);
    /// Slot 9: cancel a render started through slot 14 or 16 (or the accelerated renderer).
    int32_t (*CancelRender)(uint32_t renderID);
    void (*reserved10)(void);
    void (*reserved11)(void);
    void (*reserved12)(void);
    void (*reserved13)(void);
    /// Slot 14: start an asynchronous render of a node's subtree; writes the render ID.
    int32_t (*StartNodeRender)(int32_t requestRenderID, uint32_t nodeID, int64_t time,
                               int64_t segmentTime, int64_t frameDuration, int32_t width,
                               int32_t height, uint32_t parNumerator, uint32_t parDenominator,
                               const FrameFormatDescriptor* format,
                               const RenderOptionsRecord* options,
                               HostRenderCompletionFunction completion, void* context,
                               int32_t hostFlag, uint32_t* renderID);
    /// Slot 15: 36-character GUID text naming the frame a node renders for a request.
    int32_t (*HashNode)(int32_t requestRenderID, uint32_t nodeID, int64_t time, int64_t segmentTime,
                        int64_t frameDuration, int32_t width, int32_t height, uint32_t parNumerator,
                        uint32_t parDenominator, const FrameFormatDescriptor* format,
                        uint8_t hostFlag, char* hash);
    /// Slot 16: as slot 14 for an effect operator, named by its owner and its position
    /// (operator index + 1).
    int32_t (*StartOperatorRender)(int32_t requestRenderID, uint32_t ownerNodeID, int32_t zero,
                                   int32_t operatorPosition, int64_t time, int64_t segmentTime,
                                   int64_t frameDuration, int32_t width, int32_t height,
                                   uint32_t parNumerator, uint32_t parDenominator, int64_t zero64,
                                   const FrameFormatDescriptor* format,
                                   const RenderOptionsRecord* options,
                                   HostRenderCompletionFunction completion, void* context,
                                   int32_t hostFlag, uint32_t* renderID);
    /// Slot 17: as slot 15 for an effect operator.
    int32_t (*HashOperator)(int32_t requestRenderID, uint32_t ownerNodeID, int32_t zero,
                            int32_t operatorPosition, int64_t time, int64_t segmentTime,
                            int64_t frameDuration, int32_t width, int32_t height,
                            uint32_t parNumerator, uint32_t parDenominator, int64_t zero64,
                            const FrameFormatDescriptor* format, uint8_t hostFlag, char* hash);
};
/// The slot numbers of the functions above, as the host and its logs count them.
enum VideoSegmentRenderSuiteSlot : int32_t {
    kVideoSegmentRenderSuite_CancelRender = 9,
    kVideoSegmentRenderSuite_StartNodeRender = 14,
    kVideoSegmentRenderSuite_HashNode = 15,
    kVideoSegmentRenderSuite_StartOperatorRender = 16,
    kVideoSegmentRenderSuite_HashOperator = 17,
};
// The host finds each function by its slot.
static_assert(offsetof(VideoSegmentRenderSuite, CancelRender) ==
                  kVideoSegmentRenderSuite_CancelRender * sizeof(void (*)()),
              "slot 9");
static_assert(offsetof(VideoSegmentRenderSuite, StartNodeRender) ==
                  kVideoSegmentRenderSuite_StartNodeRender * sizeof(void (*)()),
              "slot 14");
static_assert(offsetof(VideoSegmentRenderSuite, HashNode) ==
                  kVideoSegmentRenderSuite_HashNode * sizeof(void (*)()),
              "slot 15");
static_assert(offsetof(VideoSegmentRenderSuite, StartOperatorRender) ==
                  kVideoSegmentRenderSuite_StartOperatorRender * sizeof(void (*)()),
              "slot 16");
static_assert(offsetof(VideoSegmentRenderSuite, HashOperator) ==
                  kVideoSegmentRenderSuite_HashOperator * sizeof(void (*)()),
              "slot 17");

}  // extern "C"
