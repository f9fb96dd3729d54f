// Allocation failures inside the plug-in: a demo-like session (a render system, an update, a
// frame of every segment requested and rendered, a withdrawn render, an edit, a second look
// and the destruction) is run once to count the plug-in's allocations, then once for each
// allocation (or an even sample of them) with that one failing. No exception may leave the
// plug-in, a call that failed answers with a failure, the host's handles and the frame
// stores' work counts come out balanced, the render system answers normally once the fault
// has passed, and a fresh session afterwards answers exactly as the first.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AcceleratedRenderInvocationSuite.h"
#include "AllocationFaults.h"
#include "MemoryManagerSuite.h"
#include "QPixCacheSuite.h"
#include "QPixSuite.h"
#include "SPBasicSuite.h"
#include "VideoSegmentRenderSuite.h"
#include "VideoSegmentSuite.h"
#include "FrameStore.h"
#include "HostRender/SWHostVideoSegmentRenderSuiteNode.h"
#include "HostResults.h"
#include "Kiln/KilnEntryPoints.h"
#include "Kiln/MultiCamRenderNode.h"
#include "ReferenceHost/Render/RenderPicture.h"
#include "ReferenceHost/Render/RenderService.h"
#include "ReferenceHost/Sequence/SequenceModel.h"
#include "ReferenceHost/Suites/Host.h"
#include "ReliabilityScenario.h"
#include "RenderNodes/RenderNodeImpl.h"
#include "VF/IVideoFrame.h"
#include "zubcore/Trace.h"
#include "zubmediatypes/TickTime.h"

namespace reliability {
namespace {

using refhost::SequenceModel;

constexpr int32_t kSide = 64;
constexpr int32_t kTall = 36;

// ---- The host's code is not counted: the plug-in gets the suites through a basic suite whose
// tables stop the counting for the length of every host call. A fault in the host's own code
// would leave the host half way (a handle issued, say, and the call failed) and blame the
// plug-in for it; failing host calls are FaultInjectionTest's.

template <class Suite>
const Suite*& HostTable() {
    static const Suite* table = nullptr;
    return table;
}

template <auto Slot>
struct Uncounted;
template <class Suite, class R, class... A, R (*Suite::*Slot)(A...)>
struct Uncounted<Slot> {
    static R Call(A... args) {
        const AllocationFaults::Disarmed hostCode;
        return (HostTable<Suite>()->*Slot)(args...);
    }
};

template <class Suite, auto... Slots>
const void* Wrapped(const void* hostTable) {
    static Suite table;
    HostTable<Suite>() = static_cast<const Suite*>(hostTable);
    table = *HostTable<Suite>();
    ((table.*Slots = &Uncounted<Slots>::Call), ...);
    return &table;
}

const void* WrapTable(const char* name, const void* table) {
    if (!table)
        return table;
    if (std::strcmp(name, kVideoSegmentSuiteName) == 0) {
        using S = VideoSegmentSuite;
        return Wrapped<S, &S::ReleaseSegments, &S::GetSegmentsHash, &S::GetSegmentCount,
                       &S::GetSegmentInfo, &S::AcquireSegmentNode, &S::ReleaseNode, &S::GetNodeInfo,
                       &S::GetNodeInputCount, &S::AcquireInputNode, &S::GetNodeOperatorCount,
                       &S::AcquireOperatorNode, &S::GetNodeProperty, &S::TransformNodeTime,
                       &S::GetVideoSequenceProperties, &S::AcquireSegments,
                       &S::AcquireSegmentsForTopLevel, &S::AcquireSegmentsForNested>(table);
    }
    if (std::strcmp(name, kVideoSegmentRenderSuiteName) == 0) {
        using S = VideoSegmentRenderSuite;
        return Wrapped<S, &S::CancelRender, &S::StartNodeRender, &S::HashNode,
                       &S::StartOperatorRender, &S::HashOperator>(table);
    }
    if (std::strcmp(name, kAcceleratedRenderInvocationSuiteName) == 0) {
        using S = AcceleratedRenderInvocationSuite;
        return Wrapped<S, &S::GetActiveRendererID, &S::OpenRenderer, &S::CloseRenderer,
                       &S::StartRender, &S::CancelRender, &S::GetRendererName>(table);
    }
    if (std::strcmp(name, kQPixSuiteName) == 0)
        return Wrapped<QPixSuite, &QPixSuite::Dispose>(table);
    if (std::strcmp(name, kQPixCacheSuiteName) == 0)
        return Wrapped<QPixCacheSuite, &QPixCacheSuite::FindFrame>(table);
    if (std::strcmp(name, kMemoryManagerSuiteName) == 0)
        return Wrapped<MemoryManagerSuite, &MemoryManagerSuite::FreeText>(table);
    return table;
}

SPBasicSuite* sHostBasic = nullptr;

int32_t AcquireUncounted(const char* name, int32_t version, const void** suite) {
    const AllocationFaults::Disarmed hostCode;
    const int32_t result = sHostBasic->AcquireSuite(name, version, suite);
    if (result == 0)
        *suite = WrapTable(name, *suite);
    return result;
}

int32_t ReleaseUncounted(const char* name, int32_t version) {
    const AllocationFaults::Disarmed hostCode;
    return sHostBasic->ReleaseSuite(name, version);
}

// The basic suite the plug-in is given for `host`.
SPBasicSuite* UncountedBasicSuite(refhost::Host& host) {
    static SPBasicSuite basic{&AcquireUncounted, &ReleaseUncounted};
    sHostBasic = host.BasicSuite();
    return &basic;
}

// The sequence after the edit: the first clip shortened, a new clip of its own after it,
// the rest of the sequence gone (a gap to the end).
std::shared_ptr<const SequenceModel> EditedModel() {
    SequenceModel::Builder b("edited demo");
    auto media = [&b](const std::string& name, const std::string& colour) {
        SequenceModel::Node node;
        node.name = name;
        node.typeName = "RenderableNodeMediaImpl";
        node.properties = {{"MediaNode::StreamFrameWidth", std::to_string(kSide)},
                           {"MediaNode::StreamFrameHeight", std::to_string(kTall)},
                           {"MediaNode::StreamPixelAspectRatioNum", "1"},
                           {"MediaNode::StreamPixelAspectRatioDen", "1"},
                           {"MediaNode::StreamFrameRate", std::to_string(kFrame)},
                           {refhost::kColourProperty, colour}};
        return b.AddNode(std::move(node));
    };
    auto clip = [&b](const std::string& name, SequenceModel::NodeIndex source) {
        SequenceModel::Node node;
        node.name = name;
        node.typeName = "RenderableNodeClipImpl";
        node.inputs.push_back({source, 0});
        return b.AddNode(std::move(node));
    };
    SequenceModel::Timeline t;
    t.id = kTimeline;
    t.frameRect[2] = kSide;
    t.frameRect[3] = kTall;
    t.frameDuration = kFrame;
    t.segments = {{0, 2 * kFrame, 0, {}, clip("clipA", media("mediaA", "#204080"))},
                  {2 * kFrame, 6 * kFrame, 0, {}, clip("clipE", media("mediaE", "#A0A020"))}};
    b.AddTimeline(std::move(t));
    return b.Build();
}

// One session's answers, one line per call, and what its checks found.
struct Session {
    std::vector<std::string> answers;
    std::vector<std::string> problems;
    // Index of the answer of the call in which the fault struck, or -1.
    int faulted = -1;
    // Allocations counted in the session.
    uint64_t allocations = 0;
    // Whether the fault struck inside the host's own code, in a suite call of the plug-in's.
    bool inHost = false;
};

class SessionRunner {
public:
    explicit SessionRunner(Session& session) : s_(session) {}

    // Runs one call of the plug-in with counting armed, and notes whether the fault struck
    // inside it. An exception that leaves the plug-in is a problem.
    template <class Call>
    void Enter(const char* what, Call&& call) {
        const bool before = AllocationFaults::Fired();
        try {
            const AllocationFaults::Armed armed;
            call();
        } catch (const std::exception& e) {
            s_.problems.push_back(std::string("an exception left ") + what + ": " + e.what());
        } catch (...) {
            s_.problems.push_back(std::string("an exception left ") + what);
        }
        if (!before && AllocationFaults::Fired())
            s_.faulted = static_cast<int>(s_.answers.size());
    }

    void Answer(const std::string& line) { s_.answers.push_back(line); }

    // Segment records from 0 on, each with a frame requested and then rendered.
    // Segment records from 0 on, each with a frame rendered; with `requestFirst` the frame is
    // requested before, otherwise the render requests it itself.
    void LookAtEverySegment(RenderSystem& system, bool requestFirst) {
        int64_t time = 0;
        for (int guard = 0; guard < 16; ++guard) {
            SegmentInfo info;
            int32_t found = 0;
            Enter("GetSegmentInfo", [&] { found = system.GetSegmentInfo(time, info, false); });
            std::ostringstream line;
            line << "segment at " << time / kFrame << "f: " << found;
            if (found != 0) {
                Answer(line.str());
                time += kFrame;
                continue;
            }
            line << " [" << info.start / kFrame << "f, "
                 << (info.end == zubmediatypes::kTime_Max ? std::string("max")
                                                          : std::to_string(info.end / kFrame))
                 << ") native " << int(info.nativeRender) << " root " << (info.root ? 1 : 0);
            Answer(line.str());
            if (info.root)
                RenderOne(system, info.root, info.start, requestFirst);
            if (info.end == zubmediatypes::kTime_Max)
                break;
            time = info.end;
        }
    }

    void RenderOne(RenderSystem& system, const InterfaceRef<IRenderNode>& root, int64_t time,
                   bool requestFirst) {
        const boost::shared_ptr<FrameStore> store = NewStore();
        const RenderRequest request = MakeRequest(time);
        if (requestFirst) {
            int32_t requested = 0;
            Enter("RequestFrame", [&] {
                InterfaceRef<IRenderNode> requester;
                requested = root->RequestFrame(&requester, request, store);
            });
            Answer("  request " + std::to_string(requested));
        }
        InterfaceRef<VF::IVideoFrame> frame;
        std::string description;
        int32_t rendered = 0;
        Enter("RenderFrame", [&] {
            rendered = system.RenderFrame(root, request, store, &frame, nullptr, &description, 0, 0,
                                          kSide, kTall);
        });
        std::ostringstream line;
        line << "  render " << rendered;
        if (frame)
            line << ' ' << frame->GetWidth() << 'x' << frame->GetHeight() << ' ' << std::hex
                 << Digest(frame);
        line << " name " << description.substr(0, description.find('\n'));
        Answer(line.str());
    }

    void Withdraw(RenderSystem& system) {
        SegmentInfo info;
        if (system.GetSegmentInfo(0, info, false) != 0 || !info.root)
            return;
        const boost::shared_ptr<FrameStore> store = NewStore();
        RenderRequest request = MakeRequest(kFrame);
        request.renderSettings[0] = 3;  // past the host's cache
        int32_t requested = 0;
        int32_t cancelled = 0;
        Enter("RequestFrame", [&] {
            InterfaceRef<IRenderNode> requester;
            requested = info.root->RequestFrame(&requester, request, store);
        });
        Enter("CancelFrame", [&] {
            InterfaceRef<IRenderNode> requester;
            cancelled = info.root->CancelFrame(&requester, request, store);
        });
        // Whether the cancel reaches the render before it ends is the host's timing.
        Answer("withdraw " + std::to_string(requested) + " " +
               (cancelled == 0 || cancelled == kResultFailure ? "answered" : "bad answer"));
    }

    // A store whose owner waits for its work, as a player's does: one unit is the owner's
    // own, every render started into it adds one and its end takes it off again.
    boost::shared_ptr<FrameStore> NewStore() {
        const boost::shared_ptr<FrameStore> store(new FrameStore());
        store->SetCompletion([this] { ++done_; }, 1);
        stores_.push_back(store);
        return store;
    }

    // Once every host render has ended, the owners end their units: each store must then
    // have no work left and have called its completion once.
    void CheckStores() {
        for (const auto& store : stores_) {
            store->EndWork();
            if (store->InFlight() != 0)
                s_.problems.push_back("a frame store ended with " +
                                      std::to_string(store->InFlight()) + " units of work");
        }
        if (done_ != stores_.size())
            s_.problems.push_back(std::to_string(stores_.size() - done_) +
                                  " frame stores never completed");
    }

private:
    Session& s_;
    std::vector<boost::shared_ptr<FrameStore>> stores_;
    size_t done_ = 0;
};

// The whole session with the k-th counted allocation failing (none for k = 0).
Session RunSession(uint64_t k) {
    Session session;
    SessionRunner run(session);
    refhost::Host host;
    host.Install();
    host.SetModel(DemoLikeModel());
    AllocationFaults::FailAt(k);
    SPBasicSuite* basic = UncountedBasicSuite(host);
    run.Enter("Initialize", [&] { Kiln::Initialize(basic); });

    boost::shared_ptr<RenderSystem> system;
    run.Enter("CreateRenderSystem",
              [&] { system = Kiln::CreateRenderSystem(kTimeline, false, "faults", 0, {}); });
    run.Answer(system ? "created" : "none");
    if (system) {
        for (const char* phase : {"first", "edit", "again"}) {
            if (std::string(phase) == "edit")
                host.SetModel(EditedModel());
            int32_t update = 0;
            run.Enter("UpdateTimeline", [&] { update = system->UpdateTimeline(); });
            run.Answer(std::string(phase) + " update " + std::to_string(update));
            int32_t rect[4] = {};
            zubmediatypes::PixelAspectRatio par;
            int64_t duration = 0;
            int32_t field = 0;
            int32_t format = 0;
            zubcore::Guid hash;
            run.Enter("GetSequenceFormat",
                      [&] { format = system->GetSequenceFormat(rect, par, duration, field); });
            run.Enter("GetSegmentsHash", [&] { hash = system->GetSegmentsHash(); });
            std::ostringstream line;
            line << "format " << format << ' ' << rect[2] << 'x' << rect[3] << ' ' << duration
                 << " hash " << hash;
            run.Answer(line.str());
            run.LookAtEverySegment(*system, std::string(phase) != "again");
            if (std::string(phase) == "first")
                run.Withdraw(*system);
        }
    }
    run.Enter("destroy", [&] { system.reset(); });
    run.Enter("Terminate", [] { Kiln::Terminate(); });
    session.allocations = AllocationFaults::Count();
    AllocationFaults::FailAt(0);
    if (!WaitForHostRenders(host))
        session.problems.push_back("host renders still running");
    run.CheckStores();
    // The host turns a failure in its own code into a failed call and reports it; that is
    // the host's, and what the plug-in does with the failed call is checked as for any other.
    for (const std::string& problem : host.HandleProblems()) {
        if (problem.find("threw: std::bad_alloc") != std::string::npos)
            session.inHost = true;
        else
            session.problems.push_back("host: " + problem);
    }
    host.Uninstall();
    return session;
}

// Where the second look at the edited sequence begins, or the end.
size_t AgainAt(const std::vector<std::string>& answers) {
    for (size_t i = 0; i < answers.size(); ++i)
        if (answers[i].rfind("again update", 0) == 0)
            return i;
    return answers.size();
}

// A failure answer for a call that answers with a status (or "none" for the creation).
bool IsFailureAnswer(const std::string& answer) {
    return answer == "none" || answer.find(std::to_string(kResultFailure)) != std::string::npos;
}

class AllocationFaultSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Frames the faulted passes could not produce are reported; not here.
        zubcore::SetTraceSink([](const char*) {});
        SWHostVideoSegmentRenderSuiteNode::SetFrameWaitBound(std::chrono::milliseconds(2000));
    }
    static void TearDownTestSuite() {
        SWHostVideoSegmentRenderSuiteNode::SetFrameWaitBound(
            SWHostVideoSegmentRenderSuiteNode::kFrameWaitBound);
    }
};

TEST_F(AllocationFaultSweep, EveryAllocationOfASessionMayFail) {
    const Session baseline = RunSession(0);
    const uint64_t n = baseline.allocations;
    ASSERT_TRUE(baseline.problems.empty()) << baseline.problems.front();
    ASSERT_GT(n, 0u);
    // The session must see every kind of segment rendered, or the sweep proves little.
    std::string all;
    for (const std::string& a : baseline.answers)
        all += a + "\n";
    ASSERT_EQ(all.find(std::to_string(kResultFailure)), std::string::npos) << all;

    constexpr uint64_t kMaxRuns = 600;
    const uint64_t step = n <= kMaxRuns ? 1 : (n + kMaxRuns - 1) / kMaxRuns;
    uint64_t runs = 0;
    uint64_t struck = 0;
    uint64_t inHost = 0;
    for (uint64_t k = 1; k <= n; k += step) {
        const Session faulted = RunSession(k);
        ++runs;
        for (const std::string& problem : faulted.problems)
            ADD_FAILURE() << "allocation " << k << " of " << n << ": " << problem
                          << (faulted.inHost ? " (struck in host code" : " (struck")
                          << (faulted.faulted >= 0 &&
                                      size_t(faulted.faulted) < faulted.answers.size()
                                  ? " at " + faulted.answers[size_t(faulted.faulted)]
                                  : std::string(" in a call without answer"))
                          << ")";
        if (faulted.faulted < 0)
            continue;  // this session allocated less before reaching k
        ++struck;
        inHost += faulted.inHost ? 1 : 0;
        const size_t f = static_cast<size_t>(faulted.faulted);
        // Calls before the fault answer as always; the call it struck answers as always
        // (a fallback absorbed it) or with its failure.
        for (size_t i = 0; i < f && i < baseline.answers.size(); ++i)
            ASSERT_EQ(faulted.answers.at(i), baseline.answers[i]) << "allocation " << k;
        if (f < faulted.answers.size() && f < baseline.answers.size() &&
            faulted.answers[f] != baseline.answers[f]) {
            EXPECT_TRUE(IsFailureAnswer(faulted.answers[f]) ||
                        faulted.answers[f].rfind("  render ", 0) == 0)
                << "allocation " << k << ": " << faulted.answers[f] << " for "
                << baseline.answers[f];
        }
        // Once the fault has passed, the render system's second look at the edited sequence
        // answers as the fault-free session's did.
        const size_t seenAt = AgainAt(faulted.answers);
        if (f < seenAt && seenAt < faulted.answers.size()) {
            const size_t expectedAt = AgainAt(baseline.answers);
            EXPECT_EQ(std::vector<std::string>(faulted.answers.begin() + long(seenAt),
                                               faulted.answers.end()),
                      std::vector<std::string>(baseline.answers.begin() + long(expectedAt),
                                               baseline.answers.end()))
                << "allocation " << k << " struck at: " << faulted.answers[f];
        }
    }
    // A fresh session afterwards answers as the first one did.
    const Session after = RunSession(0);
    EXPECT_TRUE(after.problems.empty());
    EXPECT_EQ(after.answers, baseline.answers);
    EXPECT_GT(struck - inHost, runs / 2) << "most faults must strike in the plug-in's own code";
    std::printf(
        "allocation sweep: %llu allocations, %llu sessions (every %llu), %llu struck, "
        "%llu of them in host code\n",
        static_cast<unsigned long long>(n), static_cast<unsigned long long>(runs),
        static_cast<unsigned long long>(step), static_cast<unsigned long long>(struck),
        static_cast<unsigned long long>(inHost));
}

// The multicam node composes its cameras into pixel storage of its own: a frame too large
// to allocate (100000 x 100000 once reached it through the loader) made PrepareEffect throw.
// Every allocation of one PrepareEffect fails in turn here; each call answers with a status,
// the frame is failed (kResultFailure, nothing out) or composed, and the same node renders the
// normal frame right after.
TEST_F(AllocationFaultSweep, MultiCamPrepareEffectFailsAndStaysUsable) {
    refhost::Host host;
    host.Install();
    host.SetModel(DemoLikeModel());
    Kiln::Initialize(UncountedBasicSuite(host));
    {
        const boost::shared_ptr<RenderSystem> system =
            Kiln::CreateRenderSystem(kTimeline, false, "faults", 0, {});
        ASSERT_TRUE(system);
        SegmentInfo info;
        ASSERT_EQ(system->GetSegmentInfo(18 * kFrame, info, false), 0);
        ASSERT_TRUE(info.root);
        void* multicam = nullptr;
        ASSERT_EQ(info.root->QueryInterface(kMultiCamRenderNodeInterfaceID, &multicam), 0);

        uint64_t counted = 0;
        auto prepare = [&](uint64_t k, InterfaceRef<VF::IVideoFrame>* frame) {
            const boost::shared_ptr<FrameStore> store(new FrameStore());
            InterfaceRef<IRenderNode> requester;
            AllocationFaults::FailAt(k);
            int32_t status = 1;
            try {
                const AllocationFaults::Armed armed;
                status = info.root->PrepareEffect(&requester, MakeRequest(18 * kFrame), store, true,
                                                  frame);
            } catch (...) {
                ADD_FAILURE() << "an exception left PrepareEffect at allocation " << k;
            }
            counted = AllocationFaults::Count();
            AllocationFaults::FailAt(0);
            return status;
        };
        InterfaceRef<VF::IVideoFrame> normal;
        ASSERT_EQ(prepare(0, &normal), 0);
        ASSERT_TRUE(normal);
        const uint64_t normalDigest = Digest(normal);
        // Counted again: the first call may have made what later calls reuse.
        {
            InterfaceRef<VF::IVideoFrame> again;
            ASSERT_EQ(prepare(0, &again), 0);
        }
        const uint64_t n = counted;
        ASSERT_GT(n, 0u);

        int failed = 0;
        for (uint64_t k = 1; k <= n; ++k) {
            InterfaceRef<VF::IVideoFrame> frame;
            const int32_t status = prepare(k, &frame);
            if (status == kResultFailure) {
                ++failed;
                EXPECT_FALSE(frame) << "allocation " << k;
            } else {
                EXPECT_EQ(status, 0) << "allocation " << k;
                EXPECT_TRUE(frame) << "allocation " << k;
            }
            InterfaceRef<VF::IVideoFrame> after;
            ASSERT_EQ(prepare(0, &after), 0) << "after allocation " << k;
            ASSERT_TRUE(after);
            EXPECT_EQ(Digest(after), normalDigest) << "after allocation " << k;
        }
        // The composition's own storage is among them, and fails the frame.
        EXPECT_GT(failed, 0);
        std::printf("multicam: %llu allocations, %d of them fail the frame\n",
                    static_cast<unsigned long long>(n), failed);
    }
    ASSERT_TRUE(WaitForHostRenders(host));
    Kiln::Terminate();
    for (const std::string& problem : host.HandleProblems())
        ADD_FAILURE() << "host: " << problem;
    host.Uninstall();
}

}  // namespace
}  // namespace reliability
