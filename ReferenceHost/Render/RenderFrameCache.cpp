#include "ReferenceHost/Render/RenderFrameCache.h"

#include <cstring>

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

void RenderFrameCache::EvictTo(size_t limit) {
    while (bytes_ > limit && !order_.empty()) {
        bytes_ -= Cost(order_.back().second);
        index_.erase(order_.back().first);
        order_.pop_back();
    }
}

void RenderFrameCache::SetCapacity(size_t capacityBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    capacity_ = capacityBytes;
    EvictTo(capacity_);
}

size_t RenderFrameCache::Capacity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return capacity_;
}

void RenderFrameCache::Put(const std::string& key, Entry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = index_.find(key);
    if (found != index_.end()) {
        bytes_ -= Cost(found->second->second);
        order_.erase(found->second);
        index_.erase(found);
    }
    const size_t cost = Cost(entry);
    if (cost > capacity_)
        return;
    EvictTo(capacity_ - cost);
    order_.emplace_front(key, std::move(entry));
    index_.emplace(key, order_.begin());
    bytes_ += cost;
}

bool RenderFrameCache::Find(const std::string& key, Entry* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = index_.find(key);
    if (found == index_.end())
        return false;
    order_.splice(order_.begin(), order_, found->second);
    if (out)
        *out = found->second->second;
    return true;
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

void RenderFrameCache::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    order_.clear();
    index_.clear();
    bytes_ = 0;
}

}  // namespace refhost
