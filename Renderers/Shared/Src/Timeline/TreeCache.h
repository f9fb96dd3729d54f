// The tree cache: the render trees kept between updates by segment ID, so that a segment that
// moves, or a successor's timeline, reuses its tree instead of building it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "IRenderNode.h"
#include "Kelp/InterfaceRef.h"
#include "zubcore/Guid.h"
#include "zubcore/SmallBlockAllocator.h"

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
    using Map = std::unordered_map<
        zubcore::Guid, CachedTree, GuidHash, std::equal_to<zubcore::Guid>,
        zubcore::SmallBlockStdAllocator<std::pair<const zubcore::Guid, CachedTree>>>;

    TreeCache() = default;
    TreeCache(const TreeCache&) = delete;
    TreeCache& operator=(const TreeCache&) = delete;

    /// Takes a copy of the current generation of `other` (a predecessor's cache).
    void CopyCurrentFrom(const TreeCache& other) { current_ = other.current_; }

    /// Starts a generation that collects in `pending` (empty, owned by the caller).
    void BeginGeneration(Map& pending);
    /// Whether a generation is being collected.
    bool InGeneration() const { return pending_ != nullptr; }
    /// Makes the collected generation current; the previous one is left in the caller's
    /// pending map.
    void CommitGeneration();
    /// Stops collecting; trees moved aside from the current generation go back to it (there
    /// are none after a commit).
    void EndGeneration();

    // The pending generation's tree for `segmentID` (in the pending map or carried for it), or
    // null. Trees kept only for unchanged segments are not in the pending generation.
    const CachedTree* FindPending(const zubcore::Guid& segmentID) const;
    // The current generation's tree for `segmentID` (in `current_` or carried), or null.
    const CachedTree* FindPrevious(const zubcore::Guid& segmentID) const;
    // Puts `tree` into the pending generation under `segmentID`, replacing any entry there.
    // When `fromOld` (the tree is kept from the current generation) and the current generation
    // holds the same entry, its node is carried over instead of a copy being allocated.
    void PutPending(const zubcore::Guid& segmentID, const CachedTree& tree, bool fromOld);
    // Keeps the tree of an unchanged segment for the next generation, unless the pending
    // generation has an entry for `segmentID`, which wins.
    void KeepUnchanged(const zubcore::Guid& segmentID, const CachedTree& tree);

private:
    Map current_;
    Map* pending_ = nullptr;
    // During a generation, the entries of `current_` that go on unchanged into the next one,
    // moved here node and all. For lookups of the current generation they count as entries
    // of `current_`, whose value they still have; those in `pendingCarried_` count as entries
    // of the pending generation too (which never holds the same key), the others are kept for
    // unchanged segments only. `kept_` holds the trees kept for unchanged segments that the
    // current generation does not hold as they are. All three are spliced into the new
    // generation at the commit (no key is in two of them) and are empty outside generations.
    Map carried_;
    std::unordered_set<zubcore::Guid, GuidHash, std::equal_to<zubcore::Guid>,
                       zubcore::SmallBlockStdAllocator<zubcore::Guid>>
        pendingCarried_;
    Map kept_;
};
