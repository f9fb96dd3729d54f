// PNG files through the header-only stb image library.
#pragma once

#include <string>

#include "ReferenceHost/Program/RgbImage.h"

namespace refhost::program {

/// Writes `image` as an 8-bit RGB PNG. Throws ProgramError(kExitOutput) naming the path when
/// it cannot be written.
void WritePng(const std::string& path, const RgbImage& image);

/// Reads a PNG as 8-bit RGB (alpha dropped, grey expanded). Throws ProgramError(kExitInput)
/// naming the path when it cannot be read or decoded.
RgbImage ReadPng(const std::string& path);

}  // namespace refhost::program
