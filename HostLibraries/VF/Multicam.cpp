// Composition of multicam frames: the cameras of a page in a grid, read straight from their
// frames into pooled output storage.
#include "VF/Multicam.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "MF/MediaFramework.h"
#include "VF/MulticamScaler.h"
#include "VF/MulticamStoragePool.h"
#include "VF/PixelConvert.h"
#include "VF/VideoFrame.h"

namespace VF {

namespace {

// Marker colours as BGRA bytes, converted to the composed frame's format when drawn.
constexpr uint8_t kSelectedBorder[4] = {0, 200, 255, 255};  // amber
constexpr uint8_t kRecordingBorder[4] = {0, 0, 230, 255};   // red

// Right and bottom are exclusive, so neighbouring rectangles can share an edge value without
// overlapping.
struct Rect {
    int32_t left, top, right, bottom;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
};

// The null test comes first because the later tests call into the frame. Other pixel sizes than
// four bytes are refused, as all the drawing steps through rows in four-byte units.
bool HasPixels(const InterfaceRef<IVideoFrame>& frame) {
    return frame && frame->GetWidth() > 0 && frame->GetHeight() > 0 && frame->GetConstPixels() &&
           frame->GetBytesPerPixel() == 4;
}

// Draws into one composed frame; every pixel of the frame must be drawn once, since pooled
// storage arrives with an earlier composition in it.
class Composer {
public:
    explicit Composer(IVideoFrame& target)
        : format_(target.GetPixelFormat()),
          pixels_(target.GetPixels()),
          rowBytes_(target.GetRowBytes()) {
        BlackPixel(format_, black_);
    }

    // `source` scaled into `area`, or black when it has no pixels.
    void Draw(const InterfaceRef<IVideoFrame>& source, const Rect& area) {
        // A missing camera still gets its area painted, otherwise the old contents of the pooled
        // storage would show there.
        if (!HasPixels(source)) {
            FillPixels(Target(area), black_);
            return;
        }
        const ConstPixelRect in{source->GetConstPixels(), source->GetWidth(), source->GetHeight(),
                                source->GetRowBytes()};
        scaler_.Draw(in, Target(area), PixelConverter(source->GetPixelFormat(), format_));
    }

    // A frame of `bgra` along the inside edges of `area`, about 1/48 of its smaller side.
    void Border(const Rect& area, const uint8_t* bgra) {
        uint8_t colour[4];
        PixelConverter(MF::kPixelFormat_BGRA_4444_8u, format_).Convert(bgra, colour);
        // Integer division, with at least one pixel: a 480 x 270 cell gets 270 / 48 = 5, a cell 30
        // high gets 1.
        const int32_t t = std::max(1, std::min(area.Width(), area.Height()) / 48);
        // The min and max clamps keep the strips inside tiny areas and stop them from crossing; a
        // strip left without size is skipped by Target.
        const int32_t innerTop = std::min(area.bottom, area.top + t);
        const int32_t innerBottom = std::max(innerTop, area.bottom - t);
        FillPixels(Target(Rect{area.left, area.top, area.right, innerTop}), colour);
        FillPixels(Target(Rect{area.left, innerBottom, area.right, area.bottom}), colour);
        const int32_t leftEnd = std::min(area.right, area.left + t);
        const int32_t rightStart = std::max(leftEnd, area.right - t);
        // The side strips run only between the top and bottom ones, which already cover the
        // corners.
        FillPixels(Target(Rect{area.left, innerTop, leftEnd, innerBottom}), colour);
        FillPixels(Target(Rect{rightStart, innerTop, area.right, innerBottom}), colour);
    }

private:
    PixelRect Target(const Rect& area) const {
        // An empty rectangle has zero width and height, so the fill and scale loops do nothing
        // with it.
        if (area.Width() <= 0 || area.Height() <= 0 || !pixels_)
            return PixelRect{};
        // Widened to 64 bits before multiplying, so that offsets into large frames do not
        // overflow.
        return PixelRect{pixels_ + int64_t{area.top} * rowBytes_ + int64_t{area.left} * 4,
                         area.Width(), area.Height(), rowBytes_};
    }

    zubmediatypes::PixelFormat format_;
    // Borrowed from the target frame, which must outlive the composer.
    uint8_t* pixels_;
    int64_t rowBytes_;
    uint8_t black_[4];
    // Kept across draws so that consecutive cells of the same size reuse its maps.
    MulticamScaler scaler_;
};

InterfaceRef<IVideoFrame> NewComposedFrame(const MultiCamRenderParams& params, const char* name) {
    // Callers must check for the null frame that an empty size gives.
    if (params.width <= 0 || params.height <= 0)
        return InterfaceRef<IVideoFrame>();
    return CreateVideoFrameOver(
        MulticamStoragePool::Shared()->Acquire(params.width, params.height, params.pixelFormat),
        params.pixelAspectRatio, name);
}

}  // namespace

// Smallest side of a square grid that holds the cameras: 4 give 2, 5 give 3, 9 give 3.
int32_t GetMulticamDownsampleFactor(uint64_t cameraCount) {
    constexpr uint64_t kMaxSide = std::numeric_limits<int32_t>::max();
    if (cameraCount <= 1)
        return 1;
    // Capping here keeps the result within int32 and side * side within 64 bits.
    if (cameraCount > kMaxSide * kMaxSide)
        return static_cast<int32_t>(kMaxSide);
    // The double's square root is within one of the true one; settle on the exact ceiling.
    uint64_t side = static_cast<uint64_t>(std::sqrt(static_cast<double>(cameraCount)));
    // Steps down past an overestimate, then up to the ceiling: for 5 the root truncates to 2, and
    // 4 < 5 raises it to 3.
    while (side * side > cameraCount)
        --side;
    while (side * side < cameraCount)
        ++side;
    return static_cast<int32_t>(side);
}

MultiCamRenderParams SelectedRenderParams(const MultiCamRenderParams& params, bool showProgram,
                                          uint64_t /*cameraCount*/) {
    MultiCamRenderParams selected = params;
    // Only renderWidth is halved, for the half of the picture that the program takes; width keeps
    // the full output size.
    if (showProgram)
        selected.renderWidth = params.renderWidth / 2;
    return selected;
}

// Gives the inclusive range of inputs on a page. Input 0 is not a camera, so cameras count from 1.
// With 10 inputs and 4 per page, page 0 is 1 to 4 and page 2 is 9 to 9; page 3 gives 13 to 9, and
// first > second means an empty page.
void CalculateUpperAndLowerCamerasLimit(uint32_t inputCount, uint32_t camerasPerPage,
                                        uint32_t currentPage, uint32_t& first, uint32_t& second) {
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    const uint64_t lastCamera = inputCount == 0 ? 0 : uint64_t{inputCount} - 1;
    uint64_t low = 1;
    uint64_t high = lastCamera;
    // Zero cameras per page means no paging: the range stays 1 to the last camera.
    if (camerasPerPage != 0) {
        low = 1 + uint64_t{currentPage} * camerasPerPage;
        high = std::min(low + camerasPerPage - 1, lastCamera);
    }
    // The last camera is always below kMax, so a clamped first still lies above second and the
    // page stays empty.
    first = static_cast<uint32_t>(std::min(low, kMax));
    second = static_cast<uint32_t>(std::min(high, kMax));
}

// Works in three steps: the program in the left half if wanted, then each grid cell with its
// camera or black, then the border over the selected cell. Returns null when the output size is
// empty.
InterfaceRef<IVideoFrame> RenderMulticam(const std::vector<InterfaceRef<IVideoFrame>>& cameras,
                                         const InterfaceRef<IVideoFrame>& program,
                                         uint64_t selectedTrack, bool showProgram,
                                         uint32_t camerasPerPage, uint32_t currentPage,
                                         bool recording, const MultiCamRenderParams& params) {
    InterfaceRef<IVideoFrame> result = NewComposedFrame(params, "Multicam");
    if (!result)
        return result;
    Composer composer(*result);
    Rect grid{0, 0, params.width, params.height};
    if (showProgram) {
        // For odd widths the grid gets the extra column: 1921 splits into 960 and 961.
        grid.left = params.width / 2;
        composer.Draw(program, Rect{0, 0, grid.left, params.height});
    }
    // One more than the cameras, for input 0; capped so that the cast to 32 bits below loses
    // nothing.
    const uint64_t inputCount =
        std::min<uint64_t>(cameras.size() + 1, std::numeric_limits<uint32_t>::max());
    uint32_t first = 0, second = 0;
    CalculateUpperAndLowerCamerasLimit(static_cast<uint32_t>(inputCount), camerasPerPage,
                                       currentPage, first, second);
    // Without paging the grid is sized for all cameras; with it, for a full page, so cells keep
    // their size on a last page that is only partly filled.
    const uint64_t cells = camerasPerPage != 0 ? camerasPerPage : cameras.size();
    const int64_t gridWidth = grid.Width();
    const int64_t gridHeight = grid.Height();
    // Cells narrower than a pixel would show nothing, so the grid never gets finer than that.
    const int64_t side = std::max<int64_t>(
        1, std::min<int64_t>(GetMulticamDownsampleFactor(cells), std::min(gridWidth, gridHeight)));
    // Each edge is computed from the whole grid size, so a cell ends exactly where the next begins
    // and rounding leaves no gaps: 1000 pixels in 3 columns break at 333 and 666.
    const auto cellRect = [&](int64_t cell) {
        const int64_t row = cell / side, column = cell % side;
        return Rect{static_cast<int32_t>(grid.left + column * gridWidth / side),
                    static_cast<int32_t>(grid.top + row * gridHeight / side),
                    static_cast<int32_t>(grid.left + (column + 1) * gridWidth / side),
                    static_cast<int32_t>(grid.top + (row + 1) * gridHeight / side)};
    };
    // The cell must belong to the page, fit the grid, whose side may have been limited by its
    // pixel size, and have a camera behind it. The last test also keeps the index into cameras in
    // range.
    const auto onPage = [&](uint64_t cell) {
        return cell < cells && cell < static_cast<uint64_t>(side * side) &&
               uint64_t{first} + cell <= second;
    };
    // Runs over the full square, not just the cameras: 5 cameras in a 3 x 3 grid leave 4 cells to
    // be blacked.
    for (int64_t cell = 0; cell < side * side; ++cell) {
        const uint64_t input = uint64_t{first} + static_cast<uint64_t>(cell);
        composer.Draw(
            onPage(static_cast<uint64_t>(cell)) ? cameras[input - 1] : InterfaceRef<IVideoFrame>(),
            cellRect(cell));
    }
    // The selected camera (input selectedTrack + 1) is marked when it is on this page.
    if (selectedTrack < cameras.size() && selectedTrack + 1 >= first) {
        const uint64_t cell = selectedTrack + 1 - first;
        if (onPage(cell))
            composer.Border(cellRect(static_cast<int64_t>(cell)),
                            recording ? kRecordingBorder : kSelectedBorder);
    }
    return result;
}

InterfaceRef<IVideoFrame> RenderNonMulticam(const InterfaceRef<IVideoFrame>& program,
                                            bool /*showProgram*/,
                                            const MultiCamRenderParams& params,
                                            const zubcore::Guid& /*sourceID*/) {
    InterfaceRef<IVideoFrame> result = NewComposedFrame(params, "Program");
    // The program is stretched to the full output without keeping its proportions, and a null
    // program gives a black frame.
    if (result)
        Composer(*result).Draw(program, Rect{0, 0, params.width, params.height});
    return result;
}

}  // namespace VF
