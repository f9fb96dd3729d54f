// "Vellum Video Segment Suite", version 6: segment lists and host nodes.
// Texts are NUL-terminated 8-bit texts in caller buffers of the stated size.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

constexpr const char* kVideoSegmentSuiteName = "Vellum Video Segment Suite";
constexpr int32_t kVideoSegmentSuiteVersion = 6;

/// Buffer sizes of the texts exchanged through this suite.
constexpr int kSegmentHashBufferSize = 40;
constexpr int kNodeTypeNameBufferSize = 256;

struct VideoSegmentSuite {
    void (*reserved0)(void);
    void (*reserved1)(void);
    void (*reserved2)(void);
    /// Slot 3: release a segment list.
    int32_t (*ReleaseSegments)(uint32_t segmentsID);
    /// Slot 4: 36-character GUID text of the whole list, into a 40-byte buffer.
    int32_t (*GetSegmentsHash)(uint32_t segmentsID, char* hash);
    /// Slot 5: number of segments.
    int32_t (*GetSegmentCount)(uint32_t segmentsID, int32_t* count);
    /// Slot 6: one segment's times (ticks) and its 36-character hash text (40-byte buffer).
    int32_t (*GetSegmentInfo)(uint32_t segmentsID, int32_t index, int64_t* start, int64_t* end,
                              int64_t* offset, char* hash);
    /// Slot 7: root host node of the segment named by its hash text; a new node ID.
    int32_t (*AcquireSegmentNode)(uint32_t segmentsID, const char* segmentHash, uint32_t* nodeID);
    /// Slot 8: release a node ID.
    int32_t (*ReleaseNode)(uint32_t nodeID);
    /// Slot 9: type name (256-byte buffer), node hash (40-byte buffer) and flags of a node.
    /// A non-zero status means the node is unknown.
    int32_t (*GetNodeInfo)(uint32_t nodeID, char* typeName, char* hash, int32_t* flags);
    /// Slot 10: number of inputs of a node.
    int32_t (*GetNodeInputCount)(uint32_t nodeID, int32_t* count);
    /// Slot 11: one input of a node with its time offset; a new node ID. Non-zero = no input.
    int32_t (*AcquireInputNode)(uint32_t nodeID, int32_t index, int64_t* offset,
                                uint32_t* inputNodeID);
    /// Slot 12: number of operators of a node.
    int32_t (*GetNodeOperatorCount)(uint32_t nodeID, int32_t* count);
    /// Slot 13: one operator of a node; a new node ID.
    int32_t (*AcquireOperatorNode)(uint32_t nodeID, int32_t index, uint32_t* operatorNodeID);
    void (*reserved14)(void);
    /// Slot 15: a property as host-allocated text, given back through the memory manager
    /// suite (slot 11). Non-zero status = property missing.
    int32_t (*GetNodeProperty)(uint32_t nodeID, const char* key, char** value);
    void (*reserved16)(void);
    void (*reserved17)(void);
    void (*reserved18)(void);
    /// Slot 19: the node's time transform; *outTime is preset to `time` by the caller.
    int32_t (*TransformNodeTime)(uint32_t nodeID, int64_t time, int64_t* outTime);
    /// Slot 20: the sequence's video properties: frame rectangle (left, top, right, bottom),
    /// pixel aspect numerator and denominator, frame duration in ticks, field type (host code).
    int32_t (*GetVideoSequenceProperties)(uint32_t timelineID, int32_t* frameRect,
                                          int32_t* parNumerator, int32_t* parDenominator,
                                          int64_t* frameDuration, int32_t* fieldType);
    void (*reserved21)(void);
    /// Slots 22, 23, 24: acquire a segment list in its three variants.
    int32_t (*AcquireSegments)(uint32_t timelineID, const char* qualifier, uint32_t* segmentsID);
    int32_t (*AcquireSegmentsForTopLevel)(uint32_t timelineID, const char* qualifier,
                                          uint32_t* segmentsID);
    int32_t (*AcquireSegmentsForNested)(uint32_t timelineID, const char* qualifier,
                                        uint32_t* segmentsID);
};
/// The slot numbers of the functions above, as the host and its logs count them.
enum VideoSegmentSuiteSlot : int32_t {
    kVideoSegmentSuite_ReleaseSegments = 3,
    kVideoSegmentSuite_GetSegmentsHash = 4,
    kVideoSegmentSuite_GetSegmentCount = 5,
    kVideoSegmentSuite_GetSegmentInfo = 6,
    kVideoSegmentSuite_AcquireSegmentNode = 7,
    kVideoSegmentSuite_ReleaseNode = 8,
    kVideoSegmentSuite_GetNodeInfo = 9,
    kVideoSegmentSuite_GetNodeInputCount = 10,
    kVideoSegmentSuite_AcquireInputNode = 11,
    kVideoSegmentSuite_GetNodeOperatorCount = 12,
    kVideoSegmentSuite_AcquireOperatorNode = 13,
    kVideoSegmentSuite_GetNodeProperty = 15,
    kVideoSegmentSuite_TransformNodeTime = 19,
    kVideoSegmentSuite_GetVideoSequenceProperties = 20,
    kVideoSegmentSuite_AcquireSegments = 22,
    kVideoSegmentSuite_AcquireSegmentsForTopLevel = 23,
    kVideoSegmentSuite_AcquireSegmentsForNested = 24,
};
// The host finds each function by its slot.
static_assert(offsetof(VideoSegmentSuite, ReleaseSegments) ==
                  kVideoSegmentSuite_ReleaseSegments * sizeof(void (*)()),
              "slot 3");
static_assert(offsetof(VideoSegmentSuite, GetSegmentsHash) ==
                  kVideoSegmentSuite_GetSegmentsHash * sizeof(void (*)()),
              "slot 4");
static_assert(offsetof(VideoSegmentSuite, GetSegmentCount) ==
                  kVideoSegmentSuite_GetSegmentCount * sizeof(void (*)()),
              "slot 5");
static_assert(offsetof(VideoSegmentSuite, GetSegmentInfo) ==
                  kVideoSegmentSuite_GetSegmentInfo * sizeof(void (*)()),
              "slot 6");
static_assert(offsetof(VideoSegmentSuite, AcquireSegmentNode) ==
                  kVideoSegmentSuite_AcquireSegmentNode * sizeof(void (*)()),
              "slot 7");
static_assert(offsetof(VideoSegmentSuite, ReleaseNode) ==
                  kVideoSegmentSuite_ReleaseNode * sizeof(void (*)()),
              "slot 8");
static_assert(offsetof(VideoSegmentSuite, GetNodeInfo) ==
                  kVideoSegmentSuite_GetNodeInfo * sizeof(void (*)()),
              "slot 9");
static_assert(offsetof(VideoSegmentSuite, GetNodeInputCount) ==
                  kVideoSegmentSuite_GetNodeInputCount * sizeof(void (*)()),
              "slot 10");
static_assert(offsetof(VideoSegmentSuite, AcquireInputNode) ==
                  kVideoSegmentSuite_AcquireInputNode * sizeof(void (*)()),
              "slot 11");
static_assert(offsetof(VideoSegmentSuite, GetNodeOperatorCount) ==
                  kVideoSegmentSuite_GetNodeOperatorCount * sizeof(void (*)()),
              "slot 12");
static_assert(offsetof(VideoSegmentSuite, AcquireOperatorNode) ==
                  kVideoSegmentSuite_AcquireOperatorNode * sizeof(void (*)()),
              "slot 13");
static_assert(offsetof(VideoSegmentSuite, GetNodeProperty) ==
                  kVideoSegmentSuite_GetNodeProperty * sizeof(void (*)()),
              "slot 15");
static_assert(offsetof(VideoSegmentSuite, TransformNodeTime) ==
                  kVideoSegmentSuite_TransformNodeTime * sizeof(void (*)()),
              "slot 19");
static_assert(offsetof(VideoSegmentSuite, GetVideoSequenceProperties) ==
                  kVideoSegmentSuite_GetVideoSequenceProperties * sizeof(void (*)()),
              "slot 20");
static_assert(offsetof(VideoSegmentSuite, AcquireSegments) ==
                  kVideoSegmentSuite_AcquireSegments * sizeof(void (*)()),
              "slot 22");
static_assert(offsetof(VideoSegmentSuite, AcquireSegmentsForTopLevel) ==
                  kVideoSegmentSuite_AcquireSegmentsForTopLevel * sizeof(void (*)()),
              "slot 23");
static_assert(offsetof(VideoSegmentSuite, AcquireSegmentsForNested) ==
                  kVideoSegmentSuite_AcquireSegmentsForNested * sizeof(void (*)()),
              "slot 24");

}  // extern "C"
