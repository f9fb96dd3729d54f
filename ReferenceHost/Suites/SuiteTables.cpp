// The static suite tables. Each slot is a trampoline that finds the installed host and hands
// the call on: to the segment-suite service, to the host's own hash queries, or (after logging
// the call and applying its faults) to the host's backends. Every trampoline runs inside
// AtBoundary, so that no exception of the host's unwinds into the plug-in.
#include "ReferenceHost/Suites/SuiteTables.h"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "AcceleratedRenderInvocationSuite.h"
#include "HostResults.h"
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

// Looked up afresh on each call, because the tables are static while the installed host may
// change. Null means that no host is installed, which AtBoundary answers.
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
    // vsnprintf writes at most 159 characters and terminates the buffer, which is why it can be
    // read back as a C string. A formatting error gives an empty text.
    return n < 0 ? std::string() : std::string(buffer);
}

// Runs in AtBoundary's handlers, where a second exception would meet noexcept and end the process.
// Putting the message together allocates and can throw, hence a try block of its own.
void RecordEscape(Host& host, SuiteId suite, int slot, const char* what) noexcept {
    try {
        host.Handles().RecordProblem("slot " + std::to_string(slot) + " of " + SuiteName(suite) +
                                     " threw: " + what);
    } catch (...) {
        // Out of memory even for the message: the failure status is all that is left.
    }
}

// Every slot of every table runs its body through here. An exception from the host's own code
// (an allocation failure in a backend, say) must not unwind into the plug-in: it ends as
// kResultFailure and a recorded problem. With no host installed the call answers
// kNoHostInstalled.
template <class Body>
int32_t AtBoundary(Host* host, SuiteId suite, int slot, Body&& body) noexcept {
    // Tested outside the try block, as there is no host on which a problem could be recorded.
    if (host == nullptr)
        return kNoHostInstalled;
    try {
        return body(*host);
    } catch (const std::exception& e) {
        RecordEscape(*host, suite, slot, e.what());
    } catch (...) {
        RecordEscape(*host, suite, slot, "an exception of unknown type");
    }
    return kResultFailure;
}

// A slot served by the installed host.
template <SuiteId S, int N, class Body>
int32_t Serve(Body&& body) noexcept {
    // S and N do not choose what runs; they only name the slot in the problem recorded when the
    // body throws.
    return AtBoundary(Installed(), S, N, std::forward<Body>(body));
}

// A slot that logs its call and applies its faults before the body runs; `detail` gives the
// call's detail text and is called only when the call is logged.
template <SuiteId S, int N, class DetailText, class Body>
int32_t Gated(DetailText&& detail, Body&& body) noexcept {
    // The gate runs inside Serve, so an exception from building the detail text or from EnterCall
    // is caught like one from the body. The return type is written out because deduction would
    // demand exactly the same type from both return statements.
    return Serve<S, N>([&](Host& host) -> int32_t {
        const CallGate gate = host.EnterCall(S, N, detail);
        if (gate.fail)
            return gate.status;
        return body(host);
    });
}

// A reserved slot is never called by the plug-in; a call is logged and reported as a problem.
template <SuiteId S, int N>
void Reserved() {
    Serve<S, N>([](Host& host) {
        // The gate's verdict is not looked at: the problem is recorded even when the gate would
        // fail this call.
        host.EnterCall(S, N, "reserved");
        host.Handles().RecordProblem("call of reserved slot " + std::to_string(N) + " of " +
                                     SuiteName(S));
        return 0;
    });
}

// ---- Vellum Video Segment Suite ---------------------------------------------------------------

constexpr SuiteId kVs = SuiteId::VideoSegment;
constexpr SuiteId kMm = SuiteId::MemoryManager;

// The segment suite and the memory manager's slot 11: the service logs and applies faults.
template <SuiteId S, int N, class Body>
int32_t Segments(Body&& body) noexcept {
    // Uses Serve and not Gated, because the service methods call EnterCall themselves; with Gated
    // a call would be logged twice and meet the host's faults twice.
    return Serve<S, N>([&](Host& host) { return body(host.Segments()); });
}

// A plain function like the other trampolines, since a table entry is a function pointer and
// cannot carry state. The lambda may capture the arguments by reference because Serve runs it
// before this function returns.
int32_t VsReleaseSegments(uint32_t id) {
    return Segments<kVs, kVideoSegmentSuite_ReleaseSegments>(
        [&](SegmentSuiteService& s) { return s.ReleaseSegments(id); });
}
int32_t VsGetSegmentsHash(uint32_t id, char* hash) {
    return Segments<kVs, kVideoSegmentSuite_GetSegmentsHash>(
        [&](SegmentSuiteService& s) { return s.GetSegmentsHash(id, hash); });
}
int32_t VsGetSegmentCount(uint32_t id, int32_t* count) {
    return Segments<kVs, kVideoSegmentSuite_GetSegmentCount>(
        [&](SegmentSuiteService& s) { return s.GetSegmentCount(id, count); });
}
int32_t VsGetSegmentInfo(uint32_t id, int32_t index, int64_t* start, int64_t* end, int64_t* offset,
                         char* hash) {
    return Segments<kVs, kVideoSegmentSuite_GetSegmentInfo>([&](SegmentSuiteService& s) {
        return s.GetSegmentInfo(id, index, start, end, offset, hash);
    });
}
int32_t VsAcquireSegmentNode(uint32_t id, const char* hash, uint32_t* node) {
    return Segments<kVs, kVideoSegmentSuite_AcquireSegmentNode>(
        [&](SegmentSuiteService& s) { return s.AcquireSegmentNode(id, hash, node); });
}
int32_t VsReleaseNode(uint32_t node) {
    return Segments<kVs, kVideoSegmentSuite_ReleaseNode>(
        [&](SegmentSuiteService& s) { return s.ReleaseNode(node); });
}
int32_t VsGetNodeInfo(uint32_t node, char* typeName, char* hash, int32_t* flags) {
    return Segments<kVs, kVideoSegmentSuite_GetNodeInfo>(
        [&](SegmentSuiteService& s) { return s.GetNodeInfo(node, typeName, hash, flags); });
}
int32_t VsGetNodeInputCount(uint32_t node, int32_t* count) {
    return Segments<kVs, kVideoSegmentSuite_GetNodeInputCount>(
        [&](SegmentSuiteService& s) { return s.GetNodeInputCount(node, count); });
}
int32_t VsAcquireInputNode(uint32_t node, int32_t index, int64_t* offset, uint32_t* input) {
    return Segments<kVs, kVideoSegmentSuite_AcquireInputNode>(
        [&](SegmentSuiteService& s) { return s.AcquireInputNode(node, index, offset, input); });
}
int32_t VsGetNodeOperatorCount(uint32_t node, int32_t* count) {
    return Segments<kVs, kVideoSegmentSuite_GetNodeOperatorCount>(
        [&](SegmentSuiteService& s) { return s.GetNodeOperatorCount(node, count); });
}
int32_t VsAcquireOperatorNode(uint32_t node, int32_t index, uint32_t* op) {
    return Segments<kVs, kVideoSegmentSuite_AcquireOperatorNode>(
        [&](SegmentSuiteService& s) { return s.AcquireOperatorNode(node, index, op); });
}
int32_t VsGetNodeProperty(uint32_t node, const char* key, char** value) {
    return Segments<kVs, kVideoSegmentSuite_GetNodeProperty>(
        [&](SegmentSuiteService& s) { return s.GetNodeProperty(node, key, value); });
}
int32_t VsTransformNodeTime(uint32_t node, int64_t time, int64_t* out) {
    return Segments<kVs, kVideoSegmentSuite_TransformNodeTime>(
        [&](SegmentSuiteService& s) { return s.TransformNodeTime(node, time, out); });
}
int32_t VsGetVideoSequenceProperties(uint32_t timeline, int32_t* rect, int32_t* num, int32_t* den,
                                     int64_t* duration, int32_t* field) {
    return Segments<kVs, kVideoSegmentSuite_GetVideoSequenceProperties>(
        [&](SegmentSuiteService& s) {
            return s.GetVideoSequenceProperties(timeline, rect, num, den, duration, field);
        });
}
// The variant and the slot constant have to agree. The constant names the slot if an exception
// escapes, while the service derives the slot it logs from the variant: 0, 1 and 2 become 22, 23
// and 24.
int32_t VsAcquireSegments(uint32_t timeline, const char* qualifier, uint32_t* id) {
    return Segments<kVs, kVideoSegmentSuite_AcquireSegments>(
        [&](SegmentSuiteService& s) { return s.AcquireSegments(0, timeline, qualifier, id); });
}
int32_t VsAcquireSegmentsForTopLevel(uint32_t timeline, const char* qualifier, uint32_t* id) {
    return Segments<kVs, kVideoSegmentSuite_AcquireSegmentsForTopLevel>(
        [&](SegmentSuiteService& s) { return s.AcquireSegments(1, timeline, qualifier, id); });
}
// The service finds the timeline and builds the list in the same way for the three variants; the
// variant changes only the logged slot and the recorded SegmentListAcquisition.
int32_t VsAcquireSegmentsForNested(uint32_t timeline, const char* qualifier, uint32_t* id) {
    return Segments<kVs, kVideoSegmentSuite_AcquireSegmentsForNested>(
        [&](SegmentSuiteService& s) { return s.AcquireSegments(2, timeline, qualifier, id); });
}

// Served by the segment service although it is a memory manager slot, because that service owns
// the property texts handed out by VsGetNodeProperty.
int32_t MmFreeText(char* text) {
    return Segments<kMm, kMemoryManagerSuite_FreeText>(
        [&](SegmentSuiteService& s) { return s.FreeText(text); });
}

// The position in this list is the slot number, so an entry may be neither dropped nor moved. The
// compiler catches only some mistakes: VsReleaseSegments and VsReleaseNode have the same type and
// could be swapped unnoticed. The number given to Reserved must match its position too, since the
// log and the recorded problem show it; VsGetNodeProperty, between reserved slots 14 and 16, is
// slot 15.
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

const MemoryManagerSuite kMemoryManagerTable = {
    Reserved<kMm, 0>, Reserved<kMm, 1>, Reserved<kMm, 2>,  Reserved<kMm, 3>,
    Reserved<kMm, 4>, Reserved<kMm, 5>, Reserved<kMm, 6>,  Reserved<kMm, 7>,
    Reserved<kMm, 8>, Reserved<kMm, 9>, Reserved<kMm, 10>, MmFreeText,
};

// ---- Vellum Video Segment Render Suite ----------------------------------------------------------

constexpr SuiteId kRs = SuiteId::VideoSegmentRender;

// The pattern for slots served by a backend: Gated logs the call and may end it, and only then
// does the host's backend run. The backend is fetched on each call, so none is bound into the
// table.
int32_t RsCancelRender(uint32_t renderID) {
    return Gated<kRs, kVideoSegmentRenderSuite_CancelRender>(
        [&] { return Detail("render=%u", renderID); },
        [&](Host& host) { return host.RenderBackend().CancelRender(host, renderID); });
}

int32_t RsStartNodeRender(int32_t requestRenderID, uint32_t nodeID, int64_t time,
                          int64_t segmentTime, int64_t frameDuration, int32_t width, int32_t height,
                          uint32_t parNumerator, uint32_t parDenominator,
                          const FrameFormatDescriptor* format, const RenderOptionsRecord* options,
                          HostRenderCompletionFunction completion, void* context, int32_t hostFlag,
                          uint32_t* renderID) {
    return Gated<kRs, kVideoSegmentRenderSuite_StartNodeRender>(
        [&] { return Detail("request=%d node=%u time=%" PRId64, requestRenderID, nodeID, time); },
        [&](Host& host) {
            // Filled by position, so the order must follow the members of NodeRenderStart; width
            // and height could trade places without a compile error. The struct is a local: a
            // backend that finishes the render after StartNodeRender has returned must have copied
            // what it still needs.
            const NodeRenderStart start{requestRenderID, nodeID,   time,    segmentTime,
                                        frameDuration,   width,    height,  parNumerator,
                                        parDenominator,  format,   options, completion,
                                        context,         hostFlag, renderID};
            return host.RenderBackend().StartNodeRender(host, start);
        });
}

int32_t RsHashNode(int32_t requestRenderID, uint32_t nodeID, int64_t time, int64_t segmentTime,
                   int64_t frameDuration, int32_t width, int32_t height, uint32_t parNumerator,
                   uint32_t parDenominator, const FrameFormatDescriptor* format, uint8_t hostFlag,
                   char* hash) {
    // The hash queries log the call and apply the faults themselves.
    return Serve<kRs, kVideoSegmentRenderSuite_HashNode>([&](Host& host) {
        // Goes to a free function and not to RenderBackend(), so a backend has no method to
        // override for this slot.
        return HashNodeForRequest(host, requestRenderID, nodeID, time, segmentTime, frameDuration,
                                  width, height, parNumerator, parDenominator, format, hostFlag,
                                  hash);
    });
}

int32_t RsStartOperatorRender(int32_t requestRenderID, uint32_t ownerNodeID, int32_t reserved32,
                              int32_t operatorPosition, int64_t time, int64_t segmentTime,
                              int64_t frameDuration, int32_t width, int32_t height,
                              uint32_t parNumerator, uint32_t parDenominator, int64_t reserved64,
                              const FrameFormatDescriptor* format,
                              const RenderOptionsRecord* options,
                              HostRenderCompletionFunction completion, void* context,
                              int32_t hostFlag, uint32_t* renderID) {
    return Gated<kRs, kVideoSegmentRenderSuite_StartOperatorRender>(
        [&] {
            // The position is the operator's index plus 1, so the owner's first operator appears
            // as position=1.
            return Detail("request=%d owner=%u position=%d time=%" PRId64, requestRenderID,
                          ownerNodeID, operatorPosition, time);
        },
        [&](Host& host) {
            // Positional like NodeRenderStart, with reserved32 ahead of operatorPosition and
            // reserved64 ahead of format. The first two are both int32_t, so a swap would compile
            // and send the plug-in's 0 as the position. The reserved values are handed on as
            // received, not replaced by 0.
            const OperatorRenderStart start{
                requestRenderID, ownerNodeID,   reserved32, operatorPosition, time,
                segmentTime,     frameDuration, width,      height,           parNumerator,
                parDenominator,  reserved64,    format,     options,          completion,
                context,         hostFlag,      renderID};
            return host.RenderBackend().StartOperatorRender(host, start);
        });
}

int32_t RsHashOperator(int32_t requestRenderID, uint32_t ownerNodeID, int32_t reserved32,
                       int32_t operatorPosition, int64_t time, int64_t segmentTime,
                       int64_t frameDuration, int32_t width, int32_t height, uint32_t parNumerator,
                       uint32_t parDenominator, int64_t reserved64,
                       const FrameFormatDescriptor* format, uint8_t hostFlag, char* hash) {
    return Serve<kRs, kVideoSegmentRenderSuite_HashOperator>([&](Host& host) {
        return HashOperatorForRequest(host, requestRenderID, ownerNodeID, reserved32,
                                      operatorPosition, time, segmentTime, frameDuration, width,
                                      height, parNumerator, parDenominator, reserved64, format,
                                      hostFlag, hash);
    });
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

// The detail stays empty because rendererID is an output buffer, with nothing written to it yet
// when the call is logged.
int32_t ArGetActiveRendererID(char* rendererID) {
    return Gated<kAr, kAcceleratedRenderInvocationSuite_GetActiveRendererID>(
        [] { return std::string(); },
        [&](Host& host) {
            return host.AcceleratedBackend().GetActiveRendererID(host, rendererID);
        });
}
int32_t ArOpenRenderer(const char* pluginID, uint32_t requestRenderID, int32_t reservedOne,
                       uint32_t* handle) {
    return Gated<kAr, kAcceleratedRenderInvocationSuite_OpenRenderer>(
        [&] {
            // A null string must not reach %s, where it is undefined behaviour, so the log shows
            // "(null)" while the backend still receives the null pointer. Detail keeps 159
            // characters, so a pluginID of 200 would push the request number out of the log.
            return Detail("plugin=%s request=%u", pluginID ? pluginID : "(null)", requestRenderID);
        },
        [&](Host& host) {
            return host.AcceleratedBackend().OpenRenderer(host, pluginID, requestRenderID,
                                                          reservedOne, handle);
        });
}
int32_t ArCloseRenderer(uint32_t handle) {
    return Gated<kAr, kAcceleratedRenderInvocationSuite_CloseRenderer>(
        [&] { return Detail("handle=%u", handle); },
        [&](Host& host) { return host.AcceleratedBackend().CloseRenderer(host, handle); });
}
int32_t ArStartRender(uint32_t handle, AcceleratedRenderRecord* record) {
    return Gated<kAr, kAcceleratedRenderInvocationSuite_StartRender>(
        [&] { return Detail("handle=%u", handle); },
        [&](Host& host) { return host.AcceleratedBackend().StartRender(host, handle, record); });
}
int32_t ArCancelRender(uint32_t handle, uint32_t renderID) {
    return Gated<kAr, kAcceleratedRenderInvocationSuite_CancelRender>(
        [&] { return Detail("handle=%u render=%u", handle, renderID); },
        [&](Host& host) { return host.AcceleratedBackend().CancelRender(host, handle, renderID); });
}
int32_t ArGetRendererName(const char* rendererID, char16_t* name) {
    // The precision makes the formatter read at most 36 characters, so an ID of exactly 36 without
    // a terminator is not read past its end, and a longer one is logged in part. The backend gets
    // the pointer itself, not the shortened text.
    return Gated<kAr, kAcceleratedRenderInvocationSuite_GetRendererName>(
        [&] { return Detail("renderer=%.36s", rendererID ? rendererID : "(null)"); },
        [&](Host& host) {
            return host.AcceleratedBackend().GetRendererName(host, rendererID, name);
        });
}

const AcceleratedRenderInvocationSuite kAcceleratedTable = {
    ArGetActiveRendererID, ArOpenRenderer,   ArCloseRenderer,  ArStartRender,
    ArCancelRender,        Reserved<kAr, 5>, Reserved<kAr, 6>, ArGetRendererName,
};

// ---- Quarry QPix Suite and QPix Cache Suite ----------------------------------------------------

constexpr SuiteId kQp = SuiteId::QPix;
constexpr SuiteId kQc = SuiteId::QPixCache;

int32_t QpDispose(QPixHandle frame) {
    return Gated<kQp, kQPixSuite_Dispose>(
        [&] { return Detail("frame=%p", static_cast<void*>(frame)); },
        [&](Host& host) { return host.QPix().Dispose(host, frame); });
}

const QPixSuite kQPixTable = {QpDispose};

int32_t QcFindFrame(const char* frameKeyText, QPixHandle* frame) {
    return Gated<kQc, kQPixCacheSuite_FindFrame>(
        [&] { return Detail("key=%.36s", frameKeyText ? frameKeyText : "(null)"); },
        [&](Host& host) { return host.QPixCache().FindFrame(host, frameKeyText, frame); });
}

const QPixCacheSuite kQPixCacheTable = {
    Reserved<kQc, 0>, Reserved<kQc, 1>, Reserved<kQc, 2>,
    Reserved<kQc, 3>, Reserved<kQc, 4>, QcFindFrame,
};

// ---- Basic suites ------------------------------------------------------------------------------

std::atomic<Host*> gBasicOwners[kBasicSuitePoolSize] = {};

// The basic suite's functions take no host argument, so the position is compiled into them as N. A
// position inside the pool finds its host in gBasicOwners; the one extra position after the pool
// serves whichever host is current.
template <size_t N>
Host* BasicOwner() {
    // The compile-time test drops the array access altogether for the extra position, where N
    // would be one past the end of gBasicOwners.
    if constexpr (N < kBasicSuitePoolSize) {
        // Pairs with the exchange in ClaimBasicSuite, so that a thread that sees the host here
        // also sees what was written to it before the claim. An unclaimed or freed position gives
        // null, which ends as kNoHostInstalled.
        return gBasicOwners[N].load(std::memory_order_acquire);
    } else {
        return Host::Current();
    }
}

template <size_t N>
int32_t BasicAcquire(const char* name, int32_t version, const void** suite) {
    // Calls AtBoundary directly, because Serve would take the current host instead of the one that
    // owns this position.
    return AtBoundary(BasicOwner<N>(), SuiteId::Basic, kSPBasicSuite_AcquireSuite,
                      [&](Host& host) { return host.AcquireSuite(name, version, suite); });
}

template <size_t N>
int32_t BasicRelease(const char* name, int32_t version) {
    return AtBoundary(BasicOwner<N>(), SuiteId::Basic, kSPBasicSuite_ReleaseSuite,
                      [&](Host& host) { return host.ReleaseSuite(name, version); });
}

// Expands to one pair of functions per index: index 0 gives BasicAcquire and BasicRelease with N =
// 0, and so on. These separate instantiations are what tells the hosts apart.
template <size_t... N>
constexpr auto MakeBasicSuites(std::index_sequence<N...>) {
    return std::array<SPBasicSuite, sizeof...(N)>{
        SPBasicSuite{BasicAcquire<N>, BasicRelease<N>}...};
}

// Holds one entry more than the pool. With a pool of 4, say, entries 0 to 3 would belong to single
// hosts and entry 4 to the current one.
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
        // Basic has no single table, as its entries are given out by BasicSuiteAt. Both values are
        // listed instead of a default label, so that a compiler that checks switches over enums
        // can report a newly added suite.
        case SuiteId::Basic:
        case SuiteId::kCount:
            break;
    }
    return nullptr;
}

// Has to cover the same suites as SuiteTable: one missing here would have a table but version 0.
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
        // Reset for each position: a failed exchange writes the current owner into expected, and
        // with that value left in place the next exchange could take a position away from the same
        // host.
        Host* expected = nullptr;
        // Compare and store are one atomic step, so two hosts claiming at once cannot get the same
        // position. The strong form matters because each position is tried once; a spurious
        // failure would skip a free one. The host must not be null, as the position would still
        // look free.
        if (gBasicOwners[i].compare_exchange_strong(expected, host, std::memory_order_acq_rel)) {
            return i;
        }
    }
    // A full pool is not an error: the returned value is the index of the extra entry, which
    // serves the current host.
    return kBasicSuitePoolSize;
}

void FreeBasicSuite(size_t position) {
    // The value returned for a full pool is accepted and ignored, so a host can give back whatever
    // ClaimBasicSuite returned.
    if (position < kBasicSuitePoolSize) {
        // A plug-in that still holds this position's suite gets kNoHostInstalled from now on,
        // until another host claims the position and answers through the same pointer.
        gBasicOwners[position].store(nullptr, std::memory_order_release);
    }
}

SPBasicSuite* BasicSuiteAt(size_t position) {
    // Positions beyond the extra entry are mapped to it. The entries are static, so a pointer
    // handed out here stays valid after its host is gone.
    return &gBasicSuites[position <= kBasicSuitePoolSize ? position : kBasicSuitePoolSize];
}

}  // namespace refhost
