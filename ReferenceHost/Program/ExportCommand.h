// kiln-host export: every frame of a range rendered through the plug-in's RenderFrame, in
// order, into a movie or an image sequence (ReferenceHost/Export).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

#include "ReferenceHost/Program/FrameRenderer.h"
#include "ReferenceHost/Program/HostSession.h"

#if defined(KILN_HAS_EXPORT)
#include "ReferenceHost/Export/EncoderPicture.h"
#include "ReferenceHost/Export/ExportSettings.h"
#include "ReferenceHost/Export/OrderedRenderWindow.h"
#endif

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

#if defined(KILN_HAS_EXPORT)
/// The movie settings of `args` for a sequence of `format`: its size, exact rate and pixel
/// aspect. Throws ProgramError (kExitUsage for an unknown codec, kExitInput for a rate that has
/// no exact form).
exporting::ExportSettings ExportSettingsOf(const ExportArguments& args,
                                           const SequenceFormat& format);

/// The frames [first, first + count) of --range A..B (B not included), or of the whole
/// sequence. Throws ProgramError(kExitUsage) for a range outside the sequence or without frames.
std::pair<int64_t, int64_t> FramesToExport(const ExportArguments& args, HostSession& session);

/// The host frame cache of an export's session: none unless --host-cache says so, since an
/// export renders each frame once and a copy of every frame in the cache is only cost.
int ExportHostCacheMegabytes(const SessionOptions& options);

/// How an export asks the plug-in for its frames: in 8-bit BT.709 Y'CbCr ("VUYA") for a
/// studio-range Y'CbCr encoder, so that the frame is converted once, else in "bgra".
RenderSettings ExportRenderSettings(const std::string& out,
                                    const exporting::ExportSettings& settings);

/// Fills an encoder picture with frame `frame` rendered through `renderer` (the sequence's
/// size), on the calling render thread: a frame in "VUYA" or "bgra" goes straight in, any other
/// through RGB, and no frame (a gap) is black.
exporting::ExportStatus RenderFrameInto(FrameRenderer& renderer, int64_t frame,
                                        int64_t frameDuration, exporting::EncoderPicture& picture);

/// Whether the progress goes to a terminal (a line rewritten in place).
bool ProgressIsTerminal();
#endif

}  // namespace refhost::program
