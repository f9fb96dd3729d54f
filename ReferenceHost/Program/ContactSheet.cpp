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
    int64_t h = static_cast<int64_t>(source.height) * width / source.width;
    if (h > height) {
        h = height;
        w = static_cast<int64_t>(source.width) * height / source.height;
    }
    w = std::max<int64_t>(w, 1);
    h = std::max<int64_t>(h, 1);
    const int64_t left = (width - w) / 2;
    const int64_t top = (height - h) / 2;
    for (int64_t y = 0; y < h; ++y) {
        const int64_t sy0 = y * source.height / h;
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
                if ((rows[row] >> (kGlyphWidth - 1 - column) & 1) == 0)
                    continue;
                image.Fill(x + column * scale, y + row * scale, x + (column + 1) * scale,
                           y + (row + 1) * scale, r, g, b);
            }
        }
        x += (kGlyphWidth + 1) * scale;
    }
}

RgbImage MakeContactSheet(const std::vector<SheetCell>& cells, const SheetLayout& layout) {
    const int32_t columns = std::max(1, layout.columns);
    const int32_t count = static_cast<int32_t>(cells.size());
    const int32_t rows = std::max(1, (count + columns - 1) / columns);
    const int32_t line = (kGlyphHeight + 2) * layout.fontScale;
    const int32_t cellWidth = layout.thumbWidth + layout.gap;
    const int32_t cellHeight = layout.thumbHeight + layout.fontScale + 2 * line + layout.gap;
    RgbImage sheet =
        RgbImage::Black(layout.gap + columns * cellWidth, layout.gap + rows * cellHeight);
    sheet.Fill(0, 0, sheet.width, sheet.height, kBackground, kBackground, kBackground);
    for (int32_t i = 0; i < count; ++i) {
        const SheetCell& cell = cells[static_cast<size_t>(i)];
        const int32_t x = layout.gap + (i % columns) * cellWidth;
        const int32_t y = layout.gap + (i / columns) * cellHeight;
        const RgbImage thumb = ScaleToFit(cell.picture, layout.thumbWidth, layout.thumbHeight);
        for (int32_t ty = 0; ty < thumb.height; ++ty) {
            std::copy_n(thumb.At(0, ty), static_cast<size_t>(thumb.width) * 3, sheet.At(x, y + ty));
        }
        const int32_t textY = y + layout.thumbHeight + layout.fontScale;
        DrawText(sheet, x, textY, layout.fontScale, cell.line1, kText, kText, kText);
        DrawText(sheet, x, textY + line, layout.fontScale, cell.line2, kText, kText, kText);
    }
    return sheet;
}

}  // namespace refhost::program
