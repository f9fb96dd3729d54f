/*
 * Answers questions about a timeline by walking from a timeline ID to a segment list, from a
 * segment's hash to its root node, and from a node to its inputs, operators and property texts. A
 * call first passes the host's gate, which may end it with a status of its own, and only then are
 * the IDs looked up and the model read. A list stays bound to the model that was current when it
 * was acquired. Two mutexes split the state: mutex_ covers the lists and the record of
 * acquisitions, textMutex_ the property texts.
 */
#include "ReferenceHost/Suites/SegmentSuiteService.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "MemoryManagerSuite.h"
#include "ReferenceHost/Suites/Host.h"
#include "ReferenceHost/Suites/TextBuffers.h"
#include "VideoSegmentSuite.h"

namespace refhost {

namespace {

constexpr size_t kReleasedTextsKept = 4096;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[160];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return std::string();
    // vsnprintf returns the length the full text would have had, so the count is capped at what
    // the buffer holds: a result of 200 gives the first 159 characters.
    return std::string(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

// Saturates instead of wrapping, so a huge size cannot turn into a negative count: 3000000000
// becomes 2147483647.
int32_t Count32(size_t n) {
    return n > static_cast<size_t>(std::numeric_limits<int32_t>::max())
               ? std::numeric_limits<int32_t>::max()
               : static_cast<int32_t>(n);
}

}  // namespace

SegmentSuiteService::SegmentSuiteService(Host& host) : host_(host) {}
// Defaulted here and not in the header, because destroying the vector of SegmentListAcquisition
// needs the complete type, which the header only forward-declares.
SegmentSuiteService::~SegmentSuiteService() = default;

SegmentSuiteService::ListState* SegmentSuiteService::FindList(uint32_t segmentsID) const {
    HandlePayload payload;
    if (!host_.Handles().Find(HandleKind::SegmentList, segmentsID, &payload))
        return nullptr;
    // AcquireSegments stored the address of the ListState in payload.a. Releasing a list ends its
    // handle but leaves the ListState in lists_ until Forget, so a pointer obtained here outlasts
    // a release made by another thread during the call.
    return reinterpret_cast<ListState*>(static_cast<uintptr_t>(payload.a));
}

int32_t SegmentSuiteService::ReleaseSegments(uint32_t segmentsID) {
    const CallGate gate = host_.EnterCall(SuiteId::VideoSegment, kVideoSegmentSuite_ReleaseSegments,
                                          [&] { return Format("list=%u", segmentsID); });
    if (gate.fail)
        return gate.status;
    const ReleaseOutcome outcome = host_.Handles().Release(HandleKind::SegmentList, segmentsID,
                                                           nullptr, "segment suite slot 3");
    return outcome == ReleaseOutcome::Released ? 0 : kBadHandle;
}

int32_t SegmentSuiteService::GetSegmentsHash(uint32_t segmentsID, char* hash) {
    const CallGate gate = host_.EnterCall(SuiteId::VideoSegment, kVideoSegmentSuite_GetSegmentsHash,
                                          [&] { return Format("list=%u", segmentsID); });
    if (gate.fail)
        return gate.status;
    const ListState* list = FindList(segmentsID);
    // Pointer arguments are tested after the gate, so that a call with a null buffer is still
    // logged and still subject to the host's faults.
    if (list == nullptr || hash == nullptr)
        return kBadHandle;
    const std::string& text = list->model->Timelines()[list->timeline].hash;
    WriteText(hash, kSegmentHashBufferSize, text.data(), text.size(), gate.unterminated);
    return 0;
}

int32_t SegmentSuiteService::GetSegmentCount(uint32_t segmentsID, int32_t* count) {
    const CallGate gate = host_.EnterCall(SuiteId::VideoSegment, kVideoSegmentSuite_GetSegmentCount,
                                          [&] { return Format("list=%u", segmentsID); });
    if (gate.fail)
        return gate.status;
    const ListState* list = FindList(segmentsID);
    if (list == nullptr || count == nullptr)
        return kBadHandle;
    *count = Count32(list->model->Timelines()[list->timeline].segments.size());
    return 0;
}

int32_t SegmentSuiteService::GetSegmentInfo(uint32_t segmentsID, int32_t index, int64_t* start,
                                            int64_t* end, int64_t* offset, char* hash) {
    const CallGate gate =
        host_.EnterCall(SuiteId::VideoSegment, kVideoSegmentSuite_GetSegmentInfo,
                        [&] { return Format("list=%u index=%d", segmentsID, index); });
    if (gate.fail)
        return gate.status;
    ListState* list = FindList(segmentsID);
    if (list == nullptr)
        return kBadHandle;
    const auto& segments = list->model->Timelines()[list->timeline].segments;
    // The sign is tested before the cast, which would turn -1 into the largest size_t. With 3
    // segments the indices 0 to 2 pass and 3 is refused.
    if (index < 0 || static_cast<size_t>(index) >= segments.size())
        return kBadHandle;
    const SequenceModel::Segment& segment = segments[static_cast<size_t>(index)];
    if (start)
        *start = segment.start;
    if (end)
        *end = segment.end;
    if (offset)
        *offset = segment.offset;
    WriteText(hash, kSegmentHashBufferSize, segment.hash.data(), segment.hash.size(),
              gate.unterminated);
    // Remembers the index for AcquireSegmentNode, which gives it to FindSegment along with the
    // hash: after a read of index 5 the next lookup carries 5. Relaxed order is enough because no
    // other data is published through the hint.
    list->hint.store(static_cast<size_t>(index), std::memory_order_relaxed);
    return 0;
}

int32_t SegmentSuiteService::AcquireSegmentNode(uint32_t segmentsID, const char* segmentHash,
                                                uint32_t* nodeID) {
    const CallGate gate =
        host_.EnterCall(SuiteId::VideoSegment, kVideoSegmentSuite_AcquireSegmentNode, [&] {
            // Copies at most 40 characters and stops at a terminator, so the log text cannot run
            // on with a long or unterminated hash: one of 50 characters is shown by its first 40.
            std::string shown = "(null)";
            if (segmentHash) {
                size_t n = 0;
                while (n < 40 && segmentHash[n] != 0)
                    ++n;
                shown.assign(segmentHash, n);
            }
            return "list=" + std::to_string(segmentsID) + " hash=" + shown;
        });
    if (gate.fail)
        return gate.status;
    ListState* list = FindList(segmentsID);
    if (list == nullptr || segmentHash == nullptr || nodeID == nullptr)
        return kBadHandle;
    const std::optional<size_t> index = list->model->FindSegment(
        list->timeline, segmentHash, list->hint.load(std::memory_order_relaxed));
    if (!index)
        return kBadHandle;
    // A segment may have no root. That is a success with node ID 0 written and no handle issued,
    // so there is nothing to release; AcquireInputNode and AcquireOperatorNode answer kBadHandle
    // for kNoNode instead.
    const SequenceModel::NodeIndex root =
        list->model->Timelines()[list->timeline].segments[*index].root;
    *nodeID = root == SequenceModel::kNoNode ? 0 : host_.IssueNode(list->model, root);
    return 0;
}

int32_t SegmentSuiteService::ReleaseNode(uint32_t nodeID) {
    const CallGate gate = host_.EnterCall(SuiteId::VideoSegment, kVideoSegmentSuite_ReleaseNode,
                                          [&] { return Format("node=%u", nodeID); });
    if (gate.fail)
        return gate.status;
    const ReleaseOutcome outcome =
        host_.Handles().Release(HandleKind::NodeID, nodeID, nullptr, "segment suite slot 8");
    return outcome == ReleaseOutcome::Released ? 0 : kBadHandle;
}

int32_t SegmentSuiteService::GetNodeInfo(uint32_t nodeID, char* typeName, char* hash,
                                         int32_t* flags) {
    const CallGate gate = host_.EnterCall(SuiteId::VideoSegment, kVideoSegmentSuite_GetNodeInfo,
                                          [&] { return Format("node=%u", nodeID); });
    if (gate.fail)
        return gate.status;
    NodeRef ref;
    if (!host_.ResolveNode(nodeID, &ref))
        return kBadHandle;
    WriteText(typeName, kNodeTypeNameBufferSize, ref.node->typeName.data(),
              ref.node->typeName.size(), gate.unterminated);
    WriteText(hash, kSegmentHashBufferSize, ref.node->hash.data(), ref.node->hash.size(),
              gate.unterminated);
    if (flags)
        *flags = ref.node->flags;
    return 0;
}

// Slots 10 to 13 read a node's inputs or operators: a node call with or without an index.
bool SegmentSuiteService::EnterNodeCall(int slot, uint32_t nodeID, const int32_t* index,
                                        NodeRef* ref, int32_t* status) {
    // A null index selects the shorter log text, so the count calls and the acquire calls can
    // share this entry. Range checks stay with the callers, because only they know which array the
    // index refers to.
    const CallGate gate = host_.EnterCall(SuiteId::VideoSegment, slot, [&] {
        return index ? Format("node=%u index=%d", nodeID, *index) : Format("node=%u", nodeID);
    });
    if (gate.fail) {
        *status = gate.status;
        return false;
    }
    if (!host_.ResolveNode(nodeID, ref)) {
        *status = kBadHandle;
        return false;
    }
    return true;
}

int32_t SegmentSuiteService::GetNodeInputCount(uint32_t nodeID, int32_t* count) {
    NodeRef ref;
    int32_t status = 0;
    if (!EnterNodeCall(kVideoSegmentSuite_GetNodeInputCount, nodeID, nullptr, &ref, &status))
        return status;
    if (count == nullptr)
        return kBadHandle;
    *count = Count32(ref.node->inputs.size());
    return 0;
}

int32_t SegmentSuiteService::AcquireInputNode(uint32_t nodeID, int32_t index, int64_t* offset,
                                              uint32_t* inputNodeID) {
    NodeRef ref;
    int32_t status = 0;
    if (!EnterNodeCall(kVideoSegmentSuite_AcquireInputNode, nodeID, &index, &ref, &status))
        return status;
    const auto& inputs = ref.node->inputs;
    if (inputNodeID == nullptr || index < 0 || static_cast<size_t>(index) >= inputs.size())
        return kBadHandle;
    const SequenceModel::Input& input = inputs[static_cast<size_t>(index)];
    // An input can be counted by GetNodeInputCount and still lead to no node. This test and the
    // ones before it come ahead of the first write, so a refused call leaves offset and
    // inputNodeID as they were.
    if (input.node == SequenceModel::kNoNode)
        return kBadHandle;
    // The ID is issued last, when no check can refuse the call any more; one issued before a
    // refusal would not reach the caller and would remain as a leak.
    if (offset)
        *offset = input.offset;
    *inputNodeID = host_.IssueNode(ref.model, input.node);
    return 0;
}

int32_t SegmentSuiteService::GetNodeOperatorCount(uint32_t nodeID, int32_t* count) {
    NodeRef ref;
    int32_t status = 0;
    if (!EnterNodeCall(kVideoSegmentSuite_GetNodeOperatorCount, nodeID, nullptr, &ref, &status))
        return status;
    if (count == nullptr)
        return kBadHandle;
    *count = Count32(ref.node->operators.size());
    return 0;
}

int32_t SegmentSuiteService::AcquireOperatorNode(uint32_t nodeID, int32_t index,
                                                 uint32_t* operatorNodeID) {
    NodeRef ref;
    int32_t status = 0;
    if (!EnterNodeCall(kVideoSegmentSuite_AcquireOperatorNode, nodeID, &index, &ref, &status))
        return status;
    const auto& operators = ref.node->operators;
    // The index counts from 0 here, whereas slot 16 of the render suite takes a position: index 0
    // is position 1 there.
    if (operatorNodeID == nullptr || index < 0 || static_cast<size_t>(index) >= operators.size())
        return kBadHandle;
    const SequenceModel::NodeIndex op = operators[static_cast<size_t>(index)];
    if (op == SequenceModel::kNoNode)
        return kBadHandle;
    *operatorNodeID = host_.IssueNode(ref.model, op);
    return 0;
}

char* SegmentSuiteService::AllocateText(const std::string& text) {
    std::unique_ptr<char[]> buffer(new char[text.size() + 1]);
    std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
    char* p = buffer.get();
    {
        std::lock_guard<std::mutex> lock(textMutex_);
        texts_.emplace(p, std::move(buffer));
    }
    // The address itself serves as the handle. It is tracked before the caller sees it, so that a
    // FreeText made right after the return finds the entry.
    host_.Handles().Track(HandleKind::PropertyText, reinterpret_cast<uintptr_t>(p));
    return p;
}

int32_t SegmentSuiteService::GetNodeProperty(uint32_t nodeID, const char* key, char** value) {
    const CallGate gate = host_.EnterCall(
        SuiteId::VideoSegment, kVideoSegmentSuite_GetNodeProperty,
        [&] { return "node=" + std::to_string(nodeID) + " key=" + (key ? key : "(null)"); });
    if (gate.fail)
        return gate.status;
    NodeRef ref;
    if (!host_.ResolveNode(nodeID, &ref) || key == nullptr || value == nullptr)
        return kBadHandle;
    const auto it = ref.node->properties.find(key);
    // A property that the host withholds for this node answers exactly like one that does not
    // exist, and no text is allocated for it.
    if (it == ref.node->properties.end() || host_.PropertyOmitted(*ref.node, it->first)) {
        return kBadHandle;
    }
    *value = AllocateText(it->second);
    return 0;
}

int32_t SegmentSuiteService::FreeText(char* text) {
    const CallGate gate =
        host_.EnterCall(SuiteId::MemoryManager, kMemoryManagerSuite_FreeText,
                        [&] { return Format("text=%p", static_cast<void*>(text)); });
    if (gate.fail)
        return gate.status;
    std::lock_guard<std::mutex> lock(textMutex_);
    // Released under the text lock, so that the address cannot be handed out again between
    // the accounting and the move into the released texts.
    const ReleaseOutcome outcome =
        host_.Handles().Release(HandleKind::PropertyText, reinterpret_cast<uintptr_t>(text),
                                nullptr, "memory manager slot 11");
    if (outcome != ReleaseOutcome::Released)
        return kBadHandle;
    // The map is keyed by address, not by content, so two texts that read the same are separate
    // entries. The buffer is moved out before the erase; erasing first would free it and let its
    // address return at once.
    const auto it = texts_.find(text);
    if (it != texts_.end()) {
        releasedTexts_.push_back(std::move(it->second));
        texts_.erase(it);
        if (releasedTexts_.size() > kReleasedTextsKept)
            releasedTexts_.pop_front();
    }
    return 0;
}

int32_t SegmentSuiteService::TransformNodeTime(uint32_t nodeID, int64_t time, int64_t* outTime) {
    const CallGate gate =
        host_.EnterCall(SuiteId::VideoSegment, kVideoSegmentSuite_TransformNodeTime,
                        [&] { return Format("node=%u time=%" PRId64, nodeID, time); });
    if (gate.fail)
        return gate.status;
    NodeRef ref;
    if (!host_.ResolveNode(nodeID, &ref) || outTime == nullptr)
        return kBadHandle;
    *outTime = ref.node->timeTransform.Apply(time);
    return 0;
}

int32_t SegmentSuiteService::GetVideoSequenceProperties(uint32_t timelineID, int32_t* frameRect,
                                                        int32_t* parNumerator,
                                                        int32_t* parDenominator,
                                                        int64_t* frameDuration,
                                                        int32_t* fieldType) {
    const CallGate gate =
        host_.EnterCall(SuiteId::VideoSegment, kVideoSegmentSuite_GetVideoSequenceProperties,
                        [&] { return Format("timeline=%u", timelineID); });
    if (gate.fail)
        return gate.status;
    // Works on the host's current model, not on a list's. The shared_ptr held for the whole call
    // keeps that model alive even if the host switches to another one meanwhile.
    const std::shared_ptr<const SequenceModel> model = host_.Model();
    if (!model)
        return kBadHandle;
    const std::optional<size_t> index = model->FindTimeline(timelineID);
    if (!index)
        return kBadHandle;
    const SequenceModel::Timeline& timeline = model->Timelines()[*index];
    // Copies the whole array, so a non-null frameRect must have room for as many values as
    // Timeline::frameRect holds.
    if (frameRect)
        std::memcpy(frameRect, timeline.frameRect, sizeof timeline.frameRect);
    if (parNumerator)
        *parNumerator = timeline.parNumerator;
    if (parDenominator)
        *parDenominator = timeline.parDenominator;
    if (frameDuration)
        *frameDuration = timeline.frameDuration;
    if (fieldType)
        *fieldType = timeline.fieldType;
    return 0;
}

int32_t SegmentSuiteService::AcquireSegments(int variant, uint32_t timelineID,
                                             const char* qualifier, uint32_t* segmentsID) {
    // The slot number is computed, which relies on the three slots being consecutive: variant 2
    // gives 22 + 2 = 24.
    const CallGate gate =
        host_.EnterCall(SuiteId::VideoSegment, kVideoSegmentSuite_AcquireSegments + variant, [&] {
            return "timeline=" + std::to_string(timelineID) +
                   " qualifier=" + (qualifier ? qualifier : "(null)");
        });
    // Filled in before the gate's verdict is looked at, so that refused calls appear in
    // Acquisitions() as well. qualifierNull keeps a null qualifier apart from an empty one, which
    // the string alone could not.
    SegmentListAcquisition record;
    record.variant = variant;
    record.timelineID = timelineID;
    record.qualifierNull = qualifier == nullptr;
    if (qualifier)
        record.qualifier = qualifier;

    int32_t result = 0;
    std::shared_ptr<const SequenceModel> model = host_.Model();
    const std::optional<size_t> index = model ? model->FindTimeline(timelineID) : std::nullopt;
    if (gate.fail) {
        result = gate.status;
    } else if (!index || segmentsID == nullptr) {
        result = kBadHandle;
    } else {
        auto state = std::make_unique<ListState>();
        // ListState keeps a plain pointer, so the shared ownership of the model goes to the host's
        // Retain. The index was found in this same model and would mean nothing in another.
        state->model = host_.Retain(std::move(model));
        state->timeline = *index;
        HandlePayload payload;
        payload.a = reinterpret_cast<uintptr_t>(state.get());
        {
            // The state is owned by lists_ before its address is issued as a handle, and growth of
            // the vector moves only the unique_ptr, not the state. The lock ends with this block
            // because mutex_ is not recursive and is taken again below.
            std::lock_guard<std::mutex> lock(mutex_);
            lists_.push_back(std::move(state));
        }
        *segmentsID =
            static_cast<uint32_t>(host_.Handles().Issue(HandleKind::SegmentList, payload));
        record.segmentsID = *segmentsID;
    }
    record.result = result;
    std::lock_guard<std::mutex> lock(mutex_);
    acquisitions_.push_back(std::move(record));
    return result;
}

// Frees the ListStates that issued handles point to, so no earlier list ID may be resolved
// afterwards and no call may be running meanwhile. The two locks are taken one after the other,
// not nested, which leaves no lock order between them to respect.
void SegmentSuiteService::Forget() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lists_.clear();
        acquisitions_.clear();
    }
    std::lock_guard<std::mutex> lock(textMutex_);
    texts_.clear();
    releasedTexts_.clear();
}

std::vector<SegmentListAcquisition> SegmentSuiteService::Acquisitions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return acquisitions_;
}

}  // namespace refhost
