/*
 * Turns a parsed timeline document into timelines of consecutive segments, each with a tree of
 * render nodes, and hands them to the builder. A stack is split into layers, a layer into timed
 * pieces, and the pieces of all layers into ranges between cuts, which become segments. Trees are
 * built children first, because a node's hash is made from the hashes its children already have in
 * the builder. A composition inside a layer takes the same path to become a timeline of its own,
 * once, with the result cached by its address. Finished sequences wait in sequences_ until Flatten
 * delivers them, the top one first.
 */
#include "ReferenceHost/Otio/OtioFlattener.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>

#include "ReferenceHost/Common/ContentHash.h"
#include "ReferenceHost/Otio/OtioTime.h"

namespace refhost {
namespace otio {

namespace {

using NodeIndex = SequenceModel::NodeIndex;
using Segment = SequenceModel::Segment;

const char kClipType[] = "RenderableNodeClipImpl";
const char kCompositorType[] = "RenderableNodeCompositorImpl";
const char kTransitionType[] = "RenderableNodeTransitionImpl";
const char kEffectType[] = "RenderableNodeEffectImpl";
const char kMediaType[] = "RenderableNodeMediaImpl";
// AddNode looks for this key and hashes the nested sequence's content in place of the ID stored
// under it.
const char kNestedKey[] = "MediaNode::NestedSequenceTimelineID";

// std::to_chars gives the shortest text that reads back as the same double and ignores the locale,
// so 0.5 is "0.5" everywhere. It writes no terminator, hence the string is built from the end
// pointer.
std::string NumberText(double v) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

// Rounds to the nearest tick, halves away from zero (2.5 gives 3, -2.5 gives -3). Values are first
// limited to plus or minus 2^62, because llround has no defined result outside the range of its
// type and a tiny speed can push a quotient far beyond it. NaN becomes 0.
int64_t ClampTicks(long double v) {
    constexpr long double kLimit = static_cast<long double>(int64_t{1} << 62);
    if (std::isnan(v))
        return 0;
    return static_cast<int64_t>(std::llround(std::max(-kLimit, std::min(kLimit, v))));
}

// A stable, mid-bright colour for a media name, so that different media are told apart.
std::string PictureColor(const std::string& name) {
    const std::string guid = ContentHash().Text(name).GuidString();
    const int hue = static_cast<int>(std::strtoul(guid.substr(0, 4).c_str(), nullptr, 16) % 360);
    // Converts hue, saturation and value to R'G'B'. With these constants c is 0.45 and m is 0.30,
    // so each channel stays between 0.30 and 0.75. Hue 90 gives x = 0.225, hence red 0.525, green
    // 0.75 and blue 0.30.
    const double s = 0.6;
    const double v = 0.75;
    const double c = v * s;
    const double x = c * (1.0 - std::fabs(std::fmod(hue / 60.0, 2.0) - 1.0));
    const double m = v - c;
    double r = 0;
    double g = 0;
    double b = 0;
    switch (hue / 60) {
        case 0:
            r = c, g = x;
            break;
        case 1:
            r = x, g = c;
            break;
        case 2:
            g = c, b = x;
            break;
        case 3:
            g = x, b = c;
            break;
        case 4:
            r = x, b = c;
            break;
        default:
            r = c, b = x;
            break;
    }
    // Seven characters and the terminator. A channel reaches at most 0.75 * 255, about 191, so two
    // hex digits are enough.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X",
                  static_cast<unsigned>(std::lround((r + m) * 255)),
                  static_cast<unsigned>(std::lround((g + m) * 255)),
                  static_cast<unsigned>(std::lround((b + m) * 255)));
    return text;
}

// False for what leaves the layers below untouched: a gap or a disabled item. Such items still
// take up their time in a track.
bool Shows(const Item& item) {
    return item.enabled && item.kind != Item::Kind::Gap;
}

// Time effects count as well as filters, so a clip with nothing but a speed change is also treated
// as having effects, which makes Opaque reject it.
bool HasEffects(const Item& item) {
    return !item.effects.empty() || !item.timeEffectPointer.empty();
}

}  // namespace

// One child of a stack, with the window of sequence time in which it may show. The shift leads
// from sequence time to the layer's own time: with shift 48, sequence time 0 shows layer time 48.
// The item is borrowed from the document.
struct OtioFlattener::Layer {
    const Item* item = nullptr;
    bool track = true;  ///< a track whose children play in turn; else one item at time 0
    int64_t shift = 0;  ///< layer time = sequence time + shift
    int64_t visibleStart = 0;
    int64_t visibleEnd = 0;  ///< sequence time
};

// A stretch of one layer, showing either a single item or a transition; `item` is null exactly
// when `transition` is set. Start and end are sequence times already clipped to the layer's
// window, while the positions and the cut are layer times and stay unclipped, so that media times
// can be worked out from them.
struct OtioFlattener::Piece {
    int64_t start = 0;  ///< sequence time
    int64_t end = 0;
    int64_t shift = 0;           ///< of its layer
    const Item* item = nullptr;  ///< shown alone, starting at `position` of the layer
    int64_t position = 0;
    const Transition* transition = nullptr;
    int64_t cut = 0;
    // Either side may be null when the neighbour is missing or does not show, but LayerPieces
    // drops a transition that has neither.
    const Item* outgoing = nullptr;
    int64_t outgoingPosition = 0;
    const Item* incoming = nullptr;
    int64_t incomingPosition = 0;
};

// Nested timelines are numbered upwards from just after the top one. Warnings are appended to the
// caller's vector, so the pointer must not be null and the vector must outlive this object's work.
OtioFlattener::OtioFlattener(SequenceModel::Builder& builder, const FlattenSettings& settings,
                             std::vector<std::string>* warnings)
    : builder_(builder),
      format_(settings.format),
      topTimelineID_(settings.topTimelineID),
      nextTimelineID_(settings.topTimelineID + 1),
      source_(settings.source),
      keepHiddenCuts_(settings.keepHiddenCuts),
      startTime_(settings.startTime),
      dropFrame_(settings.dropFrame),
      warnings_(warnings) {}

void OtioFlattener::Flatten(const Document& document) {
    const Item& top = *document.stack;
    Sequence main;
    main.id = topTimelineID_;
    main.name = document.name;
    if (HasEffects(top)) {
        warnings_->push_back(top.pointer + ": effects on the timeline's stack are ignored");
    }
    if (top.enabled) {
        // Sequence time 0 is the start of the stack's trimmed range, so that start is the shift
        // and the visible window runs from 0 for the trimmed duration.
        main.segments = Segments(StackLayers(top, top.trimmed.start, 0, top.trimmed.duration));
    } else {
        warnings_->push_back(top.pointer + ": the timeline's stack is disabled; nothing shows");
    }
    // OpenTimelineIO's duration of the timeline counts trailing gaps and the tail of a last
    // transition; the plug-in's sequence ends with its last segment.
    const int64_t shownEnd = main.segments.empty() ? 0 : main.segments.back().end;
    // Content ending at 100 in a timeline of 120 gets a black segment from 100 to 120. With no
    // segments at all, as for a disabled stack, the black spans the whole duration; a duration of
    // 0 adds nothing.
    if (shownEnd < top.trimmed.duration)
        main.segments.push_back(BlackSegment(shownEnd, top.trimmed.duration));
    // Nested sequences were appended while the top one was being cut into segments, an inner one
    // before the one that contains it, although the outer one took the lower ID. The sort puts
    // them in ID order and skips the first entry to keep the top timeline in front.
    sequences_.insert(sequences_.begin(), std::move(main));
    std::stable_sort(sequences_.begin() + 1, sequences_.end(),
                     [](const Sequence& a, const Sequence& b) { return a.id < b.id; });
    for (Sequence& sequence : sequences_) {
        SequenceModel::Timeline timeline;
        timeline.id = sequence.id;
        timeline.name = sequence.name;
        timeline.frameRect[0] = 0;
        timeline.frameRect[1] = 0;
        timeline.frameRect[2] = format_.width;
        timeline.frameRect[3] = format_.height;
        timeline.parNumerator = format_.parNumerator;
        timeline.parDenominator = format_.parDenominator;
        timeline.frameDuration = format_.frameDuration;
        timeline.fieldType = format_.fieldType;
        // Start time and drop-frame counting belong to the top timeline; nested ones keep the
        // model's defaults.
        if (sequence.id == topTimelineID_) {
            timeline.startTime = startTime_;
            timeline.dropFrame = dropFrame_;
        }
        timeline.segments = std::move(sequence.segments);
        builder_.AddTimeline(std::move(timeline));
    }
    sequences_.clear();
}

// Turns the showing children of a stack into layers, in the stack's order, which is bottom first.
// A child begins at stack time 0, which is sequence time -shift. With shift 24, a window of 0 to
// 100 and a child lasting 60, the layer is visible from 0 to 36; if that child is a track trimmed
// to start at 10, its layer shift is 34.
std::vector<OtioFlattener::Layer> OtioFlattener::StackLayers(const Item& stack, int64_t shift,
                                                             int64_t visibleStart,
                                                             int64_t visibleEnd) {
    std::vector<Layer> layers;
    for (const Child& child : stack.children) {
        const Item& item = *child.item;
        if (!Shows(item) || (item.kind == Item::Kind::Track && !item.video))
            continue;
        Layer layer;
        layer.item = &item;
        layer.track = item.kind == Item::Kind::Track;
        // A track is windowed by its own trimmed range; any other item starts at time 0.
        layer.shift = layer.track ? shift + item.trimmed.start : shift;
        layer.visibleStart = std::max(visibleStart, -shift);
        layer.visibleEnd = std::min(visibleEnd, item.trimmed.duration - shift);
        if (layer.track && HasEffects(item)) {
            warnings_->push_back(item.pointer + ": effects on a track that is a layer are ignored");
        }
        if (layer.visibleStart < layer.visibleEnd)
            layers.push_back(layer);
    }
    return layers;
}

// Appends the layer's pieces so that a transition takes its time from both neighbours and nothing
// overlaps. Clips at 0 to 48 and 48 to 96 with a transition of inOffset 6 and outOffset 8 give the
// first clip 0 to 42, the transition 42 to 56 and the second clip 56 to 96, before the shift and
// window apply. Segments relies on this, as it tracks one current piece per layer.
void OtioFlattener::LayerPieces(const Layer& layer, std::vector<Piece>* out) {
    if (!layer.track) {
        AddItemPiece(layer, *layer.item, 0, 0, layer.item->trimmed.duration, out);
        return;
    }
    const std::vector<Child>& children = layer.item->children;
    // Returns null for an index past the end, for an item and for a disabled transition, so the
    // caller can ask about i + 1 without a check of its own.
    const auto enabledTransition = [&](size_t i) -> const Transition* {
        if (i >= children.size() || !children[i].transition)
            return nullptr;
        return children[i].transition->enabled ? children[i].transition.get() : nullptr;
    };
    for (size_t i = 0; i < children.size(); ++i) {
        if (children[i].transition) {
            const Transition* t = enabledTransition(i);
            if (t == nullptr)
                continue;  // a plain cut
            Piece piece;
            piece.transition = t;
            piece.cut = children[i].position;
            piece.shift = layer.shift;
            if (i > 0 && Shows(*children[i - 1].item)) {
                piece.outgoing = children[i - 1].item.get();
                piece.outgoingPosition = children[i - 1].position;
            }
            if (i + 1 < children.size() && children[i + 1].item && Shows(*children[i + 1].item)) {
                piece.incoming = children[i + 1].item.get();
                piece.incomingPosition = children[i + 1].position;
            }
            // A transition between two things that do not show draws nothing, so its time is left
            // empty like a gap.
            if (piece.outgoing == nullptr && piece.incoming == nullptr)
                continue;
            piece.start = std::max(piece.cut - t->inOffset - layer.shift, layer.visibleStart);
            piece.end = std::min(piece.cut + t->outOffset - layer.shift, layer.visibleEnd);
            if (piece.start < piece.end)
                out->push_back(piece);
            continue;
        }
        const Item& item = *children[i].item;
        if (!Shows(item))
            continue;
        const int64_t position = children[i].position;
        const Transition* before = i > 0 ? enabledTransition(i - 1) : nullptr;
        const Transition* after = enabledTransition(i + 1);
        // Transitions on both sides may use up the whole item, leaving start at or after end;
        // AddItemPiece then adds nothing.
        const int64_t start = position + (before != nullptr ? before->outOffset : 0);
        const int64_t end =
            position + item.trimmed.duration - (after != nullptr ? after->inOffset : 0);
        AddItemPiece(layer, item, position, start, end, out);
    }
}

// Takes start and end in layer time and adds what remains of them inside the layer's window. The
// position is the item's untrimmed start and goes into the piece unchanged, because ItemTree
// measures media time from it even when a transition has taken the first part.
void OtioFlattener::AddItemPiece(const Layer& layer, const Item& item, int64_t position,
                                 int64_t start, int64_t end, std::vector<Piece>* out) {
    const auto add = [&](int64_t a, int64_t b) {
        Piece piece;
        piece.item = &item;
        piece.position = position;
        piece.shift = layer.shift;
        piece.start = std::max(a - layer.shift, layer.visibleStart);
        piece.end = std::min(b - layer.shift, layer.visibleEnd);
        if (piece.start < piece.end)
            out->push_back(piece);
    };
    if (!item.IsComposition()) {
        add(start, end);
        return;
    }
    // A nested sequence shows only where its own content does: layer time τ shows its
    // internal time s + k·(τ − position).
    const Nested& nested = NestedSequence(item);
    const long double s = static_cast<long double>(item.trimmed.start);
    const long double k = item.timeScalar;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const auto& covered : nested.coverage) {
        const long double n0 = static_cast<long double>(covered.first) - s;
        const long double n1 = static_cast<long double>(covered.second) - s;
        if (k == 0) {
            // A frozen item shows the single internal time s throughout, so it is there for its
            // whole length if that time is covered and not at all otherwise.
            if (n0 <= 0 && 0 < n1)
                ranges.push_back({start, end});
        } else if (k > 0) {
            // Both ends round up to the first tick that reaches them. With s = 10, k = 2, position
            // 100 and content from 20 to 31, the range is 105 to 111: tick 110 shows 30, while 111
            // would show 32.
            ranges.push_back({ClampTicks(position + std::ceil(n0 / k)),
                              ClampTicks(position + std::ceil(n1 / k))});
        } else {
            // Playing backwards swaps the ends, and the excluded end of the content now comes
            // first, so each bound is the tick after the rounded-down quotient. With s = 50, k =
            // -1, position 0 and content from 20 to 40, the range is 11 to 31: tick 11 shows 39
            // and tick 30 shows 20.
            ranges.push_back({ClampTicks(position + std::floor(n1 / k) + 1),
                              ClampTicks(position + std::floor(n0 / k) + 1)});
        }
    }
    // Reverse play yields the ranges in descending order, so they are sorted before being clipped
    // to the part the item may use.
    std::sort(ranges.begin(), ranges.end());
    for (const auto& range : ranges) {
        const int64_t a = std::max(range.first, start);
        const int64_t b = std::min(range.second, end);
        if (a < b)
            add(a, b);
    }
}

// Cuts time wherever a piece of some layer starts or ends, finds what each range shows, joins
// ranges that look the same, and builds a tree for each result. The segments come out in ascending
// order without overlap, with holes where no layer has a piece.
std::vector<Segment> OtioFlattener::Segments(const std::vector<Layer>& layers) {
    std::vector<std::vector<Piece>> pieces(layers.size());
    std::vector<int64_t> cuts;
    for (size_t i = 0; i < layers.size(); ++i) {
        LayerPieces(layers[i], &pieces[i]);
        std::stable_sort(pieces[i].begin(), pieces[i].end(),
                         [](const Piece& a, const Piece& b) { return a.start < b.start; });
        for (const Piece& piece : pieces[i]) {
            cuts.push_back(piece.start);
            cuts.push_back(piece.end);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    // Each range between cuts with what it shows, bottom first, and what of it is visible.
    struct Shown {
        int64_t start = 0;
        int64_t end = 0;
        std::vector<const Piece*> layers;
        std::vector<const Piece*> visible;
    };
    std::vector<Shown> ranges;
    // The current piece of each layer. It just moves forward, which works because the pieces are
    // sorted and those of one layer do not overlap.
    std::vector<size_t> next(layers.size(), 0);
    for (size_t c = 0; c + 1 < cuts.size(); ++c) {
        Shown range;
        range.start = cuts[c];
        range.end = cuts[c + 1];
        for (size_t i = 0; i < layers.size(); ++i) {
            while (next[i] < pieces[i].size() && pieces[i][next[i]].end <= range.start)
                ++next[i];
            // Piece ends are cuts too, so a piece that has started and not yet ended covers the
            // range completely.
            if (next[i] < pieces[i].size() && pieces[i][next[i]].start <= range.start) {
                range.layers.push_back(&pieces[i][next[i]]);
            }
        }
        if (range.layers.empty())
            continue;  // the plug-in's gap
        // What lies under the topmost opaque layer does not show.
        size_t lowest = range.layers.size() - 1;
        // Searches downwards from the top layer and stops at the bottom one if nothing is opaque.
        // With three layers of which the middle is opaque, the visible ones are the middle and the
        // top.
        while (lowest > 0 && !Opaque(*range.layers[lowest]))
            --lowest;
        range.visible.assign(range.layers.begin() + static_cast<std::ptrdiff_t>(lowest),
                             range.layers.end());
        ranges.push_back(std::move(range));
    }

    std::vector<Segment> segments;
    for (size_t r = 0; r < ranges.size();) {
        // A run of ranges in which the same pieces show, at the same times since a piece's
        // time runs on with the sequence's: the cuts between them are ones nobody sees.
        size_t last = r;
        // Compares pointers, so the very same pieces must show and the ranges must touch. A cut at
        // 48 beneath a full-frame clip lasting from 0 to 96 thus leaves one segment of 96, unless
        // hidden cuts are to be kept.
        while (!keepHiddenCuts_ && last + 1 < ranges.size() &&
               ranges[last + 1].start == ranges[last].end &&
               ranges[last + 1].visible == ranges[r].visible) {
            ++last;
        }
        const int64_t start = ranges[r].start;
        const int64_t end = ranges[last].end;
        // Hidden layers stay in the tree where they last the whole segment.
        std::vector<const Piece*> shown;
        // Visible pieces pass this test because they are present in each range of the run, so
        // `shown` is not empty. A hidden piece that ends within the run is dropped, and one that
        // starts within it is not in the first range's list.
        for (const Piece* piece : ranges[r].layers) {
            if (piece->end >= end)
                shown.push_back(piece);
        }
        r = last + 1;
        NodeIndex root;
        if (shown.size() == 1) {
            root = PieceTree(*shown[0], start);
        } else {
            SequenceModel::Node compositor;
            compositor.typeName = kCompositorType;
            for (const Piece* piece : shown) {
                compositor.inputs.push_back({PieceTree(*piece, start), 0});
            }
            root = AddNode(std::move(compositor));
        }
        Segment segment;
        segment.start = start;
        segment.end = end;
        segment.offset = 0;
        segment.root = root;
        // Content only, not position: a segment that did not change keeps its hash.
        segment.hash = ContentHash().Text("otio-segment").Text(builder_.NodeAt(root).hash).Guid();
        segments.push_back(segment);
    }
    return segments;
}

// A piece hides what is under it when every pixel of its picture is opaque: a clip of
// media that fills the frame, or a transition between two such clips. Effects may let
// something through, and so may nested sequences (their empty parts) and media of another
// frame size or pixel aspect than the sequence's.
bool OtioFlattener::Opaque(const Piece& piece) const {
    if (piece.item != nullptr)
        return Opaque(piece.item);
    return Opaque(piece.outgoing) && Opaque(piece.incoming);
}

bool OtioFlattener::Opaque(const Item* item) const {
    // A null item is the missing side of a transition, through which the layers below can be seen.
    if (item == nullptr || item->kind != Item::Kind::Clip || HasEffects(*item))
        return false;
    const PartialFormat& media = item->media.format;
    // Media that does not state its size is taken to have the sequence's.
    if (media.width.value_or(format_.width) != format_.width ||
        media.height.value_or(format_.height) != format_.height) {
        return false;
    }
    if (media.pixelAspect) {
        const int64_t n = media.pixelAspect->first;
        const int64_t d = media.pixelAspect->second;
        // Cross-multiplied to compare the ratios exactly: 10:11 equals 20:22 because both products
        // are 220.
        if (n * format_.parDenominator != d * format_.parNumerator)
            return false;
    }
    return true;
}

// A clip without media: the plug-in shows black for it and renders nothing.
Segment OtioFlattener::BlackSegment(int64_t start, int64_t end) {
    // The node has neither media nor timing, so black segments of different lengths share one
    // hash.
    SequenceModel::Node black;
    black.typeName = kClipType;
    black.name = "black";
    const NodeIndex root = AddNode(std::move(black));
    Segment segment;
    segment.start = start;
    segment.end = end;
    segment.root = root;
    segment.hash = ContentHash().Text("otio-segment").Text(builder_.NodeAt(root).hash).Guid();
    return segment;
}

// Gives the composition a timeline ID, its segments and the ranges it covers, or returns what an
// earlier call found. The cache key is the item's address, so two uses of one item share a
// timeline while equal copies get their own.
const OtioFlattener::Nested& OtioFlattener::NestedSequence(const Item& composition) {
    const auto found = nested_.find(&composition);
    if (found != nested_.end())
        return found->second;
    // The counter reaches 0 when it wraps around, which means the IDs have run out.
    if (nextTimelineID_ == 0) {
        throw DocumentError(source_, composition.pointer,
                            "expected fewer nested compositions than timeline IDs left");
    }
    Nested nested;
    nested.id = nextTimelineID_++;
    std::vector<Layer> layers;
    // Flattens the whole available length and ignores the trim, so the coverage is in the
    // composition's own time; the trim and speed of the item are applied where it is used. A track
    // without video gets no layer, hence an empty timeline and no coverage.
    if (composition.kind == Item::Kind::Stack) {
        layers = StackLayers(composition, 0, 0, composition.available);
    } else if (composition.video) {
        Layer layer;
        layer.item = &composition;
        layer.visibleEnd = composition.available;
        layers.push_back(layer);
    }
    Sequence sequence;
    sequence.id = nested.id;
    sequence.name = composition.name;
    sequence.segments = Segments(layers);
    // Joins segments that touch: 0 to 24, 24 to 48 and 60 to 72 become 0 to 48 and 60 to 72.
    for (const Segment& segment : sequence.segments) {
        if (!nested.coverage.empty() && nested.coverage.back().second == segment.start) {
            nested.coverage.back().second = segment.end;
        } else {
            nested.coverage.push_back({segment.start, segment.end});
        }
    }
    nested.hash = SequenceHash(sequence.segments);
    // Must be stored before a media node refers to this ID, because AddNode looks the hash up
    // there and would throw without it.
    nestedHashByID_[std::to_string(nested.id)] = nested.hash;
    sequences_.push_back(std::move(sequence));
    return nested_.emplace(&composition, std::move(nested)).first->second;
}

// Builds the tree for a segment starting at `start`, which may lie well inside the piece when
// another layer caused the cut. Offsets and elapsed time are therefore measured from the segment's
// start rather than the piece's.
NodeIndex OtioFlattener::PieceTree(const Piece& piece, int64_t start) {
    const int64_t layerTime = start + piece.shift;
    if (piece.item != nullptr)
        return ItemTree(*piece.item, piece.position, layerTime);
    const Transition& t = *piece.transition;
    SequenceModel::Node node;
    node.typeName = kTransitionType;
    node.name = t.name;
    node.properties["TransitionNode::TransitionMatchName"] =
        t.type.empty() ? "SMPTE_Dissolve" : t.type;
    // Counted from the transition's full beginning, even if the window hides part of it. With the
    // cut at 48, inOffset 6 and layer time 45, 3 ticks have passed.
    node.properties["Host::TransitionElapsed"] =
        std::to_string(layerTime - (piece.cut - t.inOffset));
    node.properties["Host::TransitionDuration"] = std::to_string(t.inOffset + t.outOffset);
    // Both inputs are always present, outgoing first, with kNoNode for an absent side so that the
    // other keeps its place. The incoming item is read before its trimmed start here: at position
    // 48 with trimmed start 10, layer time 42 asks for its time 4.
    node.inputs.push_back({piece.outgoing != nullptr
                               ? ItemTree(*piece.outgoing, piece.outgoingPosition, layerTime)
                               : SequenceModel::kNoNode,
                           0});
    node.inputs.push_back({piece.incoming != nullptr
                               ? ItemTree(*piece.incoming, piece.incomingPosition, layerTime)
                               : SequenceModel::kNoNode,
                           0});
    return AddNode(std::move(node));
}

NodeIndex OtioFlattener::ItemTree(const Item& item, int64_t position, int64_t layerTime) {
    const int64_t s = item.trimmed.start;
    SequenceModel::Node clip;
    clip.typeName = kClipType;
    clip.name = item.name;
    // The media's local time is the item's own time before time effects.
    clip.inputs.push_back({MediaNode(item), -(s + (layerTime - position))});
    for (const Effect& effect : item.effects) {
        SequenceModel::Node node;
        node.typeName = kEffectType;
        node.name = effect.name.empty() ? effect.matchName : effect.name;
        node.properties["EffectNode::FilterMatchName"] = effect.matchName;
        clip.operators.push_back(AddNode(std::move(node)));
    }
    const double k = item.timeScalar;
    // Checked before the speed, since a frozen item holds its first time whatever its scalar says.
    if (item.frozen) {
        clip.properties["ClipNode::FrameHoldAtTime"] = std::to_string(s);
        clip.timeTransform = TimeTransform::Hold(s);
    } else if (k != 1.0) {
        // round(L·k) + (1 − k)·s shows s + k·x for L = s + x.
        clip.timeTransform = TimeTransform::Speed(k, ClampTicks((1.0L - k) * s));
    }
    // Speed is written as a magnitude with the direction apart: -1.5 gives "1.5" and the backwards
    // flag.
    if (item.hasTimeWarp) {
        clip.properties["ClipNode::ClipSpeed"] = NumberText(std::fabs(k));
        if (k < 0)
            clip.properties["ClipNode::ClipBackwards"] = "1";
    }
    return AddNode(std::move(clip));
}

// Describes the source of an item: a clip's media or a nested timeline. Whatever the media leaves
// unstated comes from the sequence's format, and a nested timeline uses that format throughout.
NodeIndex OtioFlattener::MediaNode(const Item& item) {
    SequenceModel::Node node;
    node.typeName = kMediaType;
    int32_t width = format_.width;
    int32_t height = format_.height;
    int64_t frameDuration = format_.frameDuration;
    if (item.kind == Item::Kind::Clip) {
        const Media& media = item.media;
        node.name = media.name;
        width = media.format.width.value_or(width);
        height = media.format.height.value_or(height);
        frameDuration = media.format.frameDuration.value_or(frameDuration);
        if (media.format.pixelAspect) {
            node.properties["MediaNode::StreamPixelAspectRatioNum"] =
                std::to_string(media.format.pixelAspect->first);
            node.properties["MediaNode::StreamPixelAspectRatioDen"] =
                std::to_string(media.format.pixelAspect->second);
        }
        if (media.kind == Media::Kind::Missing)
            node.properties["MediaNode::MediaIsOffline"] = "1";
        if (!media.url.empty())
            node.properties["Host::MediaURL"] = media.url;
        if (media.kind == Media::Kind::External || media.kind == Media::Kind::ImageSequence) {
            // Media time minus this is the time in the file (or the image sequence).
            node.properties["Host::MediaStart"] =
                std::to_string(media.available ? media.available->start : 0);
        }
        if (media.kind == Media::Kind::ImageSequence) {
            const ImageSequence& images = media.images;
            node.properties["Host::ImageSequenceFolder"] = images.folder;
            node.properties["Host::ImageSequencePrefix"] = images.prefix;
            node.properties["Host::ImageSequenceSuffix"] = images.suffix;
            node.properties["Host::ImageSequenceStartFrame"] = std::to_string(images.startFrame);
            node.properties["Host::ImageSequenceFrameStep"] = std::to_string(images.frameStep);
            node.properties["Host::ImageSequencePadding"] = std::to_string(images.padding);
            node.properties["Host::ImageSequenceFrameDuration"] =
                std::to_string(images.frameDuration);
        }
    } else {
        const Nested& nested = NestedSequence(item);
        node.name = item.name.empty() ? "nested sequence " + std::to_string(nested.id) : item.name;
        node.properties[kNestedKey] = std::to_string(nested.id);
    }
    node.properties["MediaNode::StreamFrameWidth"] = std::to_string(width);
    node.properties["MediaNode::StreamFrameHeight"] = std::to_string(height);
    // The value under this key is the duration of a frame, not a number of frames per second.
    node.properties["MediaNode::StreamFrameRate"] = std::to_string(frameDuration);
    node.properties["Host::MediaName"] = node.name;
    node.properties["Host::Colour"] = PictureColor(node.name);
    return AddNode(std::move(node));
}

// The model's own node hash, except that a nested sequence counts by its content rather than
// its ID, which depends on what else the file nests.
NodeIndex OtioFlattener::AddNode(SequenceModel::Node node) {
    // List lengths are hashed ahead of their entries, so that an input cannot pass for an
    // operator. Inputs and operators must already be in the builder, as their hashes are read from
    // it. The node's name is left out, so renaming a clip alone keeps its hash, while a media name
    // still counts through its Host::MediaName property.
    ContentHash h;
    h.Text("node").Text(node.typeName).I64(node.flags);
    h.U64(node.properties.size());
    for (const auto& property : node.properties) {
        h.Text(property.first);
        h.Text(property.first == kNestedKey ? nestedHashByID_.at(property.second)
                                            : property.second);
    }
    h.U64(node.inputs.size());
    for (const SequenceModel::Input& input : node.inputs) {
        h.I64(input.offset)
            .Text(input.node == SequenceModel::kNoNode ? "-" : builder_.NodeAt(input.node).hash);
    }
    h.U64(node.operators.size());
    for (NodeIndex op : node.operators)
        h.Text(builder_.NodeAt(op).hash);
    h.U64(static_cast<uint64_t>(node.timeTransform.kind))
        .F64(node.timeTransform.speed)
        .I64(node.timeTransform.offset)
        .I64(node.timeTransform.holdTime);
    node.hash = h.GuidString();
    return builder_.AddNode(std::move(node));
}

// Stands for a nested sequence in its parents' hashes. Unlike a segment's own hash it includes the
// segment times, so moving something inside the nested sequence changes the trees that use it. The
// format counts too; the sequence's name and ID do not.
std::string OtioFlattener::SequenceHash(const std::vector<Segment>& segments) const {
    ContentHash h;
    h.Text("otio-sequence").I64(format_.width).I64(format_.height);
    h.I64(format_.parNumerator).I64(format_.parDenominator).I64(format_.frameDuration);
    h.U64(segments.size());
    for (const Segment& segment : segments) {
        h.I64(segment.start).I64(segment.end).I64(segment.offset);
        h.Bytes(segment.hash.data(), segment.hash.size());
    }
    return h.GuidString();
}

}  // namespace otio
}  // namespace refhost
