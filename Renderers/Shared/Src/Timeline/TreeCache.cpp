// The tree cache's generations and the moves between them.
#include "Timeline/TreeCache.h"

#include <initializer_list>

namespace {

// Roots are compared by address, so two separately built but identical trees count as different. A
// field added to CachedTree has to be added here, in the overload below and in CopyStatistics or
// TreeOf, or a changed tree would pass as unchanged.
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

// Leaves built, needsHostRender, root and duration alone; TreeOf sets those itself.
void TreeCache::CopyStatistics(CachedTree& tree, const SegmentInfo& record) {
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
}

CachedTree TreeCache::TreeOf(const SegmentInfo& record, int64_t duration) {
    CachedTree tree;
    CopyStatistics(tree, record);
    // The sense is inverted: a record with hostFallback set gives built = 0. The SameTree overload
    // for records applies the same inversion, and the two must agree.
    tree.built = !record.hostFallback;
    tree.needsHostRender = record.needsHostRender;
    tree.root = record.root;
    tree.duration = duration;
    return tree;
}

// The links live inside the map entries, so chaining allocates nothing but relies on the entries
// keeping their addresses. The node must not be in a chain already, since its old links are
// overwritten without being undone.
void TreeCache::Chain::Append(Node* node) {
    node->second.before = last;
    node->second.after = nullptr;
    (last ? last->second.after : first) = node;
    last = node;
}

// A missing neighbour means the node is at that end, so first or last is moved instead. The node
// must belong to this very chain: removing an end node through another chain would change the
// wrong ends.
void TreeCache::Chain::Remove(Node* node) {
    Entry& entry = node->second;
    (entry.before ? entry.before->second.after : first) = entry.after;
    (entry.after ? entry.after->second.before : last) = entry.before;
    entry.before = nullptr;
    entry.after = nullptr;
}

// Joins the chains in constant time by linking the two ends, then empties `other` so that no node
// is reachable from both.
void TreeCache::Chain::Append(Chain& other) {
    if (!other.first)
        return;
    if (last) {
        last->second.after = other.first;
        other.first->second.before = last;
    } else {
        first = other.first;
    }
    last = other.last;
    other.first = nullptr;
    other.last = nullptr;
}

// Marks an entry of current_ to survive the commit in place, without copying its tree. With
// pendingToo, FindPending also reports it as if it were in the pending map. On an entry already
// carried only that flag changes.
void TreeCache::Carry(Node* node, bool pendingToo) {
    Entry& entry = node->second;
    if (!Carried(entry)) {
        stay_.Remove(node);
        carried_.Append(node);
        entry.carried = generation_;
    }
    entry.pendingToo = pendingToo;
}

// Undoes Carry, so the commit will erase the entry unless it is carried again. gaveBack_ is raised
// only if the entry really was carried; the marks are cleared either way.
void TreeCache::GiveBack(Node* node) {
    Entry& entry = node->second;
    if (Carried(entry)) {
        gaveBack_ = true;
        carried_.Remove(node);
        stay_.Append(node);
    }
    entry.carried = 0;
    entry.pendingToo = false;
}

void TreeCache::CopyCurrentFrom(const TreeCache& other) {
    current_ = other.current_;
    // The other cache's marks and chains mean nothing here.
    stay_ = Chain();
    carried_ = Chain();
    // The copied entries still hold links to the other cache's nodes. Append overwrites both links
    // of each, which leaves a chain in the map's iteration order.
    for (Node& node : current_) {
        node.second.carried = 0;
        node.second.pendingToo = false;
        stay_.Append(&node);
    }
}

// Only the address of `pending` is kept, so the map must outlive the generation. Nodes already in
// it would be missing from pendingOrder_ and would reach current_ without being chained.
void TreeCache::BeginGeneration(Map& pending) {
    pending_ = &pending;
    gaveBack_ = false;
    // Zero is skipped on wrap-around because entries use it for "not carried".
    if (++generation_ == 0)
        ++generation_;
}

void TreeCache::CommitGeneration() {
    // What is not carried on goes with the previous generation.
    for (Node* node = stay_.first; node;) {
        // The link and the key are both copied out first, as the erase destroys the node that
        // holds them.
        Node* const after = node->second.after;
        const zubcore::Guid key = node->first;
        current_.erase(key);
        node = after;
    }
    stay_ = Chain();
    // The new chain runs in a fixed order: carried entries, then pending ones in the order they
    // were first put, then kept ones.
    stay_.Append(carried_);
    Map& pending = *pending_;
    for (Node* node : pendingOrder_)
        stay_.Append(node);
    pendingOrder_.clear();
    for (Node& node : kept_)
        stay_.Append(&node);
    // Splice the smaller maps into the largest (no key is in two of them); the nodes, and so
    // the chain, stay where they are.
    if (pending.size() > current_.size())
        current_.swap(pending);
    // With 10 entries carried and 500 pending, the swap above means 10 nodes move here rather than
    // 500. merge leaves a node behind when its key is already present, which is what the loop
    // below picks up.
    current_.merge(pending);
    current_.merge(kept_);
    // Not so unless a key was in two of them: what is left goes, out of the chain.
    for (Map* left : {&pending, &kept_}) {
        for (Node& node : *left) {
            stay_.Remove(&node);
            gaveBack_ = true;
        }
        left->clear();
    }
}

// Needed after a commit and after an abandoned update alike. Without a commit, current_ still has
// all its entries, and rejoining the chains makes them ordinary entries of the next generation.
void TreeCache::EndGeneration() {
    pending_ = nullptr;
    // Empty unless the update is on its way out of an exception; the marks of this generation
    // lose their meaning with its number.
    stay_.Append(carried_);
    pendingOrder_.clear();
    kept_.clear();
    if (++generation_ == 0)
        ++generation_;
}

// The pending map is asked first. A carried entry counts only with pendingToo; one that was merely
// kept is not reported. Valid only between BeginGeneration and EndGeneration, as pending_ is null
// outside.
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

// Ignores the marks: until the commit, current_ still holds the previous trees, even for segments
// that have a different one pending.
const CachedTree* TreeCache::FindPrevious(const zubcore::Guid& segmentID) const {
    auto old = current_.find(segmentID);
    return old != current_.end() ? &old->second.tree : nullptr;
}

// Stores the tree for the next generation, reusing the current entry when it is equal and either
// carried already or allowed by `fromOld`. The kept_ entry goes first, so that the key ends up in
// one map only.
TreeCache::Node* TreeCache::PutPending(const zubcore::Guid& segmentID, const CachedTree& tree,
                                       bool fromOld) {
    if (!kept_.empty())
        kept_.erase(segmentID);
    auto old = current_.find(segmentID);
    if (old != current_.end() && Carried(old->second)) {
        if (SameTree(old->second.tree, tree)) {
            old->second.pendingToo = true;
            return &*old;
        }
        // The pending entry changes, the current generation's does not: give it back.
        GiveBack(&*old);
    } else if (fromOld && old != current_.end() && SameTree(old->second.tree, tree) &&
               pending_->find(segmentID) == pending_->end()) {
        Carry(&*old, true);
        return &*old;
    }
    // A second put for the same segment overwrites the tree in the same node, so it is not added
    // to pendingOrder_ again; chaining a node twice would break the links.
    const auto put = pending_->try_emplace(segmentID);
    // An entry handed out before may now hold another tree.
    if (!put.second)
        gaveBack_ = true;
    else
        pendingOrder_.push_back(&*put.first);
    put.first->second.tree = tree;
    return &*put.first;
}

bool TreeCache::Holds(const Node& node, const SegmentInfo& record, int64_t duration) {
    return SameTree(node.second.tree, record, duration);
}

// Carries `hint` on without comparing trees. It must be the segment's own node in current_, not
// null. True with `kept` null means a pending entry already takes precedence; false means the
// entry was carried before and nothing was changed.
bool TreeCache::KeepKnown(const zubcore::Guid& segmentID, Node* hint, Node*& kept) {
    kept = nullptr;
    if (!pending_->empty() && pending_->find(segmentID) != pending_->end())
        return true;
    if (Carried(hint->second))
        return false;
    Carry(hint, false);
    if (!kept_.empty())
        kept_.erase(segmentID);
    kept = hint;
    return true;
}

// Returns the current entry that stands for the segment, or null when a pending entry takes
// precedence or a new tree went into kept_. `same` tells whether the returned entry equals the
// record.
TreeCache::Node* TreeCache::KeepUnchanged(const zubcore::Guid& segmentID, const SegmentInfo& record,
                                          int64_t duration, Node* hint, bool* same) {
    if (same)
        *same = false;
    if (!pending_->empty() && pending_->find(segmentID) != pending_->end())
        return nullptr;
    Node* old = hint;
    if (!old) {
        auto found = current_.find(segmentID);
        old = found != current_.end() ? &*found : nullptr;
    }
    if (old) {
        Entry& entry = old->second;
        if (Carried(entry)) {
            const bool holds = SameTree(entry.tree, record, duration);
            // An entry that is also pending is returned even if it differs from the record, with
            // `same` false: the pending tree wins. One that was only kept and differs is given
            // back, and the record's tree goes into kept_ instead.
            if (entry.pendingToo || holds) {
                if (same)
                    *same = holds;
                return old;
            }
            GiveBack(old);
        } else if (SameTree(entry.tree, record, duration)) {
            Carry(old, false);
            if (!kept_.empty())
                kept_.erase(segmentID);
            if (same)
                *same = true;
            return old;
        }
    }
    kept_[segmentID].tree = TreeOf(record, duration);
    return nullptr;
}
