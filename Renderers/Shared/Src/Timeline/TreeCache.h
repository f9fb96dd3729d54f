// The tree cache: the render trees kept between updates by segment ID, so that a segment that
// moves, or a successor's timeline, reuses its tree instead of building it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "IRenderNode.h"
#include "Kelp/InterfaceRef.h"
#include "SegmentInfo.h"
#include "Timeline/NodePool.h"
#include "zubcore/Guid.h"

/// A render tree kept for reuse, with the statistics of the segment it was built for.
struct CachedTree {
    int32_t layerCount = 0;
    int32_t processingCount = 0;
    int32_t geometryCount = 0;
    int32_t transitionCount = 0;
    int32_t totalLayerCount = 0;
    int32_t nestedProcessingCount = 0;
    int32_t nestedGeometryCount = 0;
    int32_t nestedTransitionCount = 0;
    uint8_t built = 1;  ///< the tree was built natively (no host fallback node)
    uint8_t needsHostRender = 0;
    uint8_t isPreview = 0;
    uint8_t matchesSequenceCodec = 1;
    InterfaceRef<IRenderNode> root;
    uint8_t hasNestedSequence = 0;
    int64_t duration = 0;  ///< end - start of the segment the tree was built for
};

/// Generations of trees: the current one, read during an update, and the pending one the
/// update fills, which becomes current when the update commits. Not safe to use from several
/// threads at once: the Timeline holds its mutex around it.
class TreeCache {
public:
    // Segment hashes need no order, and every update looks up each of its segments here.
    struct GuidHash {
        size_t operator()(const zubcore::Guid& guid) const noexcept {
            uint64_t h = static_cast<uint64_t>(guid.LowWord()) * 0x9E3779B97F4A7C15ULL;
            h ^= static_cast<uint64_t>(guid.HighWord()) + 0x632BE59BD9B4E019ULL + (h << 6) +
                 (h >> 2);
            h ^= h >> 29;
            return static_cast<size_t>(h * 0xBF58476D1CE4E5B9ULL);
        }
    };
    // An entry of a generation. While it is in the current generation, `carried` tells what
    // the running generation made of it: carried on into the next one as it is (equal to the
    // running generation's number), and then also as the pending generation's entry
    // (`pendingToo`) or only for an unchanged segment. `before` and `after` chain the entries
    // of the current generation that are carried on, and those that are not.
    struct Entry;
    using Node = std::pair<const zubcore::Guid, Entry>;
    struct Entry {
        CachedTree tree;
        uint32_t carried = 0;
        bool pendingToo = false;
        Node* before = nullptr;
        Node* after = nullptr;
    };
    using Map = std::unordered_map<zubcore::Guid, Entry, GuidHash, std::equal_to<zubcore::Guid>,
                                   NodePoolAllocator<std::pair<const zubcore::Guid, Entry>>>;

    TreeCache() : current_(Map::allocator_type(pool_)), kept_(Map::allocator_type(pool_)) {}
    TreeCache(const TreeCache&) = delete;
    TreeCache& operator=(const TreeCache&) = delete;

    /// Takes a copy of the current generation of `other` (a predecessor's cache).
    void CopyCurrentFrom(const TreeCache& other);

    /// An empty map for BeginGeneration, whose entries come from this cache's pool.
    Map NewMap() { return Map(Map::allocator_type(pool_)); }
    /// Starts a generation that collects in `pending` (empty, owned by the caller, made by
    /// NewMap).
    void BeginGeneration(Map& pending);
    /// Whether a generation is being collected.
    bool InGeneration() const { return pending_ != nullptr; }
    /// Makes the collected generation current and releases the trees of the previous one that
    /// it does not hold; the caller's pending map is left empty.
    void CommitGeneration();
    /// Stops collecting; the current generation stays as it was (there is no other after a
    /// commit).
    void EndGeneration();

    // The pending generation's tree for `segmentID` (in the pending map or carried for it), or
    // null. Trees kept only for unchanged segments are not in the pending generation.
    const CachedTree* FindPending(const zubcore::Guid& segmentID) const;
    // The current generation's tree for `segmentID`, or null.
    const CachedTree* FindPrevious(const zubcore::Guid& segmentID) const;
    // Puts `tree` into the pending generation under `segmentID`, replacing any entry there.
    // When `fromOld` (the tree is kept from the current generation) and the current generation
    // holds the same entry, that entry is carried over instead of a copy being made.
    // Returns the entry that holds the tree for the pending generation: it stays the entry for
    // `segmentID` in the generation made current at the commit (see KeepUnchanged's `hint`).
    Node* PutPending(const zubcore::Guid& segmentID, const CachedTree& tree, bool fromOld);
    // Keeps the tree of the stored record of an unchanged segment of `duration` for the next
    // generation, unless the pending generation has an entry for `segmentID`, which wins. The
    // tree is made from the record (and its root referenced) only when the current generation
    // does not hold it as it is.
    // `hint`, when not null, is the current generation's entry for `segmentID`, as this call
    // or PutPending returned it in this generation or in the previous one (see GaveBack).
    // Returns the current generation's entry that now carries the tree on, or null.
    // `same`, when given, tells whether the returned entry holds TreeOf(record, duration).
    Node* KeepUnchanged(const zubcore::Guid& segmentID, const SegmentInfo& record, int64_t duration,
                        Node* hint = nullptr, bool* same = nullptr);
    // KeepUnchanged for a record that `hint` (its entry, as for KeepUnchanged) is known to hold
    // the tree of, without the record: false, with nothing done, when the record is needed.
    bool KeepKnown(const zubcore::Guid& segmentID, Node* hint, Node*& kept);
    /// Whether `node` holds TreeOf(record, duration).
    static bool Holds(const Node& node, const SegmentInfo& record, int64_t duration);
    /// Whether the running generation stopped carrying an entry it had carried (or its commit
    /// dropped one): an entry that KeepUnchanged or PutPending returned may then be gone.
    bool GaveBack() const { return gaveBack_; }
    /// The tree the stored record of a segment of `duration` stands for.
    static CachedTree TreeOf(const SegmentInfo& record, int64_t duration);
    /// The record's counts and flags that a tree carries, into `tree`.
    static void CopyStatistics(CachedTree& tree, const SegmentInfo& record);

private:
    // A chain of entries of the current generation, through Entry::before and Entry::after.
    struct Chain {
        Node* first = nullptr;
        Node* last = nullptr;
        void Append(Node* node);
        void Remove(Node* node);
        void Append(Chain& other);
    };

    bool Carried(const Entry& entry) const { return entry.carried == generation_; }
    void Carry(Node* node, bool pendingToo);
    void GiveBack(Node* node);

    // Where every map of the cache takes its entries from: in the order they were made, which is
    // the order updates meet them in. Declared first, so that it outlives them.
    NodePool pool_;
    Map current_;
    // The current generation's entries, those not carried on (yet) and those that are; the
    // first chain is what the commit releases.
    Chain stay_;
    Chain carried_;
    // The entries of the pending map in the order they were put, which is the order the next
    // update meets them in: chained so, carrying them on touches neighbours in memory order.
    std::vector<Node*> pendingOrder_;
    Map* pending_ = nullptr;
    // The running generation's number (never 0); entries marked with another are not carried.
    uint32_t generation_ = 0;
    bool gaveBack_ = false;
    // The trees kept for unchanged segments that the current generation does not hold as they
    // are. Spliced into the new generation at the commit with the pending map and the carried
    // entries (no key is in two of them); empty outside generations.
    Map kept_;
};
