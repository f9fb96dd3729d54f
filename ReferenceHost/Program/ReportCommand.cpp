#include "ReferenceHost/Program/ReportCommand.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <ostream>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "IRenderNode.h"
#include "ReferenceHost/Program/ContactSheet.h"
#include "ReferenceHost/Program/FrameRenderer.h"
#include "ReferenceHost/Program/PngFile.h"
#include "ReferenceHost/Program/ProgramError.h"
#include "ReferenceHost/Program/ReportPage.h"
#include "ReferenceHost/Program/SegmentTable.h"
#include "ReferenceHost/Program/TimeText.h"
#include "ReferenceHost/Render/RenderPicture.h"
#include "SegmentInfo.h"

namespace refhost::program {
namespace {

namespace fs = std::filesystem;
using NodeIndex = SequenceModel::NodeIndex;

constexpr int64_t kOpenEnd = std::numeric_limits<int64_t>::max();
// Thumbnails a strip gets at most, spread evenly; a long timeline's page stays quick to make.
constexpr size_t kMaxThumbnails = 200;
constexpr int32_t kThumbWidth = 160;
constexpr int32_t kThumbHeight = 90;
// Layers of a mix named at most, and nodes visited looking for a media's clip.
constexpr size_t kMaxShownLayers = 4;
constexpr size_t kMaxTreeVisits = 4096;

// A strip with the root render node of each of its records (null for gaps and records
// without root), held so that the edit can be told per record.
struct StripRoots {
    ReportStrip strip;
    std::vector<InterfaceRef<IRenderNode>> roots;
};

// The middle frame of a record; its start for one to the open end.
int64_t MiddleFrame(const SegmentRow& row, int64_t frameDuration) {
    if (row.end == kOpenEnd)
        return row.start;
    const int64_t d = frameDuration > 0 ? frameDuration : 1;
    const int64_t first = row.start >= 0 ? (row.start + d - 1) / d : row.start / d;
    const int64_t last = (row.end - 1) / d;
    const int64_t t = (first + last) / 2 * d;
    return t < row.start || t >= row.end ? row.start : t;
}

// The name of the nearest named node above `target` on a path from `root` through inputs;
// "" when there is none or the target is not below the root.
std::string ClipAbove(const SequenceModel& model, NodeIndex root, NodeIndex target) {
    std::vector<std::pair<NodeIndex, size_t>> path{{root, 0}};
    size_t visits = 0;
    while (!path.empty() && visits < kMaxTreeVisits) {
        const NodeIndex node = path.back().first;
        if (node == target) {
            for (size_t k = path.size() - 1; k-- > 0;) {
                const std::string& name = model.NodeAt(path[k].first).name;
                if (!name.empty())
                    return name;
            }
            return std::string();
        }
        const std::vector<SequenceModel::Input>& inputs = model.NodeAt(node).inputs;
        const size_t next = path.back().second++;
        if (next >= inputs.size()) {
            path.pop_back();
            continue;
        }
        const NodeIndex input = inputs[next].node;
        if (input != SequenceModel::kNoNode && input < model.Nodes().size()) {
            path.push_back({input, 0});
            ++visits;
        }
    }
    return std::string();
}

std::string MediaName(const SequenceModel::Node& node) {
    const auto name = node.properties.find(kMediaNameProperty);
    return name != node.properties.end() ? name->second : node.name;
}

// The source frame of a picture ("SRC 34" -> "34"); "" when it shows none.
std::string SourceFrame(const PictureContent& content) {
    const std::string prefix = "SRC ";
    return content.source.compare(0, prefix.size(), prefix) == 0
               ? content.source.substr(prefix.size())
               : content.source;
}

// The picture of `node` in the mix, if it is one of its layers.
const PictureLayer* LayerOf(const PictureMix& mix, NodeIndex node) {
    for (const PictureLayer& layer : mix.layers) {
        if (layer.node == node)
            return &layer;
    }
    return nullptr;
}

// What the record shows at its middle frame, told by the host's model: the model's segment
// with the record's ID, drawn as the host draws it (RenderPicture.h), with the source frames
// of its first and last frames where the same media shows there.
std::vector<ShownMedia> ShownBy(const SequenceModel& model, size_t timelineIndex,
                                const SegmentRow& row, size_t hint, int64_t d) {
    if (row.IsGap())
        return {};
    const std::string id = GuidText(row.segmentID);
    std::optional<size_t> found = model.FindSegment(timelineIndex, id.c_str(), hint);
    if (!found) {
        std::string lower = id;
        for (char& c : lower)
            c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        found = model.FindSegment(timelineIndex, lower.c_str(), hint);
    }
    if (!found)
        return {};
    const SequenceModel::Segment& segment = model.Timelines()[timelineIndex].segments[*found];
    if (segment.root == SequenceModel::kNoNode)
        return {};
    const auto mixAt = [&](int64_t time) {
        return NodePictureMix(model, segment.root, time, time - segment.start + segment.offset, d);
    };
    const int64_t middle = MiddleFrame(row, d);
    const PictureMix mix = mixAt(middle);
    std::optional<PictureMix> first, last;
    if (row.end != kOpenEnd && d > 0) {
        const int64_t firstFrame = row.start >= 0 ? (row.start + d - 1) / d * d : row.start;
        const int64_t lastFrame = (row.end - 1) / d * d;
        if (firstFrame >= row.start && lastFrame >= firstFrame) {
            first = mixAt(firstFrame);
            last = mixAt(lastFrame);
        }
    }
    // The main layer first, then the others in the mix's order.
    std::vector<const PictureLayer*> layers;
    if (const PictureLayer* main = MainLayer(mix))
        layers.push_back(main);
    for (const PictureLayer& layer : mix.layers) {
        if (&layer != layers.front() && layers.size() < kMaxShownLayers)
            layers.push_back(&layer);
    }
    std::vector<ShownMedia> shown;
    for (const PictureLayer* layer : layers) {
        if (layer->node == SequenceModel::kNoNode || layer->node >= model.Nodes().size())
            continue;
        ShownMedia media;
        media.media = MediaName(model.NodeAt(layer->node));
        media.clip = ClipAbove(model, segment.root, layer->node);
        media.share = layer->share;
        media.source = SourceFrame(layer->content);
        const PictureLayer* from = first ? LayerOf(*first, layer->node) : nullptr;
        const PictureLayer* to = last ? LayerOf(*last, layer->node) : nullptr;
        if (from && to) {
            const std::string a = SourceFrame(from->content);
            const std::string b = SourceFrame(to->content);
            if (!a.empty() && !b.empty())
                media.source = a == b ? a : a + "-" + b;
        }
        shown.push_back(std::move(media));
    }
    return shown;
}

// The render system's table as a strip, with each record's root and what the model says it
// shows.
StripRoots ReadStrip(HostSession& session, std::string id, std::string heading,
                     std::string sequence) {
    StripRoots out;
    ReportStrip& strip = out.strip;
    RenderSystem& system = session.System();
    const SegmentTable table = ReadSegmentTable(system, false);
    strip.id = std::move(id);
    strip.heading = std::move(heading);
    strip.sequence = std::move(sequence);
    strip.timelineID = session.TimelineID();
    strip.timelineName = session.TimelineName();
    strip.format = session.Format();
    strip.segmentsHash = GuidText(system.GetSegmentsHash());
    strip.stoppedAtHole = table.stoppedAtHole;
    strip.holeTime = table.holeTime;
    const SequenceModel& model = session.Model();
    const std::optional<size_t> timelineIndex = model.FindTimeline(session.TimelineID());
    const int64_t d = strip.format.frameDuration;
    strip.segments.reserve(table.rows.size());
    out.roots.reserve(table.rows.size());
    for (size_t i = 0; i < table.rows.size(); ++i) {
        ReportSegment segment;
        segment.row = table.rows[i];
        if (timelineIndex)
            segment.shown = ShownBy(model, *timelineIndex, segment.row, i, d);
        InterfaceRef<IRenderNode> root;
        SegmentInfo info;
        if (!segment.row.IsGap() && system.GetSegmentInfo(segment.row.start, info, false) == 0 &&
            info.start == segment.row.start && info.segmentID == segment.row.segmentID) {
            root = info.root;
        }
        out.roots.push_back(std::move(root));
        strip.segments.push_back(std::move(segment));
    }
    return out;
}

// The largest of 8, 4, 2 that still renders frames at least twice the thumbnail's size; 1
// for small sequences.
int32_t ThumbnailResolution(const SequenceFormat& format) {
    for (int32_t divisor : {8, 4, 2}) {
        if (format.Width() / divisor >= 2 * kThumbWidth &&
            format.Height() / divisor >= 2 * kThumbHeight)
            return divisor;
    }
    return 1;
}

// Thumbnails rendered and held until the page is written, so that a run that fails before
// then leaves nothing behind: kMaxThumbnails small pictures a strip.
struct Thumbnails {
    std::vector<std::pair<size_t, RgbImage>> pictures;  // record index, picture
    size_t failed = 0;
};

// Renders the middle frame of at most kMaxThumbnails records spread over the strip (not the
// open-ended gap) and scales each down; one frame at a time.
Thumbnails RenderThumbnails(HostSession& session, ReportStrip& strip, std::ostream& err) {
    const int64_t d = strip.format.frameDuration;
    std::vector<size_t> candidates;
    for (size_t i = 0; i < strip.segments.size(); ++i) {
        const SegmentRow& row = strip.segments[i].row;
        if (!(row.end == kOpenEnd && row.IsGap()))
            candidates.push_back(i);
    }
    RenderSettings settings;
    settings.resolution = ThumbnailResolution(strip.format);
    FrameRenderer renderer(session, settings);
    Thumbnails done;
    for (size_t pick : SpreadIndexes(candidates.size(), kMaxThumbnails)) {
        const size_t index = candidates[pick];
        ReportSegment& segment = strip.segments[index];
        const int64_t time = MiddleFrame(segment.row, d);
        const FrameResult frame = renderer.Render(time);
        if (frame.Failed()) {
            ++done.failed;
            segment.thumbnailError = frame.error;
            err << "kiln-host: frame at " << FormatTimecode(time, d) << ": " << frame.error << "\n";
            continue;
        }
        done.pictures.emplace_back(index, ScaleToFit(frame.image, kThumbWidth, kThumbHeight));
    }
    return done;
}

// Writes the thumbnails beside the page as <strip id>-<record index>.png and names them on
// the page.
void WriteThumbnails(const Thumbnails& thumbnails, ReportStrip& strip, const std::string& dir) {
    for (const auto& [index, picture] : thumbnails.pictures) {
        char name[64];
        std::snprintf(name, sizeof name, "%s-%06zu.png", strip.id.c_str(), index);
        WritePng((fs::path(dir) / name).string(), picture);
        strip.segments[index].thumbnail = name;
    }
}

// Marks each record of `strip` that has a root: `hit` when `others` holds it, else `miss`.
void MarkEdit(StripRoots& strip, const std::vector<InterfaceRef<IRenderNode>>& others, EditMark hit,
              EditMark miss) {
    std::unordered_set<const IRenderNode*> held;
    for (const InterfaceRef<IRenderNode>& other : others)
        held.insert(other.Get());
    for (size_t i = 0; i < strip.roots.size(); ++i) {
        const IRenderNode* root = strip.roots[i].Get();
        if (root != nullptr)
            strip.strip.segments[i].edit = held.count(root) != 0 ? hit : miss;
    }
}

void EnsureFolder(const std::string& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error || !fs::is_directory(dir)) {
        throw ProgramError(kExitOutput,
                           "cannot make the folder " + dir + (error ? ": " + error.message() : ""));
    }
}

void WriteText(const std::string& path, const std::string& text) {
    errno = 0;
    std::ofstream file(path, std::ios::binary);
    file << text;
    file.flush();
    if (!file) {
        const int error = errno;
        throw ProgramError(kExitOutput, "cannot write " + path +
                                            (error != 0 ? ": " + std::string(std::strerror(error))
                                                        : std::string()));
    }
}

}  // namespace

int RunReport(const SessionOptions& options, const ReportArguments& args, std::ostream& out,
              std::ostream& err) {
    if (args.outDir.empty())
        throw ProgramError(kExitUsage, "report needs --out-dir DIR");
    HostSession session(options);
    ReportPage page;
    page.thumbnailLimit = kMaxThumbnails;
    page.warnings = session.ImportWarnings();
    if (session.UpdateResult() != 0)
        page.warnings.push_back("UpdateTimeline answered " +
                                std::to_string(session.UpdateResult()));
    const bool edit = !args.then.empty();
    StripRoots before = ReadStrip(session, edit ? "before" : "timeline",
                                  edit ? "Before the edit" : "", options.sequencePath);
    // The first sequence's thumbnails are rendered before the edit replaces it.
    const Thumbnails first = RenderThumbnails(session, before.strip, err);
    std::optional<StripRoots> after;
    Thumbnails second;
    if (edit) {
        const EditReport report = session.Edit(args.then);
        for (const std::string& warning : report.importWarnings)
            page.warnings.push_back(args.then + ": " + warning);
        if (report.updateResult != 0)
            page.warnings.push_back("UpdateTimeline after the edit answered " +
                                    std::to_string(report.updateResult));
        after = ReadStrip(session, "after", "After the edit", args.then);
        MarkEdit(*after, before.roots, EditMark::Reused, EditMark::Rebuilt);
        MarkEdit(before, after->roots, EditMark::Kept, EditMark::Dropped);
        second = RenderThumbnails(session, after->strip, err);
        page.edit = ReportEdit{args.then, report.reused, report.built, report.updateResult};
    }
    EnsureFolder(args.outDir);
    WriteThumbnails(first, before.strip, args.outDir);
    if (after)
        WriteThumbnails(second, after->strip, args.outDir);
    const size_t records = (after ? after->strip : before.strip).segments.size();
    // The roots go back before the session ends.
    page.strips.push_back(std::move(before.strip));
    before.roots.clear();
    if (after) {
        page.strips.push_back(std::move(after->strip));
        after.reset();
    }
    const std::string index = (fs::path(args.outDir) / "index.html").string();
    WriteText(index, ReportHtml(page));
    const size_t written = first.pictures.size() + second.pictures.size();
    const size_t failed = first.failed + second.failed;
    out << "report of " << records << " record(s)";
    if (page.edit) {
        out << " after the edit (" << page.edit->reused << " segment tree(s) reused, "
            << page.edit->built << " built)";
    }
    out << ", " << written << " thumbnail(s) -> " << index << "\n";

    const std::vector<std::string> problems = session.End();
    for (const std::string& problem : problems)
        err << "kiln-host: host problem: " << problem << "\n";
    return failed == 0 && problems.empty() ? kExitOk : kExitFramesFailed;
}

}  // namespace refhost::program
