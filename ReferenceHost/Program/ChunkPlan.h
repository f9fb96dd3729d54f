// How a chunked export cuts a sequence and what names each chunk.
//
// Cutting. Chunks follow segment boundaries, so that an edit of one segment touches only the
// chunks that hold it. With a target length T (--chunk-seconds, default 5 s) every chunk lasts
// from T/2 to 2T (only a range shorter than T/2 gives a shorter one): from a chunk's start the
// cut is the segment boundary nearest to T among those from T/2 to 2T on; with none there (a
// long segment) the chunk is cut at T. A cut that would leave less than T/2 before the end of
// the range is not taken.
//
// Key. A chunk's key is a 128-bit content hash of everything that decides its frames: the
// program and plug-in build (version, the plug-in file's size and content), the sequence format
// (frame, pixel aspect, frame duration, field type), the encoder and its settings (codec,
// quality, preset, profiles, colour range, closed GOP, the chunk files' container), the chunk's
// first frame and frame count (the host's pictures show the sequence frame number), and for
// every segment record of the plug-in's table that overlaps the chunk its times relative to
// the chunk's start, its offset, its segment hash, root kind and flags; then what those
// segments show: the list hash of each nested or multicam timeline they play, and the
// identity (URL, path, size, modification time) of each media file ("Host::MediaURL") of the
// host nodes beneath them, nested timelines included.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ReferenceHost/Sequence/SequenceModel.h"

namespace refhost::program {

struct SegmentTable;
struct SequenceFormat;

/// A run of frames [first, first + count).
struct FrameSpan {
    int64_t first = 0;
    int64_t count = 0;
    bool operator==(const FrameSpan& other) const {
        return first == other.first && count == other.count;
    }
};

/// Cuts frames [first, first + count) into chunks of about `targetFrames` (above);
/// `boundaries` are the frames at which segments start, in any order (those outside the range
/// are ignored). targetFrames < 1 counts as 1.
std::vector<FrameSpan> CutChunks(int64_t first, int64_t count, std::vector<int64_t> boundaries,
                                 int64_t targetFrames);

/// What the host nodes beneath some segments show besides themselves.
struct SegmentSources {
    std::set<std::string> mediaUrls;  ///< "Host::MediaURL" values
    std::set<uint32_t> timelines;     ///< nested and multicam timelines played
};

/// Walks the inputs and operators beneath `root`, and the segments of every timeline played
/// from there (once each), adding what they show to `sources`.
void CollectSources(const SequenceModel& model, SequenceModel::NodeIndex root,
                    SegmentSources* sources);

/// The file behind a media URL: "file://[host]/path" (percent escapes decoded) or a plain path,
/// a relative one taken from `baseFolder`; "" for other schemes.
std::string MediaPath(const std::string& url, const std::string& baseFolder);

/// "<size> <modification time in ns>" of the file at `path`, "missing" when it cannot be read,
/// "" for an empty path.
std::string FileIdentity(const std::string& path);

/// Everything of a chunk's key that is the same for all chunks of an export.
struct ChunkKeyBase {
    std::string build;       ///< program version and plug-in file identity
    std::string encoder;     ///< codec and settings, container of the chunk files
    std::string format;      ///< sequence format
    std::string baseFolder;  ///< where relative media paths start (the sequence's folder)
};

/// The text `ChunkKeyBase::format` holds for `format`.
std::string FormatText(const SequenceFormat& format);

/// The key of frames `span` of the timeline `timelineID` (see above), as 32 lower-case hex
/// digits. `table` is the plug-in's segment table; `frameDuration` the sequence's.
std::string ChunkKey(const ChunkKeyBase& base, const FrameSpan& span, int64_t frameDuration,
                     const SegmentTable& table, const SequenceModel& model, uint32_t timelineID);

/// A fast 128-bit checksum of a file's bytes as 32 hex digits; "" when it cannot be read.
std::string FileChecksum(const std::string& path);

/// The identity of the plug-in file: its size and a checksum of its bytes.
std::string PluginIdentity(const std::string& path);

}  // namespace refhost::program
