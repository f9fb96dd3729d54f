/*
 * Reduces a request for a frame of a node, or of one of its effect operators, to a hash text. The
 * two ForRequest functions answer the suite's calls: they pass the host's call gate, resolve the
 * node, hash and write the text to the caller's buffer. The two RequestHash functions do the
 * hashing alone, and starting a render uses them too, so a lookup key and a filed frame agree only
 * while both paths mix the same values in the same order.
 */
#include "ReferenceHost/Render/SegmentRenderHash.h"

#include <string>

#include "ReferenceHost/Common/ContentHash.h"
#include "ReferenceHost/Suites/Host.h"
#include "ReferenceHost/Suites/TextBuffers.h"

namespace refhost {

namespace {

// Bounds how far a caller's format array is read. A count of 1024 still passes; 1025 and -1 are
// refused.
constexpr int32_t kMaxPixelFormats = 1024;

// Mixes the fields that node and operator requests share. On false nothing has been mixed, and the
// callers drop their hash without writing a result.
bool MixRequest(ContentHash& h, int64_t time, int64_t segmentTime, int64_t frameDuration,
                int32_t width, int32_t height, uint32_t parNumerator, uint32_t parDenominator,
                const FrameFormatDescriptor* format, uint8_t hostFlag) {
    // A null array is accepted only with a count of 0, where the loop below does not touch it.
    if (format == nullptr || format->pixelFormatCount < 0 ||
        format->pixelFormatCount > kMaxPixelFormats ||
        (format->pixelFormatCount > 0 && format->pixelFormats == nullptr)) {
        return false;
    }
    h.I64(time).I64(segmentTime).I64(frameDuration).I64(width).I64(height);
    h.U64(parNumerator).U64(parDenominator).U64(hostFlag);
    // The count goes in ahead of the codes, marking where the list ends and the descriptor's other
    // fields begin. The codes are mixed as offered, unsorted, since their order can decide which
    // format a render gets.
    h.I64(format->pixelFormatCount);
    for (int32_t i = 0; i < format->pixelFormatCount; ++i)
        h.U64(format->pixelFormats[i]);
    // The descriptor has a size and pixel ratio of its own, mixed in addition to the request's.
    // Its remaining fields go in as well, so requests that differ in just one of them are not
    // treated as the same.
    h.I64(format->width).I64(format->height).I64(format->parNumerator).I64(format->parDenominator);
    h.I64(format->formatValueB).I64(format->formatValueA).I64(format->zero0);
    h.I64(format->formatValueB2).I64(format->zero1);
    return true;
}

std::string Times(int64_t time, int64_t segmentTime) {
    return " time=" + std::to_string(time) + " segmentTime=" + std::to_string(segmentTime);
}

}  // namespace

bool NodeRequestHash(const NodeRef& ref, int64_t time, int64_t segmentTime, int64_t frameDuration,
                     int32_t width, int32_t height, uint32_t parNumerator, uint32_t parDenominator,
                     const FrameFormatDescriptor* format, uint8_t hostFlag, HashText* out) {
    ContentHash h;
    // The leading label keeps node hashes apart from operator hashes. The index is mixed along
    // with the content hash, so two nodes with equal content still feed different input.
    h.Text("node frame").U64(ref.index).Text(ref.node->hash);
    if (!MixRequest(h, time, segmentTime, frameDuration, width, height, parNumerator,
                    parDenominator, format, hostFlag)) {
        return false;
    }
    *out = h.Guid();
    return true;
}

bool OperatorRequestHash(const NodeRef& ref, int32_t reserved32, int32_t operatorPosition,
                         int64_t time, int64_t segmentTime, int64_t frameDuration, int32_t width,
                         int32_t height, uint32_t parNumerator, uint32_t parDenominator,
                         int64_t reserved64, const FrameFormatDescriptor* format, uint8_t hostFlag,
                         HashText* out) {
    const auto& operators = ref.node->operators;
    // Positions count from 1 and the array from 0: with three operators, position 1 reads element
    // 0 and position 3 element 2, while 0 and 4 are refused. The range is tested first, so the
    // element is read only when it exists.
    if (operatorPosition < 1 || static_cast<size_t>(operatorPosition) > operators.size() ||
        operators[static_cast<size_t>(operatorPosition - 1)] == SequenceModel::kNoNode) {
        return false;
    }
    const SequenceModel::NodeIndex op = operators[static_cast<size_t>(operatorPosition - 1)];
    ContentHash h;
    // Owner, position and operator all take part, so one operator used under another owner or at
    // another position gives different input. A change to the content hash of either node changes
    // it too.
    h.Text("operator frame").U64(ref.index).Text(ref.node->hash);
    h.I64(operatorPosition).U64(op).Text(ref.model->NodeAt(op).hash);
    h.I64(reserved32).I64(reserved64);
    if (!MixRequest(h, time, segmentTime, frameDuration, width, height, parNumerator,
                    parDenominator, format, hostFlag)) {
        return false;
    }
    *out = h.Guid();
    return true;
}

// The request's render ID is left out of the hash, so repeating a request under a new ID gives the
// same text.
int32_t HashNodeForRequest(Host& host, int32_t /*requestRenderID*/, uint32_t nodeID, int64_t time,
                           int64_t segmentTime, int64_t frameDuration, int32_t width,
                           int32_t height, uint32_t parNumerator, uint32_t parDenominator,
                           const FrameFormatDescriptor* format, uint8_t hostFlag, char* hash) {
    // The call's description is passed as a lambda, so its strings are built only if EnterCall
    // asks for them.
    const CallGate gate =
        host.EnterCall(SuiteId::VideoSegmentRender, kVideoSegmentRenderSuite_HashNode,
                       [&] { return "node=" + std::to_string(nodeID) + Times(time, segmentTime); });
    // The gate comes before the argument checks: when it fails the call, its status is returned
    // even if the arguments are bad as well.
    if (gate.fail)
        return gate.status;
    NodeRef ref;
    if (hash == nullptr || !host.ResolveNode(nodeID, &ref))
        return kBadHandle;
    HashText text;
    if (!NodeRequestHash(ref, time, segmentTime, frameDuration, width, height, parNumerator,
                         parDenominator, format, hostFlag, &text)) {
        return kBadHandle;
    }
    // The caller's buffer must have room for kRenderHashBufferSize characters. It is written only
    // here, so the failing returns above leave it untouched.
    WriteText(hash, kRenderHashBufferSize, text.data(), text.size(), gate.unterminated);
    return 0;
}

int32_t HashOperatorForRequest(Host& host, int32_t /*requestRenderID*/, uint32_t ownerNodeID,
                               int32_t reserved32, int32_t operatorPosition, int64_t time,
                               int64_t segmentTime, int64_t frameDuration, int32_t width,
                               int32_t height, uint32_t parNumerator, uint32_t parDenominator,
                               int64_t reserved64, const FrameFormatDescriptor* format,
                               uint8_t hostFlag, char* hash) {
    const CallGate gate =
        host.EnterCall(SuiteId::VideoSegmentRender, kVideoSegmentRenderSuite_HashOperator, [&] {
            return "owner=" + std::to_string(ownerNodeID) +
                   " position=" + std::to_string(operatorPosition) + Times(time, segmentTime);
        });
    if (gate.fail)
        return gate.status;
    NodeRef ref;
    if (hash == nullptr || !host.ResolveNode(ownerNodeID, &ref))
        return kBadHandle;
    HashText text;
    // The position is checked inside the hash function, so a bad one gives kBadHandle just as an
    // unknown owner does.
    if (!OperatorRequestHash(ref, reserved32, operatorPosition, time, segmentTime, frameDuration,
                             width, height, parNumerator, parDenominator, reserved64, format,
                             hostFlag, &text)) {
        return kBadHandle;
    }
    WriteText(hash, kRenderHashBufferSize, text.data(), text.size(), gate.unterminated);
    return 0;
}

}  // namespace refhost
