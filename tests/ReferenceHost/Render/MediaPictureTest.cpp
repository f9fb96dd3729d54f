// Media layers painted by a media source: which layers are asked for and with what, the
// single layer painted straight in the requested format, mixes blended in R'G'B', the burn-in,
// a failed frame, and byte-identical synthetic pictures for everything the source does not
// handle or finds offline.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MF/MediaFramework.h"
#include "ReferenceHost/Render/MediaPictureSource.h"
#include "ReferenceHost/Render/RenderPicture.h"
#include "ReferenceHost/Sequence/SequenceModel.h"

namespace refhost {
namespace {

using MF::FourCC;
constexpr int64_t kFrame = 10584000000LL;
constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 54;

// "real" names a file, "plain" does not; the fade blends them, the slow layer plays "real" at
// half speed from 10 frames in, 2 frames late.
const char kSequence[] = R"({
  "nodes": {
    "real": {"type": "Media", "properties": {"Host::MediaURL": "real.mov"}},
    "plain": {"type": "Media", "properties": {"Host::Colour": "#204060"}}
  },
  "timelines": [{"id": 1, "segments": [
    {"start": "0f", "end": "10f", "root": {"name": "cut", "type": "Clip",
       "inputs": [{"ref": "real"}]}},
    {"start": "10f", "end": "20f", "root": {"name": "fade", "type": "Transition",
       "inputs": [{"type": "Clip", "inputs": [{"ref": "plain"}]},
                  {"type": "Clip", "inputs": [{"ref": "real"}]}]}},
    {"start": "20f", "end": "30f", "root": {"name": "slow", "type": "Compositor",
       "inputs": [{"node": {"type": "Clip", "timeTransform": {"speed": 0.5, "offset": "10f"},
                            "inputs": [{"ref": "real"}]},
                   "offset": "2f"}]}}]}]})";

// Paints a solid colour (in the layout the code names) for nodes with a URL, and records what
// it was asked for.
class FakeSource : public MediaPictureSource {
public:
    struct Call {
        SequenceModel::NodeIndex node;
        int64_t mediaTime;
        uint32_t code;
        int32_t width, height;
    };

    bool Handles(const SequenceModel& model, SequenceModel::NodeIndex media) const override {
        return model.NodeAt(media).properties.count(kMediaUrlProperty) != 0;
    }
    MediaPaintResult Paint(const SequenceModel&, SequenceModel::NodeIndex media, int64_t mediaTime,
                           int32_t width, int32_t height, uint32_t code, uint8_t* pixels,
                           int32_t rowBytes) noexcept override {
        calls.push_back({media, mediaTime, code, width, height});
        MediaPaintResult result;
        result.outcome = outcome;
        result.message = "real.mov: at 1.000000 s: broken";
        if (outcome == MediaPaint::Painted) {
            uint8_t pixel[4];
            EncodePixel(code, r, g, b, pixel);
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x)
                    std::memcpy(pixels + y * rowBytes + 4 * x, pixel, 4);
            }
        }
        return result;
    }

    MediaPaint outcome = MediaPaint::Painted;
    uint8_t r = 250, g = 10, b = 130;
    std::vector<Call> calls;
};

class MediaPictureTest : public ::testing::Test {
protected:
    void SetUp() override { model = SequenceModel::LoadText(kSequence, "<test>"); }
    SequenceModel::NodeIndex Index(const char* name) const { return *model->FindNode(name); }
    PictureMix Mix(const char* root, int64_t segmentTime) const {
        return NodePictureMix(*model, Index(root), segmentTime, segmentTime, kFrame);
    }
    // PaintPictureMix into a fresh buffer; empty bytes when it fails.
    std::vector<uint8_t> Paint(const PictureMix& mix, MediaPictureSource* source, uint32_t code,
                               bool burnIn = false, std::string* error = nullptr) const {
        std::vector<uint8_t> pixels(kWidth * kHeight * 4, 0x33);
        std::string why;
        if (!PaintPictureMix(mix, model.get(), source, burnIn, kWidth, kHeight, code, pixels.data(),
                             kWidth * 4, &why)) {
            if (error != nullptr)
                *error = why;
            return {};
        }
        return pixels;
    }
    static std::vector<uint8_t> Drawn(const PictureMix& mix, uint32_t code) {
        return RenderPictureMix(mix, kWidth, kHeight, code).bytes;
    }
    std::shared_ptr<const SequenceModel> model;
};

TEST_F(MediaPictureTest, LayersTheSourceDoesNotHandleAreTheSyntheticPictureByteForByte) {
    // A source that handles nothing, and no source at all, draw DrawPictureMix's bytes, for
    // a single layer and a blend, in RGB and Y'CbCr layouts.
    class NothingSource : public FakeSource {
        bool Handles(const SequenceModel&, SequenceModel::NodeIndex) const override {
            return false;
        }
    } nothing;
    FakeSource fake;
    const PictureMix plainFade = Mix("fade", 2 * kFrame);
    ASSERT_EQ(plainFade.layers.size(), 2u);
    for (uint32_t code : {FourCC("bgra"), FourCC("argb"), FourCC("vuya"), FourCC("VUYA")}) {
        for (const PictureMix& mix : {Mix("cut", 3 * kFrame), plainFade}) {
            EXPECT_EQ(Paint(mix, &nothing, code), Drawn(mix, code));
            EXPECT_EQ(Paint(mix, nullptr, code), Drawn(mix, code));
        }
    }
    EXPECT_TRUE(nothing.calls.empty());
    // The fake handles "real" only: the "plain" side of a mix stays synthetic.
    PictureMix plainOnly = plainFade;
    plainOnly.layers.pop_back();
    EXPECT_EQ(Paint(plainOnly, &fake, FourCC("bgra")), Drawn(plainOnly, FourCC("bgra")));
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(MediaPictureTest, ASingleMediaLayerIsPaintedStraightInTheRequestedFormatAtItsMediaTime) {
    // Through the slow layer at segment time 6f: media time 10f + 0.5 * (6f - 2f) = 12f.
    const struct {
        const char* root;
        int64_t segmentTime;
        int64_t mediaTime;
    } cases[] = {{"cut", 3 * kFrame, 3 * kFrame}, {"slow", 6 * kFrame, 12 * kFrame}};
    for (const auto& c : cases) {
        for (uint32_t code : {FourCC("bgra"), FourCC("xrgb"), FourCC("vuyx"), FourCC("vup7")}) {
            SCOPED_TRACE(std::string(c.root) + " " + std::to_string(code));
            FakeSource fake;
            const std::vector<uint8_t> pixels = Paint(Mix(c.root, c.segmentTime), &fake, code);
            ASSERT_EQ(fake.calls.size(), 1u);
            EXPECT_EQ(fake.calls[0].node, Index("real"));
            EXPECT_EQ(fake.calls[0].mediaTime, c.mediaTime);
            EXPECT_EQ(fake.calls[0].code, code);
            EXPECT_EQ(fake.calls[0].width, kWidth);
            EXPECT_EQ(fake.calls[0].height, kHeight);
            uint8_t pixel[4];
            EncodePixel(code, fake.r, fake.g, fake.b, pixel);
            std::vector<uint8_t> solid;
            for (int i = 0; i < kWidth * kHeight; ++i)
                solid.insert(solid.end(), pixel, pixel + 4);
            EXPECT_EQ(pixels, solid);
        }
    }
}

TEST_F(MediaPictureTest, AMixBlendsDecodedAndSyntheticLayersInRgbByShare) {
    const PictureMix mix = Mix("fade", 6 * kFrame);
    ASSERT_EQ(mix.layers.size(), 2u);
    const uint32_t plainShare = mix.layers[0].share, realShare = mix.layers[1].share;
    ASSERT_GT(plainShare, 0u);
    ASSERT_GT(realShare, plainShare);
    FakeSource fake;
    for (uint32_t code : {FourCC("bgra"), FourCC("VUYA")}) {
        fake.calls.clear();
        const std::vector<uint8_t> pixels = Paint(mix, &fake, code);
        ASSERT_EQ(fake.calls.size(), 1u);
        EXPECT_EQ(fake.calls[0].code, FourCC("bgrx"));  // layers are painted in R'G'B'
        // Each output pixel: the rounded share-weighted sum of the plain layer's synthetic
        // R'G'B' and the fake's colour, laid out in `code`.
        PictureLayer whole = mix.layers[0];
        whole.share = kFullShare;
        const Picture plain = RenderPictureMix({{whole}}, kWidth, kHeight, FourCC("bgrx"));
        size_t wrong = 0;
        for (size_t i = 0; i < static_cast<size_t>(kWidth * kHeight); ++i) {
            const auto blend = [&](uint8_t synthetic, uint8_t decoded) {
                return static_cast<uint8_t>(
                    (plainShare * synthetic + realShare * decoded + kFullShare / 2) >> 16);
            };
            uint8_t want[4];
            EncodePixel(code, blend(plain.bytes[4 * i + 2], fake.r),
                        blend(plain.bytes[4 * i + 1], fake.g), blend(plain.bytes[4 * i], fake.b),
                        want);
            wrong += std::memcmp(want, pixels.data() + 4 * i, 4) != 0 ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u) << code;
    }
}

TEST_F(MediaPictureTest, OfflineMediaShowsItsSyntheticPictureAndAFailedFrameFailsTheRender) {
    const PictureMix cut = Mix("cut", 3 * kFrame);
    const PictureMix fade = Mix("fade", 6 * kFrame);
    FakeSource fake;
    fake.outcome = MediaPaint::Offline;
    for (const PictureMix& mix : {cut, fade}) {
        for (uint32_t code : {FourCC("bgra"), FourCC("vuya")})
            EXPECT_EQ(Paint(mix, &fake, code), Drawn(mix, code));
    }
    EXPECT_EQ(fake.calls.size(), 4u);

    fake.outcome = MediaPaint::Failed;
    for (const PictureMix& mix : {cut, fade}) {
        std::string error;
        EXPECT_TRUE(Paint(mix, &fake, FourCC("bgra"), false, &error).empty());
        EXPECT_EQ(error, "real.mov: at 1.000000 s: broken");
    }
}

TEST_F(MediaPictureTest, TheBurnInDrawsTheLabelBoxOverTheDecodedPicture) {
    const PictureMix cut = Mix("cut", 3 * kFrame);
    FakeSource fake;
    const std::vector<uint8_t> plain = Paint(cut, &fake, FourCC("bgra"));
    const std::vector<uint8_t> burnt = Paint(cut, &fake, FourCC("bgra"), true);
    std::vector<uint8_t> want = plain;
    ASSERT_TRUE(DrawPictureLabel(cut.layers[0].content, kWidth, kHeight, FourCC("bgra"),
                                 want.data(), kWidth * 4));
    EXPECT_EQ(burnt, want);
    EXPECT_NE(burnt, plain);
    // The label is the synthetic picture's own: where it is drawn, the bytes are the same.
    const std::vector<uint8_t> synthetic = Drawn(cut, FourCC("bgra"));
    size_t labelPixels = 0, matching = 0;
    for (size_t i = 0; i < burnt.size(); i += 4) {
        if (std::memcmp(&burnt[i], &plain[i], 4) == 0)
            continue;
        ++labelPixels;
        matching += std::memcmp(&burnt[i], &synthetic[i], 4) == 0 ? 1 : 0;
    }
    EXPECT_GT(labelPixels, 100u);
    EXPECT_EQ(matching, labelPixels);
}

}  // namespace
}  // namespace refhost
