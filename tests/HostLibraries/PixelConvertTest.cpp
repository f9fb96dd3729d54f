// Pixel conversion: known colours, agreement with exact arithmetic, the row form giving the
// same bytes as the pixel form (its vector loop and its tail included), and every colour of
// every conversion giving the bytes it gave when the row loops were first recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "MF/MediaFramework.h"
#include "VF/PixelConvert.h"

namespace {

using Pixel = std::array<uint8_t, 4>;
using zubmediatypes::PixelFormat;

// The layouts are memory orders, first byte first: BGRA is B, G, R, A; ARGB is A, R, G, B; and
// VUYA is Cr, Cb, Y, A. The expected bytes and the indices in the exact arithmetic below all
// follow these orders.
const PixelFormat kBGRA = MF::kPixelFormat_BGRA_4444_8u;
const PixelFormat kARGB = MF::kPixelFormat_ARGB_4444_8u;
const PixelFormat kBGRX = MF::kPixelFormat_BGRX_4444_8u;
const PixelFormat kXRGB = MF::kPixelFormat_XRGB_4444_8u;
const PixelFormat k601 = MF::kPixelFormat_VUYA_4444_8u;
const PixelFormat k709 = MF::kPixelFormat_VUYA_4444_8u_709;
using Loop = VF::PixelConverter::Loop;
// The rows test passes each of these without asking Runs first, so it requires ConvertRow to give
// the right bytes whichever loop is named. The every-colour test asks Runs and skips those that do
// not run.
const Loop kLoops[] = {Loop::kPortable, Loop::kSse2, Loop::kAvx2, Loop::kAvx512};

// Builds a converter for one pixel. The output starts as zeros, so a byte the converter left
// unwritten would show as 0 and not as a random value.
Pixel Convert(PixelFormat from, PixelFormat to, Pixel in) {
    Pixel out{};
    VF::PixelConverter(from, to).Convert(in.data(), out.data());
    return out;
}

// The expected bytes can be worked out by hand. Red into 601 has luma 0.299, so Y is 16 + 219 *
// 0.299 = 81.48, stored as 81; Cr is 128 + 224 * 0.701 / 1.402 = 240; Cb is 128 - 224 * 0.299 /
// 1.772 = 90.2, stored as 90. Alpha passes through unchanged unless an X format is the target.
TEST(PixelConvertTest, KnownColours) {
    const struct {
        const char* what;
        PixelFormat from, to;
        Pixel in, out;
    } cases[] = {
        {"white into 709", kBGRA, k709, {255, 255, 255, 255}, {128, 128, 235, 255}},
        {"red into 601: Cr at the top of the range", kBGRA, k601, {0, 0, 255, 9}, {240, 90, 81, 9}},
        {"red into 709", kARGB, k709, {9, 255, 0, 0}, {240, 102, 63, 9}},
        {"a colour into 709", kBGRA, k709, {30, 120, 200, 77}, {167, 80, 128, 77}},
        {"709 into RGB", k709, kBGRA, {90, 170, 140, 50}, {233, 156, 76, 50}},
        {"601 above the studio range clamps", k601, kARGB, {255, 0, 255, 60}, {60, 255, 225, 20}},
        {"black into ARGB", k601, kARGB, {128, 128, 16, 255}, {255, 0, 0, 0}},
        {"601 into 709", k601, k709, {200, 60, 120, 33}, {197, 67, 113, 33}},
        {"an X format makes alpha 255", kBGRA, kBGRX, {10, 20, 30, 40}, {10, 20, 30, 255}},
        {"into an X format too", kBGRA, kXRGB, {10, 20, 30, 40}, {255, 30, 20, 10}},
        {"RGB orders swap bytes, alpha carried", kARGB, kBGRA, {40, 30, 20, 10}, {10, 20, 30, 40}},
        {"an unknown format is copied",
         PixelFormat(MF::FourCC("abcd")),
         k709,
         {1, 2, 3, 4},
         {1, 2, 3, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Convert(c.from, c.to, c.in), c.out) << c.what;
}

// The conversion worked out in double precision from the Y'CbCr definitions.
struct Exact {
    static bool IsYUV(PixelFormat f) { return f.Has(zubmediatypes::kPixelFormatProperty_YUV); }
    // Gives the red and blue weights of luma. The green weight is what remains, 1 - kr - kb, so
    // that white has a luma of exactly 1.
    static void Luma(PixelFormat f, double& kr, double& kb) {
        const bool bt709 = f.Has(zubmediatypes::kPixelFormatProperty_BT709);
        kr = bt709 ? 0.2126 : 0.299;
        kb = bt709 ? 0.0722 : 0.114;
    }
    // Returns R, G, B with 0 to 1 as the nominal range. Nothing is clamped here: a Y'CbCr pixel
    // may lie outside the RGB range, and clamping early would change the result of a 601 to 709
    // conversion. Only Byte clamps, after the final scaling.
    static std::array<double, 3> Decode(PixelFormat f, const Pixel& p) {
        if (!IsYUV(f)) {
            // Any RGB format other than kARGB is read as B, G, R from byte 0. That fits the
            // formats the test passes in; one more format with alpha in front would need its own
            // case here and in Colour.
            const bool argb = f == kARGB;
            return {p[argb ? 1 : 2] / 255.0, p[argb ? 2 : 1] / 255.0, p[argb ? 3 : 0] / 255.0};
        }
        double kr, kb;
        Luma(f, kr, kb);
        // Studio range: Y runs from 16 to 235 and chroma from 16 to 240 around 128. So Y 235
        // becomes 1.0 and Cr 240 becomes 0.5, while bytes beyond those limits give values beyond
        // them.
        const double y = (p[2] - 16) / 219.0, cb = (p[1] - 128) / 224.0, cr = (p[0] - 128) / 224.0;
        // Cr is R - Y divided by 2 * (1 - kr), which keeps it within half a unit either way, so
        // decoding multiplies by the same factor: 1.402 for 601 red and 1.772 for 601 blue.
        const double r = y + 2 * (1 - kr) * cr, b = y + 2 * (1 - kb) * cb;
        // Green has no channel of its own; it is solved from y = kr * r + kg * g + kb * b.
        return {r, (y - kr * r - kb * b) / (1 - kr - kb), b};
    }
    // Rounds halves upwards and then clamps, so 81.48 gives 81, 254.5 gives 255 and -3 gives 0.
    // The clamp comes before the cast, while the value is still a double.
    static int Byte(double v) {
        return static_cast<int>(std::clamp(std::floor(v + 0.5), 0., 255.));
    }
    // Returns the three colour bytes in the target's memory order and leaves alpha out, so for
    // kARGB the first element belongs at byte 1 of the pixel.
    static std::array<int, 3> Colour(PixelFormat to, const std::array<double, 3>& rgb) {
        if (!IsYUV(to)) {
            const int r = Byte(255 * rgb[0]), g = Byte(255 * rgb[1]), b = Byte(255 * rgb[2]);
            return to == kARGB ? std::array<int, 3>{r, g, b} : std::array<int, 3>{b, g, r};
        }
        double kr, kb;
        Luma(to, kr, kb);
        const double y = kr * rgb[0] + (1 - kr - kb) * rgb[1] + kb * rgb[2];
        return {Byte(128 + 224 * (rgb[0] - y) / (2 * (1 - kr))),
                Byte(128 + 224 * (rgb[2] - y) / (2 * (1 - kb))), Byte(16 + 219 * y)};
    }
};

// Covers the twelve ordered pairs of different formats. No colour byte may be off by more than
// one, and the number that are off at all is limited too, which catches a small steady bias that
// the first check would let through. Alpha is not compared here.
TEST(PixelConvertTest, WithinOneOfExactArithmetic) {
    const PixelFormat formats[] = {kBGRA, kARGB, k601, k709};
    // The seed is fixed and the standard defines this generator's sequence, so the pixel index in
    // a failure message leads to the same input on the next run.
    std::mt19937 random(5);
    for (PixelFormat from : formats) {
        for (PixelFormat to : formats) {
            if (from == to)
                continue;
            const VF::PixelConverter converter(from, to);
            // Counts bytes that differ from the exact result, out of 20000 * 3 = 60000 for each
            // pair of formats.
            int off = 0;
            for (int i = 0; i < 20000; ++i) {
                const uint32_t bits = random();
                const Pixel in{static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                               static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
                Pixel out;
                converter.Convert(in.data(), out.data());
                const std::array<int, 3> want = Exact::Colour(to, Exact::Decode(from, in));
                // Skips the leading alpha byte of kARGB, since Exact::Colour returns colour bytes
                // only.
                const int first = to == kARGB ? 1 : 0;
                for (int c = 0; c < 3; ++c) {
                    const int got = out[static_cast<size_t>(first + c)];
                    ASSERT_LE(std::abs(got - want[static_cast<size_t>(c)]), 1)
                        << from.value << " -> " << to.value << " pixel " << i;
                    off += got != want[static_cast<size_t>(c)];
                }
            }
            // Rounding differs from exact arithmetic only next to a tie.
            EXPECT_LT(off, 20) << from.value << " -> " << to.value;
        }
    }
}

// Takes every ordered pair of these formats, a format with itself included, and compares rows with
// the pixel form in three ways: with a named loop, with the loop ConvertRow picks itself, and in
// place.
TEST(PixelConvertTest, RowsGiveThePixelFormsBytes) {
    const PixelFormat formats[] = {kBGRA,
                                   kARGB,
                                   kBGRX,
                                   kXRGB,
                                   MF::kPixelFormat_BGRP_4444_8u,
                                   k601,
                                   k709,
                                   MF::kPixelFormat_VUYX_4444_8u_709};
    std::mt19937 random(11);
    // Room for 37 pixels, the largest width used below; a wider row would read past the end.
    std::vector<uint8_t> in(4 * 37);
    for (uint8_t& byte : in)
        byte = static_cast<uint8_t>(random());
    // Extremes, where clamping matters.
    for (size_t i = 0; i < 8; ++i)
        in[i] = i % 2 ? 255 : 0;
    for (PixelFormat from : formats) {
        for (PixelFormat to : formats) {
            const VF::PixelConverter converter(from, to);
            // The reference for the pair, computed once for all 37 pixels. Each width then
            // compares only its own leading bytes.
            std::vector<uint8_t> pixelwise(in.size());
            for (size_t x = 0; x < in.size() / 4; ++x)
                converter.Convert(&in[4 * x], &pixelwise[4 * x]);
            // A vector register holds 4, 8 or 16 four-byte pixels with SSE2, AVX2 or AVX-512. The
            // widths lie below, on and just above 8 and 16, and 37 leaves a remainder for all
            // three.
            for (int32_t width : {1, 7, 8, 9, 16, 17, 24, 37}) {
                const size_t bytes = 4 * static_cast<size_t>(width);
                for (const Loop loop : kLoops) {
                    // Filled anew for each loop, so that bytes left by an earlier loop cannot pass
                    // for this one's, and so that the byte after the row has a known value to
                    // check.
                    std::vector<uint8_t> row(in.size(), 0xEE);
                    converter.ConvertRow(in.data(), row.data(), width, loop);
                    EXPECT_TRUE(std::equal(row.begin(), row.begin() + bytes, pixelwise.begin()))
                        << from.value << " -> " << to.value << " width " << width << " loop "
                        << static_cast<int>(loop);
                    // At width 37 the row fills the buffer and there is no byte after it to look
                    // at.
                    if (bytes < row.size()) {
                        EXPECT_EQ(row[bytes], 0xEE) << "wrote past the row, width " << width;
                    }
                }
                std::vector<uint8_t> row(in.size(), 0xEE);
                converter.ConvertRow(in.data(), row.data(), width);
                EXPECT_TRUE(std::equal(row.begin(), row.begin() + bytes, pixelwise.begin()))
                    << from.value << " -> " << to.value << " width " << width;
                if (bytes < row.size()) {
                    EXPECT_EQ(row[bytes], 0xEE) << "wrote past the row, width " << width;
                }
                // Source and destination are the same memory here, so a loop that wrote a pixel
                // before it had read it would fail. The buffer is cut to the row's exact length.
                std::vector<uint8_t> inPlace(in.begin(), in.begin() + bytes);
                converter.ConvertRow(inPlace.data(), inPlace.data(), width);
                EXPECT_TRUE(std::equal(inPlace.begin(), inPlace.end(), pixelwise.begin()))
                    << from.value << " -> " << to.value << " in place, width " << width;
            }
        }
    }
}

// Every one of the 2^24 colours of each conversion (alpha varying with them): a checksum of
// the pixel form recorded from the converter before its row loops were reworked, and the
// same bytes from every row loop that runs here.
TEST(PixelConvertTest, EveryColourKeepsItsBytes) {
    // The checksums depend on the order of the colours, the alpha formula and the hash below.
    // Changing one of those invalidates the recorded values even if the converter is unchanged.
    const struct {
        PixelFormat from, to;
        uint64_t checksum;
    } cases[] = {
        {k601, k709, 0x599724c540b66525ull},
        {k709, k601, 0x6fe004aad9a89f25ull},
        {k601, kBGRA, 0x6b4c38537fe1f425ull},
        {k709, kBGRA, 0x7a7a976a78e26925ull},
        {k601, kARGB, 0xfbaeb09fa62143b5ull},
        {k709, kXRGB, 0x273373cec44c2325ull},
        {kBGRA, k601, 0xdc8dd0b195ab4909ull},
        {kBGRA, k709, 0x453938cde5317ed5ull},
        {kARGB, k709, 0x50c4c1cb766523a5ull},
        {kBGRX, k601, 0x590eb14f27ab4909ull},
        {kXRGB, k601, 0xe6b3b692d46e2b31ull},
        {kARGB, kBGRA, 0xd03bbdf9f0722325ull},
        {kBGRA, kXRGB, 0x7a4e6ad98afe2325ull},
        {k709, MF::kPixelFormat_VUYX_4444_8u_709, 0x6712bcce43222325ull},
        {MF::kPixelFormat_VUYX_4444_8u_709, k601, 0x8ae75eb4d3a89f25ull},
    };
#if defined(__OPTIMIZE__)
    constexpr size_t kStride = 1;
#else
    // Unoptimised (sanitizer) builds take a stride through the colours and leave the checksum
    // to the optimised ones.
    constexpr size_t kStride = 101;
#endif
    // Rounds up so that the last partial stride still counts. With a stride of 101 this gives
    // 166112 colours, the last being 166111 * 101 = 16777211, still below 2^24.
    constexpr size_t kColours = ((size_t{1} << 24) + kStride - 1) / kStride;
    // At stride 1 each buffer takes 64 MiB, so they are allocated once and reused for every case.
    std::vector<uint8_t> in(4 * kColours), pixelwise(4 * kColours), row(4 * kColours);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.value << " -> " << c.to.value);
        const VF::PixelConverter converter(c.from, c.to);
        // The colour bytes take the colour's three bytes; the alpha byte varies with them.
        const size_t alphaAt = c.from == kARGB || c.from == kXRGB ? 0 : 3;
        for (size_t n = 0; n < kColours; ++n) {
            const size_t i = n * kStride;
            uint8_t* p = &in[4 * n];
            size_t shift = 0;
            for (size_t b = 0; b < 4; ++b) {
                if (b == alphaAt) {
                    // Takes bits 24 to 31 of the product, so alpha changes from colour to colour
                    // yet is the same on every run.
                    p[b] = static_cast<uint8_t>((i * 0x9E3779B1u) >> 24);
                } else {
                    p[b] = static_cast<uint8_t>(i >> shift);
                    // The shift advances only on colour bytes, so alpha takes none of the index.
                    // With alpha at byte 0, index 0x030201 puts 1, 2 and 3 in bytes 1, 2 and 3.
                    shift += 8;
                }
            }
        }
        // The pixel form against the recorded checksum, then every row loop against it, in
        // rows of odd widths so that blocks and row ends fall everywhere.
        uint64_t hash = 0xCBF29CE484222325ull;
        for (size_t i = 0; i < kColours; ++i) {
            converter.Convert(&in[4 * i], &pixelwise[4 * i]);
            uint32_t word;
            // Copies the four bytes in the machine's own byte order, so the checksum depends on
            // that order as well.
            std::memcpy(&word, &pixelwise[4 * i], 4);
            // Multiplying after each XOR makes the result depend on the order of the pixels as
            // well as their values. The unsigned product wraps modulo 2^64, which is well defined.
            hash = (hash ^ word) * 0x100000001B3ull;
        }
        for (const Loop loop : kLoops) {
            if (!VF::PixelConverter::Runs(loop))
                continue;
            for (size_t x = 0; x < kColours;) {
                // Widths run from 1000 to 1060 and follow from the position: 1000 at x = 0, then
                // 1024 at x = 1000, then 1011 at x = 2024. The minimum cuts the last row to what
                // is left.
                const size_t width = std::min<size_t>(kColours - x, 1000 + x % 61);
                converter.ConvertRow(&in[4 * x], &row[4 * x], static_cast<int32_t>(width), loop);
                x += width;
            }
            EXPECT_TRUE(row == pixelwise) << "loop " << static_cast<int>(loop);
        }
        // The recorded values cover all 2^24 colours, so they apply only at stride 1. A failure
        // prints the new hash in hexadecimal, in the form the table uses.
        if (kStride == 1) {
            EXPECT_EQ(hash, c.checksum) << std::hex << "0x" << hash;
        }
    }
}

}  // namespace
