/*
 * Turns a ReportPage into one HTML text with its style and script inline. PageWriter first fixes a
 * scale common to all strips, then appends to a single string in page order: head, legend,
 * warnings, edit summary, and for each strip a summary, a bar of records and a table. Each record
 * in a bar links to its table row through ids built from the strip's id and the record's index.
 * Names, paths and messages go through HtmlEscape as they are added, while the small text helpers
 * return raw text for their callers to escape. Class names tie the code to the style sheet, so the
 * two must change together.
 */
#include "ReferenceHost/Program/ReportPage.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "ReferenceHost/Program/TimeText.h"

namespace refhost::program {
namespace {

// A record with this end has no real length. Test for it before computing end - start, which would
// give a huge number or overflow for a negative start.
constexpr int64_t kOpenEnd = std::numeric_limits<int64_t>::max();
// These three steer StripScale: the longest strip is fitted to 1200 pixels, widened until the
// shortest record gets 3, and held to 200000 whatever the second step asks for.
constexpr double kStripPixels = 1200;
constexpr double kShortestPixels = 3;
constexpr double kMaxStripPixels = 200000;

// The length of the valid UTF-8 sequence at text[i], or 0 when there is none.
size_t Utf8Length(std::string_view text, size_t i) {
    // Does no bounds check, so bytes after the lead may be read only once the length test below
    // has passed.
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = at(0);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms; a lone continuation
    // byte, 0x80 to 0xBF, falls through to the final else.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // overlong below
        if (lead == 0xED)
            high = 0x9F;  // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // A smaller second byte would encode a value below U+10000, which has a shorter form.
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // beyond U+10FFFF above
    } else {
        return 0;
    }
    // The length test must come first, since it keeps at(1) and the loop below inside the text. A
    // text that ends in E2 82 gives 0 here, because the lead E2 asks for three bytes.
    if (i + length > text.size() || at(1) < low || at(1) > high)
        return 0;
    // The lead byte narrows the second byte alone; later ones may use the whole continuation
    // range.
    for (size_t k = 2; k < length; ++k) {
        if (at(k) < 0x80 || at(k) > 0xBF)
            return 0;
    }
    return length;
}

// Makes an unprintable byte visible as four plain characters, high digit first: 0x1B becomes \x1B.
void AppendHexByte(std::string& out, unsigned char byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
}

std::string Fixed(double value, int decimals) {
    char text[64];
    // A result longer than 63 characters is cut to fit the buffer.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string RateText(int64_t frameDuration) {
    if (frameDuration <= 0)
        return "no frame rate";
    // Durations are in ticks, 254016000000 to the second. 10584000000 ticks give "24.000", trimmed
    // to "24"; 8475667200 give "29.970", trimmed to "29.97". Three decimals put a point in the
    // text, so the loop cannot eat zeros of the whole part.
    std::string rate = Fixed(254016000000.0 / static_cast<double>(frameDuration), 3);
    while (rate.back() == '0')
        rate.pop_back();
    if (rate.back() == '.')
        rate.pop_back();
    return rate + " fps";
}

bool OpenEnded(const SegmentRow& row) {
    return row.end == kOpenEnd;
}

// "48 frames", or ticks where the length is not whole frames.
std::string LengthText(const SegmentRow& row, int64_t frameDuration) {
    if (OpenEnded(row))
        return "to the end";
    const int64_t ticks = row.end - row.start;
    // With 10584000000 ticks a frame, 508032000000 ticks read "48 frames"; one tick more and the
    // length is given in ticks. The test for a positive duration also prevents a division by zero.
    if (frameDuration > 0 && ticks % frameDuration == 0) {
        const int64_t frames = ticks / frameDuration;
        return std::to_string(frames) + (frames == 1 ? " frame" : " frames");
    }
    return std::to_string(ticks) + " ticks";
}

// Gives, for example, "Clip A: shot.mov [34-81]", leaving out the clip or source part when it is
// empty. The result is raw text, so callers escape it.
std::string ShownText(const ShownMedia& shown) {
    std::string text;
    if (!shown.clip.empty())
        text += shown.clip + ": ";
    text += shown.media.empty() ? std::string("(unnamed media)") : shown.media;
    if (!shown.source.empty())
        text += " [" + shown.source + "]";
    return text;
}

// The hover text of a record: what it is, where, what it shows.
std::string TitleText(size_t index, const ReportSegment& segment, int64_t d) {
    const SegmentRow& row = segment.row;
    // The text is built raw and escaped once by Strip. Its line breaks survive HtmlEscape and
    // separate the lines of the hover text.
    std::string text = "#" + std::to_string(index) + " " + NodeKindName(row.kind) + ", " +
                       FormatTimecode(row.start, d) + " - " + FormatTimecode(row.end, d) + " (" +
                       LengthText(row, d) + ")";
    if (segment.edit != EditMark::None)
        text += ", " + std::string(EditMarkName(segment.edit));
    for (const ShownMedia& shown : segment.shown)
        text += "\n" + ShownText(shown);
    text +=
        "\nlayers " + std::to_string(row.layerCount) + "/" + std::to_string(row.totalLayerCount) +
        ", processing " + std::to_string(row.processingCount) + ", geometry " +
        std::to_string(row.geometryCount) + ", transitions " + std::to_string(row.transitionCount) +
        ", nested " + std::to_string(row.nestedProcessingCount) + "/" +
        std::to_string(row.nestedGeometryCount) + "/" + std::to_string(row.nestedTransitionCount);
    text += "\nflags " + FlagsText(row);
    return text;
}

std::string SegmentClasses(const ReportSegment& segment) {
    const SegmentRow& row = segment.row;
    // The look class sets the colour, open-end the stripes and the edit mark the coloured bottom
    // border, all through rules in kStyle. The kind and gap classes have no rule there and just
    // label the element.
    std::string classes =
        std::string("seg kind-") + NodeKindName(row.kind) + " look-" + LookOf(row);
    if (row.IsGap())
        classes += " gap";
    if (OpenEnded(row))
        classes += " open-end";
    if (segment.edit != EditMark::None)
        classes += std::string(" ") + EditMarkName(segment.edit);
    return classes;
}

// look must be one of the strings LookOf returns and have a matching rule in kStyle, or the swatch
// stays without colour. text goes into the page unescaped, so it must already be valid HTML.
struct LegendEntry {
    const char* look;
    const char* text;
};
constexpr LegendEntry kLegend[] = {
    {"native", "matching clip (native)"},
    {"host", "host render"},
    {"multicam", "multicam"},
    {"black", "black (gap, missing media)"},
    {"nested", "flattened nested sequence"},
    {"plugin", "other render node"},
    {"other", "no root / unknown"},
};

// Records are flex:none so that the browser does not shrink them to fit and the bar scrolls
// instead, which keeps widths to scale. The divider is an inset shadow because a border would add
// to the width. With min-width 1px a very short record can be drawn wider than its data-width
// says.
constexpr const char* kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:16px;color:#222;background:#fafafa}
h1{font-size:20px;margin:0 0 8px}h2{font-size:16px;margin:20px 0 4px}
.legend span,.marks span{display:inline-block;margin-right:14px}
.swatch{display:inline-block;width:14px;height:14px;vertical-align:-2px;margin-right:4px;border:1px solid #0004}
.look-native{background:#2e9d4f}.look-host{background:#e0892b}.look-multicam{background:#8a4fc7}
.look-black{background:#151515}.look-nested{background:#1f9aa8}.look-plugin{background:#3a6fd8}
.look-other{background:#9a9a9a}
.strip{display:flex;overflow-x:auto;padding:4px 0 10px;align-items:flex-start}
.seg{flex:none;display:block;box-sizing:content-box;min-width:1px;height:60px;padding-top:10px;
 overflow:hidden;box-shadow:inset -1px 0 0 #fff9;text-decoration:none}
.seg img{display:block;width:100%;height:60px;object-fit:cover}
.seg.open-end{background-image:repeating-linear-gradient(135deg,#fff3 0 6px,#0000 6px 12px)}
.seg.reused,.mark-reused{border-bottom:8px solid #35c04a}.seg.rebuilt,.mark-rebuilt{border-bottom:8px solid #e0302a}
.seg.kept,.mark-kept{border-bottom:8px solid #9bd8a4}.seg.dropped,.mark-dropped{border-bottom:8px solid #f0a09c}
.mark{display:inline-block;width:14px;height:0;margin-right:4px;vertical-align:middle}
.summary{margin:2px 0;color:#555}.warn{color:#a40}
table.rows{border-collapse:collapse;font-size:12px;margin-top:4px}
.rows th,.rows td{border:1px solid #ddd;padding:2px 5px;vertical-align:top;text-align:left}
.rows td.n{text-align:right;font-variant-numeric:tabular-nums}
.rows th{background:#eee;position:sticky;top:0}
.rows img{display:block;width:160px;height:90px}
.rows tr:target{outline:2px solid #3a6fd8}
.rows td:nth-child(2){white-space:nowrap}
code{font-size:11px}
)";

// Writes each record's width as the browser laid it out, and whether its thumbnail loaded,
// so that a dump of the page shows what was drawn.
constexpr const char* kScript = R"(
(function(){function m(){document.querySelectorAll('.seg').forEach(function(e){
e.setAttribute('data-drawn-width',e.getBoundingClientRect().width.toFixed(3));
var i=e.querySelector('img');
if(i)e.setAttribute('data-thumb',i.complete&&i.naturalWidth>0?'loaded':'missing');});}
m();window.addEventListener('load',m);})();
)";

// Builds one page and is then spent, because Write moves the finished text out. It keeps a
// reference to the page, which must outlive it.
class PageWriter {
public:
    // One scale serves all strips, so equal times have equal widths before and after an edit and
    // the bars can be compared by eye.
    PageWriter(const ReportPage& page) : page_(page), scale_(StripScale(page.strips)) {}

    std::string Write() {
        // The title and main heading come from the first strip. Without strips the pointer is
        // null, the name is empty and the heading shows "?" for the timeline.
        const ReportStrip* first = page_.strips.empty() ? nullptr : &page_.strips.front();
        const std::string name = first ? first->timelineName : std::string();
        html_ += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
        // Nothing but the inline style and script and the pictures beside the page may load.
        html_ +=
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src "
            "'self'; style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n";
        html_ += "<title>kiln-host report: " + HtmlEscape(name) + "</title>\n<style>" + kStyle +
                 "</style>\n</head>\n<body>\n";
        html_ += "<h1>Segments of timeline " +
                 (first ? std::to_string(first->timelineID) : std::string("?")) +
                 (name.empty() ? std::string() : " \"" + HtmlEscape(name) + "\"") + "</h1>\n";
        Legend();
        for (const std::string& warning : page_.warnings)
            html_ += "<p class=\"warn\">warning: " + HtmlEscape(warning) + "</p>\n";
        if (page_.edit)
            EditSummary(*page_.edit);
        for (const ReportStrip& strip : page_.strips)
            Strip(strip);
        // The script stands after the strips because it measures the records at once, when they
        // must already exist. It measures again on load, when the pictures have arrived.
        html_ += "<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
        // A member is not moved by a plain return, so the explicit move saves copying the whole
        // page.
        return std::move(html_);
    }

private:
    void Legend() {
        html_ += "<p class=\"legend\">";
        for (const LegendEntry& entry : kLegend) {
            html_ += "<span><span class=\"swatch look-" + std::string(entry.look) + "\"></span>" +
                     entry.text + "</span>";
        }
        // scale_ is in pixels per tick, so multiplying by the ticks in a second gives pixels per
        // second: a 60-second strip fitted to 1200 pixels shows 20.000.
        html_ += "</p>\n<p class=\"summary\">Widths are to scale (" +
                 Fixed(scale_ * 254016000000.0, 3) +
                 " pixels a second); a record to the open end is a short striped stub. Hover "
                 "over a record for what it shows and its statistics; the table below each "
                 "strip has them all.</p>\n";
    }

    void EditSummary(const ReportEdit& edit) {
        // The counts are repeated in data attributes so that a program can read them without
        // parsing the sentence.
        html_ += "<p class=\"marks\" data-reused=\"" + std::to_string(edit.reused) +
                 "\" data-built=\"" + std::to_string(edit.built) + "\">Edit to <code>" +
                 HtmlEscape(edit.then) + "</code>: " + std::to_string(edit.reused) +
                 " segment tree(s) reused, " + std::to_string(edit.built) +
                 " built (root-node acquisitions of the second update)";
        if (edit.updateResult != 0)
            html_ += "; UpdateTimeline answered " + std::to_string(edit.updateResult);
        html_ += ".<br>";
        // The first text of each pair completes a mark- class in kStyle and equals what
        // EditMarkName returns; the second is the wording shown.
        const char* marks[][2] = {{"reused", "after: tree reused"},
                                  {"rebuilt", "after: tree rebuilt"},
                                  {"kept", "before: tree kept"},
                                  {"dropped", "before: tree dropped"}};
        for (const auto& mark : marks) {
            html_ += "<span><span class=\"mark mark-" + std::string(mark[0]) + "\"></span>" +
                     mark[1] + "</span>";
        }
        html_ += "</p>\n";
    }

    void Strip(const ReportStrip& strip) {
        const int64_t d = strip.format.frameDuration;
        // Element ids are made from this, so strips on one page need different ids; otherwise a
        // record of the second strip would link to a row of the first.
        const std::string id = HtmlEscape(strip.id);
        html_ += "<section data-strip=\"" + id + "\">\n";
        if (!strip.heading.empty())
            html_ += "<h2>" + HtmlEscape(strip.heading) + "</h2>\n";
        StripSummary(strip);
        html_ += "<div class=\"strip\" data-strip=\"" + id + "\">\n";
        for (size_t i = 0; i < strip.segments.size(); ++i) {
            const ReportSegment& segment = strip.segments[i];
            const SegmentRow& row = segment.row;
            // An open-ended record gets a fixed stub, since its end is a marker and not a time.
            // For others, a 2-second record in a 60-second strip scaled to 1200 pixels is 40 wide.
            const double width = OpenEnded(row) ? kOpenEndStubPixels
                                                : static_cast<double>(row.end - row.start) * scale_;
            // The same rounded text goes into the style and into data-width, so the asked width
            // can be set against the drawn width that kScript records.
            const std::string w = Fixed(width, 3);
            // Record 3 gets an id ending in -s3 and links to the row ending in -r3, which Table
            // writes. Both loops must number the records alike.
            html_ += "<a class=\"" + SegmentClasses(segment) + "\" id=\"" + id + "-s" +
                     std::to_string(i) + "\" href=\"#" + id + "-r" + std::to_string(i) +
                     "\" style=\"width:" + w + "px\" data-index=\"" + std::to_string(i) +
                     "\" data-start=\"" + std::to_string(row.start) + "\" data-ticks=\"" +
                     (OpenEnded(row) ? std::string("end") : std::to_string(row.end - row.start)) +
                     "\" data-width=\"" + w + "\" title=\"" + HtmlEscape(TitleText(i, segment, d)) +
                     "\">";
            // The name is relative to the page, so the pictures must lie in the same folder. A
            // record without a thumbnail shows its look colour alone.
            if (!segment.thumbnail.empty())
                html_ += "<img src=\"" + HtmlEscape(segment.thumbnail) + "\" alt=\"\">";
            html_ += "</a>\n";
        }
        html_ += "</div>\n";
        Table(strip);
        html_ += "</section>\n";
    }

    void StripSummary(const ReportStrip& strip) {
        const int64_t d = strip.format.frameDuration;
        // This text is already HTML, so each outside string is escaped as it is added; escaping
        // the whole at the end would spoil the tags.
        std::string text;
        if (!strip.sequence.empty())
            text += "<code>" + HtmlEscape(strip.sequence) + "</code> &middot; ";
        text += "timeline " + std::to_string(strip.timelineID);
        if (!strip.timelineName.empty())
            text += " \"" + HtmlEscape(strip.timelineName) + "\"";
        text += " &middot; " + std::to_string(strip.format.Width()) + "x" +
                std::to_string(strip.format.Height()) + ", " + RateText(d) + " &middot; " +
                "segments hash <code>" + HtmlEscape(strip.segmentsHash) + "</code><br>";
        // Records by kind, in the kinds' order.
        size_t counts[8] = {};
        size_t thumbnails = 0;
        for (const ReportSegment& segment : strip.segments) {
            // Clamping keeps the index inside counts: a kind above 7 is counted in slot 7 and
            // listed under that slot's name.
            ++counts[std::min<size_t>(static_cast<size_t>(segment.row.kind), 7)];
            thumbnails += segment.thumbnail.empty() ? 0 : 1;
        }
        text += std::to_string(strip.segments.size()) + " record(s):";
        bool firstKind = true;
        for (size_t k = 0; k < 8; ++k) {
            if (counts[k] == 0)
                continue;
            text += std::string(firstKind ? " " : ", ") + std::to_string(counts[k]) + " " +
                    NodeKindName(static_cast<NodeKind>(k));
            // The first kind follows the colon after a space, later ones after a comma; kinds with
            // no record are skipped.
            firstKind = false;
        }
        // An open-ended record counts with its start, because its end would swamp the maximum.
        // Records 0 to 100 and 100 to the open end give 100; a strip without records gives 0.
        int64_t end = 0;
        for (const ReportSegment& segment : strip.segments)
            end = OpenEnded(segment.row) ? std::max(end, segment.row.start)
                                         : std::max(end, segment.row.end);
        text += " &middot; content ends at " + FormatTimecode(end, d);
        text += " &middot; " + std::to_string(thumbnails) + " thumbnail(s)";
        // A limit of 0 adds no note.
        if (page_.thumbnailLimit > 0 && thumbnails >= page_.thumbnailLimit)
            text += " (at most " + std::to_string(page_.thumbnailLimit) +
                    ", spread evenly; the other records have their colour only)";
        if (strip.stoppedAtHole)
            text += " &middot; the table stops at " + FormatTimecode(strip.holeTime, d) +
                    ", a time no record covers";
        html_ += "<p class=\"summary\">" + text + "</p>\n";
    }

    void Table(const ReportStrip& strip) {
        const int64_t d = strip.format.frameDuration;
        const std::string id = HtmlEscape(strip.id);
        // The edit column appears when at least one record carries a mark. The header and the rows
        // test this same flag, which keeps their cells in line.
        bool edits = false;
        for (const ReportSegment& segment : strip.segments)
            edits = edits || segment.edit != EditMark::None;
        html_ +=
            "<table class=\"rows\"><thead><tr><th>#</th><th>kind</th><th>start</th><th>end</th>"
            "<th>length</th><th>frame</th><th>shows (clip: media [source frames])</th>"
            "<th title=\"layers\">lay</th><th title=\"total layers\">tot</th>"
            "<th title=\"processing\">prc</th><th title=\"geometry\">geo</th>"
            "<th title=\"transitions\">trn</th><th title=\"nested processing\">nPr</th>"
            "<th title=\"nested geometry\">nGe</th><th title=\"nested transitions\">nTr</th>"
            "<th>flags</th><th>node flags</th><th>segment ID</th>";
        if (edits)
            html_ += "<th>edit</th>";
        html_ += "</tr></thead>\n<tbody>\n";
        for (size_t i = 0; i < strip.segments.size(); ++i) {
            const ReportSegment& segment = strip.segments[i];
            const SegmentRow& row = segment.row;
            // The id is the target of the record's link in the bar, and kStyle outlines the row
            // when it is followed. Kind names, timecodes, flags and the segment ID are inserted
            // unescaped, so their helpers must not return characters that HTML treats as special.
            html_ += "<tr id=\"" + id + "-r" + std::to_string(i) + "\"><td class=\"n\">" +
                     std::to_string(i) + "</td><td><span class=\"swatch look-" + LookOf(row) +
                     "\"></span>" + NodeKindName(row.kind) + "</td><td>" +
                     FormatTimecode(row.start, d) + "</td><td>" + FormatTimecode(row.end, d) +
                     "</td><td>" + LengthText(row, d) + "</td><td>";
            if (!segment.thumbnail.empty())
                html_ += "<img src=\"" + HtmlEscape(segment.thumbnail) + "\" alt=\"\">";
            // A failed render leaves its message here; when both texts are empty, the cell stays
            // blank.
            if (!segment.thumbnailError.empty())
                html_ += "failed: " + HtmlEscape(segment.thumbnailError);
            html_ += "</td><td>";
            // The break between media is added outside HtmlEscape, which would otherwise turn it
            // into visible text.
            for (size_t k = 0; k < segment.shown.size(); ++k)
                html_ += (k > 0 ? "<br>" : "") + HtmlEscape(ShownText(segment.shown[k]));
            html_ += "</td>";
            // The order must match the eight header cells from "lay" to "nTr", since nothing else
            // ties a number to its column.
            for (int32_t count : {row.layerCount, row.totalLayerCount, row.processingCount,
                                  row.geometryCount, row.transitionCount, row.nestedProcessingCount,
                                  row.nestedGeometryCount, row.nestedTransitionCount}) {
                html_ += "<td class=\"n\">" + std::to_string(count) + "</td>";
            }
            html_ += "<td>" + FlagsText(row) + "</td><td class=\"n\">" + std::to_string(row.flags) +
                     "</td><td><code>" + GuidText(row.segmentID) + "</code></td>";
            if (edits)
                html_ += std::string("<td>") + EditMarkName(segment.edit) + "</td>";
            html_ += "</tr>\n";
        }
        html_ += "</tbody></table>\n";
    }

    const ReportPage& page_;
    // Pixels per tick; 0 when no strip has a record of finite, positive length.
    double scale_;
    std::string html_;
};

}  // namespace

// Prepares text for element content and for attributes in either kind of quotes. Valid UTF-8 is
// kept, special characters become entities, and broken bytes and most control characters turn into
// visible hex, so a stray 0x1B shows as \x1B instead of vanishing.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    // An eighth more than the input leaves room for a few entities; the string still grows if
    // there are more.
    out.reserve(text.size() + text.size() / 8);
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t length = Utf8Length(text, i);
            // Just one byte is consumed on a bad sequence, so decoding resumes at the next one: E2
            // followed by the letter A yields \xE2A, and the letter is not lost.
            if (length == 0) {
                AppendHexByte(out, c);
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            // These stay as they are; the hover text relies on its line breaks coming through.
            case '\t':
            case '\n':
            case '\r':
                out += static_cast<char>(c);
                break;
            default:
                if (c < 0x20 || c == 0x7F)
                    AppendHexByte(out, c);
                else
                    out += static_cast<char>(c);
        }
        ++i;
    }
    return out;
}

// The names serve as class names in the bar and as cell text in the table, so renaming one means
// changing kStyle and the marks in EditSummary too. None gives an empty text.
const char* EditMarkName(EditMark mark) {
    switch (mark) {
        case EditMark::Reused:
            return "reused";
        case EditMark::Rebuilt:
            return "rebuilt";
        case EditMark::Kept:
            return "kept";
        case EditMark::Dropped:
            return "dropped";
        case EditMark::None:
            break;
    }
    return "";
}

const char* LookOf(const SegmentRow& row) {
    // The order of the tests decides the colour: a black source is black even if it has a nested
    // sequence, and a nested sequence hides the record's own kind.
    if (row.kind == NodeKind::BlackVideoSource)
        return "black";
    if (row.hasNestedSequence)
        return "nested";
    switch (row.kind) {
        case NodeKind::MatchingClip:
            return "native";
        case NodeKind::HostRender:
        // Both host kinds share one colour; the kind column still tells them apart.
        case NodeKind::HostSubtree:
            return "host";
        case NodeKind::MultiCam:
            return "multicam";
        case NodeKind::RenderNode:
            return "plugin";
        default:
            return "other";
    }
}

// Finds the pixels per tick for all strips from the latest finite end and the shortest finite
// record among them. For 60 seconds with a shortest record of 0.04, fitting asks for 20 pixels a
// second and the 3-pixel minimum for 75, so 75 wins and the strip is 4500 wide.
double StripScale(const std::vector<ReportStrip>& strips) {
    int64_t longest = 0;
    int64_t shortest = 0;
    for (const ReportStrip& strip : strips) {
        int64_t length = 0;
        for (const ReportSegment& segment : strip.segments) {
            const SegmentRow& row = segment.row;
            // An open end would stretch the length beyond use, and an empty or reversed record
            // would make the shortest length zero or negative.
            if (OpenEnded(row) || row.end <= row.start)
                continue;
            const int64_t ticks = row.end - row.start;
            // The length is the latest end, measured from time 0, and not the sum of the records.
            length = std::max(length, row.end);
            // 0 stands for "none yet"; it cannot be a real value because ticks is positive here.
            shortest = shortest == 0 ? ticks : std::min(shortest, ticks);
        }
        longest = std::max(longest, length);
    }
    // Past this point at least one record was counted, so neither division below can be by zero.
    if (longest <= 0)
        return 0;
    const double length = static_cast<double>(longest);
    double scale = kStripPixels / length;
    scale = std::max(scale, kShortestPixels / static_cast<double>(shortest));
    // The cap is applied last and so beats the minimum: two hours with a record of 0.04 seconds
    // would need 540000 pixels, is held to 200000, and that record gets about 1.1 pixels.
    return std::min(scale, kMaxStripPixels / length);
}

std::string ReportHtml(const ReportPage& page) {
    // A new writer for each call, since Write empties the one it runs on.
    return PageWriter(page).Write();
}

}  // namespace refhost::program
