// One picture of a whole sequence: a thumbnail of a frame from each segment, in time order,
// left to right and top to bottom, with two lines of text under each (drawn with the host's
// built-in bitmap font).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ReferenceHost/Program/RgbImage.h"

namespace refhost::program {

/// One thumbnail and its two label lines.
struct SheetCell {
    RgbImage picture;
    std::string line1;
    std::string line2;
};

/// Layout of the sheet.
struct SheetLayout {
    int32_t thumbWidth = 320;  ///< thumbnail box; pictures are scaled to fit, aspect kept
    int32_t thumbHeight = 180;
    int32_t columns = 4;
    int32_t gap = 12;       ///< space around and between cells
    int32_t fontScale = 2;  ///< screen pixels per font pixel
};

/// The most cells a sheet holds: its picture stays far below what the PNG writer can hold
/// (an int's worth of bytes).
constexpr int32_t kMaxSheetCells = 1000;

/// A sheet filled one cell at a time, so that only the sheet and the cell being added are
/// held, never every frame.
class ContactSheetBuilder {
public:
    /// A sheet for `count` cells (1 to kMaxSheetCells; at least one row).
    explicit ContactSheetBuilder(int32_t count, const SheetLayout& layout = {});

    /// Scales `picture` into cell `index` (0 to count - 1) with its two lines.
    void Set(int32_t index, const RgbImage& picture, const std::string& line1,
             const std::string& line2);

    const RgbImage& Sheet() const { return sheet_; }

private:
    SheetLayout layout_;
    int32_t columns_;
    int32_t count_;
    RgbImage sheet_;
};

/// The sheet of `cells` (at least one row, even when empty).
RgbImage MakeContactSheet(const std::vector<SheetCell>& cells, const SheetLayout& layout = {});

/// `max` of the `count` indexes 0..count-1, spread evenly from the first to the last (every
/// index when count <= max).
std::vector<size_t> SpreadIndexes(size_t count, size_t max);

/// `source` scaled to fit width x height with its aspect kept, by averaging the source
/// pixels under each target pixel, centred on black.
RgbImage ScaleToFit(const RgbImage& source, int32_t width, int32_t height);

/// Draws `text` at (x, y) with the built-in font at `scale`, clipped to the picture.
void DrawText(RgbImage& image, int32_t x, int32_t y, int32_t scale, const std::string& text,
              uint8_t r, uint8_t g, uint8_t b);

}  // namespace refhost::program
