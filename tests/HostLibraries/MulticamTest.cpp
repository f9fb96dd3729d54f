#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "MF/MediaFramework.h"
#include "VF/Multicam.h"
#include "VF/VideoFrame.h"

namespace {

using Pixel = std::array<uint8_t, 4>;

InterfaceRef<VF::IVideoFrame> Solid(int32_t w, int32_t h, zubmediatypes::PixelFormat format,
                                    Pixel value) {
    InterfaceRef<VF::IVideoFrame> frame = VF::CreateVideoFrame(w, h, format, "");
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            std::memcpy(frame->GetPixels() + y * frame->GetRowBytes() + x * 4, value.data(), 4);
        }
    }
    return frame;
}

Pixel At(const InterfaceRef<VF::IVideoFrame>& frame, int32_t x, int32_t y) {
    Pixel p;
    std::memcpy(p.data(), frame->GetConstPixels() + y * frame->GetRowBytes() + x * 4, 4);
    return p;
}

VF::MultiCamRenderParams Params(int32_t w, int32_t h, zubmediatypes::PixelFormat format) {
    VF::MultiCamRenderParams p;
    p.width = w;
    p.height = h;
    p.pixelAspectRatio = zubmediatypes::PixelAspectRatio(1, 1);
    p.pixelFormat = format;
    return p;
}

const Pixel kBlackYUV{128, 128, 16, 255};
const Pixel kRed{10, 20, 200, 255}, kGreen{30, 40, 100, 255}, kBlue{50, 60, 80, 255};

TEST(MulticamTest, DownsampleFactorTable) {
    const std::pair<uint64_t, int32_t> cases[] = {{0, 1}, {1, 1},  {2, 2},  {4, 2}, {5, 3},
                                                  {9, 3}, {10, 4}, {16, 4}, {17, 5}};
    for (const auto& [cameras, factor] : cases) {
        EXPECT_EQ(VF::GetMulticamDownsampleFactor(cameras), factor) << cameras;
    }
}

TEST(MulticamTest, CameraLimitsTable) {
    struct Case {
        uint32_t inputs, perPage, page, first, second;
    };
    const Case cases[] = {
        {13, 4, 1, 5, 8},  // page two of four
        {13, 4, 0, 1, 4},  {13, 4, 2, 9, 12},
        {11, 4, 2, 9, 10},  // short last page
        {5, 0, 3, 1, 4},    // 0 per page: all cameras
        {5, 4, 5, 21, 4},   // past the last page: empty range
        {1, 4, 0, 1, 0},    // program only
        {0, 0, 0, 1, 0},   {10, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 9},  // saturates
    };
    for (const Case& c : cases) {
        uint32_t first = 77, second = 77;
        VF::CalculateUpperAndLowerCamerasLimit(c.inputs, c.perPage, c.page, first, second);
        EXPECT_EQ(first, c.first) << c.inputs << " " << c.perPage << " " << c.page;
        EXPECT_EQ(second, c.second) << c.inputs << " " << c.perPage << " " << c.page;
    }
}

TEST(MulticamTest, SelectedRenderParamsHalvesTheWidthForTheProgram) {
    VF::MultiCamRenderParams p = Params(1920, 1080, MF::kPixelFormat_VUYA_4444_8u_709);
    p.renderWidth = 1919;
    p.renderPixelAspectRatio = zubmediatypes::PixelAspectRatio(5, 9);
    EXPECT_EQ(VF::SelectedRenderParams(p, true, 4).renderWidth, 959);
    EXPECT_EQ(VF::SelectedRenderParams(p, false, 4).renderWidth, 1919);
    EXPECT_EQ(VF::SelectedRenderParams(p, true, 4).renderPixelAspectRatio,
              p.renderPixelAspectRatio);
}

TEST(MulticamTest, GridOfTheCurrentPage) {
    const auto fmt = MF::kPixelFormat_VUYA_4444_8u;
    // Five cameras, four per page, page 0: cameras 1-4 in a 2 x 2 grid; camera 3 is missing.
    std::vector<InterfaceRef<VF::IVideoFrame>> cameras = {
        Solid(8, 6, fmt, kRed), Solid(3, 3, fmt, kGreen), InterfaceRef<VF::IVideoFrame>(),
        Solid(40, 30, fmt, kBlue), Solid(4, 4, fmt, kRed)};
    const InterfaceRef<VF::IVideoFrame> program = Solid(4, 4, fmt, kGreen);
    InterfaceRef<VF::IVideoFrame> out =
        VF::RenderMulticam(cameras, program, uint64_t(-1), false, 4, 0, false, Params(20, 10, fmt));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetWidth(), 20);
    EXPECT_EQ(out->GetHeight(), 10);
    EXPECT_EQ(out->GetPixelFormat(), fmt);
    for (int32_t y : {0, 4}) {
        for (int32_t x : {0, 9})
            EXPECT_EQ(At(out, x, y), kRed) << x << "," << y;
        EXPECT_EQ(At(out, 10, y), kGreen);
        EXPECT_EQ(At(out, 19, y), kGreen);
    }
    EXPECT_EQ(At(out, 0, 5), kBlackYUV);  // the missing camera
    EXPECT_EQ(At(out, 9, 9), kBlackYUV);
    EXPECT_EQ(At(out, 10, 5), kBlue);
    EXPECT_EQ(At(out, 19, 9), kBlue);

    // Page 1 holds only camera 5: top-left cell, the rest black.
    out = VF::RenderMulticam(cameras, program, 0, false, 4, 1, false, Params(20, 10, fmt));
    EXPECT_EQ(At(out, 0, 0), kRed);
    EXPECT_EQ(At(out, 15, 2), kBlackYUV);
    EXPECT_EQ(At(out, 15, 7), kBlackYUV);
}

TEST(MulticamTest, ProgramOnTheLeftAndEmptyInputs) {
    const auto fmt = MF::kPixelFormat_VUYA_4444_8u;
    std::vector<InterfaceRef<VF::IVideoFrame>> cameras = {Solid(2, 2, fmt, kBlue)};
    InterfaceRef<VF::IVideoFrame> out =
        VF::RenderMulticam(cameras, Solid(2, 2, fmt, kRed), 1, true, 0, 0, true, Params(8, 4, fmt));
    EXPECT_EQ(At(out, 0, 0), kRed);
    EXPECT_EQ(At(out, 3, 3), kRed);
    EXPECT_EQ(At(out, 4, 0), kBlue);  // one camera fills the right half
    EXPECT_EQ(At(out, 7, 3), kBlue);

    out = VF::RenderMulticam({}, InterfaceRef<VF::IVideoFrame>(), 0, true, 9, 0, false,
                             Params(6, 6, fmt));
    ASSERT_TRUE(out);
    for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 0; x < 6; ++x)
            ASSERT_EQ(At(out, x, y), kBlackYUV);
    }
    EXPECT_FALSE(VF::RenderMulticam(cameras, InterfaceRef<VF::IVideoFrame>(), 0, false, 4, 0, false,
                                    Params(0, 6, fmt)));
}

TEST(MulticamTest, NonMulticamScalesTheProgramAndConvertsFormats) {
    // A white RGB program into a BT.709 Y'CbCr frame: Y 235, Cb and Cr 128.
    const InterfaceRef<VF::IVideoFrame> white =
        Solid(3, 3, MF::kPixelFormat_BGRA_4444_8u, Pixel{255, 255, 255, 255});
    VF::MultiCamRenderParams params = Params(7, 5, MF::kPixelFormat_VUYA_4444_8u_709);
    params.pixelAspectRatio = zubmediatypes::PixelAspectRatio(10, 11);
    InterfaceRef<VF::IVideoFrame> out =
        VF::RenderNonMulticam(white, false, params, zubcore::Guid());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetPixelAspectRatio(), params.pixelAspectRatio);
    EXPECT_EQ(At(out, 0, 0), (Pixel{128, 128, 235, 255}));
    EXPECT_EQ(At(out, 6, 4), (Pixel{128, 128, 235, 255}));

    // Pure red in BGRA becomes BT.601 Cr 240 (the top of the range), Y 81.
    const InterfaceRef<VF::IVideoFrame> red =
        Solid(1, 1, MF::kPixelFormat_BGRA_4444_8u, Pixel{0, 0, 255, 255});
    out = VF::RenderNonMulticam(red, false, Params(2, 2, MF::kPixelFormat_VUYA_4444_8u),
                                zubcore::Guid());
    const Pixel yuv = At(out, 1, 1);
    EXPECT_EQ(yuv[0], 240);
    EXPECT_NEAR(yuv[1], 90, 1);
    EXPECT_NEAR(yuv[2], 81, 1);

    // And back: Y'CbCr black into ARGB is opaque black.
    const InterfaceRef<VF::IVideoFrame> black =
        Solid(1, 1, MF::kPixelFormat_VUYA_4444_8u, kBlackYUV);
    out = VF::RenderNonMulticam(black, false, Params(1, 1, MF::kPixelFormat_ARGB_4444_8u),
                                zubcore::Guid());
    EXPECT_EQ(At(out, 0, 0), (Pixel{255, 0, 0, 0}));

    out = VF::RenderNonMulticam(InterfaceRef<VF::IVideoFrame>(), false,
                                Params(2, 1, MF::kPixelFormat_BGRX_4444_8u), zubcore::Guid());
    EXPECT_EQ(At(out, 1, 0), (Pixel{0, 0, 0, 255}));
}

}  // namespace
