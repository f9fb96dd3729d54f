// The segment store: a sequence's segment records by start time, plainly and with the nested
// sequences' segments overlaid, and the sorted arrays that answer lookups by time.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "IRenderNode.h"
#include "SegmentInfo.h"
#include "Timeline/NodePool.h"
#include "zubcore/Guid.h"

/// Not safe to use from several threads at once, except for lookups through Published(): the
/// Timeline holds its mutex around everything else.
class SegmentStore {
public:
    using SegmentMap = std::map<int64_t, SegmentInfo, std::less<int64_t>,
                                NodePoolAllocator<std::pair<const int64_t, SegmentInfo>>>;

    /// Lookup arrays of both maps as they stood when made: immutable once published, and freed
    /// only when no reader (read_epochs::ReadGuard) can still hold them.
    class Snapshot;

    SegmentStore();
    ~SegmentStore();
    SegmentStore(const SegmentStore&) = delete;
    SegmentStore& operator=(const SegmentStore&) = delete;

    /// The record covering `time` in the plain (or detailed) map, or null.
    const SegmentInfo* FindInMaps(int64_t time, bool detailed) const;
    /// The lookup arrays when they answer for the maps, else null (the maps changed since:
    /// RebuildIndexes under the mutex). Any thread may call it inside a ReadGuard; what it
    /// returns, and the records in it, stay valid while the guard lives.
    const Snapshot* Published() const { return published_.load(std::memory_order_seq_cst); }
    /// The record covering `time` in `snapshot`, or null.
    static const SegmentInfo* Find(const Snapshot& snapshot, int64_t time, bool detailed);
    /// The record covering `time` in the lookup arrays last made, or null. The arrays answer
    /// for the maps only while IndexStale() is false.
    const SegmentInfo* FindIndexed(int64_t time, bool detailed) const;
    bool IndexStale() const { return plainDirty_.Stale() || detailedDirty_.Stale(); }
    /// Brings the lookup arrays up to date and publishes them: only the runs whose keys the
    /// maps changed are made again (and the rest shared with the arrays before), unless so much
    /// changed that making all of them is cheaper. The arrays replaced are freed once no reader
    /// holds them.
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

    // The key ranges (closed) of one map that changed since its arrays were made.
    struct DirtyKeys {
        std::vector<std::pair<int64_t, int64_t>> ranges;
        bool whole = true;  // make every run again
        bool Stale() const { return whole || !ranges.empty(); }
        void Touch(int64_t low, int64_t high) {
            if (whole)
                return;
            // Updates touch the axis in time order, often again where they last did.
            if (!ranges.empty() && low <= ranges.back().second && high >= ranges.back().first) {
                ranges.back().first = std::min(ranges.back().first, low);
                ranges.back().second = std::max(ranges.back().second, high);
                return;
            }
            ranges.emplace_back(low, high);
        }
    };
    struct Retired;
    // Records in a run made afresh; a mended block's runs hold about as many.
    static constexpr size_t kRunTarget = 32;
    static_assert((kRunTarget & (kRunTarget - 1)) == 0, "searched in halving steps");
    // One run of an index: up to kRunTarget starts in key order (the rest of the array the
    // largest key, so that a search of the whole array needs no count), then the `count`
    // records (copies, each holding its root), in one block. Made whole before it is
    // published, never changed after.
    struct IndexRun {
        uint32_t count;
        int64_t starts[kRunTarget];
        const SegmentInfo* Records() const {
            return reinterpret_cast<const SegmentInfo*>(this + 1);
        }
        // The run of the `count` (at most kRunTarget) records from `from` on.
        static const IndexRun* Make(SegmentMap::const_iterator from, size_t count);
        static void Free(const IndexRun* run);
    };
    static_assert(sizeof(IndexRun) % alignof(SegmentInfo) == 0, "records follow the starts");
    struct Index;
    // Makes `out` for `map` from the old index (null: none), sharing the runs no dirty range
    // touched; the old runs it does not share go to `replaced`, the runs it makes to `made`.
    static void MakeIndex(const Index* old, const SegmentMap& map, const DirtyKeys& dirty,
                          Index& out, std::vector<const IndexRun*>& replaced,
                          std::vector<const IndexRun*>& made);
    // Appends to `out` runs for the `count` records from `from` on, spread evenly.
    static void MakeRuns(SegmentMap::const_iterator from, size_t count, Index& out,
                         std::vector<const IndexRun*>& made);
    static void FreeSnapshotAndRuns(const Snapshot* snapshot);

    // Marks a change to `map` over the keys [low, high], and takes the arrays off the readers.
    void Touch(const SegmentMap& map, int64_t low, int64_t high);
    void Unpublish() {
        if (published_.load(std::memory_order_relaxed))
            published_.store(nullptr, std::memory_order_seq_cst);
    }
    // Frees what was retired and no reader can hold any more.
    void Reclaim();

    static SegmentMap::iterator OverlapBegin(SegmentMap& map, int64_t start, int64_t end);
    void RemoveOverlap(SegmentMap& map, int64_t start, int64_t end);
    // The entry whose record covers `time`, or the map's end.
    static SegmentMap::const_iterator FindEntry(const SegmentMap& map, int64_t time);
    void OverlayDetailed(const SegmentInfo& added);
    static void MergeDetailed(SegmentInfo& existing, const SegmentInfo& added);

    // The maps' records, in the order they were stored (time order, as a rule), which is the
    // order updates meet them in. Declared first, so that it outlives them.
    NodePool pool_;
    SegmentMap segments_;
    SegmentMap detailedSegments_;
    // The record of `segments_` that the last unchanged check found, or the map's end.
    // Dropped whenever records are erased.
    SegmentMap::const_iterator unchangedHint_;
    DirtyKeys plainDirty_;
    DirtyKeys detailedDirty_;
    // The arrays last made (owned), and what readers may use: the same, or null while the
    // maps have changed since. Lookups read only `published_` of the store's own memory.
    Snapshot* current_ = nullptr;
    std::atomic<const Snapshot*> published_{nullptr};
    // Arrays replaced, oldest first, until no reader can hold them.
    std::vector<Retired> retired_;
};

// The lookup arrays of one map: the first start and the run of every run, in key order. Runs
// partition the key axis: run i holds the keys from runStarts[i] up to runStarts[i + 1]. A
// lookup searches the short array of first starts, which stays in the processor's caches, and
// then the one run, whose starts and records lie together.
struct SegmentStore::Index {
    std::vector<int64_t> runStarts;
    std::vector<const IndexRun*> runs;
};

class SegmentStore::Snapshot {
public:
    Index plain;
    Index detailed;
};

inline const SegmentInfo* SegmentStore::Find(const Snapshot& snapshot, int64_t time,
                                             bool detailed) {
    const Index& index = detailed ? snapshot.detailed : snapshot.plain;
    // The last run whose first start is not after `time`, then the last start in that run.
    const auto& runStarts = index.runStarts;
    const size_t run = static_cast<size_t>(
        std::upper_bound(runStarts.begin(), runStarts.end(), time) - runStarts.begin());
    if (run == 0)
        return nullptr;
    const IndexRun& entries = *index.runs[run - 1];
    // The last start not after `time` (the first is not), in steps that do not wait for the
    // count: it is read only to rule out the filler after the last start.
    size_t found = 0;
    for (size_t step = kRunTarget / 2; step != 0; step /= 2) {
        if (entries.starts[found + step] <= time)
            found += step;
    }
    if (found >= entries.count)
        return nullptr;  // `time` is the largest key, which no record's end lies after
    const SegmentInfo& candidate = entries.Records()[found];
    return time < candidate.end ? &candidate : nullptr;
}

inline const SegmentInfo* SegmentStore::FindIndexed(int64_t time, bool detailed) const {
    return current_ ? Find(*current_, time, detailed) : nullptr;
}
