// Every supported conversion is affine per pixel (the Y'CbCr matrices are linear, and nothing
// is clamped between decoding and encoding), so a converter is one 4 x 4 integer matrix with
// a constant per output byte, built once in double precision and rounded to fixed point with
// as many fraction bits as the 32-bit sums allow (22 or 21: within one code value of exact
// arithmetic everywhere, and equal to it for all but under a thousand of the 2^24 colours).
// The SSE2 loop (every x86-64 has SSE2) and the portable loop give the same bytes: both add
// the same exact integer products, which never overflow, and shift with the same rounding.
// The AVX2 and AVX-512 loops, taken when the processor has them, keep each pixel in its
// 32-bit lane (no shuffles on the way in) and fold the offsets into the constant; their sums
// wrap modulo 2^32 on the way, so they end on the same exact 32-bit sum and give the same
// bytes again.
#include "VF/PixelConvert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "MF/MediaFramework.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VF_PIXEL_SSE2 1
#endif
// The wide loops are compiled for their instruction sets alone and chosen at run time. Not on
// Windows: GCC there cannot align the stack for 32- and 64-byte vectors it spills.
#if VF_PIXEL_SSE2 && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(_WIN32)
#include <immintrin.h>
#define VF_PIXEL_WIDE 1
#endif

namespace VF {

namespace {

enum Layout { kUnknown, kBGRA, kARGB, kYUV601, kYUV709 };

int LayoutOf(zubmediatypes::PixelFormat format) {
    if (format.Has(zubmediatypes::kPixelFormatProperty_YUV)) {
        return format.Has(zubmediatypes::kPixelFormatProperty_BT709) ? kYUV709 : kYUV601;
    }
    const uint32_t code = format.HostCode();
    if (code == MF::FourCC("bgra") || code == MF::FourCC("bgrx") || code == MF::FourCC("bgrp")) {
        return kBGRA;
    }
    if (code == MF::FourCC("argb") || code == MF::FourCC("xrgb") || code == MF::FourCC("prgb")) {
        return kARGB;
    }
    return kUnknown;
}

bool IsOpaque(zubmediatypes::PixelFormat format) {
    return LayoutOf(format) != kUnknown && !format.Has(zubmediatypes::kPixelFormatProperty_Alpha);
}

bool IsYUV(int layout) {
    return layout == kYUV601 || layout == kYUV709;
}

int AlphaByte(int layout) {
    return layout == kARGB ? 0 : 3;
}

struct Luma {
    double kr, kb;
    double Kg() const { return 1.0 - kr - kb; }
};

Luma LumaOf(int layout) {
    return layout == kYUV709 ? Luma{0.2126, 0.0722} : Luma{0.299, 0.114};
}

// Byte positions of red, green and blue in an RGB layout.
struct RgbBytes {
    int r, g, b;
};

RgbBytes RgbBytesOf(int layout) {
    return layout == kARGB ? RgbBytes{1, 2, 3} : RgbBytes{2, 1, 0};
}

// Colour of an input pixel, R'G'B' from 0 to 1: rgb[c] = sum of decode[c][k] * (in[k] - offset[k]).
void DecodeMatrix(int layout, double decode[3][4], int16_t offset[4]) {
    for (int c = 0; c < 3; ++c)
        std::fill(decode[c], decode[c] + 4, 0.0);
    std::fill(offset, offset + 4, int16_t{0});
    if (!IsYUV(layout)) {
        const RgbBytes at = RgbBytesOf(layout);
        decode[0][at.r] = decode[1][at.g] = decode[2][at.b] = 1.0 / 255.0;
        return;
    }
    // Bytes V U Y A; Y from 16 to 235, Cb and Cr from 16 to 240 around 128.
    const Luma m = LumaOf(layout);
    offset[0] = offset[1] = 128;
    offset[2] = 16;
    const double y = 1.0 / 219.0, c = 1.0 / 224.0;
    const double rFromCr = 2.0 * (1.0 - m.kr) * c, bFromCb = 2.0 * (1.0 - m.kb) * c;
    decode[0][2] = decode[1][2] = decode[2][2] = y;
    decode[0][0] = rFromCr;
    decode[2][1] = bFromCb;
    decode[1][0] = -m.kr * rFromCr / m.Kg();
    decode[1][1] = -m.kb * bFromCb / m.Kg();
}

// Output byte j of a colour: sum of encode[j][c] * rgb[c] + constant[j] (alpha left out).
void EncodeMatrix(int layout, double encode[4][3], double constant[4]) {
    for (int j = 0; j < 4; ++j) {
        std::fill(encode[j], encode[j] + 3, 0.0);
        constant[j] = 0.0;
    }
    if (!IsYUV(layout)) {
        const RgbBytes at = RgbBytesOf(layout);
        encode[at.r][0] = encode[at.g][1] = encode[at.b][2] = 255.0;
        return;
    }
    const Luma m = LumaOf(layout);
    const double luma[3] = {m.kr, m.Kg(), m.kb};
    const double cb = 224.0 / (2.0 * (1.0 - m.kb)), cr = 224.0 / (2.0 * (1.0 - m.kr));
    for (int c = 0; c < 3; ++c) {
        encode[2][c] = 219.0 * luma[c];
        encode[1][c] = -cb * luma[c];
        encode[0][c] = -cr * luma[c];
    }
    encode[1][2] += cb;
    encode[0][0] += cr;
    constant[0] = constant[1] = 128.0;
    constant[2] = 16.0;
}

uint8_t ClampByte(int32_t v) {
    return static_cast<uint8_t>(std::clamp<int32_t>(v, 0, 255));
}

// The high half of a coefficient split as high * 256 + low, low from 0 to 255.
int64_t High(int64_t coefficient) {
    return coefficient >= 0 ? coefficient / 256 : -((255 - coefficient) / 256);
}

#if VF_PIXEL_SSE2
inline __m128i Load128(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// Four pixels as two registers of 16-bit lanes less the input offsets: bytes 0 and 1 of
// each pixel in `first`, bytes 2 and 3 in `second`, so that one multiply-add of each gives
// whole per-pixel sums.
struct Split {
    __m128i first, second;
};

inline Split SplitPixels(const __m128i& pixels, const __m128i& offsetFirst,
                         const __m128i& offsetSecond) {
    // 16-bit words [p0 01, p0 23, p1 01, p1 23, ...] to [p0 01, p1 01, p2 01, p3 01, p0 23, ...].
    __m128i w = _mm_shufflelo_epi16(pixels, _MM_SHUFFLE(3, 1, 2, 0));
    w = _mm_shufflehi_epi16(w, _MM_SHUFFLE(3, 1, 2, 0));
    w = _mm_shuffle_epi32(w, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i zero = _mm_setzero_si128();
    return {_mm_sub_epi16(_mm_unpacklo_epi8(w, zero), offsetFirst),
            _mm_sub_epi16(_mm_unpackhi_epi8(w, zero), offsetSecond)};
}

// The coefficients of one output byte, for SplitPixels' two registers.
struct Row {
    __m128i highFirst, highSecond, lowFirst, lowSecond, constant;
};

// One output byte of four pixels as 32-bit lanes, shifted but not yet clamped.
inline __m128i Sum(const Split& v, const Row& r, const __m128i& shift) {
    const __m128i high =
        _mm_add_epi32(_mm_madd_epi16(v.first, r.highFirst), _mm_madd_epi16(v.second, r.highSecond));
    const __m128i low =
        _mm_add_epi32(_mm_madd_epi16(v.first, r.lowFirst), _mm_madd_epi16(v.second, r.lowSecond));
    return _mm_sra_epi32(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(high, 8), low), r.constant),
                         shift);
}

// Converts whole blocks of eight pixels; returns the number of pixels done. Alpha (output
// byte AlphaOut) is not multiplied: it is the input's alpha byte moved to its place, or 255.
template <int AlphaOut>
int32_t ConvertBlocks(const int16_t (&high)[4][8], const int16_t (&low)[4][8],
                      const int16_t (&offsets)[8], const int32_t (&constants)[4], int32_t shift,
                      int alphaIn, bool opaque, const uint8_t* in, uint8_t* out, int32_t width) {
    // The three colour bytes of the output.
    constexpr int j0 = AlphaOut == 0 ? 1 : 0, j1 = j0 + 1, j2 = j0 + 2;
    // Lanes 0-1 of the tables repeated four times, and lanes 2-3.
    const auto pairs = [](const int16_t* values, int at) {
        return _mm_set1_epi32(static_cast<int32_t>(
            static_cast<uint16_t>(values[at]) |
            static_cast<uint32_t>(static_cast<uint16_t>(values[at + 1])) << 16));
    };
    const auto row = [&](int j) {
        return Row{pairs(high[j], 0), pairs(high[j], 2), pairs(low[j], 0), pairs(low[j], 2),
                   _mm_set1_epi32(constants[j])};
    };
    const Row r0 = row(j0), r1 = row(j1), r2 = row(j2);
    const __m128i offsetFirst = pairs(offsets, 0), offsetSecond = pairs(offsets, 2);
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m128i zero = _mm_setzero_si128();
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int32_t>(0xFFu << (8 * alphaIn)));
    const __m128i alphaLeft = _mm_cvtsi32_si128(8 * std::max(0, AlphaOut - alphaIn));
    const __m128i alphaRight = _mm_cvtsi32_si128(8 * std::max(0, alphaIn - AlphaOut));
    const __m128i opaqueAlpha = _mm_set1_epi32(static_cast<int32_t>(0xFFu << (8 * AlphaOut)));
    const auto alpha = [&](const __m128i& pixels) {
        if (opaque)
            return opaqueAlpha;
        return _mm_srl_epi32(_mm_sll_epi32(_mm_and_si128(pixels, alphaMask), alphaLeft),
                             alphaRight);
    };
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i p0 = Load128(in + 4 * x), p1 = Load128(in + 4 * x + 16);
        const Split v0 = SplitPixels(p0, offsetFirst, offsetSecond);
        const Split v1 = SplitPixels(p1, offsetFirst, offsetSecond);
        __m128i channel[4];
        channel[AlphaOut] = zero;
        channel[j0] = _mm_packs_epi32(Sum(v0, r0, count), Sum(v1, r0, count));
        channel[j1] = _mm_packs_epi32(Sum(v0, r1, count), Sum(v1, r1, count));
        channel[j2] = _mm_packs_epi32(Sum(v0, r2, count), Sum(v1, r2, count));
        // Clamp to bytes, interleave the four bytes back into pixels, add alpha.
        const __m128i b01 = _mm_packus_epi16(channel[0], channel[1]);
        const __m128i b23 = _mm_packus_epi16(channel[2], channel[3]);
        const __m128i t01 = _mm_unpacklo_epi8(b01, _mm_srli_si128(b01, 8));
        const __m128i t23 = _mm_unpacklo_epi8(b23, _mm_srli_si128(b23, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x),
                         _mm_or_si128(_mm_unpacklo_epi16(t01, t23), alpha(p0)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x + 16),
                         _mm_or_si128(_mm_unpackhi_epi16(t01, t23), alpha(p1)));
    }
    return x;
}
#endif

#if VF_PIXEL_WIDE
// Output bytes of eight pixels: each colour byte is (high sums << 8) + low sums + folded
// constant, shifted; packing with saturation clamps to bytes, and a byte shuffle puts the four
// bytes of each pixel back together (packs and shuffles stay inside 128-bit halves).
template <int AlphaOut>
__attribute__((target("avx2"))) int32_t ConvertAvx2(const int32_t (&pairs)[4][4],
                                                    const int32_t (&folded)[4], int32_t shift,
                                                    int alphaIn, bool opaque, const uint8_t* in,
                                                    uint8_t* out, int32_t width) {
    // The three colour bytes of the output.
    constexpr int j0 = AlphaOut == 0 ? 1 : 0;
    __m256i coefficients[3][4], constants[3];
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 4; ++i)
            coefficients[c][i] = _mm256_set1_epi32(pairs[j0 + c][i]);
        constants[c] = _mm256_set1_epi32(folded[j0 + c]);
    }
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m256i bytePairs = _mm256_set1_epi32(0x00FF00FF);
    const __m256i lowByte = _mm256_set1_epi32(0xFF);
    const __m256i opaqueAlpha = _mm256_set1_epi32(255);
    const __m256i gather = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * x));
        const __m256i even = _mm256_and_si256(p, bytePairs);
        const __m256i odd = _mm256_and_si256(_mm256_srli_epi32(p, 8), bytePairs);
        __m256i channel[4];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            const __m256i* k = coefficients[c];
            const __m256i high =
                _mm256_add_epi32(_mm256_madd_epi16(even, k[0]), _mm256_madd_epi16(odd, k[1]));
            const __m256i low =
                _mm256_add_epi32(_mm256_madd_epi16(even, k[2]), _mm256_madd_epi16(odd, k[3]));
            const __m256i sum =
                _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(high, 8), low), constants[c]);
            channel[j0 + c] = _mm256_sra_epi32(sum, count);
        }
        channel[AlphaOut] = opaque         ? opaqueAlpha
                            : alphaIn == 3 ? _mm256_srli_epi32(p, 24)
                                           : _mm256_and_si256(p, lowByte);
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(channel[0], channel[1]),
                                                  _mm256_packs_epi32(channel[2], channel[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x),
                            _mm256_shuffle_epi8(bytes, gather));
    }
    return x;
}

// ConvertAvx2 sixteen pixels at a time. (GCC's AVX-512 headers start some results from a
// deliberately undefined register, which its uninitialised-use warnings take for a fault.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <int AlphaOut>
__attribute__((target("avx512f,avx512bw"))) int32_t ConvertAvx512(const int32_t (&pairs)[4][4],
                                                                  const int32_t (&folded)[4],
                                                                  int32_t shift, int alphaIn,
                                                                  bool opaque, const uint8_t* in,
                                                                  uint8_t* out, int32_t width) {
    constexpr int j0 = AlphaOut == 0 ? 1 : 0;
    __m512i coefficients[3][4], constants[3];
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 4; ++i)
            coefficients[c][i] = _mm512_set1_epi32(pairs[j0 + c][i]);
        constants[c] = _mm512_set1_epi32(folded[j0 + c]);
    }
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m512i bytePairs = _mm512_set1_epi32(0x00FF00FF);
    const __m512i lowByte = _mm512_set1_epi32(0xFF);
    const __m512i opaqueAlpha = _mm512_set1_epi32(255);
    const __m512i gather =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m512i p = _mm512_loadu_si512(in + 4 * x);
        const __m512i even = _mm512_and_si512(p, bytePairs);
        const __m512i odd = _mm512_and_si512(_mm512_srli_epi32(p, 8), bytePairs);
        __m512i channel[4];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            const __m512i* k = coefficients[c];
            const __m512i high =
                _mm512_add_epi32(_mm512_madd_epi16(even, k[0]), _mm512_madd_epi16(odd, k[1]));
            const __m512i low =
                _mm512_add_epi32(_mm512_madd_epi16(even, k[2]), _mm512_madd_epi16(odd, k[3]));
            const __m512i sum =
                _mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(high, 8), low), constants[c]);
            channel[j0 + c] = _mm512_sra_epi32(sum, count);
        }
        channel[AlphaOut] = opaque         ? opaqueAlpha
                            : alphaIn == 3 ? _mm512_srli_epi32(p, 24)
                                           : _mm512_and_si512(p, lowByte);
        const __m512i bytes = _mm512_packus_epi16(_mm512_packs_epi32(channel[0], channel[1]),
                                                  _mm512_packs_epi32(channel[2], channel[3]));
        _mm512_storeu_si512(out + 4 * x, _mm512_shuffle_epi8(bytes, gather));
    }
    return x;
}
#pragma GCC diagnostic pop
#endif

PixelConverter::Loop WidestLoop() {
#if VF_PIXEL_WIDE
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        return PixelConverter::Loop::kAvx512;
    if (__builtin_cpu_supports("avx2"))
        return PixelConverter::Loop::kAvx2;
#endif
#if VF_PIXEL_SSE2
    return PixelConverter::Loop::kSse2;
#else
    return PixelConverter::Loop::kPortable;
#endif
}

}  // namespace

void BlackPixel(zubmediatypes::PixelFormat format, uint8_t* out) {
    switch (LayoutOf(format)) {
        case kYUV601:
        case kYUV709:
            out[0] = 128;
            out[1] = 128;
            out[2] = 16;
            out[3] = 255;
            return;
        case kARGB:
            out[0] = 255;
            out[1] = out[2] = out[3] = 0;
            return;
        default:
            out[0] = out[1] = out[2] = 0;
            out[3] = 255;
            return;
    }
}

PixelConverter::PixelConverter(zubmediatypes::PixelFormat from, zubmediatypes::PixelFormat to) {
    const int fromLayout = LayoutOf(from), toLayout = LayoutOf(to);
    const bool opaque = IsOpaque(from) || IsOpaque(to);
    copy_ = from == to || fromLayout == kUnknown || toLayout == kUnknown ||
            (fromLayout == toLayout && !opaque);
    std::memset(high_, 0, sizeof high_);
    std::memset(low_, 0, sizeof low_);
    std::memset(offset_, 0, sizeof offset_);
    std::memset(coefficient_, 0, sizeof coefficient_);
    std::memset(constant_, 0, sizeof constant_);
    std::memset(pairs_, 0, sizeof pairs_);
    std::memset(folded_, 0, sizeof folded_);
    if (copy_)
        return;

    double decode[3][4];
    int16_t offset[4];
    DecodeMatrix(fromLayout, decode, offset);
    double encode[4][3];
    double constant[4];
    EncodeMatrix(toLayout, encode, constant);
    double matrix[4][4] = {};
    for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < 4; ++k) {
            for (int c = 0; c < 3; ++c)
                matrix[j][k] += encode[j][c] * decode[c][k];
        }
    }
    alphaIn_ = AlphaByte(fromLayout);
    alphaOut_ = AlphaByte(toLayout);
    opaque_ = opaque;
    if (opaque)
        constant[alphaOut_] = 255.0;
    else
        matrix[alphaOut_][alphaIn_] = 1.0;

    // The most fraction bits for which every sum, and every partial sum of the vector loop,
    // stays inside 32 bits and every high half inside 16.
    for (int shift = 22;; --shift) {
        bool fits = true;
        for (int j = 0; j < 4; ++j) {
            const double scale = std::ldexp(1.0, shift);
            const int64_t k = std::llround(constant[j] * scale) + (int64_t{1} << (shift - 1));
            int64_t bound = std::llabs(k);
            for (int i = 0; i < 4; ++i) {
                const int64_t c = std::llround(matrix[j][i] * scale);
                const int64_t largest = std::max(std::abs(offset[i]), std::abs(255 - offset[i]));
                bound += (std::llabs(c) + 256) * largest;
                fits = fits && std::llabs(High(c)) <= 32767;
                coefficient_[j][i] = static_cast<int32_t>(c);
            }
            fits = fits && bound < (int64_t{1} << 31);
            constant_[j] = static_cast<int32_t>(k);
        }
        if (fits) {
            shift_ = shift;
            break;
        }
    }
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 8; ++i) {
            const int64_t c = coefficient_[j][i % 4];
            high_[j][i] = static_cast<int16_t>(High(c));
            low_[j][i] = static_cast<int16_t>(c - 256 * High(c));
        }
    }
    for (int i = 0; i < 8; ++i)
        offset_[i] = offset[i % 4];
    const auto pair = [](int64_t first, int64_t second) {
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(first)) |
                                    static_cast<uint32_t>(static_cast<uint16_t>(second)) << 16);
    };
    for (int j = 0; j < 4; ++j) {
        const int32_t* c = coefficient_[j];
        pairs_[j][0] = pair(High(c[0]), High(c[2]));
        pairs_[j][1] = pair(High(c[1]), High(c[3]));
        pairs_[j][2] = pair(c[0] - 256 * High(c[0]), c[2] - 256 * High(c[2]));
        pairs_[j][3] = pair(c[1] - 256 * High(c[1]), c[3] - 256 * High(c[3]));
        int64_t k = constant_[j];
        for (int i = 0; i < 4; ++i)
            k -= int64_t{c[i]} * offset[i];
        folded_[j] = static_cast<int32_t>(static_cast<uint32_t>(k));
    }
}

bool PixelConverter::Runs(Loop loop) {
    static const Loop widest = WidestLoop();
    return loop <= widest;
}

void PixelConverter::ConvertRow(const uint8_t* in, uint8_t* out, int32_t width) const {
    ConvertRow(in, out, width, Loop::kAvx512);
}

void PixelConverter::ConvertRow(const uint8_t* in, uint8_t* out, int32_t width, Loop loop) const {
    if (width <= 0)
        return;
    if (copy_) {
        if (in != out)
            std::memmove(out, in, static_cast<size_t>(width) * 4);
        return;
    }
    while (!Runs(loop))
        loop = static_cast<Loop>(static_cast<int>(loop) - 1);
    int32_t x = 0;
#if VF_PIXEL_WIDE
    if (loop == Loop::kAvx512) {
        x = alphaOut_ == 0
                ? ConvertAvx512<0>(pairs_, folded_, shift_, alphaIn_, opaque_, in, out, width)
                : ConvertAvx512<3>(pairs_, folded_, shift_, alphaIn_, opaque_, in, out, width);
        loop = Loop::kAvx2;  // for the rest of eight pixels or more
    }
    if (loop == Loop::kAvx2) {
        x += alphaOut_ == 0 ? ConvertAvx2<0>(pairs_, folded_, shift_, alphaIn_, opaque_, in + 4 * x,
                                             out + 4 * x, width - x)
                            : ConvertAvx2<3>(pairs_, folded_, shift_, alphaIn_, opaque_, in + 4 * x,
                                             out + 4 * x, width - x);
    }
#endif
#if VF_PIXEL_SSE2
    if (loop == Loop::kSse2) {
        x = alphaOut_ == 0 ? ConvertBlocks<0>(high_, low_, offset_, constant_, shift_, alphaIn_,
                                              opaque_, in, out, width)
                           : ConvertBlocks<3>(high_, low_, offset_, constant_, shift_, alphaIn_,
                                              opaque_, in, out, width);
    }
#endif
    for (; x < width; ++x) {
        const uint8_t* p = in + 4 * static_cast<size_t>(x);
        const int32_t v[4] = {p[0] - offset_[0], p[1] - offset_[1], p[2] - offset_[2],
                              p[3] - offset_[3]};
        uint8_t result[4];
        for (int j = 0; j < 4; ++j) {
            const int32_t sum = coefficient_[j][0] * v[0] + coefficient_[j][1] * v[1] +
                                coefficient_[j][2] * v[2] + coefficient_[j][3] * v[3] +
                                constant_[j];
            // An arithmetic shift: rounds down also below zero, like the vector loop.
            result[j] = ClampByte(sum >> shift_);
        }
        std::memcpy(out + 4 * static_cast<size_t>(x), result, 4);
    }
}

}  // namespace VF
