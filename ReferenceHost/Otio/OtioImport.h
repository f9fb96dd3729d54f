// Importing OpenTimelineIO timelines (.otio) into the stand-in host's sequence model, the way
// an editing host flattens a timeline into segments before it answers the segment suite.
// The mapping (layers, segments, node trees, times, formats, pictures) is documented in
// docs/otio-import.md. Imports share nothing: models of several files may live side by side.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ReferenceHost/Sequence/SequenceModel.h"
#include "zubmediatypes/TickTime.h"

namespace refhost {

/// The video format of imported sequences.
struct OtioSequenceFormat {
    int32_t width = 1920;
    int32_t height = 1080;
    int32_t parNumerator = 1;
    int32_t parDenominator = 1;
    int64_t frameDuration = zubmediatypes::kFrameDuration24;  ///< ticks
};

struct OtioImportOptions {
    /// The format to use where the timeline's metadata gives none (`--format`); unset: the
    /// default 1920x1080 at 24 frames per second, square pixels.
    std::optional<OtioSequenceFormat> format;
    /// ID of the top-level timeline; nested sequences get the IDs after it.
    uint32_t topTimelineID = 1;
};

/// What an import tells besides the model.
struct OtioImportReport {
    uint32_t topTimelineID = 0;         ///< the top-level timeline (always Timelines()[0])
    std::vector<std::string> warnings;  ///< "<pointer>: <what was tolerated>"
};

/// Parses a `--format` text "WIDTHxHEIGHT@RATE" (e.g. "1920x1080@24", "3840x2160@29.97",
/// "1280x720@30000/1001"); "@RATE" may be left out (24). Throws std::invalid_argument.
OtioSequenceFormat ParseOtioFormat(const std::string& text);

/// Imports the .otio file at `path`. Throws DocumentError "<path>: <pointer>: <expected>"
/// when the file cannot be read or is not a valid timeline; never yields a partial model.
std::shared_ptr<const SequenceModel> ImportOtioFile(const std::string& path,
                                                    const OtioImportOptions& options = {},
                                                    OtioImportReport* report = nullptr);

/// Imports the OTIO JSON held in `text`; `sourceName` names it in error texts.
std::shared_ptr<const SequenceModel> ImportOtioText(const std::string& text,
                                                    const std::string& sourceName,
                                                    const OtioImportOptions& options = {},
                                                    OtioImportReport* report = nullptr);

}  // namespace refhost
