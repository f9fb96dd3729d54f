// Accounting of the handles a host hands out: every handle is a kind and a 64-bit id, live
// from its issue to its one release. Misuse (releasing an unknown or an already released
// handle) is recorded, and whatever is still live at the end is reported as a leak.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace refhost {

/// What a handle stands for. Append new kinds before kCount.
enum class HandleKind : uint8_t {
    NodeID,          ///< host node IDs of the segment suite (slots 7, 11, 13)
    SegmentList,     ///< segment list IDs (slots 22, 23, 24)
    PropertyText,    ///< property texts (segment suite slot 15), id = address
    RenderID,        ///< render IDs of host renders
    FrameBuffer,     ///< host frame buffers (QPix handles), id = address
    RendererHandle,  ///< handles of the accelerated renderer
    kCount
};

/// Readable name of a kind, e.g. "node ID".
const char* HandleKindName(HandleKind kind);

/// Two words a suite implementation keeps with a handle (e.g. the model node it stands for).
struct HandlePayload {
    uint64_t a = 0;
    uint64_t b = 0;
};

/// Result of a release.
enum class ReleaseOutcome { Released, Unknown, AlreadyReleased };

/// Thread-safe handle accounting, one table per host.
class HandleTable {
public:
    HandleTable() = default;
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    /// Hands out a fresh non-zero id of `kind` (ids of a kind are never reused) and records
    /// it as live with `payload`.
    uint64_t Issue(HandleKind kind, HandlePayload payload = {});
    /// Records an id the caller chose (an address) as live. Returns false, recording a
    /// problem, when the id is already live.
    bool Track(HandleKind kind, uint64_t id, HandlePayload payload = {});
    /// Whether `id` is live; copies its payload when it is.
    bool Find(HandleKind kind, uint64_t id, HandlePayload* payload = nullptr) const;
    /// Ends a live handle and copies its payload out. Releasing an id that is not live is
    /// recorded as a problem, with `context` (e.g. the suite slot) in its text.
    ReleaseOutcome Release(HandleKind kind, uint64_t id, HandlePayload* payload = nullptr,
                           const std::string& context = std::string());
    /// Records a misuse found by a suite implementation itself.
    void RecordProblem(std::string problem);

    /// Number of live handles of `kind`.
    size_t LiveCount(HandleKind kind) const;
    /// Live ids of `kind`, ascending.
    std::vector<uint64_t> LiveIDs(HandleKind kind) const;
    /// Recorded misuse in order, then one line per kind that still has live handles.
    std::vector<std::string> Problems() const;
    /// Forgets every live handle and every recorded problem; ids stay fresh.
    void Reset();

private:
    static constexpr size_t kKinds = static_cast<size_t>(HandleKind::kCount);
    // Addresses can come back from the allocator, so only the most recent releases of
    // tracked ids are remembered to tell a second release from an unknown one.
    static constexpr size_t kRememberedReleases = 4096;

    struct KindState {
        std::unordered_map<uint64_t, HandlePayload> live;
        uint64_t nextID = 1;
        bool tracked = false;  // ids chosen by the caller rather than issued here
        std::unordered_set<uint64_t> recentlyReleased;
        std::deque<uint64_t> releaseOrder;
    };

    static std::string Describe(HandleKind kind, uint64_t id);
    void RememberRelease(KindState& state, uint64_t id);

    mutable std::mutex mutex_;
    std::array<KindState, kKinds> kinds_;
    std::vector<std::string> problems_;
};

}  // namespace refhost
