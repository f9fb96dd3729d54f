// An oracle for the plug-in's incremental update. The input becomes a small host sequence
// (a top-level timeline and up to three nested ones, segments of every kind the tree builder
// knows) and a list of host edits: insert, remove, move, trim, duplicate, replace or change a
// segment's content, nest a run of segments into a nested timeline and un-nest it, change a
// timeline's format. After every edit the host serves the edited sequence and the render
// system updates (UpdateTimeline, twice, or a successor render system built from it); its
// answers are then compared with those of a render system built afresh from the edited
// sequence: the segments hash, the sequence format, and every record of the plain and the
// detailed segment map, each with the kind of its root and the frame key the root gives for a
// request at the record's start.
//
// The host is honest: a segment's ID is a hash of everything its tree is built from (its
// content, the timeline's format, whether the timeline is the top-level one, the lists of the
// nested timelines it plays and the part of them it plays), so equal IDs mean equal trees,
// and the list hash changes with any segment. Its place in its own timeline is not part of
// the ID, so moved and trimmed segments reuse their trees. What the contract lets differ:
// - a tree reused across updates is the earlier object, so root identity is compared only
//   where the record must be the earlier one; elsewhere the root's kind and frame key;
// - a record made from a cached tree (of an earlier update, or of an earlier segment of the
//   same ID in this one) has flags 0 and no nested-sequence mark, where a build copies both
//   from the tree's root node: either side may hold the cached tree;
// - a reused tree names the host nodes of the sequence it was built from, and the host's frame
//   hash includes a node's place in its sequence, so such a root's frame key is not compared;
// - an update whose list hash equals the last one read changes nothing: when the host keeps
//   the list hash across an edit, the render system must answer exactly as before the edit.
// Plain C++17 over the stand-in host, so that the seeded test builds it with any compiler.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "FrameStore.h"
#include "FuzzInput.h"
#include "Kelp/Allocator.h"
#include "MF/MediaFramework.h"
#include "ReferenceHost/Common/ContentHash.h"
#include "ReferenceHost/Plugin/PluginLibrary.h"
#include "ReferenceHost/Render/RenderPicture.h"
#include "ReferenceHost/Sequence/SequenceModel.h"
#include "ReferenceHost/Suites/Host.h"
#include "RenderSystem.h"
#include "SegmentInfo.h"
#include "zubcore/Guid.h"
#include "zubmediatypes/TickTime.h"

namespace kilnfuzz {
namespace editoracle {

using refhost::SequenceModel;

constexpr int64_t kFrame = zubmediatypes::kFrameDuration24;
constexpr int64_t kOpenEnd = 0x7FFFFFFFFFFFFFFFLL;
constexpr int32_t kNotCovered = 11;
constexpr int32_t kNoFormat = 99;
constexpr uint32_t kTopTimeline = 1;
constexpr uint32_t kLastTimeline = 4;  // nested timelines are 2..4; k nests only ids above k
constexpr int64_t kMaxFrames = 96;     // no segment of the top-level timeline ends later
constexpr size_t kMaxSegments = 12;

// What a segment shows: one of the node shapes the tree builder handles differently.
enum Kind : int {
    kClip,        // clip over media
    kClipEffect,  // clip with an effect operator
    kTransition,  // transition of two clips
    kCompositor,  // compositor of one or two clips
    kMulticam,    // multicam over camera clips
    kNested,      // clip over media that plays a nested timeline
    kNoMedia,     // clip without input
    kDisabled,    // disabled node over a clip
    kSolid,       // solid colour
    kPreview,     // clip over a preview node
    kKindCount
};

struct Content {
    int kind = kClip;
    int colour = 0;       // picture colour, 0..7
    int size = 0;         // 0: the timeline's frame size, 1: smaller media
    int subtype = 0;      // index in kSubtypes
    int speed = 0;        // index in kSpeeds (clip speed)
    int offline = 0;      // media offline
    int flags = 0;        // host flags of the root node
    int effect = 0;       // index in kEffects (effect and transition match names)
    int inputs = 1;       // compositor inputs, multicam cameras
    int mediaOffset = 0;  // frames: the clip's input offset
    uint32_t nested = 0;  // kNested: the timeline played
};

struct Segment {
    int64_t start = 0;  // frames
    int64_t end = 0;
    int64_t offset = 0;
    Content content;
};

struct Timeline {
    uint32_t id = 0;
    int32_t width = 64;
    int32_t height = 36;
    int64_t frameDuration = kFrame;
    std::vector<Segment> segments;  // sorted, not overlapping
};

struct Draft {
    Timeline timelines[kLastTimeline];  // timelines[i].id == i + 1
    Draft() {
        for (uint32_t i = 0; i < kLastTimeline; ++i)
            timelines[i].id = i + 1;
    }
    Timeline& At(uint32_t id) { return timelines[id - 1]; }
    const Timeline& At(uint32_t id) const { return timelines[id - 1]; }
};

const uint32_t kSubtypes[] = {0, 0x64766370 /*dvcp*/, 0x444C594D /*DLYM*/, 0x52454443 /*REDC*/,
                              0x32767579 /*2vuy*/};
const char* const kSpeeds[] = {"1", "2", "0.5"};
const char* const kEffects[] = {"QZ.ZOKR Motion", "QZ.ZOKR Opacity", "Cross Dissolve", "Blur"};
const char* const kColours[] = {"#204080", "#C02020", "#20C020", "#808020",
                                "#A04080", "#40A0A0", "#E0E0E0", "#303030"};
const uint32_t kCodecs[] = {0, 0x64766370, 0x32767579, 0x55595659, 0x444C594D};

// Times in frames, so that every boundary the plug-in makes is a whole frame.
int64_t Ticks(int64_t frames) {
    return frames * kFrame;
}

// ---- Drawing a sequence and its edits ------------------------------------------------------

Content DrawContent(FuzzInput& in, uint32_t timelineID) {
    Content c;
    c.kind = static_cast<int>(in.Range(0, kKindCount - 1));
    if (c.kind == kNested) {
        if (timelineID >= kLastTimeline)
            c.kind = kClip;
        else
            c.nested = static_cast<uint32_t>(in.Range(timelineID + 1, kLastTimeline));
    }
    c.colour = static_cast<int>(in.Range(0, 7));
    c.size = in.Range(0, 3) == 0 ? 1 : 0;
    c.subtype = in.Range(0, 2) == 0 ? static_cast<int>(in.Range(0, 4)) : 0;
    c.speed = in.Range(0, 3) == 0 ? static_cast<int>(in.Range(1, 2)) : 0;
    c.offline = in.Range(0, 7) == 0 ? 1 : 0;
    c.flags = in.Range(0, 3) == 0 ? static_cast<int>(in.Range(1, 9)) : 0;
    c.effect = static_cast<int>(in.Range(0, 3));
    c.inputs = static_cast<int>(in.Range(1, 4));
    c.mediaOffset = static_cast<int>(in.Range(0, 3) == 0 ? in.Range(0, 12) : 0);
    return c;
}

// Segments from `from` on, sorted, with gaps, ending by `limit` frames.
void DrawSegments(FuzzInput& in, Timeline& t, int64_t from, int64_t limit) {
    int64_t cursor = from;
    for (int64_t n = in.Range(0, 6); n > 0 && t.segments.size() < kMaxSegments; --n) {
        const int64_t start = cursor + (in.Range(0, 2) == 0 ? in.Range(1, 4) : 0);
        const int64_t end = start + in.Range(1, 8);
        if (end > limit)
            break;
        Segment s;
        s.start = start;
        s.end = end;
        s.offset = in.Range(0, 2) == 0 ? in.Range(0, 20) : 0;
        s.content = DrawContent(in, t.id);
        t.segments.push_back(s);
        cursor = end;
    }
}

int64_t EndOf(const Timeline& t) {
    return t.segments.empty() ? 0 : t.segments.back().end;
}

// Moves segments [from, end) of `t` by `frames` (which keeps them in order and apart).
void Shift(Timeline& t, size_t from, int64_t frames) {
    for (size_t i = from; i < t.segments.size(); ++i) {
        t.segments[i].start += frames;
        t.segments[i].end += frames;
    }
}

// Inserts `s` before index `at`, moving the later segments right by its length.
bool RippleInsert(Timeline& t, size_t at, Segment s) {
    const int64_t length = s.end - s.start;
    if (t.segments.size() >= kMaxSegments || EndOf(t) + length > kMaxFrames)
        return false;
    const int64_t place = at < t.segments.size() ? t.segments[at].start : EndOf(t);
    s.start = place;
    s.end = place + length;
    Shift(t, at, length);
    t.segments.insert(t.segments.begin() + static_cast<std::ptrdiff_t>(at), s);
    return true;
}

size_t PickIndex(FuzzInput& in, size_t count) {
    return static_cast<size_t>(in.Range(0, static_cast<int64_t>(count) - 1));
}

// A timeline to edit: the top-level one most often.
uint32_t PickTimeline(FuzzInput& in) {
    return in.Range(0, 2) == 0 ? static_cast<uint32_t>(in.Range(2, kLastTimeline)) : kTopTimeline;
}

enum Edit : int {
    kInsert,
    kRemove,
    kMove,
    kTrimEnd,
    kTrimHead,
    kChange,
    kReplace,
    kDuplicate,
    kNest,
    kUnnest,
    kFormat,
    kNothing,
    kEditCount
};

const char* const kEditNames[] = {"insert",    "remove",  "move",    "trim end",
                                  "trim head", "change",  "replace", "duplicate",
                                  "nest",      "un-nest", "format",  "nothing"};

// Applies one edit; false when it did not apply (the sequence is then unchanged).
bool ApplyEdit(FuzzInput& in, Draft& d, int edit) {
    const uint32_t id = PickTimeline(in);
    Timeline& t = d.At(id);
    const int64_t limit = id == kTopTimeline ? kMaxFrames : kMaxFrames / 2;
    const size_t n = t.segments.size();
    switch (edit) {
        case kInsert: {
            Segment s;
            s.end = in.Range(1, 8);
            s.offset = in.Range(0, 2) == 0 ? in.Range(0, 20) : 0;
            s.content = DrawContent(in, id);
            if (!in.Bool())
                return RippleInsert(t, static_cast<size_t>(in.Range(0, static_cast<int64_t>(n))),
                                    s);
            // Into the gap after the last segment.
            s.start = EndOf(t) + in.Range(0, 4);
            s.end += s.start;
            if (s.end > limit || n >= kMaxSegments)
                return false;
            t.segments.push_back(s);
            return true;
        }
        case kRemove: {
            if (n == 0)
                return false;
            const size_t i = PickIndex(in, n);
            const int64_t length = t.segments[i].end - t.segments[i].start;
            t.segments.erase(t.segments.begin() + static_cast<std::ptrdiff_t>(i));
            if (in.Bool())
                Shift(t, i, -length);  // ripple; otherwise a gap stays
            return true;
        }
        case kMove: {
            if (n < 2)
                return false;
            const size_t from = PickIndex(in, n);
            Segment s = t.segments[from];
            const int64_t length = s.end - s.start;
            t.segments.erase(t.segments.begin() + static_cast<std::ptrdiff_t>(from));
            Shift(t, from, -length);
            return RippleInsert(t, PickIndex(in, n), s);
        }
        case kTrimEnd: {
            if (n == 0)
                return false;
            const size_t i = PickIndex(in, n);
            Segment& s = t.segments[i];
            const int64_t room = (i + 1 < n ? t.segments[i + 1].start : limit) - s.end;
            const int64_t delta = in.Range(-(s.end - s.start - 1), room);
            if (delta == 0)
                return false;
            s.end += delta;
            return true;
        }
        case kTrimHead: {
            if (n == 0)
                return false;
            const size_t i = PickIndex(in, n);
            Segment& s = t.segments[i];
            const int64_t room = s.start - (i > 0 ? t.segments[i - 1].end : 0);
            const int64_t delta = in.Range(-std::min(room, s.offset), s.end - s.start - 1);
            if (delta == 0)
                return false;
            s.start += delta;
            s.offset += delta;
            return true;
        }
        case kChange: {
            if (n == 0)
                return false;
            Content& c = t.segments[PickIndex(in, n)].content;
            switch (in.Range(0, 7)) {
                case 0:
                    c.colour = (c.colour + 1 + static_cast<int>(in.Range(0, 6))) % 8;
                    break;
                case 1:
                    c.size ^= 1;
                    break;
                case 2:
                    c.subtype = static_cast<int>(in.Range(0, 4));
                    break;
                case 3:
                    c.speed = static_cast<int>(in.Range(0, 2));
                    break;
                case 4:
                    c.offline ^= 1;
                    break;
                case 5:
                    c.flags = static_cast<int>(in.Range(0, 9));
                    break;
                case 6:
                    c.effect = static_cast<int>(in.Range(0, 3));
                    break;
                default:
                    c.inputs = static_cast<int>(in.Range(1, 4));
                    c.mediaOffset = static_cast<int>(in.Range(0, 12));
                    break;
            }
            return true;
        }
        case kReplace: {
            if (n == 0)
                return false;
            t.segments[PickIndex(in, n)].content = DrawContent(in, id);
            return true;
        }
        case kDuplicate: {
            if (n == 0)
                return false;
            const size_t i = PickIndex(in, n);
            return RippleInsert(t, i + (in.Bool() ? 1 : 0), t.segments[i]);
        }
        case kNest: {
            // A run of segments moves into a nested timeline, played in its place.
            if (n == 0 || id >= kLastTimeline)
                return false;
            const size_t first = PickIndex(in, n);
            const size_t last = first + PickIndex(in, n - first);
            const uint32_t target = static_cast<uint32_t>(in.Range(id + 1, kLastTimeline));
            for (size_t i = first; i <= last; ++i) {
                if (t.segments[i].content.kind == kNested && t.segments[i].content.nested <= target)
                    return false;  // the nested timeline may only play higher ones
            }
            const int64_t base = t.segments[first].start;
            Timeline& nested = d.At(target);
            nested.segments.clear();
            for (size_t i = first; i <= last; ++i) {
                Segment s = t.segments[i];
                s.start -= base;
                s.end -= base;
                nested.segments.push_back(s);
            }
            Segment played;
            played.start = base;
            played.end = t.segments[last].end;
            played.content = DrawContent(in, id);
            played.content.kind = kNested;
            played.content.nested = target;
            played.content.speed = 0;
            played.content.size = 0;
            played.content.mediaOffset = 0;
            t.segments.erase(t.segments.begin() + static_cast<std::ptrdiff_t>(first),
                             t.segments.begin() + static_cast<std::ptrdiff_t>(last) + 1);
            t.segments.insert(t.segments.begin() + static_cast<std::ptrdiff_t>(first), played);
            return true;
        }
        case kUnnest: {
            // A segment playing a nested timeline is replaced by what it shows of it.
            for (size_t i = 0; i < n; ++i) {
                const Segment played = t.segments[i];
                if (played.content.kind != kNested)
                    continue;
                const int64_t childStart = played.offset - played.content.mediaOffset;
                std::vector<Segment> pieces;
                for (Segment s : d.At(played.content.nested).segments) {
                    const int64_t mappedStart = played.start + s.start - childStart;
                    const int64_t start = std::max(mappedStart, played.start);
                    const int64_t end = std::min(played.end, played.start + s.end - childStart);
                    if (start >= end)
                        continue;
                    s.offset += start - mappedStart;
                    s.start = start;
                    s.end = end;
                    if (s.content.kind == kNested && s.content.nested <= id)
                        return false;
                    pieces.push_back(s);
                }
                t.segments.erase(t.segments.begin() + static_cast<std::ptrdiff_t>(i));
                t.segments.insert(t.segments.begin() + static_cast<std::ptrdiff_t>(i),
                                  pieces.begin(), pieces.end());
                return true;
            }
            return false;
        }
        case kFormat:
            if (in.Bool()) {
                t.width = t.width == 64 ? 48 : 64;
                t.height = t.height == 36 ? 27 : 36;
            } else {
                t.frameDuration = t.frameDuration == kFrame ? kFrame / 2 : kFrame;
            }
            return true;
        default:
            return true;
    }
}

// Whether reading timeline `id` for a parent range [parentStart, rangeEnd) that begins at its
// own time childStart stores a gap past rangeEnd: the gap before a nested segment that starts
// after the range is stored whole, over the parent's later segments. Which records survive
// then depends on the order of the stores, not on the sequence alone, so the segment maps are
// not compared after such an update.
bool GapPastRange(const Draft& d, uint32_t id, int64_t parentStart, int64_t rangeEnd,
                  int64_t childStart) {
    int64_t cursor = parentStart;
    for (const Segment& n : d.At(id).segments) {
        const int64_t mappedStart = parentStart + n.start - childStart;
        const int64_t segStart = std::max(mappedStart, parentStart);
        if (cursor < segStart) {
            if (segStart > rangeEnd)
                return true;
            cursor = segStart;
        }
        const int64_t segEnd = std::min(rangeEnd, parentStart + n.end - childStart);
        if (cursor < segEnd) {
            if (n.content.kind == kNested &&
                GapPastRange(d, n.content.nested, segStart, segEnd,
                             segStart + n.offset - mappedStart - n.content.mediaOffset))
                return true;
            cursor = segEnd;
        }
        if (cursor >= rangeEnd)
            break;
    }
    return false;
}

bool MapsDefined(const Draft& d) {
    for (const Segment& s : d.At(kTopTimeline).segments) {
        if (s.content.kind == kNested &&
            GapPastRange(d, s.content.nested, s.start, s.end, s.offset - s.content.mediaOffset))
            return false;
    }
    return true;
}

// ---- The host sequence of a draft ---------------------------------------------------------

class ModelMaker {
public:
    // `epoch` counts the edits the host hid behind a kept list hash: it is part of every
    // honest top-level list hash, so that none equals a hash served for other content.
    explicit ModelMaker(const Draft& d, int epoch = 0) : d_(d), epoch_(epoch) {}

    // The model; the top-level list hash is `keptHash` when given (the host claims nothing
    // changed), otherwise the honest one.
    std::shared_ptr<const SequenceModel> Make(const std::string& keptHash) {
        for (uint32_t id = kTopTimeline; id <= kLastTimeline; ++id) {
            const Timeline& t = d_.At(id);
            SequenceModel::Timeline mt;
            mt.id = id;
            mt.frameRect[2] = t.width;
            mt.frameRect[3] = t.height;
            mt.frameDuration = t.frameDuration;
            for (const Segment& s : t.segments) {
                SequenceModel::Segment ms;
                ms.start = Ticks(s.start);
                ms.end = Ticks(s.end);
                ms.offset = Ticks(s.offset);
                ms.hash = SegmentHash(t, s);
                ms.root = AddRoot(t, s.content);
                mt.segments.push_back(ms);
            }
            mt.hash = ListHashText(id);
            if (id == kTopTimeline && !keptHash.empty())
                mt.hash = keptHash;
            b_.AddTimeline(std::move(mt));
        }
        return b_.Build();
    }

    // The honest list hash of timeline `id`.
    std::string ListHashText(uint32_t id) {
        const auto known = listHashes_.find(id);
        if (known != listHashes_.end())
            return known->second;
        const Timeline& t = d_.At(id);
        refhost::ContentHash h;
        h.Text("list").U64(id).I64(t.width).I64(t.height).I64(t.frameDuration);
        if (id == kTopTimeline)
            h.I64(epoch_);
        for (const Segment& s : t.segments) {
            const refhost::HashText segment = SegmentHash(t, s);
            h.I64(s.start).I64(s.end).I64(s.offset).Bytes(segment.data(), segment.size());
        }
        const refhost::HashText text = h.Guid();
        return listHashes_[id] = std::string(text.data(), text.size());
    }

private:
    refhost::HashText SegmentHash(const Timeline& t, const Segment& s) {
        const Content& c = s.content;
        refhost::ContentHash h;
        // A tree is cached by segment ID alone, and a top-level segment's tree differs from a
        // nested one's (a host render source, not a subtree): the ID tells them apart.
        h.Text("segment").I64(t.id == kTopTimeline).I64(t.width).I64(t.height).I64(t.frameDuration);
        h.I64(c.kind).I64(c.colour).I64(c.size).I64(c.subtype).I64(c.speed).I64(c.offline);
        h.I64(c.flags).I64(c.effect).I64(c.inputs).I64(c.mediaOffset);
        if (c.kind == kNested)
            h.Text(ListHashText(c.nested)).I64(s.offset).I64(s.end - s.start);
        return h.Guid();
    }

    SequenceModel::NodeIndex Media(const Timeline& t, const Content& c, bool preview) {
        SequenceModel::Node m;
        m.typeName = preview ? "RenderableNodePreviewImpl" : "RenderableNodeMediaImpl";
        m.properties["MediaNode::StreamFrameWidth"] = std::to_string(c.size ? 32 : t.width);
        m.properties["MediaNode::StreamFrameHeight"] = std::to_string(c.size ? 18 : t.height);
        m.properties["MediaNode::StreamPixelAspectRatioNum"] = "1";
        m.properties["MediaNode::StreamPixelAspectRatioDen"] = "1";
        m.properties["MediaNode::StreamFrameRate"] = std::to_string(kFrame);
        m.properties[refhost::kColourProperty] = kColours[c.colour];
        if (c.subtype != 0)
            m.properties["MediaNode::StreamFrameVidSubType"] = std::to_string(kSubtypes[c.subtype]);
        if (c.offline)
            m.properties["MediaNode::MediaIsOffline"] = "1";
        if (c.kind == kNested)
            m.properties["MediaNode::NestedSequenceTimelineID"] = std::to_string(c.nested);
        return b_.AddNode(std::move(m));
    }

    SequenceModel::NodeIndex Clip(const Timeline& t, const Content& c, int variant,
                                  bool preview = false) {
        SequenceModel::Node clip;
        clip.typeName = "RenderableNodeClipImpl";
        Content shown = c;
        shown.colour = (c.colour + variant) % 8;
        clip.inputs.push_back({Media(t, shown, preview), Ticks(c.mediaOffset)});
        if (c.speed != 0)
            clip.properties["ClipNode::ClipSpeed"] = kSpeeds[c.speed];
        return b_.AddNode(std::move(clip));
    }

    SequenceModel::NodeIndex AddRoot(const Timeline& t, const Content& c) {
        SequenceModel::Node root;
        switch (c.kind) {
            case kClip:
            case kNested:
                return WithFlags(Clip(t, c, 0), c);
            case kPreview:
                return WithFlags(Clip(t, c, 0, true), c);
            case kClipEffect: {
                SequenceModel::Node effect;
                effect.typeName = "RenderableNodeEffectImpl";
                effect.properties["EffectNode::FilterMatchName"] = kEffects[c.effect];
                const auto e = b_.AddNode(std::move(effect));
                const auto clip = Clip(t, c, 0);
                b_.NodeAt(clip).operators.push_back(e);
                return WithFlags(clip, c);
            }
            case kTransition:
                root.typeName = "RenderableNodeTransitionImpl";
                root.properties["TransitionNode::TransitionMatchName"] = kEffects[c.effect];
                root.inputs = {{Clip(t, c, 0), 0}, {Clip(t, c, 1), 0}};
                break;
            case kCompositor:
                root.typeName = "RenderableNodeCompositorImpl";
                for (int i = 0; i < std::min(c.inputs, 2); ++i)
                    root.inputs.push_back({Clip(t, c, i), 0});
                break;
            case kMulticam:
                root.typeName = "RenderableNodeMulticamImpl";
                root.properties["MulticamNode::CamerasPerPage"] = "4";
                root.properties["MulticamNode::SelectedTrack"] = std::to_string(c.inputs - 1);
                for (int i = 0; i <= c.inputs; ++i)
                    root.inputs.push_back({Clip(t, c, i), 0});
                break;
            case kNoMedia:
                root.typeName = "RenderableNodeClipImpl";
                break;
            case kDisabled:
                root.typeName = "RenderableNodeDisabledImpl";
                root.inputs.push_back({Clip(t, c, 0), 0});
                break;
            default:
                root.typeName = "RenderableNodeSolidColorImpl";
                root.properties[refhost::kColourProperty] = kColours[c.colour];
                break;
        }
        root.flags = c.flags;
        return b_.AddNode(std::move(root));
    }

    SequenceModel::NodeIndex WithFlags(SequenceModel::NodeIndex node, const Content& c) {
        b_.NodeAt(node).flags = c.flags;
        return node;
    }

    const Draft& d_;
    int epoch_;
    SequenceModel::Builder b_{"<edit oracle>"};
    std::map<uint32_t, std::string> listHashes_;
};

// ---- What a render system answers ---------------------------------------------------------

// {DE54C510-...}, {54C17723-...}, {9E2033EA-...}, {F84121AB-...}, {63265DAD-...}
const zubcore::Guid kRootKinds[] = {
    {0xDE54C510, 0x4466, 0x429C, 0x8C, 0xAF, 0x0C, 0xA2, 0x78, 0x8C, 0xC9, 0xAA},
    {0x54C17723, 0x704E, 0x4AFE, 0x84, 0x69, 0x1B, 0xEC, 0x47, 0x8F, 0xEC, 0x3D},
    {0x9E2033EA, 0xC93E, 0x4C25, 0xA5, 0xA1, 0x3D, 0xF1, 0x28, 0x96, 0xAF, 0x3E},
    {0xF84121AB, 0xF0BD, 0x4F84, 0xA4, 0xC8, 0xFB, 0x42, 0x0D, 0x7F, 0x19, 0x51},
    {0x63265DAD, 0xA344, 0x4EB8, 0x85, 0x9F, 0x19, 0xBC, 0x21, 0x74, 0xFF, 0x07},
};

struct Record {
    bool hole = false;  // no record covers [info.start, next record)
    SegmentInfo info;
    int kinds = 0;  // bit i: the root answers kRootKinds[i]
    zubcore::Guid frameKey;
    const void* identity = nullptr;
};

struct Snapshot {
    zubcore::Guid hash;
    int32_t formatStatus = 0;
    int32_t rect[4] = {0, 0, 0, 0};
    int64_t parNumerator = 0;
    int64_t parDenominator = 0;
    int64_t frameDuration = 0;
    int32_t fieldType = 0;
    int32_t beforeStart = 0;      // GetSegmentInfo(-1)
    std::vector<Record> maps[2];  // plain, detailed
};

std::string GuidText(const zubcore::Guid& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1,
                  g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                  g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

std::string TimeText(int64_t ticks) {
    if (ticks == kOpenEnd)
        return "end";
    if (ticks % kFrame == 0)
        return std::to_string(ticks / kFrame) + "f";
    return std::to_string(ticks) + "t";
}

Record Describe(const SegmentInfo& info) {
    Record r;
    r.info = info;
    if (!info.root)
        return r;
    IRenderNode* root = info.root.Get();
    for (size_t i = 0; i < sizeof kRootKinds / sizeof kRootKinds[0]; ++i) {
        void* out = nullptr;
        if (root->QueryInterface(kRootKinds[i], &out) == 0 && out)
            r.kinds |= 1 << i;
    }
    r.identity = root->GetIdentity();
    RenderRequest request;
    request.time = info.start;
    request.segmentTime = info.offset;
    request.frameRect[2] = request.renderRect[2] = 64;
    request.frameRect[3] = request.renderRect[3] = 36;
    request.pixelAspectRatio = zubmediatypes::PixelAspectRatio(1, 1);
    request.pixelFormat = static_cast<int32_t>(MF::FourCC("bgra"));
    request.frameRate = zubmediatypes::FrameRate(kFrame);
    request.frameDuration = kFrame;
    request.renderID = 1;
    const boost::shared_ptr<FrameStore> store(new FrameStore());
    r.frameKey = root->GetFrameKey(request, store);
    return r;
}

// Every record of one map from time 0 to the open end; uncovered time is probed frame by
// frame up to the end of the sequence's content.
bool Walk(RenderSystem& system, bool detailed, std::vector<Record>* out, std::string* problem) {
    int64_t t = 0;
    bool inHole = false;
    while (out->size() < 400) {
        SegmentInfo info;
        const int32_t status = system.GetSegmentInfo(t, info, detailed);
        if (status == kNotCovered) {
            if (!inHole) {
                Record hole;
                hole.hole = true;
                hole.info.start = t;
                out->push_back(hole);
                inHole = true;
            }
            if (t >= Ticks(2 * kMaxFrames + 64))
                return true;  // uncovered up to the open end
            t += kFrame;
            continue;
        }
        if (status != 0) {
            *problem = "GetSegmentInfo(" + TimeText(t) + ") answered " + std::to_string(status);
            return false;
        }
        if (!(info.start <= t && t < info.end)) {
            *problem = "GetSegmentInfo(" + TimeText(t) + ") gave [" + TimeText(info.start) + ", " +
                       TimeText(info.end) + ")";
            return false;
        }
        inHole = false;
        out->push_back(Describe(info));
        if (info.end == kOpenEnd)
            return true;
        t = info.end;
    }
    *problem = std::string(detailed ? "detailed" : "plain") + " map has more than 400 records";
    return false;
}

bool Observe(RenderSystem& system, Snapshot* s, std::string* problem) {
    s->hash = system.GetSegmentsHash();
    zubmediatypes::PixelAspectRatio par;
    s->formatStatus = system.GetSequenceFormat(s->rect, par, s->frameDuration, s->fieldType);
    if (s->formatStatus != 0 && s->formatStatus != kNoFormat) {
        *problem = "GetSequenceFormat answered " + std::to_string(s->formatStatus);
        return false;
    }
    s->parNumerator = par.GetNumerator();
    s->parDenominator = par.GetDenominator();
    SegmentInfo before;
    s->beforeStart = system.GetSegmentInfo(-1, before, false);
    return Walk(system, false, &s->maps[0], problem) && Walk(system, true, &s->maps[1], problem);
}

std::string RecordText(const Record& r) {
    std::ostringstream o;
    const SegmentInfo& i = r.info;
    if (r.hole)
        return "uncovered from " + TimeText(i.start);
    o << "[" << TimeText(i.start) << ", " << TimeText(i.end) << ") offset " << TimeText(i.offset)
      << " id " << GuidText(i.segmentID) << " preview " << int(i.isPreview) << " native "
      << int(i.nativeRender) << " reserved " << i.reserved << " codec "
      << int(i.matchesSequenceCodec) << " counts " << i.processingCount << "/" << i.geometryCount
      << "/" << i.transitionCount << "/" << i.layerCount << " nested " << i.nestedProcessingCount
      << "/" << i.nestedGeometryCount << "/" << i.nestedTransitionCount << "/" << i.totalLayerCount
      << " hasNested " << int(i.hasNestedSequence) << " skip " << int(i.skip) << " fallback "
      << int(i.hostFallback) << " needsHost " << int(i.needsHostRender) << " flags " << i.flags
      << " root " << (i.root ? "kinds " + std::to_string(r.kinds) : "none") << " key "
      << GuidText(r.frameKey);
    return o.str();
}

// The fields both records must share; `reused`: the actual record's tree is one of an
// earlier update, so it may carry flags 0 and no nested-sequence mark, and its frame key
// comes from the earlier sequence.
// `repeated`: the wanted record's tree is one the fresh system built for an earlier segment
// of the same ID in the same update, which the same rules apply to.
// `preview`: tolerate the known fault of fuzz/regressions/edit_oracle_fuzz/
// reused-nested-preview-native-render: a nested preview segment whose record is made from a
// cached tree reports nativeRender 1, where a build of the same tree reports 0.
bool SameRecord(const Record& want, const Record& got, bool reused, bool repeated, bool identity,
                bool preview) {
    const SegmentInfo& a = want.info;
    const SegmentInfo& b = got.info;
    if (want.hole || got.hole)
        return want.hole == got.hole && a.start == b.start;
    const bool flagsOk =
        a.flags == b.flags || (reused && b.flags == 0) || (repeated && a.flags == 0);
    const bool nestedOk = a.hasNestedSequence == b.hasNestedSequence ||
                          (reused && b.hasNestedSequence == 0) ||
                          (repeated && a.hasNestedSequence == 0);
    const bool nativeOk = a.nativeRender == b.nativeRender ||
                          (preview && a.isPreview && b.isPreview &&
                           ((reused && b.nativeRender) || (repeated && a.nativeRender)));
    reused = reused || repeated;
    return a.start == b.start && a.end == b.end && a.offset == b.offset &&
           a.isPreview == b.isPreview && nativeOk && a.reserved == b.reserved &&
           a.matchesSequenceCodec == b.matchesSequenceCodec &&
           a.processingCount == b.processingCount && a.geometryCount == b.geometryCount &&
           a.transitionCount == b.transitionCount && a.layerCount == b.layerCount &&
           a.nestedProcessingCount == b.nestedProcessingCount &&
           a.nestedGeometryCount == b.nestedGeometryCount &&
           a.nestedTransitionCount == b.nestedTransitionCount &&
           a.totalLayerCount == b.totalLayerCount && nestedOk && a.skip == b.skip &&
           a.hostFallback == b.hostFallback && a.needsHostRender == b.needsHostRender &&
           a.segmentID == b.segmentID && flagsOk &&
           static_cast<bool>(a.root) == static_cast<bool>(b.root) && want.kinds == got.kinds &&
           (reused || want.frameKey == got.frameKey) &&
           (!identity || want.identity == got.identity);
}

std::string MapText(const std::vector<Record>& map) {
    std::string text;
    for (const Record& r : map)
        text += "    " + RecordText(r) + "\n";
    return text;
}

// "" when `got` answers as `want`; otherwise the first difference. `seen`: the roots of
// earlier updates (null for an exact comparison, identities included).
std::string Compare(const Snapshot& want, const Snapshot& got, const std::set<const void*>* seen,
                    bool maps = true, bool preview = true) {
    std::ostringstream o;
    if (want.hash != got.hash)
        o << "segments hash " << GuidText(got.hash) << ", want " << GuidText(want.hash);
    else if (want.formatStatus != got.formatStatus || want.rect[0] != got.rect[0] ||
             want.rect[1] != got.rect[1] || want.rect[2] != got.rect[2] ||
             want.rect[3] != got.rect[3] || want.parNumerator != got.parNumerator ||
             want.parDenominator != got.parDenominator ||
             (want.formatStatus == 0 &&
              (want.frameDuration != got.frameDuration || want.fieldType != got.fieldType)))
        o << "sequence format " << got.formatStatus << " " << got.rect[2] << "x" << got.rect[3]
          << " " << got.frameDuration << ", want " << want.formatStatus << " " << want.rect[2]
          << "x" << want.rect[3] << " " << want.frameDuration;
    else if (want.beforeStart != got.beforeStart)
        o << "GetSegmentInfo(-1) answered " << got.beforeStart << ", want " << want.beforeStart;
    if (!o.str().empty() || !maps)
        return o.str();
    for (int m = 0; m < 2; ++m) {
        const char* name = m ? "detailed" : "plain";
        const std::vector<Record>& a = want.maps[m];
        const std::vector<Record>& b = got.maps[m];
        std::set<const void*> earlier;  // roots of the wanted records before record i
        for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
            if (i >= a.size() || i >= b.size()) {
                o << name << " record " << i << ": " << (i < b.size() ? RecordText(b[i]) : "none")
                  << "\n  want " << (i < a.size() ? RecordText(a[i]) : "none");
                return o.str();
            }
            const bool reused = seen && seen->count(b[i].identity) != 0;
            const bool repeated = seen && a[i].identity && !earlier.insert(a[i].identity).second;
            if (!SameRecord(a[i], b[i], reused, repeated, seen == nullptr, preview)) {
                o << name << " record " << i << (reused ? " (reused tree)" : "") << ": "
                  << RecordText(b[i]) << "\n  want " << RecordText(a[i]) << "\n  " << name
                  << " map:\n"
                  << MapText(b) << "  wanted:\n"
                  << MapText(a);
                return o.str();
            }
        }
    }
    return "";
}

// ---- The oracle ---------------------------------------------------------------------------

const char* const kKindNames[] = {"clip",   "clip+effect", "transition", "compositor", "multicam",
                                  "nested", "no media",    "disabled",   "solid",      "preview"};

// The sequence as a failure shows it: per timeline, its segments in frames.
std::string DraftText(const Draft& d) {
    std::ostringstream o;
    for (const Timeline& t : d.timelines) {
        if (t.id != kTopTimeline && t.segments.empty())
            continue;
        o << "  timeline " << t.id << " " << t.width << "x" << t.height << " "
          << (t.frameDuration == kFrame ? "24" : "48") << " fps:";
        for (const Segment& s : t.segments) {
            o << " [" << s.start << "," << s.end << ")+" << s.offset << " "
              << kKindNames[s.content.kind];
            if (s.content.kind == kNested)
                o << " " << s.content.nested << (s.content.mediaOffset ? "-" : "")
                  << (s.content.mediaOffset ? std::to_string(s.content.mediaOffset) : "");
            if (s.content.speed)
                o << " speed " << kSpeeds[s.content.speed];
            if (s.content.offline)
                o << " offline";
            if (s.content.subtype)
                o << " subtype " << s.content.subtype;
        }
        o << "\n";
    }
    return o.str();
}

struct Stats {
    int inputs = 0;
    int edits[kEditCount] = {};
    int updates = 0;
    int successors = 0;
    int keptHash = 0;
    int reusedRecords = 0;  // records of an incremental system whose tree an earlier update built
    int mapsUndefined = 0;  // updates after which a nested gap ran past its range
};

class Oracle {
public:
    Oracle(const refhost::PluginLibrary& plugin, Stats* stats, bool strict)
        : plugin_(plugin), stats_(stats), strict_(strict) {}

    // "" or what went wrong, with the edits that led there.
    std::string Run(FuzzInput& in) {
        if (stats_)
            ++stats_->inputs;
        Draft d;
        for (uint32_t id = kLastTimeline; id >= kTopTimeline; --id)
            DrawSegments(in, d.At(id), 0, id == kTopTimeline ? kMaxFrames : kMaxFrames / 2);
        alternate_ = in.Bool();
        codec_ = in.Pick(kCodecs);

        refhost::Host host;
        host.SetCallLogLimit(0);
        std::string topHash = Serve(host, d, "");
        host.Install();
        plugin_.Initialize(host.BasicSuite());
        std::string failure = Edits(in, host, d, topHash);
        current_.reset();
        last_ = Snapshot();
        held_.clear();
        plugin_.Terminate();
        if (failure.empty()) {
            for (const std::string& problem : host.HandleProblems())
                failure += "host handle problem: " + problem + "\n";
        }
        host.Uninstall();
        return failure.empty() ? failure : log_ + failure;
    }

private:
    std::string Serve(refhost::Host& host, const Draft& d, const std::string& kept) {
        epoch_ += kept.empty() ? 0 : 1;
        ModelMaker maker(d, epoch_);
        host.SetModel(maker.Make(kept));
        return kept.empty() ? maker.ListHashText(kTopTimeline) : kept;
    }

    boost::shared_ptr<RenderSystem> Create(const boost::shared_ptr<RenderSystem>& previous) {
        return plugin_.CreateRenderSystem(static_cast<int>(kTopTimeline), alternate_, nullptr,
                                          codec_, previous);
    }

    // Holds every root the incremental systems gave, so that no identity is ever reused by a
    // new object.
    void Hold(const Snapshot& s) {
        for (const std::vector<Record>& map : s.maps) {
            for (const Record& r : map) {
                if (r.identity && seen_.insert(r.identity).second)
                    held_.push_back(r.info.root);
            }
        }
    }

    std::string Check(bool sameAsBefore, const Snapshot& before, bool maps) {
        Snapshot got;
        std::string problem;
        if (!Observe(*current_, &got, &problem))
            return problem;
        std::string diff;
        if (sameAsBefore) {
            diff = Compare(before, got, nullptr);
            if (!diff.empty())
                diff = "unchanged list hash, yet the answers changed: " + diff;
        } else {
            const boost::shared_ptr<RenderSystem> fresh = Create({});
            Snapshot want;
            if (!Observe(*fresh, &want, &problem))
                return "fresh system: " + problem;
            diff = Compare(want, got, &seen_, maps, !strict_);
            if (!maps && stats_)
                ++stats_->mapsUndefined;
        }
        if (!diff.empty())
            return diff;
        if (stats_) {
            for (const Record& r : got.maps[0])
                stats_->reusedRecords += r.identity && seen_.count(r.identity) ? 1 : 0;
        }
        Hold(got);
        last_ = got;
        return "";
    }

    std::string Edits(FuzzInput& in, refhost::Host& host, Draft& d, std::string topHash) {
        current_ = Create({});
        log_ = "sequence:\n" + DraftText(d);
        std::string failure = Check(false, last_, MapsDefined(d));
        if (!failure.empty())
            return "first update: " + failure;
        for (int step = 0; step < 24 && in.Remaining() > 0; ++step) {
            const int edit = static_cast<int>(in.Range(0, kEditCount - 1));
            Draft edited = d;
            if (!ApplyEdit(in, edited, edit))
                continue;
            d = edited;
            const bool keep = in.Range(0, 4) == 0;
            topHash = Serve(host, d, keep ? topHash : "");
            const int how = static_cast<int>(in.Range(0, 3));
            log_ += std::string("edit ") + kEditNames[edit] + (keep ? ", list hash kept" : "") +
                    (how == 3   ? ", successor render system"
                     : how == 2 ? ", two updates"
                                : "") +
                    "\n" + DraftText(d);
            if (stats_) {
                ++stats_->edits[edit];
                stats_->keptHash += keep;
            }
            bool same = keep;
            if (how == 3) {
                // A successor reads the whole list: its own hash starts empty.
                current_ = Create(current_);
                same = false;
                if (stats_)
                    ++stats_->successors;
            } else {
                const int32_t status = current_->UpdateTimeline();
                if (status != 0)
                    return "UpdateTimeline answered " + std::to_string(status);
                if (stats_)
                    ++stats_->updates;
            }
            const Snapshot before = last_;
            failure = Check(same, before, MapsDefined(d));
            if (failure.empty() && how == 2) {
                if (current_->UpdateTimeline() != 0)
                    return "second UpdateTimeline failed";
                failure = Check(true, last_, true);
                if (!failure.empty())
                    failure = "second update: " + failure;
            }
            if (!failure.empty())
                return failure;
        }
        return "";
    }

    const refhost::PluginLibrary& plugin_;
    Stats* stats_;
    bool strict_;
    bool alternate_ = false;
    uint32_t codec_ = 0;
    boost::shared_ptr<RenderSystem> current_;
    Snapshot last_;
    std::set<const void*> seen_;
    std::vector<InterfaceRef<IRenderNode>> held_;
    std::string log_;
    int epoch_ = 0;
};

}  // namespace editoracle

/// Runs the edit oracle over one input: "" when every answer agreed, otherwise the edits
/// applied and the first difference. `strict`: without the known-fault tolerance of
/// SameRecord.
inline std::string RunEditOracle(const refhost::PluginLibrary& plugin, const uint8_t* data,
                                 size_t size, editoracle::Stats* stats = nullptr,
                                 bool strict = false) {
    FuzzInput in(data, size);
    editoracle::Oracle oracle(plugin, stats, strict);
    return oracle.Run(in);
}

}  // namespace kilnfuzz
