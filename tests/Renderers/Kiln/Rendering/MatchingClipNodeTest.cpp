// Which clips the matching clip node takes: every test of its Initialize, in one table.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "Kiln/MatchingClipNode.h"
#include "RenderingFixture.h"
#include "VideoModel/VideoNodeBuilder.h"

namespace rendering_test {
namespace {

using refhost::SequenceModel;
using Properties = std::map<std::string, std::string>;

// Selects what Initialize receives: the media reached through its clip, the same media looked up
// directly, the clip node, or an empty pointer. The first two differ only in whether the clip's
// properties take part in the decision.
enum class Given { ClipMedia, MediaWithoutClip, ClipItself, Nothing };

// One row of the table. Rows are positional aggregates, so the order of the fields matters, and
// the defaults describe an accepted clip: a row can end at its last field that differs.
struct ClipCase {
    const char* name;
    Properties clip;
    // Laid over MatchingMedia(), so a row names just the properties that differ from a matching
    // medium.
    Properties media;
    int32_t sequenceFieldType = 0;
    bool accelerated = false;
    Given given = Given::ClipMedia;
    // Status Initialize must return: 0 when the node takes the clip, -1 when it declines.
    int32_t expected = 0;
};

// The media the requirements match: 64x36, square pixels, the sequence's frame rate.
Properties MatchingMedia() {
    return {{"MediaNode::StreamFrameWidth", std::to_string(kWidth)},
            {"MediaNode::StreamFrameHeight", std::to_string(kHeight)},
            {"MediaNode::StreamPixelAspectRatioNum", "1"},
            {"MediaNode::StreamPixelAspectRatioDen", "1"},
            {"MediaNode::StreamFrameRate", std::to_string(kFrame)}};
}

// Builds a model of two nodes, the clip reading the media as its input. The media is added first
// because the clip's input needs the index AddNode returns.
std::shared_ptr<const SequenceModel> ModelFor(const ClipCase& c) {
    SequenceModel::Builder b("matching-clip");
    SequenceModel::Node media;
    media.name = "media";
    media.typeName = "RenderableNodeMediaImpl";
    media.properties = MatchingMedia();
    // Assignment by key replaces a matching value or adds a new property: a row's StreamFrameWidth
    // of "65" takes the place of the 64, while MediaIsOffline is added.
    for (const auto& p : c.media)
        media.properties[p.first] = p.second;
    const auto mediaIndex = b.AddNode(media);
    SequenceModel::Node clip;
    clip.name = "clip";
    clip.typeName = "RenderableNodeClipImpl";
    clip.properties = c.clip;
    clip.inputs.push_back({mediaIndex, 0});
    b.AddNode(clip);
    return b.Build();
}

// The rows using this key pin down when field orders clash. Media 1 against sequence 0 and media 2
// against sequence 1 are declined. Media 1 against sequence 3 and media 2 against 2 are taken, and
// so are media values 0, 3 and 4 against sequence 1.
const char* const kFieldTypeKey = "MediaNode::StreamFieldType";

// Sizes are compared after applying the pixel aspect: 48 wide at 4:3 gives 48 * 4 / 3 = 64 and is
// taken, while 64 wide at 4:3 gives about 85 and is declined. A frame hold at time "0" still
// counts as a hold. The pending row sets several disqualifying values at once, accelerated
// renderer included, and must still return 0, so the pending test has to come before the others.
const ClipCase kCases[] = {
    {"matching clip", {}, {}},
    {"accelerated renderer active", {}, {}, 0, true, Given::ClipMedia, -1},
    {"not a media node", {}, {}, 0, false, Given::ClipItself, -1},
    {"no video node", {}, {}, 0, false, Given::Nothing, -1},
    {"pending media beats every other test",
     {{"ClipNode::ClipSpeed", "2"}},
     {{"MediaNode::MediaIsPending", "1"},
      {"MediaNode::MediaIsOffline", "1"},
      {"MediaNode::StreamFrameRate", "1"},
      {"MediaNode::StreamFrameWidth", "7"}},
     0,
     true},
    {"media without clip skips the clip's tests",
     {{"ClipNode::ClipSpeed", "2"}},
     {},
     0,
     false,
     Given::MediaWithoutClip},
    {"double speed", {{"ClipNode::ClipSpeed", "2.0"}}, {}, 0, false, Given::ClipMedia, -1},
    {"speed not a number", {{"ClipNode::ClipSpeed", "nan"}}, {}, 0, false, Given::ClipMedia, -1},
    {"reversed", {{"ClipNode::ClipBackwards", "1"}}, {}, 0, false, Given::ClipMedia, -1},
    {"time remapping", {{"ClipNode::TimeRemapping", "1"}}, {}, 0, false, Given::ClipMedia, -1},
    {"frame hold", {{"ClipNode::FrameHoldAtTime", "0"}}, {}, 0, false, Given::ClipMedia, -1},
    {"other frame rate",
     {},
     {{"MediaNode::StreamFrameRate", std::to_string(zubmediatypes::kFrameDuration25)}},
     0,
     false,
     Given::ClipMedia,
     -1},
    {"ignore alpha", {}, {{"MediaNode::StreamIgnoreAlpha", "1"}}, 0, false, Given::ClipMedia, -1},
    {"invert alpha", {}, {{"MediaNode::StreamInvertAlpha", "1"}}, 0, false, Given::ClipMedia, -1},
    {"field processing",
     {},
     {{"MediaNode::DeinterlaceAlways", "1"}},
     0,
     false,
     Given::ClipMedia,
     -1},
    {"other size", {}, {{"MediaNode::StreamFrameWidth", "65"}}, 0, false, Given::ClipMedia, -1},
    {"other pixel aspect, same square frame",
     {},
     {{"MediaNode::StreamFrameWidth", "48"},
      {"MediaNode::StreamPixelAspectRatioNum", "4"},
      {"MediaNode::StreamPixelAspectRatioDen", "3"}}},
    {"other pixel aspect, other square frame",
     {},
     {{"MediaNode::StreamPixelAspectRatioNum", "4"}, {"MediaNode::StreamPixelAspectRatioDen", "3"}},
     0,
     false,
     Given::ClipMedia,
     -1},
    {"scale to frame",
     {},
     {{"MediaNode::ClipScaleToFramePolicy", "1"}},
     0,
     false,
     Given::ClipMedia,
     -1},
    {"field order differs", {}, {{kFieldTypeKey, "1"}}, 0, false, Given::ClipMedia, -1},
    {"field order against progressive sequence", {}, {{kFieldTypeKey, "1"}}, 3},
    {"same field order", {}, {{kFieldTypeKey, "2"}}, 2},
    {"opposite field order", {}, {{kFieldTypeKey, "2"}}, 1, false, Given::ClipMedia, -1},
    {"unknown media field order", {}, {{kFieldTypeKey, "0"}}, 1},
    {"progressive media", {}, {{kFieldTypeKey, "3"}}, 1},
    {"media of any field order", {}, {{kFieldTypeKey, "4"}}, 1},
    {"roll and crawl", {}, {{"MediaNode::StreamIsRollCrawl", "1"}}, 0, false, Given::ClipMedia, -1},
    {"offline", {}, {{"MediaNode::MediaIsOffline", "1"}}, 0, false, Given::ClipMedia, -1},
};

class MatchingClipNodeTest : public RenderingTest {};

TEST_F(MatchingClipNodeTest, InitializeAcceptsOnlyMatchingClips) {
    for (const ClipCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Has to precede the node lookups below, which find their nodes by name in this row's
        // model.
        host->SetModel(ModelFor(c));
        // Assigned for every row, so that an accelerated row does not affect the ones after it.
        backends.accelerated->activeID = c.accelerated ? "5A4E12A1-0B4C-4B1D-9F0E-7C4D2B1A9E33"
                                                       : "00000000-0000-0000-0000-000000000000";
        boost::shared_ptr<VideoNode> videoNode;
        switch (c.given) {
            case Given::ClipMedia:
                videoNode = MediaOf("clip");
                break;
            case Given::MediaWithoutClip:
                videoNode = Node("media");
                break;
            case Given::ClipItself:
                videoNode = Node("clip");
                break;
            // Leaves `videoNode` empty; Initialize must answer -1 for it.
            case Given::Nothing:
                break;
        }
        RenderRequirements requirements = MakeRequirements();
        requirements.fieldType = c.sequenceFieldType;

        // A fresh node for each row, so nothing an earlier Initialize stored can influence the
        // result.
        InterfaceRef<IRenderNode> node = CreateNodeOf<Kiln::MatchingClipNode>();
        bool needsHostRender = false;
        EXPECT_EQ(node->Initialize(videoNode, requirements, needsHostRender), c.expected);
        // Checked for declined rows as well: whatever the status, Initialize must not turn this
        // flag on.
        EXPECT_FALSE(needsHostRender);
    }
}

}  // namespace
}  // namespace rendering_test
