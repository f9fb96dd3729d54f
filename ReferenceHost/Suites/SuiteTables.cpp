// The static suite tables. Each slot is a trampoline that finds the installed host and hands
// the call on: to the segment-suite service, to the host's own hash queries, or (after logging
// the call and applying its faults) to the host's backends.
#include "ReferenceHost/Suites/SuiteTables.h"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "AcceleratedRenderInvocationSuite.h"
#include "MemoryManagerSuite.h"
#include "QPixCacheSuite.h"
#include "QPixSuite.h"
#include "ReferenceHost/Suites/Host.h"
#include "ReferenceHost/Render/SegmentRenderHash.h"
#include "ReferenceHost/Suites/SegmentSuiteService.h"
#include "VideoSegmentRenderSuite.h"
#include "VideoSegmentSuite.h"

namespace refhost {

namespace {

Host* Installed() {
    return Host::Current();
}

std::string Detail(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Detail(const char* format, ...) {
    char buffer[160];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(buffer);
}

// A reserved slot is never called by the plug-in; a call is logged and reported as a problem.
template <SuiteId S, int N>
void Reserved() {
    if (Host* host = Installed()) {
        host->EnterCall(S, N, "reserved");
        host->Handles().RecordProblem("call of reserved slot " + std::to_string(N) + " of " +
                                      SuiteName(S));
    }
}

// ---- Vellum Video Segment Suite ---------------------------------------------------------------

#define KILN_SEGMENTS(call)      \
    Host* host = Installed();    \
    if (host == nullptr)         \
        return kNoHostInstalled; \
    return host->Segments().call

int32_t VsReleaseSegments(uint32_t id) {
    KILN_SEGMENTS(ReleaseSegments(id));
}
int32_t VsGetSegmentsHash(uint32_t id, char* hash) {
    KILN_SEGMENTS(GetSegmentsHash(id, hash));
}
int32_t VsGetSegmentCount(uint32_t id, int32_t* count) {
    KILN_SEGMENTS(GetSegmentCount(id, count));
}
int32_t VsGetSegmentInfo(uint32_t id, int32_t index, int64_t* start, int64_t* end, int64_t* offset,
                         char* hash) {
    KILN_SEGMENTS(GetSegmentInfo(id, index, start, end, offset, hash));
}
int32_t VsAcquireSegmentNode(uint32_t id, const char* hash, uint32_t* node) {
    KILN_SEGMENTS(AcquireSegmentNode(id, hash, node));
}
int32_t VsReleaseNode(uint32_t node) {
    KILN_SEGMENTS(ReleaseNode(node));
}
int32_t VsGetNodeInfo(uint32_t node, char* typeName, char* hash, int32_t* flags) {
    KILN_SEGMENTS(GetNodeInfo(node, typeName, hash, flags));
}
int32_t VsGetNodeInputCount(uint32_t node, int32_t* count) {
    KILN_SEGMENTS(GetNodeInputCount(node, count));
}
int32_t VsAcquireInputNode(uint32_t node, int32_t index, int64_t* offset, uint32_t* input) {
    KILN_SEGMENTS(AcquireInputNode(node, index, offset, input));
}
int32_t VsGetNodeOperatorCount(uint32_t node, int32_t* count) {
    KILN_SEGMENTS(GetNodeOperatorCount(node, count));
}
int32_t VsAcquireOperatorNode(uint32_t node, int32_t index, uint32_t* op) {
    KILN_SEGMENTS(AcquireOperatorNode(node, index, op));
}
int32_t VsGetNodeProperty(uint32_t node, const char* key, char** value) {
    KILN_SEGMENTS(GetNodeProperty(node, key, value));
}
int32_t VsTransformNodeTime(uint32_t node, int64_t time, int64_t* out) {
    KILN_SEGMENTS(TransformNodeTime(node, time, out));
}
int32_t VsGetVideoSequenceProperties(uint32_t timeline, int32_t* rect, int32_t* num, int32_t* den,
                                     int64_t* duration, int32_t* field) {
    KILN_SEGMENTS(GetVideoSequenceProperties(timeline, rect, num, den, duration, field));
}
int32_t VsAcquireSegments(uint32_t timeline, const char* qualifier, uint32_t* id) {
    KILN_SEGMENTS(AcquireSegments(0, timeline, qualifier, id));
}
int32_t VsAcquireSegmentsForTopLevel(uint32_t timeline, const char* qualifier, uint32_t* id) {
    KILN_SEGMENTS(AcquireSegments(1, timeline, qualifier, id));
}
int32_t VsAcquireSegmentsForNested(uint32_t timeline, const char* qualifier, uint32_t* id) {
    KILN_SEGMENTS(AcquireSegments(2, timeline, qualifier, id));
}

int32_t MmFreeText(char* text) {
    KILN_SEGMENTS(FreeText(text));
}

#undef KILN_SEGMENTS

constexpr SuiteId kVs = SuiteId::VideoSegment;
const VideoSegmentSuite kVideoSegmentTable = {
    Reserved<kVs, 0>,
    Reserved<kVs, 1>,
    Reserved<kVs, 2>,
    VsReleaseSegments,
    VsGetSegmentsHash,
    VsGetSegmentCount,
    VsGetSegmentInfo,
    VsAcquireSegmentNode,
    VsReleaseNode,
    VsGetNodeInfo,
    VsGetNodeInputCount,
    VsAcquireInputNode,
    VsGetNodeOperatorCount,
    VsAcquireOperatorNode,
    Reserved<kVs, 14>,
    VsGetNodeProperty,
    Reserved<kVs, 16>,
    Reserved<kVs, 17>,
    Reserved<kVs, 18>,
    VsTransformNodeTime,
    VsGetVideoSequenceProperties,
    Reserved<kVs, 21>,
    VsAcquireSegments,
    VsAcquireSegmentsForTopLevel,
    VsAcquireSegmentsForNested,
};

constexpr SuiteId kMm = SuiteId::MemoryManager;
const MemoryManagerSuite kMemoryManagerTable = {
    Reserved<kMm, 0>, Reserved<kMm, 1>, Reserved<kMm, 2>,  Reserved<kMm, 3>,
    Reserved<kMm, 4>, Reserved<kMm, 5>, Reserved<kMm, 6>,  Reserved<kMm, 7>,
    Reserved<kMm, 8>, Reserved<kMm, 9>, Reserved<kMm, 10>, MmFreeText,
};

// ---- Vellum Video Segment Render Suite ----------------------------------------------------------

constexpr SuiteId kRs = SuiteId::VideoSegmentRender;

int32_t RsCancelRender(uint32_t renderID) {
    Host* host = Installed();
    if (host == nullptr)
        return kNoHostInstalled;
    const CallGate gate = host->EnterCall(kRs, 9, [&] { return Detail("render=%u", renderID); });
    if (gate.fail)
        return gate.status;
    return host->RenderBackend().CancelRender(*host, renderID);
}

int32_t RsStartNodeRender(int32_t requestRenderID, uint32_t nodeID, int64_t time,
                          int64_t segmentTime, int64_t frameDuration, int32_t width, int32_t height,
                          uint32_t parNumerator, uint32_t parDenominator,
                          const FrameFormatDescriptor* format, const RenderOptionsRecord* options,
                          HostRenderCompletionFunction completion, void* context, int32_t hostFlag,
                          uint32_t* renderID) {
    Host* host = Installed();
    if (host == nullptr)
        return kNoHostInstalled;
    const CallGate gate = host->EnterCall(kRs, 14, [&] {
        return Detail("request=%d node=%u time=%" PRId64, requestRenderID, nodeID, time);
    });
    if (gate.fail)
        return gate.status;
    return host->RenderBackend().StartNodeRender(
        *host, requestRenderID, nodeID, time, segmentTime, frameDuration, width, height,
        parNumerator, parDenominator, format, options, completion, context, hostFlag, renderID);
}

int32_t RsHashNode(int32_t requestRenderID, uint32_t nodeID, int64_t time, int64_t segmentTime,
                   int64_t frameDuration, int32_t width, int32_t height, uint32_t parNumerator,
                   uint32_t parDenominator, const FrameFormatDescriptor* format, uint8_t hostFlag,
                   char* hash) {
    Host* host = Installed();
    if (host == nullptr)
        return kNoHostInstalled;
    return HashNodeForRequest(*host, requestRenderID, nodeID, time, segmentTime, frameDuration,
                              width, height, parNumerator, parDenominator, format, hostFlag, hash);
}

int32_t RsStartOperatorRender(int32_t requestRenderID, uint32_t ownerNodeID, int32_t zero,
                              int32_t operatorPosition, int64_t time, int64_t segmentTime,
                              int64_t frameDuration, int32_t width, int32_t height,
                              uint32_t parNumerator, uint32_t parDenominator, int64_t zero64,
                              const FrameFormatDescriptor* format,
                              const RenderOptionsRecord* options,
                              HostRenderCompletionFunction completion, void* context,
                              int32_t hostFlag, uint32_t* renderID) {
    Host* host = Installed();
    if (host == nullptr)
        return kNoHostInstalled;
    const CallGate gate = host->EnterCall(kRs, 16, [&] {
        return Detail("request=%d owner=%u position=%d time=%" PRId64, requestRenderID, ownerNodeID,
                      operatorPosition, time);
    });
    if (gate.fail)
        return gate.status;
    return host->RenderBackend().StartOperatorRender(
        *host, requestRenderID, ownerNodeID, zero, operatorPosition, time, segmentTime,
        frameDuration, width, height, parNumerator, parDenominator, zero64, format, options,
        completion, context, hostFlag, renderID);
}

int32_t RsHashOperator(int32_t requestRenderID, uint32_t ownerNodeID, int32_t zero,
                       int32_t operatorPosition, int64_t time, int64_t segmentTime,
                       int64_t frameDuration, int32_t width, int32_t height, uint32_t parNumerator,
                       uint32_t parDenominator, int64_t zero64, const FrameFormatDescriptor* format,
                       uint8_t hostFlag, char* hash) {
    Host* host = Installed();
    if (host == nullptr)
        return kNoHostInstalled;
    return HashOperatorForRequest(*host, requestRenderID, ownerNodeID, zero, operatorPosition, time,
                                  segmentTime, frameDuration, width, height, parNumerator,
                                  parDenominator, zero64, format, hostFlag, hash);
}

const VideoSegmentRenderSuite kRenderTable = {
    Reserved<kRs, 0>,      Reserved<kRs, 1>,  Reserved<kRs, 2>,  Reserved<kRs, 3>,
    Reserved<kRs, 4>,      Reserved<kRs, 5>,  Reserved<kRs, 6>,  Reserved<kRs, 7>,
    Reserved<kRs, 8>,      RsCancelRender,    Reserved<kRs, 10>, Reserved<kRs, 11>,
    Reserved<kRs, 12>,     Reserved<kRs, 13>, RsStartNodeRender, RsHashNode,
    RsStartOperatorRender, RsHashOperator,
};

// ---- Vellum Accelerated Render Invocation Suite -------------------------------------------------

constexpr SuiteId kAr = SuiteId::AcceleratedRender;

#define KILN_ACCELERATED(slot, detail, call)                                               \
    Host* host = Installed();                                                              \
    if (host == nullptr)                                                                   \
        return kNoHostInstalled;                                                           \
    const CallGate gate = host->EnterCall(kAr, slot, [&] { return std::string(detail); }); \
    if (gate.fail)                                                                         \
        return gate.status;                                                                \
    return host->AcceleratedBackend().call

int32_t ArGetActiveRendererID(char* rendererID) {
    KILN_ACCELERATED(0, std::string(), GetActiveRendererID(*host, rendererID));
}
int32_t ArOpenRenderer(const char* pluginID, uint32_t requestRenderID, int32_t one,
                       uint32_t* handle) {
    KILN_ACCELERATED(
        1, Detail("plugin=%s request=%u", pluginID ? pluginID : "(null)", requestRenderID),
        OpenRenderer(*host, pluginID, requestRenderID, one, handle));
}
int32_t ArCloseRenderer(uint32_t handle) {
    KILN_ACCELERATED(2, Detail("handle=%u", handle), CloseRenderer(*host, handle));
}
int32_t ArStartRender(uint32_t handle, AcceleratedRenderRecord* record) {
    KILN_ACCELERATED(3, Detail("handle=%u", handle), StartRender(*host, handle, record));
}
int32_t ArCancelRender(uint32_t handle, uint32_t renderID) {
    KILN_ACCELERATED(4, Detail("handle=%u render=%u", handle, renderID),
                     CancelRender(*host, handle, renderID));
}
int32_t ArGetRendererName(const char* rendererID, char16_t* name) {
    KILN_ACCELERATED(7, Detail("renderer=%.36s", rendererID ? rendererID : "(null)"),
                     GetRendererName(*host, rendererID, name));
}

#undef KILN_ACCELERATED

const AcceleratedRenderInvocationSuite kAcceleratedTable = {
    ArGetActiveRendererID, ArOpenRenderer,   ArCloseRenderer,  ArStartRender,
    ArCancelRender,        Reserved<kAr, 5>, Reserved<kAr, 6>, ArGetRendererName,
};

// ---- Quarry QPix Suite and QPix Cache Suite
// ------------------------------------------------------

int32_t QpDispose(QPixHandle frame) {
    Host* host = Installed();
    if (host == nullptr)
        return kNoHostInstalled;
    const CallGate gate = host->EnterCall(
        SuiteId::QPix, 0, [&] { return Detail("frame=%p", static_cast<void*>(frame)); });
    if (gate.fail)
        return gate.status;
    return host->QPix().Dispose(*host, frame);
}

const QPixSuite kQPixTable = {QpDispose};

int32_t QcFindFrame(const char* frameKeyText, QPixHandle* frame) {
    Host* host = Installed();
    if (host == nullptr)
        return kNoHostInstalled;
    const CallGate gate = host->EnterCall(SuiteId::QPixCache, 5, [&] {
        return Detail("key=%.36s", frameKeyText ? frameKeyText : "(null)");
    });
    if (gate.fail)
        return gate.status;
    return host->QPixCache().FindFrame(*host, frameKeyText, frame);
}

constexpr SuiteId kQc = SuiteId::QPixCache;
const QPixCacheSuite kQPixCacheTable = {
    Reserved<kQc, 0>, Reserved<kQc, 1>, Reserved<kQc, 2>,
    Reserved<kQc, 3>, Reserved<kQc, 4>, QcFindFrame,
};

// ---- Basic suites ------------------------------------------------------------------------------

std::atomic<Host*> gBasicOwners[kBasicSuitePoolSize] = {};

template <size_t N>
Host* BasicOwner() {
    if constexpr (N < kBasicSuitePoolSize) {
        return gBasicOwners[N].load(std::memory_order_acquire);
    } else {
        return Host::Current();
    }
}

template <size_t N>
int32_t BasicAcquire(const char* name, int32_t version, const void** suite) {
    Host* host = BasicOwner<N>();
    return host ? host->AcquireSuite(name, version, suite) : kNoHostInstalled;
}

template <size_t N>
int32_t BasicRelease(const char* name, int32_t version) {
    Host* host = BasicOwner<N>();
    return host ? host->ReleaseSuite(name, version) : kNoHostInstalled;
}

template <size_t... N>
constexpr auto MakeBasicSuites(std::index_sequence<N...>) {
    return std::array<SPBasicSuite, sizeof...(N)>{
        SPBasicSuite{BasicAcquire<N>, BasicRelease<N>}...};
}

std::array<SPBasicSuite, kBasicSuitePoolSize + 1> gBasicSuites =
    MakeBasicSuites(std::make_index_sequence<kBasicSuitePoolSize + 1>());

}  // namespace

const void* SuiteTable(SuiteId suite) {
    switch (suite) {
        case SuiteId::VideoSegment:
            return &kVideoSegmentTable;
        case SuiteId::VideoSegmentRender:
            return &kRenderTable;
        case SuiteId::AcceleratedRender:
            return &kAcceleratedTable;
        case SuiteId::QPix:
            return &kQPixTable;
        case SuiteId::QPixCache:
            return &kQPixCacheTable;
        case SuiteId::MemoryManager:
            return &kMemoryManagerTable;
        case SuiteId::Basic:
        case SuiteId::kCount:
            break;
    }
    return nullptr;
}

int32_t SuiteVersion(SuiteId suite) {
    switch (suite) {
        case SuiteId::VideoSegment:
            return kVideoSegmentSuiteVersion;
        case SuiteId::VideoSegmentRender:
            return kVideoSegmentRenderSuiteVersion;
        case SuiteId::AcceleratedRender:
            return kAcceleratedRenderInvocationSuiteVersion;
        case SuiteId::QPix:
            return kQPixSuiteVersion;
        case SuiteId::QPixCache:
            return kQPixCacheSuiteVersion;
        case SuiteId::MemoryManager:
            return kMemoryManagerSuiteVersion;
        case SuiteId::Basic:
        case SuiteId::kCount:
            break;
    }
    return 0;
}

size_t ClaimBasicSuite(Host* host) {
    for (size_t i = 0; i < kBasicSuitePoolSize; ++i) {
        Host* expected = nullptr;
        if (gBasicOwners[i].compare_exchange_strong(expected, host, std::memory_order_acq_rel)) {
            return i;
        }
    }
    return kBasicSuitePoolSize;
}

void FreeBasicSuite(size_t position) {
    if (position < kBasicSuitePoolSize) {
        gBasicOwners[position].store(nullptr, std::memory_order_release);
    }
}

SPBasicSuite* BasicSuiteAt(size_t position) {
    return &gBasicSuites[position <= kBasicSuitePoolSize ? position : kBasicSuitePoolSize];
}

}  // namespace refhost
