// Property reading through the stand-in host: defaults, each reader's conversion and its
// release of the host text, and the getters that combine reads.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostResults.h"
#include "VideoModel/PropertyKeys.h"
#include "VideoModelFixture.h"

namespace videomodeltest {
namespace {

// The bare nodes serve the default values. The Test keys hold texts at the edges of the
// conversions: Low is one below the int32 minimum, Big is the uint32 maximum and Huge is one above
// it. The text with trailing spaces shows whether a reader trims.
const char kModel[] = R"({
  "nodes": {
    "bareClip": {"type": "Clip"},
    "bareMedia": {"type": "Media"},
    "values": {"type": "Media", "properties": {
      "Test::Two": "2", "Test::Zero": "0", "Test::Word": "yes", "Test::Empty": "",
      "Test::Big": "4294967295", "Test::Low": "-2147483649", "Test::MinusOne": "-1",
      "Test::Huge": "4294967296", "Test::Int64": "-9000000000", "Test::Double": " 2.5e1x",
      "Test::Text": "Grün  ", "Test::Name": "Cross Dissolve"}},
    "remapped": {"type": "Clip", "properties": {"ClipNode::TimeRemapping": ""}}
  },
  "timelines": []
})";

// For tests that share the model above. Tests that build their own model use VideoModelTest
// directly.
class PropertyReading : public VideoModelTest {
protected:
    void SetUp() override {
        // The override replaces the base version, so the base setup has to be called explicitly,
        // and before the model is loaded.
        VideoModelTest::SetUp();
        LoadModelText(kModel);
    }
};

// Every getter must give a usable value when the host has no such property. Speeds become 1, the
// pixel aspect ratio 1:1 and the frame hold time the unset marker, while flags, IDs and rates
// become false or 0.
TEST_F(PropertyReading, MissingPropertiesGiveDefaultsAndNoTextRelease) {
    const boost::shared_ptr<VideoNode> clip = Node("bareClip");
    const boost::shared_ptr<VideoNode> media = Node("bareMedia");
    ASSERT_TRUE(clip && media);

    EXPECT_EQ(clip->GetClipSpeed(), 1.0);
    EXPECT_EQ(media->GetMediaClipSpeed(), 1.0);
    EXPECT_FALSE(clip->GetClipBackwards());
    EXPECT_FALSE(clip->HasTimeRemapping());
    EXPECT_FALSE(media->GetAdjustmentMediaIsOpaque());
    EXPECT_TRUE(media->GetFilterMatchName().empty());
    EXPECT_TRUE(media->GetTransitionMatchName().empty());
    EXPECT_EQ(media->GetStreamFrameRate(), 0);
    EXPECT_EQ(media->GetStreamFieldType(), 0);
    EXPECT_FALSE(media->IsStreamRollCrawl());
    EXPECT_FALSE(media->IsMediaOffline());
    EXPECT_FALSE(media->IsMediaPending());
    EXPECT_FALSE(media->GetStreamIgnoreAlpha());
    EXPECT_FALSE(media->GetStreamInvertAlpha());
    EXPECT_FALSE(media->NeedsFieldProcessing());
    EXPECT_EQ(media->GetSelectedMulticamTrackTimelineID(), 0);
    EXPECT_EQ(media->GetNestedSequenceTimelineID(), 0);
    EXPECT_EQ(media->GetStreamFrameVidSubType(), 0);
    // Preset to 5 to show that this getter sets the track to 0 even as it reports failure. The
    // plain property readers below leave the caller's value alone.
    int32_t track = 5;
    EXPECT_EQ(media->GetSelectedMulticamTrack(track), kResultFailure);
    EXPECT_EQ(track, 0);

    const auto* clipNode = dynamic_cast<const VideoClipNode*>(clip.get());
    ASSERT_NE(clipNode, nullptr);
    EXPECT_EQ(clipNode->GetFrameHoldTime(), kUnsetTickTime);
    EXPECT_FALSE(clipNode->HasFrameHold());
    const auto* mediaNode = dynamic_cast<const VideoMediaNode*>(media.get());
    ASSERT_NE(mediaNode, nullptr);
    EXPECT_EQ(mediaNode->GetFrameRect(), (FrameRect{{0, 0, 0, 0}}));
    EXPECT_EQ(mediaNode->GetPixelAspectRatio(), zubmediatypes::PixelAspectRatio(1, 1));
    EXPECT_EQ(mediaNode->GetScaleToFramePolicy(), 0);

    // A lower bound, to prove that the defaults follow from asking the host and not from skipping
    // the reads.
    EXPECT_GT(host->CountCalls(kSegments, 15), 20u);
    // Slot 11 hands a property text back to the host. No text was received here, so none may be
    // returned.
    EXPECT_EQ(host->CountCalls(kMemory, 11), 0u);
}

// One reader call: "<status> <value>" with the value preset to a marker.
using ReadFn = std::function<std::string(const VideoNode&, const char*)>;

// Joins status and value so that one text comparison checks both. A status other than 0 or
// kResultFailure shows as "status?" and matches no expected text.
template <class T>
std::string Show(int32_t status, const T& value) {
    std::ostringstream out;
    out << (status == 0 ? "ok " : status == kResultFailure ? "failed " : "status? ") << value;
    return out.str();
}

// The preset is true, so "ok false" proves that the reader wrote the value and "failed true" that
// it left it alone. The other readers use presets in the same way.
const ReadFn kBool = [](const VideoNode& n, const char* key) {
    bool v = true;
    const int32_t s = n.GetBoolProperty(key, v);
    return Show(s, v ? "true" : "false");
};
const ReadFn kInt32 = [](const VideoNode& n, const char* key) {
    int32_t v = -5;
    const int32_t s = n.GetInt32Property(key, v);
    return Show(s, v);
};
const ReadFn kUInt32 = [](const VideoNode& n, const char* key) {
    uint32_t v = 5;
    const int32_t s = n.GetUInt32Property(key, v);
    return Show(s, v);
};
const ReadFn kInt64 = [](const VideoNode& n, const char* key) {
    int64_t v = -5;
    const int32_t s = n.GetInt64Property(key, v);
    return Show(s, v);
};
const ReadFn kDouble = [](const VideoNode& n, const char* key) {
    double v = -5.5;
    const int32_t s = n.GetDoubleProperty(key, v);
    return Show(s, v);
};
// The brackets make trailing spaces and an empty text visible in the result.
const ReadFn kString = [](const VideoNode& n, const char* key) {
    std::string v = "preset";
    const int32_t s = n.GetStringProperty(key, v);
    return Show(s, "[" + v + "]");
};
const ReadFn kImmutable = [](const VideoNode& n, const char* key) {
    zubcore::ImmutableString v = zubcore::ImmutableString::CreateDynamic("preset");
    const int32_t s = n.GetImmutableStringProperty(key, v);
    return Show(s, std::string("[") + v.c_str() + "]");
};

// The expected text has the form that Show produces, with the reader's preset as the value when
// the property is missing.
struct ReadCase {
    const char* key;
    const ReadFn* reader;
    const char* expected;
};

// Values out of range are clamped: 4294967295 read as int32 gives 2147483647, and 4294967296 read
// as uint32 gives 4294967295. "-1" read as uint32 wraps to 4294967295. Number parsing skips the
// leading space and stops at the first character that does not fit, so " 2.5e1x" is 25 and "yes"
// is 0, still with status ok.
const ReadCase kReads[] = {
    {"Test::Two", &kBool, "ok true"},
    {"Test::Zero", &kBool, "ok false"},
    {"Test::Word", &kBool, "ok false"},
    {"Test::Missing", &kBool, "failed true"},
    {"Test::Big", &kInt32, "ok 2147483647"},
    {"Test::Low", &kInt32, "ok -2147483648"},
    {"Test::Word", &kInt32, "ok 0"},
    {"Test::Missing", &kInt32, "failed -5"},
    {"Test::MinusOne", &kUInt32, "ok 4294967295"},
    {"Test::Huge", &kUInt32, "ok 4294967295"},
    {"Test::Missing", &kUInt32, "failed 5"},
    {"Test::Int64", &kInt64, "ok -9000000000"},
    {"Test::Missing", &kInt64, "failed -5"},
    {"Test::Double", &kDouble, "ok 25"},
    {"Test::Missing", &kDouble, "failed -5.5"},
    {"Test::Text", &kString, "ok [Grün  ]"},
    {"Test::Empty", &kString, "ok []"},
    {"Test::Missing", &kString, "failed [preset]"},
    {"Test::Name", &kImmutable, "ok [Cross Dissolve]"},
    {"Test::Missing", &kImmutable, "failed [preset]"},
};

// Runs each reader on one key and checks the converted value, the single property request and the
// return of the text.
TEST_F(PropertyReading, EachReaderConvertsAndGivesTheTextBack) {
    const boost::shared_ptr<VideoNode> node = Node("values");
    ASSERT_TRUE(node);
    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(c.key);
        host->ClearCallLog();
        const std::string got = (*c.reader)(*node, c.key);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(host->CountCalls(kSegments, 15), 1u);
        // A text is handed back exactly when one was received.
        EXPECT_EQ(host->CountCalls(kMemory, 11), got.rfind("ok", 0) == 0 ? 1u : 0u);
    }
}

// The remapped clip has the key with an empty value, so a check for a non-empty text would wrongly
// report no remapping.
TEST_F(PropertyReading, TimeRemappingIsPresenceOfTheKeyEvenWhenEmpty) {
    EXPECT_TRUE(Node("remapped")->HasTimeRemapping());
    EXPECT_FALSE(Node("bareClip")->HasTimeRemapping());
}

// Flags read by NeedsFieldProcessing, in the order it reads them.
const char* const kFieldKeys[] = {
    kMediaNode_StreamReverseFieldDominance,
    kMediaNode_DeinterlaceAlways,
    kMediaNode_RemoveFlicker,
    kMediaNode_InterlaceConsecutiveFrames,
};

// The values follow the order of kFieldKeys, and each row needs all four entries because the test
// reads them by index.
struct FieldCase {
    std::vector<const char*> values;  // texts of the four flags; null = property absent
    bool expected;
    size_t keysAsked;
};

// In the third row the first flag is "0" and the second "2", which counts as true, so two keys are
// asked. An absent flag acts like "0" and reading goes on to the next. Only a row without a true
// flag gives false, after all four.
const FieldCase kFieldCases[] = {
    {{nullptr, nullptr, nullptr, nullptr}, false, 4},
    {{"1", "1", "1", "1"}, true, 1},
    {{"0", "2", nullptr, nullptr}, true, 2},
    {{nullptr, "0", "1", "1"}, true, 3},
    {{"0", "0", "0", "1"}, true, 4},
    {{"0", "0", "0", "0"}, false, 4},
};

TEST_F(VideoModelTest, NeedsFieldProcessingStopsAtTheFirstTrueFlag) {
    refhost::SequenceModel::Builder builder;
    for (const FieldCase& c : kFieldCases) {
        refhost::SequenceModel::Node node;
        // The node count before the node is added equals its row, giving n0, n1 and so on, the
        // names used for lookup below.
        node.name = "n" + std::to_string(builder.NodeCount());
        node.typeName = "RenderableNodeMediaImpl";
        for (size_t i = 0; i < 4; ++i) {
            // A null entry leaves the property out of the node altogether, which is not the same
            // as storing "0".
            if (c.values[i] != nullptr)
                node.properties[kFieldKeys[i]] = c.values[i];
        }
        builder.AddNode(std::move(node));
    }
    host->SetModel(builder.Build());

    for (size_t row = 0; row < std::size(kFieldCases); ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        const FieldCase& c = kFieldCases[row];
        const boost::shared_ptr<VideoNode> node = Node("n" + std::to_string(row));
        // Creating a media node already reads properties, so those keys are cleared before the
        // getter runs.
        host->ClearCallLog();
        EXPECT_EQ(node->NeedsFieldProcessing(), c.expected);
        // The first keysAsked entries of kFieldKeys. Comparing whole lists checks the order of the
        // reads as well as where they stop.
        const std::vector<std::string> expectedKeys(std::begin(kFieldKeys),
                                                    std::begin(kFieldKeys) + c.keysAsked);
        EXPECT_EQ(KeysAsked(), expectedKeys);
    }
}

// The title also serves as the node's name in the model, so each row needs its own.
struct MediaCase {
    const char* title;
    std::vector<std::pair<const char*, const char*>> properties;
    int32_t policy;
    // Whether the older yes or no key is read at all, which happens only if the policy key is
    // missing.
    bool sizeKeyAsked;
    FrameRect rect;
    zubmediatypes::PixelAspectRatio par;
};

// The size key gives policy 1 for true and 0 for false. A policy key that is present wins even
// with the value 0, so its presence decides and not its value. The frame rectangle starts at 0, 0
// and takes width and height as its right and bottom.
const MediaCase kMediaCases[] = {
    {"neither scale key", {}, 0, true, {{0, 0, 0, 0}}, {1, 1}},
    {"only size, true", {{kMediaNode_ClipScaleToFrameSize, "1"}}, 1, true, {{0, 0, 0, 0}}, {1, 1}},
    {"only size, false", {{kMediaNode_ClipScaleToFrameSize, "0"}}, 0, true, {{0, 0, 0, 0}}, {1, 1}},
    {"policy wins",
     {{kMediaNode_ClipScaleToFramePolicy, "3"}, {kMediaNode_ClipScaleToFrameSize, "1"}},
     3,
     false,
     {{0, 0, 0, 0}},
     {1, 1}},
    {"policy 0 present",
     {{kMediaNode_ClipScaleToFramePolicy, "0"}, {kMediaNode_ClipScaleToFrameSize, "1"}},
     0,
     false,
     {{0, 0, 0, 0}},
     {1, 1}},
    {"frame format",
     {{kMediaNode_StreamFrameWidth, "1920"},
      {kMediaNode_StreamFrameHeight, "1080"},
      {kMediaNode_StreamPixelAspectRatioNum, "10"},
      {kMediaNode_StreamPixelAspectRatioDen, "11"},
      {kMediaNode_ClipScaleToFramePolicy, "2"}},
     2,
     false,
     {{0, 0, 1920, 1080}},
     {10, 11}},
};

// The media node collects its frame format and scale policy while it is created, so the getters
// below return stored values.
TEST_F(VideoModelTest, MediaNodeReadsFrameFormatAndScalePolicyAtCreation) {
    refhost::SequenceModel::Builder builder;
    for (const MediaCase& c : kMediaCases) {
        refhost::SequenceModel::Node node;
        node.name = c.title;
        node.typeName = "RenderableNodeMediaImpl";
        for (const auto& property : c.properties)
            node.properties[property.first] = property.second;
        builder.AddNode(std::move(node));
    }
    host->SetModel(builder.Build());

    for (const MediaCase& c : kMediaCases) {
        SCOPED_TRACE(c.title);
        // Cleared before the creation and not after it, because the reads to be checked happen
        // inside it.
        host->ClearCallLog();
        const boost::shared_ptr<VideoNode> node = Node(c.title);
        const auto* media = dynamic_cast<const VideoMediaNode*>(node.get());
        ASSERT_NE(media, nullptr);
        EXPECT_EQ(media->GetScaleToFramePolicy(), c.policy);
        EXPECT_EQ(media->GetFrameRect(), c.rect);
        EXPECT_EQ(media->GetPixelAspectRatio(), c.par);
        const std::vector<std::string> keys = KeysAsked();
        // Counting the key shows more than the policy value could: in the row with policy 0,
        // reading the size key and ignoring it would give the same policy.
        EXPECT_EQ(std::count(keys.begin(), keys.end(), kMediaNode_ClipScaleToFrameSize),
                  c.sizeKeyAsked ? 1 : 0);
    }
}

}  // namespace
}  // namespace videomodeltest
