// Plain composition of multicam frames: nearest-neighbour scaling into a grid.
#include "VF/Multicam.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "VF/PixelConvert.h"
#include "VF/VideoFrame.h"

namespace VF {

namespace {

struct Rect {
    int32_t left, top, right, bottom;
};

void FillBlack(IVideoFrame& target, const Rect& area) {
    uint8_t black[4];
    BlackPixel(target.GetPixelFormat(), black);
    uint8_t* pixels = target.GetPixels();
    if (!pixels)
        return;
    for (int32_t y = area.top; y < area.bottom; ++y) {
        uint8_t* row = pixels + static_cast<size_t>(y) * target.GetRowBytes();
        for (int32_t x = area.left; x < area.right; ++x)
            std::memcpy(row + x * 4, black, 4);
    }
}

bool HasPixels(const InterfaceRef<IVideoFrame>& frame) {
    return frame && frame->GetWidth() > 0 && frame->GetHeight() > 0 && frame->GetConstPixels() &&
           frame->GetBytesPerPixel() == 4;
}

// Scales `source` into `area` of `target` by nearest neighbour; black when there is nothing.
void DrawScaled(const InterfaceRef<IVideoFrame>& source, IVideoFrame& target, const Rect& area) {
    const int64_t areaWidth = area.right - area.left;
    const int64_t areaHeight = area.bottom - area.top;
    if (areaWidth <= 0 || areaHeight <= 0)
        return;
    if (!HasPixels(source)) {
        FillBlack(target, area);
        return;
    }
    const PixelConverter converter(source->GetPixelFormat(), target.GetPixelFormat());
    const int64_t sourceWidth = source->GetWidth();
    const int64_t sourceHeight = source->GetHeight();
    const uint8_t* in = source->GetConstPixels();
    uint8_t* out = target.GetPixels();
    for (int64_t y = 0; y < areaHeight; ++y) {
        const int64_t sy = y * sourceHeight / areaHeight;
        const uint8_t* inRow = in + sy * source->GetRowBytes();
        uint8_t* outRow = out + (area.top + y) * target.GetRowBytes() + int64_t{area.left} * 4;
        for (int64_t x = 0; x < areaWidth; ++x) {
            converter.Convert(inRow + (x * sourceWidth / areaWidth) * 4, outRow + x * 4);
        }
    }
}

InterfaceRef<IVideoFrame> NewComposedFrame(const MultiCamRenderParams& params, const char* name) {
    if (params.width <= 0 || params.height <= 0)
        return InterfaceRef<IVideoFrame>();
    InterfaceRef<IVideoFrame> frame =
        CreateVideoFrame(params.width, params.height, params.pixelFormat, name);
    if (frame)
        frame->SetPixelAspectRatio(params.pixelAspectRatio);
    return frame;
}

}  // namespace

int32_t GetMulticamDownsampleFactor(uint64_t cameraCount) {
    uint64_t side = 1;
    while (side * side < cameraCount)
        ++side;
    return static_cast<int32_t>(std::min<uint64_t>(side, std::numeric_limits<int32_t>::max()));
}

MultiCamRenderParams SelectedRenderParams(const MultiCamRenderParams& params, bool showProgram,
                                          uint64_t /*cameraCount*/) {
    MultiCamRenderParams selected = params;
    if (showProgram)
        selected.renderWidth = params.renderWidth / 2;
    return selected;
}

void CalculateUpperAndLowerCamerasLimit(uint32_t inputCount, uint32_t camerasPerPage,
                                        uint32_t currentPage, uint32_t& first, uint32_t& second) {
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    const uint64_t lastCamera = inputCount == 0 ? 0 : uint64_t{inputCount} - 1;
    uint64_t low = 1;
    uint64_t high = lastCamera;
    if (camerasPerPage != 0) {
        low = 1 + uint64_t{currentPage} * camerasPerPage;
        high = std::min(low + camerasPerPage - 1, lastCamera);
    }
    first = static_cast<uint32_t>(std::min(low, kMax));
    second = static_cast<uint32_t>(std::min(high, kMax));
}

InterfaceRef<IVideoFrame> RenderMulticam(const std::vector<InterfaceRef<IVideoFrame>>& cameras,
                                         const InterfaceRef<IVideoFrame>& program,
                                         uint64_t /*selectedTrack*/, bool showProgram,
                                         uint32_t camerasPerPage, uint32_t currentPage,
                                         bool /*recording*/, const MultiCamRenderParams& params) {
    InterfaceRef<IVideoFrame> result = NewComposedFrame(params, "Multicam");
    if (!result)
        return result;
    Rect grid{0, 0, params.width, params.height};
    if (showProgram) {
        grid.left = params.width / 2;
        DrawScaled(program, *result, Rect{0, 0, grid.left, params.height});
    }
    const uint64_t inputCount =
        std::min<uint64_t>(cameras.size() + 1, std::numeric_limits<uint32_t>::max());
    uint32_t first = 0, second = 0;
    CalculateUpperAndLowerCamerasLimit(static_cast<uint32_t>(inputCount), camerasPerPage,
                                       currentPage, first, second);
    const uint64_t cells = camerasPerPage != 0 ? camerasPerPage : cameras.size();
    const int64_t gridWidth = grid.right - grid.left;
    const int64_t gridHeight = grid.bottom - grid.top;
    // Cells narrower than a pixel would show nothing, so the grid never gets finer than that.
    const int64_t side = std::max<int64_t>(
        1, std::min<int64_t>(GetMulticamDownsampleFactor(cells), std::min(gridWidth, gridHeight)));
    for (int64_t cell = 0; cell < side * side; ++cell) {
        const int64_t row = cell / side, column = cell % side;
        const Rect area{static_cast<int32_t>(grid.left + column * gridWidth / side),
                        static_cast<int32_t>(grid.top + row * gridHeight / side),
                        static_cast<int32_t>(grid.left + (column + 1) * gridWidth / side),
                        static_cast<int32_t>(grid.top + (row + 1) * gridHeight / side)};
        const uint64_t input = uint64_t{first} + static_cast<uint64_t>(cell);
        const bool onPage = static_cast<uint64_t>(cell) < cells && input <= second;
        DrawScaled(onPage ? cameras[input - 1] : InterfaceRef<IVideoFrame>(), *result, area);
    }
    return result;
}

InterfaceRef<IVideoFrame> RenderNonMulticam(const InterfaceRef<IVideoFrame>& program,
                                            bool /*showProgram*/,
                                            const MultiCamRenderParams& params,
                                            const zubcore::Guid& /*sourceID*/) {
    InterfaceRef<IVideoFrame> result = NewComposedFrame(params, "Program");
    if (result)
        DrawScaled(program, *result, Rect{0, 0, params.width, params.height});
    return result;
}

}  // namespace VF
