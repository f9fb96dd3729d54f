// The container nodes of one owner (a tree cache, a segment store), from a pool the owner holds.
#pragma once

#include <memory_resource>

// Under AddressSanitizer every node comes from the global heap so that misuse is caught.
#if defined(__SANITIZE_ADDRESS__)
#define KILN_NODE_POOLING 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KILN_NODE_POOLING 0
#endif
#endif
#ifndef KILN_NODE_POOLING
#define KILN_NODE_POOLING 1
#endif

/// Where the containers of one owner take their nodes from. A cold build makes a timeline's
/// entries in time order and an update walks them in that order: carved from chunks of the
/// owner's own, they lie in that order in memory. From the process-wide heap they lie wherever
/// earlier, larger timelines freed theirs, a cache miss and often a page apart each.
/// Not safe to use from several threads at once (the owner's lock covers it); declare it before
/// the containers that use it, so that it outlives them.
class NodePool {
public:
    /// False when every node comes from the global heap (under AddressSanitizer).
    static constexpr bool kPooling = KILN_NODE_POOLING != 0;

    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    std::pmr::memory_resource* Resource() noexcept {
        return kPooling ? static_cast<std::pmr::memory_resource*>(&pool_)
                        : std::pmr::new_delete_resource();
    }

private:
    std::pmr::unsynchronized_pool_resource pool_;
};
