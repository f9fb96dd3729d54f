// Joins movie files of consecutive chunks (each written with closedGop, pts from 0) into one
// movie without re-encoding. Packets are copied as they are; their times are counted in frames
// and moved on by the frames of the chunks before, so the joined file's frame n is at exactly
// n / rate (to Matroska's millisecond in .mkv).
//
// Every chunk must hold one video stream with the same codec parameters (codec, size, pixel
// format, profile, colour tags, aspect, frame rate, codec private data) and frames 0..n-1.
// The output (.mov, .mp4 or .mkv) is written to "<out>.partial-<pid>" and renamed into place
// when complete; on any failure it is removed. Never throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ReferenceHost/Export/ExportSettings.h"

namespace refhost::exporting {

/// Joins `chunkFiles` in the order given into `out`. `framesOut`, if given, receives the
/// number of frames written.
ExportStatus JoinChunks(const std::vector<std::string>& chunkFiles, const std::string& out,
                        int64_t* framesOut = nullptr);

}  // namespace refhost::exporting
