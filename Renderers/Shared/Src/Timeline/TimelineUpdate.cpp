// Segment updates: reading segment lists from the host (recursively for nested sequences),
// mapping nested times onto the parent's axis, filling gaps and reusing unchanged trees.
#include <algorithm>
#include <climits>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <utility>

#include "HostResults.h"
#include "RenderNodes/INestedTimelineNode.h"
#include "RenderNodes/NodeTypeNames.h"
#include "Timeline/Timeline.h"
#include "VideoModel/VideoNode.h"
#include "VideoModel/VideoNodeBuilder.h"
#include "VideoModel/VideoSegmentList.h"
#include "VideoSegmentSuite.h"
#include "zubcore/Trace.h"

namespace {

constexpr const char* kTraceCategory = "Timeline.AddSegments";
constexpr int kTraceLevel = 10;

// Host times are summed with wrap-around so that absurd values stay defined.
int64_t WrapAddSub(int64_t time, int64_t plus, int64_t minus) {
    return static_cast<int64_t>(static_cast<uint64_t>(time) + static_cast<uint64_t>(plus) -
                                static_cast<uint64_t>(minus));
}

int32_t WrapAdd(int32_t count, int32_t added) {
    return static_cast<int32_t>(static_cast<uint32_t>(count) + static_cast<uint32_t>(added));
}

// Whether one trace message is wanted, asked of the facility again only when its change count
// has moved since the last answer. State: count << 32 | answered | enabled.
class TraceGate {
public:
    bool Enabled() {
        const uint32_t count = zubcore::TraceChangeCount();
        const uint64_t state = state_.load(std::memory_order_relaxed);
        if ((state & kAnswered) != 0 && static_cast<uint32_t>(state >> 32) == count)
            return (state & kEnabled) != 0;
        const bool enabled = zubcore::TraceEnabled(kTraceCategory, kTraceLevel, true);
        state_.store((static_cast<uint64_t>(count) << 32) | kAnswered | (enabled ? kEnabled : 0),
                     std::memory_order_relaxed);
        return enabled;
    }

private:
    static constexpr uint64_t kEnabled = 1;
    static constexpr uint64_t kAnswered = 2;
    std::atomic<uint64_t> state_{0};
};

TraceGate gReuseTrace;
TraceGate gReuseDetailTrace;

void WriteTrace(const std::string& message) {
    std::ostringstream line;
    line << '<' << zubcore::GetCurrentThreadID() << "> <" << kTraceCategory << "> <" << kTraceLevel
         << "> " << message << '\n';
    zubcore::Trace(line.str().c_str());
}

// A cached tree's statistics and flags copied into a new record for its segment.
void CopyTreeInto(SegmentInfo& record, const CachedTree& tree, bool withNestedFlag) {
    record.layerCount = tree.layerCount;
    record.processingCount = tree.processingCount;
    record.geometryCount = tree.geometryCount;
    record.transitionCount = tree.transitionCount;
    record.totalLayerCount = tree.totalLayerCount;
    record.nestedProcessingCount = tree.nestedProcessingCount;
    record.nestedGeometryCount = tree.nestedGeometryCount;
    record.nestedTransitionCount = tree.nestedTransitionCount;
    record.isPreview = tree.isPreview;
    record.matchesSequenceCodec = tree.matchesSequenceCodec;
    record.needsHostRender = tree.needsHostRender;
    record.hostFallback = !tree.built;
    if (withNestedFlag)
        record.hasNestedSequence = tree.hasNestedSequence;
}

// Whether two records say the same in every field (the same root node included).
bool SameRecord(const SegmentInfo& a, const SegmentInfo& b) {
    return a.start == b.start && a.end == b.end && a.offset == b.offset &&
           a.isPreview == b.isPreview && a.nativeRender == b.nativeRender &&
           a.reserved == b.reserved && a.matchesSequenceCodec == b.matchesSequenceCodec &&
           a.processingCount == b.processingCount && a.geometryCount == b.geometryCount &&
           a.transitionCount == b.transitionCount && a.layerCount == b.layerCount &&
           a.nestedProcessingCount == b.nestedProcessingCount &&
           a.nestedGeometryCount == b.nestedGeometryCount &&
           a.nestedTransitionCount == b.nestedTransitionCount &&
           a.totalLayerCount == b.totalLayerCount && a.hasNestedSequence == b.hasNestedSequence &&
           a.skip == b.skip && a.hostFallback == b.hostFallback &&
           a.needsHostRender == b.needsHostRender && a.segmentID == b.segmentID &&
           a.root.Get() == b.root.Get() && a.flags == b.flags;
}

// Runs `action` when the scope ends, also on the way out of an exception.
template <class Action>
class ScopeExit {
public:
    explicit ScopeExit(Action action) : action_(action) {}
    ~ScopeExit() { action_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Action action_;
};

}  // namespace

int32_t Timeline::UpdateTimeline() {
    int32_t result = kResultFailure;
    if (timelineID_ != 0) {
        SegmentInfo scratch;
        InterfaceRef<IRenderNode> noReceiver;
        try {
            result = AddSegmentsForTimelineID(timelineID_, 0, zubmediatypes::kTime_Max, 0, true,
                                              scratch, noReceiver);
        } catch (...) {
            // Stopped part way (out of memory, as a rule): the list hash was taken already,
            // and must not make the next update skip a list it never finished reading.
            zubcore::RecursiveMutexLock lock(mutex_, "Timeline::UpdateTimeline");
            segmentsHash_ = zubcore::Guid();
            throw;
        }
        if (result >= 0)
            return result;
    }
    zubcore::RecursiveMutexLock lock(mutex_, "Timeline::UpdateTimeline");
    segmentsHash_ = zubcore::Guid();
    return result;
}

int32_t Timeline::AddSegmentsForTimelineID(int32_t listTimelineID, int64_t parentStart,
                                           int64_t rangeEnd, int64_t childStart, bool topLevel,
                                           SegmentInfo& parentRecord,
                                           InterfaceRef<IRenderNode>& receiver) {
    if (!topLevel) {
        // A sequence that (through others) contains itself would be read forever. Nested
        // reads run inside the update that holds the mutex, on the same thread.
        zubcore::RecursiveMutexLock lock(mutex_, "Timeline::AddSegmentsForTimelineID");
        if (std::find(readPath_.begin(), readPath_.end(), listTimelineID) != readPath_.end())
            return kResultFailure;
    }

    const int32_t mode = alternateAcquire_ ? (topLevel ? 1 : 2) : 0;
    VideoSegmentList list(static_cast<uint32_t>(listTimelineID), mode, acquireQualifier_);
    if (!list.IsValid()) {
        if (!topLevel) {
            // The nested sequence is missing from this update: have the next one read the
            // top-level list again rather than take it as unchanged.
            zubcore::RecursiveMutexLock lock(mutex_, "Timeline::AddSegmentsForTimelineID");
            droppedSegment_ = true;
        }
        return 0;
    }

    zubcore::RecursiveMutexLock lock(mutex_, "Timeline::AddSegmentsForTimelineID");
    // The nested list a top-level segment's tree reads directly is taken down for the next
    // update (ReplayNestedRead), with its hash.
    NestedRead* const recording =
        !topLevel && recording_ && readPath_.size() == 1 ? recording_ : nullptr;
    if (recording) {
        ++recording->reads;
        recording->timelineID = listTimelineID;
        recording->parentStart = parentStart;
        recording->rangeEnd = rangeEnd;
        recording->childStart = childStart;
        recording->buildDepth = builder_.BuildDepth();
        char hash[kSegmentHashBufferSize] = {};
        if (list.GetListHash(hash) == 0)
            recording->listHash = zubcore::Guid::StringToGUID(hash, 36);
    }
    // A top-level update keeps lookups out for its whole run (nested reads run inside it).
    std::unique_lock<SharedMutex> storeWrite(storeMutex_, std::defer_lock);
    if (topLevel) {
        storeWrite.lock();
        storeWriter_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    ScopeExit leaveStore([this, topLevel] {
        if (topLevel)
            storeWriter_.store(std::thread::id(), std::memory_order_relaxed);
    });
    readPath_.push_back(listTimelineID);
    ScopeExit leavePath([this] { readPath_.pop_back(); });

    if (topLevel) {
        char hash[kSegmentHashBufferSize] = {};
        if (list.GetListHash(hash) == 0) {
            const zubcore::Guid listHash = zubcore::Guid::StringToGUID(hash, 36);
            // An all-zero hash means "not read yet", never "unchanged".
            if (!segmentsHash_.IsNull() && listHash == segmentsHash_)
                return 0;
            segmentsHash_ = listHash;
        }
        droppedSegment_ = false;
        store_.ResetUnchangedHint();
        nextList_.clear();
        listShift_ = 0;
        updating_ = true;
        changedUpTo_ = INT64_MIN;
        knownUpTo_ = INT64_MIN;
        nextTrailingGap_ = KnownGap();
    }
    bool committed = false;
    ScopeExit endUpdate([this, topLevel, &committed] {
        if (!topLevel)
            return;
        updating_ = false;
        inPlace_ = false;
        if (!committed) {
            // The store may hold part of this update: nothing of the last one is known.
            previousList_.clear();
            trailingGap_ = KnownGap();
        }
    });

    int32_t count = 0;
    if (list.GetSegmentCount(count) < 0) {
        if (recording)
            recording->complete = false;
        return 0;
    }

    int32_t frameRect[4] = {0, 0, 0, 0};
    zubmediatypes::PixelAspectRatio pixelAspectRatio;
    int64_t frameDuration = 0;
    int32_t fieldType = 0;
    const int32_t propertiesResult =
        list.GetSequenceProperties(frameRect, pixelAspectRatio, frameDuration, fieldType);
    if (propertiesResult < 0)
        return propertiesResult;
    if (recording) {
        recording->count = count;
        recording->frameRect = {frameRect[0], frameRect[1], frameRect[2], frameRect[3]};
        recording->frameDuration = frameDuration;
        recording->pixelAspectRatio = pixelAspectRatio;
        recording->fieldType = fieldType;
    }

    if (topLevel && !frameRects_.empty()) {
        frameRects_.pop_back();
        frameDurations_.pop_back();
        pixelAspectRatios_.pop_back();
        fieldTypes_.pop_back();
    }
    frameRects_.push_back({frameRect[0], frameRect[1], frameRect[2], frameRect[3]});
    frameDurations_.push_back(frameDuration);
    pixelAspectRatios_.push_back(pixelAspectRatio);
    fieldTypes_.push_back(fieldType);
    // A nested sequence's format is only valid while it is read.
    ScopeExit popFormat([this, topLevel] {
        if (topLevel)
            return;
        frameRects_.pop_back();
        frameDurations_.pop_back();
        pixelAspectRatios_.pop_back();
        fieldTypes_.pop_back();
    });

    TreeCache::Map newCache = trees_.NewMap();
    ScopeExit endPending([this, topLevel] {
        if (topLevel)
            trees_.EndGeneration();
    });
    if (topLevel) {
        builder_.EnsureGapNode(MakeRequirements());
        trees_.BeginGeneration(newCache);
    }

    const int64_t filledTo = AddSegmentRange(count, list, childStart, parentStart, rangeEnd,
                                             topLevel, parentRecord, receiver, recording);
    if (filledTo < rangeEnd) {
        // The gap the last update left there stands unless this one changed the store there.
        if (!(topLevel && trailingGap_.known && trailingGap_.start == filledTo &&
              trailingGap_.end == rangeEnd && changedUpTo_ < filledTo))
            StoreGap(filledTo, rangeEnd, topLevel);
        if (topLevel)
            nextTrailingGap_ = KnownGap{filledTo, rangeEnd, true};
    }

    if (topLevel) {
        committed = true;
        trailingGap_ = nextTrailingGap_;
        trees_.CommitGeneration();
        const bool hintsHold = !trees_.GaveBack();
        // The entries the previous list named may be gone now; those of this one are not,
        // unless the cache stopped carrying one of them.
        if (inPlace_) {
            previousList_.resize(listPosition_);
        } else {
            previousList_.swap(nextList_);
            nextList_.clear();
        }
        inPlace_ = false;
        if (!hintsHold)
            for (ListEntry& entry : previousList_)
                entry.tree = nullptr;
    }
    newCache.clear();

    // An update that had to drop a segment is not complete: make the next one read the list
    // again (what was built this time is reused from the tree cache).
    if (topLevel && droppedSegment_)
        segmentsHash_ = zubcore::Guid();
    if (topLevel && store_.IndexStale())
        store_.RebuildIndexes();
    return 0;
}

int64_t Timeline::AddSegmentRange(int32_t count, VideoSegmentList& list, int64_t childStart,
                                  int64_t parentStart, int64_t rangeEnd, bool topLevel,
                                  SegmentInfo& parentRecord, InterfaceRef<IRenderNode>& receiver,
                                  NestedRead* recording, const NestedRead* replay) {
    int64_t cursor = parentStart;
    if (topLevel) {
        // A list of as many segments as last time is mostly the same list: its entries are
        // written over the previous ones, each once it is no longer needed.
        inPlace_ = count > 0 && previousList_.size() == static_cast<size_t>(count);
        listPosition_ = 0;
        if (!inPlace_ && count > 0)
            nextList_.reserve(static_cast<size_t>(count));
    }
    for (int32_t i = 0; i < count; ++i) {
        int64_t start = 0;
        int64_t end = 0;
        int64_t offset = 0;
        char hash[kSegmentHashBufferSize] = {};
        bool read = false;
        zubcore::Guid segmentID;
        if (replay) {
            if (static_cast<size_t>(i) >= replay->segments.size())
                break;
            const NestedRead::Segment& segment = replay->segments[static_cast<size_t>(i)];
            read = segment.read;
            start = segment.start;
            end = segment.end;
            offset = segment.offset;
            segmentID = segment.segmentID;
        } else {
            read = list.GetSegmentInfo(i, start, end, offset, hash) >= 0;
            if (read && !topLevel)
                segmentID = zubcore::Guid::StringToGUID(hash, 36);
            if (recording) {
                recording->segments.emplace_back();
                NestedRead::Segment& segment = recording->segments.back();
                segment.read = read;
                segment.start = start;
                segment.end = end;
                segment.offset = offset;
                segment.segmentID = segmentID;
            }
        }
        if (topLevel && inPlace_ && !read) {
            // Keeps the entries in step with the list.
            previousList_[listPosition_++] = ListEntry();
        }
        if (read) {
            // What the last update left for the segment, when it read it as it is now.
            bool previousKnown = false;
            bool previousGapKnown = false;
            int64_t previousGapStart = 0;
            if (topLevel) {
                ListEntry* const previous = FindPreviousEntry(i, start, end, offset, hash);
                ListEntry& next = NewListEntry();
                if (previous) {
                    previousKnown = previous->known;
                    previousGapKnown = previous->gapKnown;
                    previousGapStart = previous->gapStart;
                    segmentID = previous->segmentID;
                    treeHint_ = previous->tree;
                    if (previous != &next)
                        next.nested = std::move(previous->nested);
                } else {
                    segmentID = zubcore::Guid::StringToGUID(hash, 36);
                    next.nested.reset();
                }
                if (previous != &next) {
                    next.start = start;
                    next.end = end;
                    next.offset = offset;
                    std::memcpy(next.hash, hash, sizeof next.hash);
                    next.segmentID = segmentID;
                }
                next.known = false;
                next.gapKnown = false;
                next.tree = nullptr;
            }
            const int64_t mappedStart = WrapAddSub(parentStart, start, childStart);
            const int64_t segStart = std::max(mappedStart, parentStart);
            const int64_t segOffset = WrapAddSub(segStart, offset, mappedStart);
            if (cursor < segStart) {
                // A gap the last update left as it is now stands unless this update changed
                // the store there.
                if (!(topLevel && previousGapKnown && previousGapStart == cursor &&
                      changedUpTo_ < cursor))
                    StoreGap(cursor, segStart, topLevel);
                if (topLevel) {
                    ListEntry& next = CurrentListEntry();
                    next.gapStart = cursor;
                    next.gapKnown = true;
                    knownUpTo_ = std::max(knownUpTo_, segStart);
                }
                cursor = segStart;
            }
            const int64_t segEnd = std::min(rangeEnd, WrapAddSub(parentStart, end, childStart));
            if (cursor < segEnd) {
                // (A segment read as it was is mapped where it was.)
                segmentKnown_ = topLevel && previousKnown && treeHint_ && changedUpTo_ < segStart;
                AddSegments(list, segStart, segOffset, segEnd, start, offset, end, segmentID,
                            topLevel, i, parentRecord, receiver);
                cursor = segEnd;
                if (topLevel) {
                    ListEntry& next = CurrentListEntry();
                    next.known = treeKnown_;
                    if (treeKnown_)
                        knownUpTo_ = std::max(knownUpTo_, segEnd);
                }
            }
            if (topLevel) {
                CurrentListEntry().tree = treeKept_;
                treeHint_ = nullptr;
                treeKept_ = nullptr;
                treeKnown_ = false;
                segmentKnown_ = false;
            }
        }
        if (cursor >= rangeEnd)
            break;
    }
    return cursor;
}

Timeline::ListEntry* Timeline::FindPreviousEntry(int32_t index, int64_t start, int64_t end,
                                                 int64_t offset, const char* hash) {
    auto same = [&](const ListEntry& entry) {
        return entry.start == start && entry.end == end && entry.offset == offset &&
               std::memcmp(entry.hash, hash, sizeof entry.hash) == 0;
    };
    // Written over in place are the entries before listPosition_.
    const size_t first = inPlace_ ? listPosition_ : 0;
    if (previousList_.size() <= first)
        return nullptr;
    // Where the last segment was found, this one usually follows; after an insertion or a
    // removal, the list is searched by start (host lists are in time order).
    const ptrdiff_t guess = index + listShift_;
    if (guess >= static_cast<ptrdiff_t>(first) &&
        guess < static_cast<ptrdiff_t>(previousList_.size()) &&
        same(previousList_[static_cast<size_t>(guess)]))
        return &previousList_[static_cast<size_t>(guess)];
    const auto found = std::lower_bound(
        previousList_.begin() + static_cast<ptrdiff_t>(first), previousList_.end(), start,
        [](const ListEntry& entry, int64_t value) { return entry.start < value; });
    if (found == previousList_.end() || !same(*found))
        return nullptr;
    listShift_ = (found - previousList_.begin()) - index;
    return &*found;
}

void Timeline::StoreGap(int64_t gapStart, int64_t gapEnd, bool topLevel) {
    if (!topLevel && nestedPass_ == NestedPass::KeepStore)
        return;
    if (!topLevel && nestedPass_ == NestedPass::Check) {
        SegmentInfo gap;
        gap.start = gapStart;
        gap.end = gapEnd;
        gap.root = builder_.GapNode();
        CheckStored(gap);
        return;
    }
    // Storing the same gap again would leave the maps as they are.
    if (topLevel && store_.IsGapUnchanged(gapStart, gapEnd, builder_.GapNode().Get()))
        return;
    // What stood here before an edit must not survive under the gap.
    if (topLevel)
        store_.RemoveOverlap(gapStart, gapEnd);
    SegmentInfo gap;
    gap.start = gapStart;
    gap.end = gapEnd;
    Changed(gapStart, gapEnd);
    StoreSegment(gap, builder_.GapNode(), false, true, topLevel);
}

void Timeline::Changed(int64_t low, int64_t high) {
    if (!updating_) {
        previousList_.clear();
        trailingGap_ = KnownGap();
        return;
    }
    changedUpTo_ = std::max(changedUpTo_, high);
    if (low >= knownUpTo_)
        return;
    // A change reaches back over records this update found or stored (host segments that
    // overlap): those it may touch are no longer known.
    ListEntry* const entries = inPlace_ ? previousList_.data() : nextList_.data();
    const size_t written = inPlace_ ? listPosition_ : nextList_.size();
    for (size_t k = 0; k < written; ++k) {
        ListEntry& entry = entries[k];
        // Where the top-level update puts the segment and the gap before it.
        if (entry.known && std::min(entry.end, zubmediatypes::kTime_Max) > low)
            entry.known = false;
        if (entry.gapKnown && std::max<int64_t>(entry.start, 0) > low)
            entry.gapKnown = false;
    }
}

void Timeline::AddSegments(VideoSegmentList& list, int64_t start, int64_t offset, int64_t end,
                           int64_t hostStart, int64_t hostOffset, int64_t hostEnd,
                           const zubcore::Guid& segmentID, bool topLevel, int32_t index,
                           SegmentInfo& parentRecord, InterfaceRef<IRenderNode>& receiver) {
    TreeCache::Node* const hint = topLevel ? std::exchange(treeHint_, nullptr) : nullptr;
    if (topLevel && std::exchange(segmentKnown_, false)) {
        // The store holds the record the last update left, whose tree `hint` holds: the
        // segment is unchanged, and its tree is kept without the record.
        TreeCache::Node* kept = nullptr;
        if (trees_.KeepKnown(segmentID, hint, kept)) {
            treeKept_ = kept;
            treeKnown_ = kept != nullptr;
            return;
        }
    }
    if (!topLevel && nestedPass_ == NestedPass::Check) {
        CheckNestedSegment(start, offset, end, segmentID);
        return;
    }
    // A nested sequence read again over records that stay has none of them "unchanged": the
    // read it stands for finds them removed.
    const bool keepStore = !topLevel && nestedPass_ == NestedPass::KeepStore;
    CachedTree info;
    const SegmentInfo* const stored =
        keepStore ? nullptr : store_.FindUnchanged(start, offset, end, segmentID);
    if (stored) {
        // An unchanged segment keeps its tree in the next generation of the cache too, so
        // that a later edit that moves it, or a successor render system, still reuses it. Its
        // tree is only made from the record where it is needed.
        if (stored->root && trees_.InGeneration()) {
            bool same = false;
            TreeCache::Node* const kept =
                trees_.KeepUnchanged(segmentID, *stored, WrapAddSub(end, 0, start), hint, &same);
            if (topLevel) {
                treeKept_ = kept;
                treeKnown_ = kept && same;
            }
        }
    } else if (start <= end) {
        if (topLevel && CurrentListEntry().nested &&
            !HasTreeFor(segmentID, WrapAddSub(end, 0, start))) {
            // A flattened nested sequence: read again from the last read when its list is as
            // it was, or built as any segment (and taken down anew).
            std::unique_ptr<NestedRead> read = std::move(CurrentListEntry().nested);
            if (ReplayNestedRead(*read, start, end)) {
                CurrentListEntry().nested = std::move(read);
                return;
            }
        }
        if (topLevel) {
            Changed(start, end);
            store_.RemoveOverlap(start, end);
        }
        SegmentInfo record;
        record.start = start;
        record.end = end;
        record.offset = offset;
        record.segmentID = segmentID;
        const int64_t duration = WrapAddSub(end, 0, start);

        const CachedTree* pending = nullptr;
        const CachedTree* cached = nullptr;
        if (trees_.InGeneration() && (pending = trees_.FindPending(segmentID)) != nullptr &&
            pending->duration == duration) {
            // The same segment occurs again in this update.
            if (gReuseTrace.Enabled()) {
                std::ostringstream message;
                message << "Add segment......, GUID: " << segmentID;
                WriteTrace(message.str());
            }
            info = *pending;
            CopyTreeInto(record, info, true);
            if (!keepStore) {
                Changed(start, end);
                StoreSegment(record, info.root, info.needsHostRender, info.built, topLevel);
            }
            if (gReuseDetailTrace.Enabled()) {
                std::ostringstream message;
                message << "Add segment, reusing tree (new seg)..., GUID: " << segmentID
                        << ", in: " << start << ", out: " << end << ", offset: " << offset;
                WriteTrace(message.str());
            }
        } else {
            bool fromOld = false;
            if ((cached = trees_.FindPrevious(segmentID)) != nullptr &&
                cached->duration == duration) {
                info = *cached;
                fromOld = true;
                CopyTreeInto(record, info, false);
                if (!keepStore) {
                    Changed(start, end);
                    StoreSegment(record, info.root, info.needsHostRender, info.built, topLevel);
                }
            } else if (!topLevel) {
                BuildAndStoreSegment(AcquireSegmentRootNode(list, index), start, end, offset,
                                     topLevel, segmentID, info);
            } else {
                BuildTopLevelSegment(list, index, start, end, offset, segmentID, info);
            }
            if (info.root && trees_.InGeneration()) {
                TreeCache::Node* const put = trees_.PutPending(segmentID, info, fromOld);
                if (topLevel) {
                    treeKept_ = put;
                    const SegmentInfo* const storedNow = store_.FindInMaps(start, false);
                    treeKnown_ = storedNow && storedNow->start == start && storedNow->end == end &&
                                 storedNow->offset == offset && storedNow->segmentID == segmentID &&
                                 TreeCache::Holds(*put, *storedNow, duration);
                }
            }
        }
    }

    if (INestedTimelineNode* nested = QueryNestedTimeline(receiver)) {
        if (stored)
            info = TreeCache::TreeOf(*stored, WrapAddSub(end, 0, start));
        parentRecord.nativeRender = parentRecord.nativeRender && info.built &&
                                    !info.needsHostRender && info.matchesSequenceCodec;
        parentRecord.matchesSequenceCodec =
            parentRecord.matchesSequenceCodec && info.matchesSequenceCodec;
        if (parentRecord.totalLayerCount == 0)
            parentRecord.totalLayerCount = 1;
        if (info.totalLayerCount > 1)
            parentRecord.totalLayerCount =
                WrapAdd(parentRecord.totalLayerCount, info.totalLayerCount);
        if (info.layerCount > 1)
            parentRecord.totalLayerCount = WrapAdd(parentRecord.totalLayerCount, info.layerCount);
        parentRecord.nestedProcessingCount =
            WrapAdd(parentRecord.nestedProcessingCount,
                    WrapAdd(info.nestedProcessingCount, info.processingCount));
        parentRecord.nestedGeometryCount =
            WrapAdd(parentRecord.nestedGeometryCount,
                    WrapAdd(info.nestedGeometryCount, info.geometryCount));
        parentRecord.nestedTransitionCount =
            WrapAdd(parentRecord.nestedTransitionCount,
                    WrapAdd(info.nestedTransitionCount, info.transitionCount));
        parentRecord.hasNestedSequence = 1;
        nested->AddNestedSegment(info.root, hostStart, hostOffset, hostEnd);
    }
}

void Timeline::BuildTopLevelSegment(VideoSegmentList& list, int32_t index, int64_t start,
                                    int64_t end, int64_t offset, const zubcore::Guid& segmentID,
                                    CachedTree& info) {
    ListEntry& entry = CurrentListEntry();
    auto read = std::make_unique<NestedRead>();
    read->parentFrameRect = frameRects_.back();
    read->parentFrameDuration = frameDurations_.back();
    read->parentPixelAspectRatio = pixelAspectRatios_.back();
    read->parentFieldType = fieldTypes_.back();
    // Whether this segment is dropped, apart from those before it.
    const bool droppedBefore = droppedSegment_;
    droppedSegment_ = false;
    recording_ = read.get();
    bool droppedHere = false;
    {
        ScopeExit stopRecording([this, droppedBefore, &droppedHere] {
            recording_ = nullptr;
            droppedHere = droppedSegment_;
            droppedSegment_ = droppedSegment_ || droppedBefore;
        });
        BuildAndStoreSegment(AcquireSegmentRootNode(list, index), start, end, offset, true,
                             segmentID, info);
    }
    if (read->reads == 1 && read->complete && read->skipped && !droppedHere && !info.root)
        entry.nested = std::move(read);
    else
        entry.nested.reset();
}

bool Timeline::HasTreeFor(const zubcore::Guid& segmentID, int64_t duration) const {
    const CachedTree* tree = trees_.FindPending(segmentID);
    if (tree && tree->duration == duration)
        return true;
    tree = trees_.FindPrevious(segmentID);
    return tree && tree->duration == duration;
}

bool Timeline::ReplayNestedRead(NestedRead& read, int64_t start, int64_t end) {
    // What is flattened depends on the format the tree was built in.
    if (frameRects_.empty() || frameRects_.back() != read.parentFrameRect ||
        frameDurations_.back() != read.parentFrameDuration ||
        !(pixelAspectRatios_.back() == read.parentPixelAspectRatio) ||
        fieldTypes_.back() != read.parentFieldType || read.listHash.IsNull() ||
        std::find(readPath_.begin(), readPath_.end(), read.timelineID) != readPath_.end())
        return false;
    VideoSegmentList list(static_cast<uint32_t>(read.timelineID), alternateAcquire_ ? 2 : 0,
                          acquireQualifier_);
    if (!list.IsValid())
        return false;
    char hash[kSegmentHashBufferSize] = {};
    if (list.GetListHash(hash) != 0 || zubcore::Guid::StringToGUID(hash, 36) != read.listHash)
        return false;

    readPath_.push_back(read.timelineID);
    ScopeExit leavePath([this] { readPath_.pop_back(); });
    frameRects_.push_back(read.frameRect);
    frameDurations_.push_back(read.frameDuration);
    pixelAspectRatios_.push_back(read.pixelAspectRatio);
    fieldTypes_.push_back(read.fieldType);
    ScopeExit popFormat([this] {
        frameRects_.pop_back();
        frameDurations_.pop_back();
        pixelAspectRatios_.pop_back();
        fieldTypes_.pop_back();
    });
    const int32_t depth = builder_.BuildDepth();
    builder_.SetBuildDepth(read.buildDepth);
    ScopeExit restoreDepth([this, depth] { builder_.SetBuildDepth(depth); });
    ScopeExit endPass([this] { nestedPass_ = NestedPass::Store; });

    SegmentInfo scratch;
    InterfaceRef<IRenderNode> noReceiver;
    auto pass = [&](NestedPass which) {
        nestedPass_ = which;
        const int64_t filledTo =
            AddSegmentRange(read.count, list, read.childStart, read.parentStart, read.rangeEnd,
                            false, scratch, noReceiver, nullptr, &read);
        if (filledTo < read.rangeEnd)
            StoreGap(filledTo, read.rangeEnd, false);
    };
    // Removing the segment's records and storing the nested ones would store what stands
    // there already when every nested segment takes a cached tree (the usual case): then
    // only the trees are kept.
    bool keep = read.parentStart == start && read.rangeEnd == end &&
                !builder_.CanCreateNode(NodeTypeNames::kNestedTimelineNode);
    if (keep) {
        checkFailed_ = false;
        checkCursor_ = start;
        checkPending_.clear();
        pass(NestedPass::Check);
        keep = !checkFailed_ && checkCursor_ == end;
    }
    if (keep) {
        pass(NestedPass::KeepStore);
    } else {
        Changed(start, end);
        store_.RemoveOverlap(start, end);
        pass(NestedPass::Store);
    }
    return true;
}

void Timeline::CheckStored(const SegmentInfo& expected) {
    if (checkFailed_)
        return;
    const SegmentInfo* plain = store_.FindInMaps(expected.start, false);
    const SegmentInfo* detailed = store_.FindInMaps(expected.start, true);
    // Records do not overlap: one that starts where the expected one does and ends where it
    // ends leaves no room for another.
    checkFailed_ = expected.start != checkCursor_ || !plain || !detailed ||
                   !SameRecord(*plain, expected) || !SameRecord(*detailed, expected);
    checkCursor_ = expected.end;
}

void Timeline::CheckNestedSegment(int64_t start, int64_t offset, int64_t end,
                                  const zubcore::Guid& segmentID) {
    if (checkFailed_)
        return;
    if (start > end) {
        checkFailed_ = true;
        return;
    }
    // The tree the read would take, as AddSegments chooses it, with the trees it would put
    // for the next generation counted in.
    const int64_t duration = WrapAddSub(end, 0, start);
    const CachedTree* tree = nullptr;
    bool putHere = false;
    for (const auto& put : checkPending_) {
        if (put.first == segmentID) {
            tree = put.second;
            putHere = true;
        }
    }
    if (!putHere)
        tree = trees_.FindPending(segmentID);
    if (tree && tree->duration != duration)
        tree = nullptr;
    const bool again = tree != nullptr;
    if (!tree) {
        tree = trees_.FindPrevious(segmentID);
        if (!tree || tree->duration != duration) {
            checkFailed_ = true;  // it would be built
            return;
        }
        if (tree->root)
            checkPending_.emplace_back(segmentID, tree);
    }
    SegmentInfo record;
    record.start = start;
    record.end = end;
    record.offset = offset;
    record.segmentID = segmentID;
    CopyTreeInto(record, *tree, again);
    if (record.isPreview && tree->built)
        record.matchesSequenceCodec = 0;
    else
        record.nativeRender = record.nativeRender && !tree->needsHostRender && tree->built;
    record.root = tree->root;
    CheckStored(record);
}

void Timeline::BuildAndStoreSegment(const boost::shared_ptr<VideoNode>& root, int64_t start,
                                    int64_t end, int64_t offset, bool topLevel,
                                    const zubcore::Guid& segmentID, CachedTree& info) {
    SegmentInfo record;
    record.start = start;
    record.end = end;
    record.offset = offset;
    record.segmentID = segmentID;

    const TreeBuildResult tree =
        builder_.BuildSegmentTree(root, topLevel, MakeRequirements(), record);
    if (tree.status >= 0) {
        Changed(start, end);
        StoreSegment(record, tree.node, tree.needsHost, tree.built, topLevel);
    } else {
        droppedSegment_ = true;
    }
    if (topLevel && recording_)
        recording_->skipped = record.skip != 0 && tree.status >= 0 && !tree.node;

    info.built = tree.built;
    info.needsHostRender = tree.needsHost;
    info.root = tree.node;
    TreeCache::CopyStatistics(info, record);
    info.duration = WrapAddSub(end, 0, start);
}
