// The basic suite: handing out suites by name and version, refusals, the balance of acquires
// and releases, and routing calls to the installed host.
#include <string>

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

// A suite is identified by its name and version together; either one being wrong is enough for a
// refusal.
struct SuiteKey {
    const char* name;
    int32_t version;
};
// The six suites the host hands out. The counts in the first test follow from the length of this
// table, so adding a suite changes them.
const SuiteKey kSuites[] = {
    {kVideoSegmentSuiteName, kVideoSegmentSuiteVersion},
    {kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuiteVersion},
    {kAcceleratedRenderInvocationSuiteName, kAcceleratedRenderInvocationSuiteVersion},
    {kQPixSuiteName, kQPixSuiteVersion},
    {kQPixCacheSuiteName, kQPixCacheSuiteVersion},
    {kMemoryManagerSuiteName, kMemoryManagerSuiteVersion},
};

class BasicSuiteTest : public HostTest {};

TEST_F(BasicSuiteTest, HandsOutEachSuiteByTextAndVersionTheSameForEveryHost) {
    Host other;
    for (const SuiteKey& key : kSuites) {
        // The name arrives in a buffer of the caller's own: compared by text, not address.
        const std::string name = key.name;
        const void* table = nullptr;
        // An ASSERT, because a failed request would leave nothing useful to compare below.
        ASSERT_EQ(host->BasicSuite()->AcquireSuite(name.c_str(), key.version, &table), 0) << name;
        ASSERT_NE(table, nullptr) << name;
        const void* otherTable = nullptr;
        ASSERT_EQ(other.BasicSuite()->AcquireSuite(key.name, key.version, &otherTable), 0);
        EXPECT_EQ(table, otherTable) << name << ": tables are static";
        host->BasicSuite()->ReleaseSuite(name.c_str(), key.version);
        other.BasicSuite()->ReleaseSuite(key.name, key.version);
    }
    EXPECT_TRUE(other.SuitesBalanced());
    // Six suites, each acquired once and released once on this host, make 6 + 6 = 12 events. The
    // other host's calls are not among them.
    EXPECT_EQ(host->SuiteEvents().size(), 12u);
    EXPECT_EQ(host->CountCalls("SPBasicSuite", kSPBasicSuite_AcquireSuite), 6u);
    EXPECT_EQ(other.CountCalls("SPBasicSuite", kSPBasicSuite_AcquireSuite), 6u);
}

TEST_F(BasicSuiteTest, RefusesUnknownNamesVersionsAndRefusedSuites) {
    // This suite exists and its version is right, so the last case below is refused only because
    // of this control.
    host->RefuseSuite(kQPixSuiteName, kQPixSuiteVersion);
    // The cases cover a version below and a version above the real one, a name that differs only
    // in letter case, an unknown name, a null name and the suite refused by request.
    const struct {
        const char* name;
        int32_t version;
    } cases[] = {{"Vellum Video Segment Suite", 5},
                 {"Vellum Video Segment Suite", 7},
                 {"vellum video segment suite", 6},
                 {"No Such Suite", 1},
                 {nullptr, 1},
                 {kQPixSuiteName, kQPixSuiteVersion}};
    for (const auto& c : cases) {
        // The pointer starts out non-null on purpose, so finding null afterwards proves that a
        // refusal clears it and does not merely leave it untouched.
        const void* table = &c;
        EXPECT_LT(host->BasicSuite()->AcquireSuite(c.name, c.version, &table), 0)
            << (c.name ? c.name : "(null)") << " v" << c.version;
        EXPECT_EQ(table, nullptr);
    }
    // Refused pairs still want their one release.
    std::string why;
    // Six refused requests are outstanding here, and the report names each by its text and
    // version, as the unknown suite's line shows.
    EXPECT_FALSE(host->SuitesBalanced(&why));
    EXPECT_NE(why.find("\"No Such Suite\" version 1 was acquired but not released"),
              std::string::npos)
        << why;
    // One release for each pair settles the account, the null name included.
    for (const auto& c : cases)
        host->BasicSuite()->ReleaseSuite(c.name, c.version);
    EXPECT_TRUE(host->SuitesBalanced(&why)) << why;

    // Clearing the faults lifts the refusal, and the same request now succeeds.
    host->ClearFaults();
    const void* table = nullptr;
    EXPECT_EQ(host->BasicSuite()->AcquireSuite(kQPixSuiteName, kQPixSuiteVersion, &table), 0);
    host->BasicSuite()->ReleaseSuite(kQPixSuiteName, kQPixSuiteVersion);
}

TEST_F(BasicSuiteTest, BalanceCatchesMissingExtraAndSecondReleases) {
    SPBasicSuite* basic = host->BasicSuite();
    const void* table = nullptr;
    // Two acquires of one suite followed by one release count as balanced, so a plug-in may ask
    // again for a suite it already holds.
    basic->AcquireSuite(kVideoSegmentSuiteName, 6, &table);
    basic->AcquireSuite(kVideoSegmentSuiteName, 6, &table);  // asked twice, released once: fine
    basic->AcquireSuite(kQPixSuiteName, 1, &table);
    EXPECT_EQ(basic->ReleaseSuite(kVideoSegmentSuiteName, 6), 0);
    // The single release above already covered both acquires, so this one is refused and recorded
    // as a problem.
    EXPECT_LT(basic->ReleaseSuite(kVideoSegmentSuiteName, 6), 0);
    // This suite was never asked for, which is reported in different words from a second release.
    EXPECT_LT(basic->ReleaseSuite(kMemoryManagerSuiteName, 4), 0);
    std::string why;
    EXPECT_FALSE(host->SuitesBalanced(&why));
    EXPECT_NE(why.find("\"Vellum Video Segment Suite\" version 6, which was already released"),
              std::string::npos)
        << why;
    EXPECT_NE(why.find("\"Quarry Memory Manager Suite\" version 4, which was never acquired"),
              std::string::npos)
        << why;
    EXPECT_NE(why.find("\"Quarry QPix Suite\" version 1 was acquired but not released"),
              std::string::npos)
        << why;
    // One problem for each mistake: the second release, the release without an acquire, and the
    // QPix suite still held. The repeated acquire adds none.
    EXPECT_EQ(host->HandleProblems().size(), 3u);
    // The mistakes were made on purpose; the reset forgets them, and the balance starts again from
    // nothing.
    host->ResetSuiteBalance();
    EXPECT_TRUE(host->SuitesBalanced());
}

TEST_F(BasicSuiteTest, EachHostHasItsOwnBasicSuiteWhileCallsGoToTheInstalledHost) {
    Host other;
    ASSERT_NE(other.BasicSuite(), host->BasicSuite());
    const void* table = nullptr;
    ASSERT_EQ(other.BasicSuite()->AcquireSuite(kVideoSegmentSuiteName, 6, &table), 0);
    // The basic suite belongs to one host, so the acquire is counted there even though the
    // fixture's host is the installed one.
    EXPECT_EQ(other.CountCalls("SPBasicSuite", kSPBasicSuite_AcquireSuite), 1u);
    EXPECT_EQ(host->CountCalls("SPBasicSuite", kSPBasicSuite_AcquireSuite), 0u);

    // The table routes to whichever host is installed, not to the one that handed it out.
    const auto* vs = static_cast<const VideoSegmentSuite*>(table);
    int32_t count = 0;
    // The status is ignored because no segment list was acquired. What matters is which host
    // counts the call.
    vs->GetSegmentCount(1, &count);
    EXPECT_EQ(host->CountCalls(kVideoSegmentSuiteName, kVideoSegmentSuite_GetSegmentCount), 1u);
    EXPECT_EQ(other.CountCalls(kVideoSegmentSuiteName, kVideoSegmentSuite_GetSegmentCount), 0u);
    // Installing the second host takes the place of the first, and the same table pointer now
    // leads to it.
    other.Install();
    vs->GetSegmentCount(1, &count);
    EXPECT_EQ(other.CountCalls(kVideoSegmentSuiteName, kVideoSegmentSuite_GetSegmentCount), 1u);
    other.Uninstall();
    // Uninstalling does not bring back the host that was installed before; it leaves none.
    EXPECT_EQ(Host::Current(), nullptr);
    // A table outlives the installation, so a call made with no host must come back with a status
    // of its own.
    EXPECT_EQ(vs->GetSegmentCount(1, &count), kNoHostInstalled);
    // The fixture's host goes back in place before the test ends, as the test found it.
    host->Install();
    // The release works although this host is no longer installed, because its basic suite leads
    // straight to it.
    other.BasicSuite()->ReleaseSuite(kVideoSegmentSuiteName, 6);
    EXPECT_TRUE(other.SuitesBalanced());
}

TEST_F(BasicSuiteTest, BaseBackendsFailEveryCallAndTheCallIsLogged) {
    // The backends are plain instances of the base classes, with nothing overridden, so the calls
    // below show what a suite does when a test supplies no behaviour.
    SuiteBackends base;
    base.render = std::make_unique<RenderSuiteBackend>();
    base.accelerated = std::make_unique<AcceleratedRenderBackend>();
    base.qpix = std::make_unique<QPixBackend>();
    base.qpixCache = std::make_unique<QPixCacheBackend>();
    // The set holds its backends by unique_ptr, so it has to be moved in and the host owns them
    // from here on.
    host->SetBackends(std::move(base));
    const void* p = nullptr;
    SPBasicSuite* basic = host->BasicSuite();
    basic->AcquireSuite(kVideoSegmentRenderSuiteName, 5, &p);
    const auto* rs = static_cast<const VideoSegmentRenderSuite*>(p);
    basic->AcquireSuite(kAcceleratedRenderInvocationSuiteName, 3, &p);
    const auto* ar = static_cast<const AcceleratedRenderInvocationSuite*>(p);
    basic->AcquireSuite(kQPixSuiteName, 1, &p);
    const auto* qp = static_cast<const QPixSuite*>(p);
    basic->AcquireSuite(kQPixCacheSuiteName, 6, &p);
    const auto* qc = static_cast<const QPixCacheSuite*>(p);

    char text[37] = {};
    char16_t name[kRendererNameLength] = {};
    uint32_t id = 0;
    QPixHandle frame = nullptr;
    AcceleratedRenderRecord record{};
    FrameFormatDescriptor format{};
    RenderOptionsRecord options{};
    // The calls run while this table is being filled, before the loop looks at any result. Each
    // slot is used once here, which is what lets the loop expect a count of exactly 1; a second
    // row for the same slot would break that.
    const struct {
        const char* suite;
        int slot;
        int32_t result;
    } cases[] = {
        {kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuite_CancelRender, rs->CancelRender(1)},
        {kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuite_StartNodeRender,
         rs->StartNodeRender(0, 1, 0, 0, 0, 1, 1, 1, 1, &format, &options, nullptr, nullptr, 0,
                             &id)},
        {kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuite_StartOperatorRender,
         rs->StartOperatorRender(0, 1, 0, 1, 0, 0, 0, 1, 1, 1, 1, 0, &format, &options, nullptr,
                                 nullptr, 0, &id)},
        {kAcceleratedRenderInvocationSuiteName,
         kAcceleratedRenderInvocationSuite_GetActiveRendererID, ar->GetActiveRendererID(text)},
        {kAcceleratedRenderInvocationSuiteName, kAcceleratedRenderInvocationSuite_OpenRenderer,
         ar->OpenRenderer(text, 0, 1, &id)},
        {kAcceleratedRenderInvocationSuiteName, kAcceleratedRenderInvocationSuite_CloseRenderer,
         ar->CloseRenderer(1)},
        {kAcceleratedRenderInvocationSuiteName, kAcceleratedRenderInvocationSuite_StartRender,
         ar->StartRender(1, &record)},
        {kAcceleratedRenderInvocationSuiteName, kAcceleratedRenderInvocationSuite_CancelRender,
         ar->CancelRender(1, 1)},
        {kAcceleratedRenderInvocationSuiteName, kAcceleratedRenderInvocationSuite_GetRendererName,
         ar->GetRendererName(text, name)},
        {kQPixSuiteName, kQPixSuite_Dispose, qp->Dispose(nullptr)},
        {kQPixCacheSuiteName, kQPixCacheSuite_FindFrame, qc->FindFrame(text, &frame)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, kResultFailure) << c.suite << " slot " << c.slot;
        // A failing call is counted like any other, so a test can still tell that it was made.
        EXPECT_EQ(host->CountCalls(c.suite, c.slot), 1u) << c.suite << " slot " << c.slot;
    }
    for (const SuiteKey& key : kSuites) {
        // Comparing pointers is enough because the table was filled from these same constants. The
        // two suites left out are the ones this test did not acquire.
        if (key.name != kVideoSegmentSuiteName && key.name != kMemoryManagerSuiteName) {
            basic->ReleaseSuite(key.name, key.version);
        }
    }
}

TEST_F(BasicSuiteTest, ReservedSlotCallsAreReported) {
    const void* p = nullptr;
    host->BasicSuite()->AcquireSuite(kMemoryManagerSuiteName, 4, &p);
    // The reserved slot holds a function that can be called, so the mistake turns into a recorded
    // problem that can be read afterwards.
    static_cast<const MemoryManagerSuite*>(p)->reserved3();
    host->BasicSuite()->ReleaseSuite(kMemoryManagerSuiteName, 4);
    const auto problems = host->HandleProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "call of reserved slot 3 of Quarry Memory Manager Suite");
    // Drops the problem that was provoked on purpose, so that it is not left over in the
    // accounting.
    host->ResetAccounting();
}

TEST(SuiteNames, UnknownNamesAreRejectedByTheControls) {
    Host h;
    // The name lacks its last word, "Suite". Throwing on such a near miss keeps a mistyped name
    // from setting a fault that would never fire, or from reading as a count of zero. The host
    // here is never installed, so the controls do not depend on that.
    EXPECT_THROW(h.FailSlot("Vellum Video Segment", 3), std::invalid_argument);
    EXPECT_THROW(h.CountCalls("nope", 1), std::invalid_argument);
}

}  // namespace
}  // namespace refhost
