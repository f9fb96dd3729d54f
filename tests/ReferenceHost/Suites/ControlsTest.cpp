// The host's test controls (faults, omitted properties, unterminated texts), its handle
// accounting and its call log.
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "QPixSuite.h"
#include "ReferenceHost/Testing/HostFixture.h"
#include "SuiteAccess.h"

namespace refhost {
namespace {

// Both nodes are named so that tests can issue IDs for them, and both have a ClipSpeed, so a fault
// set on one node can be told apart from a fault set on all.
const char kSequence[] = R"({"timelines": [{"id": 1, "segments": [
    {"start": 0, "end": 10, "root": {"name": "clip", "type": "Clip",
        "properties": {"ClipNode::ClipSpeed": 2, "ClipNode::ClipBackwards": true},
        "inputs": [{"name": "media", "type": "Media", "properties": {"ClipNode::ClipSpeed": 3}}]}}]}]})";

class ControlsTest : public HostTest {
protected:
    // The base set-up comes first because the model and the suites both need the host.
    void SetUp() override {
        HostTest::SetUp();
        LoadModelText(kSequence);
        suites = std::make_unique<SuiteAccess>(*host);
        vs = suites->vs;
    }
    // The suites go before the base tear-down, since their destructor still calls into the host.
    void TearDown() override {
        suites.reset();
        HostTest::TearDown();
    }

public:
    // Looks for a part of the text, as some problems go on to list IDs that vary. The members from
    // here on are public because the case lambdas reach them through a ControlsTest reference,
    // which protected access would not allow.
    bool HasProblem(const std::string& part) const {
        for (const std::string& p : host->Handles().Problems()) {
            if (p.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    using HostTest::host;
    // Held by pointer so that it can be made after the host exists and dropped before the host
    // goes.
    std::unique_ptr<SuiteAccess> suites;
    const VideoSegmentSuite* vs = nullptr;
};

TEST_F(ControlsTest, AccountingCatchesLeaksAndBadReleases) {
    // One deliberate mistake and part of the one problem it should cause. The action gets the
    // fixture as an argument, so the lambdas need no captures.
    struct Case {
        const char* what;
        std::function<void(ControlsTest&)> act;
        const char* problem;
    };
    const Case cases[] = {
        {"leaked node", [](ControlsTest& t) { t.host->IssueNodeID("clip"); },
         "1 unreleased node ID:"},
        {"leaked list",
         [](ControlsTest& t) {
             uint32_t id;
             t.vs->AcquireSegments(1, "", &id);
         },
         "1 unreleased segment list:"},
        {"leaked text",
         [](ControlsTest& t) {
             const uint32_t id = t.host->IssueNodeID("clip");
             char* text = nullptr;
             // The text is left unfreed while the node is released, so the text is the only leak.
             t.vs->GetNodeProperty(id, "ClipNode::ClipSpeed", &text);
             t.vs->ReleaseNode(id);
         },
         "1 unreleased property text:"},
        {"node released twice",
         [](ControlsTest& t) {
             const uint32_t id = t.host->IssueNodeID("clip");
             EXPECT_EQ(t.vs->ReleaseNode(id), 0);
             // An ID that has been released is remembered, so a second release is told apart from
             // one of an ID that was never issued, as the next case shows.
             EXPECT_EQ(t.vs->ReleaseNode(id), kBadHandle);
         },
         "second release of node ID"},
        {"unknown node", [](ControlsTest& t) { EXPECT_EQ(t.vs->ReleaseNode(4711), kBadHandle); },
         "release of unknown node ID 4711 (segment suite slot 8)"},
        {"list released twice",
         [](ControlsTest& t) {
             uint32_t id;
             t.vs->AcquireSegments(1, "", &id);
             t.vs->ReleaseSegments(id);
             EXPECT_EQ(t.vs->ReleaseSegments(id), kBadHandle);
         },
         "second release of segment list"},
        {"unknown list", [](ControlsTest& t) { t.vs->ReleaseSegments(0); },
         "release of unknown segment list 0"},
        {"text freed twice",
         [](ControlsTest& t) {
             const uint32_t id = t.host->IssueNodeID("clip");
             char* text = nullptr;
             t.vs->GetNodeProperty(id, "ClipNode::ClipSpeed", &text);
             EXPECT_EQ(t.suites->mm->FreeText(text), 0);
             // The host knows its texts by address, so passing the same pointer again is
             // recognised as a second release.
             EXPECT_EQ(t.suites->mm->FreeText(text), kBadHandle);
             t.vs->ReleaseNode(id);
         },
         "second release of property text"},
        {"foreign text",
         [](ControlsTest& t) {
             // An array on the stack was never handed out by the host, so its address is unknown
             // to the accounting.
             char local[4] = "abc";
             EXPECT_EQ(t.suites->mm->FreeText(local), kBadHandle);
         },
         "release of unknown property text"},
    };
    for (const Case& c : cases) {
        // An ASSERT, because a problem left by an earlier case would spoil the count for this one.
        ASSERT_TRUE(host->Handles().Problems().empty()) << c.what;
        c.act(*this);
        EXPECT_TRUE(HasProblem(c.problem)) << c.what;
        // Exactly one problem: this also shows that the action gave back everything else it took.
        EXPECT_EQ(host->Handles().Problems().size(), 1u) << c.what;
        // Forgets the leak or bad release just made, so that the next case starts with no
        // problems.
        host->ResetAccounting();
    }
}

TEST_F(ControlsTest, FailSlotEveryCallOrTheKthCall) {
    const uint32_t id = host->IssueNodeID("clip");
    int32_t count = 0;
    // A call number of 0 makes every call fail, here with the status -77, until the faults are
    // cleared.
    host->FailSlot(kVideoSegmentSuiteName, kVideoSegmentSuite_GetNodeInputCount, 0, -77);
    EXPECT_EQ(vs->GetNodeInputCount(id, &count), -77);
    EXPECT_EQ(vs->GetNodeInputCount(id, &count), -77);
    // A failed call leaves the caller's output as it was.
    EXPECT_EQ(count, 0);
    host->ClearFaults();
    EXPECT_EQ(vs->GetNodeInputCount(id, &count), 0);

    // A call number of 2 fails the second call only, and with no status given the result is -1.
    host->FailSlot(kVideoSegmentSuiteName, kVideoSegmentSuite_AcquireInputNode, 2);
    int64_t offset;
    uint32_t input[3] = {};
    EXPECT_EQ(vs->AcquireInputNode(id, 0, &offset, &input[0]), 0);
    EXPECT_EQ(vs->AcquireInputNode(id, 0, &offset, &input[1]), -1);
    EXPECT_EQ(input[1], 0u);  // a failed acquisition hands nothing out
    EXPECT_EQ(vs->AcquireInputNode(id, 0, &offset, &input[2]), 0);
    // The clip and the two successful inputs are live. The failed call in between issued no ID, or
    // there would be four.
    EXPECT_EQ(host->Handles().LiveCount(HandleKind::NodeID), 3u);

    // The basic suite's slots fail the same way.
    host->FailSlot("SPBasicSuite", kSPBasicSuite_AcquireSuite, 1, -5);
    const void* table = nullptr;
    EXPECT_EQ(suites->basic->AcquireSuite(kQPixSuiteName, 1, &table), -5);
    EXPECT_EQ(table, nullptr);
    // The failed request still counts as an acquire, so it gets its one release.
    suites->basic->ReleaseSuite(kQPixSuiteName, 1);
    for (uint32_t n : {id, input[0], input[2]})
        vs->ReleaseNode(n);
}

TEST_F(ControlsTest, OmitPropertyEverywhereOrOnOneNode) {
    const uint32_t clip = host->IssueNodeID("clip");
    const uint32_t media = host->IssueNodeID("media");
    // Reports whether the property could be read, and frees the text at once so that repeated
    // reads leave nothing behind.
    const auto read = [&](uint32_t node, const char* key) {
        char* text = nullptr;
        const int32_t status = vs->GetNodeProperty(node, key, &text);
        if (status == 0)
            suites->mm->FreeText(text);
        return status == 0;
    };
    // With two arguments the first is the node's name, and only that node loses the property; the
    // media node's ClipSpeed is still read.
    host->OmitProperty("clip", "ClipNode::ClipSpeed");
    EXPECT_FALSE(read(clip, "ClipNode::ClipSpeed"));
    EXPECT_TRUE(read(media, "ClipNode::ClipSpeed"));
    EXPECT_TRUE(read(clip, "ClipNode::ClipBackwards"));
    // With the key alone the property is missing on every node.
    host->OmitProperty("ClipNode::ClipBackwards");
    EXPECT_FALSE(read(clip, "ClipNode::ClipBackwards"));
    host->ClearFaults();
    EXPECT_TRUE(read(clip, "ClipNode::ClipSpeed"));
    EXPECT_TRUE(read(clip, "ClipNode::ClipBackwards"));
    vs->ReleaseNode(clip);
    vs->ReleaseNode(media);
}

// Takes the size explicitly, because the buffers tested may have no terminator for a string
// function to stop at.
bool HasZero(const char* buffer, size_t size) {
    return std::memchr(buffer, 0, size) != nullptr;
}

TEST_F(ControlsTest, UnterminatedTextsFillTheWholeBuffer) {
    uint32_t list = 0;
    vs->AcquireSegments(1, "", &list);
    const uint32_t clip = host->IssueNodeID("clip");
    // Four spare bytes after the real size show whether a call writes past the end.
    char hash[kSegmentHashBufferSize + 4];
    char type[kNodeTypeNameBufferSize + 4];
    int32_t flags;
    int64_t t;

    host->LeaveTextUnterminated(kVideoSegmentSuiteName, kVideoSegmentSuite_GetSegmentsHash);
    // The 2 limits this to the second call of the slot; the other two controls apply to each call.
    host->LeaveTextUnterminated(kVideoSegmentSuiteName, kVideoSegmentSuite_GetSegmentInfo, 2);
    host->LeaveTextUnterminated(kVideoSegmentSuiteName, kVideoSegmentSuite_GetNodeInfo);

    // Zeroing first gives the checks their meaning: a zero within the size would be a part left
    // unfilled, and a zero just after it shows that nothing was written there.
    std::memset(hash, 0, sizeof hash);
    vs->GetSegmentsHash(list, hash);
    EXPECT_FALSE(HasZero(hash, kSegmentHashBufferSize));
    EXPECT_EQ(hash[kSegmentHashBufferSize], 0);  // and not a byte more

    // The three times are not needed, so they all go to the same variable.
    vs->GetSegmentInfo(list, 0, &t, &t, &t, hash);
    EXPECT_TRUE(HasZero(hash, kSegmentHashBufferSize)) << "only the second call";
    // The first call left a terminated text in the buffer, so it is cleared again before the
    // second.
    std::memset(hash, 0, sizeof hash);
    vs->GetSegmentInfo(list, 0, &t, &t, &t, hash);
    EXPECT_FALSE(HasZero(hash, kSegmentHashBufferSize));
    // The hash is still the segment's in its first 36 characters.
    uint32_t root = 0;
    EXPECT_EQ(vs->AcquireSegmentNode(list, hash, &root), 0);

    std::memset(type, 0, sizeof type);
    std::memset(hash, 0, sizeof hash);
    vs->GetNodeInfo(clip, type, hash, &flags);
    EXPECT_FALSE(HasZero(type, kNodeTypeNameBufferSize));
    EXPECT_EQ(type[kNodeTypeNameBufferSize], 0);
    EXPECT_FALSE(HasZero(hash, kSegmentHashBufferSize));
    // The length is given because the buffer has no terminator; the name is 22 characters long,
    // and what follows it is filler.
    EXPECT_EQ(std::string(type, 22), "RenderableNodeClipImpl");

    host->ClearFaults();
    vs->GetNodeInfo(clip, type, hash, &flags);
    EXPECT_STREQ(type, "RenderableNodeClipImpl");
    for (uint32_t n : {clip, root})
        vs->ReleaseNode(n);
    vs->ReleaseSegments(list);
}

TEST_F(ControlsTest, CallLogRecordsAndCounts) {
    // Drops the calls already logged while the fixture acquired its suites.
    host->ClearCallLog();
    const uint32_t clip = host->IssueNodeID("clip");
    int32_t count;
    vs->GetNodeInputCount(clip, &count);
    // The next ID was not issued, yet the call is logged and counted like a good one.
    vs->GetNodeInputCount(clip + 1, &count);
    const auto log = host->CallLog();
    // Issuing a node ID through the host is no suite call, so only the two calls appear.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].suite, kVideoSegmentSuiteName);
    EXPECT_EQ(log[0].slot, 10);
    EXPECT_EQ(log[0].detail, "node=" + std::to_string(clip));
    EXPECT_EQ(host->CountCalls(kVideoSegmentSuiteName, kVideoSegmentSuite_GetNodeInputCount), 2u);
    // Given a detail text, the count takes only the calls logged with that text.
    EXPECT_EQ(host->CountCalls(kVideoSegmentSuiteName, kVideoSegmentSuite_GetNodeInputCount,
                               "node=" + std::to_string(clip + 1)),
              1u);

    // With the log limited the counts stay complete.
    host->ClearCallLog();
    host->SetCallLogLimit(1);
    for (int i = 0; i < 5; ++i)
        vs->GetNodeInputCount(clip, &count);
    EXPECT_EQ(host->CallLog().size(), 1u);
    // One call is in the log and five are counted, so a count by slot does not come from the
    // entries.
    EXPECT_EQ(host->CountCalls(kVideoSegmentSuiteName, kVideoSegmentSuite_GetNodeInputCount), 5u);
    vs->ReleaseNode(clip);
}

// A call's detail text is made only when the call is logged; counts and faults do not need it.
TEST_F(ControlsTest, DetailTextIsMadeOnlyForLoggedCalls) {
    // Numbers each detail text as it is made, so the text in the log tells which call produced it.
    int made = 0;
    // Enters the call gate directly, without a suite table, and passes the detail as a function
    // that the host may or may not run.
    const auto call = [&] {
        return host->EnterCall(SuiteId::VideoSegment, kVideoSegmentSuite_GetSegmentCount, [&] {
            ++made;
            return "call " + std::to_string(made);
        });
    };
    host->ClearCallLog();
    host->SetCallLogLimit(2);
    for (int i = 0; i < 3; ++i)
        call();
    // Three calls with room for two: the third finds the log full and its text is never made.
    EXPECT_EQ(made, 2);
    EXPECT_EQ(host->CallLog().back().detail, "call 2");

    // Room made by clearing or by a larger limit is used again.
    host->ClearCallLog();
    call();
    EXPECT_EQ(made, 3);
    host->SetCallLogLimit(1);
    // One entry fills a log limited to 1, so this call makes no text. After the limit goes up to 2
    // the next call does, which takes the total from 3 to 4.
    call();
    host->SetCallLogLimit(2);
    call();
    EXPECT_EQ(made, 4);
    ASSERT_EQ(host->CallLog().size(), 2u);
    EXPECT_EQ(host->CallLog()[1].detail, "call 4");

    // Log off: nothing is made, the call is still counted and still fails on request.
    host->SetCallLogLimit(0);
    host->FailSlot(kVideoSegmentSuiteName, kVideoSegmentSuite_GetSegmentCount, 0, -7);
    const CallGate gate = call();
    EXPECT_TRUE(gate.fail);
    EXPECT_EQ(gate.status, -7);
    // Still 4: the call with the log off did not run the function, though the gate reports the
    // requested failure.
    EXPECT_EQ(made, 4);
    // The two entries from before are gone as well, so a limit of 0 also empties the log.
    EXPECT_TRUE(host->CallLog().empty());
    // Four calls since the log was last cleared: one before the limit was lowered, one at limit 1,
    // one at limit 2 and one with the log off.
    EXPECT_EQ(host->CountCalls(kVideoSegmentSuiteName, kVideoSegmentSuite_GetSegmentCount), 4u);
    host->ClearFaults();

    // A plain text still works as the detail.
    host->SetCallLogLimit(10);
    host->EnterCall(SuiteId::VideoSegment, kVideoSegmentSuite_GetSegmentCount, "as it stands");
    EXPECT_EQ(host->CallLog().back().detail, "as it stands");
}

TEST_F(ControlsTest, IssueNodeIDNeedsAKnownName) {
    // An unknown node name throws, so a misspelt name in a test shows at once and does not yield
    // an ID that stands for nothing.
    EXPECT_THROW(host->IssueNodeID("nobody"), std::invalid_argument);
}

}  // namespace
}  // namespace refhost
