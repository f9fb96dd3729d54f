/*
 * Pins down the value conversions between host codes and the media types: tick times aligned to
 * frame starts, four-character codes turned into pixel formats, pixel aspect correction of
 * rectangles, and field types. Most tests walk a table of inputs and expected results, with the
 * edge cases as rows of their own. Text renders a format through its stream operator, so the pixel
 * format tests check the printed names as well.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "MF/MediaFramework.h"
#include "zubmediatypes/PixelFormat.h"
#include "zubmediatypes/TickTime.h"

namespace {

using zubmediatypes::FrameRate;
using zubmediatypes::TickTime;

// Cross-multiplied to stay in integers: 29.97 is 30000/1001, so 30000 frames must last exactly
// 1001 seconds. A duration that had been rounded would miss this.
TEST(TickTimeTest, RateRepresentsCommonFrameDurationsExactly) {
    EXPECT_EQ(zubmediatypes::kFrameDuration24 * 24, zubmediatypes::kTicksPerSecond);
    EXPECT_EQ(zubmediatypes::kFrameDuration25 * 25, zubmediatypes::kTicksPerSecond);
    EXPECT_EQ(zubmediatypes::kFrameDuration2997 * 30000, zubmediatypes::kTicksPerSecond * 1001);
    EXPECT_EQ(zubmediatypes::kFrameDuration5994 * 60000, zubmediatypes::kTicksPerSecond * 1001);
}

TEST(TickTimeTest, AlignToFrameTable) {
    const int64_t d = zubmediatypes::kFrameDuration2997;
    struct Case {
        int64_t time, duration, aligned;
    };
    // Integer division in C++ truncates toward zero, which would align -1 to 0; the negative rows
    // demand the frame start below, -d. A duration of zero or less, an unset time, and a frame
    // start below the representable range all return the time unchanged.
    const Case cases[] = {
        {0, d, 0},
        {d, d, d},  // a boundary stays
        {d + 1, d, d},
        {2 * d - 1, d, d},  // rounds down, not to nearest
        {-1, d, -d},        // toward negative infinity
        {-d, d, -d},
        {-d - 1, d, -2 * d},
        {12345, 0, 12345},  // no rate
        {12345, -5, 12345},
        {zubmediatypes::kTime_Max, d, zubmediatypes::kTime_Max - zubmediatypes::kTime_Max % d},
        {zubmediatypes::kTime_Min, 3, zubmediatypes::kTime_Min},  // start not representable
        {zubmediatypes::kTime_Min, 2, zubmediatypes::kTime_Min},  // exact boundary
        {kUnsetTickTime, zubmediatypes::kFrameDuration24, kUnsetTickTime},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TickTime(c.time).AlignToFrame(FrameRate(c.duration)).GetTicks(), c.aligned)
            << c.time << " / " << c.duration;
    }
}

std::string Text(zubmediatypes::PixelFormat f) {
    std::ostringstream os;
    os << f;
    return os.str();
}

TEST(PixelFormatTest, HostCodesConvertWithTheRightBT709Bit) {
    struct Case {
        const char code[5];
        const char* name;
        bool bt709;
    };
    // Letter case is significant: "VUYA" is the BT.709 format and "vuya" is not, so codes must not
    // be folded before lookup.
    const Case cases[] = {
        {"VUYA", "VUYA_4444_8u_709", true}, {"vux7", "VUYX_4444_8u_709", true},
        {"vup7", "VUYP_4444_8u_709", true}, {"vuya", "VUYA_4444_8u", false},
        {"vuyx", "VUYX_4444_8u", false},    {"vuyp", "VUYP_4444_8u", false},
        {"bgra", "BGRA_4444_8u", false},    {"argb", "ARGB_4444_8u", false},
        {"bgrx", "BGRX_4444_8u", false},    {"xrgb", "XRGB_4444_8u", false},
        {"bgrp", "BGRP_4444_8u", false},    {"prgb", "PRGB_4444_8u", false},
    };
    for (const Case& c : cases) {
        const zubmediatypes::PixelFormat f = MF::SDKToBEPixelFormat(MF::FourCC(c.code));
        // Bit 37 of the value is set for the BT.709 formats only.
        EXPECT_EQ(((f.value >> 37) & 1) != 0, c.bt709) << c.code;
        EXPECT_EQ(Text(f), c.name) << c.code;
        EXPECT_EQ(f.HostCode(), MF::FourCC(c.code));
    }
    EXPECT_EQ(MF::SDKToBEPixelFormat(MF::FourCC("VUYA")), MF::kPixelFormat_VUYA_4444_8u_709);
    EXPECT_EQ(MF::SDKToBEPixelFormat(MF::FourCC("vuya")), MF::kPixelFormat_VUYA_4444_8u);

    const zubmediatypes::PixelFormat unknown = MF::SDKToBEPixelFormat(MF::FourCC("abcd"));
    // An unknown code is kept as the value itself. The characters 61 62 63 64 lie in memory order,
    // so on a little-endian host the number prints as 64636261.
    EXPECT_EQ(unknown.value, MF::FourCC("abcd"));
    EXPECT_EQ(Text(unknown), "PixelFormat(0x0000000064636261)");
    EXPECT_EQ(Text(zubmediatypes::kPixelFormatProperties_Invalid), "Invalid");
}

TEST(PixelFormatTest, FourCCIsInMemoryOrder) {
    const uint32_t code = MF::FourCC("bgra");
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&code);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "bgra");
}

TEST(MediaFrameworkTest, SquarePixelRectTable) {
    struct Case {
        int32_t in[4];
        uint32_t num, den;
        int32_t out[4];
    };
    // The width is multiplied by num/den and rounded, then added to the unchanged left edge: 730 -
    // 10 = 720, 720 * 10 / 11 = 654.54, rounded to 655, and 10 + 655 = 665. In the last row the
    // width is 4294967295 and its product with num exceeds int64_t; the right edge must stay at
    // the int32_t maximum.
    const Case cases[] = {
        {{0, 0, 720, 480}, 10, 11, {0, 0, 655, 480}},    // 654.54 rounds up
        {{0, 0, 720, 576}, 12, 11, {0, 0, 785, 576}},    // 785.45 rounds down
        {{10, 5, 730, 485}, 10, 11, {10, 5, 665, 485}},  // left stays, width scaled
        {{0, 0, 1440, 1080}, 4, 3, {0, 0, 1920, 1080}},
        {{0, 0, 1920, 1080}, 1, 1, {0, 0, 1920, 1080}},
        {{0, 0, 3, 1}, 1, 2, {0, 0, 2, 1}},  // 1.5: half away from zero
        {{0, 0, -3, 1}, 1, 2, {0, 0, -2, 1}},
        {{0, 0, 720, 480}, 0, 0, {0, 0, 720, 480}},  // unknown ratio
        {{0, 0, 720, 480}, 5, 0, {0, 0, 720, 480}},
        {{-2147483647 - 1, 0, 2147483647, 1}, 0xFFFFFFFFu, 1, {-2147483647 - 1, 0, 2147483647, 1}},
    };
    for (const Case& c : cases) {
        // The function adjusts the rectangle in place, so each case works on a copy.
        int32_t rect[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        MF::AdjustPixelAspectRectToSquarePixelRect(rect,
                                                   zubmediatypes::PixelAspectRatio(c.num, c.den));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(rect[i], c.out[i]) << c.in[2] << " " << c.num << "/" << c.den;
    }
}

TEST(MediaFrameworkTest, FieldTypes) {
    for (int32_t code = 0; code <= 4; ++code)
        EXPECT_EQ(MF::SDKToBEFieldType(code), code);
    // Codes 0 to 4 pass through unchanged; one value above that range and one below it must both
    // give Invalid.
    EXPECT_EQ(MF::SDKToBEFieldType(5), MF::kFieldType_Invalid);
    EXPECT_EQ(MF::SDKToBEFieldType(-7), MF::kFieldType_Invalid);
}

}  // namespace
