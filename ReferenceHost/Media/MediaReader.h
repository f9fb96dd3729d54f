// A reader of one piece of media of any kind (movie, still, image sequence): it decodes the
// picture at a media time and converts it to the host's layout. One thread uses a reader at a
// time; MediaLibrary pools them.
//
// Times outside the media hold its ends: before time 0 the first picture is shown, after the
// last frame the last one (a still shows its one picture at every time).
#pragma once

#include "ReferenceHost/Media/FrameConverter.h"
#include "ReferenceHost/Media/Libav.h"
#include "ReferenceHost/Media/MediaCounters.h"
#include "ReferenceHost/Media/MediaSource.h"
#include "ReferenceHost/Media/MediaTypes.h"
#include "ReferenceHost/Media/MovieReader.h"

#include <cstdint>
#include <memory>
#include <string>

namespace refhost::media {

class MediaReader {
public:
    /// Opens `source`, or returns null with `*error` naming the file and what is wrong.
    static std::unique_ptr<MediaReader> Open(const MediaSourceRef& source, MediaCounters* counters,
                                             std::string* error);
    ~MediaReader();
    MediaReader(const MediaReader&) = delete;
    MediaReader& operator=(const MediaReader&) = delete;

    /// Writes the picture at media time `ticks` into `pixels`. `out` must have been checked
    /// (known code, positive size, rowBytes >= 4 * width). Errors name the file and the time.
    FrameResult Render(int64_t ticks, const OutputFormat& out, uint8_t* pixels, int32_t rowBytes);

    /// 0 when the picture at `ticks` is at hand, MovieReader::kSeekCost when a seek is needed.
    int64_t CostTo(int64_t ticks) const;

    const MediaInfo& info() const { return info_; }

private:
    MediaReader() = default;
    bool OpenImages(std::string* error);
    FrameResult Fail(const std::string& file, int64_t ticks, const std::string& why) const;

    MediaSourceRef source_;
    MediaCounters* counters_ = nullptr;
    MediaInfo info_;
    std::unique_ptr<MovieReader> movie_;
    libav::FramePtr image_;    // still or sequence: the picture last decoded
    int64_t imageFrame_ = -1;  // sequence: the frame `image_` holds
    int64_t sequenceCount_ = 0;
    FrameConverter converter_;
};

}  // namespace refhost::media
