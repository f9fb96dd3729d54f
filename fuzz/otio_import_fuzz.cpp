// The .otio importer on arbitrary text: every input is either refused with one DocumentError
// that names the source and a JSON pointer, or imported whole, as a model whose timelines
// are laid out consistently: segments in order, not overlapping, not empty, each with a
// root; the top-level timeline first; every nested sequence a media node names present.
// Any other exception escapes and is reported as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ReferenceHost/Otio/OtioImport.h"

namespace {

constexpr char kSource[] = "<fuzz>";

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

void CheckLayout(const refhost::SequenceModel& model, uint32_t topID) {
    using refhost::SequenceModel;
    if (model.Timelines().empty() || model.Timelines()[0].id != topID) {
        Fail("the top-level timeline is not the first");
    }
    for (const SequenceModel::Timeline& timeline : model.Timelines()) {
        int64_t end = INT64_MIN;
        for (const SequenceModel::Segment& segment : timeline.segments) {
            if (segment.start >= segment.end)
                Fail("an empty or reversed segment");
            if (segment.start < end)
                Fail("segments overlap or are out of order");
            if (segment.root == SequenceModel::kNoNode || segment.root >= model.Nodes().size()) {
                Fail("a segment without a root");
            }
            end = segment.end;
        }
    }
    for (const SequenceModel::Node& node : model.Nodes()) {
        const auto nested = node.properties.find("MediaNode::NestedSequenceTimelineID");
        if (nested == node.properties.end())
            continue;
        if (!model.FindTimeline(
                static_cast<uint32_t>(std::strtoul(nested->second.c_str(), nullptr, 10)))) {
            Fail("a nested sequence is missing: " + nested->second);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    refhost::OtioImportOptions options;
    // Vary the top-level ID, including the end of the range, without spending input bytes.
    options.topTimelineID = size % 3 == 0 ? 0xFFFFFFFEu : 1u + static_cast<uint32_t>(size % 7);
    try {
        refhost::OtioImportReport report;
        const auto model = refhost::ImportOtioText(text, kSource, options, &report);
        if (!model)
            Fail("ImportOtioText returned no model and no error");
        if (report.topTimelineID != options.topTimelineID)
            Fail("the report names another ID");
        CheckLayout(*model, options.topTimelineID);
    } catch (const refhost::DocumentError& e) {
        const std::string what = e.what();
        if (e.Source() != kSource || e.Pointer().empty() || e.Pointer()[0] != '/' ||
            e.Expected().empty() ||
            what.compare(0, sizeof kSource + 1, std::string(kSource) + ": ") != 0) {
            Fail("unclear document error: " + what);
        }
    }
    return 0;
}
