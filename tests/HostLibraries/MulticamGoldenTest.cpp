// Checksums of whole composed frames at production sizes, recorded from the composer as it
// stood before its loops were reworked: any change to a single byte of any picture (scaling
// taps, rounding, conversion, block and row-end handling, borders, black cells) shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "MF/MediaFramework.h"
#include "VF/Multicam.h"
#include "VF/VideoFrame.h"

namespace {

using Frame = InterfaceRef<VF::IVideoFrame>;
using zubmediatypes::PixelFormat;

constexpr uint64_t kNoSelection = std::numeric_limits<uint64_t>::max();
const PixelFormat k601 = MF::kPixelFormat_VUYA_4444_8u;
const PixelFormat k709 = MF::kPixelFormat_VUYA_4444_8u_709;
const PixelFormat kBGRA = MF::kPixelFormat_BGRA_4444_8u;
const PixelFormat kARGB = MF::kPixelFormat_ARGB_4444_8u;

// Pseudo-random bytes, different for every frame seed, so that every rounding shows.
Frame Noise(int32_t w, int32_t h, PixelFormat format, uint64_t seed) {
    Frame frame = VF::CreateVideoFrame(w, h, format, "");
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = frame->GetPixels() + static_cast<int64_t>(y) * frame->GetRowBytes();
        for (int32_t x = 0; x < w; x += 2) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(row + 4 * x, &state, x + 1 < w ? 8 : 4);
        }
    }
    return frame;
}

// FNV-1a over the frame's pixels by 64-bit words (rows without their padding), and its size.
uint64_t Checksum(const Frame& frame) {
    uint64_t hash = 0xCBF29CE484222325ull;
    const auto mix = [&hash](uint64_t word) { hash = (hash ^ word) * 0x100000001B3ull; };
    mix(static_cast<uint64_t>(frame->GetWidth()) << 32 | static_cast<uint32_t>(frame->GetHeight()));
    const size_t bytes = static_cast<size_t>(frame->GetWidth()) * 4;
    for (int32_t y = 0; y < frame->GetHeight(); ++y) {
        const uint8_t* row =
            frame->GetConstPixels() + static_cast<int64_t>(y) * frame->GetRowBytes();
        size_t i = 0;
        for (; i + 8 <= bytes; i += 8) {
            uint64_t word;
            std::memcpy(&word, row + i, 8);
            mix(word);
        }
        if (i < bytes) {
            uint32_t word;
            std::memcpy(&word, row + i, 4);
            mix(word);
        }
    }
    return hash;
}

struct Case {
    const char* name;
    int32_t cameras;  // shown in a grid of camerasPerPage cells (0: as many as cameras)
    int32_t cameraWidth, cameraHeight;
    PixelFormat cameraFormat;
    int32_t width, height;
    PixelFormat gridFormat;
    uint32_t camerasPerPage = 0, page = 0;
    bool showProgram = false;
    uint64_t selected = kNoSelection;
    bool recording = false;
    uint64_t checksum;
};

TEST(MulticamGoldenTest, ComposedFramesKeepTheirBytes) {
    const Case cases[] = {
        // The node's cameras at half size into 1080p and 2160p grids: copies, 3:2 and 2:1.
        {"4 in 709", 4, 960, 540, k709, 1920, 1080, k709, 4, 0, false, kNoSelection, false,
         0x4ad52d14e48f533cull},
        {"9 in 709", 9, 960, 540, k709, 1920, 1080, k709, 9, 0, false, kNoSelection, false,
         0x6135fea244e4cbf4ull},
        {"16 in 709", 16, 960, 540, k709, 1920, 1080, k709, 16, 0, false, kNoSelection, false,
         0xa5d4b17d97cfcb3ull},
        {"9 in 709 at 2160p", 9, 1920, 1080, k709, 3840, 2160, k709, 9, 0, false, kNoSelection,
         false, 0xeba72d510f654f3dull},
        {"16 in 709 at 2160p", 16, 1920, 1080, k709, 3840, 2160, k709, 16, 0, false, kNoSelection,
         false, 0x996c71b82de6313aull},
        // A BGRA request: 601 cameras into the 709 grid, every pixel converted.
        {"4 from 601", 4, 960, 540, k601, 1920, 1080, k709, 4, 0, false, kNoSelection, false,
         0xa0c781aafd6304dull},
        {"9 from 601", 9, 960, 540, k601, 1920, 1080, k709, 9, 0, false, kNoSelection, false,
         0x24bb30e88d98d69bull},
        {"16 from 601", 16, 960, 540, k601, 1920, 1080, k709, 16, 0, false, kNoSelection, false,
         0xdf4e301fb9759dc8ull},
        {"16 from 601 at 2160p", 16, 1920, 1080, k601, 3840, 2160, k709, 16, 0, false, kNoSelection,
         false, 0x5353fdb436787a59ull},
        {"4 from BGRA", 4, 960, 540, kBGRA, 1920, 1080, k709, 4, 0, false, kNoSelection, false,
         0xe80ffe7f36c92bc1ull},
        {"16 from ARGB", 16, 960, 540, kARGB, 1920, 1080, k601, 16, 0, false, kNoSelection, false,
         0xe7ca9fd4758ec5a1ull},
        {"9 from 709 into BGRA", 9, 960, 540, k709, 1920, 1080, kBGRA, 9, 0, false, kNoSelection,
         false, 0x4196443e3f0e53e7ull},
        {"4 from 601 into ARGB", 4, 640, 360, k601, 1280, 720, kARGB, 4, 0, false, kNoSelection,
         false, 0xcfc2c74d4f657ebeull},
        // Sizes that are no multiple of any block: general two-tap maps and row ends.
        {"5 in 601, odd sizes", 5, 501, 283, k601, 1003, 566, k601, 0, 0, false, kNoSelection,
         false, 0x80a00f089f85d302ull},
        {"16 from 601, odd sizes", 16, 957, 541, k601, 1915, 1077, k709, 16, 0, false, kNoSelection,
         false, 0x79dd3d07bb6bf7c0ull},
        {"9 from 601, 3:2 with odd cells", 9, 961, 539, k601, 1922, 1078, k709, 9, 0, false,
         kNoSelection, false, 0xcfb7ecac3b56b512ull},
        // Enlargement (nearest) and cameras larger than their cells by an odd ratio.
        {"4 small from 601", 4, 320, 180, k601, 1920, 1080, k709, 4, 0, false, kNoSelection, false,
         0x2bd1347bd3f640b4ull},
        {"9 large", 9, 1920, 1080, k709, 1920, 1080, k709, 9, 0, false, kNoSelection, false,
         0x18f528a88416e16aull},
        // Rows reduced by two taps, columns copied, enlarged or 3:2 with a short last span.
        {"4 tall", 4, 960, 1080, k601, 1920, 1080, k709, 4, 0, false, kNoSelection, false,
         0xcbc1bd03d959c4bull},
        {"9 tall and narrow", 9, 400, 1080, k709, 1920, 1080, k709, 9, 0, false, kNoSelection,
         false, 0x67a946eda36cf6b5ull},
        {"9 at 3:2, cells of 404", 9, 606, 540, k601, 1212, 1080, k709, 9, 0, false, kNoSelection,
         false, 0xa80a98990fe1f584ull},
        // Program beside the grid, pages, borders, missing and unused cells.
        {"program and 4 from 601", 4, 480, 540, k601, 1920, 1080, k709, 4, 0, true, 2, false,
         0x8d4b782be5558ad2ull},
        {"page 2 of 4, recording", 10, 960, 540, k709, 1920, 1080, k709, 4, 1, false, 5, true,
         0xd10a6239cbe5f2f9ull},
        {"last page, empty cells", 10, 640, 360, k601, 1920, 1080, k709, 9, 1, true, 9, false,
         0x79d536dca6d5a1a8ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Frame> cameras;
        for (int32_t i = 0; i < c.cameras; ++i) {
            cameras.push_back(
                Noise(c.cameraWidth, c.cameraHeight, c.cameraFormat, static_cast<uint64_t>(i)));
        }
        if (c.cameras >= 10)
            cameras[6] = Frame();  // a camera that failed to render
        const Frame program = Noise(c.width / 2, c.height, c.cameraFormat, 99);
        VF::MultiCamRenderParams params;
        params.width = c.width;
        params.height = c.height;
        params.pixelAspectRatio = zubmediatypes::PixelAspectRatio(1, 1);
        params.pixelFormat = c.gridFormat;
        const Frame out = VF::RenderMulticam(cameras, program, c.selected, c.showProgram,
                                             c.camerasPerPage, c.page, c.recording, params);
        ASSERT_TRUE(out);
        EXPECT_EQ(Checksum(out), c.checksum) << std::hex << "0x" << Checksum(out);
    }
}

// The single-picture path: the program scaled and converted into the whole frame.
TEST(MulticamGoldenTest, NonMulticamFramesKeepTheirBytes) {
    const struct {
        const char* name;
        int32_t programWidth, programHeight;
        PixelFormat programFormat;
        int32_t width, height;
        PixelFormat format;
        uint64_t checksum;
    } cases[] = {
        {"601 into 709, same size", 1920, 1080, k601, 1920, 1080, k709, 0x34568484ed0c7d47ull},
        {"BGRA into 601, 3:2", 1920, 1080, kBGRA, 1280, 720, k601, 0xe182e2c4994e6d93ull},
        {"709 into BGRA, general reduction", 1920, 1080, k709, 1000, 563, kBGRA,
         0x48457ad073b396acull},
        {"709 into 709, enlarged", 700, 400, k709, 1919, 1081, k709, 0x593c4c9c2a9b4560ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VF::MultiCamRenderParams params;
        params.width = c.width;
        params.height = c.height;
        params.pixelAspectRatio = zubmediatypes::PixelAspectRatio(1, 1);
        params.pixelFormat = c.format;
        const Frame out =
            VF::RenderNonMulticam(Noise(c.programWidth, c.programHeight, c.programFormat, 7), false,
                                  params, zubcore::Guid());
        ASSERT_TRUE(out);
        EXPECT_EQ(Checksum(out), c.checksum) << std::hex << "0x" << Checksum(out);
    }
}

}  // namespace
