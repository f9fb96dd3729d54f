/*
 * Puts a layer between a plug-in and its host that forwards suite calls and measures how long the
 * host spends on them. Wrap hands out a basic suite whose AcquireSuite swaps the host's tables for
 * copies, and the slots of those copies time the call and pass it on. Asynchronous renders travel
 * with a RenderContext, so their interval ends in OnCompletion rather than when the start call
 * returns. The intervals gather in one vector under a mutex, and BusyNanoseconds merges them into
 * a single figure. Wrap has to come before the plug-in acquires a suite, and Start before the
 * calls to be measured.
 */
#include "HostShare.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "AcceleratedRenderInvocationSuite.h"
#include "MemoryManagerSuite.h"
#include "QPixCacheSuite.h"
#include "QPixSuite.h"
#include "VideoSegmentRenderSuite.h"
#include "VideoSegmentSuite.h"

namespace kilnbench {

namespace {

std::atomic<SPBasicSuite*> gHostBasic{nullptr};
// Read with relaxed order on the forwarding paths: a call racing with Start or Stop may see either
// value, and it decides only whether that call is measured.
std::atomic<bool> gRecording{false};
std::atomic<bool> gStamping{false};
std::atomic<uint64_t> gCalls{0};
std::atomic<int64_t> gLastDelivery{0};

// A one-shot request: the next StartNodeRender clears it with an exchange, so just one call is
// kept even when several threads start renders at once.
std::atomic<bool> gCapture{false};
std::mutex gCaptureMutex;
bool gCaptured = false;
NodeRenderCall gCapturedCall;

// Guards gIntervals, which host threads append to from OnCompletion while other threads append
// from CallTimer.
std::mutex gIntervalMutex;
std::vector<std::pair<int64_t, int64_t>> gIntervals;

// The median of many empty intervals: two clock reads back to back.
int64_t CalibrateClockRead() {
    // An odd count has one middle element, index 10000, which nth_element puts in place without a
    // full sort. A median ignores the few samples stretched by a thread switch, which would pull
    // up a mean.
    std::vector<int64_t> samples(20001);
    for (int64_t& sample : samples) {
        const int64_t from = HostShare::Now();
        sample = HostShare::Now() - from;
    }
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

const int64_t gClockRead = CalibrateClockRead();

// Called after the interval's end was read, so the lock is outside it.
void Record(int64_t from, int64_t to) {
    // The clamp keeps a very short call from ending before it began. With a clock read of 20, the
    // interval 1000 to 1100 is kept as 1000 to 1080, and 1000 to 1015 becomes the empty 1000 to
    // 1000.
    to = std::max(from, to - gClockRead);
    std::lock_guard<std::mutex> lock(gIntervalMutex);
    gIntervals.emplace_back(from, to);
}

// Times one forwarded call while recording is on.
class CallTimer {
public:
    // The flag is read once and kept for the life of the timer. A call under way when recording
    // starts therefore never records a start of 0, and one under way at Stop is still recorded
    // whole.
    CallTimer() : on_(gRecording.load(std::memory_order_relaxed)) {
        if (on_)
            start_ = HostShare::Now();
    }
    ~CallTimer() {
        if (!on_)
            return;
        // The end is read before the counter and the lock are touched, so waiting for another
        // thread in Record does not lengthen this call.
        const int64_t end = HostShare::Now();
        gCalls.fetch_add(1, std::memory_order_relaxed);
        Record(start_, end);
    }
    // A copy would record the same call a second time when it was destroyed.
    CallTimer(const CallTimer&) = delete;
    CallTimer& operator=(const CallTimer&) = delete;

private:
    bool on_;
    int64_t start_ = 0;
};

// The host's table of each suite, kept when the plug-in first acquires it (the tables are
// static for the whole process).
template <class Suite>
struct Real {
    // One pointer per suite type. WrapTable stores it before it returns the copy, so a slot of the
    // copy finds it set.
    static inline std::atomic<const Suite*> table{nullptr};
};

// Left undefined, so that a slot which is not a plain function pointer fails to compile instead of
// being forwarded wrongly.
template <class Suite, class F, F Suite::*Member>
struct Forward;

// Takes the slot's function pointer type apart into result and arguments, which gives Call exactly
// the signature of the slot. The slot is a template argument, so each one gets its own function
// and needs no state at run time.
template <class Suite, class R, class... A, R (*Suite::*Member)(A...)>
struct Forward<Suite, R (*)(A...), Member> {
    static R Call(A... args) {
        // Destroyed after the host's result has been produced, so the interval spans the whole
        // host call, also when R is void.
        CallTimer timer;
        return (Real<Suite>::table.load(std::memory_order_relaxed)->*Member)(args...);
    }
};

// Expects a local variable named table, the copy being filled in, where it is used.
#define KILN_FORWARD(Suite, slot) \
    table.slot = &Forward<Suite, decltype(Suite::slot), &Suite::slot>::Call

// A started render as the proxy hands it to the host: the plug-in's completion and the
// time the render was started.
struct RenderContext {
    HostRenderCompletionFunction completion;
    void* context;
    int64_t started;
    bool recorded;
};

void OnCompletion(QPixHandle frame, void* context, int32_t status) {
    // Read before anything else, so the render's interval ends where the host enters the
    // completion.
    const int64_t entered = HostShare::Now();
    RenderContext* render = static_cast<RenderContext*>(context);
    // Both ends must fall under recording: a render started before Start has no recorded flag, and
    // one delivered after Stop adds no interval, though its start was counted as a call.
    if (render->recorded && gRecording.load(std::memory_order_relaxed))
        Record(render->started, entered);
    // Copied out because the context is deleted before the plug-in's completion is called.
    const HostRenderCompletionFunction completion = render->completion;
    void* const original = render->context;
    delete render;
    // Stamped last, so that the proxy's bookkeeping is not part of a measured delivery.
    gLastDelivery.store(HostShare::Now(), std::memory_order_release);
    // Called after the interval has been closed, so what the plug-in does with the frame is not
    // charged to the host as part of this render.
    completion(frame, original, status);
}

// Whether a render started now goes through OnCompletion, and its context if so (null: the
// plug-in's completion and context go to the host as they are).
RenderContext* WrapRender(HostRenderCompletionFunction completion, void* context) {
    const bool recording = gRecording.load(std::memory_order_relaxed);
    // A null completion is never wrapped, since OnCompletion would end up calling it.
    if (completion == nullptr || (!recording && !gStamping.load(std::memory_order_relaxed)))
        return nullptr;
    // On the heap because it has to outlive the start call until the host completes the render.
    // The start time is filled in afterwards, which keeps the allocation out of the interval.
    RenderContext* render = new RenderContext{completion, context, 0, recording};
    render->started = HostShare::Now();
    return render;
}

// A wrapped render is timed from its start to its completion, which covers the start call;
// a refused one as a call of its own.
void StartCallEnded(RenderContext* render, int32_t rc) {
    if (render == nullptr)
        return;
    if (render->recorded)
        gCalls.fetch_add(1, std::memory_order_relaxed);
    if (rc != 0) {
        // A refused start never completes.
        if (render->recorded)
            Record(render->started, HostShare::Now());
        delete render;
    }
}

int32_t StartNodeRender(int32_t requestRenderID, uint32_t nodeID, int64_t time, int64_t segmentTime,
                        int64_t frameDuration, int32_t width, int32_t height, uint32_t parNumerator,
                        uint32_t parDenominator, const FrameFormatDescriptor* format,
                        const RenderOptionsRecord* options, HostRenderCompletionFunction completion,
                        void* context, int32_t hostFlag, uint32_t* renderID) {
    // The capture is made before the render's clock starts, so the copying is not measured, and
    // before the host is asked, so a refused render is captured too.
    if (gCapture.exchange(false)) {
        NodeRenderCall call;
        call.requestRenderID = requestRenderID;
        call.nodeID = nodeID;
        call.time = time;
        call.segmentTime = segmentTime;
        call.frameDuration = frameDuration;
        call.width = width;
        call.height = height;
        call.parNumerator = parNumerator;
        call.parDenominator = parDenominator;
        // The structures belong to the caller and may be gone after the call, so they are copied
        // by value, and the pixel format list behind the pointer is copied element by element. A
        // null format leaves the defaults.
        if (format) {
            call.format = *format;
            if (format->pixelFormats && format->pixelFormatCount > 0)
                call.pixelFormats.assign(format->pixelFormats,
                                         format->pixelFormats + format->pixelFormatCount);
        }
        if (options) {
            call.options = *options;
            call.hasOptions = true;
        }
        call.hostFlag = hostFlag;
        // Locked only once the copy is complete, so a reader sees either no capture or a whole
        // one.
        std::lock_guard<std::mutex> lock(gCaptureMutex);
        gCapturedCall = std::move(call);
        gCaptured = true;
    }
    RenderContext* render = WrapRender(completion, context);
    // Reached when there is no completion to wait for: the start call is then timed like any other
    // forwarded call, and the arguments go to the host unchanged.
    if (render == nullptr && gRecording.load(std::memory_order_relaxed)) {
        CallTimer timer;
        return Real<VideoSegmentRenderSuite>::table.load()->StartNodeRender(
            requestRenderID, nodeID, time, segmentTime, frameDuration, width, height, parNumerator,
            parDenominator, format, options, completion, context, hostFlag, renderID);
    }
    // Completion and context have to be swapped together: OnCompletion casts its context to
    // RenderContext, and the plug-in's completion expects its own.
    const int32_t rc = Real<VideoSegmentRenderSuite>::table.load()->StartNodeRender(
        requestRenderID, nodeID, time, segmentTime, frameDuration, width, height, parNumerator,
        parDenominator, format, options, render ? &OnCompletion : completion,
        render ? static_cast<void*>(render) : context, hostFlag, renderID);
    StartCallEnded(render, rc);
    return rc;
}

// Follows the same path as StartNodeRender but leaves a pending capture request alone, as that
// waits for a node render.
int32_t StartOperatorRender(int32_t requestRenderID, uint32_t ownerNodeID, int32_t zero,
                            int32_t operatorPosition, int64_t time, int64_t segmentTime,
                            int64_t frameDuration, int32_t width, int32_t height,
                            uint32_t parNumerator, uint32_t parDenominator, int64_t zero64,
                            const FrameFormatDescriptor* format, const RenderOptionsRecord* options,
                            HostRenderCompletionFunction completion, void* context,
                            int32_t hostFlag, uint32_t* renderID) {
    RenderContext* render = WrapRender(completion, context);
    if (render == nullptr && gRecording.load(std::memory_order_relaxed)) {
        CallTimer timer;
        return Real<VideoSegmentRenderSuite>::table.load()->StartOperatorRender(
            requestRenderID, ownerNodeID, zero, operatorPosition, time, segmentTime, frameDuration,
            width, height, parNumerator, parDenominator, zero64, format, options, completion,
            context, hostFlag, renderID);
    }
    const int32_t rc = Real<VideoSegmentRenderSuite>::table.load()->StartOperatorRender(
        requestRenderID, ownerNodeID, zero, operatorPosition, time, segmentTime, frameDuration,
        width, height, parNumerator, parDenominator, zero64, format, options,
        render ? &OnCompletion : completion, render ? static_cast<void*>(render) : context,
        hostFlag, renderID);
    StartCallEnded(render, rc);
    return rc;
}

// Our copy of each table: every slot the plug-in calls forwards through the proxy; the
// reserved ones are copied as they are.
const void* WrapTable(const char* name, const void* hostTable) {
    if (std::strcmp(name, kVideoSegmentSuiteName) == 0) {
        using S = VideoSegmentSuite;
        static S table;
        static std::once_flag once;
        // Stored before call_once because the lambda reads it. The copy is static, so the plug-in
        // can keep its address for the life of the process, and it is filled only once, so a later
        // acquire does not rewrite slots in use.
        Real<S>::table.store(static_cast<const S*>(hostTable));
        std::call_once(once, [] {
            // The whole table is copied first and chosen slots are then replaced. In the other
            // order the copy would put the host's pointers back and nothing would be timed.
            table = *Real<S>::table.load();
            KILN_FORWARD(S, ReleaseSegments);
            KILN_FORWARD(S, GetSegmentsHash);
            KILN_FORWARD(S, GetSegmentCount);
            KILN_FORWARD(S, GetSegmentInfo);
            KILN_FORWARD(S, AcquireSegmentNode);
            KILN_FORWARD(S, ReleaseNode);
            KILN_FORWARD(S, GetNodeInfo);
            KILN_FORWARD(S, GetNodeInputCount);
            KILN_FORWARD(S, AcquireInputNode);
            KILN_FORWARD(S, GetNodeOperatorCount);
            KILN_FORWARD(S, AcquireOperatorNode);
            KILN_FORWARD(S, GetNodeProperty);
            KILN_FORWARD(S, TransformNodeTime);
            KILN_FORWARD(S, GetVideoSequenceProperties);
            KILN_FORWARD(S, AcquireSegments);
            KILN_FORWARD(S, AcquireSegmentsForTopLevel);
            KILN_FORWARD(S, AcquireSegmentsForNested);
        });
        return &table;
    }
    if (std::strcmp(name, kVideoSegmentRenderSuiteName) == 0) {
        using S = VideoSegmentRenderSuite;
        static S table;
        static std::once_flag once;
        Real<S>::table.store(static_cast<const S*>(hostTable));
        std::call_once(once, [] {
            table = *Real<S>::table.load();
            KILN_FORWARD(S, CancelRender);
            KILN_FORWARD(S, HashNode);
            KILN_FORWARD(S, HashOperator);
            // These two do their work after the call returns, so a plain forward would time only
            // the start and miss the rendering itself.
            table.StartNodeRender = &StartNodeRender;
            table.StartOperatorRender = &StartOperatorRender;
        });
        return &table;
    }
    if (std::strcmp(name, kAcceleratedRenderInvocationSuiteName) == 0) {
        using S = AcceleratedRenderInvocationSuite;
        static S table;
        static std::once_flag once;
        Real<S>::table.store(static_cast<const S*>(hostTable));
        std::call_once(once, [] {
            table = *Real<S>::table.load();
            KILN_FORWARD(S, GetActiveRendererID);
            KILN_FORWARD(S, OpenRenderer);
            KILN_FORWARD(S, CloseRenderer);
            KILN_FORWARD(S, StartRender);
            KILN_FORWARD(S, CancelRender);
            KILN_FORWARD(S, GetRendererName);
        });
        return &table;
    }
    if (std::strcmp(name, kQPixSuiteName) == 0) {
        using S = QPixSuite;
        static S table;
        static std::once_flag once;
        Real<S>::table.store(static_cast<const S*>(hostTable));
        std::call_once(once, [] {
            table = *Real<S>::table.load();
            KILN_FORWARD(S, Dispose);
        });
        return &table;
    }
    if (std::strcmp(name, kQPixCacheSuiteName) == 0) {
        using S = QPixCacheSuite;
        static S table;
        static std::once_flag once;
        Real<S>::table.store(static_cast<const S*>(hostTable));
        std::call_once(once, [] {
            table = *Real<S>::table.load();
            KILN_FORWARD(S, FindFrame);
        });
        return &table;
    }
    if (std::strcmp(name, kMemoryManagerSuiteName) == 0) {
        using S = MemoryManagerSuite;
        static S table;
        static std::once_flag once;
        Real<S>::table.store(static_cast<const S*>(hostTable));
        std::call_once(once, [] {
            table = *Real<S>::table.load();
            KILN_FORWARD(S, FreeText);
        });
        return &table;
    }
    // A suite not named above reaches the plug-in as the host's own table, so calls through it are
    // neither timed nor counted.
    return hostTable;
}

int32_t AcquireSuite(const char* name, int32_t version, const void** suite) {
    SPBasicSuite* host = gHostBasic.load();
    const int32_t rc = host->AcquireSuite(name, version, suite);
    // The table is replaced only after a successful acquire that delivered one; otherwise the
    // host's result code and output stand as they are.
    if (rc == 0 && name != nullptr && suite != nullptr && *suite != nullptr)
        *suite = WrapTable(name, *suite);
    return rc;
}

int32_t ReleaseSuite(const char* name, int32_t version) {
    return gHostBasic.load()->ReleaseSuite(name, version);
}

SPBasicSuite gProxy{&AcquireSuite, &ReleaseSuite};

}  // namespace

// Returns the same proxy each time and only changes the host behind it. Storing the host first
// matters, because AcquireSuite and ReleaseSuite use the pointer without checking it.
SPBasicSuite* HostShare::Wrap(SPBasicSuite* host) {
    gHostBasic.store(host);
    return &gProxy;
}

// The old figures are cleared before the flag goes up, so that calls of the new span are not wiped
// out with them.
void HostShare::Start() {
    {
        std::lock_guard<std::mutex> lock(gIntervalMutex);
        gIntervals.clear();
    }
    gCalls.store(0);
    gRecording.store(true);
}

void HostShare::Stop() {
    gRecording.store(false);
}

int64_t HostShare::BusyNanoseconds() {
    std::vector<std::pair<int64_t, int64_t>> intervals;
    {
        std::lock_guard<std::mutex> lock(gIntervalMutex);
        // Copied under the lock and sorted outside it, so host threads that are still recording
        // wait only for the copy.
        intervals = gIntervals;
    }
    std::sort(intervals.begin(), intervals.end());
    int64_t busy = 0;
    // The lowest value lets the first interval count in full. For 0-10, 5-20 and 30-40 the loop
    // adds 10, then 10 (from 10 to 20), then 10, so busy is 30 where the plain sum would be 35.
    int64_t coveredTo = INT64_MIN;
    for (const auto& interval : intervals) {
        const int64_t from = std::max(interval.first, coveredTo);
        if (interval.second > from)
            busy += interval.second - from;
        // The maximum matters for an interval that lies inside an earlier one: after 0-100, the
        // interval 10-20 must leave the mark at 100, or the time after 20 would be counted twice.
        coveredTo = std::max(coveredTo, interval.second);
    }
    return busy;
}

uint64_t HostShare::Calls() {
    return gCalls.load();
}

// The old result is dropped before the request is raised; in the reverse order a capture made in
// between would be lost.
void HostShare::CaptureNextNodeRender() {
    {
        std::lock_guard<std::mutex> lock(gCaptureMutex);
        gCaptured = false;
    }
    gCapture.store(true);
}

bool HostShare::CapturedNodeRender(NodeRenderCall* call) {
    std::lock_guard<std::mutex> lock(gCaptureMutex);
    if (!gCaptured)
        return false;
    *call = gCapturedCall;
    // The copied pointer is still the one the plug-in passed, so it is aimed at the list inside
    // this record. It holds only as long as that vector does: a copy of the record must have its
    // pointer set again.
    call->format.pixelFormats = call->pixelFormats.empty() ? nullptr : call->pixelFormats.data();
    return true;
}

// Calls through this table go straight to the host and are not timed, counted or captured.
const VideoSegmentRenderSuite* HostShare::HostRenderSuite() {
    return Real<VideoSegmentRenderSuite>::table.load();
}

const QPixSuite* HostShare::HostQPixSuite() {
    return Real<QPixSuite>::table.load();
}

void HostShare::StampDeliveries(bool on) {
    gStamping.store(on);
}

int64_t HostShare::ClockReadNanoseconds() {
    return gClockRead;
}

int64_t HostShare::LastDeliveryNanoseconds() {
    // Pairs with the release store in OnCompletion, so a thread that sees the stamp also sees what
    // was written before it.
    return gLastDelivery.load(std::memory_order_acquire);
}

// The steady clock never runs backwards, but its zero point is arbitrary, so only differences
// between two readings mean anything.
int64_t HostShare::Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace kilnbench
