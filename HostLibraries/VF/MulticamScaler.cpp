// The loops below are written so that the compiler vectorises them: pixels are moved as
// 32-bit words through memcpy (no aliasing questions, no alignment demands), the per-byte
// arithmetic is branch-free SWAR, and the pointers of a row are declared not to overlap.
// The two reductions of 9 and 16 camera grids also have SSE2 forms (every x86-64 has SSE2):
// the compiler cannot turn the word-wise averages into byte averages, which made them
// compute-bound at about twice the cost. Both forms give the same bytes; the portable loops
// also finish the rows. Both reduce two source rows at once, and do the vertical average in
// the same pass, so no intermediate row is written. Reading two rows side by side outruns the
// hardware's prefetch, and the reductions then waited on memory for most of their time; rows
// with two taps are therefore done in spans, each preceded by prefetches of its share of the
// rows two below (source and target).
#include "VF/MulticamScaler.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VF_MULTICAM_SSE2 1
#endif

namespace VF {

namespace {

inline uint32_t Load(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Store(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

// Prefetch hints, where the compiler has them: source rows to read, target rows to write.
inline void PrefetchRead(const uint8_t* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p, 0, 3);
#else
    (void)p;
#endif
}

inline void PrefetchWrite(uint8_t* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p, 1, 3);
#else
    (void)p;
#endif
}

// Per byte: (p + q + 1) / 2, the same rounding as the byte loop of AverageRows.
inline uint32_t Average(uint32_t p, uint32_t q) {
    return (p | q) - (((p ^ q) & 0xFEFEFEFEu) >> 1);
}

void AverageRows(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict out,
                 size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
}

void HalveRow(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t width) {
    for (int32_t x = 0; x < width; ++x)
        Store(out + 4 * x, Average(Load(in + 8 * x), Load(in + 8 * x + 4)));
}

// Vertical average first, then horizontal: equal to AverageRows followed by HalveRow.
void HalveRows(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict out,
               int32_t width) {
    int32_t x = 0;
#if VF_MULTICAM_SSE2
    for (; x + 4 <= width; x += 4) {
        const auto load = [](const uint8_t* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        // Vertical averages of source pixels 0-3 and 4-7, then even with odd pixels.
        const __m128 low = _mm_castsi128_ps(_mm_avg_epu8(load(a + 8 * x), load(b + 8 * x)));
        const __m128 high =
            _mm_castsi128_ps(_mm_avg_epu8(load(a + 8 * x + 16), load(b + 8 * x + 16)));
        const __m128i even = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_avg_epu8(even, odd));
    }
#endif
    for (; x < width; ++x) {
        const uint32_t left = Average(Load(a + 8 * x), Load(b + 8 * x));
        const uint32_t right = Average(Load(a + 8 * x + 4), Load(b + 8 * x + 4));
        Store(out + 4 * x, Average(left, right));
    }
}

// Three source pixels to two: exactly the two-tap map when the source is 1.5 times as wide.
void TwoOfThreeRow(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t width) {
    const int32_t blocks = width / 2;
    int32_t k = 0;
#if VF_MULTICAM_SSE2
    for (; k + 2 <= blocks; k += 2) {
        const auto pair = [in](int32_t pixel) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 4 * pixel));
        };
        // Source pixels 3k + (0..5) give targets 2k + (0..3): averages of 0-1, 1-2, 3-4, 4-5.
        const __m128i left = _mm_unpacklo_epi64(pair(3 * k), pair(3 * k + 3));
        const __m128i right = _mm_unpacklo_epi64(pair(3 * k + 1), pair(3 * k + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * k), _mm_avg_epu8(left, right));
    }
#endif
    for (; k < blocks; ++k) {
        const uint32_t a = Load(in + 12 * k), b = Load(in + 12 * k + 4), c = Load(in + 12 * k + 8);
        Store(out + 8 * k, Average(a, b));
        Store(out + 8 * k + 4, Average(b, c));
    }
}

// Vertical average first, then three pixels to two: equal to AverageRows followed by
// TwoOfThreeRow.
void TwoOfThreeRows(const uint8_t* __restrict a, const uint8_t* __restrict b,
                    uint8_t* __restrict out, int32_t width) {
    const int32_t blocks = width / 2;
    int32_t k = 0;
#if VF_MULTICAM_SSE2
    for (; k + 2 <= blocks; k += 2) {
        const auto average = [a, b](int32_t pixel) {
            const auto load = [](const uint8_t* p) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            };
            return _mm_castsi128_ps(_mm_avg_epu8(load(a + 4 * pixel), load(b + 4 * pixel)));
        };
        // Vertical averages of source pixels 3k + (0..3) and 3k + (2..5); targets 2k + (0..3)
        // average 0-1, 1-2, 3-4 and 4-5.
        const __m128 low = average(3 * k), high = average(3 * k + 2);
        const __m128i left = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 1, 1, 0)));
        const __m128i right = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 2, 2, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * k), _mm_avg_epu8(left, right));
    }
#endif
    for (; k < blocks; ++k) {
        const uint32_t p = Average(Load(a + 12 * k), Load(b + 12 * k));
        const uint32_t q = Average(Load(a + 12 * k + 4), Load(b + 12 * k + 4));
        const uint32_t r = Average(Load(a + 12 * k + 8), Load(b + 12 * k + 8));
        Store(out + 8 * k, Average(p, q));
        Store(out + 8 * k + 4, Average(q, r));
    }
}

void GatherPairs(const uint8_t* __restrict in, const int32_t* __restrict columns,
                 uint8_t* __restrict out, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        const uint8_t* p = in + 4 * static_cast<size_t>(columns[x]);
        Store(out + 4 * x, Average(Load(p), Load(p + 4)));
    }
}

void Gather(const uint8_t* __restrict in, const int32_t* __restrict columns,
            uint8_t* __restrict out, int32_t width) {
    for (int32_t x = 0; x < width; ++x)
        Store(out + 4 * x, Load(in + 4 * static_cast<size_t>(columns[x])));
}

// First source index of each of `target` positions for the chosen taps.
void MapAxis(int32_t source, int32_t target, bool twoTaps, std::vector<int32_t>& map) {
    map.resize(static_cast<size_t>(target));
    const int64_t s = source, t = target;
    for (int64_t i = 0; i < t; ++i) {
        // Centre of target pixel i in source pixels: (2i + 1) * s / 2t. Two taps start half a
        // pixel before it, one tap takes the pixel it falls in.
        const int64_t index = twoTaps ? ((2 * i + 1) * s - t) / (2 * t) : (2 * i + 1) * s / (2 * t);
        map[static_cast<size_t>(i)] =
            static_cast<int32_t>(std::clamp<int64_t>(index, 0, twoTaps ? s - 2 : s - 1));
    }
}

}  // namespace

void FillPixels(const PixelRect& target, const uint8_t* pixel) {
    const uint32_t value = Load(pixel);
    const int32_t width = target.width;
    for (int32_t y = 0; y < target.height; ++y) {
        uint8_t* row = target.pixels + y * target.rowBytes;
        for (int32_t x = 0; x < width; ++x)
            Store(row + 4 * x, value);
    }
}

void MulticamScaler::Prepare(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
                             int32_t targetHeight) {
    if (sourceWidth == sourceWidth_ && sourceHeight == sourceHeight_ &&
        targetWidth == targetWidth_ && targetHeight == targetHeight_) {
        return;
    }
    sourceWidth_ = sourceWidth;
    sourceHeight_ = sourceHeight;
    targetWidth_ = targetWidth;
    targetHeight_ = targetHeight;
    const auto taps = [](int32_t source, int32_t target) {
        if (source == target)
            return Taps::kCopy;
        if (source < target)
            return Taps::kNearest;
        if (int64_t{source} == 2 * int64_t{target})
            return Taps::kHalve;
        return 2 * int64_t{source} == 3 * int64_t{target} ? Taps::kTwoOfThree : Taps::kTwo;
    };
    horizontal_ = taps(sourceWidth, targetWidth);
    vertical_ = taps(sourceHeight, targetHeight);
    MapAxis(sourceWidth, targetWidth, horizontal_ >= Taps::kTwo, columns_);
    MapAxis(sourceHeight, targetHeight, vertical_ >= Taps::kTwo, rows_);
    averaged_.resize(static_cast<size_t>(sourceWidth) * 4);
    unconverted_.resize(static_cast<size_t>(targetWidth) * 4);
}

void MulticamScaler::ScaleSpan(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t begin,
                               int32_t end) {
    const int32_t width = end - begin;
    const size_t at = static_cast<size_t>(begin);
    out += 4 * at;
    const uint8_t* in = a;
    if (vertical_ >= Taps::kTwo) {
        switch (horizontal_) {
            case Taps::kHalve:
                HalveRows(a + 8 * at, b + 8 * at, out, width);
                return;
            case Taps::kTwoOfThree:
                TwoOfThreeRows(a + 6 * at, b + 6 * at, out, width);
                return;
            case Taps::kCopy:
                AverageRows(a + 4 * at, b + 4 * at, out, 4 * static_cast<size_t>(width));
                return;
            default: {
                // The source pixels that the span's columns read.
                const size_t first = static_cast<size_t>(columns_[at]);
                const size_t last =
                    std::min(static_cast<size_t>(columns_[static_cast<size_t>(end) - 1]) + 2,
                             static_cast<size_t>(sourceWidth_));
                AverageRows(a + 4 * first, b + 4 * first, averaged_.data() + 4 * first,
                            4 * (last - first));
                in = averaged_.data();
            }
        }
    }
    switch (horizontal_) {
        case Taps::kCopy:
            std::memcpy(out, in + 4 * at, 4 * static_cast<size_t>(width));
            return;
        case Taps::kHalve:
            HalveRow(in + 8 * at, out, width);
            return;
        case Taps::kTwoOfThree:
            TwoOfThreeRow(in + 6 * at, out, width);
            return;
        case Taps::kTwo:
            GatherPairs(in, columns_.data() + at, out, width);
            return;
        case Taps::kNearest:
            Gather(in, columns_.data() + at, out, width);
            return;
    }
}

void MulticamScaler::Draw(const ConstPixelRect& source, const PixelRect& target,
                          const PixelConverter& converter) {
    if (source.width <= 0 || source.height <= 0 || target.width <= 0 || target.height <= 0)
        return;
    Prepare(source.width, source.height, target.width, target.height);
    const bool convert = !converter.IsCopy();
    // Same-size rows convert straight from the source.
    const bool direct = horizontal_ == Taps::kCopy && vertical_ == Taps::kCopy;
    const size_t rowSize = static_cast<size_t>(target.width) * 4;
    const int32_t taps = vertical_ >= Taps::kTwo ? 2 : 1;
    // Rows read one at a time stream well enough by themselves.
    const bool prefetch = taps == 2;
    const int32_t span = prefetch ? kSpan : target.width;
    for (int32_t y = 0; y < target.height; ++y) {
        uint8_t* row = target.pixels + y * target.rowBytes;
        const int32_t sourceRow = rows_[static_cast<size_t>(y)];
        if (y > 0 && sourceRow == rows_[static_cast<size_t>(y) - 1]) {
            // Enlarging: the row repeats the one above, already converted.
            std::memcpy(row, row - target.rowBytes, rowSize);
            continue;
        }
        const uint8_t* a = source.pixels + sourceRow * source.rowBytes;
        // The source rows of the row two below that no row before it reads: the hardware's
        // prefetch does not keep up with two rows read side by side.
        const uint8_t* ahead[2] = {nullptr, nullptr};
        if (prefetch && y + kPrefetchRows < target.height) {
            const int32_t next = rows_[static_cast<size_t>(y + kPrefetchRows)];
            const int32_t before = rows_[static_cast<size_t>(y + kPrefetchRows) - 1] + taps - 1;
            for (int32_t r = 0; r < taps; ++r) {
                if (next + r > before)
                    ahead[r] = source.pixels + (next + r) * source.rowBytes;
            }
        }
        for (int32_t begin = 0; begin < target.width; begin += span) {
            const int32_t end = std::min(target.width, begin + span);
            // The span's share of the rows ahead, a cache line at a time.
            const int64_t from = int64_t{begin} * source.width / target.width * 4;
            const int64_t to = int64_t{end} * source.width / target.width * 4;
            for (const uint8_t* rowAhead : ahead) {
                if (!rowAhead)
                    continue;
                for (int64_t i = from; i < to; i += 64)
                    PrefetchRead(rowAhead + i);
            }
            if (prefetch && y + kPrefetchRows < target.height) {
                uint8_t* w = row + kPrefetchRows * target.rowBytes;
                for (int64_t i = 4 * int64_t{begin}; i < 4 * int64_t{end}; i += 64)
                    PrefetchWrite(w + i);
            }
            if (!convert) {
                ScaleSpan(a, a + source.rowBytes, row, begin, end);
            } else if (direct) {
                converter.ConvertRow(a + 4 * begin, row + 4 * begin, end - begin);
            } else {
                ScaleSpan(a, a + source.rowBytes, unconverted_.data(), begin, end);
                converter.ConvertRow(unconverted_.data() + 4 * begin, row + 4 * begin, end - begin);
            }
        }
    }
}

}  // namespace VF
