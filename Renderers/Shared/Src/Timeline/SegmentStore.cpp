// The segment store's maps, their overlap handling and the lookup arrays.
#include "Timeline/SegmentStore.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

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
    IndexOf(map).Touch(first->first, end);
    map.erase(first, last);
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

void SegmentStore::FillRuns(SegmentIndex& index, size_t first, size_t runs,
                            SegmentMap::const_iterator from, size_t count) {
    for (size_t r = 0; r < runs; ++r) {
        // Spread evenly: the first `count % runs` runs take one more.
        const size_t take = count / runs + (r < count % runs ? 1 : 0);
        IndexRun& run = index.runs[first + r];
        run.count = static_cast<uint32_t>(take);
        for (size_t i = 0; i < take; ++i, ++from) {
            run.starts[i] = from->first;
            run.records[i] = &from->second;
        }
        index.runStarts[first + r] = run.starts[0];
    }
}

void SegmentStore::Rebuild(SegmentIndex& index, const SegmentMap& map) {
    const size_t runs = (map.size() + kRunTarget - 1) / kRunTarget;
    index.runs.assign(runs, IndexRun());
    index.runStarts.assign(runs, 0);
    if (runs != 0)
        FillRuns(index, 0, runs, map.begin(), map.size());
    index.dirty.clear();
    index.whole = false;
}

void SegmentStore::Mend(SegmentIndex& index, const SegmentMap& map) {
    if (index.whole || index.runs.empty()) {
        Rebuild(index, map);
        return;
    }
    if (index.dirty.empty())
        return;
    const auto runOf = [&index](int64_t key) {
        const auto after = std::upper_bound(index.runStarts.begin(), index.runStarts.end(), key);
        return after == index.runStarts.begin()
                   ? size_t{0}
                   : static_cast<size_t>(after - index.runStarts.begin()) - 1;
    };
    // The runs each changed key range falls in, joined where they meet, so that the run after
    // a block is untouched and its first start still bounds the block.
    std::sort(index.dirty.begin(), index.dirty.end());
    std::vector<std::pair<size_t, size_t>> blocks;
    size_t touched = 0;
    for (const auto& range : index.dirty) {
        const size_t first = runOf(range.first), last = runOf(range.second);
        if (!blocks.empty() && first <= blocks.back().second + 1)
            blocks.back().second = std::max(blocks.back().second, last);
        else
            blocks.emplace_back(first, last);
    }
    for (const auto& block : blocks)
        touched += block.second - block.first + 1;
    // Mending a run costs about what making it afresh does, plus the searches for its bounds.
    if (touched * 4 > index.runs.size() * 3) {
        Rebuild(index, map);
        return;
    }
    // From the last block back, so that the runs before a block keep their places.
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
        const size_t first = block->first, last = block->second;
        const size_t oldRuns = last - first + 1;
        const bool toEnd = last + 1 == index.runs.size();
        const auto from = first == 0 ? map.begin() : map.lower_bound(index.runStarts[first]);
        const auto to = toEnd ? map.end() : map.lower_bound(index.runStarts[last + 1]);
        const auto count = static_cast<size_t>(std::distance(from, to));
        const size_t ideal = (count + kRunTarget - 1) / kRunTarget;
        // Refill the same runs when the records fit them without leaving them too thin.
        const size_t runs =
            count >= oldRuns && count <= oldRuns * kRunCapacity && oldRuns <= 2 * ideal ? oldRuns
                                                                                        : ideal;
        if (runs > oldRuns) {
            index.runs.insert(index.runs.begin() + static_cast<std::ptrdiff_t>(last + 1),
                              runs - oldRuns, IndexRun());
            index.runStarts.insert(index.runStarts.begin() + static_cast<std::ptrdiff_t>(last + 1),
                                   runs - oldRuns, 0);
        } else if (runs < oldRuns) {
            index.runs.erase(index.runs.begin() + static_cast<std::ptrdiff_t>(first + runs),
                             index.runs.begin() + static_cast<std::ptrdiff_t>(last + 1));
            index.runStarts.erase(
                index.runStarts.begin() + static_cast<std::ptrdiff_t>(first + runs),
                index.runStarts.begin() + static_cast<std::ptrdiff_t>(last + 1));
        }
        if (runs != 0)
            FillRuns(index, first, runs, from, count);
    }
    index.dirty.clear();
}

void SegmentStore::RebuildIndexes() {
    Mend(segmentIndex_, segments_);
    Mend(detailedIndex_, detailedSegments_);
}

void SegmentStore::Put(const SegmentInfo& record, bool plainToo) {
    if (plainToo) {
        RemoveOverlap(segments_, record.start, record.end);
        segmentIndex_.Touch(record.start, record.start);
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
    // Pieces go in from the start (or the record merged whole before it) up to the end, where
    // the rest of a split record goes.
    detailedIndex_.Touch(it != last ? std::min(it->first, added.start) : added.start, added.end);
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
