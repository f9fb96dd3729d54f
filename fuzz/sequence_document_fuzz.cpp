// The stand-in host's sequence document loader on arbitrary text: every input is either
// refused with a DocumentError that names the source and a JSON pointer, or loaded whole, as
// a model whose every index, ID and hash holds together. Any other exception escapes and is
// reported as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "ReferenceHost/Sequence/SequenceModel.h"

namespace {

// Turns the fuzzer's bytes into a string, loads it under a fixed source name and checks whichever
// outcome follows. A returned model goes through CheckWhole, while a DocumentError has its parts
// checked in the handler. Both paths report a broken rule through Fail, which aborts rather than
// throws, so the handler cannot swallow it.
constexpr char kSource[] = "<fuzz>";

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

void CheckWhole(const refhost::SequenceModel& model) {
    using refhost::SequenceModel;
    const size_t nodeCount = model.Nodes().size();
    // kNoNode passes as a deliberate "no node"; other values must be below nodeCount.
    const auto valid = [&](SequenceModel::NodeIndex n) {
        return n == SequenceModel::kNoNode || n < nodeCount;
    };
    for (const SequenceModel::Node& node : model.Nodes()) {
        if (node.hash.size() != 36)
            Fail("a node hash is not 36 characters");
        for (const SequenceModel::Input& input : node.inputs) {
            if (!valid(input.node))
                Fail("an input names a node outside the model");
        }
        for (SequenceModel::NodeIndex op : node.operators) {
            if (!valid(op))
                Fail("an operator names a node outside the model");
        }
        if (!node.name.empty() && !model.FindNode(node.name))
            Fail("a named node cannot be found by its name");
    }
    // Shared by all timelines, so insert reports false in .second as soon as an ID repeats.
    std::set<uint32_t> ids;
    for (size_t t = 0; t < model.Timelines().size(); ++t) {
        const SequenceModel::Timeline& timeline = model.Timelines()[t];
        if (timeline.id == 0 || !ids.insert(timeline.id).second)
            Fail("a timeline ID is zero or not unique");
        if (model.FindTimeline(timeline.id) != t)
            Fail("a timeline is not found by its ID");
        if (timeline.hash.size() != 36)
            Fail("a timeline hash is not 36 characters");
        for (size_t s = 0; s < timeline.segments.size(); ++s) {
            const SequenceModel::Segment& segment = timeline.segments[s];
            if (!valid(segment.root))
                Fail("a segment root names a node outside the model");
            // The position s goes in with the hash, but the result may be another index: segments
            // with equal hashes are accepted as long as the one found carries the same hash.
            const auto found = model.FindSegment(t, segment.hash.data(), s);
            if (!found || model.Timelines()[t].segments[*found].hash != segment.hash)
                Fail("a segment is not found by its hash");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The explicit size keeps embedded zero bytes, which a plain C string would cut off.
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto model = refhost::SequenceModel::LoadText(text, kSource);
        if (!model)
            Fail("LoadText returned no model and no error");
        CheckWhole(*model);
    } catch (const refhost::DocumentError& e) {
        const std::string what = e.what();
        // sizeof kSource counts the terminator, so for "<fuzz>" the length is 7 + 1 = 8, exactly
        // that of "<fuzz>: ". The emptiness test must come before Pointer()[0] is read.
        if (e.Source() != kSource || e.Pointer().empty() || e.Pointer()[0] != '/' ||
            e.Expected().empty() ||
            what.compare(0, sizeof kSource + 1, std::string(kSource) + ": "))
            Fail("unclear document error: " + what);
    }
    return 0;
}
