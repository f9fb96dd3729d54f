// kiln-frame-checksums: renders frames of the built-in demo sequence through the plug-in, as
// kiln-host does, and prints one line per frame with a checksum of the frame buffer the
// plug-in delivered. The pictures are deterministic, so the builds for every platform must
// print the same lines (scripts/windows-test compares them).
// Usage: kiln-frame-checksums [PLUGIN]
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Kelp/InterfaceRef.h"
#include "ReferenceHost/Program/FrameRenderer.h"
#include "ReferenceHost/Program/HostSession.h"
#include "ReferenceHost/Program/RgbImage.h"
#include "ReferenceHost/Program/SegmentTable.h"
#include "ReferenceHost/Program/TimeText.h"
#include "VF/IVideoFrame.h"

namespace {

using namespace refhost::program;

// 64-bit FNV-1a over the visible bytes of every row (row padding is not picture).
uint64_t Checksum(const VF::IVideoFrame& frame) {
    uint64_t hash = 14695981039346656037ull;
    const uint8_t* pixels = frame.GetConstPixels();
    const size_t rowBytes = static_cast<size_t>(frame.GetRowBytes());
    const size_t visible = static_cast<size_t>(frame.GetWidth()) * 4;
    for (int32_t y = 0; pixels != nullptr && y < frame.GetHeight(); ++y) {
        const uint8_t* row = pixels + rowBytes * static_cast<size_t>(y);
        for (size_t i = 0; i < visible && i < rowBytes; ++i) {
            hash ^= row[i];
            hash *= 1099511628211ull;
        }
    }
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
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Checksum(*frame)));
    return line + "  " + std::to_string(frame->GetWidth()) + "x" +
           std::to_string(frame->GetHeight()) + " " +
           FourCCText(frame->GetPixelFormat().HostCode()) + "  " + hash;
}

}  // namespace

int main(int argc, char** argv) {
    try {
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
