// The segment table as the plug-in reports it: walked with GetSegmentInfo from time 0 on,
// each record's end being the next time asked, until the open-ended gap after the last
// segment (or a time no record covers).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "IRenderNode.h"
#include "ReferenceHost/Program/TimeText.h"
#include "RenderSystem.h"
#include "SegmentInfo.h"
#include "zubcore/Guid.h"

namespace refhost::program {

struct SequenceFormat;

/// What a segment's root render node is, told by the interface identifiers it accepts.
enum class NodeKind : uint8_t {
    None,              ///< the record has no root
    MatchingClip,      ///< a clip the host renders as it stands (no fallback)
    HostRender,        ///< the whole segment rendered by the host (the record's host fallback)
    HostSubtree,       ///< a host-rendered subtree that is neither of the two above
    MultiCam,          ///< multicam composed by the plug-in
    BlackVideoSource,  ///< gaps and missing media: no frame at all
    RenderNode,        ///< some other render node
    Unknown,           ///< not even a render node
};

/// The kind's name as tables and pictures show it: "none", "matching-clip", "host-render",
/// "host-subtree", "multicam", "black", "render-node", "unknown".
const char* NodeKindName(NodeKind kind);

/// The kind of `root` (may be null). A matching clip and a host-rendered source accept the
/// same identifiers, so `hostFallback` of the record tells them apart.
NodeKind KindOfRoot(IRenderNode* root, bool hostFallback);

/// One record of the table, without its root reference.
struct SegmentRow {
    int64_t start = 0;
    int64_t end = 0;
    int64_t offset = 0;
    zubcore::Guid segmentID;
    NodeKind kind = NodeKind::None;
    int32_t layerCount = 0;
    int32_t totalLayerCount = 0;
    int32_t processingCount = 0;
    int32_t geometryCount = 0;
    int32_t transitionCount = 0;
    int32_t nestedProcessingCount = 0;
    int32_t nestedGeometryCount = 0;
    int32_t nestedTransitionCount = 0;
    bool nativeRender = false;
    bool needsHostRender = false;
    bool hostFallback = false;
    bool matchesSequenceCodec = false;
    bool isPreview = false;
    bool hasNestedSequence = false;
    bool skip = false;
    int32_t reserved = 0;
    int32_t flags = 0;  ///< host flags of the segment's root video node

    /// A gap record: no segment ID.
    bool IsGap() const { return segmentID.IsNull(); }
};

/// The row for `info`.
SegmentRow RowOf(const SegmentInfo& info);

struct SegmentTable {
    bool detailed = false;
    std::vector<SegmentRow> rows;
    /// The walk stopped at a time no record covers before reaching the open end.
    bool stoppedAtHole = false;
    int64_t holeTime = 0;
};

/// Walks the render system's segments (above), in the detailed map when `detailed`.
SegmentTable ReadSegmentTable(RenderSystem& system, bool detailed);

/// Where the sequence's content ends: the start of the open-ended gap that closes the table,
/// or the end of its last record.
int64_t SequenceEnd(const SegmentTable& table);

/// The names of the set flags of `row`, separated by commas: "native", "needs-host",
/// "fallback", "codec", "preview", "nested", "skip"; "-" when none is set.
std::string FlagsText(const SegmentRow& row);

/// What each row of a table shows, in words (DescribeSegment); empty for none.
using SegmentContents = std::vector<std::string>;

/// The compact table that fits a terminal: the heading, then per record its number, start,
/// end, root kind, what it shows (`contents`, cut to fit) and its flags.
void PrintCompactSegmentTable(std::ostream& out, const SegmentTable& table,
                              const SequenceFormat& format, uint32_t timelineID,
                              const std::string& timelineName, const zubcore::Guid& segmentsHash,
                              const SegmentContents& contents);

/// The full table: a heading with the sequence's format and segment-list hash, then one line
/// per record with times as timecode and ticks, the segment ID and the statistics.
void PrintSegmentTable(std::ostream& out, const SegmentTable& table, const SequenceFormat& format,
                       uint32_t timelineID, const std::string& timelineName,
                       const zubcore::Guid& segmentsHash);

/// A time as JSON: {"timecode", "ticks"}. Common JSON tools read numbers as doubles, so ticks
/// beyond 2^53 are written as text, and the open end of the last gap as null ticks with
/// "toEnd": true.
nlohmann::ordered_json TimeJson(int64_t ticks, const TimecodeStyle& style);

/// The same content as JSON: {"timeline", "format", "segmentsHash", "detailed", "segments":
/// [{"start": {"timecode", "ticks"}, "end": …, "offset", "segmentID", "kind", "statistics":
/// {…}, "flags": {…}, "nodeFlags"}], "stoppedAtHole"[, "holeTime"]}.
nlohmann::ordered_json SegmentTableJson(const SegmentTable& table, const SequenceFormat& format,
                                        uint32_t timelineID, const std::string& timelineName,
                                        const zubcore::Guid& segmentsHash);

/// The 36-character upper-case text of `guid`.
std::string GuidText(const zubcore::Guid& guid);

}  // namespace refhost::program
