// Resampling of four-byte pixels for the multicam composer.
#pragma once

#include <cstdint>
#include <vector>

#include "VF/PixelConvert.h"

namespace VF {

/// Pixels of a rectangle, read-only: `rowBytes` apart, four bytes each.
struct ConstPixelRect {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int64_t rowBytes = 0;
};

/// Pixels of a rectangle to write: `rowBytes` apart, four bytes each.
struct PixelRect {
    uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int64_t rowBytes = 0;
};

/// Writes `pixel` (four bytes) into every pixel of `target`.
void FillPixels(const PixelRect& target, const uint8_t* pixel);

/// Scales pictures into rectangles with integer arithmetic only, so results are the same on
/// every machine. Along each axis independently: equal sizes copy, a reduction averages the
/// two source pixels around the centre of each target pixel (exactly a 2 x 2 box at half
/// size), an enlargement takes the nearest pixel. The source and column maps and the row
/// buffers are kept for the next call, so one scaler serves all cells of a composition; a
/// scaler is not for concurrent use.
class MulticamScaler {
public:
    /// Draws `source` scaled into `target`, converting each result row with `converter`
    /// unless that is a plain copy. Nothing happens when either rectangle is empty.
    void Draw(const ConstPixelRect& source, const PixelRect& target,
              const PixelConverter& converter);

private:
    // Per-axis treatment of a size pair; from kTwo on, two taps (the last two are the
    // common ratios 2 and 1.5 of the two-tap map, with loops of their own).
    enum class Taps { kCopy, kNearest, kTwo, kHalve, kTwoOfThree };

    void Prepare(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
                 int32_t targetHeight);
    // Target pixels [begin, end) of a row in the source format from source rows `a` and `b`
    // (b unused for one tap), written to `out` + 4 * begin. Spans of the 3:2 map start even.
    void ScaleSpan(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t begin, int32_t end);

    // Target pixels scaled between prefetches of the rows ahead (even), and how far ahead.
    static constexpr int32_t kSpan = 64;
    static constexpr int32_t kPrefetchRows = 2;

    int32_t sourceWidth_ = -1, sourceHeight_ = -1, targetWidth_ = -1, targetHeight_ = -1;
    Taps horizontal_ = Taps::kCopy;
    Taps vertical_ = Taps::kCopy;
    std::vector<int32_t> columns_;      // first source column of each target column
    std::vector<int32_t> rows_;         // first source row of each target row
    std::vector<uint8_t> averaged_;     // one source row of vertical averages
    std::vector<uint8_t> unconverted_;  // one target row before format conversion
};

}  // namespace VF
