/*
 * Turns the nodes and timelines gathered in a Builder into a shared, read-only model and answers
 * lookups in it by timeline ID, node name or segment hash. The Add methods hand out positions, by
 * which nodes and segments refer to nodes, and the origin setters record where in the source an
 * element stood, so that errors can point there. Build checks everything first, then gives a
 * content hash to what came without one, children before parents, and moves the result into the
 * model. From then on just the segment indexes change, each filled once on first need.
 */
#include "ReferenceHost/Sequence/SequenceModel.h"

#include "ReferenceHost/Common/ReadFileText.h"
#include "ReferenceHost/Common/TickArithmetic.h"
#include "ReferenceHost/Common/Utf8Text.h"
#include "ReferenceHost/Sequence/JsonPointer.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace refhost {

namespace {

// Properties through which a media node plays another timeline of the same model.
const char* const kTimelineReferenceKeys[] = {
    "MediaNode::NestedSequenceTimelineID",
    "MediaNode::SelectedMulticamTrackTimelineID",
};

// Zero bytes, not '0' characters, mark a segment whose hash was not given; Build computes one for
// it. A single non-zero byte makes the hash count as given.
bool IsZeroHash(const HashText& hash) {
    for (char c : hash) {
        if (c != 0)
            return false;
    }
    return true;
}

// The timeline ID a reference property names, as the plug-in would parse it.
std::optional<uint32_t> ReferencedTimeline(const std::string& text) {
    // strtoll reports overflow through errno but does not clear it on success, so an old error
    // would make a good number look bad. Text after the digits is ignored: "12 x" gives 12. No
    // digits, "0", "-3" and "4294967296" (one above the 32-bit range) give no timeline.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0 || value <= 0 || value > 0xFFFFFFFFll) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

// An empty pointer, which stands for the whole document, is shown as "/" so that the message keeps
// its three parts. The fields are escaped in the same way as the message, so both hold the same
// text.
DocumentError::DocumentError(const std::string& source, const std::string& pointer,
                             const std::string& expected)
    : std::runtime_error(EscapeInvalidUtf8(source) + ": " +
                         EscapeInvalidUtf8(pointer.empty() ? "/" : pointer) + ": " +
                         EscapeInvalidUtf8(expected)),
      source_(EscapeInvalidUtf8(source)),
      pointer_(EscapeInvalidUtf8(pointer.empty() ? "/" : pointer)),
      expected_(EscapeInvalidUtf8(expected)) {}

std::string ReadDocumentFile(const std::string& path) {
    try {
        return ReadFileText(path);
    } catch (const FileReadError& e) {
        // The failure concerns the file as a whole, hence the pointer "/"; callers can then handle
        // unreadable and malformed documents with one catch.
        throw DocumentError(path, "/", e.Reason());
    }
}

std::string FolderOfFile(const std::string& path) {
    if (path.empty() || path == "-")
        return "";
    // The error_code overload does not throw when the current folder cannot be determined; the
    // path is then used as given. Normalizing works on the text alone, without following links:
    // "a/../b.json" in the folder /w becomes /w/b.json, which gives /w.
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        absolute = std::filesystem::path(path);
    return absolute.lexically_normal().parent_path().string();
}

int64_t TimeTransform::Apply(int64_t time) const {
    if (kind == Kind::Identity)
        return time;
    if (kind == Kind::Hold)
        return holdTime;
    // Scaling is rounded to a whole tick before the offset is added, with halves going away from
    // zero. With speed 0.5 and offset 10, time 3 gives 1.5, then 2, then 12; time -3 gives -2,
    // then 8.
    long double v = std::round(static_cast<long double>(time) * speed);
    v += static_cast<long double>(offset);
    // NaN compares false with both limits and would reach the cast, so it is caught first. It can
    // arise from an infinite speed at time 0, for example.
    if (std::isnan(v))
        return time;
    // Converting a floating value outside the int64_t range is undefined, so results are clamped
    // before the cast. Infinite values end at the limits too.
    if (v >= static_cast<long double>(kMaxTicks))
        return kMaxTicks;
    if (v <= static_cast<long double>(kMinTicks))
        return kMinTicks;
    return static_cast<int64_t>(v);
}

// Lazily built hash -> index map of one timeline's segments; most lookups hit the hint.
struct SequenceModel::SegmentIndex {
    // A once_flag can be neither copied nor moved, which is why each index is allocated on its own
    // and held by pointer.
    std::once_flag once;
    std::unordered_map<std::string_view, size_t> byHash;
};

// Constructor and destructor are defined here, after SegmentIndex, because deleting the indexes
// needs the complete type.
SequenceModel::SequenceModel() = default;
SequenceModel::~SequenceModel() = default;

std::optional<size_t> SequenceModel::FindTimeline(uint32_t id) const {
    const auto it = timelineByID_.find(id);
    if (it == timelineByID_.end())
        return std::nullopt;
    return it->second;
}

std::optional<SequenceModel::NodeIndex> SequenceModel::FindNode(const std::string& name) const {
    const auto it = nodeByName_.find(name);
    if (it == nodeByName_.end())
        return std::nullopt;
    return it->second;
}

std::optional<size_t> SequenceModel::FindSegment(size_t timelineIndex, const char* text,
                                                 size_t hint) const {
    if (timelineIndex >= timelines_.size() || text == nullptr)
        return std::nullopt;
    // The caller's text may lack its terminating zero; only the 36 characters count.
    for (size_t i = 0; i < 36; ++i) {
        if (text[i] == 0)
            return std::nullopt;
    }
    const std::vector<Segment>& segments = timelines_[timelineIndex].segments;
    // A hint is only a guess at the position: a wrong or out-of-range one costs no more than the
    // map lookup. A right one returns without building the index.
    if (hint < segments.size() &&
        std::memcmp(segments[hint].hash.data(), text, segments[hint].hash.size()) == 0) {
        return hint;
    }
    SegmentIndex& index = *segmentIndexes_[timelineIndex];
    // Lookups are const and may come from several threads at once; call_once lets one of them fill
    // the map while the others wait for it.
    std::call_once(index.once, [&] {
        index.byHash.reserve(segments.size());
        for (size_t i = 0; i < segments.size(); ++i) {
            // The keys are views into the segments' own hash arrays, so the segments must not move
            // or change while the model lives. When two segments share a hash, emplace keeps the
            // first, whereas a matching hint returns its own position.
            index.byHash.emplace(std::string_view(segments[i].hash.data(), 36), i);
        }
    });
    const auto it = index.byHash.find(std::string_view(text, 36));
    if (it == index.byHash.end())
        return std::nullopt;
    return it->second;
}

// ---------------------------------------------------------------------------------------------
// Builder

SequenceModel::Builder::Builder(std::string source) : source_(std::move(source)) {}
SequenceModel::Builder::Builder(Builder&&) noexcept = default;
SequenceModel::Builder& SequenceModel::Builder::operator=(Builder&&) noexcept = default;
SequenceModel::Builder::~Builder() = default;

SequenceModel::NodeIndex SequenceModel::Builder::AddNode(Node node) {
    // The value kNoNode means "no node", so no real node may get it as its index.
    if (nodes_.size() >= kNoNode)
        throw std::length_error("too many nodes");
    nodes_.push_back(std::move(node));
    return static_cast<NodeIndex>(nodes_.size() - 1);
}

size_t SequenceModel::Builder::AddTimeline(Timeline timeline) {
    timelines_.push_back(std::move(timeline));
    return timelines_.size() - 1;
}

void SequenceModel::Builder::SetNodeOrigin(NodeIndex index, std::string pointer) {
    // Origins may be set for some nodes only and in any order. The gaps are filled with empty
    // strings, which NodePointer reads as "not set".
    if (nodeOrigins_.size() <= index)
        nodeOrigins_.resize(index + 1);
    nodeOrigins_[index] = std::move(pointer);
}

void SequenceModel::Builder::SetPropertyOrigin(NodeIndex index, const std::string& key,
                                               std::string pointer) {
    propertyOrigins_[{index, key}] = std::move(pointer);
}

void SequenceModel::Builder::SetTimelineOrigin(size_t index, std::string pointer) {
    if (timelineOrigins_.size() <= index)
        timelineOrigins_.resize(index + 1);
    timelineOrigins_[index] = std::move(pointer);
}

std::string SequenceModel::Builder::NodePointer(NodeIndex index) const {
    // Without a recorded origin the pointer is made from the position, so the node at index 3 is
    // reported as "/nodes/3".
    if (index < nodeOrigins_.size() && !nodeOrigins_[index].empty())
        return nodeOrigins_[index];
    return "/nodes/" + std::to_string(index);
}

std::string SequenceModel::Builder::PropertyPointer(NodeIndex index, const std::string& key) const {
    const auto it = propertyOrigins_.find({index, key});
    if (it != propertyOrigins_.end())
        return it->second;
    // The key is escaped because a slash in it would otherwise read as a further step of the
    // pointer.
    return NodePointer(index) + "/properties/" + EscapePointerToken(key);
}

std::string SequenceModel::Builder::TimelinePointer(size_t index) const {
    if (index < timelineOrigins_.size() && !timelineOrigins_[index].empty()) {
        return timelineOrigins_[index];
    }
    return "/timelines/" + std::to_string(index);
}

// Error pointers are made only for the element that fails: building one for every input,
// operator and segment was most of the allocations of a model's build.
void SequenceModel::Builder::CheckNodes() const {
    // kNoNode is accepted as an empty place among inputs, operators and segment roots. Any other
    // value must be an existing index: with 3 nodes, 0 to 2 pass and 3 is refused.
    const auto badIndex = [&](NodeIndex child) {
        return child != kNoNode && child >= nodes_.size();
    };
    const auto refuseIndex = [&](const std::string& pointer) {
        throw DocumentError(
            source_, pointer,
            "expected the index of a node (there are " + std::to_string(nodes_.size()) + ")");
    };
    for (NodeIndex n = 0; n < nodes_.size(); ++n) {
        const Node& node = nodes_[n];
        // An empty hash is allowed and means that Build is to compute it; a given one is kept as
        // it is, so its length is checked here.
        if (!node.hash.empty() && node.hash.size() != 36) {
            throw DocumentError(source_, NodePointer(n) + "/hash",
                                "expected a hash text of 36 characters");
        }
        for (size_t i = 0; i < node.inputs.size(); ++i) {
            if (badIndex(node.inputs[i].node))
                refuseIndex(NodePointer(n) + "/inputs/" + std::to_string(i));
        }
        for (size_t i = 0; i < node.operators.size(); ++i) {
            if (badIndex(node.operators[i]))
                refuseIndex(NodePointer(n) + "/operators/" + std::to_string(i));
        }
    }
    std::map<uint32_t, size_t> ids;
    for (size_t t = 0; t < timelines_.size(); ++t) {
        const Timeline& timeline = timelines_[t];
        if (timeline.id == 0) {
            throw DocumentError(source_, TimelinePointer(t) + "/id",
                                "expected a non-zero timeline ID");
        }
        // emplace inserts nothing when the ID is already present, so the error falls on the later
        // of two timelines with the same ID.
        if (!ids.emplace(timeline.id, t).second) {
            throw DocumentError(source_, TimelinePointer(t) + "/id",
                                "expected a timeline ID not used by another timeline (" +
                                    std::to_string(timeline.id) + " is taken)");
        }
        if (!timeline.hash.empty() && timeline.hash.size() != 36) {
            throw DocumentError(source_, TimelinePointer(t) + "/hash",
                                "expected a hash text of 36 characters");
        }
        for (size_t s = 0; s < timeline.segments.size(); ++s) {
            if (badIndex(timeline.segments[s].root))
                refuseIndex(TimelinePointer(t) + "/segments/" + std::to_string(s) + "/root");
        }
    }
}

// Children before parents; a cycle among inputs and operators is refused. Iterative, so that
// long chains of programmatically built nodes cannot exhaust the stack.
std::vector<SequenceModel::NodeIndex> SequenceModel::Builder::TopologicalOrder() const {
    // White nodes have not been reached, grey ones are on the stack with children still to visit,
    // and black ones are in the order already. Meeting a grey child therefore means that it
    // contains the current node.
    enum : uint8_t { kWhite, kGrey, kBlack };
    std::vector<uint8_t> colour(nodes_.size(), kWhite);
    std::vector<NodeIndex> order;
    order.reserve(nodes_.size());
    struct Frame {
        NodeIndex node;
        size_t next;  // position among inputs then operators
    };
    std::vector<Frame> stack;
    for (NodeIndex start = 0; start < nodes_.size(); ++start) {
        // Every node serves as a start unless an earlier walk reached it, so nodes that no segment
        // uses are checked and ordered too.
        if (colour[start] != kWhite)
            continue;
        stack.push_back({start, 0});
        colour[start] = kGrey;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const Node& node = nodes_[frame.node];
            const size_t childCount = node.inputs.size() + node.operators.size();
            // A node enters the order only when its last child is done, which is what puts
            // children before parents. A node without children enters it at once.
            if (frame.next == childCount) {
                colour[frame.node] = kBlack;
                order.push_back(frame.node);
                stack.pop_back();
                continue;
            }
            // Inputs and operators share one numbering. With 2 inputs and 1 operator, positions 0
            // and 1 are the inputs and position 2 is operator 0. The position advances now, so the
            // walk resumes at the next child.
            const size_t position = frame.next++;
            const bool isInput = position < node.inputs.size();
            const NodeIndex child = isInput ? node.inputs[position].node
                                            : node.operators[position - node.inputs.size()];
            // The kNoNode test must come first, as that value is no valid index into colour. A
            // black child is one shared with another parent or listed twice; skipping it keeps
            // each node in the order once.
            if (child == kNoNode || colour[child] == kBlack)
                continue;
            if (colour[child] == kGrey) {
                const std::string where =
                    isInput ? "/inputs/" + std::to_string(position)
                            : "/operators/" + std::to_string(position - node.inputs.size());
                throw DocumentError(source_, NodePointer(frame.node) + where,
                                    "expected a node that does not contain this one (the "
                                    "reference closes a cycle)");
            }
            colour[child] = kGrey;
            // The push may reallocate the stack and leave the reference frame dangling, so nothing
            // may use it after this point.
            stack.push_back({child, 0});
        }
    }
    return order;
}

void SequenceModel::Builder::CheckNestedCycles() const {
    // First step: list for each timeline the timelines it plays, by walking the nodes under its
    // segments. A node that no segment reaches adds no edge, so its reference cannot close a
    // cycle.
    std::map<uint32_t, size_t> byID;
    for (size_t t = 0; t < timelines_.size(); ++t)
        byID.emplace(timelines_[t].id, t);

    struct Edge {
        size_t target;
        NodeIndex node;   // the node whose property names the target,
        const char* key;  // and the property
    };
    std::vector<std::vector<Edge>> edges(timelines_.size());
    // Storing the timeline index plus 1 leaves 0 for "never visited" and spares clearing the array
    // for each timeline. A node shared by timelines 0 and 1 is marked 1, then 2, and so adds its
    // edges to both.
    std::vector<uint32_t> seenBy(nodes_.size(), 0);  // timeline index + 1 that visited it
    std::vector<NodeIndex> work;
    for (size_t t = 0; t < timelines_.size(); ++t) {
        for (const Segment& segment : timelines_[t].segments) {
            if (segment.root != kNoNode && seenBy[segment.root] != t + 1) {
                seenBy[segment.root] = static_cast<uint32_t>(t + 1);
                work.push_back(segment.root);
            }
        }
        while (!work.empty()) {
            const NodeIndex n = work.back();
            work.pop_back();
            const Node& node = nodes_[n];
            for (const char* key : kTimelineReferenceKeys) {
                const auto it = node.properties.find(key);
                if (it == node.properties.end())
                    continue;
                const std::optional<uint32_t> id = ReferencedTimeline(it->second);
                if (!id)
                    continue;
                // An ID that belongs to no timeline of this model adds no edge and is not refused
                // here.
                const auto target = byID.find(*id);
                if (target != byID.end()) {
                    edges[t].push_back({target->second, n, key});
                }
            }
            // Marking a node when it is queued, not when it is taken out, keeps a node with
            // several parents from being queued twice.
            const auto visit = [&](NodeIndex child) {
                if (child != kNoNode && seenBy[child] != t + 1) {
                    seenBy[child] = static_cast<uint32_t>(t + 1);
                    work.push_back(child);
                }
            };
            for (const Input& input : node.inputs)
                visit(input.node);
            for (NodeIndex op : node.operators)
                visit(op);
        }
    }

    // Second step: a depth-first walk over timelines, with the same colours as in TopologicalOrder
    // but without an order to produce.
    enum : uint8_t { kWhite, kGrey, kBlack };
    std::vector<uint8_t> colour(timelines_.size(), kWhite);
    struct Frame {
        size_t timeline;
        size_t next;
    };
    std::vector<Frame> stack;
    for (size_t start = 0; start < timelines_.size(); ++start) {
        if (colour[start] != kWhite)
            continue;
        stack.push_back({start, 0});
        colour[start] = kGrey;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == edges[frame.timeline].size()) {
                colour[frame.timeline] = kBlack;
                stack.pop_back();
                continue;
            }
            const Edge& edge = edges[frame.timeline][frame.next++];
            // A grey target is still being walked, so it plays the current timeline directly or
            // through others, or is that timeline itself. If timeline 1 plays 2 and 2 plays 1, the
            // walk from 1 finds the cycle at the edge back from 2, and the error names the
            // property in timeline 2.
            if (colour[edge.target] == kGrey) {
                throw DocumentError(source_, PropertyPointer(edge.node, edge.key),
                                    "expected a timeline that does not play this one (timeline " +
                                        std::to_string(timelines_[edge.target].id) +
                                        " closes a cycle of nested timelines)");
            }
            if (colour[edge.target] == kWhite) {
                colour[edge.target] = kGrey;
                stack.push_back({edge.target, 0});
            }
        }
    }
}

std::shared_ptr<const SequenceModel> SequenceModel::Builder::Build() {
    // CheckNodes must run first, since the two walks use node indexes without checking them and
    // rely on unique timeline IDs. All three run before anything is changed, so a builder whose
    // check throws still holds what it was given.
    CheckNodes();
    const std::vector<NodeIndex> order = TopologicalOrder();
    CheckNestedCycles();

    for (NodeIndex n : order) {
        Node& node = nodes_[n];
        // A given hash stays and also feeds the hashes of the node's parents.
        if (!node.hash.empty())
            continue;
        // The hash covers type, flags, properties, children and time transform, but not the node's
        // name: renaming a node leaves it unchanged. Adding, removing or reordering what is fed
        // here changes the computed hashes.
        ContentHash h;
        h.Text("node").Text(node.typeName).I64(node.flags);
        // Writing the count before each list marks where it ends, so an entry cannot be taken for
        // part of the list that follows.
        h.U64(node.properties.size());
        for (const auto& property : node.properties)
            h.Text(property.first).Text(property.second);
        h.U64(node.inputs.size());
        for (const Input& input : node.inputs) {
            // The order puts children first, so their hashes are already set here. "-" marks an
            // empty place and cannot equal a hash text of 36 characters.
            h.I64(input.offset).Text(input.node == kNoNode ? "-" : nodes_[input.node].hash);
        }
        h.U64(node.operators.size());
        for (NodeIndex op : node.operators)
            h.Text(op == kNoNode ? "-" : nodes_[op].hash);
        h.U64(static_cast<uint64_t>(node.timeTransform.kind))
            .F64(node.timeTransform.speed)
            .I64(node.timeTransform.offset)
            .I64(node.timeTransform.holdTime);
        node.hash = h.GuidString();
    }

    for (Timeline& timeline : timelines_) {
        for (Segment& segment : timeline.segments) {
            if (!IsZeroHash(segment.hash))
                continue;
            // The timeline is not part of a segment's hash, so equal times, offset and root give
            // equal hashes in different timelines. The root's hash stands for the whole tree below
            // it.
            ContentHash h;
            h.Text("segment").I64(segment.start).I64(segment.end).I64(segment.offset);
            h.Text(segment.root == kNoNode ? "-" : nodes_[segment.root].hash);
            segment.hash = h.Guid();
        }
        if (timeline.hash.empty()) {
            // This must follow the loop above, because the segment hashes are fed in. The ID is
            // included as well, so two timelines with the same content still differ.
            ContentHash h;
            h.Text("list").U64(timeline.id);
            for (int32_t v : timeline.frameRect)
                h.I64(v);
            h.I64(timeline.parNumerator).I64(timeline.parDenominator);
            h.I64(timeline.frameDuration).I64(timeline.fieldType);
            h.U64(timeline.segments.size());
            for (const Segment& segment : timeline.segments) {
                h.I64(segment.start).I64(segment.end).I64(segment.offset);
                h.Bytes(segment.hash.data(), segment.hash.size());
            }
            timeline.hash = h.GuidString();
        }
    }

    // Allocated with new because make_shared cannot reach a constructor that is not public. Once
    // its contents have moved into the model, the builder is reset to an empty one with the same
    // source name and can be filled again.
    std::shared_ptr<SequenceModel> model(new SequenceModel());
    model->nodes_ = std::move(nodes_);
    model->timelines_ = std::move(timelines_);
    model->sourceFolder_ = std::move(sourceFolder_);
    // The indexes are added in step with the timelines, so both are reached by the same position;
    // FindSegment relies on that.
    for (size_t t = 0; t < model->timelines_.size(); ++t) {
        model->timelineByID_.emplace(model->timelines_[t].id, t);
        model->segmentIndexes_.push_back(std::make_unique<SegmentIndex>());
    }
    for (NodeIndex n = 0; n < model->nodes_.size(); ++n) {
        // Nodes without a name cannot be found by FindNode. When a name occurs twice, emplace
        // keeps the node with the lower index.
        if (!model->nodes_[n].name.empty())
            model->nodeByName_.emplace(model->nodes_[n].name, n);
    }
    *this = Builder(source_);
    return model;
}

// ---------------------------------------------------------------------------------------------
// Demo

namespace {

// A small document that touches many features: cameras shared by reference, a clip with an offset
// and an operator, a transition with two inputs, and a stretch from 48f to 72f that no segment
// covers.
const char kDemoDocument[] = R"json({
  "frameRate": "24",
  "nodes": {
    "cameraA": {"type": "Media", "properties": {
      "MediaNode::StreamFrameWidth": 1920, "MediaNode::StreamFrameHeight": 1080,
      "MediaNode::StreamFrameRate": 10584000000}},
    "cameraB": {"type": "Media", "properties": {
      "MediaNode::StreamFrameWidth": 1920, "MediaNode::StreamFrameHeight": 1080,
      "MediaNode::StreamFrameRate": 10584000000}}
  },
  "timelines": [{
    "id": 1, "name": "Demo", "frame": [0, 0, 1920, 1080],
    "segments": [
      {"start": "0f", "end": "48f", "root":
        {"name": "clip1", "type": "Clip", "inputs": [{"ref": "cameraA"}]}},
      {"start": "72f", "end": "120f", "offset": "24f", "root":
        {"name": "clip2", "type": "Clip", "inputs": [{"ref": "cameraB"}],
         "operators": [{"type": "Effect",
                        "properties": {"EffectNode::FilterMatchName": "QZ.ZOKR Motion"}}]}},
      {"start": "120f", "end": "144f", "root":
        {"name": "dissolve", "type": "Transition",
         "properties": {"TransitionNode::TransitionMatchName": "Cross Dissolve"},
         "inputs": [{"type": "Clip", "inputs": [{"ref": "cameraB"}]},
                    {"type": "Clip", "inputs": [{"ref": "cameraA"}]}]}}
    ]
  }]
})json";

}  // namespace

std::shared_ptr<const SequenceModel> SequenceModel::Demo() {
    // The text takes the same path as a user's document, so it is parsed and checked alike;
    // "<demo>" is the source name and there is no file folder to pass.
    return LoadText(kDemoDocument, "<demo>");
}

}  // namespace refhost
