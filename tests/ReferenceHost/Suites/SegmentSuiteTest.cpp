// Every slot of the segment suite, and the memory manager's, over a small sequence.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ReferenceHost/Testing/HostFixture.h"
#include "SuiteAccess.h"

namespace refhost {
namespace {

// Calls the video segment suite through its function table over one small sequence loaded from
// text. A timeline ID leads to a segment list, a segment's hash to its root node, and a node to
// its inputs, operators, properties and times; the answers are compared with the loaded model or
// with literal values. Lists and nodes are IDs that the tests release, and property texts go back
// through the memory manager. Many refused calls get outputs preset to odd values, which must
// survive. Null entries, a segment without a root and an empty timeline supply the edge cases.
const char kSequence[] = R"({"timelines": [
  {"id": 7, "name": "Main", "frame": [2, 4, 1282, 724], "pixelAspectRatio": [10, 11],
   "frameRate": "25", "fieldType": 2,
   "segments": [
     {"start": 100, "end": 1100, "offset": 5, "root": {
        "name": "clip", "type": "Clip", "flags": 3,
        "properties": {"ClipNode::ClipSpeed": 1.5, "ClipNode::FrameHoldFilters": true, "Text": "a b"},
        "timeTransform": {"speed": 2, "offset": 10},
        "inputs": [{"node": {"name": "media", "type": "Media", "timeTransform": {"hold": 42}},
                    "offset": 300},
                   null],
        "operators": [{"name": "fx", "type": "Effect"}, null]}},
     {"start": 1100, "end": 1200, "root": null}]},
  {"id": 8, "segments": []}]})";

class SegmentSuiteTest : public HostTest {
protected:
    // The base class goes first because the suite access is built from its host. vs is only
    // borrowed from suites.
    void SetUp() override {
        HostTest::SetUp();
        model = LoadModelText(kSequence);
        suites = std::make_unique<SuiteAccess>(*host);
        vs = suites->vs;
    }
    // Reverse order of SetUp: the suite access was built over *host, so it is dropped before the
    // base class tears down.
    void TearDown() override {
        suites.reset();
        HostTest::TearDown();
    }

    uint32_t AcquireList(uint32_t timeline = 7) {
        uint32_t id = 0;
        EXPECT_EQ(vs->AcquireSegments(timeline, "", &id), 0);
        return id;
    }
    // Returns the text by which AcquireSegmentNode finds a segment. The zeroed buffer keeps the
    // returned string empty if the call fails without writing, so a failure shows up as a failed
    // expectation and not as a read of stray bytes.
    std::string SegmentHash(uint32_t list, int index) {
        int64_t s, e, o;
        char hash[kSegmentHashBufferSize] = {};
        EXPECT_EQ(vs->GetSegmentInfo(list, index, &s, &e, &o, hash), 0);
        return hash;
    }
    // Goes from index to hash to node, since the suite has no lookup of a root by index. The node
    // ID belongs to the caller, who releases it separately from the list.
    uint32_t AcquireRoot(uint32_t list, int index = 0) {
        uint32_t node = 0;
        EXPECT_EQ(vs->AcquireSegmentNode(list, SegmentHash(list, index).c_str(), &node), 0);
        return node;
    }
    std::string NodeHash(uint32_t node) {
        char type[kNodeTypeNameBufferSize];
        char hash[kSegmentHashBufferSize];
        int32_t flags = 0;
        EXPECT_EQ(vs->GetNodeInfo(node, type, hash, &flags), 0);
        return hash;
    }
    // Looks the name up in the model loaded by SetUp, even after a test has loaded another one.
    // The result of FindNode is dereferenced unchecked, so the name must exist in kSequence.
    const SequenceModel::Node& ModelNode(const char* name) {
        return model->NodeAt(*model->FindNode(name));
    }

    // A test that calls LoadModelText again and drops the result leaves this pointer on the first
    // sequence, which the comparisons with older nodes rely on.
    std::shared_ptr<const SequenceModel> model;
    std::unique_ptr<SuiteAccess> suites;
    const VideoSegmentSuite* vs = nullptr;
};

TEST_F(SegmentSuiteTest, SequencePropertiesPerTimeline) {
    int32_t rect[4];
    int32_t num = 0, den = 0, field = 0;
    int64_t duration = 0;
    ASSERT_EQ(vs->GetVideoSequenceProperties(7, rect, &num, &den, &duration, &field), 0);
    EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), (std::vector<int32_t>{2, 4, 1282, 724}));
    EXPECT_EQ(num, 10);
    EXPECT_EQ(den, 11);
    // Ticks per frame at 25 frames per second: 10160640000 * 25 = 254016000000 ticks per second.
    EXPECT_EQ(duration, 10160640000LL);
    EXPECT_EQ(field, 2);
    ASSERT_EQ(vs->GetVideoSequenceProperties(8, rect, &num, &den, &duration, &field), 0);
    // Timeline 8 gives only an ID and no segments, so these are the defaults. The duration below
    // is 254016000000 / 24, that is 24 frames per second on the same tick scale, and the pixels
    // are square.
    EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), (std::vector<int32_t>{0, 0, 1920, 1080}));
    EXPECT_EQ(duration, 10584000000LL);
    EXPECT_EQ(num, 1);
    num = 99;
    // The sequence has no timeline 9. The call is refused and num keeps the 99 set just before.
    EXPECT_EQ(vs->GetVideoSequenceProperties(9, rect, &num, &den, &duration, &field), kBadHandle);
    EXPECT_EQ(num, 99);
}

TEST_F(SegmentSuiteTest, ListsAreAcquiredThroughEachVariantAndRecorded) {
    uint32_t a = 0, b = 0, c = 0, missing = 5;
    EXPECT_EQ(vs->AcquireSegments(7, "first", &a), 0);
    EXPECT_EQ(vs->AcquireSegmentsForTopLevel(7, nullptr, &b), 0);
    // The three variants are given a text, a null and an empty qualifier in turn, so that the log
    // can be checked for telling null from empty.
    EXPECT_EQ(vs->AcquireSegmentsForNested(8, "", &c), 0);
    EXPECT_EQ(vs->AcquireSegmentsForNested(99, "nested", &missing), kBadHandle);
    EXPECT_EQ(missing, 5u);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);

    const auto log = host->SegmentListAcquisitions();
    // Three successful calls and the refused one: a failure is logged too, with its result and a
    // list ID of 0.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].variant, 0);
    EXPECT_EQ(log[0].qualifier, "first");
    EXPECT_EQ(log[0].segmentsID, a);
    EXPECT_EQ(log[1].variant, 1);
    EXPECT_TRUE(log[1].qualifierNull);
    EXPECT_EQ(log[2].variant, 2);
    EXPECT_EQ(log[2].timelineID, 8u);
    EXPECT_FALSE(log[2].qualifierNull);
    EXPECT_EQ(log[3].result, kBadHandle);
    EXPECT_EQ(log[3].segmentsID, 0u);
    EXPECT_EQ(host->CountCalls(kVideoSegmentSuiteName,
                               kVideoSegmentSuite_AcquireSegmentsForTopLevel, "qualifier=(null)"),
              1u);

    // List c comes from timeline 8, which has no segments. An empty list is still a valid handle,
    // and starting from -1 shows that the 0 was really written.
    int32_t count = -1;
    EXPECT_EQ(vs->GetSegmentCount(c, &count), 0);
    EXPECT_EQ(count, 0);
    for (uint32_t id : {a, b, c})
        EXPECT_EQ(vs->ReleaseSegments(id), 0);
}

TEST_F(SegmentSuiteTest, ListHashCountAndSegments) {
    const uint32_t list = AcquireList();
    char hash[kSegmentHashBufferSize];
    // With the buffer full of x, the comparison below holds only if the slot writes its own
    // terminator.
    std::memset(hash, 'x', sizeof hash);
    ASSERT_EQ(vs->GetSegmentsHash(list, hash), 0);
    EXPECT_EQ(std::string(hash), model->Timelines()[0].hash);

    int32_t count = 0;
    ASSERT_EQ(vs->GetSegmentCount(list, &count), 0);
    EXPECT_EQ(count, 2);
    // The second segment names no offset in the sequence text and must report 0.
    const struct {
        int index;
        int64_t start, end, offset;
    } cases[] = {{0, 100, 1100, 5}, {1, 1100, 1200, 0}};
    for (const auto& c : cases) {
        int64_t s = 0, e = 0, o = 0;
        ASSERT_EQ(vs->GetSegmentInfo(list, c.index, &s, &e, &o, hash), 0);
        EXPECT_EQ(s, c.start);
        EXPECT_EQ(e, c.end);
        EXPECT_EQ(o, c.offset);
        const auto& segment = model->Timelines()[0].segments[static_cast<size_t>(c.index)];
        // The length is given explicitly, so the comparison takes exactly 36 characters and does
        // not depend on a terminator in the model's array.
        EXPECT_EQ(std::string(hash), std::string(segment.hash.data(), 36));
    }
    // The valid indices are 0 and 1, so these lie just outside on either side. One variable serves
    // as all three time outputs, so a write through any of them would disturb the 77.
    for (int bad : {-1, 2}) {
        int64_t s = 77;
        EXPECT_EQ(vs->GetSegmentInfo(list, bad, &s, &s, &s, hash), kBadHandle);
        EXPECT_EQ(s, 77);
    }
    EXPECT_EQ(vs->GetSegmentCount(list + 100, &count), kBadHandle);
    EXPECT_EQ(vs->ReleaseSegments(list), 0);
    // A released list is gone.
    EXPECT_EQ(vs->GetSegmentCount(list, &count), kBadHandle);
}

TEST_F(SegmentSuiteTest, SegmentRootsAreFreshIDsForTheSameNode) {
    const uint32_t list = AcquireList();
    const std::string segmentHash = SegmentHash(list, 0);
    uint32_t first = 0, second = 0;
    ASSERT_EQ(vs->AcquireSegmentNode(list, segmentHash.c_str(), &first), 0);
    ASSERT_EQ(vs->AcquireSegmentNode(list, segmentHash.c_str(), &second), 0);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(NodeHash(first), ModelNode("clip").hash);
    EXPECT_EQ(NodeHash(second), ModelNode("clip").hash);

    // The root-less segment hands out ID 0; an unknown hash is refused.
    uint32_t none = 9;
    EXPECT_EQ(vs->AcquireSegmentNode(list, SegmentHash(list, 1).c_str(), &none), 0);
    EXPECT_EQ(none, 0u);
    uint32_t untouched = 9;
    EXPECT_EQ(vs->AcquireSegmentNode(list, "00000000-0000-0000-0000-000000000000", &untouched),
              kBadHandle);
    EXPECT_EQ(untouched, 9u);
    // Only the 36 characters count, whatever follows them in the caller's buffer.
    char unterminated[kSegmentHashBufferSize];
    // Filling with # first leaves no terminator after the 36 copied characters, so a slot that
    // read on to a zero byte would not match the segment.
    std::memset(unterminated, '#', sizeof unterminated);
    std::memcpy(unterminated, segmentHash.data(), 36);
    uint32_t third = 0;
    EXPECT_EQ(vs->AcquireSegmentNode(list, unterminated, &third), 0);

    // Each acquire is paired with its own release, although all three IDs stand for the same node.
    // The root-less segment gave ID 0, which needs none.
    for (uint32_t id : {first, second, third})
        EXPECT_EQ(vs->ReleaseNode(id), 0);
    EXPECT_EQ(vs->ReleaseSegments(list), 0);
}

TEST_F(SegmentSuiteTest, NodeInfo) {
    const uint32_t list = AcquireList();
    const uint32_t clip = AcquireRoot(list);
    char type[kNodeTypeNameBufferSize];
    char hash[kSegmentHashBufferSize];
    int32_t flags = 0;
    ASSERT_EQ(vs->GetNodeInfo(clip, type, hash, &flags), 0);
    // The sequence text says only "Clip"; the suite reports the full implementation name.
    EXPECT_STREQ(type, "RenderableNodeClipImpl");
    EXPECT_EQ(std::string(hash), ModelNode("clip").hash);
    EXPECT_EQ(flags, 3);
    flags = 5;
    EXPECT_EQ(vs->GetNodeInfo(clip + 1000, type, hash, &flags), kBadHandle);
    EXPECT_EQ(flags, 5);
    // After its release the ID must be refused just like one that was never issued.
    vs->ReleaseNode(clip);
    EXPECT_EQ(vs->GetNodeInfo(clip, type, hash, &flags), kBadHandle);
    vs->ReleaseSegments(list);
}

TEST_F(SegmentSuiteTest, LongTypeNamesAreCutToTheBuffer) {
    // The text is 300 characters long, of which 255 and a terminator must arrive.
    const std::string longName(300, 'T');
    LoadModelText(R"({"timelines": [{"segments": [{"start": 0, "end": 1, "root":
        {"name": "n", "typeName": ")" +
                  longName + R"("}}]}]})");
    // Issues an ID directly by node name in the model just loaded, without acquiring a list or
    // segment first. It is released through the suite like any other.
    const uint32_t node = host->IssueNodeID("n");
    // The eight extra bytes keep their x and would show a write past the size the suite is meant
    // to respect.
    char type[kNodeTypeNameBufferSize + 8];
    std::memset(type, 'x', sizeof type);
    char hash[kSegmentHashBufferSize];
    int32_t flags;
    ASSERT_EQ(vs->GetNodeInfo(node, type, hash, &flags), 0);
    EXPECT_EQ(std::string(type), longName.substr(0, 255));
    EXPECT_EQ(type[kNodeTypeNameBufferSize], 'x');  // nothing written past the buffer
    vs->ReleaseNode(node);
}

TEST_F(SegmentSuiteTest, InputsAndOperators) {
    const uint32_t list = AcquireList();
    const uint32_t clip = AcquireRoot(list);
    int32_t count = 0;
    ASSERT_EQ(vs->GetNodeInputCount(clip, &count), 0);
    // The null entry counts as well: one real input and one null make 2, and the same goes for the
    // operators. Acquiring the null entry is what fails, further down.
    EXPECT_EQ(count, 2);
    ASSERT_EQ(vs->GetNodeOperatorCount(clip, &count), 0);
    EXPECT_EQ(count, 2);

    int64_t offset = 0;
    uint32_t media = 0, again = 0;
    ASSERT_EQ(vs->AcquireInputNode(clip, 0, &offset, &media), 0);
    EXPECT_EQ(offset, 300);
    ASSERT_EQ(vs->AcquireInputNode(clip, 0, &offset, &again), 0);
    EXPECT_NE(media, again);
    EXPECT_EQ(NodeHash(media), ModelNode("media").hash);
    ASSERT_EQ(vs->GetNodeInputCount(media, &count), 0);
    EXPECT_EQ(count, 0);

    uint32_t fx = 0;
    ASSERT_EQ(vs->AcquireOperatorNode(clip, 0, &fx), 0);
    EXPECT_EQ(NodeHash(fx), ModelNode("fx").hash);

    // Absent entries and indices out of range write nothing.
    for (int index : {1, 2, -1}) {
        uint32_t none = 77;
        offset = 55;
        EXPECT_EQ(vs->AcquireInputNode(clip, index, &offset, &none), kBadHandle) << index;
        EXPECT_EQ(vs->AcquireOperatorNode(clip, index, &none), kBadHandle) << index;
        EXPECT_EQ(none, 77u);
        EXPECT_EQ(offset, 55);
    }
    for (uint32_t id : {clip, media, again, fx})
        EXPECT_EQ(vs->ReleaseNode(id), 0);
    vs->ReleaseSegments(list);
}

TEST_F(SegmentSuiteTest, PropertiesAreFreshTextsGivenBackThroughTheMemoryManager) {
    const uint32_t clip = host->IssueNodeID("clip");
    // Values of different kinds all come out as text: the number 1.5 as "1.5", true as "1", and a
    // string unchanged.
    const struct {
        const char* key;
        const char* text;
    } cases[] = {
        {"ClipNode::ClipSpeed", "1.5"}, {"ClipNode::FrameHoldFilters", "1"}, {"Text", "a b"}};
    for (const auto& c : cases) {
        char* first = nullptr;
        char* second = nullptr;
        ASSERT_EQ(vs->GetNodeProperty(clip, c.key, &first), 0) << c.key;
        ASSERT_EQ(vs->GetNodeProperty(clip, c.key, &second), 0) << c.key;
        EXPECT_STREQ(first, c.text);
        // Two requests for one key must give separate texts, so each pointer is freed once on its
        // own.
        EXPECT_NE(first, second);
        EXPECT_EQ(suites->mm->FreeText(first), 0);
        EXPECT_EQ(suites->mm->FreeText(second), 0);
    }
    // The variable's own address serves as a recognisable non-null preset, so both a null and a
    // new text written by the refused call would be noticed.
    char* value = reinterpret_cast<char*>(&value);
    EXPECT_EQ(vs->GetNodeProperty(clip, "ClipNode::ClipBackwards", &value), kBadHandle);
    EXPECT_EQ(value, reinterpret_cast<char*>(&value));
    // The loop asks for each key twice, and the filter keeps just the calls for Text.
    EXPECT_EQ(
        host->CountCalls(kVideoSegmentSuiteName, kVideoSegmentSuite_GetNodeProperty, "key=Text"),
        2u);
    vs->ReleaseNode(clip);
}

TEST_F(SegmentSuiteTest, TimeTransformsPerNode) {
    const struct {
        const char* node;
        int64_t in, out;
    } cases[] = {{"clip", 100, 210}, {"clip", -5, 0}, {"media", 1000, 42}, {"fx", 1234, 1234}};
    for (const auto& c : cases) {
        const uint32_t id = host->IssueNodeID(c.node);
        int64_t out = c.in;
        EXPECT_EQ(vs->TransformNodeTime(id, c.in, &out), 0);
        EXPECT_EQ(out, c.out) << c.node << " " << c.in;
        vs->ReleaseNode(id);
    }
    int64_t out = 3;
    EXPECT_EQ(vs->TransformNodeTime(12345, 9, &out), kBadHandle);
    EXPECT_EQ(out, 3);
}

TEST_F(SegmentSuiteTest, ListsAndNodesKeepTheModelTheyCameFrom) {
    const uint32_t oldList = AcquireList();
    const uint32_t oldClip = AcquireRoot(oldList);
    // The new sequence reuses timeline ID 7 but has one segment instead of two, so the counts
    // below tell which model a list reads.
    LoadModelText(R"({"timelines": [{"id": 7, "segments": [
        {"start": 0, "end": 5, "root": {"type": "Media"}}]}]})");
    const uint32_t newList = AcquireList();
    int32_t count = 0;
    vs->GetSegmentCount(oldList, &count);
    EXPECT_EQ(count, 2);
    vs->GetSegmentCount(newList, &count);
    EXPECT_EQ(count, 1);
    // The old node must still answer from the first sequence, which is also the one ModelNode
    // searches.
    EXPECT_EQ(NodeHash(oldClip), ModelNode("clip").hash);
    char a[kSegmentHashBufferSize], b[kSegmentHashBufferSize];
    vs->GetSegmentsHash(oldList, a);
    vs->GetSegmentsHash(newList, b);
    EXPECT_STRNE(a, b);
    vs->ReleaseNode(oldClip);
    vs->ReleaseSegments(oldList);
    vs->ReleaseSegments(newList);
}

}  // namespace
}  // namespace refhost
