/*
 * Keeps the books on handles given out per kind, so that leaks and wrong releases can be reported
 * as text. An id enters the live map through Issue, which numbers it here, or Track, which takes a
 * number chosen elsewhere, and leaves it through Release. Misuse is appended to a problem list,
 * and Problems adds whatever is still live. One non-recursive mutex guards all this state, so a
 * method holding it must not call another that locks.
 */
#include "ReferenceHost/Suites/HandleTable.h"

#include <algorithm>
#include <cstdio>

namespace refhost {

const char* HandleKindName(HandleKind kind) {
    switch (kind) {
        case HandleKind::NodeID:
            return "node ID";
        case HandleKind::SegmentList:
            return "segment list";
        case HandleKind::PropertyText:
            return "property text";
        case HandleKind::RenderID:
            return "render ID";
        case HandleKind::FrameBuffer:
            return "frame buffer";
        case HandleKind::RendererHandle:
            return "renderer handle";
        case HandleKind::kCount:
            break;
    }
    // Reached for kCount and for values outside the enumeration, so callers always get printable
    // text.
    return "handle";
}

std::string HandleTable::Describe(HandleKind kind, uint64_t id) {
    char buffer[64];
    // These two kinds print in hexadecimal: id 255 reads "frame buffer 0xff" but "render ID 255".
    const bool address = kind == HandleKind::PropertyText || kind == HandleKind::FrameBuffer;
    std::snprintf(buffer, sizeof buffer, address ? "0x%llx" : "%llu",
                  static_cast<unsigned long long>(id));
    return std::string(HandleKindName(kind)) + " " + buffer;
}

uint64_t HandleTable::Issue(HandleKind kind, HandlePayload payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    KindState& state = kinds_[static_cast<size_t>(kind)];
    const uint64_t id = state.nextID++;
    state.live.emplace(id, payload);
    return id;
}

bool HandleTable::Track(HandleKind kind, uint64_t id, HandlePayload payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    KindState& state = kinds_[static_cast<size_t>(kind)];
    // Set even if the insertion below fails, and never cleared. From here on, Release judges ids
    // of this kind by the remembered releases instead of by nextID.
    state.tracked = true;
    if (!state.live.emplace(id, payload).second) {
        problems_.push_back(Describe(kind, id) + " handed out while still live");
        return false;
    }
    // A released id may come back, as addresses do. It must leave both containers together, or a
    // stale queue entry would later evict a newer release of the same id from the set.
    if (state.recentlyReleased.erase(id) != 0) {
        state.releaseOrder.erase(
            std::find(state.releaseOrder.begin(), state.releaseOrder.end(), id));
    }
    return true;
}

bool HandleTable::Find(HandleKind kind, uint64_t id, HandlePayload* payload) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const KindState& state = kinds_[static_cast<size_t>(kind)];
    const auto it = state.live.find(id);
    if (it == state.live.end())
        return false;
    if (payload)
        *payload = it->second;
    return true;
}

// The caller must hold the mutex. The set answers lookups and the queue keeps age, so the oldest
// id is dropped beyond kRememberedReleases; releasing that one again then reads as unknown.
void HandleTable::RememberRelease(KindState& state, uint64_t id) {
    if (!state.tracked)
        return;  // issued ids below nextID are known to be released
    state.recentlyReleased.insert(id);
    state.releaseOrder.push_back(id);
    if (state.releaseOrder.size() > kRememberedReleases) {
        state.recentlyReleased.erase(state.releaseOrder.front());
        state.releaseOrder.pop_front();
    }
}

ReleaseOutcome HandleTable::Release(HandleKind kind, uint64_t id, HandlePayload* payload,
                                    const std::string& context) {
    std::lock_guard<std::mutex> lock(mutex_);
    KindState& state = kinds_[static_cast<size_t>(kind)];
    const auto it = state.live.find(id);
    if (it != state.live.end()) {
        if (payload)
            *payload = it->second;
        state.live.erase(it);
        RememberRelease(state, id);
        return ReleaseOutcome::Released;
    }
    // With nextID at 5, releasing a non-live 3 is a second release, while 0 or 9 is unknown.
    const bool released =
        state.tracked ? state.recentlyReleased.count(id) != 0 : (id != 0 && id < state.nextID);
    std::string text =
        (released ? "second release of " : "release of unknown ") + Describe(kind, id);
    if (!context.empty())
        text += " (" + context + ")";
    problems_.push_back(std::move(text));
    return released ? ReleaseOutcome::AlreadyReleased : ReleaseOutcome::Unknown;
}

void HandleTable::RecordProblem(std::string problem) {
    std::lock_guard<std::mutex> lock(mutex_);
    problems_.push_back(std::move(problem));
}

size_t HandleTable::LiveCount(HandleKind kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return kinds_[static_cast<size_t>(kind)].live.size();
}

std::vector<uint64_t> HandleTable::LiveIDs(HandleKind kind) const {
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : kinds_[static_cast<size_t>(kind)].live) {
            ids.push_back(entry.first);
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::string> HandleTable::Problems() const {
    std::vector<std::string> out;
    {
        // The lock ends with this block because LiveIDs takes it again. Kinds are therefore read
        // one after another, not as a single snapshot.
        std::lock_guard<std::mutex> lock(mutex_);
        out = problems_;
    }
    for (size_t k = 0; k < kKinds; ++k) {
        const auto kind = static_cast<HandleKind>(k);
        const std::vector<uint64_t> ids = LiveIDs(kind);
        if (ids.empty())
            continue;
        std::string text = std::to_string(ids.size()) + " unreleased " + HandleKindName(kind) +
                           (ids.size() == 1 ? "" : "s") + ":";
        const size_t shown = std::min<size_t>(ids.size(), 10);
        for (size_t i = 0; i < shown; ++i) {
            const std::string d = Describe(kind, ids[i]);
            // Cuts the kind name and the space after it, so "node ID 7" adds just "7" to the list.
            text += " " + d.substr(std::string(HandleKindName(kind)).size() + 1);
        }
        if (shown < ids.size())
            text += " ...";
        out.push_back(std::move(text));
    }
    return out;
}

void HandleTable::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // nextID and tracked survive, so issued numbers are not reused, and releasing one from before
    // the reset still counts as a second release. For tracked kinds it becomes unknown.
    for (KindState& state : kinds_) {
        state.live.clear();
        state.recentlyReleased.clear();
        state.releaseOrder.clear();
    }
    problems_.clear();
}

}  // namespace refhost
