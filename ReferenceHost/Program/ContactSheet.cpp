/*
 * Shrinks frames to thumbnails and lays them out in a labelled grid. ContactSheetBuilder sizes and
 * paints the whole sheet when constructed, then Set fills single cells in whatever order they
 * come; MakeContactSheet does both for a ready list. The constructor and Set each work out the
 * cell size, so their formulas must stay equal. SpreadIndexes stands apart and picks evenly spaced
 * indexes out of a longer run.
 */
#include "ReferenceHost/Program/ContactSheet.h"

#include <algorithm>

#include "ReferenceHost/Render/RenderFont.h"

namespace refhost::program {
namespace {

constexpr uint8_t kBackground = 32;
constexpr uint8_t kText = 235;

}  // namespace

RgbImage ScaleToFit(const RgbImage& source, int32_t width, int32_t height) {
    RgbImage out = RgbImage::Black(width, height);
    if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0)
        return out;
    // The largest size of the source's aspect inside the box.
    int64_t w = width;
    // Tries the full width first. A 1440x1080 source in a 320x180 box would need 240 rows, so the
    // height decides instead: 180 rows and 1440 * 180 / 1080 = 240 columns, leaving 40 black
    // columns on each side.
    int64_t h = static_cast<int64_t>(source.height) * width / source.width;
    if (h > height) {
        h = height;
        w = static_cast<int64_t>(source.width) * height / source.height;
    }
    // A very long or thin source can round to zero on one side; one pixel keeps it visible.
    w = std::max<int64_t>(w, 1);
    h = std::max<int64_t>(h, 1);
    const int64_t left = (width - w) / 2;
    const int64_t top = (height - h) / 2;
    for (int64_t y = 0; y < h; ++y) {
        const int64_t sy0 = y * source.height / h;
        // When enlarging, a target row can cover less than one source row; taking at least one
        // keeps `count` above zero for the division below.
        const int64_t sy1 = std::max(sy0 + 1, (y + 1) * source.height / h);
        for (int64_t x = 0; x < w; ++x) {
            const int64_t sx0 = x * source.width / w;
            const int64_t sx1 = std::max(sx0 + 1, (x + 1) * source.width / w);
            uint64_t sum[3] = {0, 0, 0};
            for (int64_t sy = sy0; sy < sy1; ++sy) {
                for (int64_t sx = sx0; sx < sx1; ++sx) {
                    const uint8_t* p =
                        source.At(static_cast<int32_t>(sx), static_cast<int32_t>(sy));
                    sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
                }
            }
            const uint64_t count = static_cast<uint64_t>((sy1 - sy0) * (sx1 - sx0));
            uint8_t* q = out.At(static_cast<int32_t>(left + x), static_cast<int32_t>(top + y));
            // Adding half the count rounds the average to the nearest value instead of down.
            for (int c = 0; c < 3; ++c)
                q[c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
        }
    }
    return out;
}

void DrawText(RgbImage& image, int32_t x, int32_t y, int32_t scale, const std::string& text,
              uint8_t r, uint8_t g, uint8_t b) {
    for (char c : text) {
        const uint8_t* rows = GlyphRows(c);
        for (int row = 0; row < kGlyphHeight; ++row) {
            for (int column = 0; column < kGlyphWidth; ++column) {
                // The leftmost pixel of a glyph row is bit kGlyphWidth - 1. Clear bits are
                // skipped, so the picture shows through behind the text.
                if ((rows[row] >> (kGlyphWidth - 1 - column) & 1) == 0)
                    continue;
                image.Fill(x + column * scale, y + row * scale, x + (column + 1) * scale,
                           y + (row + 1) * scale, r, g, b);
            }
        }
        x += (kGlyphWidth + 1) * scale;
    }
}

ContactSheetBuilder::ContactSheetBuilder(int32_t count, const SheetLayout& layout)
    : layout_(layout),
      columns_(std::max(1, layout.columns)),
      count_(std::clamp(count, 0, kMaxSheetCells)) {
    // Rounds up: 10 cells in 4 columns take 3 rows.
    const int32_t rows = std::max(1, (count_ + columns_ - 1) / columns_);
    const int32_t line = (kGlyphHeight + 2) * layout_.fontScale;
    const int32_t cellWidth = layout_.thumbWidth + layout_.gap;
    const int32_t cellHeight = layout_.thumbHeight + layout_.fontScale + 2 * line + layout_.gap;
    // Each cell includes the gap to its right and below, so one more gap is added for the left and
    // top edges: 12 + 4 * 332 = 1340 pixels wide by default.
    sheet_ = RgbImage::Black(layout_.gap + columns_ * cellWidth, layout_.gap + rows * cellHeight);
    sheet_.Fill(0, 0, sheet_.width, sheet_.height, kBackground, kBackground, kBackground);
}

void ContactSheetBuilder::Set(int32_t index, const RgbImage& picture, const std::string& line1,
                              const std::string& line2) {
    // Indexes outside the sheet are dropped silently; this is also what happens to
    // MakeContactSheet's cells past kMaxSheetCells.
    if (index < 0 || index >= count_)
        return;
    const int32_t line = (kGlyphHeight + 2) * layout_.fontScale;
    const int32_t cellWidth = layout_.thumbWidth + layout_.gap;
    const int32_t cellHeight = layout_.thumbHeight + layout_.fontScale + 2 * line + layout_.gap;
    const int32_t x = layout_.gap + (index % columns_) * cellWidth;
    const int32_t y = layout_.gap + (index / columns_) * cellHeight;
    const RgbImage thumb = ScaleToFit(picture, layout_.thumbWidth, layout_.thumbHeight);
    for (int32_t ty = 0; ty < thumb.height; ++ty) {
        // ScaleToFit returns the full box, bars included, so setting a cell again replaces its
        // whole thumbnail.
        std::copy_n(thumb.At(0, ty), static_cast<size_t>(thumb.width) * 3, sheet_.At(x, y + ty));
    }
    const int32_t textY = y + layout_.thumbHeight + layout_.fontScale;
    DrawText(sheet_, x, textY, layout_.fontScale, line1, kText, kText, kText);
    DrawText(sheet_, x, textY + line, layout_.fontScale, line2, kText, kText, kText);
}

RgbImage MakeContactSheet(const std::vector<SheetCell>& cells, const SheetLayout& layout) {
    ContactSheetBuilder builder(static_cast<int32_t>(cells.size()), layout);
    for (size_t i = 0; i < cells.size(); ++i)
        builder.Set(static_cast<int32_t>(i), cells[i].picture, cells[i].line1, cells[i].line2);
    return builder.Sheet();
}

// For 11 indexes and a max of 4, i * 10 / 3 gives 0, 3, 6 and 10. A max of 1 is answered apart
// because the spread divides by max - 1.
std::vector<size_t> SpreadIndexes(size_t count, size_t max) {
    std::vector<size_t> out;
    if (count == 0 || max == 0)
        return out;
    if (count <= max) {
        for (size_t i = 0; i < count; ++i)
            out.push_back(i);
        return out;
    }
    if (max == 1)
        return {0};
    // First and last included; in between evenly, rounded down (indexes stay increasing
    // because count > max).
    for (size_t i = 0; i < max; ++i)
        out.push_back(
            static_cast<size_t>(static_cast<unsigned long long>(i) * (count - 1) / (max - 1)));
    return out;
}

}  // namespace refhost::program
