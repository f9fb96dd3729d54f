// The stand-in host's view of its sequences: timelines with their video properties and segment
// lists, and the graph of host nodes the segments are made of. A model is immutable once built;
// it is made from a JSON document (docs/sequence-format.md) or programmatically:
//
//     refhost::SequenceModel::Builder b;
//     SequenceModel::Node media;
//     media.typeName = "RenderableNodeMediaImpl";
//     media.properties["MediaNode::StreamFrameWidth"] = "1920";
//     const auto mediaIndex = b.AddNode(std::move(media));
//     SequenceModel::Node clip;
//     clip.typeName = "RenderableNodeClipImpl";
//     clip.inputs.push_back({mediaIndex, 0});
//     const auto clipIndex = b.AddNode(std::move(clip));
//     SequenceModel::Timeline t;
//     t.id = 1;
//     t.segments.push_back({0, 1000, 0, {}, clipIndex});
//     b.AddTimeline(std::move(t));
//     std::shared_ptr<const SequenceModel> model = b.Build();
//
// Hashes left empty (or all zero for segments) are derived from content by Build().
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ReferenceHost/Common/ContentHash.h"
#include "zubmediatypes/TickTime.h"

namespace refhost {

/// A document or a built model that is not valid. what() is "<source>: <pointer>: <expected>",
/// where the pointer is the JSON pointer of the offending element ("/" for the whole document).
/// All three are kept as shown: bytes that are not valid UTF-8 read "\xNN".
class DocumentError : public std::runtime_error {
public:
    DocumentError(const std::string& source, const std::string& pointer,
                  const std::string& expected);
    const std::string& Source() const { return source_; }
    const std::string& Pointer() const { return pointer_; }
    const std::string& Expected() const { return expected_; }

private:
    std::string source_;
    std::string pointer_;
    std::string expected_;
};

/// The text of the sequence file at `path` (ReadFileText, so a regular file within the size
/// limit). Throws DocumentError "<path>: /: <reason>" (FileReadError::Reason) when it cannot.
std::string ReadDocumentFile(const std::string& path);

/// The folder of the file at `path`, made absolute (the working folder's for a bare name),
/// against which the relative media URLs of a sequence read from it resolve; "" for "" and
/// for "-" (standard input).
std::string FolderOfFile(const std::string& path);

/// The time transform a node applies in the segment suite's slot 19.
struct TimeTransform {
    enum class Kind : uint8_t { Identity, Linear, Hold };
    Kind kind = Kind::Identity;
    double speed = 1.0;    ///< Linear: out = round(time * speed) + offset
    int64_t offset = 0;    ///< Linear
    int64_t holdTime = 0;  ///< Hold: out = holdTime for every time

    /// The transformed time.
    int64_t Apply(int64_t time) const;

    static TimeTransform Identity() { return {}; }
    static TimeTransform Offset(int64_t ticks) { return {Kind::Linear, 1.0, ticks, 0}; }
    static TimeTransform Speed(double factor, int64_t ticks = 0) {
        return {Kind::Linear, factor, ticks, 0};
    }
    static TimeTransform Hold(int64_t time) { return {Kind::Hold, 1.0, 0, time}; }
};

class SequenceModel {
public:
    /// Position of a node in Nodes().
    using NodeIndex = uint32_t;
    /// No node: an absent input or operator (the host answers a failure for it), a segment
    /// without root (the host hands out node ID 0).
    static constexpr NodeIndex kNoNode = 0xFFFFFFFFu;

    /// One input of a node and its time offset in ticks.
    struct Input {
        NodeIndex node = kNoNode;
        int64_t offset = 0;
    };

    /// One host node.
    struct Node {
        std::string name;      ///< optional; names the node in host controls and errors
        std::string typeName;  ///< handed out verbatim by slot 9 (truncated to 255 bytes)
        int32_t flags = 0;
        std::string hash;  ///< 36 characters; empty = derived from content
        std::map<std::string, std::string> properties;  ///< key -> text exactly as handed out
        std::vector<Input> inputs;
        std::vector<NodeIndex> operators;  ///< kNoNode entries fail slot 13
        TimeTransform timeTransform;
    };

    /// One segment of a list; times in ticks.
    struct Segment {
        int64_t start = 0;
        int64_t end = 0;
        int64_t offset = 0;
        HashText hash{};  ///< all zero bytes = derived from content
        NodeIndex root = kNoNode;
    };

    /// One timeline (sequence) with its segment list.
    struct Timeline {
        uint32_t id = 0;  ///< non-zero, unique in the model
        std::string name;
        int32_t frameRect[4] = {0, 0, 1920, 1080};  ///< left, top, right, bottom
        int32_t parNumerator = 1;
        int32_t parDenominator = 1;
        int64_t frameDuration = zubmediatypes::kFrameDuration24;  ///< ticks
        int32_t fieldType = 0;  ///< host code, handed out unchanged
        /// Where the timeline's own timecode starts, in ticks (an OpenTimelineIO
        /// global_start_time, say 01:00:00:00): time 0 of the segments is shown and addressed
        /// as this time. Only for showing times; nothing handed to the plug-in depends on it.
        int64_t startTime = 0;
        /// The timeline's timecode counts drop-frame (only meaningful at 29.97 and 59.94 fps).
        bool dropFrame = false;
        std::string hash;  ///< 36 characters; empty = derived from content
        std::vector<Segment> segments;
    };

    /// Assembles a model; Build() validates it, derives missing hashes and freezes it.
    class Builder {
    public:
        /// `source` names the model in error texts.
        explicit Builder(std::string source = "<builder>");
        Builder(Builder&&) noexcept;
        Builder& operator=(Builder&&) noexcept;
        ~Builder();

        NodeIndex AddNode(Node node);
        Node& NodeAt(NodeIndex index) { return nodes_.at(index); }
        size_t NodeCount() const { return nodes_.size(); }
        size_t AddTimeline(Timeline timeline);
        Timeline& TimelineAt(size_t index) { return timelines_.at(index); }
        size_t TimelineCount() const { return timelines_.size(); }

        /// The JSON pointers that error texts use for a node, or for one of its properties
        /// (defaults: "/nodes/<index>" and "<node pointer>/properties/<key>").
        void SetNodeOrigin(NodeIndex index, std::string pointer);
        void SetPropertyOrigin(NodeIndex index, const std::string& key, std::string pointer);
        void SetTimelineOrigin(size_t index, std::string pointer);
        /// The model's SourceFolder().
        void SetSourceFolder(std::string folder) { sourceFolder_ = std::move(folder); }

        /// Validates (node indices, unique non-zero timeline IDs, 36-character hashes, no
        /// cycle among nodes, no cycle of nested timelines) and returns the frozen model.
        /// The builder is left empty. Throws DocumentError before it changes anything, so
        /// that the caller may mend what it names and build again.
        std::shared_ptr<const SequenceModel> Build();

    private:
        std::string NodePointer(NodeIndex index) const;
        std::string PropertyPointer(NodeIndex index, const std::string& key) const;
        std::string TimelinePointer(size_t index) const;
        void CheckNodes() const;
        std::vector<NodeIndex> TopologicalOrder() const;
        void CheckNestedCycles() const;

        std::string source_;
        std::string sourceFolder_;
        std::vector<Node> nodes_;
        std::vector<Timeline> timelines_;
        std::vector<std::string> nodeOrigins_;
        std::map<std::pair<NodeIndex, std::string>, std::string> propertyOrigins_;
        std::vector<std::string> timelineOrigins_;
    };

    /// Loads a JSON document (SourceFolder(): the file's folder). Throws DocumentError (the
    /// file's path as source) when the file cannot be read or the document is not valid;
    /// never yields a partial model.
    static std::shared_ptr<const SequenceModel> LoadFile(const std::string& path);
    /// Loads a JSON document held in `json`; `sourceName` names it in error texts, and
    /// `sourceFolder` becomes SourceFolder().
    static std::shared_ptr<const SequenceModel> LoadText(const std::string& json,
                                                         const std::string& sourceName,
                                                         const std::string& sourceFolder = {});

    /// A small ready-made model: timeline 1 (24 fps, 1920x1080) with a clip, a gap, a clip
    /// with an effect and a cross-fade between two clips.
    static std::shared_ptr<const SequenceModel> Demo();

    ~SequenceModel();
    SequenceModel(const SequenceModel&) = delete;
    SequenceModel& operator=(const SequenceModel&) = delete;

    const std::vector<Node>& Nodes() const { return nodes_; }
    const std::vector<Timeline>& Timelines() const { return timelines_; }
    const Node& NodeAt(NodeIndex index) const { return nodes_.at(index); }
    /// The folder of the file the model was loaded from (absolute), against which relative
    /// media URLs ("Host::MediaURL" and the like) resolve; "" for a model from standard input,
    /// a text or a builder that set none.
    const std::string& SourceFolder() const { return sourceFolder_; }

    /// Index in Timelines() of the timeline with `id`, if any.
    std::optional<size_t> FindTimeline(uint32_t id) const;
    /// Index of the first node named `name`, if any.
    std::optional<NodeIndex> FindNode(const std::string& name) const;
    /// Index of the first segment of timeline `timelineIndex` whose hash text is the 36
    /// characters at `text`; `hint` is tried first (the index the caller expects).
    std::optional<size_t> FindSegment(size_t timelineIndex, const char* text, size_t hint) const;

private:
    struct SegmentIndex;
    SequenceModel();

    std::vector<Node> nodes_;
    std::vector<Timeline> timelines_;
    std::string sourceFolder_;
    std::map<uint32_t, size_t> timelineByID_;
    std::map<std::string, NodeIndex> nodeByName_;
    std::vector<std::unique_ptr<SegmentIndex>> segmentIndexes_;
};

}  // namespace refhost
