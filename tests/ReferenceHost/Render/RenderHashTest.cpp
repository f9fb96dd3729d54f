// Render-suite slots 15 and 17: the hash of the frame a node or operator renders for a request.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReferenceHost/Testing/HostFixture.h"
#include "SuiteAccess.h"

namespace refhost {
namespace {

// The clip's two media inputs differ in name alone, so they can show that the node itself counts
// in a hash. Its operator list has an entry with no flags, one with flags 1 and a null: positions
// 1 and 2 can be hashed, while position 3 is the null and has to be refused.
const char kSequence[] = R"({"timelines": [{"id": 1, "segments": [
    {"start": 0, "end": 10, "root": {"name": "clip", "type": "Clip",
        "inputs": [{"name": "media", "type": "Media"}, {"name": "twin", "type": "Media"}],
        "operators": [{"type": "Effect"}, {"type": "Effect", "flags": 1}, null]}}]}]})";

// The defaults form a request that succeeds once a node is set; a test copies it and changes one
// value at a time.
struct Request {
    int32_t renderID = 3;
    uint32_t node = 0;
    int32_t position = 1;  // operators only
    int64_t time = 1000;
    int64_t segmentTime = 500;
    int64_t frameDuration = 10584000000LL;
    int32_t width = 1920;
    int32_t height = 1080;
    uint32_t parNumerator = 1;
    uint32_t parDenominator = 1;
    // The number of entries has to match the descriptor's format count, which is 2 below. A test
    // that changes the length of the list sets the count as well.
    std::vector<uint32_t> codes = {0x41595556u, 0};
    FrameFormatDescriptor format{nullptr, 2, 1920, 1080, 1, 1, 7, 9, 0, 7, 0};
    uint8_t hostFlag = 0;
};

// SetUp loads the sequence before it asks for node IDs, which are issued by node name. HashNode
// and HashOperator turn a Request into a suite call and fold the outcome into one string, so a
// test can compare hashes and failures alike.
class RenderHashTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        LoadModelText(kSequence);
        suites = std::make_unique<SuiteAccess>(*host);
        clip = host->IssueNodeID("clip");
        media = host->IssueNodeID("media");
        twin = host->IssueNodeID("twin");
    }
    void TearDown() override {
        // The IDs go back through the suites, so this has to run before the suites are reset and
        // before the host is torn down.
        for (uint32_t id : {clip, media, twin})
            suites->vs->ReleaseNode(id);
        suites.reset();
        HostTest::TearDown();
    }

    // The hash text, or "status <n>" when the call fails.
    std::string HashNode(Request r) {
        // The pointer is set here, on the by-value copy: that copy has its own vector, and a
        // pointer taken earlier would still lead to the caller's codes.
        r.format.pixelFormats = r.codes.data();
        // One byte more than the call may use, filled with 'x', so that a write past
        // kRenderHashBufferSize shows up in the check after the call.
        char buffer[kRenderHashBufferSize + 1];
        std::memset(buffer, 'x', sizeof buffer);
        const int32_t status = suites->rs->HashNode(
            r.renderID, r.node, r.time, r.segmentTime, r.frameDuration, r.width, r.height,
            r.parNumerator, r.parDenominator, &r.format, r.hostFlag, buffer);
        if (status != 0)
            return "status " + std::to_string(status);
        EXPECT_EQ(buffer[kRenderHashBufferSize], 'x');
        // The length is bounded because the text may fill the whole buffer without a terminating
        // zero.
        return std::string(buffer, strnlen(buffer, kRenderHashBufferSize));
    }
    std::string HashOperator(Request r) {
        r.format.pixelFormats = r.codes.data();
        char buffer[kRenderHashBufferSize];
        const int32_t status = suites->rs->HashOperator(
            r.renderID, r.node, 0, r.position, r.time, r.segmentTime, r.frameDuration, r.width,
            r.height, r.parNumerator, r.parDenominator, 0, &r.format, r.hostFlag, buffer);
        if (status != 0)
            return "status " + std::to_string(status);
        return std::string(buffer, strnlen(buffer, kRenderHashBufferSize));
    }

    std::unique_ptr<SuiteAccess> suites;
    uint32_t clip = 0, media = 0, twin = 0;
};

TEST_F(RenderHashTest, EveryPartOfTheRequestCountsButTheRenderID) {
    Request base;
    base.node = media;
    const std::string reference = HashNode(base);
    ASSERT_EQ(reference.size(), 36u);
    // In the 8-4-4-4-12 grouping of a 36-character UUID the last dash stands at index 23.
    EXPECT_EQ(reference[23], '-');

    const struct {
        const char* what;
        std::function<void(Request&)> change;
    } differing[] = {
        {"node with equal content", [&](Request& r) { r.node = twin; }},
        {"time", [](Request& r) { r.time += 1; }},
        {"segment time", [](Request& r) { r.segmentTime = 0; }},
        {"frame duration", [](Request& r) { r.frameDuration = 8475667200LL; }},
        {"width", [](Request& r) { r.width = 960; }},
        {"height", [](Request& r) { r.height = 540; }},
        {"aspect numerator", [](Request& r) { r.parNumerator = 2; }},
        {"aspect denominator", [](Request& r) { r.parDenominator = 2; }},
        {"format code", [](Request& r) { r.codes[0] = 0x61726762u; }},
        {"format list",
         [](Request& r) {
             // List and count change together; HashNode fetches the data pointer afresh, so the
             // reassigned vector is the one that gets read.
             r.codes = {0x41595556u, 0x37787576u, 0};
             r.format.pixelFormatCount = 3;
         }},
        {"descriptor size", [](Request& r) { r.format.width = 960; }},
        {"descriptor aspect", [](Request& r) { r.format.parNumerator = 2; }},
        {"descriptor value", [](Request& r) { r.format.formatValueA = 1; }},
        {"host flag", [](Request& r) { r.hostFlag = 1; }},
    };
    for (const auto& c : differing) {
        // Each change starts from the untouched base, so a differing hash can only come from that
        // one change.
        Request r = base;
        c.change(r);
        EXPECT_NE(HashNode(r), reference) << c.what;
    }

    // The render ID, the descriptor's address and the ID handed out do not count.
    Request r = base;
    r.renderID = 99;
    EXPECT_EQ(HashNode(r), reference);
    Request copy = base;  // its own code array and descriptor
    EXPECT_EQ(HashNode(copy), reference);
    // This ID is extra to the three that TearDown releases, so the test releases it itself.
    const uint32_t second = host->IssueNodeID("media");
    r.node = second;
    EXPECT_EQ(HashNode(r), reference);
    suites->vs->ReleaseNode(second);
    // One reference, 14 changed requests and the three equal ones make 18 calls.
    EXPECT_EQ(host->CountCalls(kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuite_HashNode),
              18u);
}

TEST_F(RenderHashTest, OperatorsHashByOwnerAndPosition) {
    Request r;
    r.node = clip;
    const std::string first = HashOperator(r);
    ASSERT_EQ(first.size(), 36u);
    EXPECT_EQ(HashOperator(r), first);
    r.position = 2;
    EXPECT_NE(HashOperator(r), first);
    r.position = 1;
    r.time = 2000;
    EXPECT_NE(HashOperator(r), first);
    r.time = 1000;
    EXPECT_NE(HashNode(r), first) << "the clip's own frame is another frame";
    // 0 and -1 lie below the first position, 3 is the null entry and 4 is past the end of the
    // list.
    for (int bad : {0, 3, 4, -1}) {
        r.position = bad;
        EXPECT_EQ(HashOperator(r), "status " + std::to_string(kBadHandle)) << bad;
    }
    r.position = 1;
    r.node = media;  // has no operators
    EXPECT_EQ(HashOperator(r), "status " + std::to_string(kBadHandle));
    // Refused calls count too: four that succeed, four bad positions and the node without
    // operators make 9. The HashNode call in between is counted under its own slot.
    EXPECT_EQ(host->CountCalls(kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuite_HashOperator),
              9u);
}

TEST_F(RenderHashTest, FailuresAndControls) {
    Request r;
    r.node = 999;
    EXPECT_EQ(HashNode(r), "status " + std::to_string(kBadHandle));
    r.node = media;
    r.format.pixelFormatCount = -1;
    EXPECT_EQ(HashNode(r), "status " + std::to_string(kBadHandle));
    // The count is put back so that the hash taken as good below comes from a valid request.
    r.format.pixelFormatCount = 2;
    char buffer[kRenderHashBufferSize];
    EXPECT_EQ(suites->rs->HashNode(0, media, 0, 0, 0, 1, 1, 1, 1, nullptr, 0, buffer), kBadHandle);

    const std::string good = HashNode(r);
    // The fault is armed for the second call from here with status -9: the first call still
    // succeeds, and so does the third.
    host->FailSlot(kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuite_HashNode, 2, -9);
    EXPECT_EQ(HashNode(r), good);
    EXPECT_EQ(HashNode(r), "status -9");
    EXPECT_EQ(HashNode(r), good);
    // Without a call number and a status, the very next call fails, with -1.
    host->FailSlot(kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuite_HashOperator);
    r.node = clip;
    EXPECT_EQ(HashOperator(r), "status -1");

    host->ClearFaults();
    host->LeaveTextUnterminated(kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuite_HashNode);
    r.node = media;
    // The helper sets this pointer only in its own copy, so the direct call below needs it set
    // here.
    r.format.pixelFormats = r.codes.data();
    // Zeroed first, so that finding no zero afterwards proves the call wrote every byte of the
    // buffer.
    std::memset(buffer, 0, sizeof buffer);
    ASSERT_EQ(suites->rs->HashNode(r.renderID, r.node, r.time, r.segmentTime, r.frameDuration,
                                   r.width, r.height, 1, 1, &r.format, 0, buffer),
              0);
    EXPECT_EQ(std::memchr(buffer, 0, sizeof buffer), nullptr);
    // The length is given because there is no terminator to stop at; the first 36 characters are
    // still the normal hash.
    EXPECT_EQ(std::string(buffer, 36), good);
}

}  // namespace
}  // namespace refhost
