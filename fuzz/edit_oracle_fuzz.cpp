// The edit oracle (EditOracle.h) as a fuzz target: the input draws a host sequence and a list
// of edits; after every update the render system must answer as one built afresh from the
// edited sequence. A difference aborts with the edits and the first differing answer, so
// libFuzzer reports it; so does a leak of plug-in objects across the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "EditOracle.h"
#include "Kelp/Allocator.h"
#include "VF/QPixBuffer.h"
#include "VF/VideoFrame.h"
#include "zubcore/Trace.h"

#ifndef KILN_PLUGIN_PATH
#error "KILN_PLUGIN_PATH names the libKiln.so to load"
#endif

namespace {

const refhost::PluginLibrary& Plugin() {
    static const refhost::PluginLibrary plugin(KILN_PLUGIN_PATH);
    return plugin;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reuse trace lines are produced and read, not printed.
    static const bool sinkSet = [] {
        zubcore::SetTraceSink([](const char* text) {
            volatile size_t length = std::strlen(text);
            (void)length;
        });
        zubcore::EnableTrace("Timeline.AddSegments", 10);
        return true;
    }();
    (void)sinkSet;
    const int64_t blocks = Kelp::Allocator::OutstandingBlocks();
    const std::string failure = kilnfuzz::RunEditOracle(Plugin(), data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "edit oracle: %s\n", failure.c_str());
        std::abort();
    }
    if (Kelp::Allocator::OutstandingBlocks() != blocks) {
        std::fprintf(stderr, "edit oracle: leak of %lld allocator blocks\n",
                     static_cast<long long>(Kelp::Allocator::OutstandingBlocks() - blocks));
        std::abort();
    }
    return 0;
}
