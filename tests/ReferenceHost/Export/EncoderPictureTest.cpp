// Encoder pictures filled from V U Y A or BGRA: the planes hold the Y'CbCr each layout means, in
// the writer's range and depth, and both paths decode to the colours they were given.
#include "ReferenceHost/Export/EncoderPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ExportTestSupport.h"
#include "ReferenceHost/Export/MovieWriter.h"
#include "ReferenceHost/Export/PictureState.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace refhost::exporting {
namespace {

using exporttest::kHeight;
using exporttest::kWidth;

// One encoder set-up and the pixel format its pictures must have. The name labels the test
// instance and failure traces, so it must be unique and hold only letters, digits and underscores.
// The profile is read only for ProRes and DNxHR.
struct Case {
    const char* name;
    const char* extension;
    VideoCodec codec;
    const char* profile;
    ColorRange range;
    AVPixelFormat format;
};

// Between them the cases cover chroma blocks of 2x2 pixels (4:2:0), 2x1 (4:2:2) and single pixels
// (4:4:4), at 8 and 10 bits. One case is full range, which takes different arithmetic in the tests
// below.
const Case kCases[] = {
    {"h264_limited", ".mp4", VideoCodec::H264, "", ColorRange::Limited, AV_PIX_FMT_YUV420P},
    {"h264_full", ".mp4", VideoCodec::H264, "", ColorRange::Full, AV_PIX_FMT_YUV420P},
    {"prores_hq", ".mov", VideoCodec::ProRes, "hq", ColorRange::Limited, AV_PIX_FMT_YUV422P10LE},
    {"prores_4444", ".mov", VideoCodec::ProRes, "4444", ColorRange::Limited,
     AV_PIX_FMT_YUV444P10LE},
    {"dnxhr_sq", ".mov", VideoCodec::DnxHR, "dnxhr_sq", ColorRange::Limited, AV_PIX_FMT_YUV422P},
};

ExportSettings SettingsOf(const Case& c) {
    ExportSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.codec = c.codec;
    settings.range = c.range;
    settings.preset = "veryfast";
    settings.crf = 0;  // lossless: the decoded picture is the one encoded
    // The profile is copied only for the codec it belongs to; H.264 cases keep the default of both
    // profile fields.
    if (c.codec == VideoCodec::ProRes)
        settings.proresProfile = c.profile;
    if (c.codec == VideoCodec::DnxHR)
        settings.dnxhrProfile = c.profile;
    return settings;
}

// 8-bit studio-range BT.709 Y'CbCr of an R'G'B' colour, from the matrix itself.
void ToVuya(const uint8_t rgb[3], uint8_t out[4]) {
    // The divisors are 2 * (1 - 0.2126) and 2 * (1 - 0.0722), which bring the colour differences
    // to -0.5..0.5. Pure red has y = 0.2126, so V = 128 + 224 * 0.5 = 240, U rounds to 102 and Y =
    // 62.56 rounds to 63. The bytes are stored in the order V, U, Y, A.
    const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    out[0] = static_cast<uint8_t>(std::lround(128 + 224 * (r - y) / 1.5748));
    out[1] = static_cast<uint8_t>(std::lround(128 + 224 * (b - y) / 1.8556));
    out[2] = static_cast<uint8_t>(std::lround(16 + 219 * y));
    out[3] = 255;
}

// GoogleTest builds a new fixture for each test instance, so each case writes into its own scratch
// folder.
class EncoderPictureTest : public ::testing::TestWithParam<Case> {
protected:
    exporttest::ScratchFolder folder_;
};

// Fills one picture and inspects its planes directly, with nothing encoded, so a mismatch comes
// from the fill and not from a codec.
TEST_P(EncoderPictureTest, VuyaFillsLumaAsIsAndChromaAsTheMeanOfEachBlock) {
    const Case& c = GetParam();
    MovieWriter writer;
    ASSERT_TRUE(writer.Open(folder_.File(std::string("planes") + c.extension), SettingsOf(c)).ok);
    const std::unique_ptr<EncoderPicture> picture = writer.NewPicture();
    ASSERT_TRUE(picture);
    // Full range is filled from V U Y A too, but a full-range export asks for BGRA, whose
    // conversion is finer than studio-range 8-bit input allows.
    EXPECT_EQ(picture->PrefersVuya(), c.range == ColorRange::Limited);

    // Every pixel differs from its neighbours in all three components, over the whole range.
    std::vector<uint8_t> vuya(static_cast<size_t>(kWidth) * kHeight * 4);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = &vuya[(static_cast<size_t>(y) * kWidth + x) * 4];
            p[0] = static_cast<uint8_t>((x * 7 + y * 3) % 256);
            p[1] = static_cast<uint8_t>((x * 5 + y * 11 + 40) % 256);
            p[2] = static_cast<uint8_t>((x + y * 13) % 256);
            // Alpha is zero here, and the expected values below are worked out without it.
            p[3] = 0;
        }
    }
    ASSERT_TRUE(picture->FillFromVuya709(vuya.data(), kWidth * 4).ok);

    const AVFrame& frame = *picture->Internal().frame;
    // The samples are read below with the depth and subsampling of c.format, so a different format
    // must stop the test here.
    ASSERT_EQ(frame.format, c.format);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.format);
    const int bits = d->comp[0].depth;
    const double top = (1 << bits) - 1;
    const bool full = c.range == ColorRange::Full;
    // linesize counts bytes and can exceed the visible row, so the row is found on the byte
    // pointer first and read as 16-bit samples only afterwards.
    const auto at = [&](int plane, int32_t x, int32_t y) -> int {
        const uint8_t* row = frame.data[plane] + static_cast<ptrdiff_t>(y) * frame.linesize[plane];
        return bits == 8 ? row[x] : reinterpret_cast<const uint16_t*>(row)[x];
    };
    // Gives the sample expected for an 8-bit studio value. Limited range only scales by the depth:
    // 16 becomes 64 at 10 bits. Full range stretches and clamps: at 8 bits luma 235 becomes 255,
    // luma below 16 becomes 0, and chroma 240 gives 255.5, which is held at 255.
    const auto scaled = [&](double value, bool chroma) {
        const double v = !full    ? value * (1 << (bits - 8))
                         : chroma ? (1 << (bits - 1)) + (value - 128) * top / 224
                                  : (value - 16) * top / 219;
        return static_cast<int>(std::lround(std::min(std::max(v, 0.0), top)));
    };
    int wrong = 0;
    // Luma has one sample per pixel in these formats, so it must match exactly, with no tolerance.
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x)
            wrong +=
                at(0, x, y) != scaled(vuya[(static_cast<size_t>(y) * kWidth + x) * 4 + 2], false);
    }
    // The descriptor holds log2 of the subsampling: 4:2:0 gives 2 by 2, 4:2:2 gives 2 by 1 and
    // 4:4:4 gives 1 by 1.
    const int32_t bw = 1 << d->log2_chroma_w, bh = 1 << d->log2_chroma_h;
    for (int32_t cy = 0; cy < kHeight / bh; ++cy) {
        for (int32_t cx = 0; cx < kWidth / bw; ++cx) {
            double u = 0, v = 0;
            for (int32_t y = cy * bh; y < (cy + 1) * bh; ++y) {
                for (int32_t x = cx * bw; x < (cx + 1) * bw; ++x) {
                    // V is the first byte of a pixel but goes to plane 2; U is the second byte and
                    // goes to plane 1.
                    v += vuya[(static_cast<size_t>(y) * kWidth + x) * 4];
                    u += vuya[(static_cast<size_t>(y) * kWidth + x) * 4 + 1];
                }
            }
            // A mean that falls on .5 may round either way.
            wrong += std::abs(at(1, cx, cy) - scaled(u / (bw * bh), true)) > (bw * bh > 2 ? 1 : 0);
            // Only the four-pixel blocks of 4:2:0 get a tolerance of one. Blocks of one or two
            // pixels have to match exactly.
            wrong += std::abs(at(2, cx, cy) - scaled(v / (bw * bh), true)) > (bw * bh > 2 ? 1 : 0);
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Studio range at a width that leaves pixels over after the blocks filled together: every
// sample, to the last column, is the luma scaled to the depth or the block's mean rounded half
// up, exactly.
TEST(EncoderPictureExactTest, StudioRangeVuyaIsExactToTheLastColumn) {
    // 270 is an even number, so 2-pixel chroma blocks still divide it into 135 whole columns,
    // while 270 = 8 * 32 + 14 leaves pixels over after groups of 8, 16 or 32. Ten rows likewise
    // give five whole chroma rows in 4:2:0.
    constexpr int32_t kOddWidth = 270, kRows = 10;
    for (const Case& c : kCases) {
        // The expected values below are pure shifts and integer means, which hold for studio range
        // only; full range also needs the stretch.
        if (c.range != ColorRange::Limited)
            continue;
        SCOPED_TRACE(c.name);
        exporttest::ScratchFolder folder;
        ExportSettings settings = SettingsOf(c);
        settings.width = kOddWidth;
        settings.height = kRows;
        if (c.codec == VideoCodec::DnxHR)
            continue;  // DNxHR takes no picture this narrow
        MovieWriter writer;
        ASSERT_TRUE(writer.Open(folder.File(std::string("exact") + c.extension), settings).ok);
        const std::unique_ptr<EncoderPicture> picture = writer.NewPicture();
        ASSERT_TRUE(picture);
        std::vector<uint8_t> vuya(static_cast<size_t>(kOddWidth) * kRows * 4);
        // The first term alone would repeat after 256 bytes. The second changes every 128 bytes,
        // or 32 pixels, so a block read from the wrong place is likely to show.
        for (size_t i = 0; i < vuya.size(); ++i)
            vuya[i] = static_cast<uint8_t>((i * 89 + (i >> 7) * 31) % 256);
        ASSERT_TRUE(picture->FillFromVuya709(vuya.data(), kOddWidth * 4).ok);

        const AVFrame& frame = *picture->Internal().frame;
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.format);
        // Extra bits over the 8-bit input: 0 for 8-bit formats and 2 for 10-bit ones.
        const int up = d->comp[0].depth - 8;
        const auto at = [&](int plane, int32_t x, int32_t y) -> int {
            const uint8_t* row =
                frame.data[plane] + static_cast<ptrdiff_t>(y) * frame.linesize[plane];
            return up == 0 ? row[x] : reinterpret_cast<const uint16_t*>(row)[x];
        };
        const auto in = [&](int32_t x, int32_t y, int k) {
            return static_cast<int>(vuya[(static_cast<size_t>(y) * kOddWidth + x) * 4 + k]);
        };
        int wrong = 0;
        // The shift binds tighter than the comparison, so the sample is compared with the shifted
        // luma: 100 must come back as 400 at 10 bits.
        for (int32_t y = 0; y < kRows; ++y) {
            for (int32_t x = 0; x < kOddWidth; ++x)
                wrong += at(0, x, y) != in(x, y, 2) << up;
        }
        // The sum of the two logs is the log2 of the pixels in a block, so shifting right by it
        // divides by 4, 2 or 1.
        const int sx = d->log2_chroma_w, sy = d->log2_chroma_h, shift = sx + sy;
        for (int32_t cy = 0; cy < kRows >> sy; ++cy) {
            for (int32_t cx = 0; cx < kOddWidth >> sx; ++cx) {
                int u = 0, v = 0;
                for (int32_t y = cy << sy; y < (cy + 1) << sy; ++y) {
                    for (int32_t x = cx << sx; x < (cx + 1) << sx; ++x)
                        v += in(x, y, 0), u += in(x, y, 1);
                }
                // Adding half the divisor before the shift rounds .5 up: four values summing to 42
                // give (42 + 2) >> 2 = 11 for a mean of 10.5. A one-pixel block needs no rounding,
                // and a shift by -1 would be undefined.
                const int half = shift > 0 ? 1 << (shift - 1) : 0;
                // The sum is scaled to the full depth before dividing, so a 10-bit result keeps
                // the fraction of the mean: a pair summing to 21 gives (84 + 1) >> 1 = 42, which
                // is 10.5 * 4.
                wrong += at(1, cx, cy) != (((u << up) + half) >> shift);
                wrong += at(2, cx, cy) != (((v << up) + half) >> shift);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Sends the same bars through both fill paths, then a black picture, into one file, and compares
// what a decoder makes of them. The BGRA frame is the reference for the V U Y A one, so loss
// common to both does not count.
TEST_P(EncoderPictureTest, BgraVuyaAndBlackPicturesDecodeToTheirColours) {
    const Case& c = GetParam();
    // Colour bars (75 %), primaries at full strength, and near-black and near-white greys.
    const uint8_t bars[][3] = {{191, 191, 191}, {191, 191, 0},  {0, 191, 191},   {0, 191, 0},
                               {191, 0, 191},   {191, 0, 0},    {0, 0, 191},     {255, 0, 0},
                               {0, 255, 0},     {0, 0, 255},    {4, 4, 4},       {250, 250, 250},
                               {30, 90, 160},   {200, 120, 40}, {128, 128, 128}, {255, 255, 255}};
    constexpr int32_t kBars = 16;
    std::vector<uint8_t> bgra(static_cast<size_t>(kWidth) * kHeight * 4);
    std::vector<uint8_t> vuya(bgra.size());
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            // Maps the column to one of 16 equal vertical bars; x stays below kWidth, so the index
            // stays below 16.
            const uint8_t* rgb = bars[x * kBars / kWidth];
            const size_t i = (static_cast<size_t>(y) * kWidth + x) * 4;
            bgra[i] = rgb[2], bgra[i + 1] = rgb[1], bgra[i + 2] = rgb[0], bgra[i + 3] = 255;
            ToVuya(rgb, &vuya[i]);
        }
    }
    const std::string path = folder_.File(std::string("bars") + c.extension);
    MovieWriter writer;
    ASSERT_TRUE(writer.Open(path, SettingsOf(c)).ok);
    const std::unique_ptr<EncoderPicture> picture = writer.NewPicture();
    ASSERT_TRUE(picture);
    // The order of the three writes sets the meaning of the decoded frames below: 0 is BGRA, 1 is
    // V U Y A and 2 is black.
    ASSERT_TRUE(writer.WriteFrame(bgra.data(), kWidth * 4).ok);
    ASSERT_TRUE(picture->FillFromVuya709(vuya.data(), kWidth * 4).ok);
    ASSERT_TRUE(writer.WritePicture(*picture).ok);
    // The same picture object is filled again after being written, so this also checks that
    // pictures can be reused.
    ASSERT_TRUE(picture->FillBlack().ok);
    ASSERT_TRUE(writer.WritePicture(*picture).ok);
    // The file has to be finished before it is opened for decoding.
    ASSERT_TRUE(writer.Finish().ok);

    const exporttest::Decoded decoded = exporttest::DecodeVideo(path);
    ASSERT_EQ(decoded.error, "");
    ASSERT_EQ(decoded.frames.size(), 3u);
    // The V U Y A picture comes back as the BGRA one does (libswscale's conversion, the
    // reference), within one code value at the middle of every bar; two in full range, whose
    // steps are finer than the 8-bit studio-range input.
    const int tolerance = c.range == ColorRange::Full ? 2 : 1;
    const std::vector<uint8_t>& fromBgra = decoded.frames[0].bgra;
    const std::vector<uint8_t>& fromVuya = decoded.frames[1].bgra;
    for (int32_t b = 0; b < kBars; ++b) {
        // Byte offset of the centre of bar b in the middle row. At a width of 320, bar 3 starts at
        // column 60 and is read at column 70, away from the edges where shared chroma mixes
        // neighbouring colours.
        const size_t i = (static_cast<size_t>(kHeight / 2) * kWidth +
                          static_cast<size_t>(b * kWidth / kBars + kWidth / kBars / 2)) *
                         4;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(fromVuya[i + k], fromBgra[i + k], tolerance)
                << "bar " << b << " byte " << k;
        }
    }
    const std::vector<uint8_t>& black = decoded.frames[2].bgra;
    // Each pixel of the frame is checked; its three colour bytes together may be off by one at
    // most.
    for (size_t i = 0; i < black.size(); i += 4) {
        ASSERT_LE(black[i] + black[i + 1] + black[i + 2], 1) << "pixel " << i / 4;
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncoderPictureTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// FFV1 is lossless and is fed RGB here, so the picture must come back byte for byte, which the
// noise in the numbered frame makes a strict check.
TEST(EncoderPictureRgbTest, RgbEncodersTakeBgraAsItIsAndRefuseVuya) {
    exporttest::ScratchFolder folder;
    ExportSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.codec = VideoCodec::Ffv1;
    const std::string path = folder.File("rgb.mkv");
    MovieWriter writer;
    ASSERT_TRUE(writer.Open(path, settings).ok);
    EXPECT_FALSE(PrefersVuya(path, settings));
    const std::unique_ptr<EncoderPicture> picture = writer.NewPicture();
    ASSERT_TRUE(picture);
    EXPECT_FALSE(picture->PrefersVuya());
    const std::vector<uint8_t> frame = exporttest::NumberedFrame(77);
    // The refused fill must leave the picture usable, since the BGRA fill that follows has to
    // succeed.
    EXPECT_FALSE(picture->FillFromVuya709(frame.data(), kWidth * 4).ok);
    ASSERT_TRUE(picture->FillFromBgra(frame.data(), kWidth * 4).ok);
    ASSERT_TRUE(writer.WritePicture(*picture).ok);
    ASSERT_TRUE(writer.Finish().ok);
    const exporttest::Decoded decoded = exporttest::DecodeVideo(path);
    ASSERT_EQ(decoded.frames.size(), 1u);
    size_t mismatches = 0;
    // Compares blue, green and red of each pixel; the fourth byte is left out.
    for (size_t p = 0; p < frame.size(); p += 4)
        mismatches += std::memcmp(&frame[p], &decoded.frames[0].bgra[p], 3) != 0;
    EXPECT_EQ(mismatches, 0u);
}

TEST(EncoderPictureRgbTest, APictureOfAnotherOutputIsRefused) {
    exporttest::ScratchFolder folder;
    ExportSettings small;
    small.width = kWidth;
    small.height = kHeight;
    small.codec = VideoCodec::Ffv1;
    // Copied from the small settings, so the two outputs differ in width alone.
    ExportSettings large = small;
    large.width = 2 * kWidth;
    MovieWriter first;
    MovieWriter second;
    ASSERT_TRUE(first.Open(folder.File("a.mkv"), small).ok);
    ASSERT_TRUE(second.Open(folder.File("b.mkv"), large).ok);
    const std::unique_ptr<EncoderPicture> picture = first.NewPicture();
    // The picture is filled first, so the refusal below cannot be blamed on an empty one.
    ASSERT_TRUE(picture && picture->FillBlack().ok);
    const ExportStatus refused = second.WritePicture(*picture);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.message.find("another output"), std::string::npos) << refused.message;
    // A refused picture also closes the writer it was offered to.
    EXPECT_FALSE(second.IsOpen());
}

}  // namespace
}  // namespace refhost::exporting
