// What a clip's media reference points at, once its URL is resolved: a movie file, a still
// image, or a numbered image sequence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace refhost::media {

/// An OpenTimelineIO image sequence: frame k (at media time k / rate) is the file
/// folder / prefix + zero-padded (startFrame + k * frameStep) + suffix.
struct ImageSequence {
    std::string folder;  ///< resolved local folder (the reference's target_url_base)
    std::string namePrefix;
    std::string nameSuffix;
    int64_t startFrame = 0;
    int64_t frameStep = 1;
    int32_t rateNum = 24;
    int32_t rateDen = 1;
    int32_t zeroPadding = 0;
    /// Frames in the sequence; unset means "count the files that exist from frame 0 on".
    std::optional<int64_t> frameCount;

    /// The file of frame k (k >= 0).
    std::string FramePath(int64_t k) const;
    /// The frame shown at media time `ticks`: floor(ticks * rate), never below 0.
    int64_t FrameAt(int64_t ticks) const;
    /// Media time (ticks) at which frame k starts: ceil(k / rate).
    int64_t FrameStart(int64_t k) const;
};

/// A rate given as a float (as OpenTimelineIO stores it) as a fraction; the NTSC rates
/// (23.976, 29.97, 59.94, ...) become n*1000/1001. False when `rate` is not positive.
bool FrameRateFromDouble(double rate, int32_t* num, int32_t* den);

/// One piece of media the library can render.
struct MediaSourceRef {
    enum class Kind : uint8_t { Movie, Still, ImageSequence };
    Kind kind = Kind::Movie;
    std::string path;  ///< Movie, Still: resolved local path
    ImageSequence sequence;

    static MediaSourceRef Movie(std::string file);
    static MediaSourceRef Still(std::string file);
    static MediaSourceRef Sequence(ImageSequence seq);

    /// What readers of the same media share: equal keys, same pictures.
    std::string Key() const;
    /// A name for error messages: the path, or the sequence's pattern.
    std::string Describe() const;
};

}  // namespace refhost::media
