/*
 * Puts into words what one stretch of a timeline shows. The covering segment is found by binary
 * search; a multicam root is then described by its cameras, and other roots by the picture layers
 * at the first and the last frame of the stretch. Comparing those two frames decides between
 * black, a transition and a single media with its source range. Names taken from the model are
 * made printable before they enter the text.
 */
#include "ReferenceHost/Program/SegmentContent.h"

#include <algorithm>
#include <vector>

#include "ReferenceHost/Render/RenderPicture.h"

namespace refhost::program {
namespace {

using NodeIndex = SequenceModel::NodeIndex;

constexpr const char kNestedKey[] = "MediaNode::NestedSequenceTimelineID";
constexpr const char kMulticamType[] = "RenderableNodeMulticamImpl";

// Reading the bytes as unsigned makes those from 0x80 up fail the upper bound. A character of
// several UTF-8 bytes therefore becomes several question marks.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text)
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    return out;
}

std::string Property(const SequenceModel::Node& node, const char* key) {
    const auto found = node.properties.find(key);
    return found == node.properties.end() ? std::string() : found->second;
}

// Falls back from the media name property to the node's name and then to its type name. A missing
// or out-of-range index gives "?", so callers may pass kNoNode.
std::string NameOf(const SequenceModel& model, NodeIndex index) {
    if (index == SequenceModel::kNoNode || index >= model.Nodes().size())
        return "?";
    const SequenceModel::Node& node = model.NodeAt(index);
    std::string name = Property(node, kMediaNameProperty);
    if (name.empty())
        name = node.name;
    if (name.empty())
        name = node.typeName;
    return Printable(name);
}

// The source frame number of a layer's "SRC <n>" line, or empty.
std::string SourceFrame(const PictureLayer& layer) {
    const std::string& source = layer.content.source;
    // rfind with position 0 tests only the beginning of the string: "SRC 12" gives "12".
    return source.rfind("SRC ", 0) == 0 ? source.substr(4) : std::string();
}

// The layers that show something, in paint order.
std::vector<const PictureLayer*> Shown(const PictureMix& mix) {
    // These point into mix.layers, so the mix must outlive the result; DescribeSegment holds both
    // mixes in locals until it returns.
    std::vector<const PictureLayer*> layers;
    for (const PictureLayer& layer : mix.layers) {
        if (layer.share > 0 && layer.node != SequenceModel::kNoNode)
            layers.push_back(&layer);
    }
    return layers;
}

// The nested timeline a clip's first input plays, if any.
std::string NestedName(const SequenceModel& model, NodeIndex root) {
    // NodeAt gets the index unchecked here; DescribeSegment has already rejected a root that is
    // missing or out of range.
    const SequenceModel::Node& node = model.NodeAt(root);
    for (const SequenceModel::Input& input : node.inputs) {
        if (input.node == SequenceModel::kNoNode)
            continue;
        // The first connected input decides alone, since each path from here returns. An ID that
        // matches no timeline in the model is still reported, as "timeline <id>".
        const std::string id = Property(model.NodeAt(input.node), kNestedKey);
        if (id.empty())
            return "";
        for (const SequenceModel::Timeline& timeline : model.Timelines()) {
            if (std::to_string(timeline.id) == id)
                return Printable(timeline.name.empty() ? "timeline " + id : timeline.name);
        }
        return "timeline " + Printable(id);
    }
    return "";
}

}  // namespace

std::string DescribeSegment(const SequenceModel& model, size_t timelineIndex, int64_t start,
                            int64_t end, int64_t frameDuration) {
    if (timelineIndex >= model.Timelines().size())
        return "gap";
    const std::vector<SequenceModel::Segment>& segments = model.Timelines()[timelineIndex].segments;
    // Host lists run in time order; the covering segment is the last that starts at or before.
    const auto after = std::upper_bound(
        segments.begin(), segments.end(), start,
        [](int64_t time, const SequenceModel::Segment& s) { return time < s.start; });
    if (after == segments.begin())
        return "gap";
    // With segments starting at 0, 100 and 200 and a start of 150, the search stops at 200 and
    // this picks the one at 100.
    const SequenceModel::Segment& segment = *(after - 1);
    // The segment found may already be over at start if the list has a hole; its end is exclusive.
    // Checking the root here is what allows the NodeAt calls below.
    if (start >= segment.end || segment.root == SequenceModel::kNoNode ||
        segment.root >= model.Nodes().size()) {
        return "gap";
    }
    const NodeIndex root = segment.root;
    const SequenceModel::Node& rootNode = model.NodeAt(root);
    if (rootNode.typeName == kMulticamType) {
        std::string text = "multicam:";
        // Input 0 is the program picture; the cameras follow.
        for (size_t i = 1; i < rootNode.inputs.size(); ++i) {
            const SequenceModel::Input& input = rootNode.inputs[i];
            // Converts timeline time to the camera input's own time. At start 500, in a segment
            // that begins at 400 with offset 50, an input offset of 20 gives 130.
            const int64_t local = start - segment.start + segment.offset - input.offset;
            const NodeIndex shown = input.node == SequenceModel::kNoNode
                                        ? input.node
                                        : ShownNode(model, input.node, start, local, frameDuration);
            // If no shown node is found, the input itself is named, and an unconnected input
            // appears as "?", so the cameras keep their places in the list.
            text += (i == 1 ? " " : ", ") +
                    NameOf(model, shown != SequenceModel::kNoNode ? shown : input.node);
        }
        return text;
    }
    const int64_t d = frameDuration > 0 ? frameDuration : 1;
    // The last frame begins one frame before the exclusive end: 0 to 1000 with 100 ticks a frame
    // gives 900. A stretch shorter than a frame would land before start, so start is used instead.
    const int64_t last = std::max(start, end - d);
    const auto mixAt = [&](int64_t time) {
        const int64_t segmentTime = time - segment.start + segment.offset;
        return NodePictureMix(model, root, time, segmentTime, frameDuration);
    };
    const PictureMix first = mixAt(start);
    const PictureMix final = mixAt(last);
    const std::vector<const PictureLayer*> firstLayers = Shown(first);
    const std::vector<const PictureLayer*> lastLayers = Shown(final);
    std::string text;
    const std::string nested = NestedName(model, root);
    if (!nested.empty())
        text = "nested " + nested + ": ";
    if (firstLayers.empty() && lastLayers.empty())
        return text + "black";
    // Two pictures at once, or another picture at the end: a transition from the first to
    // the last one.
    const PictureLayer* from = firstLayers.empty() ? lastLayers.front() : firstLayers.front();
    // If one end is black, the layers of the other end stand in for it. Several layers at the
    // first frame settle the pair as its first and last painted, whatever the last frame shows.
    const PictureLayer* to = lastLayers.empty() ? from : lastLayers.back();
    if (firstLayers.size() > 1)
        to = firstLayers.back();
    // Node indices are compared, not names, so two nodes with the same media name still read as a
    // transition.
    if (from->node != to->node)
        return text + NameOf(model, from->node) + " -> " + NameOf(model, to->node);
    text += NameOf(model, from->node);
    const std::string a = SourceFrame(*from);
    // The end number starts out equal to the first, so a media absent from the last frame gets a
    // single number. Frames 12 and 35 give " src 12-35"; 12 at both ends gives " src 12".
    std::string b = a;
    for (const PictureLayer* layer : lastLayers) {
        if (layer->node == from->node)
            b = SourceFrame(*layer);
    }
    if (!a.empty())
        text += " src " + a + (b != a ? "-" + b : std::string());
    return text;
}

}  // namespace refhost::program
