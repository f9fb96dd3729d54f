/*
 * Serves pictures by media time from a movie, a still or a numbered image sequence behind one
 * interface. Open must succeed first: it fills info_ and, for images, decodes the first picture
 * into image_. CostTo then tells the pool how much work a time would take, and Render fetches that
 * picture and converts it into the caller's pixels. For sequences, imageFrame_ records which frame
 * image_ holds, so repeated requests for one frame decode it once.
 */
#include "ReferenceHost/Media/MediaReader.h"

#include "ReferenceHost/Media/ImageDecoder.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <filesystem>

namespace refhost::media {
namespace {

// A sequence without a stated length is as long as its run of files from frame 0.
constexpr int64_t kMaxCountedFrames = 10000000;

std::string Where(const std::string& file, int64_t ticks) {
    return file + ": at " + libav::TimeText(ticks);
}

void DescribeImage(const AVFrame& f, const std::string& codec, MediaInfo* info) {
    info->width = f.width;
    info->height = f.height;
    info->codec = codec;
    // FFmpeg returns null for a format it does not know, and a std::string cannot be built from
    // null.
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(f.format));
    info->pixelFormat = name ? name : "";
    info->intraOnly = true;
}

}  // namespace

MediaReader::~MediaReader() = default;

// Returns null with `error` naming the file but no time; MediaLibrary::Render appends the time
// asked for.
std::unique_ptr<MediaReader> MediaReader::Open(const MediaSourceRef& source,
                                               MediaCounters* counters, std::string* error) {
    std::unique_ptr<MediaReader> reader(new MediaReader());
    reader->source_ = source;
    // Not owned, so the counters must outlive the reader; MediaLibrary declares them before its
    // pools, which are therefore destroyed first.
    reader->counters_ = counters;
    if (source.kind == MediaSourceRef::Kind::Movie) {
        std::string why;
        reader->movie_ = MovieReader::Open(source.path, counters, &why);
        if (!reader->movie_) {
            *error = source.path + ": " + why;
            return nullptr;
        }
        reader->info_ = reader->movie_->info();
    } else if (!reader->OpenImages(error)) {
        return nullptr;
    }
    counters->readersOpened.fetch_add(1, std::memory_order_relaxed);
    return reader;
}

bool MediaReader::OpenImages(std::string* error) {
    image_ = libav::NewFrame();
    std::string codec;
    if (source_.kind == MediaSourceRef::Kind::Still) {
        const std::string why = DecodeImageFile(source_.path, image_.get(), &codec);
        counters_->framesDecoded.fetch_add(why.empty() ? 1 : 0, std::memory_order_relaxed);
        if (!why.empty()) {
            *error = source_.path + ": " + why;
            return false;
        }
        DescribeImage(*image_, codec, &info_);
        info_.frameCount = 1;
        imageFrame_ = 0;
        return true;
    }
    const ImageSequence& seq = source_.sequence;
    if (seq.rateNum <= 0 || seq.rateDen <= 0) {
        *error = source_.Describe() + ": the image sequence has no valid rate";
        return false;
    }
    // A stated count is taken without looking for the files. Only frame 0 is decoded on opening,
    // so a later file that is missing shows up as an error when Render reaches it.
    if (seq.frameCount) {
        sequenceCount_ = *seq.frameCount;
    } else {
        std::error_code ec;
        // Counting stops at the first gap: files 0, 1, 2 and 4 give 3. The error_code overload
        // makes a file system error end the count instead of throwing.
        while (sequenceCount_ < kMaxCountedFrames &&
               std::filesystem::is_regular_file(seq.FramePath(sequenceCount_), ec))
            ++sequenceCount_;
    }
    // From here on the count is at least 1, so sequenceCount_ - 1 in CostTo and Render is a usable
    // last index.
    if (sequenceCount_ <= 0) {
        *error = seq.FramePath(0) + ": the image sequence's first file does not exist";
        return false;
    }
    const std::string why = DecodeImageFile(seq.FramePath(0), image_.get(), &codec);
    if (!why.empty()) {
        *error = seq.FramePath(0) + ": " + why;
        return false;
    }
    counters_->framesDecoded.fetch_add(1, std::memory_order_relaxed);
    imageFrame_ = 0;
    DescribeImage(*image_, codec, &info_);
    info_.rateNum = seq.rateNum;
    info_.rateDen = seq.rateDen;
    info_.frameCount = sequenceCount_;
    info_.durationTicks = seq.FrameStart(sequenceCount_);
    return true;
}

FrameResult MediaReader::Fail(const std::string& file, int64_t ticks,
                              const std::string& why) const {
    FrameResult r;
    r.error = Where(file, ticks) + ": " + why;
    return r;
}

// An image costs 0 when it is already held and 1 when a file must be decoded. The frame is clamped
// as in Render, and the two must agree or the pool would choose readers by the wrong cost: with 24
// frames, a time at frame 30 counts as frame 23.
int64_t MediaReader::CostTo(int64_t ticks) const {
    if (movie_)
        return movie_->CostTo(ticks);
    if (source_.kind == MediaSourceRef::Kind::Still)
        return 0;
    const int64_t k = std::min(source_.sequence.FrameAt(ticks), sequenceCount_ - 1);
    return k == imageFrame_ ? 0 : 1;
}

FrameResult MediaReader::Render(int64_t ticks, const OutputFormat& out, uint8_t* pixels,
                                int32_t rowBytes) {
    FrameResult result;
    const AVFrame* frame = nullptr;
    std::string file = source_.path;
    if (movie_) {
        std::string why;
        frame = movie_->FrameAt(ticks, &result.framePts, &result.frameDuration, &why);
        if (!frame)
            return Fail(file, ticks, why);
    } else if (source_.kind == MediaSourceRef::Kind::Still) {
        frame = image_.get();
    } else {
        const ImageSequence& seq = source_.sequence;
        const int64_t k = std::min(seq.FrameAt(ticks), sequenceCount_ - 1);
        file = seq.FramePath(k);
        if (k != imageFrame_) {
            // Cleared before decoding because a failure can leave image_ empty; the old index
            // would pass that off as a held picture.
            imageFrame_ = -1;
            const std::string why = DecodeImageFile(file, image_.get(), nullptr);
            if (!why.empty())
                return Fail(file, ticks, why);
            counters_->framesDecoded.fetch_add(1, std::memory_order_relaxed);
            imageFrame_ = k;
        }
        frame = image_.get();
        result.framePts = seq.FrameStart(k);
        // Taken as the difference of two starts, so each frame ends exactly where the next begins.
        // The last frame has no next one and reports 0.
        result.frameDuration = k + 1 < sequenceCount_ ? seq.FrameStart(k + 1) - result.framePts : 0;
    }
    // Conversion comes last, so a picture that cannot be decoded leaves `pixels` untouched.
    const std::string why = converter_.Convert(*frame, out, pixels, rowBytes);
    if (!why.empty())
        return Fail(file, ticks, why);
    result.ok = true;
    return result;
}

}  // namespace refhost::media
