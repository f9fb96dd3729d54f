/*
 * Reads the segment map of a render system into plain rows and writes them as a compact table, a
 * full table or JSON. The reader walks from record to record, starting at time 0 and asking next
 * at the end of the record just read. Each root node is reduced to a kind while its record is at
 * hand, so the writers work from the rows alone and need neither the render system nor its nodes.
 * If a lookup fails, the rows read so far are kept and the time of the hole is passed on to the
 * output.
 */
#include "ReferenceHost/Program/SegmentTable.h"

#include <cstdio>
#include <limits>
#include <ostream>
#include <sstream>

#include "ReferenceHost/Common/TickArithmetic.h"
#include "ReferenceHost/Program/HostSession.h"
#include "IRenderNode.h"
#include "ReferenceHost/Program/TimeText.h"
#include "zubcore/Guid.h"
#include "zubmediatypes/TickTime.h"

namespace refhost::program {
namespace {

// As a record's end, this value means the record has no end. It is compared for equality and must
// not be treated as an ordinary time: TicksText writes it as "end" and TimeJson as null.
constexpr int64_t kOpenEnd = kMaxTicks;
// A table longer than this is not walked further; real sequences stay far below it.
constexpr size_t kMaxRows = 10000000;

// The identifiers the plug-in's root kinds answer to. The host asks a root by value, as any
// host must: the plug-in's own headers are not the host's to include.
constexpr zubcore::Guid kHostRenderSubtreeInterfaceID{0x54C17723, 0x704E, 0x4AFE, 0x84, 0x69, 0x1B,
                                                      0xEC,       0x47,   0x8F,   0xEC, 0x3D};
constexpr zubcore::Guid kHostRenderNodeInterfaceID{0xDE54C510, 0x4466, 0x429C, 0x8C, 0xAF, 0x0C,
                                                   0xA2,       0x78,   0x8C,   0xC9, 0xAA};
constexpr zubcore::Guid kBlackVideoSourceNodeInterfaceID{
    0x9E2033EA, 0xC93E, 0x4C25, 0xA5, 0xA1, 0x3D, 0xF1, 0x28, 0x96, 0xAF, 0x3E};
constexpr zubcore::Guid kMultiCamRenderNodeInterfaceID{0xF84121AB, 0xF0BD, 0x4F84, 0xA4, 0xC8, 0xFB,
                                                       0x42,       0x0D,   0x7F,   0x19, 0x51};

bool Accepts(IRenderNode* node, const zubcore::Guid& id) {
    void* out = nullptr;
    return node->QueryInterface(id, &out) == 0 && out != nullptr;
}

std::string TicksText(int64_t ticks) {
    return ticks == kOpenEnd ? "end" : std::to_string(ticks);
}

std::string FormatText(const SequenceFormat& format) {
    std::ostringstream text;
    const int64_t d = format.frameDuration;
    text << format.Width() << "x" << format.Height() << ", pixel aspect "
         << format.pixelAspectRatio.GetNumerator() << ":"
         << format.pixelAspectRatio.GetDenominator() << ", ";
    if (d > 0) {
        char fps[32];
        std::snprintf(fps, sizeof fps, "%.3f",
                      static_cast<double>(zubmediatypes::kTicksPerSecond) / static_cast<double>(d));
        std::string rate = fps;
        // The three decimals guarantee a point in the text, so the loop stops there at the latest
        // and zeros of the whole part survive: "30.000" becomes "30." and then "30", while
        // "29.970" becomes "29.97".
        while (rate.back() == '0')
            rate.pop_back();
        if (rate.back() == '.')
            rate.pop_back();
        text << rate << " fps (" << d << " ticks a frame)";
    } else {
        text << "no frame rate";
    }
    text << ", field type " << format.fieldType;
    return text.str();
}

}  // namespace

const char* NodeKindName(NodeKind kind) {
    switch (kind) {
        case NodeKind::None:
            return "none";
        case NodeKind::MatchingClip:
            return "matching-clip";
        case NodeKind::HostRender:
            return "host-render";
        case NodeKind::HostSubtree:
            return "host-subtree";
        case NodeKind::MultiCam:
            return "multicam";
        case NodeKind::BlackVideoSource:
            return "black";
        case NodeKind::RenderNode:
            return "render-node";
        // Unknown leaves the switch and shares the final return with values outside the
        // enumeration. With no default label, a compiler can warn when a new kind is not handled
        // here.
        case NodeKind::Unknown:
            break;
    }
    return "unknown";
}

// A node may answer to several identifiers, so the order of the questions matters and the first
// match wins. The general render node interface comes last; asked earlier, it would claim each
// more specific node that also answers to it. hostFallback only matters for a host render node,
// where it separates one the host must render from a matching clip.
NodeKind KindOfRoot(IRenderNode* root, bool hostFallback) {
    if (root == nullptr)
        return NodeKind::None;
    if (Accepts(root, kMultiCamRenderNodeInterfaceID))
        return NodeKind::MultiCam;
    if (Accepts(root, kBlackVideoSourceNodeInterfaceID))
        return NodeKind::BlackVideoSource;
    if (Accepts(root, kHostRenderNodeInterfaceID)) {
        return hostFallback ? NodeKind::HostRender : NodeKind::MatchingClip;
    }
    if (Accepts(root, kHostRenderSubtreeInterfaceID))
        return NodeKind::HostSubtree;
    if (Accepts(root, kRenderNodeInterfaceID))
        return NodeKind::RenderNode;
    return NodeKind::Unknown;
}

// Copies the record without its root: only the kind is kept, so a row does not hold on to the
// node. The integer flags become booleans, any nonzero value counting as true, while reserved and
// flags keep their values.
SegmentRow RowOf(const SegmentInfo& info) {
    SegmentRow row;
    row.start = info.start;
    row.end = info.end;
    row.offset = info.offset;
    row.segmentID = info.segmentID;
    row.kind = KindOfRoot(info.root.Get(), info.hostFallback != 0);
    row.layerCount = info.layerCount;
    row.totalLayerCount = info.totalLayerCount;
    row.processingCount = info.processingCount;
    row.geometryCount = info.geometryCount;
    row.transitionCount = info.transitionCount;
    row.nestedProcessingCount = info.nestedProcessingCount;
    row.nestedGeometryCount = info.nestedGeometryCount;
    row.nestedTransitionCount = info.nestedTransitionCount;
    row.nativeRender = info.nativeRender != 0;
    row.needsHostRender = info.needsHostRender != 0;
    row.hostFallback = info.hostFallback != 0;
    row.matchesSequenceCodec = info.matchesSequenceCodec != 0;
    row.isPreview = info.isPreview != 0;
    row.hasNestedSequence = info.hasNestedSequence != 0;
    row.skip = info.skip != 0;
    row.reserved = info.reserved;
    row.flags = info.flags;
    return row;
}

SegmentTable ReadSegmentTable(RenderSystem& system, bool detailed) {
    SegmentTable table;
    table.detailed = detailed;
    int64_t time = 0;
    // Running into the row limit ends the walk without setting stoppedAtHole, so such a table does
    // not report a hole.
    while (table.rows.size() < kMaxRows) {
        SegmentInfo info;
        // A nonzero result means no record was read for this time. If that happens at time 0, the
        // table is empty and holeTime is 0.
        if (system.GetSegmentInfo(time, info, detailed) != 0) {
            table.stoppedAtHole = true;
            table.holeTime = time;
            break;
        }
        // The row is stored before the end is tested, so the final open-ended record, or one that
        // does not advance, is still part of the table.
        table.rows.push_back(RowOf(info));
        // A record that does not move the walk forward would loop for ever.
        if (info.end == kOpenEnd || info.end <= time)
            break;
        // Ends are exclusive, so the end of one record is the first time not yet covered. Records
        // 0 to 100, 100 to 250 and 250 to open end are asked for at 0, 100 and 250.
        time = info.end;
    }
    return table;
}

// A trailing open-ended gap is not counted as content: a clip from 0 to 500 followed by such a gap
// ends at 500. If the last record is open-ended but does have a root, the result is kOpenEnd,
// which callers must be ready for. An empty table gives 0.
int64_t SequenceEnd(const SegmentTable& table) {
    if (table.rows.empty())
        return 0;
    const SegmentRow& last = table.rows.back();
    if (last.end == kOpenEnd && last.IsGap())
        return last.start;
    return last.end;
}

std::string FlagsText(const SegmentRow& row) {
    std::string text;
    // Joins the names with commas in the fixed order of the calls below, for example
    // "native,codec". A row with no flag set gives "-", so the column is never blank.
    const auto add = [&](bool set, const char* name) {
        if (!set)
            return;
        if (!text.empty())
            text += ",";
        text += name;
    };
    add(row.nativeRender, "native");
    add(row.needsHostRender, "needs-host");
    add(row.hostFallback, "fallback");
    add(row.matchesSequenceCodec, "codec");
    add(row.isPreview, "preview");
    add(row.hasNestedSequence, "nested");
    add(row.skip, "skip");
    return text.empty() ? "-" : text;
}

std::string GuidText(const zubcore::Guid& guid) {
    std::ostringstream text;
    text << guid;
    return text.str();
}

namespace {

void PrintHeading(std::ostream& out, const SegmentTable& table, const SequenceFormat& format,
                  uint32_t timelineID, const std::string& timelineName,
                  const zubcore::Guid& segmentsHash) {
    out << "timeline " << timelineID;
    if (!timelineName.empty())
        out << " \"" << timelineName << "\"";
    out << ": " << FormatText(format) << "\n";
    out << "segments hash " << GuidText(segmentsHash) << "; "
        << (table.detailed ? "detailed map" : "segment map") << ", " << table.rows.size()
        << " record(s)\n";
}

// Prints nothing if the walk ended for another reason.
void PrintHole(std::ostream& out, const SegmentTable& table, const TimecodeStyle& style) {
    if (table.stoppedAtHole) {
        out << "no record covers " << FormatTimecode(table.holeTime, style) << " ("
            << table.holeTime << " ticks); the walk stops there\n";
    }
}

}  // namespace

void PrintCompactSegmentTable(std::ostream& out, const SegmentTable& table,
                              const SequenceFormat& format, uint32_t timelineID,
                              const std::string& timelineName, const zubcore::Guid& segmentsHash,
                              const SegmentContents& contents) {
    // About 100 columns in all: what a segment shows gets what the others leave.
    constexpr size_t kShowsWidth = 36;
    const TimecodeStyle d = format.Timecode();
    PrintHeading(out, table, format, timelineID, timelineName, segmentsHash);
    char line[512];
    // The widths here must match those of the row format below, or the columns no longer line up.
    // "%-*s" reads its width from an int argument, hence the cast of kShowsWidth.
    std::snprintf(line, sizeof line, "%4s  %-11s  %-11s  %-13s  %-*s  %s\n", "#", "start", "end",
                  "root", static_cast<int>(kShowsWidth), "shows", "flags");
    out << line;
    for (size_t i = 0; i < table.rows.size(); ++i) {
        const SegmentRow& r = table.rows[i];
        // contents may be shorter than the table, or empty; rows beyond it get a blank cell.
        std::string shows = i < contents.size() ? contents[i] : std::string();
        // Length is counted in bytes. A text of 40 keeps its first 33 and gets "...", which makes
        // 36 again; a text of exactly 36 stays whole.
        if (shows.size() > kShowsWidth)
            shows = shows.substr(0, kShowsWidth - 3) + "...";
        // The temporary strings live until the call has returned, so their c_str() pointers are
        // valid throughout it. A line too long for the buffer is cut rather than written past its
        // end.
        std::snprintf(line, sizeof line, "%4zu  %-11s  %-11s  %-13s  %-*s  %s\n", i,
                      FormatTimecode(r.start, d).c_str(), FormatTimecode(r.end, d).c_str(),
                      NodeKindName(r.kind), static_cast<int>(kShowsWidth), shows.c_str(),
                      FlagsText(r).c_str());
        out << line;
    }
    PrintHole(out, table, d);
}

void PrintSegmentTable(std::ostream& out, const SegmentTable& table, const SequenceFormat& format,
                       uint32_t timelineID, const std::string& timelineName,
                       const zubcore::Guid& segmentsHash) {
    const TimecodeStyle d = format.Timecode();
    PrintHeading(out, table, format, timelineID, timelineName, segmentsHash);
    char line[512];
    // Header and row formats have to be changed together, as their widths pair up column by
    // column. The 19 places for ticks hold the largest int64_t, 9223372036854775807.
    std::snprintf(line, sizeof line,
                  "%4s  %-11s  %-11s  %19s  %19s  %15s  %-36s  %-13s  %3s %3s %3s %3s %3s %3s %3s "
                  "%3s  %s\n",
                  "#", "start", "end", "start ticks", "end ticks", "offset", "segment ID", "root",
                  "lay", "tot", "prc", "geo", "trn", "nPr", "nGe", "nTr", "flags");
    out << line;
    for (size_t i = 0; i < table.rows.size(); ++i) {
        const SegmentRow& r = table.rows[i];
        std::string flags = FlagsText(r);
        // The number is added only if it is nonzero, and in decimal, after the named flags.
        if (r.flags != 0)
            flags += " node-flags=" + std::to_string(r.flags);
        std::snprintf(line, sizeof line,
                      "%4zu  %-11s  %-11s  %19s  %19s  %15s  %-36s  %-13s  %3d %3d %3d %3d %3d "
                      "%3d %3d %3d  %s\n",
                      i, FormatTimecode(r.start, d).c_str(), FormatTimecode(r.end, d).c_str(),
                      TicksText(r.start).c_str(), TicksText(r.end).c_str(),
                      std::to_string(r.offset).c_str(), GuidText(r.segmentID).c_str(),
                      NodeKindName(r.kind), r.layerCount, r.totalLayerCount, r.processingCount,
                      r.geometryCount, r.transitionCount, r.nestedProcessingCount,
                      r.nestedGeometryCount, r.nestedTransitionCount, flags.c_str());
        out << line;
    }
    PrintHole(out, table, d);
}

// A time's "ticks" takes one of three forms, and a reader of the JSON must accept them all: a
// number, a decimal string for large values, or null together with "toEnd" for an open end.
nlohmann::ordered_json TimeJson(int64_t ticks, const TimecodeStyle& style) {
    using Json = nlohmann::ordered_json;
    // Up to 2^53 a double holds each integer exactly. Many JSON readers store numbers as doubles
    // and would turn 9007199254740993 into 9007199254740992, so larger magnitudes are written as
    // strings.
    constexpr int64_t kExactInDouble = int64_t{1} << 53;
    Json time{{"timecode", FormatTimecode(ticks, style)}};
    // Tested before the magnitude, so that an open end becomes null and not a very large tick
    // count.
    if (ticks == kOpenEnd) {
        time["ticks"] = nullptr;
        time["toEnd"] = true;
    } else if (ticks > kExactInDouble || ticks < -kExactInDouble) {
        time["ticks"] = std::to_string(ticks);
    } else {
        time["ticks"] = ticks;
    }
    return time;
}

nlohmann::ordered_json SegmentTableJson(const SegmentTable& table, const SequenceFormat& format,
                                        uint32_t timelineID, const std::string& timelineName,
                                        const zubcore::Guid& segmentsHash) {
    const TimecodeStyle d = format.Timecode();
    using Json = nlohmann::ordered_json;
    const auto time = [&](int64_t ticks) { return TimeJson(ticks, d); };
    // ordered_json keeps keys in the order of insertion, so the order of the assignments below is
    // the order in the output.
    Json doc;
    doc["timeline"] = {{"id", timelineID}, {"name", timelineName}};
    // In these nested braces the library makes an object of a list whose elements are all pairs
    // starting with a string, and an array of any other. That is why the frame rectangle and the
    // pixel aspect ratio come out as arrays.
    doc["format"] = {
        {"frame",
         {format.frameRect[0], format.frameRect[1], format.frameRect[2], format.frameRect[3]}},
        {"pixelAspectRatio",
         {format.pixelAspectRatio.GetNumerator(), format.pixelAspectRatio.GetDenominator()}},
        {"frameDuration", format.frameDuration},
        {"fieldType", format.fieldType}};
    // Both fields are left out when the start is zero and drop-frame is off, so a reader must take
    // their absence as zero and false.
    if (format.timecodeStart != 0 || format.dropFrame) {
        doc["format"]["timecodeStart"] = TimeJson(
            format.timecodeStart, TimecodeStyle{format.frameDuration, 0, format.dropFrame});
        doc["format"]["dropFrame"] = format.dropFrame;
    }
    doc["segmentsHash"] = GuidText(segmentsHash);
    doc["detailed"] = table.detailed;
    Json rows = Json::array();
    for (const SegmentRow& r : table.rows) {
        Json row;
        row["start"] = time(r.start);
        row["end"] = time(r.end);
        row["offset"] = r.offset;
        row["segmentID"] = GuidText(r.segmentID);
        row["kind"] = NodeKindName(r.kind);
        row["statistics"] = {{"layerCount", r.layerCount},
                             {"totalLayerCount", r.totalLayerCount},
                             {"processingCount", r.processingCount},
                             {"geometryCount", r.geometryCount},
                             {"transitionCount", r.transitionCount},
                             {"nestedProcessingCount", r.nestedProcessingCount},
                             {"nestedGeometryCount", r.nestedGeometryCount},
                             {"nestedTransitionCount", r.nestedTransitionCount}};
        row["flags"] = {{"nativeRender", r.nativeRender},
                        {"needsHostRender", r.needsHostRender},
                        {"hostFallback", r.hostFallback},
                        {"matchesSequenceCodec", r.matchesSequenceCodec},
                        {"isPreview", r.isPreview},
                        {"hasNestedSequence", r.hasNestedSequence},
                        {"skip", r.skip},
                        {"reserved", r.reserved}};
        // This is the record's own flags number, kept apart from the named booleans under "flags".
        row["nodeFlags"] = r.flags;
        rows.push_back(std::move(row));
    }
    doc["segments"] = std::move(rows);
    doc["stoppedAtHole"] = table.stoppedAtHole;
    // The key exists only when the walk stopped at a hole, so readers should look at
    // "stoppedAtHole" first.
    if (table.stoppedAtHole)
        doc["holeTime"] = time(table.holeTime);
    return doc;
}

}  // namespace refhost::program
