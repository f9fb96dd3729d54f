// The stand-in host's frame cache (QPix cache slot 5): frames filed under the text of the
// frame key the plug-in asks with, bounded in bytes of pixels.
//
// Policy. While there is room every frame is kept. A full cache makes room by dropping its
// least recently used frames, but only for a frame it has good reason to prefer:
// - a key it has not been asked for before (at most once) is taken in, as a plain LRU would;
// - a key asked for again, `gap` lookups after its previous lookup, is taken in only when the
//   frames it would displace have gone unused for at least 2 * gap lookups; otherwise the
//   newcomer is turned away and the cache keeps what it holds.
// A player looping over more frames than fit asks for each frame once a loop, so every
// frame's gap is the loop's length and the frames held have all been used within the last
// loop: the cache keeps the frames it holds and they hit on every loop, where a plain LRU
// would drop each frame just before its turn came again and never hit. Frames no longer asked
// for (after an edit, or once the player has moved elsewhere) go idle and give way after two
// loops of the new range; new keys displace them at once. The lookups behind the gaps are
// remembered for the last kLookupHistory / 2 to kLookupHistory lookups; a loop longer than
// that looks like new keys each time and is cached as a plain LRU would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ReferenceHost/Common/ContentHash.h"
#include "VF/VideoFrame.h"
#include "zubcore/Guid.h"
#include "zubmediatypes/PixelAspectRatio.h"

namespace refhost {

/// The frame key a host-rendered subtree node derives from the hash text the host answered
/// for it (render suite slot 15 or 17): the text and its terminating zero mixed after the name
/// "SubtreeRenderNode", the GUID taken from the mixed state's bytes.
zubcore::Guid SubtreeFrameKey(const HashText& hashText);

/// The same key as the text the plug-in looks it up with (plug-in ID text, 36 characters).
std::string SubtreeFrameKeyText(const HashText& hashText);

/// The cache-key text of `key` (plug-in ID text, 36 characters).
std::string FrameKeyText(const zubcore::Guid& key);

class RenderFrameCache {
public:
    /// One cached frame. The pixels are never written after filing; lookups share them.
    struct Entry {
        std::shared_ptr<const VF::PixelStorage> pixels;
        zubmediatypes::PixelAspectRatio pixelAspectRatio{1, 1};
        std::string name;
    };

    /// Keys whose last lookup the cache remembers at most (see the policy above).
    static constexpr size_t kLookupHistory = size_t{1} << 16;
    /// Longest a lookup waits for a frame being drawn.
    static constexpr std::chrono::milliseconds kFillWait{2000};

    /// A cache holding at most `capacityBytes` bytes of pixels.
    explicit RenderFrameCache(size_t capacityBytes);

    /// Changes the bound, dropping the least recently used frames that no longer fit.
    void SetCapacity(size_t capacityBytes);
    size_t Capacity() const;

    /// Files `entry` under `key`, replacing what was there, if the policy keeps it; a frame
    /// larger than the whole bound is never kept. True when kept.
    bool Put(const std::string& key, Entry entry);
    /// Files a copy of `pixels`, made only when the policy would keep it. True when kept.
    bool PutCopy(const std::string& key, const VF::PixelStorage& pixels,
                 zubmediatypes::PixelAspectRatio pixelAspectRatio, const std::string& name);
    /// Whether a frame of `bytes` filed under `key` now would be kept.
    bool WouldKeep(const std::string& key, size_t bytes) const;
    /// A lookup: hands out the frame under `key` (its pixels shared, not copied) and marks it
    /// most recently used. A lookup of a frame whose render has begun (BeginFill) waits for
    /// the render to end (EndFill), at most kFillWait. Misses count as lookups too.
    bool Find(const std::string& key, Entry* out);
    /// A render to be filed under `key` has begun drawing; EndFill once it has completed and
    /// been counted, filed or not. Calls for one key may nest (two renders of one frame).
    void BeginFill(const std::string& key);
    void EndFill(const std::string& key);
    bool Contains(const std::string& key) const;

    size_t Count() const;
    /// Bytes of pixels held.
    size_t Bytes() const;
    /// Lookups so far, and those that found their frame.
    uint64_t Lookups() const;
    uint64_t Hits() const;
    void Clear();

private:
    struct Item {
        std::string key;
        Entry entry;
        uint64_t lastUse = 0;  // lookup count when filed or last found
    };
    struct LookupRecord {
        uint64_t last = 0;  // lookup count at the key's last lookup
        uint64_t gap = 0;   // lookups between its last two; 0 after the first
    };
    using Order = std::list<Item>;

    static size_t Cost(const Entry& entry);
    // Under the lock: whether the policy admits `cost` bytes under `key`, not counting a
    // frame already filed under it.
    bool Admits(const std::string& key, size_t cost) const;
    // Under the lock: moves the least recently used frames into `dropped` until `limit` holds.
    void EvictTo(size_t limit, Order& dropped);
    void RemoveKey(const std::string& key, Order& dropped);
    void NoteLookup(const std::string& key);

    mutable std::mutex mutex_;
    Order order_;  // most recently used first, so lastUse never grows towards the back
    std::unordered_map<std::string, Order::iterator> index_;
    std::unordered_map<size_t, LookupRecord> lookups_;  // by the key's std::hash
    std::unordered_map<std::string, int> filling_;      // keys being drawn, with their renders
    std::condition_variable filled_;
    size_t bytes_ = 0;
    size_t capacity_;
    uint64_t lookupCount_ = 0;
    uint64_t hitCount_ = 0;
};

}  // namespace refhost
