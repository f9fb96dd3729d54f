// Colour conversion: tagged and untagged matrices and ranges come back as the R'G'B' they were
// coded from, and every output code gets its bytes in its own order.
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ReferenceHost/Media/FrameConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace refhost::media::test {
namespace {

// Kept as unrounded doubles on the 0..255 scale, so that rounding happens once, in WithinOne, and
// adds no error on the way.
struct Rgb {
    double r, g, b;
};

// The R'G'B' (0..255) a Y'CbCr code triple stands for, straight from the BT.601/709 formulas.
Rgb ToRgb(ColourMatrix m, ColourRange range, int y, int cb, int cr) {
    // The weights of red and blue in luma; green has the rest, 1 - kr - kb. Any matrix other than
    // BT709 gets the BT.601 weights.
    const double kr = m == ColourMatrix::BT709 ? 0.2126 : 0.299;
    const double kb = m == ColourMatrix::BT709 ? 0.0722 : 0.114;
    const bool full = range == ColourRange::Full;
    // Limited luma runs from 16 to 235, so 16 gives 0 and 235 gives 1. Chroma is centred on 128 in
    // both ranges and spans 224 steps when limited, 255 when full.
    const double ey = full ? y / 255.0 : (y - 16) / 219.0;
    const double pb = (cb - 128) / (full ? 255.0 : 224.0);
    const double pr = (cr - 128) / (full ? 255.0 : 224.0);
    const double r = ey + 2 * (1 - kr) * pr;
    const double b = ey + 2 * (1 - kb) * pb;
    // Solves the luma equation for green, so it needs red and blue first, and unclipped: clipping
    // happens only on return, or an out-of-range red would shift green.
    const double g = (ey - kr * r - kb * b) / (1 - kr - kb);
    const auto clip = [](double v) { return std::clamp(v * 255.0, 0.0, 255.0); };
    return {clip(r), clip(g), clip(b)};
}

// Within one code value of the exact value rounded.
::testing::AssertionResult WithinOne(int got, double want) {
    // The exact value is rounded first, so 99.6 becomes 100 and 99 to 101 pass.
    const long rounded = std::lround(want);
    if (std::labs(got - rounded) <= 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << got << " is not within 1 of " << rounded << " (" << want << ")";
}

// Studio-range 8-bit Y'CbCr of an R'G'B' colour.
void ToYuv(ColourMatrix m, const Rgb& c, double* y, double* cb, double* cr) {
    // The inverse of ToRgb for limited range, left unrounded. White, 255 in all three, gives an ey
    // of 1 and so 235, 128, 128.
    const double kr = m == ColourMatrix::BT709 ? 0.2126 : 0.299;
    const double kb = m == ColourMatrix::BT709 ? 0.0722 : 0.114;
    const double ey = (kr * c.r + (1 - kr - kb) * c.g + kb * c.b) / 255.0;
    *y = 16 + 219 * ey;
    *cb = 128 + 224 * (c.b / 255.0 - ey) / (2 * (1 - kb));
    *cr = 128 + 224 * (c.r / 255.0 - ey) / (2 * (1 - kr));
}

struct BarsCase {
    const char* name;
    ColourMatrix matrix;
    ColourRange range;
    // When false the file carries no matrix or range, and the two fields above state what the
    // library has to assume.
    bool tagged;
    int32_t height;  // chosen so that the SD/HD guess would pick the other matrix when tagged
};

// The last two rows pin the guess for untagged files on both sides of its limit: 576 lines must be
// read as BT.601 and 578 as BT.709.
const BarsCase kBars[] = {
    {"Bt601LimitedTaggedHd", ColourMatrix::BT601, ColourRange::Limited, true, 720},
    {"Bt709LimitedTaggedSd", ColourMatrix::BT709, ColourRange::Limited, true, 480},
    {"Bt601FullTaggedHd", ColourMatrix::BT601, ColourRange::Full, true, 720},
    {"Bt709FullTaggedSd", ColourMatrix::BT709, ColourRange::Full, true, 480},
    {"UntaggedSdIsBt601", ColourMatrix::BT601, ColourRange::Limited, false, 576},
    {"UntaggedHdIsBt709", ColourMatrix::BT709, ColourRange::Limited, false, 578},
};

class ColourBarsTest : public ::testing::TestWithParam<BarsCase> {
protected:
    void SetUp() override {
        ColourBarsOptions o;
        o.width = 360;
        o.height = GetParam().height;
        o.tagged = GetParam().tagged;
        const WriteResult w = WriteColourBars(File(), GetParam().matrix, GetParam().range, o);
        ASSERT_TRUE(w.ok) << w.error;
        // Built from the same matrix and range as the file, so that entry i describes bar i of the
        // picture.
        bars_ = TestColourBars(GetParam().matrix, GetParam().range);
    }
    std::string File() const { return dir_.File("bars.mkv"); }
    // Renders the bars in `code` and returns the 4 bytes at the middle of bar i.
    std::vector<std::array<uint8_t, 4>> Render(uint32_t code) {
        // The size the file was written in, so no scaling blends neighbouring bars.
        const int32_t w = 360, h = GetParam().height;
        std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
        const FrameResult r = library_.Render(MediaSourceRef::Movie(File()), 0,
                                              OutputFormat{w, h, code}, pixels.data(), w * 4);
        // A fatal ASSERT works only in a function returning void, so a failed render is noted here
        // and the test goes on.
        EXPECT_TRUE(r.ok) << r.error;
        std::vector<std::array<uint8_t, 4>> out;
        for (size_t i = 0; i < bars_.size(); ++i) {
            // The middle of bar i, away from its borders. With 8 bars, for example, bar 1 covers
            // columns 45 to 89 and is read at 3 * 360 / 16 = 67.
            const size_t x = (2 * i + 1) * w / (2 * bars_.size());
            const uint8_t* p = pixels.data() + static_cast<size_t>(h / 2) * w * 4 + 4 * x;
            out.push_back({p[0], p[1], p[2], p[3]});
        }
        return out;
    }

    ScratchDir dir_;
    MediaLibrary library_;
    std::vector<ColourBar> bars_;
};

TEST_P(ColourBarsTest, RgbOutputsComeBackWithinOneCodeValue) {
    struct Layout {
        const char* code;
        int r, g, b, a;  // byte offsets
    };
    // The first three codes share one byte order and the last three another, and each must deliver
    // 255 in the remaining byte, the x codes included.
    const Layout layouts[] = {{"bgra", 2, 1, 0, 3}, {"bgrp", 2, 1, 0, 3}, {"bgrx", 2, 1, 0, 3},
                              {"argb", 1, 2, 3, 0}, {"prgb", 1, 2, 3, 0}, {"xrgb", 1, 2, 3, 0}};
    for (const Layout& l : layouts) {
        const char code[5] = {l.code[0], l.code[1], l.code[2], l.code[3], 0};
        const auto got = Render(FourCC(code));
        for (size_t i = 0; i < bars_.size(); ++i) {
            const ColourBar& bar = bars_[i];
            // The expected colour comes from the codes stored in the file, read with the file's
            // own matrix and range.
            const Rgb want = ToRgb(GetParam().matrix, GetParam().range, bar.y, bar.cb, bar.cr);
            EXPECT_TRUE(WithinOne(got[i][l.r], want.r)) << l.code << " bar " << i;
            EXPECT_TRUE(WithinOne(got[i][l.g], want.g)) << l.code << " bar " << i;
            EXPECT_TRUE(WithinOne(got[i][l.b], want.b)) << l.code << " bar " << i;
            EXPECT_EQ(got[i][l.a], 255) << l.code << " bar " << i;
        }
    }
}

TEST_P(ColourBarsTest, YuvOutputsUseTheMatrixTheirCodeNames) {
    struct Layout {
        const char* code;
        ColourMatrix matrix;
    };
    // The letter case matters: vuya asks for BT.601 and VUYA for BT.709, whatever matrix the file
    // uses.
    const Layout layouts[] = {{"vuya", ColourMatrix::BT601}, {"vuyp", ColourMatrix::BT601},
                              {"vuyx", ColourMatrix::BT601}, {"VUYA", ColourMatrix::BT709},
                              {"vup7", ColourMatrix::BT709}, {"vux7", ColourMatrix::BT709}};
    for (const Layout& l : layouts) {
        const char code[5] = {l.code[0], l.code[1], l.code[2], l.code[3], 0};
        const auto got = Render(FourCC(code));
        for (size_t i = 0; i < bars_.size(); ++i) {
            const ColourBar& bar = bars_[i];
            const Rgb rgb = ToRgb(GetParam().matrix, GetParam().range, bar.y, bar.cb, bar.cr);
            double y, cb, cr;
            // Goes by way of R'G'B', so a change of matrix and a change of range are both covered:
            // white in a full-range file, luma 255, has to come out as 235.
            ToYuv(l.matrix, rgb, &y, &cb, &cr);
            // The bytes lie in the order V, U, Y, A, so Cr is at offset 0 and luma at offset 2.
            EXPECT_TRUE(WithinOne(got[i][2], y)) << l.code << " bar " << i;
            EXPECT_TRUE(WithinOne(got[i][1], cb)) << l.code << " bar " << i;
            EXPECT_TRUE(WithinOne(got[i][0], cr)) << l.code << " bar " << i;
            EXPECT_EQ(got[i][3], 255) << l.code << " bar " << i;
        }
    }
}

TEST_P(ColourBarsTest, ProbeReportsTheTags) {
    const ProbeResult p = library_.Probe(MediaSourceRef::Movie(File()));
    ASSERT_TRUE(p.ok) << p.error;
    // Probe must report what the file says and not the guess that Render makes for untagged files.
    EXPECT_EQ(p.info.matrix, GetParam().tagged ? GetParam().matrix : ColourMatrix::Unknown);
    EXPECT_EQ(p.info.range, GetParam().tagged ? GetParam().range : ColourRange::Unknown);
    EXPECT_EQ(p.info.pixelFormat, "yuv444p");
}

INSTANTIATE_TEST_SUITE_P(Bars, ColourBarsTest, ::testing::ValuesIn(kBars),
                         [](const ::testing::TestParamInfo<BarsCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(FrameConverterTest, PlanarYCbCrOfTheOutputsMatrixIsPackedSampleForSample) {
    // Studio-range BT.709 pictures of the requested size: each V U Y A pixel holds its own luma
    // and the chroma samples that cover it, 10 bits rounded to 8, alpha 255. The second size
    // leaves a few pixels over at the end of each row after the blocks packed together.
    struct Shape {
        AVPixelFormat format;
        int32_t w, h;
    };
    for (const Shape shape :
         {Shape{AV_PIX_FMT_YUV420P, 64, 36}, Shape{AV_PIX_FMT_YUV422P10LE, 64, 36},
          Shape{AV_PIX_FMT_YUV444P, 64, 36}, Shape{AV_PIX_FMT_YUV420P, 46, 6},
          Shape{AV_PIX_FMT_YUV422P10LE, 46, 6}, Shape{AV_PIX_FMT_YUV444P10LE, 46, 6}}) {
        const AVPixelFormat format = shape.format;
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
        SCOPED_TRACE(std::string(d->name) + " " + std::to_string(shape.w));
        const int32_t w = shape.w, h = shape.h;
        AVFrame* frame = av_frame_alloc();
        frame->format = format;
        frame->width = w;
        frame->height = h;
        // Matrix and range match what VUYA asks for, so no colour arithmetic is needed and the
        // bytes can be compared exactly instead of within one.
        frame->colorspace = AVCOL_SPC_BT709;
        frame->color_range = AVCOL_RANGE_MPEG;
        ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
        // Samples deeper than 8 bits take two bytes each. linesize counts bytes in either case, so
        // a row is located first and cast afterwards.
        const bool wide = d->comp[0].depth > 8;
        const auto sample = [&](int plane, int32_t x, int32_t y) -> int {
            const uint8_t* row =
                frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
            return wide ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
        };
        for (int plane = 0; plane < 3; ++plane) {
            // The sizes are even, so the shift divides without a remainder: the 4:2:0 chroma
            // planes of a 46 x 6 picture are 23 x 3.
            const int32_t pw = plane ? w >> d->log2_chroma_w : w;
            const int32_t ph = plane ? h >> d->log2_chroma_h : h;
            for (int32_t y = 0; y < ph; ++y) {
                uint8_t* row =
                    frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
                for (int32_t x = 0; x < pw; ++x) {
                    // Column, row and plane each shift the value by a different step, so a sample
                    // taken from the wrong place is likely to differ. The values also leave studio
                    // range, so Convert must not clip them to it.
                    const int value = (x * 37 + y * 101 + plane * 53) % (wide ? 1024 : 256);
                    if (wide)
                        reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(value);
                    else
                        row[x] = static_cast<uint8_t>(value);
                }
            }
        }
        // Adding 2 before dropping two bits rounds to nearest: 513 gives 128 and 514 gives 129.
        // The limit is needed at the top, where 1023 would give 256.
        const auto eight = [&](int v) { return wide ? std::min(255, (v + 2) >> 2) : v; };
        FrameConverter converter;
        // Two spare bytes per row make the stride differ from the pixel width and from a multiple
        // of 4: 186 bytes for 46 pixels that need 184.
        std::vector<uint8_t> vuya(static_cast<size_t>(w * 4 + 2) * h, 0);
        // Convert returns its error text, which is empty on success.
        ASSERT_EQ(converter.Convert(*frame, {w, h, FourCC("VUYA")}, vuya.data(), w * 4 + 2), "");
        // Bad pixels are counted, so a broken conversion gives one failure per shape instead of
        // thousands.
        int wrong = 0;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = vuya.data() + static_cast<size_t>(y) * (w * 4 + 2);
            for (int32_t x = 0; x < w; ++x) {
                // Pixels under one chroma sample share it: in 4:2:0 the pixel at 5, 3 takes the
                // sample at 2, 1, while in 4:4:4 both shifts are 0.
                const int32_t cx = x >> d->log2_chroma_w, cy = y >> d->log2_chroma_h;
                wrong += row[4 * x] != eight(sample(2, cx, cy)) ||
                         row[4 * x + 1] != eight(sample(1, cx, cy)) ||
                         row[4 * x + 2] != eight(sample(0, x, y)) || row[4 * x + 3] != 255;
            }
        }
        EXPECT_EQ(wrong, 0);
        av_frame_free(&frame);
    }
}

}  // namespace
}  // namespace refhost::media::test
