// The "Vellum Video Segment Suite" (version 6) and the "Quarry Memory Manager Suite"
// (version 4) of one host, served over the host's SequenceModel.
//
// Every acquisition (slots 7, 11, 13) hands out a fresh node ID and every property text
// (slot 15) is a fresh allocation, so that leaks and double releases show in the host's
// accounting. Unknown IDs, indices out of range and missing properties answer kBadHandle and
// write nothing. Call details in the log: "list=<id>" (3, 4, 5), "list=<id> index=<i>" (6),
// "list=<id> hash=<text>" (7), "node=<id>" (8, 9, 10, 12), "node=<id> index=<i>" (11, 13),
// "node=<id> key=<key>" (15), "node=<id> time=<t>" (19), "timeline=<id>" (20),
// "timeline=<id> qualifier=<text>" (22, 23, 24; "(null)" for null), "text=<address>"
// (memory manager slot 11).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ReferenceHost/Sequence/SequenceModel.h"

namespace refhost {

class Host;
struct NodeRef;
struct SegmentListAcquisition;

class SegmentSuiteService {
public:
    explicit SegmentSuiteService(Host& host);
    ~SegmentSuiteService();
    SegmentSuiteService(const SegmentSuiteService&) = delete;
    SegmentSuiteService& operator=(const SegmentSuiteService&) = delete;

    int32_t ReleaseSegments(uint32_t segmentsID);                  // slot 3
    int32_t GetSegmentsHash(uint32_t segmentsID, char* hash);      // slot 4
    int32_t GetSegmentCount(uint32_t segmentsID, int32_t* count);  // slot 5
    int32_t GetSegmentInfo(uint32_t segmentsID, int32_t index, int64_t* start, int64_t* end,
                           int64_t* offset, char* hash);  // slot 6
    int32_t AcquireSegmentNode(uint32_t segmentsID, const char* segmentHash,
                               uint32_t* nodeID);                                      // slot 7
    int32_t ReleaseNode(uint32_t nodeID);                                              // slot 8
    int32_t GetNodeInfo(uint32_t nodeID, char* typeName, char* hash, int32_t* flags);  // slot 9
    int32_t GetNodeInputCount(uint32_t nodeID, int32_t* count);                        // slot 10
    int32_t AcquireInputNode(uint32_t nodeID, int32_t index, int64_t* offset,
                             uint32_t* inputNodeID);                // slot 11
    int32_t GetNodeOperatorCount(uint32_t nodeID, int32_t* count);  // slot 12
    int32_t AcquireOperatorNode(uint32_t nodeID, int32_t index,
                                uint32_t* operatorNodeID);                       // slot 13
    int32_t GetNodeProperty(uint32_t nodeID, const char* key, char** value);     // slot 15
    int32_t TransformNodeTime(uint32_t nodeID, int64_t time, int64_t* outTime);  // slot 19
    int32_t GetVideoSequenceProperties(uint32_t timelineID, int32_t* frameRect,
                                       int32_t* parNumerator, int32_t* parDenominator,
                                       int64_t* frameDuration, int32_t* fieldType);  // slot 20
    /// Slots 22 (variant 0), 23 (1) and 24 (2).
    int32_t AcquireSegments(int variant, uint32_t timelineID, const char* qualifier,
                            uint32_t* segmentsID);

    /// Memory manager slot 11: gives a property text back.
    int32_t FreeText(char* text);

    /// Every call of slots 22 to 24 so far.
    std::vector<SegmentListAcquisition> Acquisitions() const;
    /// Forgets every list handed out, every acquisition and every property text, live or
    /// released (Host::Forget).
    void Forget();

private:
    struct ListState {
        const SequenceModel* model;
        size_t timeline;
        std::atomic<size_t> hint{0};  // last index read through slot 6
    };

    ListState* FindList(uint32_t segmentsID) const;
    // Logs and gates a call of `slot` on `nodeID` (with `index` when not null) and resolves
    // the node; false with *status set when the call ends there.
    bool EnterNodeCall(int slot, uint32_t nodeID, const int32_t* index, NodeRef* ref,
                       int32_t* status);
    char* AllocateText(const std::string& text);

    Host& host_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<ListState>> lists_;
    std::vector<SegmentListAcquisition> acquisitions_;

    // Property texts stay owned here; released ones are kept for a while so that their
    // address cannot come back for a new text while a second release is still likely.
    std::mutex textMutex_;
    std::unordered_map<const char*, std::unique_ptr<char[]>> texts_;
    std::deque<std::unique_ptr<char[]>> releasedTexts_;
};

}  // namespace refhost
