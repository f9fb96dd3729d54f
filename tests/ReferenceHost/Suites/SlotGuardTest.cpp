// Exceptions of the host's own code at the suite tables: every slot answers kResultFailure and
// records a problem instead of unwinding into the caller.
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "AcceleratedRenderInvocationSuite.h"
#include "HostResults.h"
#include "MemoryManagerSuite.h"
#include "QPixCacheSuite.h"
#include "QPixSuite.h"
#include "ReferenceHost/Suites/Host.h"
#include "ReferenceHost/Testing/HostFixture.h"
#include "VideoSegmentRenderSuite.h"
#include "VideoSegmentSuite.h"

namespace refhost {
namespace {

// Every table, acquired through the host's basic suite.
struct Tables {
    // Taken straight from the host; the other tables are acquired through it, so it has to be set
    // first.
    SPBasicSuite* basic = nullptr;
    const VideoSegmentSuite* vs = nullptr;
    const MemoryManagerSuite* mm = nullptr;
    const VideoSegmentRenderSuite* rs = nullptr;
    const AcceleratedRenderInvocationSuite* ar = nullptr;
    const QPixSuite* qp = nullptr;
    const QPixCacheSuite* qc = nullptr;
};

// Arguments that get every slot past the argument checks that come before its work.
struct Arguments {
    // Serves as a segment hash, a renderer ID and the output for a node's type name, hence the
    // size of the type name buffer.
    char text[kNodeTypeNameBufferSize] = "00000000-0000-0000-0000-000000000000";
    char hash[kSegmentHashBufferSize] = {};
    char16_t name[kRendererNameLength] = {};
    char* property = nullptr;
    int32_t count = 0;
    int32_t rect[4] = {};
    // GetSegmentInfo takes all three as start, end and offset; the calls with a single time output
    // use the first.
    int64_t times[3] = {};
    uint32_t id = 0;
    QPixHandle frame = nullptr;
    AcceleratedRenderRecord record{};
    uint32_t formats[1] = {0};
    // Given the address of this object's own formats array, so the object is handed on by
    // reference and not copied.
    FrameFormatDescriptor format{formats, 1, 8, 8, 1, 1, 0, 0, 0, 0, 0};
    RenderOptionsRecord options{};
};

// Does nothing. The start slots take a completion, but here each start is made to throw, and the
// tests look only at its result and the recorded problem.
void Completion(QPixHandle, void*, int32_t) {}

// One table slot together with a way to call it, so that both sweeping tests can run the same list
// of calls.
struct SlotCall {
    const char* suite;
    // The slot's number within its suite's table. It arms the fault, selects the logged calls and
    // appears in the recorded problem, so it must name the same slot that the call below invokes.
    int slot;
    bool backend;  ///< served by one of the host's SuiteBackends
    std::function<int32_t(const Tables&, Arguments&)> call;
};

// The list is built once and shared. Slots are not discovered from the tables: a new one is
// covered by these tests only after an entry is added here, with its backend flag set if a
// SuiteBackends member does its work.
const std::vector<SlotCall>& SlotCalls() {
    using T = const Tables&;
    using A = Arguments&;
    static const std::vector<SlotCall> calls = {
        {"SPBasicSuite", kSPBasicSuite_AcquireSuite, false,
         [](T t, A) {
             // The table goes to a local and no release follows, because this call is expected to
             // fail.
             const void* table = nullptr;
             return t.basic->AcquireSuite(kQPixSuiteName, kQPixSuiteVersion, &table);
         }},
        {"SPBasicSuite", kSPBasicSuite_ReleaseSuite, false,
         [](T t, A) { return t.basic->ReleaseSuite(kQPixSuiteName, kQPixSuiteVersion); }},
        {kVideoSegmentSuiteName, kVideoSegmentSuite_ReleaseSegments, false,
         [](T t, A) { return t.vs->ReleaseSegments(1); }},
        {kVideoSegmentSuiteName, kVideoSegmentSuite_GetSegmentsHash, false,
         [](T t, A a) { return t.vs->GetSegmentsHash(1, a.hash); }},
        {kVideoSegmentSuiteName, kVideoSegmentSuite_GetSegmentCount, false,
         [](T t, A a) { return t.vs->GetSegmentCount(1, &a.count); }},
        {kVideoSegmentSuiteName, kVideoSegmentSuite_GetSegmentInfo, false,
         [](T t, A a) {
             return t.vs->GetSegmentInfo(1, 0, &a.times[0], &a.times[1], &a.times[2], a.hash);
         }},
        {kVideoSegmentSuiteName, kVideoSegmentSuite_AcquireSegmentNode, false,
         [](T t, A a) { return t.vs->AcquireSegmentNode(1, a.text, &a.id); }},
        {kVideoSegmentSuiteName, kVideoSegmentSuite_ReleaseNode, false,
         [](T t, A) { return t.vs->ReleaseNode(1); }},
        {kVideoSegmentSuiteName, kVideoSegmentSuite_GetNodeInfo, false,
         [](T t, A a) { return t.vs->GetNodeInfo(1, a.text, a.hash, &a.count); }},
        {kVideoSegmentSuiteName, kVideoSegmentSuite_GetNodeInputCount, false,
         [](T t, A a) { return t.vs->GetNodeInputCount(1, &a.count); }},
        {kVideoSegmentSuiteName, kVideoSegmentSuite_AcquireInputNode, false,
         [](T t, A a) { return t.vs->AcquireInputNode(1, 0, &a.times[0], &a.id); }},
        {kVideoSegmentSuiteName, kVideoSegmentSuite_GetNodeOperatorCount, false,
         [](T t, A a) { return t.vs->GetNodeOperatorCount(1, &a.count); }},
        {kVideoSegmentSuiteName, kVideoSegmentSuite_AcquireOperatorNode, false,
         [](T t, A a) { return t.vs->AcquireOperatorNode(1, 0, &a.id); }},
        {kVideoSegmentSuiteName, kVideoSegmentSuite_GetNodeProperty, false,
         [](T t, A a) { return t.vs->GetNodeProperty(1, "ClipNode::ClipSpeed", &a.property); }},
        {kVideoSegmentSuiteName, kVideoSegmentSuite_TransformNodeTime, false,
         [](T t, A a) { return t.vs->TransformNodeTime(1, 0, &a.times[0]); }},
        {kVideoSegmentSuiteName, kVideoSegmentSuite_GetVideoSequenceProperties, false,
         [](T t, A a) {
             // The count field stands in for both aspect ratio outputs and the field type, which
             // is enough since no test reads the values.
             return t.vs->GetVideoSequenceProperties(1, a.rect, &a.count, &a.count, &a.times[0],
                                                     &a.count);
         }},
        {kVideoSegmentSuiteName, kVideoSegmentSuite_AcquireSegments, false,
         [](T t, A a) { return t.vs->AcquireSegments(1, nullptr, &a.id); }},
        {kVideoSegmentSuiteName, kVideoSegmentSuite_AcquireSegmentsForTopLevel, false,
         [](T t, A a) { return t.vs->AcquireSegmentsForTopLevel(1, nullptr, &a.id); }},
        {kVideoSegmentSuiteName, kVideoSegmentSuite_AcquireSegmentsForNested, false,
         [](T t, A a) { return t.vs->AcquireSegmentsForNested(1, nullptr, &a.id); }},
        {kMemoryManagerSuiteName, kMemoryManagerSuite_FreeText, false,
         [](T t, A) { return t.mm->FreeText(nullptr); }},
        {kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuite_CancelRender, true,
         [](T t, A) { return t.rs->CancelRender(1); }},
        {kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuite_StartNodeRender, true,
         [](T t, A a) {
             return t.rs->StartNodeRender(0, 1, 0, 0, 0, 8, 8, 1, 1, &a.format, &a.options,
                                          Completion, nullptr, 0, &a.id);
         }},
        {kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuite_HashNode, false,
         [](T t, A a) { return t.rs->HashNode(0, 1, 0, 0, 0, 8, 8, 1, 1, &a.format, 0, a.hash); }},
        {kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuite_StartOperatorRender, true,
         [](T t, A a) {
             return t.rs->StartOperatorRender(0, 1, 0, 1, 0, 0, 0, 8, 8, 1, 1, 0, &a.format,
                                              &a.options, Completion, nullptr, 0, &a.id);
         }},
        {kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuite_HashOperator, false,
         [](T t, A a) {
             // Unlike the render starts, the two hash slots are not marked as backend, so only the
             // armed slot fault reaches them.
             return t.rs->HashOperator(0, 1, 0, 1, 0, 0, 0, 8, 8, 1, 1, 0, &a.format, 0, a.hash);
         }},
        {kAcceleratedRenderInvocationSuiteName,
         kAcceleratedRenderInvocationSuite_GetActiveRendererID, true,
         [](T t, A a) { return t.ar->GetActiveRendererID(a.text); }},
        {kAcceleratedRenderInvocationSuiteName, kAcceleratedRenderInvocationSuite_OpenRenderer,
         true, [](T t, A a) { return t.ar->OpenRenderer(a.text, 0, 1, &a.id); }},
        {kAcceleratedRenderInvocationSuiteName, kAcceleratedRenderInvocationSuite_CloseRenderer,
         true, [](T t, A) { return t.ar->CloseRenderer(1); }},
        {kAcceleratedRenderInvocationSuiteName, kAcceleratedRenderInvocationSuite_StartRender, true,
         [](T t, A a) { return t.ar->StartRender(1, &a.record); }},
        {kAcceleratedRenderInvocationSuiteName, kAcceleratedRenderInvocationSuite_CancelRender,
         true, [](T t, A) { return t.ar->CancelRender(1, 1); }},
        {kAcceleratedRenderInvocationSuiteName, kAcceleratedRenderInvocationSuite_GetRendererName,
         true, [](T t, A a) { return t.ar->GetRendererName(a.text, a.name); }},
        {kQPixSuiteName, kQPixSuite_Dispose, true, [](T t, A) { return t.qp->Dispose(nullptr); }},
        {kQPixCacheSuiteName, kQPixCacheSuite_FindFrame, true,
         [](T t, A a) { return t.qc->FindFrame(a.text, &a.frame); }},
    };
    return calls;
}

// Backends whose every operation throws, as an allocation failure in the host's own code
// would; two accelerated slots throw other kinds of exception.
[[noreturn]] void Throw() {
    throw std::bad_alloc();
}
// Its three overrides correspond to the three render suite entries marked as backend in SlotCalls.
struct ThrowingRender : RenderSuiteBackend {
    int32_t CancelRender(Host&, uint32_t) override { Throw(); }
    int32_t StartNodeRender(Host&, const NodeRenderStart&) override { Throw(); }
    int32_t StartOperatorRender(Host&, const OperatorRenderStart&) override { Throw(); }
};
// Covers all six accelerated entries in SlotCalls. Four throw bad_alloc; the other two check how
// the guard describes other exceptions.
struct ThrowingAccelerated : AcceleratedRenderBackend {
    int32_t GetActiveRendererID(Host&, char*) override { Throw(); }
    int32_t OpenRenderer(Host&, const char*, uint32_t, int32_t, uint32_t*) override { Throw(); }
    int32_t CloseRenderer(Host&, uint32_t) override { Throw(); }
    int32_t StartRender(Host&, uint32_t, AcceleratedRenderRecord*) override { Throw(); }
    int32_t CancelRender(Host&, uint32_t, uint32_t) override {
        // Derived from std::exception, so the recorded problem is expected to carry this text from
        // what().
        throw std::runtime_error("not a standard allocation failure");
    }
    // An int has no what(), so the guard must also catch things outside std::exception and record
    // a fixed description for them.
    int32_t GetRendererName(Host&, const char*, char16_t*) override { throw 7; }
};
struct ThrowingQPix : QPixBackend {
    int32_t Dispose(Host&, QPixHandle) override { Throw(); }
};
struct ThrowingQPixCache : QPixCacheBackend {
    int32_t FindFrame(Host&, const char*, QPixHandle*) override { Throw(); }
};

// Holds a host with a one-segment sequence and acquires every suite once for the length of a test.
// The tables stay acquired while faults are armed or backends are swapped, so the tests call
// through pointers obtained beforehand.
class SlotGuardTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // Timeline ID 1 matches the timeline argument used in SlotCalls.
        LoadModelText(R"({"timelines": [{"id": 1, "segments": [
            {"start": 0, "end": 10, "root": {"name": "clip", "type": "Clip"}}]}]})");
        tables.basic = host->BasicSuite();
        // The positions must follow the order of kAcquired. The cast from void* is unchecked, so
        // reordering the array would still compile and treat one suite's table as another's.
        tables.vs = static_cast<const VideoSegmentSuite*>(Acquire(kAcquired[0]));
        tables.mm = static_cast<const MemoryManagerSuite*>(Acquire(kAcquired[1]));
        tables.rs = static_cast<const VideoSegmentRenderSuite*>(Acquire(kAcquired[2]));
        tables.ar = static_cast<const AcceleratedRenderInvocationSuite*>(Acquire(kAcquired[3]));
        tables.qp = static_cast<const QPixSuite*>(Acquire(kAcquired[4]));
        tables.qc = static_cast<const QPixCacheSuite*>(Acquire(kAcquired[5]));
    }
    void TearDown() override {
        // One release for each Acquire in SetUp, made before the base class tears down because
        // tables.basic comes from its host.
        for (const auto& [name, version] : kAcquired)
            tables.basic->ReleaseSuite(name, version);
        HostTest::TearDown();
    }

    static constexpr std::pair<const char*, int32_t> kAcquired[] = {
        {kVideoSegmentSuiteName, kVideoSegmentSuiteVersion},
        {kMemoryManagerSuiteName, kMemoryManagerSuiteVersion},
        {kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuiteVersion},
        {kAcceleratedRenderInvocationSuiteName, kAcceleratedRenderInvocationSuiteVersion},
        {kQPixSuiteName, kQPixSuiteVersion},
        {kQPixCacheSuiteName, kQPixCacheSuiteVersion},
    };

    // Uses EXPECT because gtest's ASSERT macros need a function returning void. If the acquire
    // fails without writing a table, the result is null and SetUp carries on.
    const void* Acquire(const std::pair<const char*, int32_t>& suite) {
        const void* table = nullptr;
        EXPECT_EQ(tables.basic->AcquireSuite(suite.first, suite.second, &table), 0) << suite.first;
        return table;
    }

    // The problems recorded since the last call, which are then forgotten.
    std::vector<std::string> TakeProblems() {
        // Copied by value before the reset, which clears the host's own record. Without the reset,
        // problems would pile up and the check for exactly one would fail at the second slot.
        std::vector<std::string> problems = host->Handles().Problems();
        host->ResetAccounting();
        return problems;
    }

    Tables tables;
};

TEST_F(SlotGuardTest, AnExceptionInsideTheHostAnswersFailureAndIsRecorded) {
    for (const SlotCall& c : SlotCalls()) {
        // A failed expectation then names the suite and slot, which the line number alone cannot
        // tell inside the loop.
        SCOPED_TRACE(std::string(c.suite) + " slot " + std::to_string(c.slot));
        // Fresh for each slot, so outputs of one call never become inputs of the next.
        Arguments arguments;
        host->ThrowInSlot(c.suite, c.slot);
        // No list or node is acquired here, so for slots that take such an ID this also expects
        // the throw to decide the answer, not a bad handle.
        EXPECT_EQ(c.call(tables, arguments), kResultFailure);
        // Disarms before the next round. A fault left on the basic suite's slots could otherwise
        // strike the releases in TearDown.
        host->ClearFaults();
        const std::vector<std::string> problems = TakeProblems();
        // Has to be an ASSERT, since the next line reads the first element and the vector might be
        // empty.
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0],
                  "slot " + std::to_string(c.slot) + " of " + c.suite + " threw: std::bad_alloc");
    }
}

TEST_F(SlotGuardTest, AThrowingBackendAnswersFailureAfterTheCallIsLogged) {
    SuiteBackends backends;
    backends.render = std::make_unique<ThrowingRender>();
    backends.accelerated = std::make_unique<ThrowingAccelerated>();
    backends.qpix = std::make_unique<ThrowingQPix>();
    backends.qpixCache = std::make_unique<ThrowingQPixCache>();
    // Swapped in after SetUp acquired the tables, so the tables already held must reach the new
    // backends.
    host->SetBackends(std::move(backends));
    for (const SlotCall& c : SlotCalls()) {
        // The other slots do not go through a backend, so the throwing ones would have no effect
        // on them.
        if (!c.backend)
            continue;
        SCOPED_TRACE(std::string(c.suite) + " slot " + std::to_string(c.slot));
        Arguments arguments;
        EXPECT_EQ(c.call(tables, arguments), kResultFailure);
        // The call must appear in the log even though its backend threw, so logging cannot wait
        // for the backend to return. Each slot occurs once in SlotCalls, which makes the count 1.
        EXPECT_EQ(host->CountCalls(c.suite, c.slot), 1u);
        const std::vector<std::string> problems = TakeProblems();
        ASSERT_EQ(problems.size(), 1u);
        // Building a string makes this compare the text and not two char pointers. The suite has
        // to be checked as well as the slot, because slot numbers are counted per table and can
        // repeat between suites.
        const bool accelerated = c.suite == std::string(kAcceleratedRenderInvocationSuiteName);
        const std::string what =
            accelerated && c.slot == kAcceleratedRenderInvocationSuite_CancelRender
                ? "not a standard allocation failure"
            : accelerated && c.slot == kAcceleratedRenderInvocationSuite_GetRendererName
                ? "an exception of unknown type"
                : "std::bad_alloc";
        // The same wording as for an armed fault, ending in the exception's own text, the fixed
        // description for a non-standard one, or std::bad_alloc.
        EXPECT_EQ(problems[0],
                  "slot " + std::to_string(c.slot) + " of " + c.suite + " threw: " + what);
    }
}

TEST_F(SlotGuardTest, AReservedSlotThatThrowsRecordsTheThrowInstead) {
    // Slot 14 is the table's reserved14 entry, which SlotCalls leaves out.
    host->ThrowInSlot(kVideoSegmentSuiteName, 14);
    // The result is not looked at; this test is about which problem gets recorded.
    tables.vs->reserved14();
    const std::vector<std::string> problems = TakeProblems();
    // Exactly one entry: the throw must not be joined by a second problem for having called a
    // reserved slot.
    ASSERT_EQ(problems.size(), 1u);
    // Written out in full instead of being built from the constant, so this also pins the suite's
    // name and the exact form of the message.
    EXPECT_EQ(problems[0], "slot 14 of Vellum Video Segment Suite threw: std::bad_alloc");
}

}  // namespace
}  // namespace refhost
