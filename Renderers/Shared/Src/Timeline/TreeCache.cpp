// The tree cache's generations and the moves between them.
#include "Timeline/TreeCache.h"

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

}  // namespace

void TreeCache::BeginGeneration(Map& pending) {
    pending_ = &pending;
    // Most trees are usually carried over: grow the map once, not step by step.
    carried_.reserve(current_.size());
}

void TreeCache::CommitGeneration() {
    // Splice the smaller maps into the largest (no key is in two of them).
    Map& pending = *pending_;
    if (carried_.size() > pending.size())
        pending.swap(carried_);
    pending.merge(carried_);
    pending.merge(kept_);
    pendingCarried_.clear();
    current_.swap(pending);
}

void TreeCache::EndGeneration() {
    pending_ = nullptr;
    // Empty unless the update is on its way out of an exception.
    current_.merge(carried_);
    pendingCarried_.clear();
    kept_.clear();
}

const CachedTree* TreeCache::FindPending(const zubcore::Guid& segmentID) const {
    auto pending = pending_->find(segmentID);
    if (pending != pending_->end())
        return &pending->second;
    if (pendingCarried_.empty() || pendingCarried_.count(segmentID) == 0)
        return nullptr;
    auto carried = carried_.find(segmentID);
    return carried != carried_.end() ? &carried->second : nullptr;
}

const CachedTree* TreeCache::FindPrevious(const zubcore::Guid& segmentID) const {
    auto old = current_.find(segmentID);
    if (old != current_.end())
        return &old->second;
    auto carried = carried_.find(segmentID);
    return carried != carried_.end() ? &carried->second : nullptr;
}

void TreeCache::PutPending(const zubcore::Guid& segmentID, const CachedTree& tree, bool fromOld) {
    kept_.erase(segmentID);
    auto carried = carried_.find(segmentID);
    if (carried != carried_.end()) {
        if (SameTree(carried->second, tree)) {
            pendingCarried_.insert(segmentID);
            return;
        }
        // The pending entry changes, the current generation's does not: give it back.
        pendingCarried_.erase(segmentID);
        current_.insert(carried_.extract(carried));
    } else if (fromOld && pending_->find(segmentID) == pending_->end()) {
        auto old = current_.find(segmentID);
        if (old != current_.end() && SameTree(old->second, tree)) {
            carried_.insert(current_.extract(old));
            pendingCarried_.insert(segmentID);
            return;
        }
    }
    (*pending_)[segmentID] = tree;
}

void TreeCache::KeepUnchanged(const zubcore::Guid& segmentID, const CachedTree& tree) {
    if (pending_->find(segmentID) != pending_->end())
        return;
    auto carried = carried_.find(segmentID);
    if (carried != carried_.end()) {
        if (pendingCarried_.count(segmentID) != 0 || SameTree(carried->second, tree))
            return;
        current_.insert(carried_.extract(carried));
    }
    auto old = current_.find(segmentID);
    if (old != current_.end() && SameTree(old->second, tree)) {
        carried_.insert(current_.extract(old));
        kept_.erase(segmentID);
        return;
    }
    kept_[segmentID] = tree;
}
