// Shared pieces of the renderer tests: a fixture with a small sequence and the render-side
// suites acquired the way the plug-in does, a recorder of completions, and render requests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AcceleratedRenderInvocationSuite.h"
#include "MF/MediaFramework.h"
#include "QPixCacheSuite.h"
#include "QPixSuite.h"
#include "ReferenceHost/Render/RenderService.h"
#include "ReferenceHost/Testing/HostFixture.h"
#include "SuiteAccess.h"
#include "VideoSegmentRenderSuite.h"

namespace refhost {

// 24 of these make one second: 24 × 10584000000 = 254016000000 ticks.
constexpr int64_t kFrame = 10584000000LL;  // ticks of one frame at 24 fps
// An upper limit for waits that should end much sooner; only a render that is stuck uses up the
// ten seconds.
constexpr std::chrono::milliseconds kWait{10000};

// A clip with one effect over coloured media, a compositor and a transition over two layers.
constexpr const char kRenderSequence[] = R"({
  "nodes": {
    "lower": {"type": "Clip", "inputs": [{"name": "lowerMedia", "type": "Media"}]},
    "upper": {"type": "Clip", "inputs": [{"name": "upperMedia", "type": "Media",
              "properties": {"Host::Colour": "#C01020"}}]}
  },
  "timelines": [{"id": 1, "segments": [
    {"start": 0, "end": "48f", "root": {"name": "clip", "type": "Clip",
       "inputs": [{"name": "media", "type": "Media"}],
       "operators": [{"name": "blur", "type": "Effect"}]}},
    {"start": "48f", "end": "96f", "root": {"name": "comp", "type": "Compositor",
       "inputs": [{"ref": "lower"}, {"ref": "upper"}]}},
    {"start": "96f", "end": "120f", "root": {"name": "fade", "type": "Transition",
       "inputs": [{"ref": "lower"}, {"ref": "upper"}]}}]}]})";

/// What one completion call brought; `calls` counts the calls.
struct Delivery {
    // Atomic because the completion may run on another thread. It also makes the struct impossible
    // to copy, so it is passed by pointer and has to stay in place until its render has completed.
    std::atomic<int> calls{0};
    QPixHandle frame = nullptr;
    int32_t status = 0;
    std::thread::id thread;
};

// The context must be the Delivery given at the start. A second call would overwrite the fields of
// the first, and only the count would show it.
inline void RecordDelivery(QPixHandle frame, void* context, int32_t status) {
    auto* d = static_cast<Delivery*>(context);
    d->frame = frame;
    d->status = status;
    d->thread = std::this_thread::get_id();
    // Comes last on purpose: a thread that reads the new count also sees the frame, status and
    // thread ID written before it.
    d->calls.fetch_add(1, std::memory_order_acq_rel);
}

// Brings the other callback's argument order into line with RecordDelivery and ignores its second
// pointer, so both kinds of render can be checked in the same way.
inline void RecordAcceleratedDelivery(void* context, void*, QPixHandle frame, int32_t status) {
    RecordDelivery(frame, context, status);
}

/// The arguments of a render-suite start or hash call.
struct RenderArgs {
    uint32_t node = 0;        ///< the node, or the owner for operators
    bool isOperator = false;  ///< slots 16 and 17 instead of 14 and 15
    int32_t position = 1;     ///< operator position
    int64_t time = 5 * kFrame;
    int64_t segmentTime = 5 * kFrame;
    int64_t frameDuration = kFrame;
    int32_t width = 96;
    int32_t height = 54;
    uint32_t parNumerator = 1;
    uint32_t parDenominator = 1;
    // The closing 0 is an entry like any other for the count: Descriptor passes a size of 2 for
    // this default.
    std::vector<uint32_t> codes = {MF::FourCC("bgra"), 0};
    // Passed at full width to the start calls but cut to one byte for the hash calls, so only
    // values from 0 to 255 mean the same to both.
    int32_t hostFlag = 0;
};

class RenderTest : public HostTest {
protected:
    // The base class goes first because the suites, the node IDs and the renderer are all reached
    // through its host.
    void SetUp() override {
        HostTest::SetUp();
        model = LoadModelText(kRenderSequence);
        suites = std::make_unique<SuiteAccess>(*host);
        const void* table = nullptr;
        EXPECT_EQ(suites->basic->AcquireSuite(kQPixSuiteName, kQPixSuiteVersion, &table), 0);
        qpix = static_cast<const QPixSuite*>(table);
        EXPECT_EQ(suites->basic->AcquireSuite(kQPixCacheSuiteName, kQPixCacheSuiteVersion, &table),
                  0);
        cache = static_cast<const QPixCacheSuite*>(table);
        EXPECT_EQ(suites->basic->AcquireSuite(kAcceleratedRenderInvocationSuiteName,
                                              kAcceleratedRenderInvocationSuiteVersion, &table),
                  0);
        ar = static_cast<const AcceleratedRenderInvocationSuite*>(table);
        // The order fixes the positions that Clip and Comp read, 0 and 1, so a new name belongs at
        // the end.
        for (const char* name : {"clip", "comp", "fade"})
            nodes.push_back(host->IssueNodeID(name));
        renderer = &RenderServiceOf(*host);
    }
    // Suites and nodes are given back while the host is still there; the base class comes after
    // that.
    void TearDown() override {
        ReleaseAll();
        HostTest::TearDown();
    }

    /// Waits for outstanding renders and gives back the node IDs and suites (once).
    void ReleaseAll() {
        // An empty suites pointer marks the work as done, so a test may call this early and
        // teardown may call it again.
        if (!suites)
            return;
        // Waiting comes before anything is given back, since an outstanding render could still
        // call into a test's Delivery.
        EXPECT_TRUE(renderer->WaitIdle(kWait)) << "renders left outstanding";
        for (uint32_t id : nodes)
            suites->vs->ReleaseNode(id);
        suites->basic->ReleaseSuite(kQPixSuiteName, kQPixSuiteVersion);
        suites->basic->ReleaseSuite(kQPixCacheSuiteName, kQPixCacheSuiteVersion);
        suites->basic->ReleaseSuite(kAcceleratedRenderInvocationSuiteName,
                                    kAcceleratedRenderInvocationSuiteVersion);
        // Must be last, because the releases above go through this object.
        suites.reset();
    }

    uint32_t Clip() const { return nodes[0]; }
    uint32_t Comp() const { return nodes[1]; }
    // The result of the search is used unchecked, so the name has to exist in the loaded sequence.
    SequenceModel::NodeIndex Index(const char* name) const { return *model->FindNode(name); }

    // The result points into the codes of the arguments, so they must outlive it and must not be
    // changed while it is in use.
    FrameFormatDescriptor Descriptor(const RenderArgs& a) const {
        return {a.codes.data(),
                static_cast<int32_t>(a.codes.size()),
                a.width,
                a.height,
                static_cast<int32_t>(a.parNumerator),
                static_cast<int32_t>(a.parDenominator),
                7,
                9,
                0,
                7,
                0};
    }

    /// Starts a node or operator render through the suite table.
    int32_t Start(const RenderArgs& a, Delivery* d, uint32_t* renderID) {
        // Both records end with this call, though the render may complete long afterwards, so
        // their addresses are good only for the start itself.
        const FrameFormatDescriptor format = Descriptor(a);
        const RenderOptionsRecord options{{0, 0, 0, 0, 0}};
        if (a.isOperator) {
            return suites->rs->StartOperatorRender(
                4, a.node, 0, a.position, a.time, a.segmentTime, a.frameDuration, a.width, a.height,
                a.parNumerator, a.parDenominator, 0, &format, &options, RecordDelivery, d,
                a.hostFlag, renderID);
        }
        return suites->rs->StartNodeRender(
            4, a.node, a.time, a.segmentTime, a.frameDuration, a.width, a.height, a.parNumerator,
            a.parDenominator, &format, &options, RecordDelivery, d, a.hostFlag, renderID);
    }

    /// The text slot 15 (or 17) answers for the same arguments.
    std::string HashText(const RenderArgs& a) {
        // Built by the same helper as in Start, so equal arguments describe the same format to
        // both calls and the key of a finished render can be worked out from this text.
        const FrameFormatDescriptor format = Descriptor(a);
        char buffer[kRenderHashBufferSize] = {};
        const int32_t status =
            a.isOperator ? suites->rs->HashOperator(4, a.node, 0, a.position, a.time, a.segmentTime,
                                                    a.frameDuration, a.width, a.height,
                                                    a.parNumerator, a.parDenominator, 0, &format,
                                                    static_cast<uint8_t>(a.hostFlag), buffer)
                         : suites->rs->HashNode(4, a.node, a.time, a.segmentTime, a.frameDuration,
                                                a.width, a.height, a.parNumerator, a.parDenominator,
                                                &format, static_cast<uint8_t>(a.hostFlag), buffer);
        EXPECT_EQ(status, 0);
        // Exactly 36 characters without the closing zero, the length that SubtreeKeyFor copies.
        return std::string(buffer, 36);
    }

    /// Starts a render and waits for its completion.
    void RenderAndWait(const RenderArgs& a, Delivery* d) {
        // Read before the start: a quick render could complete before a later reading, and the
        // wait would then be for one more that never comes.
        const uint64_t before = renderer->Counters().completed;
        uint32_t id = 0;
        // A failed assertion leaves only this helper and the calling test runs on, so callers that
        // need the frame check it for themselves.
        ASSERT_EQ(Start(a, d, &id), 0);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(renderer->WaitForCompletions(before + 1, kWait));
    }

    std::shared_ptr<const SequenceModel> model;
    std::unique_ptr<SuiteAccess> suites;
    // ReleaseAll does not clear the suite tables, so a test that calls it early must have finished
    // with them by then.
    const QPixSuite* qpix = nullptr;
    const QPixCacheSuite* cache = nullptr;
    const AcceleratedRenderInvocationSuite* ar = nullptr;
    std::vector<uint32_t> nodes;
    RenderService* renderer = nullptr;
};

}  // namespace refhost
