// Multicam composition of the video-frame library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "HostLibrariesApi.h"
#include "Kelp/InterfaceRef.h"
#include "VF/IVideoFrame.h"
#include "zubcore/Guid.h"
#include "zubmediatypes/PixelAspectRatio.h"
#include "zubmediatypes/PixelFormat.h"

namespace VF {

/// Description of one composition, in the library's fixed record layout (72 bytes).
struct MultiCamRenderParams {
    int32_t width = 0;                                 ///< @0  width of the composed frame
    int32_t height = 0;                                ///< @4  height of the composed frame
    zubmediatypes::PixelAspectRatio pixelAspectRatio;  ///< @8  of the composed frame
    zubmediatypes::PixelFormat pixelFormat;            ///< @16 of the composed frame
    int32_t valueA = 0;                                ///< @24 carried, not interpreted
    double scaleX = 1.0;       ///< @32 factor from camera frames to full size (1 / render scale)
    double scaleY = 1.0;       ///< @40
    int32_t renderWidth = 0;   ///< @48 width of the area the cameras are rendered for
    int32_t renderHeight = 0;  ///< @52
    zubmediatypes::PixelAspectRatio renderPixelAspectRatio;  ///< @56 of the camera frames
    int32_t valueB = 0;                                      ///< @64 carried, not interpreted
    int32_t valueC = 0;                                      ///< @68 carried, not interpreted
};
static_assert(offsetof(MultiCamRenderParams, height) == 4, "layout");
static_assert(offsetof(MultiCamRenderParams, pixelAspectRatio) == 8, "layout");
static_assert(offsetof(MultiCamRenderParams, pixelFormat) == 16, "layout");
static_assert(offsetof(MultiCamRenderParams, valueA) == 24, "layout");
static_assert(offsetof(MultiCamRenderParams, scaleX) == 32, "layout");
static_assert(offsetof(MultiCamRenderParams, scaleY) == 40, "layout");
static_assert(offsetof(MultiCamRenderParams, renderWidth) == 48, "layout");
static_assert(offsetof(MultiCamRenderParams, renderHeight) == 52, "layout");
static_assert(offsetof(MultiCamRenderParams, renderPixelAspectRatio) == 56, "layout");
static_assert(offsetof(MultiCamRenderParams, valueB) == 64, "layout");
static_assert(offsetof(MultiCamRenderParams, valueC) == 68, "layout");
static_assert(sizeof(MultiCamRenderParams) == 72, "layout");

/// The grid side for `cameraCount` cameras: the smallest n >= 1 with n * n >= cameraCount
/// (1 for 0 or 1 camera, 2 for 2-4, 3 for 5-9, ...). Each camera cell is 1/n of the frame.
HOSTLIB_API int32_t GetMulticamDownsampleFactor(uint64_t cameraCount);

/// The parameters the cameras are rendered with: a copy of `params`; with `showProgram` the
/// grid takes the right half of the frame, so renderWidth is halved (truncating).
HOSTLIB_API MultiCamRenderParams SelectedRenderParams(const MultiCamRenderParams& params,
                                                      bool showProgram, uint64_t cameraCount);

/// The inputs (index 0 = program, cameras from 1) on page `currentPage` (from 0) of
/// `camerasPerPage` cameras: first = 1 + currentPage * camerasPerPage, second = the last
/// camera of that page, at most inputCount - 1. camerasPerPage 0 puts every camera on one
/// page. When the page holds no camera, first > second. Results saturate at UINT32_MAX.
HOSTLIB_API void CalculateUpperAndLowerCamerasLimit(uint32_t inputCount, uint32_t camerasPerPage,
                                                    uint32_t currentPage, uint32_t& first,
                                                    uint32_t& second);

/// Composes the multicam view: a new frame of params.width x params.height in
/// params.pixelFormat with params.pixelAspectRatio. `cameras[i]` is input i + 1; the cameras of
/// the current page fill a square grid of camerasPerPage cells (all cameras when 0) in reading
/// order, each scaled to its cell (two source pixels averaged along an axis that shrinks, the
/// nearest one along an axis that grows); with `showProgram` the program fills the left half
/// and the grid the right half. Empty frames and unused cells are black. Frames in another
/// format are converted. The selected camera, cameras[selectedTrack], is framed inside its
/// cell (about 1/48 of the cell's smaller side, at least one pixel) in amber (RGB 255, 200, 0),
/// or in red (RGB 230, 0, 0) while `recording`, when it is on the page; other values mark
/// nothing. Scaling is integer arithmetic only, so it gives the same pixels everywhere. The
/// frame's storage may be one of an earlier composition, once all its holders released it.
/// Empty only when the size is not positive.
HOSTLIB_API InterfaceRef<IVideoFrame> RenderMulticam(
    const std::vector<InterfaceRef<IVideoFrame>>& cameras, const InterfaceRef<IVideoFrame>& program,
    uint64_t selectedTrack, bool showProgram, uint32_t camerasPerPage, uint32_t currentPage,
    bool recording, const MultiCamRenderParams& params);

/// The program picture alone, scaled as a camera into a new frame of the params' size, format
/// and pixel aspect ratio (black when `program` is empty). Empty only when the size is not
/// positive.
HOSTLIB_API InterfaceRef<IVideoFrame> RenderNonMulticam(const InterfaceRef<IVideoFrame>& program,
                                                        bool showProgram,
                                                        const MultiCamRenderParams& params,
                                                        const zubcore::Guid& sourceID);

}  // namespace VF
