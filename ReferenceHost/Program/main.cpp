// kiln-host: loads the plug-in into the stand-in host, starts it, reads a sequence through a
// render system when the plug-in offers one, stops it and reports whether every suite and
// handle came back.
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "ReferenceHost/Host.h"
#include "ReferenceHost/PluginLibrary.h"
#include "ReferenceHost/SequenceModel.h"
#include "RenderSystem.h"
#include "SegmentInfo.h"

namespace {

// ../lib/libKiln.so next to the executable's bin folder, as the build lays them out.
std::string DefaultPluginPath() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return "libKiln.so";
    std::string exe(buffer, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : exe.substr(0, slash);
    return dir + "/../lib/libKiln.so";
}

std::string GuidText(const zubcore::Guid& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1,
                  g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                  g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

std::string Ticks(int64_t t) {
    if (t == INT64_MAX)
        return "end";
    return std::to_string(t);
}

// Walks the render system's segments from time 0 on; returns how many it printed.
int PrintSegments(RenderSystem& system, std::ostream& out) {
    constexpr int kMaxSegments = 10000;
    int64_t time = 0;
    int printed = 0;
    while (printed < kMaxSegments) {
        SegmentInfo info;
        if (system.GetSegmentInfo(time, info, true) != 0)
            break;
        out << "  [" << Ticks(info.start) << ", " << Ticks(info.end) << ") offset " << info.offset
            << " id " << GuidText(info.segmentID) << " layers " << info.layerCount
            << (info.needsHostRender ? " host-rendered" : "") << (info.root ? "" : " no-root")
            << "\n";
        ++printed;
        if (info.end <= time || info.end == INT64_MAX)
            break;
        time = info.end;
    }
    return printed;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Stand-in host for the Kiln render plug-in: loads it, starts it, reads a sequence "
        "through it and reports the host's suite and handle accounting."};
    std::string pluginPath = DefaultPluginPath();
    std::string sequencePath;
    int64_t timelineID = 0;
    bool alternateAcquire = false;
    std::string qualifier;
    app.add_option("--plugin", pluginPath, "The plug-in library")->capture_default_str();
    app.add_option("--sequence", sequencePath,
                   "A sequence document (JSON, docs/sequence-format.md); default: a built-in demo");
    app.add_option("--timeline", timelineID, "Timeline ID to render (default: the first)");
    app.add_flag("--alternate-acquire", alternateAcquire,
                 "Ask the render system to acquire segment lists by their top-level and nested "
                 "variants");
    app.add_option("--qualifier", qualifier, "Text passed with every segment-list acquisition");
    CLI11_PARSE(app, argc, argv);

    std::shared_ptr<const refhost::SequenceModel> model;
    try {
        model = sequencePath.empty() ? refhost::SequenceModel::Demo()
                                     : refhost::SequenceModel::LoadFile(sequencePath);
    } catch (const refhost::DocumentError& e) {
        std::cerr << "kiln-host: " << e.what() << "\n";
        return 1;
    }
    if (timelineID == 0 && !model->Timelines().empty())
        timelineID = model->Timelines()[0].id;

    std::unique_ptr<refhost::PluginLibrary> plugin;
    try {
        plugin = std::make_unique<refhost::PluginLibrary>(pluginPath);
    } catch (const refhost::PluginLoadError& e) {
        std::cerr << "kiln-host: " << e.what() << "\n";
        return 1;
    }
    std::cout << "plug-in: " << plugin->Path() << "\nentry points:\n";
    for (const std::string& name : plugin->EntryPointNames())
        std::cout << "  " << name << "\n";

    refhost::Host host;
    host.SetModel(model);
    host.Install();

    plugin->Initialize(host.BasicSuite());
    std::cout << "Initialize: done\n";
    try {
        boost::shared_ptr<RenderSystem> system =
            plugin->CreateRenderSystem(static_cast<int>(timelineID), alternateAcquire,
                                       qualifier.c_str(), 0, boost::shared_ptr<RenderSystem>());
        if (!system) {
            std::cout << "CreateRenderSystem: the plug-in made no render system\n";
        } else {
            std::cout << "CreateRenderSystem: timeline " << timelineID << "\n";
            std::cout << "UpdateTimeline: " << system->UpdateTimeline() << "\n";
            std::cout << "segments:\n";
            const int n = PrintSegments(*system, std::cout);
            std::cout << n << " segment record(s)\n";
        }
    } catch (const std::exception& e) {
        std::cout << "render system failed: " << e.what() << "\n";
    }
    plugin->Terminate();
    std::cout << "Terminate: done\n";

    std::string why;
    const bool balanced = host.SuitesBalanced(&why);
    size_t acquired = 0;
    for (const refhost::SuiteEvent& event : host.SuiteEvents())
        acquired += event.acquire ? 1 : 0;
    std::cout << "suites: " << acquired << " acquired, "
              << (balanced ? "every one released once" : "NOT balanced: " + why) << "\n";
    const std::vector<std::string> problems = host.HandleProblems();
    if (problems.empty())
        std::cout << "handles: all released\n";
    for (const std::string& problem : problems)
        std::cout << "problem: " << problem << "\n";
    host.Uninstall();
    return problems.empty() ? 0 : 2;
}
