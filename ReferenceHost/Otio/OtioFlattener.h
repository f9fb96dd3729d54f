// Turns a read OpenTimelineIO timeline (OtioModel.h) into host sequences the way an editing
// host does before it answers the segment suite: the time axis is cut wherever what is
// visible changes, each cut range that shows something becomes a segment whose node tree
// describes it (adjacent ranges that show the same are one), and every nested composition
// becomes a timeline of its own.
//
// Time conventions of the trees (what the renderer relies on):
// - segment offsets are 0, so a segment's content time starts at 0 at its start;
// - a node's local time is the segment time minus the input offsets on the path down to it
//   (the plug-in's time offset); only clip nodes transform it;
// - a clip's input 0 (its media) has the offset −(its item's own time at the segment start),
//   and the clip's time transform (slot 19) maps the media's local time to the media time
//   shown, time warps and freeze frames applied; for a nested sequence that is the nested
//   timeline's time;
// - a transition node carries "Host::TransitionElapsed" (ticks of the transition gone by
//   at content time 0) and "Host::TransitionDuration"; an absent input is transparency.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ReferenceHost/Otio/OtioModel.h"
#include "ReferenceHost/Sequence/SequenceModel.h"
#include "zubmediatypes/TickTime.h"

namespace refhost {
namespace otio {

/// The video format of the imported sequences.
struct SequenceFormat {
    int32_t width = 1920;
    int32_t height = 1080;
    int32_t parNumerator = 1;
    int32_t parDenominator = 1;
    int64_t frameDuration = zubmediatypes::kFrameDuration24;  ///< ticks
    int32_t fieldType = 0;
};

/// How to flatten.
struct FlattenSettings {
    SequenceFormat format;
    uint32_t topTimelineID = 1;
    std::string source;  ///< names the file in errors
    /// Cut at every edit and keep hidden layers (OtioImportOptions::keepHiddenCuts).
    bool keepHiddenCuts = false;
    int64_t startTime = 0;  ///< of the top-level timeline (SequenceModel::Timeline)
    bool dropFrame = false;
};

class OtioFlattener {
public:
    /// Nodes and timelines go into `builder`.
    OtioFlattener(SequenceModel::Builder& builder, const FlattenSettings& settings,
                  std::vector<std::string>* warnings);

    /// Adds the timeline of `document` (ID `topTimelineID`, first in the builder) and then
    /// every nested sequence it plays, in increasing IDs. The top-level timeline ends where
    /// the timeline's duration does: time after the last thing that shows is a black segment.
    /// Throws DocumentError when the timeline IDs run out.
    void Flatten(const Document& document);

private:
    struct Layer;
    struct Piece;
    struct Nested {
        uint32_t id = 0;
        std::string hash;                                   ///< of the nested content
        std::vector<std::pair<int64_t, int64_t>> coverage;  ///< where it shows something
    };
    struct Sequence {
        uint32_t id = 0;
        std::string name;
        std::vector<SequenceModel::Segment> segments;
    };

    std::vector<Layer> StackLayers(const Item& stack, int64_t shift, int64_t visibleStart,
                                   int64_t visibleEnd);
    void LayerPieces(const Layer& layer, std::vector<Piece>* out);
    void AddItemPiece(const Layer& layer, const Item& item, int64_t position, int64_t start,
                      int64_t end, std::vector<Piece>* out);
    std::vector<SequenceModel::Segment> Segments(const std::vector<Layer>& layers);
    bool Opaque(const Piece& piece) const;
    bool Opaque(const Item* item) const;
    SequenceModel::Segment BlackSegment(int64_t start, int64_t end);
    const Nested& NestedSequence(const Item& composition);

    SequenceModel::NodeIndex PieceTree(const Piece& piece, int64_t start);
    SequenceModel::NodeIndex ItemTree(const Item& item, int64_t position, int64_t layerTime);
    SequenceModel::NodeIndex MediaNode(const Item& item);
    SequenceModel::NodeIndex AddNode(SequenceModel::Node node);
    std::string SequenceHash(const std::vector<SequenceModel::Segment>& segments) const;

    SequenceModel::Builder& builder_;
    SequenceFormat format_;
    uint32_t topTimelineID_;
    uint32_t nextTimelineID_;
    std::string source_;
    bool keepHiddenCuts_;
    int64_t startTime_;
    bool dropFrame_;
    std::vector<std::string>* warnings_;
    std::map<const Item*, Nested> nested_;
    std::map<std::string, std::string> nestedHashByID_;  // ID text -> content hash
    std::vector<Sequence> sequences_;
};

}  // namespace otio
}  // namespace refhost
