// The stand-in host's frame cache (QPix cache slot 5): frames filed under the text of the
// frame key the plug-in asks with, bounded in bytes, least recently used frames going first.
#pragma once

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
    /// One cached frame. The pixels are the cache's own and never written after filing.
    struct Entry {
        std::shared_ptr<const VF::PixelStorage> pixels;
        zubmediatypes::PixelAspectRatio pixelAspectRatio{1, 1};
        std::string name;
    };

    /// A cache holding at most `capacityBytes` bytes of pixels.
    explicit RenderFrameCache(size_t capacityBytes);

    /// Changes the bound, dropping the least recently used frames that no longer fit.
    void SetCapacity(size_t capacityBytes);
    size_t Capacity() const;

    /// Files `entry` under `key`, replacing what was there; a frame larger than the whole
    /// bound is not kept.
    void Put(const std::string& key, Entry entry);
    /// Copies the frame under `key` out and marks it most recently used.
    bool Find(const std::string& key, Entry* out);
    bool Contains(const std::string& key) const;

    size_t Count() const;
    /// Bytes of pixels held.
    size_t Bytes() const;
    void Clear();

private:
    using Item = std::pair<std::string, Entry>;
    static size_t Cost(const Entry& entry);
    void EvictTo(size_t limit);

    mutable std::mutex mutex_;
    std::list<Item> order_;  // most recently used first
    std::unordered_map<std::string, std::list<Item>::iterator> index_;
    size_t bytes_ = 0;
    size_t capacity_;
};

}  // namespace refhost
