// The per-sequence timeline: the sequence's video segments in time order, a render tree for
// each, and the sequence's frame format, read from the host and kept up to date by
// UpdateTimeline. Queries are answered from the segment store without host traffic.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "IRenderNode.h"
#include "Kelp/InterfaceRef.h"
#include "Kelp/KelpUnknown.h"
#include "RenderRequirements.h"
#include "SegmentInfo.h"
#include "Timeline/SegmentStore.h"
#include "Timeline/SharedMutex.h"
#include "Timeline/TreeBuilder.h"
#include "Timeline/TreeCache.h"
#include "zubcore/Guid.h"
#include "zubcore/ImmutableString.h"
#include "zubcore/RecursiveMutex.h"
#include "zubmediatypes/PixelAspectRatio.h"
#include "zubmediatypes/TickTime.h"

class VideoNode;
class VideoSegmentList;

/// Coordinates the segment store, the tree cache and the tree builder: an update reads the
/// host's segment lists, reuses cached trees or builds new ones, and stores the records.
class Timeline {
public:
    using CreateNodeFunction = TreeBuilder::CreateNodeFunction;
    using CanCreateNodeFunction = TreeBuilder::CanCreateNodeFunction;

    /// Stores the arguments, fills the media subtype sets from `sequenceCodec`, starts from the
    /// tree cache and gap node of `predecessor` (may be empty), and, when `timelineID` is not
    /// 0, registers it as a plug-in instance ID and runs a first update (result not reported).
    Timeline(int32_t timelineID, bool alternateAcquire, const char* acquireQualifier,
             uint32_t sequenceCodec, const boost::shared_ptr<void>& renderContext,
             const boost::shared_ptr<Timeline>& predecessor, const CreateNodeFunction& createNode,
             const CanCreateNodeFunction& canCreateNode);
    /// Unregisters the instance ID and releases every node and tree held.
    ~Timeline();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    /// Reads the sequence from the host and brings the store up to date. 0, or the failure
    /// code of the update (kResultFailure when there is no timeline ID); a failure clears the
    /// segments hash so that the next update reads everything again.
    int32_t UpdateTimeline();
    /// The hash of the top-level segment list as last read; all zero when not read.
    zubcore::Guid GetSegmentsHash();
    /// 0 and a copy of the record covering `time` (from the nested-overlaid map when
    /// `detailed`), or kResultNoSegment (11) with `out` untouched.
    int32_t GetSegmentInfo(zubmediatypes::TickTime time, SegmentInfo& out, bool detailed);
    /// 0 and the format of the sequence last read (frame rectangle as left, top, right,
    /// bottom), or kResultNoSequenceFormat (99) with the outputs untouched.
    int32_t GetSequenceFormat(int32_t* frameRect, zubmediatypes::PixelAspectRatio& pixelAspectRatio,
                              int64_t& frameDuration, int32_t& fieldType);

    /// Reads the segment list of `timelineID` into the store: at top level the whole
    /// sequence, otherwise a nested sequence whose time `childStart` plays at `parentStart`
    /// and which is cut at `rangeEnd`. Nested segments are merged into `parentRecord` and
    /// handed to `receiver` when it offers the nested-timeline interface. 0 on success or
    /// when the host hands out no list; negative on failure.
    int32_t AddSegmentsForTimelineID(int32_t timelineID, int64_t parentStart, int64_t rangeEnd,
                                     int64_t childStart, bool topLevel, SegmentInfo& parentRecord,
                                     InterfaceRef<IRenderNode>& receiver);

private:
    friend class TimelineTestAccess;

    using FrameRectValue = std::array<int32_t, 4>;

    // ---- store (Timeline.cpp)
    void StoreSegment(SegmentInfo& record, const InterfaceRef<IRenderNode>& root, bool needsHost,
                      bool built, bool topLevel);
    RenderRequirements MakeRequirements() const;

    // ---- updates (TimelineUpdate.cpp)
    struct NestedRead;
    // `recording` takes down what the range reads from the host; with `replay`, the range's
    // segments are taken from it instead of being read.
    int64_t AddSegmentRange(int32_t count, VideoSegmentList& list, int64_t childStart,
                            int64_t parentStart, int64_t rangeEnd, bool topLevel,
                            SegmentInfo& parentRecord, InterfaceRef<IRenderNode>& receiver,
                            NestedRead* recording = nullptr, const NestedRead* replay = nullptr);
    // Reads the flattened nested sequence of the top-level segment [start, end) again from
    // what `read` took down, when the host's hash of the nested list is still the one it read
    // then and the sequence's format is the one it was built in: the stores, the tree reuse
    // and the trace are those of building the segment. False (nothing stored) when the
    // segment must be built.
    bool ReplayNestedRead(NestedRead& read, int64_t start, int64_t end);
    // Whether AddSegments would take a cached tree for the segment.
    bool HasTreeFor(const zubcore::Guid& segmentID, int64_t duration) const;
    // The check pass of a replay: whether the store holds `expected` at the check cursor, or
    // the record the nested segment would be stored as.
    void CheckStored(const SegmentInfo& expected);
    void CheckNestedSegment(int64_t start, int64_t offset, int64_t end,
                            const zubcore::Guid& segmentID);
    void StoreGap(int64_t gapStart, int64_t gapEnd, bool topLevel);
    void AddSegments(VideoSegmentList& list, int64_t start, int64_t offset, int64_t end,
                     int64_t hostStart, int64_t hostOffset, int64_t hostEnd,
                     const zubcore::Guid& segmentID, bool topLevel, int32_t index,
                     SegmentInfo& parentRecord, InterfaceRef<IRenderNode>& receiver);
    // BuildAndStoreSegment for segment `index` of the top-level list, taking down the nested
    // list its tree reads when it is a flattened nested sequence.
    void BuildTopLevelSegment(VideoSegmentList& list, int32_t index, int64_t start, int64_t end,
                              int64_t offset, const zubcore::Guid& segmentID, CachedTree& info);
    void BuildAndStoreSegment(const boost::shared_ptr<VideoNode>& root, int64_t start, int64_t end,
                              int64_t offset, bool topLevel, const zubcore::Guid& segmentID,
                              CachedTree& info);

    zubcore::RecursiveMutex mutex_;
    SegmentStore store_;
    TreeCache trees_;
    std::deque<FrameRectValue> frameRects_;
    std::deque<int64_t> frameDurations_;
    std::deque<zubmediatypes::PixelAspectRatio> pixelAspectRatios_;
    std::deque<int32_t> fieldTypes_;
    int32_t timelineID_ = 0;
    InterfaceRef<KelpUnknown> instanceRef_;
    zubcore::Guid segmentsHash_;
    bool alternateAcquire_ = false;
    const char* acquireQualifier_ = nullptr;
    boost::shared_ptr<void> renderContext_;
    TreeBuilder builder_;

    // Guards against host trees that never end: the timelines being read on the current
    // path (a sequence that contains itself). Touched only under `mutex_`.
    std::vector<int32_t> readPath_;
    // Set when the running top-level update dropped a segment it could not build.
    bool droppedSegment_ = false;

    // What a top-level segment whose tree is a flattened nested sequence took from the host
    // to build: the format it was built in, the nested list it read (its hash, its format and
    // every segment it read) and where that list was played. Kept with the segment, so that
    // while neither the segment nor the nested list's hash changes, an update takes the nested
    // segments from here instead of the host.
    struct NestedRead {
        struct Segment {
            bool read = false;
            int64_t start = 0;
            int64_t end = 0;
            int64_t offset = 0;
            zubcore::Guid segmentID;
        };
        FrameRectValue parentFrameRect{};
        int64_t parentFrameDuration = 0;
        zubmediatypes::PixelAspectRatio parentPixelAspectRatio;
        int32_t parentFieldType = 0;
        int32_t timelineID = 0;
        int64_t parentStart = 0;
        int64_t rangeEnd = 0;
        int64_t childStart = 0;
        int32_t buildDepth = 0;
        zubcore::Guid listHash;  // all zero: not known
        int32_t count = 0;
        FrameRectValue frameRect{};
        int64_t frameDuration = 0;
        zubmediatypes::PixelAspectRatio pixelAspectRatio;
        int32_t fieldType = 0;
        std::vector<Segment> segments;
        int32_t reads = 0;     // nested lists read for the segment's tree, directly
        bool complete = true;  // false when a read stopped short
        bool skipped = false;  // the segment's own record was not stored, and it has no tree
    };
    NestedRead* recording_ = nullptr;
    // How a replayed nested read treats the store: as a read does (Store), only comparing
    // what a read would store with what stands there (Check), or leaving it as it is while
    // the trees are kept (KeepStore).
    enum class NestedPass { Store, Check, KeepStore };
    NestedPass nestedPass_ = NestedPass::Store;
    bool checkFailed_ = false;
    int64_t checkCursor_ = 0;
    std::vector<std::pair<zubcore::Guid, const CachedTree*>> checkPending_;

    // The top-level list as the last committed update read it, index by index, and as the
    // running one reads it: a segment read as it was is taken without parsing its hash text
    // again, and its tree is kept through the cache entry found for it last time (`tree`,
    // null when unknown) instead of a search of the cache.
    struct ListEntry {
        // What the segment is compared by, first.
        int64_t start = 0;
        int64_t end = 0;
        int64_t offset = 0;
        char hash[36] = {};
        // Whether the store still holds the record the update stored for the segment (or
        // found unchanged), with `tree` holding its tree, as the update left them; the same
        // for the gap the update stored before the segment, from `gapStart` to the
        // segment's start.
        bool known = false;
        bool gapKnown = false;
        zubcore::Guid segmentID;
        TreeCache::Node* tree = nullptr;
        std::unique_ptr<NestedRead> nested;
        int64_t gapStart = 0;
    };
    struct KnownGap {
        int64_t start = 0;
        int64_t end = 0;
        bool known = false;
    };
    // The entry of previousList_ that reads exactly as segment `index` of the top-level list
    // does now, or null.
    ListEntry* FindPreviousEntry(int32_t index, int64_t start, int64_t end, int64_t offset,
                                 const char* hash);
    std::vector<ListEntry> previousList_;
    std::vector<ListEntry> nextList_;
    // Whether the running update writes its entries over previousList_'s (entries before
    // listPosition_ are its own) or into nextList_.
    bool inPlace_ = false;
    size_t listPosition_ = 0;
    ListEntry& NewListEntry() {
        if (inPlace_)
            return previousList_[listPosition_++];
        nextList_.emplace_back();
        return nextList_.back();
    }
    ListEntry& CurrentListEntry() {
        return inPlace_ ? previousList_[listPosition_ - 1] : nextList_.back();
    }
    // previousList_'s index of the running update's segment 0, as far as the last match tells.
    ptrdiff_t listShift_ = 0;
    // From AddSegmentRange to the top-level AddSegments it calls and back.
    TreeCache::Node* treeHint_ = nullptr;
    TreeCache::Node* treeKept_ = nullptr;
    bool treeKnown_ = false;
    // Set by AddSegmentRange when the top-level segment's record and tree are known to stand
    // as the last update left them (nothing this update changed reaches them), so that
    // AddSegments needs neither the store nor the record.
    bool segmentKnown_ = false;
    // The gap after the last segment, as the last update and the running one left it.
    KnownGap trailingGap_;
    KnownGap nextTrailingGap_;

    // What a top-level update changed in the store so far: the highest key of a change, and
    // the end of the records it has found or stored that may be known. A change outside an
    // update forgets what is known.
    bool updating_ = false;
    int64_t changedUpTo_ = 0;
    int64_t knownUpTo_ = 0;
    void Changed(int64_t low, int64_t high);

    // Lookups take only a shared hold of `storeMutex_`, so that lookups from many threads do
    // not queue behind one another. A top-level update holds `storeMutex_` exclusively for
    // its whole run, so lookups still wait for a running update; `storeWriter_` lets the
    // updating thread look up re-entrantly.
    SharedMutex storeMutex_;
    std::atomic<std::thread::id> storeWriter_{};
};
