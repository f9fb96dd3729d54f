// PNG and JPEG files through the header-only stb image library.
#pragma once

#include <string>

#include "ReferenceHost/Program/RgbImage.h"

namespace refhost::program {

/// Writes `image` as an 8-bit RGB PNG. Throws ProgramError(kExitOutput) naming the path when
/// it cannot be written.
void WritePng(const std::string& path, const RgbImage& image);

/// The image file types kiln-host writes, by the extension of `path` (case ignored): "png",
/// "jpg" (also for .jpeg); empty when the extension is none of these.
std::string ImageTypeOf(const std::string& path);

/// Writes `image` as the type its extension names (PNG, or JPEG at quality 92). Throws
/// ProgramError(kExitUsage) for another extension and ProgramError(kExitOutput) with the
/// operating system's reason when it cannot be written.
void WriteImageFile(const std::string& path, const RgbImage& image);

/// Reads a PNG as 8-bit RGB (alpha dropped, grey expanded). Throws ProgramError(kExitInput)
/// naming the path when it cannot be read or decoded.
RgbImage ReadPng(const std::string& path);

}  // namespace refhost::program
