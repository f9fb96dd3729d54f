// Multicam composition speed, per output pixel, against two floors measured in the same
// iterations (the three run in turn, in an order that rotates from one iteration to the
// next, so that each sees the caches the others leave as often):
//   row copy: the output written once by row copies of its cells from the cameras (reads
//     only a cell's worth of each camera);
//   traffic: every byte of every camera read once and the output written once, cell by
//     cell, as the composer goes.
// Single-threaded. The cameras come in the format the plug-in gets for them: a request in
// BGRA offers the host the BT.601 list, so the host delivers 601 Y'CbCr, and the grid is BT.709
// from 720 lines (height x downsample factor) up; the composer converts every pixel.
//
// Arguments: cameras, output width and height, camera format (0: the grid's own, nothing to
// convert; 1: BT.601 Y'CbCr, the plug-in's path for a BGRA request; 2: BGRA).
// Counters: ns_px = composition, copy_ns_px and traffic_ns_px = the floors, x_copy and
// x_traffic = composition over each floor; camera_bytes = bytes of the cameras it reads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "MF/MediaFramework.h"
#include "VF/Multicam.h"
#include "VF/VideoFrame.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Scene {
    VF::MultiCamRenderParams params;
    std::vector<InterfaceRef<VF::IVideoFrame>> cameras;
    int32_t side = 1;
};

// The cameras as the multicam node asks for them: half size once there are more than two
// inputs, into a grid in the 709 format when height x factor reaches 720.
Scene MakeScene(int32_t cameraCount, int32_t width, int32_t height, int64_t cameraFormat) {
    Scene scene;
    scene.side = VF::GetMulticamDownsampleFactor(static_cast<uint64_t>(cameraCount));
    VF::MultiCamRenderParams& p = scene.params;
    p.width = width;
    p.height = height;
    p.pixelAspectRatio = zubmediatypes::PixelAspectRatio(1, 1);
    p.pixelFormat = static_cast<uint64_t>(height) * static_cast<uint64_t>(scene.side) >= 720
                        ? MF::kPixelFormat_VUYA_4444_8u_709
                        : MF::kPixelFormat_VUYA_4444_8u;
    const bool half = cameraCount + 1 > 2;
    p.scaleX = p.scaleY = half ? 2.0 : 1.0;
    p.renderWidth = width;
    p.renderHeight = height;
    const int32_t cameraWidth = half ? width / 2 : width;
    const int32_t cameraHeight = half ? height / 2 : height;
    const zubmediatypes::PixelFormat format = cameraFormat == 1   ? MF::kPixelFormat_VUYA_4444_8u
                                              : cameraFormat == 2 ? MF::kPixelFormat_BGRA_4444_8u
                                                                  : p.pixelFormat;
    for (int32_t i = 0; i < cameraCount; ++i) {
        InterfaceRef<VF::IVideoFrame> frame =
            VF::CreateVideoFrame(cameraWidth, cameraHeight, format, "camera");
        for (int32_t y = 0; y < cameraHeight; ++y) {
            uint8_t* row = frame->GetPixels() + static_cast<size_t>(y) * frame->GetRowBytes();
            for (int32_t x = 0; x < cameraWidth * 4; ++x)
                row[x] = static_cast<uint8_t>(x * 7 + y * 3 + i * 31);
        }
        scene.cameras.push_back(frame);
    }
    return scene;
}

struct CellRect {
    int32_t left, top, right, bottom;
};

CellRect Cell(const Scene& scene, int32_t cell) {
    const int32_t side = scene.side;
    const int32_t width = scene.params.width, height = scene.params.height;
    return {cell % side * width / side, cell / side * height / side,
            (cell % side + 1) * width / side, (cell / side + 1) * height / side};
}

// The row-copy floor: every cell of the output written once by row copies from its camera.
void WriteCellsOnce(const Scene& scene, VF::IVideoFrame& out) {
    uint8_t* pixels = out.GetPixels();
    for (int32_t cell = 0; cell < scene.side * scene.side; ++cell) {
        const CellRect r = Cell(scene, cell);
        const VF::IVideoFrame& camera = *scene.cameras[static_cast<size_t>(cell)];
        const int32_t rows = std::min(r.bottom - r.top, camera.GetHeight());
        const size_t bytes = static_cast<size_t>(std::min(r.right - r.left, camera.GetWidth())) * 4;
        for (int32_t y = 0; y < rows; ++y) {
            std::memcpy(pixels + static_cast<size_t>(r.top + y) * out.GetRowBytes() +
                            static_cast<size_t>(r.left) * 4,
                        camera.GetConstPixels() + static_cast<size_t>(y) * camera.GetRowBytes(),
                        bytes);
        }
    }
}

// Folds `bytes` bytes (a multiple of 32) into one word, with independent lanes so that the
// loads are not serialised.
uint64_t Fold(const uint8_t* data, size_t bytes) {
    uint64_t a = 0, b = 0, c = 0, d = 0;
    for (size_t i = 0; i + 32 <= bytes; i += 32) {
        uint64_t w[4];
        std::memcpy(w, data + i, sizeof w);
        a ^= w[0];
        b ^= w[1];
        c ^= w[2];
        d ^= w[3];
    }
    return a ^ b ^ c ^ d;
}

// The traffic floor: for each cell, each output row gets its share of the camera's rows read
// (every camera byte once) and is then written once from what was read.
void ReadCamerasWriteOnce(const Scene& scene, VF::IVideoFrame& out) {
    uint8_t* pixels = out.GetPixels();
    for (int32_t cell = 0; cell < scene.side * scene.side; ++cell) {
        const CellRect r = Cell(scene, cell);
        const VF::IVideoFrame& camera = *scene.cameras[static_cast<size_t>(cell)];
        const int32_t cellRows = r.bottom - r.top;
        const int32_t cameraRows = camera.GetHeight();
        const size_t cameraBytes = static_cast<size_t>(camera.GetWidth()) * 4;
        const size_t outBytes = static_cast<size_t>(r.right - r.left) * 4;
        int32_t next = 0;
        for (int32_t y = 0; y < cellRows; ++y) {
            const int32_t until =
                static_cast<int32_t>(static_cast<int64_t>(y + 1) * cameraRows / cellRows);
            uint64_t folded = 0;
            for (; next < until; ++next)
                folded ^=
                    Fold(camera.GetConstPixels() + static_cast<size_t>(next) * camera.GetRowBytes(),
                         cameraBytes);
            std::memset(pixels + static_cast<size_t>(r.top + y) * out.GetRowBytes() +
                            static_cast<size_t>(r.left) * 4,
                        static_cast<int>(folded & 0xFF), outBytes);
        }
    }
}

void BM_RenderMulticam(benchmark::State& state) {
    const auto cameraCount = static_cast<int32_t>(state.range(0));
    const auto width = static_cast<int32_t>(state.range(1));
    const auto height = static_cast<int32_t>(state.range(2));
    const Scene scene = MakeScene(cameraCount, width, height, state.range(3));
    const InterfaceRef<VF::IVideoFrame> copyFrame =
        VF::CreateVideoFrame(width, height, scene.params.pixelFormat, "copy floor");
    const InterfaceRef<VF::IVideoFrame> trafficFrame =
        VF::CreateVideoFrame(width, height, scene.params.pixelFormat, "traffic floor");
    const InterfaceRef<VF::IVideoFrame> program;
    double copySeconds = 0, trafficSeconds = 0, renderSeconds = 0;
    const auto timed = [](auto&& action) {
        const Clock::time_point start = Clock::now();
        action();
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    int64_t turn = 0;
    for (auto _ : state) {
        for (int64_t step = 0; step < 3; ++step) {
            switch ((turn + step) % 3) {
                case 0:
                    copySeconds += timed([&] { WriteCellsOnce(scene, *copyFrame); });
                    break;
                case 1:
                    trafficSeconds += timed([&] { ReadCamerasWriteOnce(scene, *trafficFrame); });
                    break;
                default: {
                    const double seconds = timed([&] {
                        InterfaceRef<VF::IVideoFrame> out = VF::RenderMulticam(
                            scene.cameras, program, 0, false, static_cast<uint32_t>(cameraCount), 0,
                            false, scene.params);
                        benchmark::DoNotOptimize(out.Get());
                    });
                    state.SetIterationTime(seconds);
                    renderSeconds += seconds;
                }
            }
        }
        ++turn;
    }
    const double pixels =
        static_cast<double>(width) * height * static_cast<double>(state.iterations());
    double cameraBytes = 0;
    for (const auto& camera : scene.cameras)
        cameraBytes += static_cast<double>(camera->GetWidth()) * camera->GetHeight() * 4;
    state.counters["ns_px"] = renderSeconds * 1e9 / pixels;
    state.counters["copy_ns_px"] = copySeconds * 1e9 / pixels;
    state.counters["traffic_ns_px"] = trafficSeconds * 1e9 / pixels;
    state.counters["x_copy"] = renderSeconds / copySeconds;
    state.counters["x_traffic"] = renderSeconds / trafficSeconds;
    state.counters["camera_bytes"] = cameraBytes;
}

void Cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"cams", "w", "h", "format"});
    for (int64_t cameras : {4, 9, 16}) {
        b->Args({cameras, 1920, 1080, 0});
        b->Args({cameras, 3840, 2160, 0});
    }
    // The plug-in's path for a BGRA request: 601 cameras into a 709 grid.
    for (int64_t cameras : {4, 9, 16})
        b->Args({cameras, 1920, 1080, 1});
    // Cameras in RGB, when a host delivers those.
    b->Args({4, 1920, 1080, 2});
}

BENCHMARK(BM_RenderMulticam)->Apply(Cases)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
