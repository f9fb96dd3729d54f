/*
 * Splits an export into chunks and computes the key by which a finished chunk is recognised again.
 * CutChunks turns segment boundaries into frame spans; for one span ChunkKey hashes the settings
 * shared by the export, the overlapping table rows, and then what CollectSources finds beneath the
 * overlapping segments of the model. MediaPath and FileIdentity serve that last step by turning a
 * media URL into a path and the path into size and time text, so a key also depends on the file
 * system at the moment of the call. FileChecksum and PluginIdentity read whole files instead.
 */
#include "ReferenceHost/Program/ChunkPlan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

#include "ReferenceHost/Common/ContentHash.h"
#include "ReferenceHost/Common/PercentDecoding.h"
#include "ReferenceHost/Program/HostSession.h"
#include "ReferenceHost/Program/SegmentTable.h"

namespace refhost::program {

namespace {

constexpr const char* kMediaUrlProperty = "Host::MediaURL";
constexpr const char* kTimelineProperties[] = {"MediaNode::NestedSequenceTimelineID",
                                               "MediaNode::SelectedMulticamTrackTimelineID"};

std::string HexOf(const HashText& guid) {
    std::string out;
    for (const char c : guid) {
        if (c != '-')
            out.push_back(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
    }
    return out;
}

// A time relative to the chunk's start; the open end of the last gap stays marked as such.
void AddRelativeTime(ContentHash& hash, int64_t time, int64_t origin) {
    if (time == std::numeric_limits<int64_t>::max()) {
        hash.Text("open end");
        return;
    }
    // Unsigned subtraction wraps where a signed one could overflow. With an origin of 250 a start
    // of 100 is hashed as -150: a segment that begins before the chunk has a negative time.
    hash.Text("at").I64(
        static_cast<int64_t>(static_cast<uint64_t>(time) - static_cast<uint64_t>(origin)));
}

}  // namespace

std::vector<FrameSpan> CutChunks(int64_t first, int64_t count, std::vector<int64_t> boundaries,
                                 int64_t targetFrames) {
    std::vector<FrameSpan> chunks;
    if (count <= 0)
        return chunks;
    const int64_t target = std::max<int64_t>(1, targetFrames);
    // A target of 120 frames allows chunks of 60 to 240. A target of 1 still keeps the shortest at
    // 1, so each pass of the loop moves on.
    const int64_t shortest = std::max<int64_t>(1, target / 2);
    const int64_t longest = 2 * target;
    const int64_t end = first + count;
    // The binary search and both early exits of the scan below need ascending order.
    std::sort(boundaries.begin(), boundaries.end());
    boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
    int64_t start = first;
    while (start < end) {
        int64_t cut = 0;
        if (end - start <= longest) {
            cut = end;
        } else {
            // The boundary nearest to the target among those a chunk may end at.
            int64_t best = -1;
            // Finds the first boundary at or after start + shortest: from 0 with a target of 120
            // that is the first one at 60 or later.
            auto it = std::upper_bound(boundaries.begin(), boundaries.end(), start + shortest - 1);
            for (; it != boundaries.end() && *it <= start + longest; ++it) {
                if (end - *it < shortest)
                    break;
                // The strict comparison gives a tie to the earlier boundary: of 100 and 140 around
                // a target of 120, 100 is taken.
                if (best < 0 ||
                    std::llabs(*it - (start + target)) < std::llabs(best - (start + target)))
                    best = *it;
            }
            // More than twice the target is left here, so a cut at the target leaves more than one
            // target. With boundaries 100 and 700 in 720 frames and a target of 120, the chunks
            // end at 100, 220, 340, 460, 580 and 720; a cut at 700 would leave only 20.
            cut = best >= 0 ? best : start + target;
            if (end - cut < shortest)
                cut = end;
        }
        chunks.push_back({start, cut - start});
        start = cut;
    }
    return chunks;
}

void CollectSources(const SequenceModel& model, SequenceModel::NodeIndex root,
                    SegmentSources* sources) {
    std::vector<SequenceModel::NodeIndex> pending{root};
    std::vector<bool> seen(model.Nodes().size(), false);
    while (!pending.empty()) {
        const SequenceModel::NodeIndex index = pending.back();
        pending.pop_back();
        if (index == SequenceModel::kNoNode || index >= seen.size() || seen[index])
            continue;
        seen[index] = true;
        const SequenceModel::Node& node = model.NodeAt(index);
        if (const auto url = node.properties.find(kMediaUrlProperty);
            url != node.properties.end()) {
            sources->mediaUrls.insert(url->second);
        }
        for (const char* key : kTimelineProperties) {
            const auto property = node.properties.find(key);
            if (property == node.properties.end())
                continue;
            char* stop = nullptr;
            const unsigned long long id = std::strtoull(property->second.c_str(), &stop, 10);
            // Text without digits and the ID 0 name no timeline. The range test comes before the
            // cast, which would otherwise cut a larger number down to some other ID. A failed
            // insert means the timeline was already walked, which ends the walk where timelines
            // play each other.
            if (stop == property->second.c_str() || id == 0 ||
                id > std::numeric_limits<uint32_t>::max() ||
                !sources->timelines.insert(static_cast<uint32_t>(id)).second) {
                continue;
            }
            // The ID stays in the set even when the model has no such timeline; ChunkKey then
            // hashes "none" for it, so the key changes once the timeline exists.
            if (const auto timeline = model.FindTimeline(static_cast<uint32_t>(id))) {
                for (const SequenceModel::Segment& segment : model.Timelines()[*timeline].segments)
                    pending.push_back(segment.root);
            }
        }
        for (const SequenceModel::Input& input : node.inputs)
            pending.push_back(input.node);
        for (const SequenceModel::NodeIndex op : node.operators)
            pending.push_back(op);
    }
}

std::string MediaPath(const std::string& url, const std::string& baseFolder) {
    std::string path;
    if (url.rfind("file://", 0) == 0) {
        const size_t slash = url.find('/', 7);
        if (slash == std::string::npos)
            return {};
        path = PercentDecoded(url.substr(slash));
    } else if (url.find("://") != std::string::npos) {
        return {};
    } else {
        path = url;
    }
    if (!path.empty() && path[0] != '/' && !baseFolder.empty())
        path = baseFolder + "/" + path;
    return path;
}

std::string FileIdentity(const std::string& path) {
    if (path.empty())
        return {};
    // Size and modification time, through the filesystem library so that every platform
    // builds it; the time's own clock count is enough to tell a change.
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        return "missing";
    const auto modified = std::filesystem::last_write_time(path, error);
    if (error)
        return "missing";
    return std::to_string(size) + " " +
           std::to_string(static_cast<long long>(modified.time_since_epoch().count()));
}

std::string FormatText(const SequenceFormat& format) {
    return std::to_string(format.frameRect[0]) + "," + std::to_string(format.frameRect[1]) + "," +
           std::to_string(format.frameRect[2]) + "," + std::to_string(format.frameRect[3]) +
           " par " + std::to_string(format.pixelAspectRatio.GetNumerator()) + "/" +
           std::to_string(format.pixelAspectRatio.GetDenominator()) + " frame " +
           std::to_string(format.frameDuration) + " field " + std::to_string(format.fieldType);
}

std::string ChunkKey(const ChunkKeyBase& base, const FrameSpan& span, int64_t frameDuration,
                     const SegmentTable& table, const SequenceModel& model, uint32_t timelineID) {
    ContentHash hash;
    hash.Text("kiln chunk 1").Text(base.build).Text(base.encoder).Text(base.format);
    hash.I64(span.first).I64(span.count);
    const int64_t from = span.first * frameDuration;
    const int64_t to = (span.first + span.count) * frameDuration;
    for (const SegmentRow& row : table.rows) {
        // Both ranges are half open: for a chunk of frames 120 to 240, a row that ends exactly at
        // frame 120 is left out.
        if (row.end <= from || row.start >= to)
            continue;
        hash.Text("segment");
        AddRelativeTime(hash, row.start, from);
        AddRelativeTime(hash, row.end, from);
        hash.I64(row.offset).Text(GuidText(row.segmentID));
        hash.U64(static_cast<uint64_t>(row.kind)).I64(row.flags);
        // Each flag has its own bit, so nativeRender with isPreview gives 1 + 8 = 9. Moving a bit
        // changes the keys of existing chunks.
        hash.U64((row.nativeRender ? 1u : 0u) | (row.needsHostRender ? 2u : 0u) |
                 (row.hostFallback ? 4u : 0u) | (row.isPreview ? 8u : 0u) | (row.skip ? 16u : 0u) |
                 (row.hasNestedSequence ? 32u : 0u));
    }
    SegmentSources sources;
    if (const auto timeline = model.FindTimeline(timelineID)) {
        for (const SequenceModel::Segment& segment : model.Timelines()[*timeline].segments) {
            if (segment.end > from && segment.start < to)
                CollectSources(model, segment.root, &sources);
        }
    }
    // The sets iterate in sorted order, so the key does not depend on the order in which the walk
    // met the sources.
    for (const uint32_t id : sources.timelines) {
        const auto timeline = model.FindTimeline(id);
        hash.Text("timeline").U64(id).Text(timeline ? model.Timelines()[*timeline].hash : "none");
    }
    for (const std::string& url : sources.mediaUrls) {
        const std::string path = MediaPath(url, base.baseFolder);
        // The path is hashed beside the URL because one relative URL leads to different files
        // under different base folders.
        hash.Text("media").Text(url).Text(path).Text(FileIdentity(path));
    }
    return HexOf(hash.Guid());
}

std::string FileChecksum(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    // Two multiply-xorshift lanes over 64-bit words: fast enough to check every reused chunk
    // on each export, and any changed, missing or added byte changes it.
    uint64_t a = 0x9E3779B97F4A7C15ull;
    uint64_t b = 0xC2B2AE3D27D4EB4Full;
    uint64_t total = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last, short read puts the stream in a failed state but still delivers bytes, so they
        // are hashed before the state is tested.
        const size_t got = static_cast<size_t>(in.gcount());
        if (got == 0)
            break;
        size_t i = 0;
        for (; i + 8 <= got; i += 8) {
            uint64_t word;
            // memcpy reads the word without an alignment requirement. Its value follows the
            // machine's byte order, and so does the checksum.
            std::memcpy(&word, buffer.data() + i, 8);
            a = (a ^ word) * 0xFF51AFD7ED558CCDull;
            a ^= a >> 29;
            b = (b + word) * 0xC4CEB9FE1A85EC53ull;
            b ^= b >> 32;
        }
        for (; i < got; ++i) {
            a = (a ^ static_cast<unsigned char>(buffer[i])) * 0x100000001B3ull;
            b = (b + static_cast<unsigned char>(buffer[i])) * 0x9E3779B97F4A7C15ull;
        }
        total += got;
        if (!in)
            break;
    }
    if (in.bad())
        return {};
    ContentHash hash;
    hash.U64(a).U64(b).U64(total);
    return HexOf(hash.Guid());
}

std::string PluginIdentity(const std::string& path) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        return "missing";
    return std::to_string(size) + " " + FileChecksum(path);
}

}  // namespace refhost::program
