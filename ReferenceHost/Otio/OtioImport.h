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
    /// False when the text left the rate out: the timeline's own rate is taken then, and
    /// frameDuration only where the timeline tells none.
    bool rateGiven = true;
};

struct OtioImportOptions {
    /// The format to use where the timeline's metadata gives none (`--sequence-format`);
    /// unset: 1920x1080, square pixels, at the rate the timeline's times are written in
    /// (24 frames per second when they name none).
    std::optional<OtioSequenceFormat> format;
    /// ID of the top-level timeline; nested sequences get the IDs after it.
    uint32_t topTimelineID = 1;
    /// Cut a segment at every edit, also where what shows does not change (an edit hidden
    /// under an opaque clip on a higher track), and keep hidden layers in the trees; for
    /// debugging the layout. Off: adjacent pieces that show the same are one segment.
    bool keepHiddenCuts = false;
    /// Recorded as the model's SourceFolder(), against which relative media URLs resolve.
    /// ImportOtioFile and LoadSequenceFile set it from the file's path.
    std::string sourceFolder;
};

/// What an import tells besides the model.
struct OtioImportReport {
    uint32_t topTimelineID = 0;  ///< the top-level timeline (always Timelines()[0])
    /// "<source>: <pointer>: <what was tolerated>"
    std::vector<std::string> warnings;
    /// "<source>: <what the importer chose>", e.g. "cut.otio: rate 25 fps, from the times of
    /// its tracks and clips"; worth showing, nothing to warn about.
    std::vector<std::string> notes;
};

/// Parses a `--sequence-format` text "WIDTHxHEIGHT@RATE" (e.g. "1920x1080@24",
/// "3840x2160@29.97", "1280x720@30000/1001"); "@RATE" may be left out (rateGiven false,
/// frameDuration 24 fps). Throws std::invalid_argument.
OtioSequenceFormat ParseOtioFormat(const std::string& text);

/// Imports the .otio file at `path` (options.sourceFolder: the file's folder). Throws
/// DocumentError "<path>: <pointer>: <expected>" when the file cannot be read or is not a
/// valid timeline; never yields a partial model.
std::shared_ptr<const SequenceModel> ImportOtioFile(const std::string& path,
                                                    const OtioImportOptions& options = {},
                                                    OtioImportReport* report = nullptr);

/// Imports the OTIO JSON held in `text`; `sourceName` names it in error texts.
std::shared_ptr<const SequenceModel> ImportOtioText(const std::string& text,
                                                    const std::string& sourceName,
                                                    const OtioImportOptions& options = {},
                                                    OtioImportReport* report = nullptr);

}  // namespace refhost
