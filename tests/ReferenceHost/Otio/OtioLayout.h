// A segment table like OtioTestSupport.h's Table, for timelines at any rate (frames counted
// in `frameDuration`) and with the black segment that ends a top-level timeline after its
// last picture (a clip without media), which reads "black".
#pragma once

#include <string>
#include <vector>

#include "OtioTestSupport.h"

namespace otiotest {

// Looks at the segment's root alone; a clip without media deeper in a tree does not make the
// segment black.
inline bool IsBlack(const SequenceModel& model, const SequenceModel::Segment& segment) {
    const SequenceModel::Node& root = model.NodeAt(segment.root);
    return root.typeName == "RenderableNodeClipImpl" && root.inputs.empty();
}

// Describe of OtioTestSupport.h, counting frames in `frameDuration`.
inline std::string DescribeAt(const SequenceModel& model, SequenceModel::NodeIndex index,
                              int64_t timeOffset, int64_t segmentTime, int64_t frameDuration) {
    // An absent input, such as the empty side of a fade, prints as a dash.
    if (index == SequenceModel::kNoNode)
        return "-";
    const SequenceModel::Node& node = model.NodeAt(index);
    // Offsets add up on the way down while segmentTime stays the same, so the subtraction happens
    // once, at the leaf.
    const auto input = [&](size_t i) {
        return DescribeAt(model, node.inputs.at(i).node, timeOffset + node.inputs[i].offset,
                          segmentTime, frameDuration);
    };
    if (node.typeName == "RenderableNodeCompositorImpl") {
        std::string out;
        for (size_t i = 0; i < node.inputs.size(); ++i)
            out += (i == 0 ? "" : " + ") + input(i);
        return out;
    }
    if (node.typeName == "RenderableNodeTransitionImpl")
        return node.name + "(" + input(0) + " > " + input(1) + ")";
    // Throws on a node without inputs, which is why Layout asks IsBlack first.
    const SequenceModel::Input& mediaInput = node.inputs.at(0);
    const SequenceModel::Node& media = model.NodeAt(mediaInput.node);
    // With offsets adding up to 2, segment time 12 is 10 on the clip's own clock, which the clip's
    // transform maps to the media frame. Transforms of the nodes above are not applied.
    const int64_t local = segmentTime - (timeOffset + mediaInput.offset);
    std::string out = media.name + "@" + Frames(node.timeTransform.Apply(local), frameDuration);
    // A nested sequence is not descended into: its timeline ID follows in braces, as in N@0{2}.
    const auto nested = media.properties.find("MediaNode::NestedSequenceTimelineID");
    if (nested != media.properties.end())
        out += "{" + nested->second + "}";
    return out;
}

inline std::vector<std::string> Layout(const SequenceModel& model, size_t timeline = 0,
                                       int64_t frameDuration = kFrame) {
    std::vector<std::string> out;
    for (const SequenceModel::Segment& s : model.Timelines().at(timeline).segments) {
        out.push_back("[" + Frames(s.start, frameDuration) + "," + Frames(s.end, frameDuration) +
                      ") " +
                      (IsBlack(model, s) ? std::string("black")
                                         : DescribeAt(model, s.root, 0, s.offset, frameDuration)));
    }
    return out;
}

}  // namespace otiotest
