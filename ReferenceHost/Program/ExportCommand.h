// kiln-host export: every frame of a range rendered through the plug-in's RenderFrame, in
// order, into a movie or an image sequence (ReferenceHost/Export).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "ReferenceHost/Program/HostSession.h"

namespace refhost::program {

/// What `export` is asked for beyond the session.
struct ExportArguments {
    std::string out;  ///< movie (.mov, .mp4, .mkv) or image pattern (frames/%06d.png)
    std::string codec;
    int crf = 18;
    long long bitrate = 0;  ///< bits per second; 0: constant quality (--crf)
    std::string preset = "medium";
    std::string profile;  ///< ProRes or DNxHR profile; empty: the codec's default
    std::string range;    ///< "A..B"; empty: the whole sequence
    std::string colourRange = "limited";
    int threads = 0;  ///< frames rendered at once; 0: one per core
    bool keepGoing = false;
    bool json = false;
    double failRate = 0;  ///< share of the host's renders made to fail, to try failure handling
    uint64_t seed = 0;    ///< seed of those failures
};

/// Runs the export; the exit code tells a complete file (0), one with black frames in place
/// of failed ones (1, --keep-going), an export stopped by a failure with nothing left behind
/// (kExitExportStopped) and one ended by a signal with the frames up to then (kExitInterrupted).
int RunExport(const SessionOptions& options, const ExportArguments& args, std::ostream& out,
              std::ostream& err);

/// Whether this build can export (FFmpeg's libraries were found).
bool ExportAvailable();

}  // namespace refhost::program
