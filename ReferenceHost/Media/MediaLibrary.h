// The stand-in host's media: a pool of readers per file, shared by its render threads.
//
// A reader stays open across renders so that neighbouring frames decode on from where it is.
// Each file has up to `maxReadersPerFile` readers. A render takes the idle reader of that file
// that can serve the time without seeking (the one just before it); failing that it opens
// another one up to the bound (a second playhead in the same file gets a reader of its own);
// at the bound it seeks the best idle one, or waits for one to come back. A request up to a
// second after the time a long-GOP reader is out for waits for that reader rather than open
// another (render threads taking a file's frames in turn share one reader, which decodes each
// frame once), and a returned reader goes to the earliest waiting request it can serve. Readers
// of different files, and different readers of one file, decode in parallel: only taking and
// returning a reader is locked.
//
// Media time 0 is the first frame shown, after the container's edit list; times before it
// show the first frame and times after the last frame show the last one (see MovieReader.h).
#pragma once

#include "ReferenceHost/Media/MediaSource.h"
#include "ReferenceHost/Media/MediaTypes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace refhost::media {

struct MediaCounters;

class MediaLibrary {
public:
    explicit MediaLibrary(size_t maxReadersPerFile = 4);
    ~MediaLibrary();
    MediaLibrary(const MediaLibrary&) = delete;
    MediaLibrary& operator=(const MediaLibrary&) = delete;

    /// Renders the picture of `source` at media time `ticks` into `pixels`: `out.height`
    /// rows of `rowBytes` bytes, each starting with `out.width` 4-byte pixels in the layout
    /// `out.pixelCode` names. Thread-safe. Never throws; on failure nothing is drawn and the
    /// error names the file and the time.
    FrameResult Render(const MediaSourceRef& source, int64_t ticks, const OutputFormat& out,
                       uint8_t* pixels, int32_t rowBytes) noexcept;

    /// Size, rate, duration, frame count, codec and colour tags of `source`. Thread-safe;
    /// never throws.
    ProbeResult Probe(const MediaSourceRef& source) noexcept;

    /// Closes the readers nobody is using (they reopen on the next render).
    void CloseIdleReaders() noexcept;

    MediaStats stats() const;
    size_t maxReadersPerFile() const { return maxReaders_; }

private:
    struct Pool;
    struct Lease;
    std::shared_ptr<Pool> PoolFor(const MediaSourceRef& source);
    bool Acquire(const std::shared_ptr<Pool>& pool, const MediaSourceRef& source, int64_t ticks,
                 Lease* lease, std::string* error);
    void NotePeak(size_t open);

    const size_t maxReaders_;
    std::unique_ptr<MediaCounters> counters_;
    mutable std::mutex poolsMutex_;
    std::map<std::string, std::shared_ptr<Pool>> pools_;
};

}  // namespace refhost::media
