// The segment store: a sequence's segment records by start time, plainly and with the nested
// sequences' segments overlaid, and the sorted arrays that answer lookups by time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "IRenderNode.h"
#include "SegmentInfo.h"
#include "zubcore/Guid.h"
#include "zubcore/SmallBlockAllocator.h"

/// Not safe to use from several threads at once: the Timeline holds the locks.
class SegmentStore {
public:
    using SegmentMap =
        std::map<int64_t, SegmentInfo, std::less<int64_t>,
                 zubcore::SmallBlockStdAllocator<std::pair<const int64_t, SegmentInfo>>>;

    SegmentStore();
    SegmentStore(const SegmentStore&) = delete;
    SegmentStore& operator=(const SegmentStore&) = delete;

    /// The record covering `time` in the plain (or detailed) map, or null.
    const SegmentInfo* FindInMaps(int64_t time, bool detailed) const;
    /// The record covering `time` in the lookup arrays, or null. The arrays answer for the
    /// maps only while IndexStale() is false.
    const SegmentInfo* FindIndexed(int64_t time, bool detailed) const {
        return Find(detailed ? detailedIndex_ : segmentIndex_, time);
    }
    bool IndexStale() const { return indexStale_; }
    void RebuildIndexes();

    /// Erases the records of both maps that overlap [start, end), the detailed map's first.
    void RemoveOverlap(int64_t start, int64_t end);
    /// Stores `record` in the plain map (replacing what it overlaps) when `plainToo`, and
    /// overlays it on the detailed map.
    void Put(const SegmentInfo& record, bool plainToo);

    /// The plain record that holds exactly [start, end) with `offset` and `segmentID`, or null.
    /// Looks just after the record the last call found first (updates read in time order).
    const SegmentInfo* FindUnchanged(int64_t start, int64_t offset, int64_t end,
                                     const zubcore::Guid& segmentID);
    /// Forgets the record the last FindUnchanged found.
    void ResetUnchangedHint() { unchangedHint_ = segments_.end(); }
    /// Whether both maps hold exactly the top-level gap record [gapStart, gapEnd) with
    /// `gapRoot` as its tree.
    bool IsGapUnchanged(int64_t gapStart, int64_t gapEnd, const IRenderNode* gapRoot) const;

private:
    friend class TimelineTestAccess;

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

    static SegmentMap::iterator OverlapBegin(SegmentMap& map, int64_t start, int64_t end);
    void RemoveOverlap(SegmentMap& map, int64_t start, int64_t end);
    // The entry whose record covers `time`, or the map's end.
    static SegmentMap::const_iterator FindEntry(const SegmentMap& map, int64_t time);
    static const SegmentInfo* Find(const SegmentIndex& index, int64_t time) {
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
    void OverlayDetailed(const SegmentInfo& added);
    static void MergeDetailed(SegmentInfo& existing, const SegmentInfo& added);

    SegmentMap segments_;
    SegmentMap detailedSegments_;
    // The record of `segments_` that the last unchanged check found, or the map's end.
    // Dropped whenever records are erased.
    SegmentMap::const_iterator unchangedHint_;
    // Lookups search a sorted array of each map (a binary search over contiguous entries
    // instead of a walk through scattered tree nodes). The arrays are rebuilt at the end of an
    // update, or by the next lookup when the maps changed outside one (`indexStale_`).
    SegmentIndex segmentIndex_;
    SegmentIndex detailedIndex_;
    bool indexStale_ = true;
};
