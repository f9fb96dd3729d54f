// Small OTIO fixtures written in code, and a one-line description of each segment that
// follows the node tree the way the renderer does, so tables of segments read like the
// timelines they come from.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ReferenceHost/Otio/OtioImport.h"
#include "ReferenceHost/Sequence/SequenceModel.h"

namespace otiotest {

using json = nlohmann::json;
using refhost::SequenceModel;

constexpr int64_t kFrame = 10584000000LL;  // ticks of one frame at 24 fps

inline json Time(double value, double rate = 24) {
    return {{"OTIO_SCHEMA", "RationalTime.1"}, {"value", value}, {"rate", rate}};
}
inline json Range(double start, double duration, double rate = 24) {
    return {{"OTIO_SCHEMA", "TimeRange.1"},
            {"start_time", Time(start, rate)},
            {"duration", Time(duration, rate)}};
}
inline json External(const std::string& name, double start, double duration, double rate = 24) {
    return {{"OTIO_SCHEMA", "ExternalReference.1"},
            {"name", name},
            {"target_url", "file:///media/" + name + ".mov"},
            {"available_range", Range(start, duration, rate)}};
}
inline json Missing() {
    return {{"OTIO_SCHEMA", "MissingReference.1"}};
}
inline json Clip(const std::string& name, double start, double duration, json media = Missing()) {
    return {{"OTIO_SCHEMA", "Clip.2"},
            {"name", name},
            {"source_range", Range(start, duration)},
            {"media_references", {{"DEFAULT_MEDIA", media}}},
            {"active_media_reference_key", "DEFAULT_MEDIA"}};
}
inline json Gap(double duration) {
    return {{"OTIO_SCHEMA", "Gap.1"}, {"source_range", Range(0, duration)}};
}
inline json Transition(const std::string& name, double in, double out,
                       const std::string& type = "SMPTE_Dissolve") {
    return {{"OTIO_SCHEMA", "Transition.1"},
            {"name", name},
            {"transition_type", type},
            {"in_offset", Time(in)},
            {"out_offset", Time(out)}};
}
inline json Effect(const std::string& effectName) {
    return {{"OTIO_SCHEMA", "Effect.1"}, {"effect_name", effectName}};
}
inline json TimeWarp(double scalar) {
    return {{"OTIO_SCHEMA", "LinearTimeWarp.1"},
            {"effect_name", "LinearTimeWarp"},
            {"time_scalar", scalar}};
}
inline json Freeze() {
    return {{"OTIO_SCHEMA", "FreezeFrame.1"}, {"effect_name", "FreezeFrame"}, {"time_scalar", 0}};
}
// Children are taken as a list, not as one json value: a one-element braced list would be read
// by some compilers as a copy of that element instead of an array of it.
inline json Track(const std::string& name, std::vector<json> children,
                  const std::string& kind = "Video") {
    return {{"OTIO_SCHEMA", "Track.1"},
            {"name", name},
            {"kind", kind},
            {"children", json(std::move(children))}};
}
inline json Stack(const std::string& name, std::vector<json> children) {
    return {{"OTIO_SCHEMA", "Stack.1"}, {"name", name}, {"children", json(std::move(children))}};
}
inline json Timeline(json tracks, const std::string& name = "fixture") {
    return {{"OTIO_SCHEMA", "Timeline.1"}, {"name", name}, {"tracks", tracks}};
}
inline json With(json object, const std::string& key, json value) {
    object[key] = std::move(value);
    return object;
}

inline std::shared_ptr<const SequenceModel> Import(const json& document,
                                                   const refhost::OtioImportOptions& options = {},
                                                   refhost::OtioImportReport* report = nullptr) {
    return refhost::ImportOtioText(document.dump(), "fixture.otio", options, report);
}

// Whole frames as a number, anything else exactly as "<ticks>t".
inline std::string Frames(int64_t ticks, int64_t frameDuration = kFrame) {
    if (ticks % frameDuration == 0)
        return std::to_string(ticks / frameDuration);
    return std::to_string(ticks) + "t";
}

// "name@frame" for a clip (the media time its tree shows at `segmentTime`, through the
// input offsets and the clip's time transform), "name(out > in)" for a transition, layers
// joined by " + " bottom first, "-" for an absent input, "{id}" for a nested sequence.
inline std::string Describe(const SequenceModel& model, SequenceModel::NodeIndex index,
                            int64_t timeOffset, int64_t segmentTime) {
    if (index == SequenceModel::kNoNode)
        return "-";
    const SequenceModel::Node& node = model.NodeAt(index);
    if (node.typeName == "RenderableNodeCompositorImpl") {
        std::string out;
        for (const SequenceModel::Input& input : node.inputs) {
            out += (out.empty() ? "" : " + ") +
                   Describe(model, input.node, timeOffset + input.offset, segmentTime);
        }
        return out;
    }
    if (node.typeName == "RenderableNodeTransitionImpl") {
        return node.name + "(" +
               Describe(model, node.inputs.at(0).node, timeOffset + node.inputs[0].offset,
                        segmentTime) +
               " > " +
               Describe(model, node.inputs.at(1).node, timeOffset + node.inputs[1].offset,
                        segmentTime) +
               ")";
    }
    if (node.typeName != "RenderableNodeClipImpl")
        return "?" + node.typeName;
    const SequenceModel::Input& mediaInput = node.inputs.at(0);
    const SequenceModel::Node& media = model.NodeAt(mediaInput.node);
    const int64_t local = segmentTime - (timeOffset + mediaInput.offset);
    std::string out = media.name + "@" + Frames(node.timeTransform.Apply(local));
    const auto nested = media.properties.find("MediaNode::NestedSequenceTimelineID");
    if (nested != media.properties.end())
        out += "{" + nested->second + "}";
    return out;
}

// One line per segment of timeline `timeline`: "[start,end) description" in frames, the
// description taken `segmentTime` ticks after the segment's start.
inline std::vector<std::string> Table(const SequenceModel& model, size_t timeline = 0,
                                      int64_t segmentTime = 0) {
    std::vector<std::string> out;
    for (const SequenceModel::Segment& s : model.Timelines().at(timeline).segments) {
        out.push_back("[" + Frames(s.start) + "," + Frames(s.end) + ") " +
                      Describe(model, s.root, 0, s.offset + segmentTime));
    }
    return out;
}

inline const SequenceModel::Node& Root(const SequenceModel& model, size_t segment,
                                       size_t timeline = 0) {
    return model.NodeAt(model.Timelines().at(timeline).segments.at(segment).root);
}

// Input 0 of the first clip met going down the first inputs from `node`.
inline const SequenceModel::Node& FirstMedia(const SequenceModel& model,
                                             const SequenceModel::Node& node) {
    const SequenceModel::Node* n = &node;
    while (n->typeName != "RenderableNodeMediaImpl")
        n = &model.NodeAt(n->inputs.at(0).node);
    return *n;
}

inline std::string Property(const SequenceModel::Node& node, const std::string& key) {
    const auto it = node.properties.find(key);
    return it == node.properties.end() ? "<none>" : it->second;
}

}  // namespace otiotest
