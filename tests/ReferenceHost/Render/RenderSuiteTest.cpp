// The stand-in host's renders through the render suite: the delivered pictures, refused starts,
// cancels, the test controls, the frame cache under the plug-in's subtree keys, frame-buffer
// disposal and the renderer's shutdown.
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HostResults.h"
#include "RenderTestSupport.h"
#include "VF/QPixBuffer.h"
#include "zubcore/Guid.h"
#include "zubcore/MixHash.h"

namespace refhost {
namespace {

using MF::FourCC;

// The frame key a subtree node of the plug-in derives from a host hash text, worked out here
// from the mixing state's fields rather than its memory.
std::string SubtreeKeyFor(const std::string& hashText) {
    // The buffer is 36 characters of text plus the closing zero left by the initialiser. All 37
    // bytes go into the mix below, so the zero counts too.
    unsigned char buffer[37] = {};
    std::memcpy(buffer, hashText.data(), 36);
    zubcore::MixHash state;
    // The count is set by hand ahead of each mix. The name goes in as 17 characters without its
    // closing zero, the text as 37 with it, so 17 + 37 = 54 bytes are mixed in altogether.
    state.byteCount = 17;
    zubcore::MixHash::MixInData(state, "SubtreeRenderNode", 17);
    state.byteCount += 37;
    zubcore::MixHash::MixInData(state, buffer, 37);
    // The state is laid out lowest byte first at fixed places: word in bytes 0 to 7, word2 in 8 to
    // 11, byteCount in 12 to 15. Shifting rather than copying the struct keeps padding and byte
    // order of the machine out of the key.
    uint8_t b[16];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(state.word >> (8 * i));
    for (int i = 0; i < 4; ++i)
        b[8 + i] = static_cast<uint8_t>(state.word2 >> (8 * i));
    for (int i = 0; i < 4; ++i)
        b[12 + i] = static_cast<uint8_t>(state.byteCount >> (8 * i));
    // The bytes enter the Guid in a shuffled order: 0 to 3 as one little-endian number, then the
    // pair 6 and 7 ahead of 4 and 5, then each remaining group of four back to front. b[3] is
    // widened before its shift, since a byte of 0x80 or more shifted by 24 would reach the sign
    // bit of an int.
    const zubcore::Guid key(
        static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24),
        static_cast<uint16_t>(b[6] | b[7] << 8), static_cast<uint16_t>(b[4] | b[5] << 8), b[11],
        b[10], b[9], b[8], b[15], b[14], b[13], b[12]);
    // GuidToPluginID gets room for 36 characters and a closing zero; only the 36 are returned.
    char text[37] = {};
    MF::GuidToPluginID(key, text);
    return std::string(text, 36);
}

// Adds nothing to the shared fixture; it only gives the tests below a suite name of their own.
class RenderSuiteTest : public RenderTest {};

TEST_F(RenderSuiteTest, DeliversTheNodesPictureOnAHostThreadOnce) {
    // Taken before anything is rendered, so the comparison after the Dispose shows whether a
    // buffer was left behind.
    const int64_t liveBefore = VF::LiveQPixCount();
    RenderArgs a;
    a.node = Clip();
    a.parNumerator = 10;
    a.parDenominator = 11;
    // The order matters here: r210 is passed over, vuya is taken, and bgra, which the host also
    // draws, must not win because it comes later.
    a.codes = {FourCC("r210"), FourCC("vuya"), FourCC("bgra")};
    Delivery d;
    RenderAndWait(a, &d);
    EXPECT_EQ(d.calls.load(), 1);
    EXPECT_EQ(d.status, 0);
    // The completion stores the ID of the thread it ran on, which must not be the one that started
    // the render and waited for it.
    EXPECT_NE(d.thread, std::this_thread::get_id());
    ASSERT_NE(d.frame, nullptr);

    // The expected bytes come from calling the drawing function directly with the times, size and
    // format of the request, so the comparison covers the path through the suite and not the look
    // of the picture.
    const Picture expected = RenderNodePicture(*model, Index("clip"), a.time, a.segmentTime, kFrame,
                                               96, 54, FourCC("vuya"));
    const Picture got = PictureOf(d.frame);
    EXPECT_EQ(got.width, 96);
    EXPECT_EQ(got.height, 54);
    EXPECT_EQ(got.pixelFormat, FourCC("vuya")) << "the first offered format the host draws";
    EXPECT_TRUE(got.bytes == expected.bytes);
    EXPECT_EQ(d.frame->pixelAspectRatio, zubmediatypes::PixelAspectRatio(10, 11));

    // The delivered frame remains a live handle of the test's until Dispose, while the render ID
    // needs no call to end it.
    EXPECT_EQ(host->Handles().LiveCount(HandleKind::FrameBuffer), 1u);
    EXPECT_EQ(host->Handles().LiveCount(HandleKind::RenderID), 0u) << "ended by the completion";
    EXPECT_EQ(qpix->Dispose(d.frame), 0);
    EXPECT_EQ(host->Handles().LiveCount(HandleKind::FrameBuffer), 0u);
    EXPECT_EQ(VF::LiveQPixCount(), liveBefore);

    const RenderCounters c = renderer->Counters();
    EXPECT_EQ(c.started, 1u);
    EXPECT_EQ(c.completed, 1u);
    EXPECT_EQ(c.delivered, 1u);
    const std::vector<RenderRecord> records = renderer->Renders();
    // The recorded key has to equal the one worked out from the hash text for the same arguments.
    // That ties the start call and the hash call together: a field treated differently by either
    // one would break the match.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].nodeName, "clip");
    EXPECT_EQ(records[0].cacheKey, SubtreeKeyFor(HashText(a)));
}

TEST_F(RenderSuiteTest, OperatorRendersShowTheOwnersPictureMarkedWithThePosition) {
    RenderArgs a;
    a.node = Clip();
    // The position stays at its default of 1 and the format at bgra, which is why the expected
    // picture is drawn with bgra and a final argument of 1.
    a.isOperator = true;
    Delivery d;
    RenderAndWait(a, &d);
    ASSERT_NE(d.frame, nullptr);
    const Picture expected = RenderNodePicture(*model, Index("clip"), a.time, a.segmentTime, kFrame,
                                               96, 54, FourCC("bgra"), 1);
    EXPECT_TRUE(PictureOf(d.frame).bytes == expected.bytes);
    // The same picture drawn without the position must differ. Otherwise the comparison above
    // would also pass if the mark were missing from both sides.
    EXPECT_FALSE(PictureOf(d.frame).bytes == RenderNodePicture(*model, Index("clip"), a.time,
                                                               a.segmentTime, kFrame, 96, 54,
                                                               FourCC("bgra"))
                                                 .bytes);
    EXPECT_EQ(qpix->Dispose(d.frame), 0);
}

// Every case starts from a request that would be accepted and spoils one thing in it, so the
// status can be put down to that change. A refusal must leave the caller's ID, the started counter
// and the render handles as they were.
TEST_F(RenderSuiteTest, RefusesBadStartsWithoutStartingAnything) {
    struct Case {
        const char* what;
        void (*change)(RenderArgs&);
        int32_t status;
    };
    const Case cases[] = {
        {"unknown node", [](RenderArgs& a) { a.node = 999; }, kBadHandle},
        {"zero width", [](RenderArgs& a) { a.width = 0; }, kBadHandle},
        {"too tall", [](RenderArgs& a) { a.height = kMaxRenderSide + 1; }, kBadHandle},
        {"no drawable format",
         [](RenderArgs& a) {
             // Neither entry can be drawn, which is answered as a failure and not as a bad handle,
             // unlike the other cases in the table.
             a.codes = {FourCC("r210"), 0};
         },
         kResultFailure},
        {"operator position 0", [](RenderArgs& a) { a.isOperator = true, a.position = 0; },
         kBadHandle},
        {"operator position past the last",
         [](RenderArgs& a) { a.isOperator = true, a.position = 2; }, kBadHandle},
        {"operator of an unknown owner", [](RenderArgs& a) { a.isOperator = true, a.node = 999; },
         kBadHandle},
    };
    for (const Case& c : cases) {
        RenderArgs a;
        a.node = Clip();
        c.change(a);
        Delivery d;
        // A marker value: finding 77 again after the call proves that a refused start does not
        // write the ID, not even as 0.
        uint32_t id = 77;
        EXPECT_EQ(Start(a, &d, &id), c.status) << c.what;
        EXPECT_EQ(id, 77u) << c.what;
    }
    // The three calls that follow use the suite table directly, because the Start helper passes a
    // format and a callback in every call. They leave out the format, the callback and the place
    // for the ID in turn.
    RenderArgs a;
    a.node = Clip();
    const FrameFormatDescriptor format = Descriptor(a);
    Delivery d;
    uint32_t id = 0;
    EXPECT_EQ(suites->rs->StartNodeRender(4, a.node, 0, 0, kFrame, 96, 54, 1, 1, nullptr, nullptr,
                                          RecordDelivery, &d, 0, &id),
              kBadHandle);
    EXPECT_EQ(suites->rs->StartNodeRender(4, a.node, 0, 0, kFrame, 96, 54, 1, 1, &format, nullptr,
                                          nullptr, &d, 0, &id),
              kBadHandle);
    EXPECT_EQ(suites->rs->StartNodeRender(4, a.node, 0, 0, kFrame, 96, 54, 1, 1, &format, nullptr,
                                          RecordDelivery, &d, 0, nullptr),
              kBadHandle);
    // Covers the table cases and the three direct calls together, as one renderer served them all.
    EXPECT_EQ(renderer->Counters().started, 0u);
    EXPECT_EQ(host->Handles().LiveCount(HandleKind::RenderID), 0u);
}

// Cancelling does not drop the completion call. Whatever the outcome setting, the callback comes
// once, and the setting only decides which status and whether a frame it brings.
TEST_F(RenderSuiteTest, ACancelledRenderStillCompletesOnceAsTheCancelOutcomeSays) {
    struct Case {
        CancelOutcome outcome;
        int32_t status;
        bool frame;
    };
    const Case cases[] = {{CancelOutcome::Fail, kRenderCancelled, false},
                          {CancelOutcome::NoFrame, 0, false},
                          {CancelOutcome::Deliver, 0, true}};
    // The renderer and its counters live through all three cases, so the number of completions to
    // wait for climbs 1, 2, 3 instead of starting again.
    uint64_t completed = 0;
    for (const Case& c : cases) {
        renderer->SetCancelOutcome(c.outcome);
        // Holding keeps the render from finishing before the cancel reaches it; without it the
        // test would race the render thread.
        renderer->HoldRenders();
        RenderArgs a;
        a.node = Clip();
        Delivery d;
        uint32_t id = 0;
        ASSERT_EQ(Start(a, &d, &id), 0);
        EXPECT_EQ(suites->rs->CancelRender(id), 0);
        // The repeat is answered like the first. The total of 3 cancelled renders checked at the
        // end shows that it is not counted a second time.
        EXPECT_EQ(suites->rs->CancelRender(id), 0) << "a second cancel of the same render";
        renderer->StopHolding();
        // Under Deliver the cancel does not complete the render, and StopHolding does not let go
        // of one that is already held, so it has to be released by hand. Under the other two
        // outcomes the cancel itself brings the completion.
        if (c.outcome == CancelOutcome::Deliver) {
            EXPECT_EQ(renderer->HeldRenderCount(), 1u) << "a delivered render stays held";
            renderer->ReleaseHeldRenders();
        }
        ASSERT_TRUE(renderer->WaitForCompletions(++completed, kWait));
        EXPECT_EQ(d.calls.load(), 1);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.frame != nullptr, c.frame);
        if (d.frame) {
            EXPECT_EQ(qpix->Dispose(d.frame), 0);
        }
        EXPECT_EQ(renderer->HeldRenderCount(), 0u);
    }
    EXPECT_EQ(renderer->Counters().cancelled, 3u);
    for (const RenderRecord& r : renderer->Renders())
        EXPECT_TRUE(r.cancelled && r.completed);
}

TEST_F(RenderSuiteTest, CancelsOfUnknownOrFinishedRendersAreAnsweredWithoutFault) {
    RenderArgs a;
    a.node = Clip();
    Delivery d;
    RenderAndWait(a, &d);
    EXPECT_EQ(qpix->Dispose(d.frame), 0);
    // RenderAndWait keeps the ID to itself, so it is read back from the renderer's record of the
    // first render.
    const uint32_t finished = renderer->Renders().at(0).renderID;
    const std::vector<std::string> problemsBefore = host->HandleProblems();
    // The three IDs stand for no render at all, one that has completed, and one that was not
    // issued here. Each cancel is answered 0 and must add neither to the cancelled counter nor to
    // the handle problems.
    for (uint32_t id : {0u, finished, finished + 1000}) {
        EXPECT_EQ(suites->rs->CancelRender(id), 0) << id;
    }
    EXPECT_EQ(renderer->Counters().cancelled, 0u);
    EXPECT_EQ(host->HandleProblems(), problemsBefore);
}

TEST_F(RenderSuiteTest, ControlsShapeEachRendersCompletion) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, as the lambdas in the table capture nothing. The
        // renderer is handed in when the case runs.
        void (*control)(RenderService&);
        int32_t status;
        bool frame;
    };
    const Case cases[] = {
        {"fail", [](RenderService& r) { r.FailRenders(7); }, 7, false},
        {"fail with a frame", [](RenderService& r) { r.FailRenders(1, true); }, 1, true},
        {"no frame", [](RenderService& r) { r.DeliverNoFrame(); }, 0, false},
        // Memory running out on the render thread fails the render; the thread lives on.
        {"allocation failure", [](RenderService& r) { r.FailAllocations(); }, kResultFailure,
         false},
        {"none", [](RenderService&) {}, 0, true},
    };
    for (const Case& c : cases) {
        // Controls stay in force until cleared, so each case first removes what the one before it
        // set up. The last case relies on this to get an ordinary render.
        renderer->ClearRenderControls();
        c.control(*renderer);
        RenderArgs a;
        a.node = Clip();
        Delivery d;
        RenderAndWait(a, &d);
        EXPECT_EQ(d.status, c.status) << c.what;
        EXPECT_EQ(d.frame != nullptr, c.frame) << c.what;
        // A failed render can still bring a frame, as in the second case, and that frame has to be
        // disposed of too. Ownership follows the pointer and not the status.
        if (d.frame) {
            EXPECT_EQ(qpix->Dispose(d.frame), 0);
        }
    }
    EXPECT_EQ(renderer->FrameCache().Count(), 1u) << "only the successful render is filed";
}

TEST_F(RenderSuiteTest, AControlWithKAppliesToTheKthRenderOnly) {
    // The last argument picks the render, counted from 1: here the second fails with -9, while the
    // first and third keep status 0.
    renderer->FailRenders(-9, false, 2);
    int32_t statuses[3];
    for (int32_t& status : statuses) {
        RenderArgs a;
        a.node = Clip();
        Delivery d;
        RenderAndWait(a, &d);
        status = d.status;
        if (d.frame) {
            EXPECT_EQ(qpix->Dispose(d.frame), 0);
        }
    }
    EXPECT_EQ(statuses[0], 0);
    EXPECT_EQ(statuses[1], -9);
    EXPECT_EQ(statuses[2], 0);
}

TEST_F(RenderSuiteTest, HeldRendersWaitForTheTestAndGoOldestFirst) {
    renderer->HoldRenders();
    Delivery d[3];
    for (int i = 0; i < 3; ++i) {
        RenderArgs a;
        a.node = Clip();
        // The three requests ask for frames 0, 1 and 2, so no two of them are the same render.
        a.time = i * kFrame;
        uint32_t id = 0;
        ASSERT_EQ(Start(a, &d[i], &id), 0);
    }
    EXPECT_EQ(renderer->HeldRenderCount(), 3u);
    // The argument limits how many are let go and the return value tells how many were. With three
    // held, one goes now and the call without a limit below answers 2.
    EXPECT_EQ(renderer->ReleaseHeldRenders(1), 1u);
    ASSERT_TRUE(renderer->WaitForCompletions(1, kWait));
    EXPECT_EQ(d[0].calls.load(), 1);
    // The other two are still held, so neither callback can have run yet. The sum being 0 covers
    // both at once.
    EXPECT_EQ(d[1].calls.load() + d[2].calls.load(), 0);
    EXPECT_EQ(renderer->ReleaseHeldRenders(), 2u);
    ASSERT_TRUE(renderer->WaitIdle(kWait));
    // Iterated by reference because a Delivery holds an atomic and cannot be copied.
    for (Delivery& one : d)
        EXPECT_EQ(qpix->Dispose(one.frame), 0);
}

TEST_F(RenderSuiteTest, DelayedRendersArriveNoEarlierThanTheDelay) {
    renderer->DelayRenders(std::chrono::milliseconds(150));
    // The clock is read before the start, so the measured span takes in the whole delay. Only the
    // lower bound is checked, as a busy machine may add any amount on top.
    const auto start = std::chrono::steady_clock::now();
    RenderArgs a;
    a.node = Clip();
    Delivery d;
    RenderAndWait(a, &d);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(qpix->Dispose(d.frame), 0);
}

TEST_F(RenderSuiteTest, RandomFaultsAtRatesZeroAndOneGiveTheExactOutcome) {
    using std::chrono::milliseconds;
    // Each case pairs the random fault settings with an optional fixed rule and gives the result
    // to expect from every render made under them.
    struct Case {
        const char* what;
        RandomFaults faults;
        void (*rule)(RenderService&);
        int32_t status;
        bool frame;
        InjectedFaultCounters perRender;  // what each render adds to the counters
    };
    // With rates of 0 or 1 nothing is left to the draw, so each render has one possible outcome.
    // The lateness range is a single value, 40 ms, for the same reason.
    const auto faults = [](double fail, double share, double noFrame, double late) {
        RandomFaults f;
        f.seed = 3;
        f.failRate = fail;
        f.failWithFrameShare = share;
        f.noFrameRate = noFrame;
        f.lateRate = late;
        f.lateMin = f.lateMax = milliseconds(40);
        return f;
    };
    // Two cases settle what wins when several faults apply. With both rates at 1 the render fails
    // and only the failure is counted; with a fixed rule set as well, the rule's status 7 arrives
    // and no random fault is counted at all.
    const Case cases[] = {
        {"none", faults(0, 1, 0, 0), nullptr, 0, true, {0, 0, 0, 0}},
        {"fail with a frame", faults(1, 1, 0, 0), nullptr, kRenderFaulted, true, {1, 1, 0, 0}},
        {"fail without a frame", faults(1, 0, 0, 0), nullptr, kRenderFaulted, false, {1, 0, 0, 0}},
        {"no frame", faults(0, 1, 1, 0), nullptr, 0, false, {0, 0, 1, 0}},
        {"failing goes before no frame",
         faults(1, 0, 1, 0),
         nullptr,
         kRenderFaulted,
         false,
         {1, 0, 0, 0}},
        {"late", faults(0, 1, 0, 1), nullptr, 0, true, {0, 0, 0, 1}},
        {"a rule goes before the draw",
         faults(1, 1, 1, 0),
         [](RenderService& r) { r.FailRenders(7); },
         7,
         false,
         {0, 0, 0, 0}},
    };
    constexpr uint64_t kRenders = 4;
    for (const Case& c : cases) {
        renderer->ClearRenderControls();
        renderer->SetRandomFaults(c.faults);
        if (c.rule)
            c.rule(*renderer);
        // The counters are compared as differences around the four renders, so what earlier cases
        // added does not matter.
        const InjectedFaultCounters before = renderer->InjectedFaults();
        for (uint64_t i = 0; i < kRenders; ++i) {
            RenderArgs a;
            a.node = Clip();
            Delivery d;
            const auto start = std::chrono::steady_clock::now();
            RenderAndWait(a, &d);
            EXPECT_EQ(d.status, c.status) << c.what;
            EXPECT_EQ(d.frame != nullptr, c.frame) << c.what;
            // The rates are set to exactly 0 or 1 above, which makes the equality test on a double
            // reliable here.
            if (c.faults.lateRate == 1) {
                EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(40)) << c.what;
            }
            if (d.frame) {
                EXPECT_EQ(qpix->Dispose(d.frame), 0);
            }
        }
        const InjectedFaultCounters after = renderer->InjectedFaults();
        // A case expecting one failure per render must move the counter by 4 × 1 = 4, and a case
        // expecting none must leave it where it was.
        EXPECT_EQ(after.failed - before.failed, kRenders * c.perRender.failed) << c.what;
        EXPECT_EQ(after.failedWithFrame - before.failedWithFrame,
                  kRenders * c.perRender.failedWithFrame)
            << c.what;
        EXPECT_EQ(after.noFrame - before.noFrame, kRenders * c.perRender.noFrame) << c.what;
        EXPECT_EQ(after.late - before.late, kRenders * c.perRender.late) << c.what;
    }
    // Every frame delivered in any of the cases has been disposed of, those of failed renders
    // included.
    EXPECT_EQ(host->Handles().LiveCount(HandleKind::FrameBuffer), 0u);
}

TEST_F(RenderSuiteTest, RandomFaultsCutShortByACancelAreNotCounted) {
    RandomFaults f;
    // Every render is bound to fail without a frame, so a fault that was applied despite the
    // cancel would show up in both the status and the counter.
    f.failRate = 1;
    f.failWithFrameShare = 0;
    renderer->SetRandomFaults(f);
    renderer->HoldRenders();
    RenderArgs a;
    a.node = Clip();
    Delivery d;
    uint32_t id = 0;
    ASSERT_EQ(Start(a, &d, &id), 0);
    EXPECT_EQ(suites->rs->CancelRender(id), 0);
    // Nothing releases the held render; the cancel alone has to complete it. The status is then
    // that of a cancel and not that of a random fault.
    ASSERT_TRUE(renderer->WaitIdle(kWait));
    EXPECT_EQ(d.status, kRenderCancelled);
    EXPECT_EQ(renderer->InjectedFaults().failed, 0u);
}

TEST_F(RenderSuiteTest, RandomFaultsRefuseRatesOutsideZeroToOne) {
    // Starts from the default settings, changes one of them and reports whether it was turned
    // down. Only std::invalid_argument counts as a refusal; another exception would leave the
    // lambda and fail the test.
    const auto refused = [&](void (*change)(RandomFaults&)) {
        RandomFaults f;
        change(f);
        try {
            renderer->SetRandomFaults(f);
        } catch (const std::invalid_argument&) {
            return true;
        }
        return false;
    };
    EXPECT_TRUE(refused([](RandomFaults& f) { f.failRate = 1.5; }));
    EXPECT_TRUE(refused([](RandomFaults& f) { f.noFrameRate = -0.1; }));
    // NaN compares false with every number, so a check that only asks whether a rate is below 0 or
    // above 1 would let it through.
    EXPECT_TRUE(refused([](RandomFaults& f) { f.lateRate = std::nan(""); }));
    // A range that ends 1 ms before it begins is refused, while equal ends are accepted, as the
    // fixed 40 ms above shows.
    EXPECT_TRUE(
        refused([](RandomFaults& f) { f.lateMax = f.lateMin - std::chrono::milliseconds(1); }));
    // Status 0 means success, so a failure carrying it could not be told from a good render.
    EXPECT_TRUE(refused([](RandomFaults& f) { f.failStatus = 0; }));
    // The upper bound itself is allowed, and the rates are judged one by one: three rates of 1 add
    // up to 3 and are still accepted.
    EXPECT_FALSE(refused([](RandomFaults& f) { f.failRate = f.noFrameRate = f.lateRate = 1; }));
}

// The outcome of each of 32 renders made one after the other under half rates of every fault.
std::vector<std::pair<int32_t, bool>> OutcomesWithSeed(uint64_t seed,
                                                       InjectedFaultCounters* counts) {
    // Each call builds a host of its own, so the draws begin afresh from the seed and the counters
    // from zero. The renders go one at a time, which ties the n-th outcome to the n-th render.
    std::vector<std::pair<int32_t, bool>> outcomes;
    Host host;
    host.SetModel(SequenceModel::LoadText(kRenderSequence, "<test>"));
    RenderService& renderer = RenderServiceOf(host);
    RandomFaults f;
    f.seed = seed;
    f.failRate = f.noFrameRate = f.lateRate = 0.5;
    // Late renders are held back by 2 ms at most, which keeps 32 of them in a row short.
    f.lateMin = std::chrono::milliseconds(0);
    f.lateMax = std::chrono::milliseconds(2);
    renderer.SetRandomFaults(f);
    const uint32_t clip = host.IssueNodeID("clip");
    const uint32_t codes[] = {MF::FourCC("bgra")};
    // The descriptor points at the codes array instead of holding the codes, so the array has to
    // stay alive while starts use it.
    const FrameFormatDescriptor format{codes, 1, 32, 18, 1, 1, 0, 0, 0, 0, 0};
    for (uint64_t i = 0; i < 32; ++i) {
        Delivery d;
        uint32_t id = 0;
        // Goes to the service itself with the host as an argument, since there is no fixture here
        // to supply a suite table.
        EXPECT_EQ(renderer.StartNodeRender(host, {0, clip, 0, 0, kFrame, 32, 18, 1, 1, &format,
                                                  nullptr, RecordDelivery, &d, 0, &id}),
                  0);
        // The completion must be in before the loop goes on: the callback writes into d, which
        // lives only for this pass.
        EXPECT_TRUE(renderer.WaitForCompletions(i + 1, kWait));
        outcomes.emplace_back(d.status, d.frame != nullptr);
        if (d.frame) {
            EXPECT_EQ(renderer.Dispose(host, d.frame), 0);
        }
    }
    *counts = renderer.InjectedFaults();
    return outcomes;
}

TEST(RandomFaultTest, ASeedRepeatsItsOutcomesAndTheCountersAddUp) {
    InjectedFaultCounters first, again, other;
    const auto outcomes = OutcomesWithSeed(7, &first);
    // Runs on a second host, so equal outcomes can only come from the seed. Seed 8 has to give a
    // different list.
    EXPECT_EQ(OutcomesWithSeed(7, &again), outcomes);
    EXPECT_NE(OutcomesWithSeed(8, &other), outcomes);
    uint64_t failed = 0, failedWithFrame = 0, noFrame = 0;
    // The counts are worked out again from what arrived. A failure with a frame is counted under
    // both failed and failedWithFrame, and noFrame takes only renders that succeeded without one.
    for (const auto& [status, frame] : outcomes) {
        failed += status == kRenderFaulted ? 1 : 0;
        failedWithFrame += status == kRenderFaulted && frame ? 1 : 0;
        noFrame += status == 0 && !frame ? 1 : 0;
    }
    EXPECT_EQ(first.failed, failed);
    EXPECT_EQ(first.failedWithFrame, failedWithFrame);
    EXPECT_EQ(first.noFrame, noFrame);
    // Half rates: every kind turns up among 32 renders, and so do clean ones.
    EXPECT_GT(failedWithFrame, 0u);
    // Strictly more failures than failures with a frame means that at least one came without.
    EXPECT_GT(failed, failedWithFrame);
    EXPECT_GT(noFrame, 0u);
    EXPECT_GT(first.late, 0u);
    // Failures and missing frames do not overlap, so a sum below 32 leaves at least one clean
    // render.
    EXPECT_LT(failed + noFrame, outcomes.size());
    // Lateness leaves no trace in the outcome list, so it is compared through the counters of the
    // two runs with the same seed.
    EXPECT_EQ(again.late, first.late);
}

TEST_F(RenderSuiteTest, CompletedRendersAreFoundUnderThePluginsSubtreeKey) {
    RenderArgs node;
    node.node = Comp();
    RenderArgs op;
    op.node = Clip();
    op.isOperator = true;
    for (const RenderArgs& a : {node, op}) {
        Delivery d;
        RenderAndWait(a, &d);
        // Taken before the Dispose, as the frame must not be read once it has been given back.
        const Picture rendered = PictureOf(d.frame);
        EXPECT_EQ(qpix->Dispose(d.frame), 0);

        const std::string key = SubtreeKeyFor(HashText(a));
        // Both lookups are made before either buffer is disposed of, so two different pointers
        // mean two live buffers and not one address used twice.
        QPixHandle first = nullptr, second = nullptr;
        ASSERT_EQ(cache->FindFrame(key.c_str(), &first), 0);
        ASSERT_EQ(cache->FindFrame(key.c_str(), &second), 0);
        ASSERT_NE(first, nullptr);
        EXPECT_NE(first, second) << "every lookup hands out a buffer of its own";
        EXPECT_TRUE(PictureOf(first).bytes == rendered.bytes);
        EXPECT_EQ(qpix->Dispose(first), 0);
        EXPECT_EQ(qpix->Dispose(second), 0);

        RenderArgs later = a;
        later.time += kFrame / 2;  // e.g. the plug-in's unaligned request time
        // Any pointer that is not null will do, and it is not followed. Finding null afterwards
        // proves that a miss clears the result and does not just leave it alone.
        QPixHandle none = reinterpret_cast<QPixHandle>(&later);
        EXPECT_EQ(cache->FindFrame(SubtreeKeyFor(HashText(later)).c_str(), &none), kResultFailure);
        EXPECT_EQ(none, nullptr);
    }
}

TEST_F(RenderSuiteTest, PreloadedFramesAreHandedOutAndMissesAnswerTheMissStatus) {
    const Picture picture =
        RenderNodePicture(*model, Index("upperMedia"), 0, 0, kFrame, 8, 4, FourCC("argb"));
    // Stored under a Guid and looked up by text, which checks that both lead to the same entry.
    // The eight single bytes 1 to 8 appear in the text as 0102-030405060708.
    const zubcore::Guid key(0x12345678, 0x9ABC, 0xDEF0, 1, 2, 3, 4, 5, 6, 7, 8);
    renderer->PreloadFrame(key, picture, {4, 3});
    QPixHandle frame = nullptr;
    ASSERT_EQ(cache->FindFrame("12345678-9ABC-DEF0-0102-030405060708", &frame), 0);
    EXPECT_TRUE(PictureOf(frame).bytes == picture.bytes);
    EXPECT_EQ(PictureOf(frame).pixelFormat, FourCC("argb"));
    EXPECT_EQ(frame->pixelAspectRatio, zubmediatypes::PixelAspectRatio(4, 3));
    EXPECT_EQ(qpix->Dispose(frame), 0);

    // With the miss status at 0 a caller cannot tell a miss from a hit by the status and has to
    // look at the frame. A null key is still a bad handle.
    renderer->SetCacheMissStatus(0);
    frame = nullptr;
    EXPECT_EQ(cache->FindFrame("00000000-0000-0000-0000-000000000001", &frame), 0);
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(cache->FindFrame(nullptr, &frame), kBadHandle);
}

TEST_F(RenderSuiteTest, TheCacheKeepsTheMostRecentlyUsedFramesWithinItsBound) {
    const Picture picture =
        RenderNodePicture(*model, Index("media"), 0, 0, kFrame, 8, 8, FourCC("bgra"));
    RenderFrameCache& frames = renderer->FrameCache();
    // Measured from real storage and not worked out as 8 × 8 × 4, because rows may carry padding
    // that the cache counts as well.
    const size_t frameBytes =
        VF::CreatePixelStorage(8, 8, MF::kPixelFormat_BGRA_4444_8u)->bytes.size();
    renderer->SetFrameCacheBytes(2 * frameBytes);
    renderer->PreloadFrame("A", picture);
    renderer->PreloadFrame("B", picture);
    // The lookup wants no frame, hence the null, yet it still counts as a use. That leaves B as
    // the oldest entry, so B is the one to go when C needs room.
    EXPECT_TRUE(frames.Find("A", nullptr));  // A is now the most recent
    renderer->PreloadFrame("C", picture);
    EXPECT_TRUE(frames.Contains("A"));
    EXPECT_FALSE(frames.Contains("B"));
    EXPECT_TRUE(frames.Contains("C"));
    EXPECT_EQ(frames.Bytes(), 2 * frameBytes);

    // Lowering the bound takes effect at once: one byte less than a frame leaves no room for A or
    // C.
    renderer->SetFrameCacheBytes(frameBytes - 1);
    EXPECT_EQ(frames.Count(), 0u);
    renderer->PreloadFrame("D", picture);
    EXPECT_FALSE(frames.Contains("D")) << "a frame larger than the bound is not kept";

    renderer->SetFrameCacheBytes(kDefaultFrameCacheBytes);
    // The bound is put back first, so the cache staying empty after the render is due to filling
    // being off and not to a lack of room.
    renderer->SetFrameCacheFill(false);
    RenderArgs a;
    a.node = Clip();
    Delivery d;
    RenderAndWait(a, &d);
    EXPECT_EQ(frames.Count(), 0u);
    EXPECT_EQ(qpix->Dispose(d.frame), 0);
}

TEST_F(RenderSuiteTest, DisposingABufferTheHostDidNotHandOutIsAHandleFault) {
    // Created directly and not handed out by the host, so it remains the test's own and is
    // destroyed by the test further down.
    QPixHandle foreign = VF::CreateQPix(4, 4, MF::kPixelFormat_BGRA_4444_8u, "");
    EXPECT_EQ(qpix->Dispose(foreign), kBadHandle);
    EXPECT_EQ(VF::QPixWidth(foreign), 4) << "not destroyed";
    EXPECT_EQ(qpix->Dispose(nullptr), kBadHandle);
    RenderArgs a;
    a.node = Clip();
    Delivery d;
    RenderAndWait(a, &d);
    EXPECT_EQ(qpix->Dispose(d.frame), 0);
    // The same pointer a second time: the first Dispose ended the handle, so this one is refused.
    EXPECT_EQ(qpix->Dispose(d.frame), kBadHandle);
    VF::DestroyQPix(foreign);
    // Called early so that the problem list is read after the normal clean-up. The three entries
    // are then the foreign buffer, the null and the second Dispose. The call made at teardown
    // finds nothing left to do.
    ReleaseAll();
    const std::vector<std::string> problems = host->HandleProblems();
    EXPECT_EQ(problems.size(), 3u);
    for (const std::string& p : problems)
        EXPECT_NE(p.find("frame buffer"), std::string::npos) << p;
    host->ResetAccounting();
}

TEST_F(RenderSuiteTest, ARecycledFrameBufferShowsNothingOfTheFrameBefore) {
    // Paints the top half of every media layer and leaves the rest as it finds it.
    class HalfSource : public MediaPictureSource {
    public:
        bool Handles(const SequenceModel&, SequenceModel::NodeIndex) const override { return true; }
        MediaPaintResult Paint(const SequenceModel&, SequenceModel::NodeIndex, int64_t,
                               int32_t width, int32_t height, uint32_t, uint8_t* pixels,
                               int32_t rowBytes) noexcept override {
            // Only the pixels of each row are written, at four bytes each. With a height of 54,
            // rows 0 to 26 are painted, and the rest along with any padding keeps what was in the
            // buffer.
            for (int32_t y = 0; y < height / 2; ++y)
                std::memset(pixels + static_cast<size_t>(rowBytes) * y, 0x7f,
                            static_cast<size_t>(width) * 4);
            MediaPaintResult result;
            // Reports full success although half the picture was not touched, so whatever the
            // buffer held before would go straight into the delivered frame.
            result.outcome = MediaPaint::Painted;
            return result;
        }
    };
    struct Case {
        const char* what;
        int32_t width;  // odd widths leave padding at the end of each row
        bool media;
    };
    // The cache's copies come from the same pool; without them the count is the renders'.
    renderer->SetFrameCacheFill(false);
    for (const Case& c : {Case{"synthetic, padded rows", 95, false},
                          Case{"media painting half the frame", 96, true}}) {
        SCOPED_TRACE(c.what);
        renderer->SetMediaSource(c.media ? std::make_shared<HalfSource>() : nullptr);
        RenderArgs a;
        a.node = Clip();
        a.width = c.width;
        // The count of kept storages serves as evidence of reuse: it must rise by one when the
        // first frame is given back and fall to this value again while the second is out.
        const size_t idle = renderer->IdleFrameBuffers();
        Delivery first;
        RenderAndWait(a, &first);
        ASSERT_NE(first.frame, nullptr);
        // A copy of the whole storage, padding included, made before the frame is overwritten.
        const std::vector<uint8_t> fresh = first.frame->storage->bytes;
        // Whoever held the frame wrote all over it, padding included, before giving it back.
        std::memset(first.frame->storage->bytes.data(), 0xab, fresh.size());
        EXPECT_EQ(qpix->Dispose(first.frame), 0);
        ASSERT_EQ(renderer->IdleFrameBuffers(), idle + 1) << "the storage was not kept for reuse";

        Delivery second;
        RenderAndWait(a, &second);
        ASSERT_NE(second.frame, nullptr);
        EXPECT_EQ(renderer->IdleFrameBuffers(), idle) << "the kept storage was not reused";
        // Compares every byte and not just the visible pixels, so a leftover 0xab in the padding
        // or in the unpainted lower half would be found.
        EXPECT_TRUE(second.frame->storage->bytes == fresh)
            << "the same render in a recycled buffer differs from it in a new one";
        EXPECT_EQ(qpix->Dispose(second.frame), 0);
    }
    renderer->SetMediaSource(nullptr);
}

TEST(RenderShutdownTest, AHostGoingAwayCompletesOutstandingRendersOnceWithoutFrames) {
    const int64_t liveBefore = VF::LiveQPixCount();
    // Declared outside the block because the callbacks run while the host is being destroyed and
    // write into them.
    Delivery held, delayed;
    {
        Host host;
        host.SetModel(SequenceModel::LoadText(kRenderSequence, "<test>"));
        RenderService& renderer = RenderServiceOf(host);
        const uint32_t clip = host.IssueNodeID("clip");
        const uint32_t codes[] = {MF::FourCC("bgra")};
        const FrameFormatDescriptor format{codes, 1, 32, 18, 1, 1, 0, 0, 0, 0, 0};
        uint32_t id = 0;
        // The two controls each pick one render: the first is held with nobody to release it, the
        // second is put off by an hour. Neither could complete by itself in the time of the test.
        renderer.HoldRenders(1);
        renderer.DelayRenders(std::chrono::hours(1), 2);
        ASSERT_EQ(renderer.StartNodeRender(host, {0, clip, 0, 0, kFrame, 32, 18, 1, 1, &format,
                                                  nullptr, RecordDelivery, &held, 0, &id}),
                  0);
        ASSERT_EQ(renderer.StartNodeRender(host, {0, clip, 0, 0, kFrame, 32, 18, 1, 1, &format,
                                                  nullptr, RecordDelivery, &delayed, 0, &id}),
                  0);
    }
    // The host is gone by now, so both callbacks must have run before its destruction ended, and
    // without sitting out the hour.
    for (Delivery* d : {&held, &delayed}) {
        EXPECT_EQ(d->calls.load(), 1);
        EXPECT_EQ(d->status, kRenderAbandoned);
        EXPECT_EQ(d->frame, nullptr);
    }
    EXPECT_EQ(VF::LiveQPixCount(), liveBefore);
}

}  // namespace
}  // namespace refhost
