// The tree cache's generations and the moves between them.
#include "Timeline/TreeCache.h"

#include <iterator>

namespace {

bool SameTree(const CachedTree& kept, const CachedTree& other) {
    return kept.layerCount == other.layerCount && kept.processingCount == other.processingCount &&
           kept.geometryCount == other.geometryCount &&
           kept.transitionCount == other.transitionCount &&
           kept.totalLayerCount == other.totalLayerCount &&
           kept.nestedProcessingCount == other.nestedProcessingCount &&
           kept.nestedGeometryCount == other.nestedGeometryCount &&
           kept.nestedTransitionCount == other.nestedTransitionCount && kept.built == other.built &&
           kept.needsHostRender == other.needsHostRender && kept.isPreview == other.isPreview &&
           kept.matchesSequenceCodec == other.matchesSequenceCodec &&
           kept.root.Get() == other.root.Get() &&
           kept.hasNestedSequence == other.hasNestedSequence && kept.duration == other.duration;
}

// SameTree of `kept` and TreeOf(record, duration), without making the latter.
bool SameTree(const CachedTree& kept, const SegmentInfo& record, int64_t duration) {
    return kept.layerCount == record.layerCount && kept.processingCount == record.processingCount &&
           kept.geometryCount == record.geometryCount &&
           kept.transitionCount == record.transitionCount &&
           kept.totalLayerCount == record.totalLayerCount &&
           kept.nestedProcessingCount == record.nestedProcessingCount &&
           kept.nestedGeometryCount == record.nestedGeometryCount &&
           kept.nestedTransitionCount == record.nestedTransitionCount &&
           kept.built == static_cast<uint8_t>(!record.hostFallback) &&
           kept.needsHostRender == record.needsHostRender && kept.isPreview == record.isPreview &&
           kept.matchesSequenceCodec == record.matchesSequenceCodec &&
           kept.root.Get() == record.root.Get() &&
           kept.hasNestedSequence == record.hasNestedSequence && kept.duration == duration;
}

}  // namespace

CachedTree TreeCache::TreeOf(const SegmentInfo& record, int64_t duration) {
    CachedTree tree;
    tree.layerCount = record.layerCount;
    tree.processingCount = record.processingCount;
    tree.geometryCount = record.geometryCount;
    tree.transitionCount = record.transitionCount;
    tree.totalLayerCount = record.totalLayerCount;
    tree.nestedProcessingCount = record.nestedProcessingCount;
    tree.nestedGeometryCount = record.nestedGeometryCount;
    tree.nestedTransitionCount = record.nestedTransitionCount;
    tree.isPreview = record.isPreview;
    tree.matchesSequenceCodec = record.matchesSequenceCodec;
    tree.hasNestedSequence = record.hasNestedSequence;
    tree.built = !record.hostFallback;
    tree.needsHostRender = record.needsHostRender;
    tree.root = record.root;
    tree.duration = duration;
    return tree;
}

void TreeCache::CopyCurrentFrom(const TreeCache& other) {
    current_ = other.current_;
    // The other cache's generation numbers mean nothing here.
    for (auto& entry : current_) {
        entry.second.carried = 0;
        entry.second.pendingToo = false;
    }
}

void TreeCache::BeginGeneration(Map& pending) {
    pending_ = &pending;
    gaveBack_ = false;
    if (++generation_ == 0)
        ++generation_;
}

void TreeCache::CommitGeneration() {
    // What is not carried on goes with the previous generation.
    for (auto it = current_.begin(); it != current_.end();)
        it = Carried(it->second) ? std::next(it) : current_.erase(it);
    // Splice the smaller maps into the largest (no key is in two of them).
    Map& pending = *pending_;
    if (pending.size() > current_.size())
        current_.swap(pending);
    current_.merge(pending);
    current_.merge(kept_);
}

void TreeCache::EndGeneration() {
    pending_ = nullptr;
    // Empty unless the update is on its way out of an exception; the marks of this generation
    // lose their meaning with its number.
    kept_.clear();
    if (++generation_ == 0)
        ++generation_;
}

const CachedTree* TreeCache::FindPending(const zubcore::Guid& segmentID) const {
    if (!pending_->empty()) {
        auto pending = pending_->find(segmentID);
        if (pending != pending_->end())
            return &pending->second.tree;
    }
    auto carried = current_.find(segmentID);
    if (carried == current_.end() || !Carried(carried->second) || !carried->second.pendingToo)
        return nullptr;
    return &carried->second.tree;
}

const CachedTree* TreeCache::FindPrevious(const zubcore::Guid& segmentID) const {
    auto old = current_.find(segmentID);
    return old != current_.end() ? &old->second.tree : nullptr;
}

void TreeCache::PutPending(const zubcore::Guid& segmentID, const CachedTree& tree, bool fromOld) {
    if (!kept_.empty())
        kept_.erase(segmentID);
    auto old = current_.find(segmentID);
    if (old != current_.end() && Carried(old->second)) {
        if (SameTree(old->second.tree, tree)) {
            old->second.pendingToo = true;
            return;
        }
        // The pending entry changes, the current generation's does not: give it back.
        GiveBack(old->second);
    } else if (fromOld && old != current_.end() && SameTree(old->second.tree, tree) &&
               pending_->find(segmentID) == pending_->end()) {
        Carry(old->second, true);
        return;
    }
    (*pending_)[segmentID].tree = tree;
}

TreeCache::Map::value_type* TreeCache::KeepUnchanged(const zubcore::Guid& segmentID,
                                                     const SegmentInfo& record, int64_t duration,
                                                     Map::value_type* hint) {
    if (!pending_->empty() && pending_->find(segmentID) != pending_->end())
        return nullptr;
    Map::value_type* old = hint;
    if (!old) {
        auto found = current_.find(segmentID);
        old = found != current_.end() ? &*found : nullptr;
    }
    if (old) {
        Entry& entry = old->second;
        if (Carried(entry)) {
            if (entry.pendingToo || SameTree(entry.tree, record, duration))
                return old;
            GiveBack(entry);
        } else if (SameTree(entry.tree, record, duration)) {
            Carry(entry, false);
            if (!kept_.empty())
                kept_.erase(segmentID);
            return old;
        }
    }
    kept_[segmentID].tree = TreeOf(record, duration);
    return nullptr;
}
