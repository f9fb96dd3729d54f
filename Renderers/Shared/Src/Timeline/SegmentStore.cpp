// The segment store's maps, their overlap handling and the lookup arrays.
#include "Timeline/SegmentStore.h"

#include <iterator>

namespace {

int32_t WrapAdd(int32_t count, int32_t added) {
    return static_cast<int32_t>(static_cast<uint32_t>(count) + static_cast<uint32_t>(added));
}

}  // namespace

SegmentStore::SegmentStore() : unchangedHint_(segments_.end()) {}

SegmentStore::SegmentMap::iterator SegmentStore::OverlapBegin(SegmentMap& map, int64_t start,
                                                              int64_t end) {
    auto first = map.lower_bound(start);
    if (first != map.begin()) {
        auto before = std::prev(first);
        if (before->second.end > start)
            first = before;
    }
    if (first == map.end() || first->second.start >= end)
        return map.lower_bound(end);
    return first;
}

void SegmentStore::RemoveOverlap(SegmentMap& map, int64_t start, int64_t end) {
    auto first = OverlapBegin(map, start, end);
    auto last = map.lower_bound(end);
    if (first == last)
        return;
    map.erase(first, last);
    indexStale_ = true;
    if (&map == &segments_)
        unchangedHint_ = segments_.end();
}

void SegmentStore::RemoveOverlap(int64_t start, int64_t end) {
    RemoveOverlap(detailedSegments_, start, end);
    RemoveOverlap(segments_, start, end);
}

SegmentStore::SegmentMap::const_iterator SegmentStore::FindEntry(const SegmentMap& map,
                                                                 int64_t time) {
    auto after = map.upper_bound(time);
    if (after == map.begin())
        return map.end();
    const auto candidate = std::prev(after);
    return time < candidate->second.end ? candidate : map.end();
}

const SegmentInfo* SegmentStore::FindInMaps(int64_t time, bool detailed) const {
    const SegmentMap& map = detailed ? detailedSegments_ : segments_;
    const auto found = FindEntry(map, time);
    return found != map.end() ? &found->second : nullptr;
}

void SegmentStore::RebuildIndexes() {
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
    fill(segmentIndex_, segments_);
    fill(detailedIndex_, detailedSegments_);
    indexStale_ = false;
}

void SegmentStore::Put(const SegmentInfo& record, bool plainToo) {
    indexStale_ = true;
    if (plainToo) {
        RemoveOverlap(segments_, record.start, record.end);
        segments_.insert_or_assign(record.start, record);
    }
    OverlayDetailed(record);
}

void SegmentStore::OverlayDetailed(const SegmentInfo& added) {
    auto insertPiece = [this, &added](int64_t from, int64_t to) {
        SegmentInfo piece = added;
        piece.start = from;
        piece.end = to;
        detailedSegments_.insert_or_assign(from, piece);
    };

    auto it = OverlapBegin(detailedSegments_, added.start, added.end);
    const auto last = detailedSegments_.lower_bound(added.end);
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
            detailedSegments_.insert_or_assign(added.end, rest);
            return;
        }
    }
    if (cursor < added.end)
        insertPiece(cursor, added.end);
}

void SegmentStore::MergeDetailed(SegmentInfo& existing, const SegmentInfo& added) {
    existing.processingCount = WrapAdd(
        std::min(existing.processingCount, added.nestedProcessingCount), added.processingCount);
    existing.geometryCount =
        WrapAdd(std::min(existing.geometryCount, added.nestedGeometryCount), added.geometryCount);
    existing.transitionCount = WrapAdd(
        std::min(existing.transitionCount, added.nestedTransitionCount), added.transitionCount);

    const int32_t layers = std::min(existing.layerCount, added.totalLayerCount);
    if (added.layerCount > 1 && layers > 1)
        existing.layerCount = WrapAdd(layers - 1, added.layerCount);
    else
        existing.layerCount = std::max(layers, added.layerCount);

    existing.needsHostRender = existing.needsHostRender || added.needsHostRender;
    existing.hostFallback = existing.hostFallback || added.hostFallback;
    existing.nativeRender = existing.nativeRender && added.nativeRender && !added.hostFallback &&
                            !added.needsHostRender;
    existing.matchesSequenceCodec = existing.matchesSequenceCodec && added.matchesSequenceCodec;
}

const SegmentInfo* SegmentStore::FindUnchanged(int64_t start, int64_t offset, int64_t end,
                                               const zubcore::Guid& segmentID) {
    // A record that matches starts exactly at `start`, so the record right after the last
    // one found, when it has that key, is the one the lookup would find.
    SegmentMap::const_iterator found = segments_.end();
    if (unchangedHint_ != segments_.end()) {
        auto next = std::next(unchangedHint_);
        if (next != segments_.end() && next->first == start && start < next->second.end)
            found = next;
    }
    if (found == segments_.end())
        found = FindEntry(segments_, start);
    if (found == segments_.end())
        return nullptr;
    const SegmentInfo* stored = &found->second;
    if (stored->segmentID != segmentID || stored->start != start || stored->end != end ||
        stored->offset != offset)
        return nullptr;
    unchangedHint_ = found;
    return stored;
}

bool SegmentStore::IsGapUnchanged(int64_t gapStart, int64_t gapEnd,
                                  const IRenderNode* gapRoot) const {
    if (gapStart >= gapEnd)
        return false;
    auto same = [gapStart, gapEnd, gapRoot](const SegmentMap& map) {
        auto it = map.find(gapStart);
        if (it == map.end())
            return false;
        const SegmentInfo& r = it->second;
        const SegmentInfo fresh;
        return r.start == gapStart && r.end == gapEnd && r.offset == 0 &&
               r.segmentID == zubcore::Guid() && r.root.Get() == gapRoot &&
               r.isPreview == fresh.isPreview && r.nativeRender == fresh.nativeRender &&
               r.reserved == fresh.reserved &&
               r.matchesSequenceCodec == fresh.matchesSequenceCodec && r.processingCount == 0 &&
               r.geometryCount == 0 && r.transitionCount == 0 && r.layerCount == 0 &&
               r.nestedProcessingCount == 0 && r.nestedGeometryCount == 0 &&
               r.nestedTransitionCount == 0 && r.totalLayerCount == 0 && r.hasNestedSequence == 0 &&
               r.skip == 0 && r.hostFallback == 0 && r.needsHostRender == 0 && r.flags == 0;
    };
    return same(segments_) && same(detailedSegments_);
}
