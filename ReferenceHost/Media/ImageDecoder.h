// Decoding one image file (PNG, JPEG, TIFF, DPX, ...) with libavformat's image demuxer.
#pragma once

#include "ReferenceHost/Media/Libav.h"

#include <string>

namespace refhost::media {

/// Decodes the picture in `path` into `*out` (replacing what it held). The name is taken
/// literally, '%' included. Returns "" on success, else why not (without the path).
std::string DecodeImageFile(const std::string& path, AVFrame* out, std::string* codecName);

}  // namespace refhost::media
