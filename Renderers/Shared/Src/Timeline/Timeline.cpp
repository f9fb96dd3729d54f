// Timeline object, its segment store and the queries answered from it.
#include "Timeline/Timeline.h"

#include <algorithm>
#include <iterator>

#include "HostResults.h"
#include "ML/InstanceIDMap.h"
#include "RenderNodes/NodeTypeNames.h"

namespace {

// Media subtypes are four-character codes, most significant byte first.
constexpr int32_t Code(uint32_t value) {
    return static_cast<int32_t>(value);
}

struct CodecRow {
    uint32_t codecs[4];
    uint32_t matching[6];
};

// Sequence codec -> subtypes whose media plays without conversion; 0 ends a list.
constexpr CodecRow kCodecTable[] = {
    {{0x64766370, 0x64737670}, {0x64737670, 0x64766370, 0x64737664}},
    {{0x64767035}, {0x64737670, 0x64766370, 0x64737664, 0x64767035}},
    {{0x6473766E, 0x64766320, 0x64737632, 0x70723234},
     {0x6473766E, 0x64766320, 0x64737632, 0x70723234, 0x64737664}},
    {{0x64766E35}, {0x6473766E, 0x64766320, 0x64737632, 0x70723234, 0x64737664, 0x64766E35}},
    {{0x64766E31}, {0x64766E31, 0x64766836}},
    {{0x64767031}, {0x64767031, 0x64766835}},
    {{0x64766E37, 0x64767037}, {0x64766E37, 0x64767037, 0x64766870}},
    {{0x32767579, 0x32567579, 0x55595659}, {0x32767579, 0x59565955, 0x32567579}},
    {{0x4D50494E}, {0x4D504547}},
    {{0x76323130}, {0x76323130, 0x30313276}},
};

int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

Timeline::Timeline(int32_t timelineID, bool alternateAcquire, const char* acquireQualifier,
                   uint32_t sequenceCodec, const boost::shared_ptr<void>& renderContext,
                   const boost::shared_ptr<Timeline>& predecessor,
                   const CreateNodeFunction& createNode, const CanCreateNodeFunction& canCreateNode)
    : timelineID(timelineID),
      alternateAcquire(alternateAcquire),
      acquireQualifier(acquireQualifier),
      renderContext(renderContext),
      createNode(createNode),
      canCreateNode(canCreateNode) {
    unchangedHint = segments.end();
    FillSubtypeSets(sequenceCodec);

    if (predecessor && predecessor.get() != this) {
        // The predecessor may still be serving its own render system.
        zubcore::RecursiveMutexLock lock(predecessor->mutex, "Timeline::Timeline");
        treeCache = predecessor->treeCache;
        gapNode = predecessor->gapNode;
    }

    if (timelineID != 0) {
        ML::AddPluginInstanceIDRef(timelineID);
        try {
            instanceRef = ML::GetRefFromCallbackInstanceID(timelineID);
            UpdateTimeline();
        } catch (...) {
            // The destructor will not run: give back the registration taken above.
            ML::RemoveIDFromInstanceIDMap(timelineID);
            throw;
        }
    }
}

Timeline::~Timeline() {
    if (timelineID != 0)
        ML::RemoveIDFromInstanceIDMap(timelineID);
    canCreateNode.clear();
    createNode.clear();
    renderContext.reset();
    instanceRef.Reset();
    gapNode.Reset();
    // The queues, sets and maps (and every root and cached tree with them) go with the
    // members, in reverse order of declaration; the mutex last.
}

void Timeline::FillSubtypeSets(uint32_t sequenceCodec) {
    hostOnlySubtypes.insert(Code(0x444C594D));
    rawSubtypes.insert(Code(0x52454443));
    rawSubtypes.insert(Code(0x52415720));

    for (const CodecRow& row : kCodecTable) {
        const auto last = std::find(std::begin(row.codecs), std::end(row.codecs), 0u);
        if (sequenceCodec == 0 || std::find(std::begin(row.codecs), last, sequenceCodec) == last)
            continue;
        for (uint32_t code : row.matching)
            if (code != 0)
                matchingSubtypes.insert(Code(code));
        return;
    }
    matchingSubtypes.insert(Code(sequenceCodec));
}

// ---- store

Timeline::SegmentMap::iterator Timeline::OverlapBegin(SegmentMap& map, int64_t a, int64_t b) {
    auto first = map.lower_bound(a);
    if (first != map.begin()) {
        auto before = std::prev(first);
        if (before->second.end > a)
            first = before;
    }
    if (first == map.end() || first->second.start >= b)
        return map.lower_bound(b);
    return first;
}

void Timeline::RemoveOverlap(SegmentMap& map, int64_t a, int64_t b) {
    auto first = OverlapBegin(map, a, b);
    auto last = map.lower_bound(b);
    if (first == last)
        return;
    map.erase(first, last);
    indexStale = true;
    if (&map == &segments)
        unchangedHint = segments.end();
}

Timeline::SegmentMap::const_iterator Timeline::FindEntry(const SegmentMap& map, int64_t time) {
    auto after = map.upper_bound(time);
    if (after == map.begin())
        return map.end();
    const auto candidate = std::prev(after);
    return time < candidate->second.end ? candidate : map.end();
}

const SegmentInfo* Timeline::Find(const SegmentMap& map, int64_t time) {
    const auto found = FindEntry(map, time);
    return found != map.end() ? &found->second : nullptr;
}

const SegmentInfo* Timeline::Find(const SegmentIndex& index, int64_t time) {
    // The last run whose first start is not after `time`, then the last start in that run.
    const auto& runStarts = index.runStarts;
    const size_t run = static_cast<size_t>(
        std::upper_bound(runStarts.begin(), runStarts.end(), time) - runStarts.begin());
    if (run == 0)
        return nullptr;
    const IndexRun& entries = index.runs[run - 1];
    const size_t inRun = std::min(kIndexStride, index.count - (run - 1) * kIndexStride);
    const size_t found =
        static_cast<size_t>(std::upper_bound(entries.starts, entries.starts + inRun, time) -
                            entries.starts) -
        1;
    const SegmentInfo& candidate = *entries.records[found];
    return time < candidate.end ? &candidate : nullptr;
}

void Timeline::RebuildIndexes() {
    auto fill = [](SegmentIndex& index, const SegmentMap& map) {
        index.runs.clear();
        index.runStarts.clear();
        index.runs.reserve(map.size() / kIndexStride + 1);
        index.runStarts.reserve(map.size() / kIndexStride + 1);
        index.count = 0;
        for (const auto& entry : map) {
            const size_t slot = index.count % kIndexStride;
            if (slot == 0) {
                index.runs.emplace_back();
                index.runStarts.push_back(entry.first);
            }
            index.runs.back().starts[slot] = entry.first;
            index.runs.back().records[slot] = &entry.second;
            ++index.count;
        }
    };
    fill(segmentIndex, segments);
    fill(detailedIndex, detailedSegments);
    indexStale = false;
}

void Timeline::StoreSegment(SegmentInfo& record, const InterfaceRef<IRenderNode>& root,
                            bool needsHost, bool built, bool topLevel) {
    if (record.skip)
        return;

    if (record.isPreview && !topLevel && built)
        record.matchesSequenceCodec = 0;
    else
        record.nativeRender = record.nativeRender && !needsHost && built;

    record.root = root;
    indexStale = true;

    if (topLevel || !canCreateNode(NodeTypeNames::kNestedTimelineNode)) {
        RemoveOverlap(segments, record.start, record.end);
        segments.insert_or_assign(record.start, record);
    }
    OverlayDetailed(record);
}

void Timeline::OverlayDetailed(const SegmentInfo& added) {
    auto insertPiece = [this, &added](int64_t from, int64_t to) {
        SegmentInfo piece = added;
        piece.start = from;
        piece.end = to;
        detailedSegments.insert_or_assign(from, piece);
    };

    auto it = OverlapBegin(detailedSegments, added.start, added.end);
    const auto last = detailedSegments.lower_bound(added.end);
    if (it == last) {
        insertPiece(added.start, added.end);
        return;
    }

    int64_t cursor = added.start;
    for (; it != last; ++it) {
        SegmentInfo& existing = it->second;
        if (existing.start > cursor)
            insertPiece(cursor, existing.start);
        const SegmentInfo before = existing;
        MergeDetailed(existing, added);
        cursor = before.end;
        if (before.end > added.end) {
            // Split only at the new record's end: the part after it keeps the old content.
            existing.end = added.end;
            SegmentInfo rest = before;
            rest.start = added.end;
            detailedSegments.insert_or_assign(added.end, rest);
            return;
        }
    }
    if (cursor < added.end)
        insertPiece(cursor, added.end);
}

void Timeline::MergeDetailed(SegmentInfo& e, const SegmentInfo& n) {
    e.processingCount =
        WrapAdd(std::min(e.processingCount, n.nestedProcessingCount), n.processingCount);
    e.geometryCount = WrapAdd(std::min(e.geometryCount, n.nestedGeometryCount), n.geometryCount);
    e.transitionCount =
        WrapAdd(std::min(e.transitionCount, n.nestedTransitionCount), n.transitionCount);

    const int32_t m = std::min(e.layerCount, n.totalLayerCount);
    if (n.layerCount > 1 && m > 1)
        e.layerCount = WrapAdd(m - 1, n.layerCount);
    else
        e.layerCount = std::max(m, n.layerCount);

    e.needsHostRender = e.needsHostRender || n.needsHostRender;
    e.hostFallback = e.hostFallback || n.hostFallback;
    e.nativeRender = e.nativeRender && n.nativeRender && !n.hostFallback && !n.needsHostRender;
    e.matchesSequenceCodec = e.matchesSequenceCodec && n.matchesSequenceCodec;
}

RenderRequirements Timeline::MakeRequirements() const {
    RenderRequirements requirements;
    if (!frameRects.empty()) {
        std::copy(frameRects.back().begin(), frameRects.back().end(), requirements.frameRect);
        requirements.frameDuration = frameDurations.back();
        requirements.pixelAspectRatio = pixelAspectRatios.back();
        requirements.fieldType = fieldTypes.back();
    }
    requirements.renderContext = renderContext;
    return requirements;
}

// ---- queries

int32_t Timeline::GetSegmentInfo(zubmediatypes::TickTime time, SegmentInfo& out, bool detailed) {
    const int64_t ticks = time.GetTicks();
    if (storeWriter.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        // Called back from inside this thread's own update: the maps are the truth.
        zubcore::RecursiveMutexLock lock(mutex, "Timeline::GetSegmentInfo");
        const SegmentInfo* found = Find(detailed ? detailedSegments : segments, ticks);
        if (!found)
            return kResultNoSegment;
        out = *found;
        return 0;
    }
    // The copy is made under the lock, and the caller's previous root released after it.
    SegmentInfo copy;
    bool current = false;
    {
        std::shared_lock<SharedMutex> read(storeMutex);
        if (!indexStale) {
            const SegmentInfo* found = Find(detailed ? detailedIndex : segmentIndex, ticks);
            if (!found)
                return kResultNoSegment;
            copy = *found;
            current = true;
        }
    }
    if (!current) {
        // The maps changed outside an update: bring the arrays up to date first.
        zubcore::RecursiveMutexLock lock(mutex, "Timeline::GetSegmentInfo");
        std::unique_lock<SharedMutex> write(storeMutex);
        if (indexStale)
            RebuildIndexes();
        const SegmentInfo* found = Find(detailed ? detailedIndex : segmentIndex, ticks);
        if (!found)
            return kResultNoSegment;
        copy = *found;
    }
    out = std::move(copy);
    return 0;
}

zubcore::Guid Timeline::GetSegmentsHash() {
    zubcore::RecursiveMutexLock lock(mutex, "Timeline::UpdateTimeline");
    return segmentsHash;
}

int32_t Timeline::GetSequenceFormat(int32_t* frameRect,
                                    zubmediatypes::PixelAspectRatio& pixelAspectRatio,
                                    int64_t& frameDuration, int32_t& fieldType) {
    // An update pushes and pops the format stack under the mutex; wait for it.
    zubcore::RecursiveMutexLock lock(mutex, "Timeline::GetSequenceFormat");
    if (frameRects.empty())
        return kResultNoSequenceFormat;
    std::copy(frameRects.back().begin(), frameRects.back().end(), frameRect);
    pixelAspectRatio = pixelAspectRatios.back();
    frameDuration = frameDurations.back();
    fieldType = fieldTypes.back();
    return 0;
}
