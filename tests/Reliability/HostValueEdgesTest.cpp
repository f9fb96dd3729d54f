// Host values at the ends of their ranges, which the random host found to overflow: the
// plug-in's arithmetic on them must stay defined (this build traps undefined behaviour) and
// wrap, and the stand-in host's loader must refuse a number it cannot hold.
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "ReferenceHost/Sequence/SequenceModel.h"
#include "ReferenceHost/Testing/HostFixture.h"
#include "RenderRequest.h"
#include "Kiln/SuiteRegistry.h"
#include "VideoModel/VideoNode.h"
#include "VideoModel/VideoNodeBuilder.h"
#include "HostRender/VideoSegmentRenderSuiteCalls.h"

namespace reliability {
namespace {

// These four limits serve as both inputs and expected results below, so each expectation can be
// checked by hand with two's complement arithmetic.
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

// The expected width is rect[2] - rect[0] and the expected height rect[3] - rect[1], both taken
// modulo 2^32 and read back as int32_t. Plain signed subtraction would be undefined for the first
// three rows.
TEST(HostValueEdges, FrameFormatSizeOfAnAbsurdRectangleWraps) {
    struct Case {
        int32_t rect[4];
        int32_t width;
        int32_t height;
    };
    // Row one: (2^31 - 1) + 2^31 is 2^32 - 1, which reads back as -1. Row two: -2^31 - (2^31 - 1)
    // is 1 - 2^32, which wraps to 1. Row three: the width 2^31 wraps to kMin32, while the height 1
    // - 5 is simply negative and is not clamped. The last row is an ordinary frame that must come
    // out unchanged.
    const Case cases[] = {
        {{kMin32, kMin32, kMax32, kMax32}, -1, -1},
        {{kMax32, 0, kMin32, 0}, 1, 0},
        {{-1, 5, kMax32, 1}, kMin32, -4},
        {{0, 0, 1920, 1080}, 1920, 1080},
    };
    for (const Case& c : cases) {
        RenderRequest request;
        for (int i = 0; i < 4; ++i)
            request.frameRect[i] = c.rect[i];
        const RenderFrameFormat format(request);
        EXPECT_EQ(format.Get()->width, c.width) << c.rect[0] << ".." << c.rect[2];
        EXPECT_EQ(format.Get()->height, c.height) << c.rect[1] << ".." << c.rect[3];
    }
}

// Small documents the loader once let through into overflow, an exception of the JSON
// library or gigabytes of segments: each is refused, naming where.
TEST(HostValueEdges, DocumentsBeyondWhatTheLoaderCanHoldAreRefused) {
    struct Case {
        const char* document;
        const char* pointer;
        const char* expected;
    };
    // Starts, ends and repeats are checked on their results, not just as single numbers:
    // 9223372036854775000 fits 64 bits, but adding 1000 passes 9223372036854775807, and three
    // times 2^62 does too. The segment limit counts across the list: 6000000 repeats pass alone,
    // yet the second such entry brings the total to 12000000, so the error points at segment 1.
    const Case cases[] = {
        {R"({"timelines": [], "version": 2e636})", "/", "expected valid JSON"},
        {R"({"timelines": [{"segments": [{"start": 9223372036854775000, "length": 1000,
            "root": null}]}]})",
         "/timelines/0/segments/0/length", "64-bit ticks"},
        {R"({"timelines": [{"segments": [{"start": -9223372036854775000, "end": 9223372036854775000,
            "root": null}]}]})",
         "/timelines/0/segments/0/end", "64-bit ticks"},
        {R"({"timelines": [{"segments": [{"start": 0, "length": 4611686018427387904,
            "repeat": 3, "root": null}]}]})",
         "/timelines/0/segments/0/repeat", "64-bit ticks"},
        {R"({"timelines": [{"segments": [{"start": 0, "length": 1, "repeat": 100000000,
            "root": null}]}]})",
         "/timelines/0/segments/0/repeat", "a repeat count from 1 to 10000000"},
        {R"({"timelines": [{"segments": [{"start": 0, "length": 1, "repeat": 6000000, "root": null},
            {"start": 0, "length": 1, "repeat": 6000000, "root": null}]}]})",
         "/timelines/0/segments/1/repeat", "at most 10000000 segments"},
    };
    for (const Case& c : cases) {
        // Only DocumentError counts as a refusal; another exception type escapes the handler and
        // fails the test. The pointer must match exactly, the message only has to contain the
        // expected words.
        try {
            refhost::SequenceModel::LoadText(c.document, "edge.json");
            ADD_FAILURE() << "loaded: " << c.document;
        } catch (const refhost::DocumentError& e) {
            EXPECT_EQ(e.Pointer(), c.pointer) << e.what();
            EXPECT_NE(e.Expected().find(c.expected), std::string::npos) << e.what();
        }
    }
}

// Builds a chain of outer, middle and inner in which both links carry the largest 64-bit offset,
// so the sum overflows at the second link. The suite registry is started after the base class has
// made the host and ended before the base class tears down.
class HostTimeEdges : public refhost::HostTest {
protected:
    void SetUp() override {
        refhost::HostTest::SetUp();
        LoadModelText(R"({"nodes": {
            "inner": {"type": "Media"},
            "middle": {"type": "Clip", "inputs": [{"node": {"ref": "inner"}, "offset": 9223372036854775807}]},
            "outer": {"type": "Clip", "inputs": [{"node": {"ref": "middle"}, "offset": 9223372036854775807}]}},
          "timelines": [{"id": 1, "segments": []}]})");
        Kiln::SuiteRegistry::Initialize(host->BasicSuite());
    }
    void TearDown() override {
        Kiln::SuiteRegistry::Terminate();
        refhost::HostTest::TearDown();
    }
};

TEST_F(HostTimeEdges, OffsetsAddUpWithWrapAround) {
    const boost::shared_ptr<VideoNode> outer = CreateVideoNode(1, host->IssueNodeID("outer"), 0);
    ASSERT_TRUE(outer);
    // Each step passes the parent's accumulated offset on, so middle holds 0 + kMax64 and inner
    // adds the same amount again.
    const boost::shared_ptr<VideoNode> middle =
        AcquireInputNode(1, outer->GetNodeID(), 0, outer->GetTimeOffset());
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->GetTimeOffset(), kMax64);
    const boost::shared_ptr<VideoNode> inner =
        AcquireInputNode(1, middle->GetNodeID(), 0, middle->GetTimeOffset());
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->GetTimeOffset(), -2);  // 2 * (2^63 - 1) modulo 2^64

    // Segment time minus the offset, wrapped: neither end of the range traps.
    EXPECT_EQ(middle->MapSegmentTime(kMin64, false), 1);
    // -1 - (2^63 - 1) is exactly -2^63, the last result that still fits; the line above goes
    // beyond it and wraps round to 1.
    EXPECT_EQ(middle->MapSegmentTime(-1, false), kMin64);
    // Subtracting the wrapped offset -2 adds 2, which carries kMax64 past the top to the second
    // lowest value.
    EXPECT_EQ(inner->MapSegmentTime(kMax64, false), kMin64 + 1);
}

}  // namespace
}  // namespace reliability
