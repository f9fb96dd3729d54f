// The segment store's maps, their overlap handling and the lookup arrays.
#include "Timeline/SegmentStore.h"

#include <iterator>
#include <limits>
#include <memory>
#include <new>

#include "Timeline/ReadEpochs.h"

namespace {

// Adds as unsigned, so a sum past the int32_t range wraps instead of being undefined: 2147483647
// plus 1 gives -2147483648.
int32_t WrapAdd(int32_t count, int32_t added) {
    return static_cast<int32_t>(static_cast<uint32_t>(count) + static_cast<uint32_t>(added));
}

}  // namespace

// Snapshots share runs, so an entry lists just the runs that the next index dropped. Each run thus
// has one owner that frees it: a retired entry, or the current snapshot while it is still in use.
struct SegmentStore::Retired {
    const Snapshot* snapshot;           // its vectors only: its runs are shared or below
    std::vector<const IndexRun*> runs;  // runs no later index holds
    uint64_t epoch;
};

SegmentStore::SegmentStore()
    : segments_(SegmentMap::allocator_type(pool_)),
      detailedSegments_(SegmentMap::allocator_type(pool_)),
      unchangedHint_(segments_.end()) {}

SegmentStore::~SegmentStore() {
    // No lookup can run any more: the timeline that owns the store is going.
    for (const Retired& retired : retired_) {
        delete retired.snapshot;
        for (const IndexRun* run : retired.runs)
            IndexRun::Free(run);
    }
    // The current snapshot goes with all its runs. None of them is freed twice, since a run is
    // listed in a retired entry only once the index that followed no longer held it.
    FreeSnapshotAndRuns(current_);
}

const SegmentStore::IndexRun* SegmentStore::IndexRun::Make(SegmentMap::const_iterator from,
                                                           size_t count) {
    // Header and records share one allocation, with the records directly behind the header, where
    // Records() looks for them.
    void* block = ::operator new(sizeof(IndexRun) + count * sizeof(SegmentInfo));
    auto* run = new (block) IndexRun{static_cast<uint32_t>(count), {}};
    // With 20 records, starts[20] to starts[31] hold the largest key, so the halving search in
    // Find never steps onto them for a smaller time.
    std::fill(run->starts + count, run->starts + kRunTarget, std::numeric_limits<int64_t>::max());
    auto* records = reinterpret_cast<SegmentInfo*>(run + 1);
    size_t made = 0;
    try {
        for (; made < count; ++made, ++from) {
            run->starts[made] = from->first;
            new (records + made) SegmentInfo(from->second);
        }
    } catch (...) {
        // Free destroys `count` records, so the count is first cut to those whose copy was
        // completed.
        run->count = static_cast<uint32_t>(made);
        Free(run);
        throw;
    }
    return run;
}

void SegmentStore::IndexRun::Free(const IndexRun* run) {
    if (!run)
        return;
    // The records were built by placement new, so they are destroyed by hand before the raw block
    // is given back.
    const SegmentInfo* records = run->Records();
    for (uint32_t i = 0; i < run->count; ++i)
        records[i].~SegmentInfo();
    run->~IndexRun();
    ::operator delete(const_cast<IndexRun*>(run));
}

// Fits only a snapshot whose runs no other living snapshot still needs. A replaced one shares runs
// with its successor and goes through Retired instead.
void SegmentStore::FreeSnapshotAndRuns(const Snapshot* snapshot) {
    if (!snapshot)
        return;
    for (const Index* index : {&snapshot->plain, &snapshot->detailed})
        for (const IndexRun* run : index->runs)
            IndexRun::Free(run);
    delete snapshot;
}

// Called before the map is altered. The address of `map` picks the dirty set, so it must be one of
// the two members. Readers already inside an old snapshot are not disturbed, as its runs hold
// copies of the records.
void SegmentStore::Touch(const SegmentMap& map, int64_t low, int64_t high) {
    (&map == &segments_ ? plainDirty_ : detailedDirty_).Touch(low, high);
    Unpublish();
}

// Records within a map do not overlap, so at most the one before lower_bound(start) can reach into
// the range. With [0,10) and [30,40), the range [5,15) begins at the record keyed 0. The range
// [10,30) meets nothing and yields lower_bound(end), which callers compare with their own to see
// an empty range.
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

// Erases whole records and trims none: removing [5,15) also takes all of a record [0,10).
void SegmentStore::RemoveOverlap(SegmentMap& map, int64_t start, int64_t end) {
    auto first = OverlapBegin(map, start, end);
    auto last = map.lower_bound(end);
    if (first == last)
        return;
    // Marks from the first record's own key, which may lie before `start`, and has to read it
    // before the erase.
    Touch(map, first->first, end);
    map.erase(first, last);
    // The hint may point at an erased node, and a map iterator to one must not be used again.
    if (&map == &segments_)
        unchangedHint_ = segments_.end();
}

void SegmentStore::RemoveOverlap(int64_t start, int64_t end) {
    RemoveOverlap(detailedSegments_, start, end);
    RemoveOverlap(segments_, start, end);
}

SegmentStore::SegmentMap::const_iterator SegmentStore::FindEntry(const SegmentMap& map,
                                                                 int64_t time) {
    // The last record starting at or before `time` is the sole candidate. Ends are exclusive: for
    // [10,20), time 19 is covered and time 20 is not.
    auto after = map.upper_bound(time);
    if (after == map.begin())
        return map.end();
    const auto candidate = std::prev(after);
    return time < candidate->second.end ? candidate : map.end();
}

// The pointer leads into the map itself, so it lasts only until that record is erased, and its
// content changes if the record is overwritten or merged.
const SegmentInfo* SegmentStore::FindInMaps(int64_t time, bool detailed) const {
    const SegmentMap& map = detailed ? detailedSegments_ : segments_;
    const auto found = FindEntry(map, time);
    return found != map.end() ? &found->second : nullptr;
}

void SegmentStore::MakeRuns(SegmentMap::const_iterator from, size_t count, Index& out,
                            std::vector<const IndexRun*>& made) {
    // Rounds up: 70 records make 3 runs, of 24, 23 and 23. No records make no runs, and the loop
    // with its divisions is skipped.
    const size_t runs = (count + kRunTarget - 1) / kRunTarget;
    for (size_t r = 0; r < runs; ++r) {
        // Spread evenly: the first `count % runs` runs take one more.
        const size_t take = count / runs + (r < count % runs ? 1 : 0);
        made.push_back(nullptr);  // so that a failed Make leaves nothing to free
        const IndexRun* run = IndexRun::Make(from, take);
        made.back() = run;
        out.runStarts.push_back(from->first);
        out.runs.push_back(run);
        std::advance(from, static_cast<std::ptrdiff_t>(take));
    }
}

// Finds which old runs the dirty keys fall in, joins them into blocks, remakes those blocks from
// the map and shares the runs between them. `old` is never altered, so readers may go on using it,
// and so may the store if this throws.
void SegmentStore::MakeIndex(const Index* old, const SegmentMap& map, const DirtyKeys& dirty,
                             Index& out, std::vector<const IndexRun*>& replaced,
                             std::vector<const IndexRun*>& made) {
    const auto rebuild = [&] {
        out.runStarts.reserve(map.size() / kRunTarget + 1);
        out.runs.reserve(map.size() / kRunTarget + 1);
        MakeRuns(map.begin(), map.size(), out, made);
        if (old)
            replaced.insert(replaced.end(), old->runs.begin(), old->runs.end());
    };
    // Without old runs there is nothing to share and no run a changed key could be assigned to.
    if (!old || dirty.whole || old->runs.empty()) {
        rebuild();
        return;
    }
    const size_t oldRuns = old->runs.size();
    // With first starts 0, 100 and 200, key 150 belongs to run 1, and so does key 100. A key
    // before the first start counts as run 0, whose block is remade from the map's beginning.
    const auto runOf = [old](int64_t key) {
        const auto after = std::upper_bound(old->runStarts.begin(), old->runStarts.end(), key);
        return after == old->runStarts.begin()
                   ? size_t{0}
                   : static_cast<size_t>(after - old->runStarts.begin()) - 1;
    };
    // The runs each changed key range falls in, joined where they meet, so that the run after
    // a block is untouched and its first start still bounds the block.
    std::vector<std::pair<int64_t, int64_t>> ranges = dirty.ranges;
    // Sorted ranges give blocks in ascending order, so comparing with the last block is enough.
    // Runs 2 to 3 followed by run 4 become one block, 2 to 4.
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<size_t, size_t>> blocks;
    for (const auto& range : ranges) {
        const size_t first = runOf(range.first), last = runOf(range.second);
        if (!blocks.empty() && first <= blocks.back().second + 1)
            blocks.back().second = std::max(blocks.back().second, last);
        else
            blocks.emplace_back(first, last);
    }
    size_t touched = 0;
    for (const auto& block : blocks)
        touched += block.second - block.first + 1;
    // Mending a run costs about what making it afresh does, plus the searches for its bounds.
    if (touched * 4 > oldRuns * 3) {
        rebuild();
        return;
    }
    out.runStarts.reserve(oldRuns + touched);
    out.runs.reserve(oldRuns + touched);
    size_t kept = 0;  // old runs up to here are in `out` or replaced
    // Each turn shares the runs since the previous block, then remakes the block. With 5 old runs
    // and the block 1 to 2, run 0 is shared, runs 1 and 2 are remade, and runs 3 and 4 follow
    // after the loop.
    for (const auto& block : blocks) {
        const size_t first = block.first, last = block.second;
        out.runStarts.insert(out.runStarts.end(), old->runStarts.begin() + kept,
                             old->runStarts.begin() + first);
        out.runs.insert(out.runs.end(), old->runs.begin() + kept, old->runs.begin() + first);
        // The record an old first start came from may be erased by now, so lower_bound is used
        // rather than an exact find. The outer runs reach to the map's ends, to take in records
        // added before the first start or after the last.
        const auto from = first == 0 ? map.begin() : map.lower_bound(old->runStarts[first]);
        const auto to = last + 1 == oldRuns ? map.end() : map.lower_bound(old->runStarts[last + 1]);
        MakeRuns(from, static_cast<size_t>(std::distance(from, to)), out, made);
        replaced.insert(replaced.end(), old->runs.begin() + first, old->runs.begin() + last + 1);
        kept = last + 1;
    }
    out.runStarts.insert(out.runStarts.end(), old->runStarts.begin() + kept, old->runStarts.end());
    out.runs.insert(out.runs.end(), old->runs.begin() + kept, old->runs.end());
}

void SegmentStore::RebuildIndexes() {
    if (current_ && !IndexStale()) {
        published_.store(current_, std::memory_order_seq_cst);
        return;
    }
    auto next = std::make_unique<Snapshot>();
    std::vector<const IndexRun*> replaced, made;
    try {
        MakeIndex(current_ ? &current_->plain : nullptr, segments_, plainDirty_, next->plain,
                  replaced, made);
        MakeIndex(current_ ? &current_->detailed : nullptr, detailedSegments_, detailedDirty_,
                  next->detailed, replaced, made);
        // Makes room while failure can still be undone, so that push_back below need not allocate
        // once the new snapshot is live.
        retired_.reserve(retired_.size() + 1);
    } catch (...) {
        // Shared runs still belong to the current snapshot, so only those made here are freed. The
        // dirty ranges stay as they were, and a later call can try again.
        for (const IndexRun* run : made)
            IndexRun::Free(run);
        throw;
    }
    // Readers have not seen the old arrays since the maps changed (Touch took them off);
    // those that took them before keep them until they leave.
    const Snapshot* old = current_;
    current_ = next.release();
    published_.store(current_, std::memory_order_seq_cst);
    // Clears `whole` too, which starts out true. While it is set, Touch records no ranges and the
    // next index would be made entirely afresh.
    plainDirty_ = DirtyKeys{{}, false};
    detailedDirty_ = DirtyKeys{{}, false};
    // The epoch is taken after the old snapshot has been unpublished, as Retire() requires.
    if (old)
        retired_.push_back(Retired{old, std::move(replaced), read_epochs::Retire()});
    Reclaim();
}

// Stops at the first entry still in use, even if later ones are free. This order matters: a run
// listed with a later snapshot may also be shared by an older one, whose readers would lose it if
// the later entry went first.
void SegmentStore::Reclaim() {
    size_t released = 0;
    while (released < retired_.size() && read_epochs::Released(retired_[released].epoch))
        ++released;
    for (size_t i = 0; i < released; ++i) {
        delete retired_[i].snapshot;
        for (const IndexRun* run : retired_[i].runs)
            IndexRun::Free(run);
    }
    retired_.erase(retired_.begin(), retired_.begin() + static_cast<std::ptrdiff_t>(released));
}

void SegmentStore::Put(const SegmentInfo& record, bool plainToo) {
    if (plainToo) {
        RemoveOverlap(segments_, record.start, record.end);
        // RemoveOverlap marks nothing when it erases nothing, so a record put into an empty
        // stretch needs its key marked here.
        Touch(segments_, record.start, record.start);
        segments_.insert_or_assign(record.start, record);
    }
    OverlayDetailed(record);
}

// Merges `added` into the records it meets and fills the gaps with copies of it. Adding [5,25)
// over [0,10) and [20,30) gives [0,10) merged whole, [10,20) from `added`, [20,25) merged, and
// [25,30) with its old content.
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
    Touch(detailedSegments_, it != last ? std::min(it->first, added.start) : added.start,
          added.end);
    if (it == last) {
        insertPiece(added.start, added.end);
        return;
    }

    int64_t cursor = added.start;
    for (; it != last; ++it) {
        SegmentInfo& existing = it->second;
        // The piece gets a key before the current record, so the walk does not meet it, and
        // inserting into a map leaves `it` and `last` valid.
        if (existing.start > cursor)
            insertPiece(cursor, existing.start);
        // Copied before the merge, because the part split off below must keep the unmerged values.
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

// The nested counts cap what the existing record contributes: an existing count of 3, a nested
// count of 1 and an added count of 2 give 1 + 2 = 3. Fields not assigned here, such as root and
// segmentID, stay those of the existing record.
void SegmentStore::MergeDetailed(SegmentInfo& existing, const SegmentInfo& added) {
    existing.processingCount = WrapAdd(
        std::min(existing.processingCount, added.nestedProcessingCount), added.processingCount);
    existing.geometryCount =
        WrapAdd(std::min(existing.geometryCount, added.nestedGeometryCount), added.geometryCount);
    existing.transitionCount = WrapAdd(
        std::min(existing.transitionCount, added.nestedTransitionCount), added.transitionCount);

    const int32_t layers = std::min(existing.layerCount, added.totalLayerCount);
    // When both sides exceed one layer, the sum is one less: 3 existing layers under a total of 4,
    // with 2 added, give 3 - 1 + 2 = 4. With 1 added, the larger number, 3, is kept.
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
    // FindEntry may return a record that merely covers `start` from an earlier key; the comparison
    // below turns it down.
    if (found == segments_.end())
        found = FindEntry(segments_, start);
    if (found == segments_.end())
        return nullptr;
    const SegmentInfo* stored = &found->second;
    if (stored->segmentID != segmentID || stored->start != start || stored->end != end ||
        stored->offset != offset)
        return nullptr;
    // Moves only on a match, so a failed check leaves the hint at the last record found.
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
        // A default record supplies the expected values of the fields compared with it; the counts
        // and remaining flags must be zero.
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
    // A gap record left intact in the plain map may have been merged or split in the detailed one,
    // so both are checked.
    return same(segments_) && same(detailedSegments_);
}
