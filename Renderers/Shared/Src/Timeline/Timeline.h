// The per-sequence segment store: the sequence's video segments in time order, a render tree
// for each, and the sequence's frame format, read from the host and kept up to date by
// UpdateTimeline. Queries are answered from the store without host traffic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "IRenderNode.h"
#include "Kelp/InterfaceRef.h"
#include "Kelp/KelpUnknown.h"
#include "RenderRequirements.h"
#include "SegmentInfo.h"
#include "Timeline/SharedMutex.h"
#include "zubcore/Guid.h"
#include "zubcore/ImmutableString.h"
#include "zubcore/RecursiveMutex.h"
#include "zubcore/SmallBlockAllocator.h"
#include "zubmediatypes/PixelAspectRatio.h"
#include "zubmediatypes/TickTime.h"

class VideoNode;
class VideoMediaNode;
class VideoSegmentList;

/// A render tree kept for reuse, with the statistics of the segment it was built for.
struct CachedTree {
    int32_t layerCount = 0;
    int32_t processingCount = 0;
    int32_t geometryCount = 0;
    int32_t transitionCount = 0;
    int32_t totalLayerCount = 0;
    int32_t nestedProcessingCount = 0;
    int32_t nestedGeometryCount = 0;
    int32_t nestedTransitionCount = 0;
    uint8_t built = 1;  ///< the tree was built natively (no host fallback node)
    uint8_t needsHostRender = 0;
    uint8_t isPreview = 0;
    uint8_t matchesSequenceCodec = 1;
    InterfaceRef<IRenderNode> root;
    uint8_t hasNestedSequence = 0;
    int64_t duration = 0;  ///< end - start of the segment the tree was built for
};

class Timeline {
public:
    /// The factory's creator: a node of the named type initialised for `node`, or empty.
    using CreateNodeFunction = boost::function<InterfaceRef<IRenderNode>(
        const zubcore::ImmutableString& typeName, const boost::shared_ptr<VideoNode>& node,
        const RenderRequirements& requirements, bool& needsHostRender)>;
    /// The factory's predicate: whether a node type is registered.
    using CanCreateNodeFunction = boost::function<bool(const zubcore::ImmutableString& typeName)>;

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

    template <class K, class V, class Less = std::less<K>>
    using Map = std::map<K, V, Less, zubcore::SmallBlockStdAllocator<std::pair<const K, V>>>;
    using SegmentMap = Map<int64_t, SegmentInfo>;
    // Segment hashes need no order, and every update looks up each of its segments here.
    struct GuidHash {
        size_t operator()(const zubcore::Guid& guid) const noexcept {
            uint64_t h = static_cast<uint64_t>(guid.LowWord()) * 0x9E3779B97F4A7C15ULL;
            h ^= static_cast<uint64_t>(guid.HighWord()) + 0x632BE59BD9B4E019ULL + (h << 6) +
                 (h >> 2);
            h ^= h >> 29;
            return static_cast<size_t>(h * 0xBF58476D1CE4E5B9ULL);
        }
    };
    using TreeCacheMap = std::unordered_map<
        zubcore::Guid, CachedTree, GuidHash, std::equal_to<zubcore::Guid>,
        zubcore::SmallBlockStdAllocator<std::pair<const zubcore::Guid, CachedTree>>>;
    using SubtypeSet =
        std::set<int32_t, std::less<int32_t>, zubcore::SmallBlockStdAllocator<int32_t>>;
    using FrameRectValue = std::array<int32_t, 4>;

    // ---- store (Timeline.cpp)
    void FillSubtypeSets(uint32_t sequenceCodec);
    static SegmentMap::iterator OverlapBegin(SegmentMap& map, int64_t a, int64_t b);
    void RemoveOverlap(SegmentMap& map, int64_t a, int64_t b);
    static const SegmentInfo* Find(const SegmentMap& map, int64_t time);
    // The entry whose record covers `time`, or the map's end.
    static SegmentMap::const_iterator FindEntry(const SegmentMap& map, int64_t time);
    // The lookup arrays of one map: the start and the record of every entry in key order, in
    // runs of kIndexStride with each run's starts beside its records, and the first start of
    // every run. A lookup searches the short array first, which stays in the processor's
    // caches, and then the one run, which takes few memory reads.
    static constexpr size_t kIndexStride = 32;
    struct IndexRun {
        int64_t starts[kIndexStride];
        const SegmentInfo* records[kIndexStride];
    };
    struct SegmentIndex {
        std::vector<IndexRun> runs;
        std::vector<int64_t> runStarts;
        size_t count = 0;
    };
    static const SegmentInfo* Find(const SegmentIndex& index, int64_t time);
    void RebuildIndexes();
    void StoreSegment(SegmentInfo& record, const InterfaceRef<IRenderNode>& root, bool needsHost,
                      bool built, bool topLevel);
    void OverlayDetailed(const SegmentInfo& record);
    static void MergeDetailed(SegmentInfo& existing, const SegmentInfo& added);
    RenderRequirements MakeRequirements() const;

    // ---- updates (TimelineUpdate.cpp)
    int64_t AddSegmentRange(int32_t count, VideoSegmentList& list, int64_t childStart,
                            int64_t parentStart, int64_t rangeEnd, bool topLevel,
                            SegmentInfo& parentRecord, InterfaceRef<IRenderNode>& receiver);
    void StoreGap(int64_t gapStart, int64_t gapEnd, bool topLevel);
    void AddSegments(VideoSegmentList& list, int64_t start, int64_t offset, int64_t end,
                     int64_t hostStart, int64_t hostOffset, int64_t hostEnd,
                     const zubcore::Guid& segmentID, bool topLevel, int32_t index,
                     SegmentInfo& parentRecord, InterfaceRef<IRenderNode>& receiver);
    void BuildAndStoreSegment(const boost::shared_ptr<VideoNode>& root, int64_t start, int64_t end,
                              int64_t offset, bool topLevel, const zubcore::Guid& segmentID,
                              CachedTree& info);
    bool IsSegmentUnchanged(int64_t start, int64_t offset, int64_t end,
                            const zubcore::Guid& segmentID, CachedTree& info);
    // Whether `segments` and `detailedSegments` both hold exactly the top-level gap record
    // [gapStart, gapEnd) that StoreGap would store.
    bool IsGapUnchanged(int64_t gapStart, int64_t gapEnd) const;
    // The pending cache's tree for `segmentID` (in the pending map or carried for it), or
    // null. Trees kept only for unchanged segments are not in the pending cache.
    const CachedTree* FindPending(const zubcore::Guid& segmentID) const;
    // The previous generation's tree for `segmentID` (in `treeCache` or carried), or null.
    const CachedTree* FindPrevious(const zubcore::Guid& segmentID) const;
    // Puts `info` into the pending cache under `segmentID`, replacing any entry there. When
    // `fromOld` (the tree is kept from the previous generation) and the previous generation
    // holds the same entry, its node is carried over instead of a copy being allocated.
    void PutPending(const zubcore::Guid& segmentID, const CachedTree& info, bool fromOld);
    // Keeps the tree of an unchanged segment for the next generation of the cache, unless
    // the pending cache has an entry for `segmentID`, which wins.
    void KeepUnchanged(const zubcore::Guid& segmentID, const CachedTree& info);

    // ---- tree construction (TimelineBuild.cpp); each reports the node built, whether it
    // was built natively (`ok`) and whether the host must render part of it (`needsHost`).
    int32_t BuildSegmentTree(const boost::shared_ptr<VideoNode>& root, bool topLevel,
                             SegmentInfo& record, InterfaceRef<IRenderNode>& node, bool& ok,
                             bool& needsHost);
    void EnsureGapNode(const RenderRequirements& requirements);
    int32_t BuildNode(const boost::shared_ptr<VideoNode>& videoNode,
                      RenderRequirements requirements, SegmentInfo& record,
                      InterfaceRef<IRenderNode>& node, bool& ok, bool& needsHost);
    int32_t BuildClip(const boost::shared_ptr<VideoNode>& clip, RenderRequirements requirements,
                      SegmentInfo& record, InterfaceRef<IRenderNode>& node, bool& ok,
                      bool& needsHost);
    int32_t BuildCompositor(const boost::shared_ptr<VideoNode>& compositor,
                            RenderRequirements requirements, SegmentInfo& record,
                            InterfaceRef<IRenderNode>& node, bool& ok, bool& needsHost);
    int32_t BuildTransition(const boost::shared_ptr<VideoNode>& transition,
                            RenderRequirements requirements, SegmentInfo& record,
                            InterfaceRef<IRenderNode>& node, bool& ok, bool& needsHost);
    int32_t BuildEffect(const boost::shared_ptr<VideoNode>& effect, RenderRequirements requirements,
                        SegmentInfo& record, InterfaceRef<IRenderNode>& node, bool& ok,
                        bool& needsHost);
    int32_t BuildMedia(const boost::shared_ptr<VideoMediaNode>& media,
                       RenderRequirements requirements, SegmentInfo& record,
                       InterfaceRef<IRenderNode>& node, bool& ok, bool& needsHost);
    int32_t BuildPreview(const boost::shared_ptr<VideoMediaNode>& preview,
                         RenderRequirements requirements, SegmentInfo& record,
                         InterfaceRef<IRenderNode>& node, bool& ok, bool& needsHost);
    int32_t BuildDisabled(const boost::shared_ptr<VideoNode>& disabled,
                          RenderRequirements requirements, SegmentInfo& record,
                          InterfaceRef<IRenderNode>& node, bool& ok, bool& needsHost);
    int32_t BuildMultiCam(const boost::shared_ptr<VideoNode>& multicam,
                          RenderRequirements requirements, SegmentInfo& record,
                          InterfaceRef<IRenderNode>& node, bool& ok, bool& needsHost);
    int32_t BuildAdjustment(const boost::shared_ptr<VideoNode>& adjustment,
                            RenderRequirements requirements, SegmentInfo& record,
                            InterfaceRef<IRenderNode>& node, bool& ok, bool& needsHost);
    int32_t ApplyOperator(const boost::shared_ptr<VideoNode>& op, int32_t index,
                          const boost::shared_ptr<VideoNode>& clip,
                          const InterfaceRef<IRenderNode>& input, SegmentInfo& record,
                          RenderRequirements requirements, InterfaceRef<IRenderNode>& output,
                          bool& ok, bool& needsHost);
    int32_t ApplyAdjustmentOperator(const boost::shared_ptr<VideoNode>& op, int32_t index,
                                    const boost::shared_ptr<VideoNode>& clip,
                                    const InterfaceRef<IRenderNode>& input, SegmentInfo& record,
                                    const RenderRequirements& requirements,
                                    InterfaceRef<IRenderNode>& output, bool& ok, bool& needsHost);
    void BuildHostSubtree(const boost::shared_ptr<VideoNode>& videoNode,
                          const RenderRequirements& requirements, InterfaceRef<IRenderNode>& node,
                          bool& ok, bool& needsHost);

    zubcore::RecursiveMutex mutex;
    SegmentMap segments;
    SegmentMap detailedSegments;
    TreeCacheMap treeCache;
    TreeCacheMap* pendingTreeCache = nullptr;
    // During a top-level update, the entries of `treeCache` that go on unchanged into the
    // next generation, moved here node and all. For lookups of the previous generation they
    // count as entries of `treeCache`, whose value they still have; those in `pendingCarried`
    // count as entries of the pending cache too (which never holds the same key), the others
    // are kept for unchanged segments only. `keptTrees` holds the trees kept for unchanged
    // segments that the previous generation does not hold as they are. All three are spliced
    // into the new cache at the end (no key is in two of them) and are empty outside updates.
    TreeCacheMap carriedTrees;
    std::unordered_set<zubcore::Guid, GuidHash, std::equal_to<zubcore::Guid>,
                       zubcore::SmallBlockStdAllocator<zubcore::Guid>>
        pendingCarried;
    TreeCacheMap keptTrees;
    SubtypeSet matchingSubtypes;
    SubtypeSet hostOnlySubtypes;
    SubtypeSet rawSubtypes;
    std::deque<FrameRectValue> frameRects;
    std::deque<int64_t> frameDurations;
    std::deque<zubmediatypes::PixelAspectRatio> pixelAspectRatios;
    std::deque<int32_t> fieldTypes;
    InterfaceRef<IRenderNode> gapNode;
    int32_t timelineID = 0;
    InterfaceRef<KelpUnknown> instanceRef;
    zubcore::Guid segmentsHash;
    bool alternateAcquire = false;
    const char* acquireQualifier = nullptr;
    boost::shared_ptr<void> renderContext;
    CreateNodeFunction createNode;
    CanCreateNodeFunction canCreateNode;

    // Guards against host trees that never end: the timelines being read on the current
    // path (a sequence that contains itself) and the depth of the node walk. Touched only
    // under `mutex`.
    std::vector<int32_t> readPath;
    int32_t buildDepth = 0;
    // Set when the running top-level update dropped a segment it could not build.
    bool droppedSegment = false;
    // The record of `segments` that the last unchanged check found, or the map's end. An
    // update reads its segments in time order, so the next check looks just after it first.
    // Dropped whenever records are erased.
    SegmentMap::const_iterator unchangedHint;

    // Lookups search a sorted array of each map (a binary search over contiguous entries
    // instead of a walk through scattered tree nodes) and take only a shared hold of
    // `storeMutex`, so that lookups from many threads do not queue behind one another. A
    // top-level update holds `storeMutex` exclusively for its whole run, so lookups still
    // wait for a running update; `storeWriter` lets the updating thread look up re-entrantly.
    // The arrays are rebuilt at the end of an update, or by the next lookup when the maps
    // changed outside one (`indexStale`).
    SegmentIndex segmentIndex;
    SegmentIndex detailedIndex;
    bool indexStale = true;
    SharedMutex storeMutex;
    std::atomic<std::thread::id> storeWriter{};
};

/// How deep the node walk of one update may go before the segment being built fails.
constexpr int32_t kMaxBuildDepth = 256;
