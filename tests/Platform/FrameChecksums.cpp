// kiln-frame-checksums: renders frames of the built-in demo sequence through the plug-in, as
// kiln-host does, and prints one line per frame with a checksum of the frame buffer the
// plug-in delivered; or, given PNG files, a checksum of each one's decoded pixels. The
// pictures are deterministic, so the builds for every platform must print the same lines
// (scripts/windows-test compares them).
// Usage: kiln-frame-checksums [PLUGIN]
//        kiln-frame-checksums --png FILE...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Kelp/InterfaceRef.h"
#include "ReferenceHost/Program/FrameRenderer.h"
#include "ReferenceHost/Program/HostSession.h"
#include "ReferenceHost/Program/PngFile.h"
#include "ReferenceHost/Program/RgbImage.h"
#include "ReferenceHost/Program/SegmentTable.h"
#include "ReferenceHost/Program/TimeText.h"
#include "VF/IVideoFrame.h"

namespace {

using namespace refhost::program;

// 64-bit FNV-1a, continued from `hash` over `size` bytes.
uint64_t Fnv1a(uint64_t hash, const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}
constexpr uint64_t kFnvBasis = 14695981039346656037ull;

std::string Hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Over the visible bytes of every row (row padding is not picture).
uint64_t Checksum(const VF::IVideoFrame& frame) {
    uint64_t hash = kFnvBasis;
    const uint8_t* pixels = frame.GetConstPixels();
    const size_t rowBytes = static_cast<size_t>(frame.GetRowBytes());
    const size_t visible = std::min(rowBytes, static_cast<size_t>(frame.GetWidth()) * 4);
    for (int32_t y = 0; pixels != nullptr && y < frame.GetHeight(); ++y)
        hash = Fnv1a(hash, pixels + rowBytes * static_cast<size_t>(y), visible);
    return hash;
}

// The first, a middle and the last frame of every record up to the sequence's end.
std::vector<int64_t> FrameTimes(const SegmentTable& table, int64_t frameDuration) {
    std::vector<int64_t> times;
    const int64_t end = SequenceEnd(table);
    for (const SegmentRow& row : table.rows) {
        if (row.start >= end)
            break;
        const int64_t frames = (row.end - row.start) / frameDuration;
        if (frames <= 0)
            continue;
        times.push_back(row.start);
        if (frames > 2)
            times.push_back(row.start + frames / 2 * frameDuration);
        if (frames > 1)
            times.push_back(row.start + (frames - 1) * frameDuration);
    }
    return times;
}

std::string Line(HostSession& session, FrameRenderer& renderer, int64_t time) {
    const int64_t d = session.Format().frameDuration;
    std::string line = FormatTimecode(time, d);
    const FrameJob job = renderer.Start(time);
    if (!job.covered)
        return line + "  not covered";
    line += std::string("  ") + NodeKindName(RowOf(job.segment).kind);
    if (!renderer.Wait(job))
        return line + "  host renders did not come back";
    InterfaceRef<VF::IVideoFrame> frame;
    const int32_t* fit = job.request.frameRect;
    const int32_t status =
        session.System().RenderFrame(job.segment.root, job.request, job.store, &frame, nullptr,
                                     nullptr, fit[0], fit[1], fit[2], fit[3]);
    line += "  status " + std::to_string(status) + " request " + std::to_string(job.requestStatus);
    if (!frame)
        return line + "  no frame";
    return line + "  " + std::to_string(frame->GetWidth()) + "x" +
           std::to_string(frame->GetHeight()) + " " +
           FourCCText(frame->GetPixelFormat().HostCode()) + "  " + Hex(Checksum(*frame));
}

// "<file name> <width>x<height> <checksum>" of each PNG's decoded RGB pixels.
int PrintPngChecksums(int count, char** paths) {
    for (int i = 0; i < count; ++i) {
        const std::string path = paths[i];
        const RgbImage image = ReadPng(path);
        const size_t slash = path.find_last_of("/\\");
        std::cout << (slash == std::string::npos ? path : path.substr(slash + 1)) << "  "
                  << image.width << "x" << image.height << "  "
                  << Hex(Fnv1a(kFnvBasis, image.rgb.data(), image.rgb.size())) << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc > 1 && std::string(argv[1]) == "--png")
            return PrintPngChecksums(argc - 2, argv + 2);
        SessionOptions options;
        if (argc > 1)
            options.pluginPath = argv[1];
        HostSession session(options);
        FrameRenderer renderer(session, RenderSettings{});
        const SegmentTable table = ReadSegmentTable(session.System(), false);
        for (int64_t time : FrameTimes(table, session.Format().frameDuration))
            std::cout << Line(session, renderer, time) << "\n";
        const std::vector<std::string> problems = session.End();
        for (const std::string& problem : problems)
            std::cerr << "kiln-frame-checksums: " << problem << "\n";
        return problems.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "kiln-frame-checksums: " << e.what() << "\n";
        return 1;
    }
}
