// What a segment of the host's own timeline shows, in words, for tables and reports: the
// host's picture walk (RenderPicture) says which media each layer shows at which source frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ReferenceHost/Sequence/SequenceModel.h"

namespace refhost::program {

/// The segment of timeline `timelineIndex` covering [start, end) described: "<media> src A-B"
/// for a clip (source frames of its first and last frame), "<A> -> <B>" for a transition,
/// "multicam: <camera>, ..." for a multicam clip, "nested <name>: ..." in front of what a
/// nested sequence shows, "gap" where no host segment or no picture is. Names are the media's
/// "Host::MediaName", else the node's name; bytes that are not printable ASCII show as '?'.
std::string DescribeSegment(const SequenceModel& model, size_t timelineIndex, int64_t start,
                            int64_t end, int64_t frameDuration);

}  // namespace refhost::program
