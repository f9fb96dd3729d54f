// The page of `kiln-host report`: what it shows, gathered by the command, and the HTML it is
// written as. The page is self-contained: its styles and its one script are inline, and the
// only files it names are the thumbnails beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ReferenceHost/Program/HostSession.h"
#include "ReferenceHost/Program/SegmentTable.h"

namespace refhost::program {

/// `text` made safe for HTML text and attribute values: & < > " ' as character references;
/// bytes that are not part of valid UTF-8, and control characters other than tab, line feed
/// and carriage return, as the visible text "\xNN" (upper-case hex).
std::string HtmlEscape(std::string_view text);

/// What an edit did to a segment record: in the strip after it, whether the record's tree
/// was there before (reused) or not (rebuilt); in the strip before it, whether the record's
/// tree is still a root after it (kept) or not (dropped). Gaps and records without root
/// have none.
enum class EditMark : uint8_t { None, Reused, Rebuilt, Kept, Dropped };

/// "reused", "rebuilt", "kept", "dropped"; "" for None.
const char* EditMarkName(EditMark mark);

/// How a record is coloured: "native" (a matching clip), "host" (rendered by the host, whole or
/// as a subtree), "multicam", "black", "nested" (a flattened nested sequence), "plugin" (some
/// other render node of the plug-in's) and "other" (no root, or not a render node).
const char* LookOf(const SegmentRow& row);

/// A media a record shows at its middle frame, as the host's model knows it.
struct ShownMedia {
    std::string clip;    ///< the nearest named node above the media in the record's tree
    std::string media;   ///< its "Host::MediaName", else its node name
    std::string source;  ///< source frames shown: "12-35" over the record, "12" for one
    uint32_t share = 0;  ///< of 65536 at the middle frame
};

/// One record of a strip.
struct ReportSegment {
    SegmentRow row;
    std::vector<ShownMedia> shown;  ///< the main layer first; empty where the model tells none
    std::string thumbnail;          ///< file name beside the page; empty: none was rendered
    std::string thumbnailError;     ///< why its frame failed
    EditMark edit = EditMark::None;
};

/// One timeline's segment table as a strip.
struct ReportStrip {
    std::string id;        ///< "timeline", or "before" and "after" an edit; prefixes element IDs
    std::string heading;   ///< e.g. "Before the edit"
    std::string sequence;  ///< the file it came from ("" for the built-in demo)
    uint32_t timelineID = 0;
    std::string timelineName;
    SequenceFormat format;
    std::string segmentsHash;
    bool stoppedAtHole = false;
    int64_t holeTime = 0;
    std::vector<ReportSegment> segments;
};

/// What the edit between the strips did.
struct ReportEdit {
    std::string then;  ///< the second sequence's file
    size_t reused = 0;
    size_t built = 0;
    int32_t updateResult = 0;
};

struct ReportPage {
    std::vector<ReportStrip> strips;
    std::optional<ReportEdit> edit;
    std::vector<std::string> warnings;
    size_t thumbnailLimit = 0;  ///< thumbnails a strip gets at most
};

/// Width of a strip's open-ended record: a stub, not to scale.
constexpr double kOpenEndStubPixels = 28;

/// Pixels a tick of every strip of the page, so that strips compare: the longest strip about
/// 1200 pixels wide, widened until the shortest record is 3 pixels wide, but never beyond
/// 200 000 pixels (where the shortest records get narrower; the page still draws each at least
/// one pixel wide). Open-ended records do not count.
double StripScale(const std::vector<ReportStrip>& strips);

/// The page as HTML.
std::string ReportHtml(const ReportPage& page);

}  // namespace refhost::program
