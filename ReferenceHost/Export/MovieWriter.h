// Encodes a run of frames (BGRA, or pictures already in the encoder's layout) into a movie (.mov,
// .mp4, .mkv) or a PNG image sequence. See ExportSettings.h for containers, codecs, colour and
// timing.
//
// Nothing half-written is left at the output path: a movie is written to "<path>.partial-<pid>"
// and renamed over `path` by Finish(); each image is written the same way and renamed when
// whole. Any failure, Abort() or destroying an unfinished writer removes the temporary (and,
// for an image sequence, the images this writer wrote).
//
// Calls return a status and never throw. One writer is used from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ReferenceHost/Export/EncoderPicture.h"
#include "ReferenceHost/Export/ExportSettings.h"

namespace refhost::exporting {

/// Checks `settings` against the output `path` (container or image pattern, codec, size,
/// profile, rate) without creating anything. Open() makes the same checks.
ExportStatus CheckExportSettings(const std::string& path, const ExportSettings& settings);

/// Whether the pictures of the output `path` and `settings` choose are best filled from V U Y A
/// (EncoderPicture::PrefersVuya). False for settings Open refuses.
bool PrefersVuya(const std::string& path, const ExportSettings& settings);

class MovieWriter {
public:
    MovieWriter();
    /// Aborts an output that was opened and not finished.
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    /// Opens the encoder and the temporary file. Refused while an output is open.
    ExportStatus Open(const std::string& path, const ExportSettings& settings);
    /// Encodes the next frame (frames come in order): width x height BGRA pixels, rows
    /// `rowBytes` apart (at least width * 4). On failure the output is abandoned.
    ExportStatus WriteFrame(const uint8_t* bgra, int32_t rowBytes);
    /// A picture in the open output's encoder layout, to be filled on any thread and passed to
    /// WritePicture; null when nothing is open. Pictures are reused frame after frame.
    std::unique_ptr<EncoderPicture> NewPicture() const;
    /// Encodes the next frame from a picture of this output (NewPicture since the last Open).
    /// The picture may be filled again as soon as this returns. On failure the output is
    /// abandoned.
    ExportStatus WritePicture(EncoderPicture& picture);
    /// Flushes the encoder, writes the trailer and renames the file into place. An output with
    /// no frames is refused (and removed).
    ExportStatus Finish();
    /// Abandons the output and removes what it wrote. Harmless when nothing is open.
    void Abort();

    bool IsOpen() const;
    int64_t FramesWritten() const;
    /// The codec in use, Default resolved from the container; Default when nothing is open.
    VideoCodec Codec() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace refhost::exporting
