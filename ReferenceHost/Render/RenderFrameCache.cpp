#include "ReferenceHost/Render/RenderFrameCache.h"

#include <cstring>
#include <functional>
#include <iterator>

#include "MF/MediaFramework.h"
#include "zubcore/MixHash.h"

namespace refhost {

zubcore::Guid SubtreeFrameKey(const HashText& hashText) {
    static const char kName[] = "SubtreeRenderNode";
    constexpr size_t kNameLength = sizeof kName - 1;
    char buffer[37] = {};
    std::memcpy(buffer, hashText.data(), hashText.size());

    zubcore::MixHash state;
    state.byteCount = static_cast<uint32_t>(kNameLength);
    zubcore::MixHash::MixInData(state, kName, kNameLength);
    state.byteCount += static_cast<uint32_t>(sizeof buffer);
    zubcore::MixHash::MixInData(state, buffer, sizeof buffer);

    uint8_t b[16];
    std::memcpy(b, &state, sizeof b);
    zubcore::Guid key;
    std::memcpy(&key.data1, b, 4);
    std::memcpy(&key.data2, b + 6, 2);
    std::memcpy(&key.data3, b + 4, 2);
    const uint8_t tail[8] = {b[11], b[10], b[9], b[8], b[15], b[14], b[13], b[12]};
    std::memcpy(key.data4, tail, 8);
    return key;
}

std::string FrameKeyText(const zubcore::Guid& key) {
    char text[37] = {};
    MF::GuidToPluginID(key, text);
    return std::string(text, strnlen(text, 36));
}

std::string SubtreeFrameKeyText(const HashText& hashText) {
    return FrameKeyText(SubtreeFrameKey(hashText));
}

RenderFrameCache::RenderFrameCache(size_t capacityBytes) : capacity_(capacityBytes) {}

size_t RenderFrameCache::Cost(const Entry& entry) {
    return entry.pixels ? entry.pixels->bytes.size() : 0;
}

void RenderFrameCache::EvictTo(size_t limit, Order& dropped) {
    while (bytes_ > limit && !order_.empty()) {
        bytes_ -= Cost(order_.back().entry);
        index_.erase(order_.back().key);
        dropped.splice(dropped.end(), order_, std::prev(order_.end()));
    }
}

void RenderFrameCache::RemoveKey(const std::string& key, Order& dropped) {
    const auto found = index_.find(key);
    if (found == index_.end())
        return;
    bytes_ -= Cost(found->second->entry);
    dropped.splice(dropped.end(), order_, found->second);
    index_.erase(found);
}

bool RenderFrameCache::Admits(const std::string& key, size_t cost) const {
    if (cost > capacity_)
        return false;
    size_t held = bytes_;
    const auto same = index_.find(key);
    if (same != index_.end())
        held -= Cost(same->second->entry);
    if (held + cost <= capacity_)
        return true;
    const auto record = lookups_.find(std::hash<std::string>()(key));
    if (record == lookups_.end() || record->second.gap == 0)
        return true;  // a new key: room is made as in a plain LRU
    // The frames that would go, oldest first; the last of them is the most recently used, so
    // if it has been idle long enough, so have the others.
    const uint64_t gap = record->second.gap;
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
        if (it->key == key)
            continue;
        if (lookupCount_ - it->lastUse < 2 * gap)
            return false;
        held -= Cost(it->entry);
        if (held + cost <= capacity_)
            return true;
    }
    return true;
}

void RenderFrameCache::NoteLookup(const std::string& key) {
    ++lookupCount_;
    LookupRecord& record = lookups_[std::hash<std::string>()(key)];
    if (record.last != 0)
        record.gap = lookupCount_ - record.last;
    record.last = lookupCount_;
    if (lookups_.size() > kLookupHistory) {
        // Each lookup count names one key, so at most half the history is this recent.
        for (auto it = lookups_.begin(); it != lookups_.end();) {
            it = lookupCount_ - it->second.last >= kLookupHistory / 2 ? lookups_.erase(it)
                                                                      : std::next(it);
        }
    }
}

void RenderFrameCache::SetCapacity(size_t capacityBytes) {
    Order dropped;  // freed after the lock is let go
    std::lock_guard<std::mutex> lock(mutex_);
    capacity_ = capacityBytes;
    EvictTo(capacity_, dropped);
}

size_t RenderFrameCache::Capacity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return capacity_;
}

bool RenderFrameCache::Put(const std::string& key, Entry entry) {
    Order dropped;  // freed after the lock is let go
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t cost = Cost(entry);
    if (!Admits(key, cost)) {
        // What was filed under the key is stale either way.
        RemoveKey(key, dropped);
        return false;
    }
    RemoveKey(key, dropped);
    EvictTo(capacity_ - cost, dropped);
    order_.push_front({key, std::move(entry), lookupCount_});
    index_.emplace(key, order_.begin());
    bytes_ += cost;
    return true;
}

bool RenderFrameCache::PutCopy(const std::string& key, const VF::PixelStorage& pixels,
                               zubmediatypes::PixelAspectRatio pixelAspectRatio,
                               const std::string& name) {
    // The copy is made outside the lock, and not at all for a frame that would be turned away.
    if (!WouldKeep(key, pixels.bytes.size()))
        return false;
    return Put(key, {std::make_shared<const VF::PixelStorage>(pixels), pixelAspectRatio, name});
}

bool RenderFrameCache::WouldKeep(const std::string& key, size_t bytes) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Admits(key, bytes);
}

bool RenderFrameCache::Find(const std::string& key, Entry* out) {
    std::unique_lock<std::mutex> lock(mutex_);
    NoteLookup(key);
    if (filling_.count(key) != 0) {
        // Its render is drawing or completing: waiting saves drawing the frame twice, and
        // whoever finds the frame then also finds its render completed.
        filled_.wait_for(lock, kFillWait, [&] { return filling_.count(key) == 0; });
    }
    const auto found = index_.find(key);
    if (found == index_.end())
        return false;
    ++hitCount_;
    found->second->lastUse = lookupCount_;
    order_.splice(order_.begin(), order_, found->second);
    if (out)
        *out = found->second->entry;
    return true;
}

void RenderFrameCache::BeginFill(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++filling_[key];
}

void RenderFrameCache::EndFill(const std::string& key) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = filling_.find(key);
        if (it == filling_.end() || --it->second > 0)
            return;
        filling_.erase(it);
    }
    filled_.notify_all();
}

bool RenderFrameCache::Contains(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_.count(key) != 0;
}

size_t RenderFrameCache::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_.size();
}

size_t RenderFrameCache::Bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

uint64_t RenderFrameCache::Lookups() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lookupCount_;
}

uint64_t RenderFrameCache::Hits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hitCount_;
}

void RenderFrameCache::Clear() {
    Order dropped;  // freed after the lock is let go
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(order_);
    index_.clear();
    lookups_.clear();
    bytes_ = 0;
}

}  // namespace refhost
