// Multicam composition speed, per output pixel, against the floor of writing the output
// frame once by row copies of its cells (measured in the same iterations, so that both see
// the same machine and cache state). Single-threaded.
//
// Counters: ns_px = composition, floor_ns_px = the row-copy floor, x_floor = their ratio.
#include <benchmark/benchmark.h>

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
// inputs, in the 709 format when height x factor reaches 720 (unless `cameraFormat` is given
// to make the composer convert).
Scene MakeScene(int32_t cameraCount, int32_t width, int32_t height, bool convert) {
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
    const zubmediatypes::PixelFormat cameraFormat =
        convert ? MF::kPixelFormat_BGRA_4444_8u : p.pixelFormat;
    for (int32_t i = 0; i < cameraCount; ++i) {
        InterfaceRef<VF::IVideoFrame> frame =
            VF::CreateVideoFrame(cameraWidth, cameraHeight, cameraFormat, "camera");
        for (int32_t y = 0; y < cameraHeight; ++y) {
            uint8_t* row = frame->GetPixels() + static_cast<size_t>(y) * frame->GetRowBytes();
            for (int32_t x = 0; x < cameraWidth * 4; ++x)
                row[x] = static_cast<uint8_t>(x * 7 + y * 3 + i * 31);
        }
        scene.cameras.push_back(frame);
    }
    return scene;
}

// The floor: every cell of the output written once by row copies from its camera frame.
void WriteCellsOnce(const Scene& scene, VF::IVideoFrame& out) {
    const int32_t side = scene.side;
    const int32_t width = scene.params.width, height = scene.params.height;
    uint8_t* pixels = out.GetPixels();
    for (int32_t cell = 0; cell < side * side; ++cell) {
        const int32_t left = cell % side * width / side, right = (cell % side + 1) * width / side;
        const int32_t top = cell / side * height / side, bottom = (cell / side + 1) * height / side;
        const VF::IVideoFrame& camera = *scene.cameras[static_cast<size_t>(cell)];
        for (int32_t y = top; y < bottom; ++y) {
            std::memcpy(
                pixels + static_cast<size_t>(y) * out.GetRowBytes() + left * 4,
                camera.GetConstPixels() + static_cast<size_t>(y - top) * camera.GetRowBytes(),
                static_cast<size_t>(right - left) * 4);
        }
    }
}

void BM_RenderMulticam(benchmark::State& state) {
    const auto cameraCount = static_cast<int32_t>(state.range(0));
    const auto width = static_cast<int32_t>(state.range(1));
    const auto height = static_cast<int32_t>(state.range(2));
    const Scene scene = MakeScene(cameraCount, width, height, state.range(3) != 0);
    const InterfaceRef<VF::IVideoFrame> floorFrame =
        VF::CreateVideoFrame(width, height, scene.params.pixelFormat, "floor");
    const InterfaceRef<VF::IVideoFrame> program;
    double floorSeconds = 0, renderSeconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        WriteCellsOnce(scene, *floorFrame);
        benchmark::ClobberMemory();
        const Clock::time_point floored = Clock::now();
        {
            InterfaceRef<VF::IVideoFrame> out =
                VF::RenderMulticam(scene.cameras, program, 0, false,
                                   static_cast<uint32_t>(cameraCount), 0, false, scene.params);
            benchmark::DoNotOptimize(out.Get());
        }
        const Clock::time_point rendered = Clock::now();
        const double seconds = std::chrono::duration<double>(rendered - floored).count();
        state.SetIterationTime(seconds);
        renderSeconds += seconds;
        floorSeconds += std::chrono::duration<double>(floored - start).count();
    }
    const double pixels =
        static_cast<double>(width) * height * static_cast<double>(state.iterations());
    state.counters["ns_px"] = renderSeconds * 1e9 / pixels;
    state.counters["floor_ns_px"] = floorSeconds * 1e9 / pixels;
    state.counters["x_floor"] = renderSeconds / floorSeconds;
}

void Cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"cams", "w", "h", "convert"});
    for (int64_t cameras : {4, 9, 16}) {
        b->Args({cameras, 1920, 1080, 0});
        b->Args({cameras, 3840, 2160, 0});
    }
    // Camera frames in RGB: every pixel goes through the format conversion.
    b->Args({4, 1920, 1080, 1});
    b->Args({16, 1920, 1080, 1});
}

BENCHMARK(BM_RenderMulticam)->Apply(Cases)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
