// Frame keys against the stand-in host's hash queries, and request time mapping.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FrameKeyFixture.h"
#include "MF/MediaFramework.h"
#include "zubcore/MixHash.h"

namespace framework_test {
namespace {

using MF::FourCC;
using zubcore::Guid;

const std::vector<uint32_t> kList709 = {FourCC("VUYA"), FourCC("vux7"), FourCC("vup7"),
                                        FourCC("bgra"), FourCC("argb"), FourCC("bgrx"),
                                        FourCC("xrgb"), FourCC("bgrp"), FourCC("prgb")};
const std::vector<uint32_t> kList601 = {FourCC("vuya"), FourCC("vuyx"), FourCC("vuyp"),
                                        FourCC("bgra"), FourCC("argb"), FourCC("bgrx"),
                                        FourCC("xrgb"), FourCC("bgrp"), FourCC("prgb")};

int64_t ClipMapped(const RenderRequest& r) {
    return r.segmentTime - kClipOffset + kHostTransformShift;
}

// The subtree key written out from its definition: the hash of the name and the 37 bytes,
// its bytes b0..b15 laid out as b0 b1 b2 b3 | b6 b7 | b4 b5 | b11 b10 b9 b8 b15 b14 b13 b12
// (the groups little-endian).
Guid ExpectedSubtreeKey(const std::string& hostText37) {
    zubcore::MixHash h;
    h.byteCount = 17;
    zubcore::MixHash::MixInData(h, "SubtreeRenderNode", 17);
    h.byteCount += 37;
    zubcore::MixHash::MixInData(h, hostText37.data(), 37);
    uint8_t b[16];
    std::memcpy(b, &h, 16);
    const uint8_t layout[16] = {b[0],  b[1],  b[2], b[3], b[6],  b[7],  b[4],  b[5],
                                b[11], b[10], b[9], b[8], b[15], b[14], b[13], b[12]};
    Guid g;
    std::memcpy(&g, layout, 16);
    return g;
}

struct DescriptorCase {
    bool acceptFormatList;
    uint32_t requested;
    const std::vector<uint32_t>* expected;  // null: the requested code and 0
};

TEST_F(FrameKeyTest, PlainKeyIsTheHostTextForTheRequestedFormats) {
    const DescriptorCase cases[] = {
        {false, FourCC("bgra"), nullptr},  {false, FourCC("VUYA"), nullptr},
        {true, FourCC("VUYA"), &kList709}, {true, FourCC("vup7"), &kList709},
        {true, FourCC("vuya"), &kList601}, {true, FourCC("bgra"), &kList601},
    };
    auto clip = Video("clip", kClipOffset);
    auto* node = Node<PlainNode>(clip);
    for (const DescriptorCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.requested << " list " << c.acceptFormatList);
        RenderRequest r = Request(3);
        r.pixelFormat = static_cast<int32_t>(c.requested);
        r.acceptFormatList = c.acceptFormatList;
        const std::vector<uint32_t> codes =
            c.expected ? *c.expected : std::vector<uint32_t>{c.requested, 0};

        boost::shared_ptr<FrameStore> fresh(new FrameStore);
        const Guid key = node->GetFrameKey(r, fresh);
        const std::string text = HostText(clip->GetNodeID(), r, ClipMapped(r),
                                          Descriptor(r, codes.data(), int32_t(codes.size())));
        EXPECT_EQ(key, Guid::StringToGUID(text.c_str(), 36));
        EXPECT_FALSE(key.IsNull());
    }
}

TEST_F(FrameKeyTest, KeyIsRememberedForNodeAndTime) {
    auto clip = Video("clip", kClipOffset);
    auto* a = Node<PlainNode>(clip);
    auto* b = Node<PlainNode>(clip);
    RenderRequest r = Request(5);

    const Guid first = a->GetFrameKey(r, store);
    EXPECT_EQ(HashCalls(15), 1u);
    EXPECT_EQ(host->CountCalls(kVideoSegmentRenderSuiteName, 15,
                               "segmentTime=" + std::to_string(ClipMapped(r))),
              1u);
    EXPECT_EQ(a->GetFrameKey(r, store), first);
    // Another segment time at the same time still answers the remembered key.
    RenderRequest shifted = r;
    shifted.segmentTime += zubmediatypes::kFrameDuration24;
    EXPECT_EQ(a->GetFrameKey(shifted, store), first);
    EXPECT_EQ(HashCalls(15), 1u);

    // Another time, or another node, asks again.
    RenderRequest later = Request(6);
    EXPECT_NE(a->GetFrameKey(later, store), first);
    EXPECT_EQ(b->GetFrameKey(r, store), first);
    EXPECT_EQ(HashCalls(15), 3u);
    // The memo lives in the store: a new store asks again.
    boost::shared_ptr<FrameStore> other(new FrameStore);
    EXPECT_EQ(a->GetFrameKey(r, other), first);
    EXPECT_EQ(HashCalls(15), 4u);
}

TEST_F(FrameKeyTest, SubtreeKeyHashesTheHostTextUnderItsOwnName) {
    auto clip = Video("clip", kClipOffset);
    auto* plain = Node<PlainNode>(clip);
    auto* subtree = Node<SubtreeNode>(clip);
    auto* derived = Node<DerivedSubtreeNode>(clip);
    const RenderRequest r = Request(2);
    const std::string text =
        HostText(clip->GetNodeID(), r, ClipMapped(r),
                 Descriptor(r, std::vector<uint32_t>{FourCC("bgra"), 0}.data(), 2));

    const Guid plainKey = plain->GetFrameKey(r, store);
    const Guid subtreeKey = subtree->GetFrameKey(r, store);
    EXPECT_EQ(plainKey, Guid::StringToGUID(text.c_str(), 36));
    EXPECT_EQ(subtreeKey, ExpectedSubtreeKey(text));
    EXPECT_NE(subtreeKey, plainKey);
    // Subclasses of a subtree are subtrees too.
    EXPECT_EQ(derived->GetFrameKey(r, store), subtreeKey);
}

TEST_F(FrameKeyTest, FailedOrImpossibleHashGivesTheZeroKeyUnremembered) {
    auto clip = Video("clip", kClipOffset);
    auto* node = Node<PlainNode>(clip);
    const RenderRequest r = Request(1);

    host->FailSlot(kVideoSegmentRenderSuiteName, 15, 1);
    EXPECT_TRUE(node->GetFrameKey(r, store).IsNull());
    Guid remembered;
    EXPECT_FALSE(store->FindFrameKey(node->GetIdentity(), r.time, &remembered));
    const Guid key = node->GetFrameKey(r, store);
    EXPECT_FALSE(key.IsNull());
    EXPECT_EQ(HashCalls(15), 2u);

    // No video node: nothing to hash, nothing asked.
    auto* empty = Node<PlainNode>(boost::shared_ptr<VideoNode>());
    EXPECT_TRUE(empty->GetFrameKey(r, store).IsNull());
    EXPECT_EQ(HashCalls(15), 2u);
}

TEST_F(FrameKeyTest, EffectOperatorIsHashedThroughItsOwner) {
    auto clip = Video("clip", kClipOffset);
    auto effect = Operator(clip, "fx2", 2);
    auto* node = Node<SubtreeNode>(effect);
    const RenderRequest r = Request(4);

    EXPECT_FALSE(node->GetFrameKey(r, store).IsNull());
    // Effect path: the time minus the offset, without the host transform.
    const std::string detail = "owner=" + std::to_string(clip->GetNodeID()) +
                               " position=3 time=" + std::to_string(r.time) +
                               " segmentTime=" + std::to_string(r.segmentTime - kClipOffset);
    EXPECT_EQ(host->CountCalls(kVideoSegmentRenderSuiteName, 17, detail), 1u);
    EXPECT_EQ(HashCalls(15), 0u);

    // Another operator of the same owner is another frame.
    auto other = Operator(clip, "fx0", 0);
    EXPECT_NE(Node<SubtreeNode>(other)->GetFrameKey(r, store), node->GetFrameKey(r, store));

    // An operator without owner cannot be named to the host.
    auto orphan = Video("fx1", kClipOffset);
    EXPECT_TRUE(Node<PlainNode>(orphan)->GetFrameKey(r, store).IsNull());
    EXPECT_EQ(HashCalls(17), 2u);
}

TEST_F(FrameKeyTest, RequestTimeMapping) {
    auto clip = Video("clip", kClipOffset);
    auto effect = Operator(clip, "fx0", 0);
    auto heldClip = Video("heldclip", kClipOffset);
    auto heldEffect = Operator(heldClip, "heldfx0", 0);
    const int64_t t = 50000;
    const int64_t mediaLocal = t - kClipOffset - kMediaInputOffset;

    const struct {
        const char* name;
        boost::shared_ptr<VideoNode> video;
        bool effectPath;
        int64_t expected;
    } cases[] = {
        {"clip through the host transform", clip, false, t - kClipOffset + kHostTransformShift},
        {"effect on the effect path", effect, true, t - kClipOffset},
        // Outside the effect path an effect is evaluated at its clip's media.
        {"effect as its media", effect, false, mediaLocal + kHostTransformShift},
        // ... unless the clip holds a frame: then the effect itself, not held.
        {"effect of a held clip", heldEffect, false, t - kClipOffset + kHostTransformShift},
        {"no video node", boost::shared_ptr<VideoNode>(), false, t},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Node<PlainNode>(c.video)->MapRequestTime(t, c.effectPath), c.expected);
    }
}

TEST_F(FrameKeyTest, OwningMediaIsFoundOnceAndKept) {
    auto clip = Video("clip", kClipOffset);
    auto* onEffect = Node<PlainNode>(Operator(clip, "fx1", 1));
    auto* onClip = Node<PlainNode>(clip);

    const size_t before = host->CallLog().size();
    boost::shared_ptr<VideoNode> media = onEffect->GetOwningMedia();
    ASSERT_TRUE(media);
    EXPECT_EQ(media->GetKind(), VideoNodeKind::Media);
    EXPECT_EQ(media->GetParent(), clip);
    const size_t afterFirst = host->CallLog().size();
    EXPECT_GT(afterFirst, before);
    EXPECT_EQ(onEffect->GetOwningMedia(), media);
    EXPECT_EQ(host->CallLog().size(), afterFirst) << "owning media looked up again";

    // A node whose video node has no parent has no owning media.
    EXPECT_FALSE(onClip->GetOwningMedia());
}

}  // namespace
}  // namespace framework_test
