#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MF/MediaFramework.h"
#include "VF/Multicam.h"
#include "VF/VideoFrame.h"

namespace {

using Pixel = std::array<uint8_t, 4>;
using Frame = InterfaceRef<VF::IVideoFrame>;
using Frames = std::vector<Frame>;

constexpr uint64_t kNoSelection = std::numeric_limits<uint64_t>::max();
const auto kYUV = MF::kPixelFormat_VUYA_4444_8u;
const auto kBGRA = MF::kPixelFormat_BGRA_4444_8u;
const Pixel kBlackYUV{128, 128, 16, 255};
const Pixel kBlackBGRA{0, 0, 0, 255};
const Pixel kSelectedBGRA{0, 200, 255, 255};
const Pixel kRecordingBGRA{0, 0, 230, 255};

// A distinct Y'CbCr colour per camera.
Pixel CameraColour(size_t i) {
    return Pixel{static_cast<uint8_t>(40 + 9 * i), static_cast<uint8_t>(200 - 7 * i),
                 static_cast<uint8_t>(30 + 11 * i), 255};
}

Frame Solid(int32_t w, int32_t h, zubmediatypes::PixelFormat format, Pixel value) {
    Frame frame = VF::CreateVideoFrame(w, h, format, "");
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x)
            std::memcpy(frame->GetPixels() + y * frame->GetRowBytes() + x * 4, value.data(), 4);
    }
    return frame;
}

// Cameras of solid colours at half the size of a w x h composition, as the node asks for them.
Frames Cameras(size_t count, int32_t w, int32_t h, zubmediatypes::PixelFormat format = kYUV) {
    Frames cameras;
    for (size_t i = 0; i < count; ++i)
        cameras.push_back(Solid(w / 2, h / 2, format, CameraColour(i)));
    return cameras;
}

Pixel At(const Frame& frame, int32_t x, int32_t y) {
    Pixel p;
    std::memcpy(p.data(), frame->GetConstPixels() + y * frame->GetRowBytes() + x * 4, 4);
    return p;
}

std::string Text(const Pixel& p) {
    std::ostringstream out;
    out << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << "," << int(p[3]);
    return out.str();
}

// Compares every pixel of `frame` with `expected` (x, y); reports the first few differences.
::testing::AssertionResult Matches(const Frame& frame,
                                   const std::function<Pixel(int32_t, int32_t)>& expected) {
    if (!frame)
        return ::testing::AssertionFailure() << "no frame";
    int failures = 0;
    std::ostringstream out;
    for (int32_t y = 0; y < frame->GetHeight(); ++y) {
        for (int32_t x = 0; x < frame->GetWidth(); ++x) {
            const Pixel want = expected(x, y), got = At(frame, x, y);
            if (want != got && ++failures <= 4)
                out << " (" << x << "," << y << ") " << Text(got) << " != " << Text(want);
        }
    }
    if (failures == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << failures << " pixels differ:" << out.str();
}

VF::MultiCamRenderParams Params(int32_t w, int32_t h, zubmediatypes::PixelFormat format) {
    VF::MultiCamRenderParams p;
    p.width = w;
    p.height = h;
    p.pixelAspectRatio = zubmediatypes::PixelAspectRatio(1, 1);
    p.pixelFormat = format;
    return p;
}

// Which of `side` bands of [0, length) holds `position`; band i starts at i * length / side.
int32_t Band(int32_t position, int32_t length, int32_t side) {
    int32_t band = 0;
    while ((band + 1) * length / side <= position)
        ++band;
    return band;
}

// The camera index shown at (x, y) of a side x side grid over w x h whose first cell shows
// camera `first`; -1 in the cells from `shown` on.
int CellCamera(int32_t x, int32_t y, int32_t w, int32_t h, int32_t side, int first, int shown) {
    const int cell = Band(y, h, side) * side + Band(x, w, side);
    return cell < shown ? first + cell : -1;
}

TEST(MulticamTest, DownsampleFactorTable) {
    constexpr uint64_t kMaxSide = std::numeric_limits<int32_t>::max();
    const std::pair<uint64_t, int32_t> cases[] = {
        {0, 1},
        {1, 1},
        {2, 2},
        {4, 2},
        {5, 3},
        {9, 3},
        {10, 4},
        {16, 4},
        {17, 5},
        {uint64_t{1} << 32, 65536},
        {(uint64_t{1} << 32) + 1, 65537},
        {kMaxSide * kMaxSide, static_cast<int32_t>(kMaxSide)},
        {kMaxSide * kMaxSide + 1, static_cast<int32_t>(kMaxSide)},  // saturates
        {std::numeric_limits<uint64_t>::max(), static_cast<int32_t>(kMaxSide)},
    };
    for (const auto& [cameras, factor] : cases)
        EXPECT_EQ(VF::GetMulticamDownsampleFactor(cameras), factor) << cameras;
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

// 4, 9 and 16 cameras at half size: a copy, a 3:2 and a 2:1 reduction into their cells. Each
// cell shows its own camera and nothing of its neighbours; the frame keeps the params' format
// and pixel aspect ratio.
TEST(MulticamTest, GridCellsFor4And9And16Cameras) {
    constexpr int32_t w = 48, h = 24;
    for (const int32_t count : {4, 9, 16}) {
        SCOPED_TRACE(count);
        const Frames cameras = Cameras(static_cast<size_t>(count), w, h);
        VF::MultiCamRenderParams params = Params(w, h, kYUV);
        params.pixelAspectRatio = zubmediatypes::PixelAspectRatio(10, 11);
        const Frame out = VF::RenderMulticam(cameras, Frame(), kNoSelection, false,
                                             static_cast<uint32_t>(count), 0, false, params);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->GetWidth(), w);
        EXPECT_EQ(out->GetHeight(), h);
        EXPECT_EQ(out->GetPixelFormat(), kYUV);
        EXPECT_EQ(out->GetPixelAspectRatio(), params.pixelAspectRatio);
        EXPECT_EQ(out->GetFieldProcessing(), 0);
        const int32_t side = VF::GetMulticamDownsampleFactor(static_cast<uint64_t>(count));
        EXPECT_TRUE(Matches(out, [&](int32_t x, int32_t y) {
            return CameraColour(static_cast<size_t>(CellCamera(x, y, w, h, side, 0, count)));
        }));
    }
}

TEST(MulticamTest, LaterPagesMissingFramesAndUnusedCellsAreBlack) {
    constexpr int32_t w = 20, h = 10;
    Frames cameras = Cameras(10, w, h);
    cameras[5] = Frame();  // camera 6 failed to render
    for (const uint32_t page : {1u, 2u}) {
        SCOPED_TRACE(page);
        // Page 1 shows cameras 5-8 (indices 4-7), page 2 cameras 9 and 10 and two empty cells.
        const Frame out = VF::RenderMulticam(cameras, Frame(), kNoSelection, false, 4, page, false,
                                             Params(w, h, kYUV));
        EXPECT_TRUE(Matches(out, [&](int32_t x, int32_t y) {
            const int camera =
                CellCamera(x, y, w, h, 2, 4 * static_cast<int>(page), page == 1 ? 4 : 2);
            return camera < 0 || camera == 5 ? kBlackYUV
                                             : CameraColour(static_cast<size_t>(camera));
        }));
    }
    // No camera and no program at all: a black frame, whatever the grid.
    EXPECT_TRUE(Matches(VF::RenderMulticam({}, Frame(), 0, true, 9, 0, false, Params(6, 6, kYUV)),
                        [](int32_t, int32_t) { return kBlackYUV; }));
    EXPECT_FALSE(VF::RenderMulticam(cameras, Frame(), 0, false, 4, 0, false, Params(0, 6, kYUV)));
    EXPECT_FALSE(VF::RenderMulticam(cameras, Frame(), 0, false, 4, 0, false, Params(6, -1, kYUV)));
}

TEST(MulticamTest, ProgramFillsTheLeftHalfAndTheGridTheRight) {
    // An odd width: the program gets the smaller half.
    constexpr int32_t w = 17, h = 8;
    const Frames cameras = Cameras(4, w / 2, h);
    const Pixel programColour{90, 80, 70, 255};
    const Frame out = VF::RenderMulticam(cameras, Solid(4, 4, kYUV, programColour), kNoSelection,
                                         true, 4, 0, false, Params(w, h, kYUV));
    EXPECT_TRUE(Matches(out, [&](int32_t x, int32_t y) {
        if (x < w / 2)
            return programColour;
        const int32_t gridWidth = w - w / 2;
        return CameraColour(static_cast<size_t>(CellCamera(x - w / 2, y, gridWidth, h, 2, 0, 4)));
    }));
}

// The selected camera (index selectedTrack, input selectedTrack + 1) gets an amber frame, red
// while recording; the picture inside it and every other cell stay as they are.
TEST(MulticamTest, SelectedCameraIsFramedAndRecordingChangesTheColour) {
    constexpr int32_t w = 192, h = 96;  // cells of 96 x 48: a border of 1 pixel
    const Frames cameras = Cameras(6, w, h, kBGRA);
    struct Case {
        uint64_t selected;
        uint32_t page;
        bool recording;
        int framedCell;  // -1: none
        Pixel colour;
    };
    const Case cases[] = {
        {2, 0, false, 2, kSelectedBGRA}, {2, 0, true, 2, kRecordingBGRA},
        {5, 1, false, 1, kSelectedBGRA},  // second page: camera 6 is its second cell
        {1, 1, false, -1, {}},            // selected camera not on the page
        {6, 1, false, -1, {}},            // past the cameras (its cell is empty)
        {kNoSelection, 0, true, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.selected << " page " << c.page << " rec " << c.recording);
        const Frame out = VF::RenderMulticam(cameras, Frame(), c.selected, false, 4, c.page,
                                             c.recording, Params(w, h, kBGRA));
        EXPECT_TRUE(Matches(out, [&](int32_t x, int32_t y) {
            const int cell = (y * 2 / h) * 2 + x * 2 / w;
            const int32_t cx = x % (w / 2), cy = y % (h / 2);
            if (cell == c.framedCell && (cx == 0 || cy == 0 || cx == w / 2 - 1 || cy == h / 2 - 1))
                return c.colour;
            const size_t camera = static_cast<size_t>(4 * c.page + cell);
            if (camera >= cameras.size())
                return kBlackBGRA;
            // Cameras were made from Y'CbCr-looking bytes, but in BGRA they pass unchanged.
            return CameraColour(camera);
        }));
    }
}

TEST(MulticamTest, BorderGrowsWithTheCell) {
    constexpr int32_t w = 960, h = 540;  // 2 x 2 cells of 480 x 270: 5 pixels of border
    const Frame out = VF::RenderMulticam(Cameras(4, w, h, kBGRA), Frame(), 3, false, 4, 0, false,
                                         Params(w, h, kBGRA));
    for (const int32_t d : {0, 4}) {
        EXPECT_EQ(At(out, 480 + d, 400), kSelectedBGRA) << d;
        EXPECT_EQ(At(out, 959 - d, 400), kSelectedBGRA) << d;
        EXPECT_EQ(At(out, 700, 270 + d), kSelectedBGRA) << d;
        EXPECT_EQ(At(out, 700, 539 - d), kSelectedBGRA) << d;
    }
    EXPECT_EQ(At(out, 485, 400), CameraColour(3));
    EXPECT_EQ(At(out, 700, 534), CameraColour(3));
    EXPECT_EQ(At(out, 479, 400), CameraColour(2));
}

TEST(MulticamTest, CamerasOfTheOtherFamilyAreConverted) {
    // White RGB cameras into a BT.709 Y'CbCr grid: Y 235, Cb and Cr 128.
    const Frames cameras = {Solid(8, 4, kBGRA, Pixel{255, 255, 255, 255}),
                            Solid(5, 3, MF::kPixelFormat_ARGB_4444_8u, Pixel{255, 0, 0, 0})};
    const Frame out = VF::RenderMulticam(cameras, Frame(), kNoSelection, false, 4, 0, false,
                                         Params(16, 8, MF::kPixelFormat_VUYA_4444_8u_709));
    EXPECT_EQ(out->GetPixelFormat(), MF::kPixelFormat_VUYA_4444_8u_709);
    EXPECT_TRUE(Matches(out, [](int32_t x, int32_t y) {
        if (y < 4)
            return x < 8 ? Pixel{128, 128, 235, 255} : Pixel{128, 128, 16, 255};
        return kBlackYUV;
    }));
}

TEST(MulticamTest, NonMulticamScalesTheProgramAndConvertsFormats) {
    // A white RGB program into a BT.709 Y'CbCr frame: Y 235, Cb and Cr 128.
    const Frame white = Solid(3, 3, kBGRA, Pixel{255, 255, 255, 255});
    VF::MultiCamRenderParams params = Params(7, 5, MF::kPixelFormat_VUYA_4444_8u_709);
    params.pixelAspectRatio = zubmediatypes::PixelAspectRatio(10, 11);
    Frame out = VF::RenderNonMulticam(white, true, params, zubcore::Guid());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetPixelAspectRatio(), params.pixelAspectRatio);
    EXPECT_TRUE(Matches(out, [](int32_t, int32_t) { return Pixel{128, 128, 235, 255}; }));

    // Pure red in BGRA becomes BT.601 Cr 240 (the top of the range), Y 81.
    out = VF::RenderNonMulticam(Solid(1, 1, kBGRA, Pixel{0, 0, 255, 255}), false,
                                Params(2, 2, kYUV), zubcore::Guid());
    const Pixel yuv = At(out, 1, 1);
    EXPECT_EQ(yuv[0], 240);
    EXPECT_NEAR(yuv[1], 90, 1);
    EXPECT_NEAR(yuv[2], 81, 1);

    // And back: Y'CbCr black into ARGB is opaque black.
    out = VF::RenderNonMulticam(Solid(1, 1, kYUV, kBlackYUV), false,
                                Params(1, 1, MF::kPixelFormat_ARGB_4444_8u), zubcore::Guid());
    EXPECT_EQ(At(out, 0, 0), (Pixel{255, 0, 0, 0}));

    out = VF::RenderNonMulticam(Frame(), false, Params(2, 1, MF::kPixelFormat_BGRX_4444_8u),
                                zubcore::Guid());
    EXPECT_TRUE(Matches(out, [](int32_t, int32_t) { return kBlackBGRA; }));
    EXPECT_FALSE(VF::RenderNonMulticam(white, false, Params(-3, 2, kYUV), zubcore::Guid()));
}

// Scaling along each axis: a copy, the 2:1 box, the 3:2 two-tap, a general two-tap reduction
// (two source pixels around each target centre) and a nearest-neighbour enlargement. The
// program's Y bytes run along one axis; the same values must come out whichever axis it is.
TEST(MulticamTest, ScalingTable) {
    struct Case {
        const char* name;
        std::vector<uint8_t> source;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"copy", {10, 20, 30}, {10, 20, 30}},
        {"halve", {10, 20, 30, 50}, {15, 40}},
        {"two of three", {40, 100, 200, 10, 20, 30}, {70, 150, 15, 25}},
        {"five to two", {0, 10, 20, 30, 40}, {5, 35}},
        {"two to five", {10, 20}, {10, 10, 20, 20, 20}},
    };
    for (const Case& c : cases) {
        for (const bool vertical : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (vertical ? " vertically" : " across"));
            const int32_t n = static_cast<int32_t>(c.source.size());
            const Frame source =
                vertical ? Solid(2, n, kYUV, kBlackYUV) : Solid(n, 2, kYUV, kBlackYUV);
            for (int32_t i = 0; i < n; ++i) {
                for (int32_t j = 0; j < 2; ++j) {
                    const int32_t x = vertical ? j : i, y = vertical ? i : j;
                    source->GetPixels()[y * source->GetRowBytes() + x * 4 + 2] = c.source[i];
                }
            }
            const int32_t m = static_cast<int32_t>(c.expected.size());
            const Frame out = VF::RenderNonMulticam(
                source, false, vertical ? Params(2, m, kYUV) : Params(m, 2, kYUV), zubcore::Guid());
            EXPECT_TRUE(Matches(out, [&](int32_t x, int32_t y) {
                return Pixel{128, 128, c.expected[static_cast<size_t>(vertical ? y : x)], 255};
            }));
        }
    }
    // Both axes reduced, by a general ratio across and by half down: Y = 10 x + 50 y.
    const Frame source = Solid(5, 4, kYUV, kBlackYUV);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 5; ++x)
            source->GetPixels()[y * source->GetRowBytes() + x * 4 + 2] =
                static_cast<uint8_t>(10 * x + 50 * y);
    }
    const Frame out = VF::RenderNonMulticam(source, false, Params(2, 2, kYUV), zubcore::Guid());
    const uint8_t expected[2][2] = {{30, 60}, {130, 160}};
    EXPECT_TRUE(Matches(out, [&](int32_t x, int32_t y) {
        return Pixel{128, 128, expected[y][x], 255};
    }));
}

// Rows are reduced in blocks of several pixels and finished pixel by pixel. A source that
// repeats every `period` pixels must give a target that repeats accordingly, the finished
// part included, with rounding that shows any difference (odd sums everywhere).
TEST(MulticamTest, BlocksAndRowEndsAgree) {
    struct Case {
        int32_t sourceWidth, targetWidth, period;
    };
    for (const Case& c : {Case{10, 5, 8}, Case{18, 9, 8}, Case{9, 6, 3}, Case{21, 14, 6}}) {
        SCOPED_TRACE(testing::Message() << c.sourceWidth << " to " << c.targetWidth);
        const Frame source = VF::CreateVideoFrame(c.sourceWidth, 4, kYUV, "");
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < c.sourceWidth * 4; ++x) {
                source->GetPixels()[y * source->GetRowBytes() + x] =
                    static_cast<uint8_t>((x % (4 * c.period)) * 37 + y * 101 + 7);
            }
        }
        const Frame out =
            VF::RenderNonMulticam(source, false, Params(c.targetWidth, 2, kYUV), zubcore::Guid());
        const int32_t targetPeriod = c.period * c.targetWidth / c.sourceWidth;
        EXPECT_TRUE(Matches(out, [&](int32_t x, int32_t y) {
            return x < targetPeriod ? At(out, x, y) : At(out, x - targetPeriod, y);
        }));
    }
}

// Composed frames reuse the storage of released ones: a frame somebody still holds, or whose
// storage somebody still holds, is never written again, and a reused storage is overwritten
// completely (odd sizes leave cells of unequal widths and a program half of its own).
TEST(MulticamTest, StorageReuseNeverTouchesHeldFramesAndLeavesNothingStale) {
    constexpr int32_t w = 37, h = 23;  // a size no other test uses
    const VF::MultiCamRenderParams params = Params(w, h, kYUV);
    const Pixel red{90, 240, 80, 255};
    const Frames redCameras = {Solid(9, 6, kYUV, red), Solid(9, 6, kYUV, red),
                               Solid(9, 6, kYUV, red)};
    const auto allRed = [&](int32_t, int32_t) { return red; };
    const auto allBlack = [](int32_t, int32_t) { return kBlackYUV; };
    const auto renderRed = [&] {
        return VF::RenderMulticam(redCameras, Solid(3, 3, kYUV, red), kNoSelection, true, 3, 0,
                                  false, params);
    };
    const auto renderBlack = [&] {
        return VF::RenderMulticam({}, Frame(), kNoSelection, true, 9, 0, false, params);
    };

    Frame held = renderRed();
    ASSERT_TRUE(Matches(held, [&](int32_t x, int32_t y) {
        // Three cameras in a 2 x 2 grid: the bottom-right cell is empty.
        return x >= w / 2 + (w - w / 2) / 2 && y >= h / 2 ? kBlackYUV : red;
    }));
    held = VF::RenderNonMulticam(Solid(2, 2, kYUV, red), false, params, zubcore::Guid());
    ASSERT_TRUE(Matches(held, allRed));
    const VF::PixelStorage* heldStorage = VF::GetPixelStorage(held).get();

    Frame other = renderBlack();
    EXPECT_NE(VF::GetPixelStorage(other).get(), heldStorage);
    EXPECT_TRUE(Matches(held, allRed));
    EXPECT_TRUE(Matches(other, allBlack));

    // Released: its storage serves the next composition, which leaves none of the red. The
    // row padding, which compositions do not write, tells a reused storage from a new one.
    const int32_t padding = held->GetRowBytes() - w * 4;
    ASSERT_GT(padding, 0);
    held->GetPixels()[w * 4] = 0x5A;
    held.Reset();
    Frame reused = renderBlack();
    EXPECT_EQ(VF::GetPixelStorage(reused).get(), heldStorage);
    EXPECT_EQ(reused->GetConstPixels()[w * 4], 0x5A);
    EXPECT_TRUE(Matches(reused, allBlack));
    EXPECT_EQ(reused->GetName(), "Multicam");

    // Storage of another format is not taken.
    reused->GetPixels()[w * 4] = 0x5B;
    reused.Reset();
    const Frame bgra =
        VF::RenderMulticam({}, Frame(), kNoSelection, false, 4, 0, false, Params(w, h, kBGRA));
    EXPECT_EQ(bgra->GetPixelFormat(), kBGRA);
    EXPECT_NE(bgra->GetConstPixels()[w * 4], 0x5B);
    EXPECT_TRUE(Matches(bgra, [](int32_t, int32_t) { return kBlackBGRA; }));
    reused = renderBlack();
    EXPECT_EQ(reused->GetConstPixels()[w * 4], 0x5B);

    // A host buffer made from the storage keeps it out of the pool after the frame goes.
    std::shared_ptr<VF::PixelStorage> buffer = VF::GetPixelStorage(reused);
    const VF::PixelStorage* bufferStorage = buffer.get();
    reused.Reset();
    other.Reset();
    const Frame next =
        VF::RenderNonMulticam(Solid(2, 2, kYUV, red), false, params, zubcore::Guid());
    const Frame last = renderRed();
    EXPECT_NE(VF::GetPixelStorage(next).get(), bufferStorage);
    EXPECT_NE(VF::GetPixelStorage(last).get(), bufferStorage);
    const Frame view = VF::CreateVideoFrameOver(buffer, zubmediatypes::PixelAspectRatio(1, 1), "");
    EXPECT_TRUE(Matches(view, allBlack));
}

}  // namespace
