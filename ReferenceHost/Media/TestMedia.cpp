/*
 * Draws test pictures that carry their own number as black and white blocks, reads that number
 * back from pixels, and writes such pictures as movies, PNG stills and PNG sequences. A movie
 * writer checks its options, describes the work as a MovieJob and passes it to RunMovieJob, which
 * calls back for the pixels, timestamp and duration of each frame. DrawTestPicture and
 * DecodeFrameNumber must agree on LayoutFor, and WriteTestMovie and TestMovieFrameStarts on
 * StartUnits; a change to either helper moves both sides together. Colour bars bypass the number
 * blocks and the scaler: their Y, Cb and Cr codes are computed directly.
 */
#include "ReferenceHost/Media/TestMedia.h"

#include "ReferenceHost/Media/Libav.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

namespace refhost::media {
namespace {

// Bits in a picture's number, and so the blocks in a row. 16 bits hold 0 to 65535, which the frame
// limit in WriteTestMovie relies on.
constexpr int kBits = 16;

// Where the code blocks of a picture this size lie: two rows of 16 blocks, the second the
// complement of the first so that a half-right picture does not pass for a number.
struct CodeLayout {
    int blockW, blockH, row1, row2;
};

// Works in proportions of the picture, so a scaled copy is laid out the same way. For 256x96 the
// blocks are 16x16 and the rows start at y = 48 - 16 - 4 = 28 and 48 + 4 = 52. Columns left over
// when the width is not a multiple of 16 stay to the right of the last block.
CodeLayout LayoutFor(int32_t width, int32_t height) {
    CodeLayout l{};
    l.blockW = width / kBits;
    l.blockH = std::max(1, std::min(l.blockW, height / 6));
    l.row1 = height / 2 - l.blockH - l.blockH / 4;
    l.row2 = height / 2 + l.blockH / 4;
    return l;
}

// Does no clipping: the caller must keep the rectangle inside the buffer. The row offset is
// widened before the multiplication so that it cannot overflow an int on large pictures.
void Fill(uint8_t* bgra, int32_t rowBytes, int x0, int y0, int w, int h, uint8_t v) {
    for (int y = y0; y < y0 + h; ++y) {
        uint8_t* row = bgra + static_cast<ptrdiff_t>(y) * rowBytes;
        for (int x = x0; x < x0 + w; ++x) {
            row[4 * x + 0] = v;
            row[4 * x + 1] = v;
            row[4 * x + 2] = v;
            row[4 * x + 3] = 255;
        }
    }
}

// A steady movie counts in frames; a variable one in half frames, its frames lasting 2, 3, 4,
// 1, 2, ... of them.
AVRational UnitOf(const TestMovieOptions& movie) {
    // At 25/1 the unit is 1/25 s for a steady movie and 1/50 s for a variable one. Half frames let
    // durations such as 3 units (one and a half frames) stay whole numbers.
    return movie.variableFrameRate ? AVRational{movie.rateDen, 2 * movie.rateNum}
                                   : AVRational{movie.rateDen, movie.rateNum};
}

// Frame 2 lasts 1 + 3 % 4 = 4 units and frame 3 lasts 1 + 4 % 4 = 1, so four frames take 10 half
// frames.
int64_t DurationUnits(const TestMovieOptions& movie, int32_t n) {
    return movie.variableFrameRate ? 1 + (n + 1) % 4 : 1;
}

// Sums the durations into frameCount + 1 entries; the last is the end of the last frame. Needs a
// frameCount that is not negative, which both callers check first.
std::vector<int64_t> StartUnits(const TestMovieOptions& movie) {
    std::vector<int64_t> starts(static_cast<size_t>(movie.frameCount) + 1, 0);
    for (int32_t n = 0; n < movie.frameCount; ++n)
        starts[static_cast<size_t>(n) + 1] =
            starts[static_cast<size_t>(n)] + DurationUnits(movie, n);
    // Time 0 moves to the first frame that is not hidden, so hidden ones get negative starts. With
    // variable timing and 2 hidden frames, 0, 2, 5, 9 becomes -5, -3, 0, 4. The clamp keeps the
    // index inside the list for TestMovieFrameStarts, which does not check the hidden count
    // itself.
    const int64_t zero =
        starts[static_cast<size_t>(std::clamp(movie.hiddenLeadingFrames, 0, movie.frameCount))];
    for (int64_t& s : starts)
        s -= zero;
    return starts;
}

// A matrix other than these two stays unspecified, so the stream is written without a claim about
// its matrix, and a reader has to choose one.
AVColorSpace SpaceTag(ColourMatrix m) {
    switch (m) {
        case ColourMatrix::BT601:
            return AVCOL_SPC_SMPTE170M;
        case ColourMatrix::BT709:
            return AVCOL_SPC_BT709;
        default:
            return AVCOL_SPC_UNSPECIFIED;
    }
}

AVColorRange RangeTag(ColourRange r) {
    switch (r) {
        case ColourRange::Limited:
            return AVCOL_RANGE_MPEG;
        case ColourRange::Full:
            return AVCOL_RANGE_JPEG;
        default:
            return AVCOL_RANGE_UNSPECIFIED;
    }
}

WriteResult Failure(const std::string& path, const std::string& why) {
    WriteResult r;
    r.error = path + ": " + why;
    return r;
}

// Encodes pictures into a file through libavformat. `fill(n, frame)` fills frame n, already
// allocated in the encoder's format; `pts(n)` and `duration(n)` are in the encoder's time base.
struct MovieJob {
    std::string path;
    std::string encoder;
    AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
    int32_t width = 0, height = 0, frameCount = 0;
    AVRational timeBase{1, 25};
    AVRational frameRate{25, 1};
    // May be left empty. Runs before the encoder is opened, since context fields and options take
    // effect on opening.
    std::function<void(AVCodecContext*, AVDictionary**)> configure;
    std::function<void(int32_t, AVFrame*)> fill;
    // Must give a different value for each frame: RunMovieJob finds a packet's duration again by
    // its timestamp.
    std::function<int64_t(int32_t)> pts;
    std::function<int64_t(int32_t)> duration;
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    bool fastStart = false;
};

// Opens encoder and container, then alternates between sending a frame and writing the packets
// that are ready, and finally flushes both. The order of the setup matters: encoder flags before
// opening, stream parameters after it, the header before the first packet. The callbacks run on
// the calling thread and are not used after the return, so they may refer to the caller's locals.
WriteResult RunMovieJob(const MovieJob& job) {
    libav::QuietLogs();
    const AVCodec* codec = avcodec_find_encoder_by_name(job.encoder.c_str());
    if (!codec)
        return Failure(job.path, "no " + job.encoder + " encoder in this FFmpeg");
    AVFormatContext* raw = nullptr;
    int r = avformat_alloc_output_context2(&raw, nullptr, nullptr, job.path.c_str());
    if (r < 0 || !raw)
        return Failure(job.path, "no container for this file name: " + libav::ErrorText(r));
    // Closes the file before freeing the context that holds its handle. Handles the early returns
    // as well, where the file may not have been opened yet and pb is null.
    struct OutputCloser {
        void operator()(AVFormatContext* f) const {
            if (f->pb)
                avio_closep(&f->pb);
            avformat_free_context(f);
        }
    };
    std::unique_ptr<AVFormatContext, OutputCloser> out(raw);
    AVStream* st = avformat_new_stream(raw, nullptr);
    libav::CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!st || !ctx)
        return Failure(job.path, "out of memory");
    ctx->width = job.width;
    ctx->height = job.height;
    ctx->pix_fmt = job.pixelFormat;
    ctx->time_base = job.timeBase;
    ctx->framerate = job.frameRate;
    ctx->colorspace = job.space;
    ctx->color_range = job.range;
    // Primaries and transfer curve follow the matrix tag, so a job without a matrix leaves those
    // unspecified too.
    if (job.space == AVCOL_SPC_BT709) {
        ctx->color_primaries = AVCOL_PRI_BT709;
        ctx->color_trc = AVCOL_TRC_BT709;
    } else if (job.space == AVCOL_SPC_SMPTE170M) {
        ctx->color_primaries = AVCOL_PRI_SMPTE170M;
        ctx->color_trc = AVCOL_TRC_SMPTE170M;
    }
    // With a single thread the encoded stream does not vary with the number of cores of the
    // machine.
    ctx->thread_count = 1;
    // Containers such as MP4 keep the codec headers in the file header instead of in the packets.
    // The encoder has to know this before it is opened.
    if (raw->oformat->flags & AVFMT_GLOBALHEADER)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* codecOptions = nullptr;
    if (job.configure)
        job.configure(ctx.get(), &codecOptions);
    // The encoder takes the options it knows out of the dictionary and leaves the rest, so what
    // remains is freed whether or not opening succeeded.
    r = avcodec_open2(ctx.get(), codec, &codecOptions);
    av_dict_free(&codecOptions);
    if (r < 0)
        return Failure(job.path,
                       "cannot open the " + job.encoder + " encoder: " + libav::ErrorText(r));
    // Must come after opening, because the encoder produces its codec headers (extradata) only
    // then.
    if (avcodec_parameters_from_context(st->codecpar, ctx.get()) < 0)
        return Failure(job.path, "cannot describe the stream");
    // This is a request: writing the header may replace it with a time base the container prefers.
    // That is why packets are rescaled to st->time_base later, rather than written with the
    // encoder's times.
    st->time_base = ctx->time_base;
    st->avg_frame_rate = job.frameRate;
    if (!(raw->oformat->flags & AVFMT_NOFILE)) {
        r = avio_open(&raw->pb, job.path.c_str(), AVIO_FLAG_WRITE);
        if (r < 0)
            return Failure(job.path, "cannot create the file: " + libav::ErrorText(r));
    }
    AVDictionary* muxOptions = nullptr;
    // Makes the MP4/MOV muxer move its index to the front of the file when the trailer is written.
    if (job.fastStart)
        av_dict_set(&muxOptions, "movflags", "+faststart", 0);
    r = avformat_write_header(raw, &muxOptions);
    av_dict_free(&muxOptions);
    if (r < 0)
        return Failure(job.path, "cannot write the header: " + libav::ErrorText(r));

    std::map<int64_t, int64_t> durations;  // packets come out in decode order
    libav::PacketPtr pkt = libav::NewPacket();
    // Writes the packets that are ready. EAGAIN means the encoder wants another frame and EOF that
    // it has been flushed; both are normal ends here and return 0.
    const auto drain = [&]() -> int {
        for (;;) {
            int e = avcodec_receive_packet(ctx.get(), pkt.get());
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF)
                return 0;
            if (e < 0)
                return e;
            // The stored duration is in encoder units, so it has to be set before the rescaling
            // below, which converts duration and timestamps together. Without it a variable frame
            // rate movie could lose the length of its last frame, which no later timestamp
            // reveals.
            const auto found = durations.find(pkt->pts);
            if (found != durations.end())
                pkt->duration = found->second;
            av_packet_rescale_ts(pkt.get(), ctx->time_base, st->time_base);
            pkt->stream_index = st->index;
            // Takes over the packet's data and leaves the packet blank, ready for the next
            // receive.
            e = av_interleaved_write_frame(raw, pkt.get());
            if (e < 0)
                return e;
        }
    };
    libav::FramePtr frame = libav::NewFrame();
    for (int32_t n = 0; n < job.frameCount; ++n) {
        // Each frame gets a new buffer because the encoder may still hold earlier ones, for
        // instance while it waits to code B-frames; drawing over those would change pictures not
        // yet encoded. The unref also clears the fields, so format and size are set again.
        av_frame_unref(frame.get());
        frame->format = job.pixelFormat;
        frame->width = job.width;
        frame->height = job.height;
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            return Failure(job.path, "out of memory");
        job.fill(n, frame.get());
        frame->pts = job.pts(n);
        frame->colorspace = job.space;
        frame->color_range = job.range;
        // Recorded before sending, since the drain right after it may already return this frame's
        // packet.
        durations[frame->pts] = job.duration(n);
        r = avcodec_send_frame(ctx.get(), frame.get());
        if (r >= 0)
            r = drain();
        if (r < 0)
            return Failure(job.path, "encoding frame " + std::to_string(n) +
                                         " failed: " + libav::ErrorText(r));
    }
    // A null frame tells the encoder that the input has ended, and the drain then collects the
    // frames it held back. Without this the end of the movie would be missing.
    r = avcodec_send_frame(ctx.get(), nullptr);
    if (r >= 0)
        r = drain();
    if (r < 0)
        return Failure(job.path, "finishing the encoding failed: " + libav::ErrorText(r));
    r = av_write_trailer(raw);
    if (r < 0)
        return Failure(job.path, "cannot finish the file: " + libav::ErrorText(r));
    WriteResult ok;
    ok.ok = true;
    return ok;
}

// Converts a B G R A picture into `frame` with an explicit matrix and range.
bool ConvertInto(const std::vector<uint8_t>& bgra, int32_t width, int32_t height, AVFrame* frame,
                 int swsSpace, int full) {
    // Source and destination have the same size in this program, so this changes format, not
    // scale; 4:2:0 and 4:2:2 targets still have their chroma reduced.
    libav::SwsPtr sws(sws_getContext(width, height, AV_PIX_FMT_BGRA, frame->width, frame->height,
                                     static_cast<AVPixelFormat>(frame->format),
                                     SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!sws)
        return false;
    const int* coefficients = sws_getCoefficients(swsSpace);
    // Without this call swscale would use its default matrix and range whatever the file's tags
    // say. The source is full range RGB (1), the destination range is `full`, and 0, 1 << 16, 1 <<
    // 16 are neutral brightness, contrast and saturation in 16.16 fixed point.
    sws_setColorspaceDetails(sws.get(), coefficients, 1, coefficients, full, 0, 1 << 16, 1 << 16);
    const uint8_t* src[4] = {bgra.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {width * 4, 0, 0, 0};
    return sws_scale(sws.get(), src, srcStride, 0, height, frame->data, frame->linesize) ==
           frame->height;
}

// Encodes one picture in memory and writes the packet as the whole file: a PNG packet is a
// complete PNG file, so no container is needed.
WriteResult WritePng(const std::string& path, int32_t number, int32_t width, int32_t height) {
    libav::QuietLogs();
    if (width < 16 * kBits || height < 96)
        return Failure(path, "a test picture needs at least 256x96 pixels");
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec)
        return Failure(path, "no PNG encoder in this FFmpeg");
    libav::CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx)
        return Failure(path, "out of memory");
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    ctx->time_base = AVRational{1, 25};
    int r = avcodec_open2(ctx.get(), codec, nullptr);
    if (r < 0)
        return Failure(path, "cannot open the PNG encoder: " + libav::ErrorText(r));
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    DrawTestPicture(bgra.data(), width, height, width * 4, number);
    libav::FramePtr frame = libav::NewFrame();
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return Failure(path, "out of memory");
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = bgra.data() + static_cast<size_t>(y) * width * 4;
        // Rows are placed by linesize because the frame may pad them. The loop below swaps blue
        // and red and drops the alpha byte.
        uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        for (int32_t x = 0; x < width; ++x) {
            row[3 * x + 0] = in[4 * x + 2];
            row[3 * x + 1] = in[4 * x + 1];
            row[3 * x + 2] = in[4 * x + 0];
        }
    }
    frame->pts = 0;
    libav::PacketPtr pkt = libav::NewPacket();
    r = avcodec_send_frame(ctx.get(), frame.get());
    if (r >= 0)
        r = avcodec_receive_packet(ctx.get(), pkt.get());
    if (r < 0)
        return Failure(path, "PNG encoding failed: " + libav::ErrorText(r));
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return Failure(path, "cannot create the file");
    const bool written = std::fwrite(pkt->data, 1, static_cast<size_t>(pkt->size), file) ==
                         static_cast<size_t>(pkt->size);
    // Buffered data may reach the disk only on closing, so a full disk can show up here rather
    // than in fwrite.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
        return Failure(path, "cannot write the file");
    WriteResult ok;
    ok.ok = true;
    return ok;
}

// Weights of red and blue in luma; green has the rest, so the three add up to 1.
struct Coefficients {
    double kr, kb;
};

Coefficients CoefficientsOf(ColourMatrix m) {
    return m == ColourMatrix::BT709 ? Coefficients{0.2126, 0.0722} : Coefficients{0.299, 0.114};
}

// Rounds, then clamps: full-range chroma at its extreme is 128 + 255 * 0.5 = 255.5, which rounds
// to 256 and would wrap to 0 without the clamp.
uint8_t Code(double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

const char* TestCodecName(TestCodec codec) {
    switch (codec) {
        case TestCodec::H264:
            return "h264";
        case TestCodec::ProRes:
            return "prores";
        case TestCodec::DNxHR:
            return "dnxhr";
        case TestCodec::FFV1:
            return "ffv1";
        case TestCodec::MJPEG:
            return "mjpeg";
    }
    return "?";
}

// The lowest bit is the leftmost block: number 5 has blocks 0 and 2 white in the first row and
// black in the second. Bits above the sixteenth are not drawn, and `number` must not be negative,
// or the moving bar would start left of the buffer.
void DrawTestPicture(uint8_t* bgra, int32_t width, int32_t height, int32_t rowBytes,
                     int32_t number) {
    // Mid grey is neither black nor white to DecodeFrameNumber, so a place where a block is absent
    // is not read as a bit.
    Fill(bgra, rowBytes, 0, 0, width, height, 128);
    // Something that moves, so that inter-coded frames depend on their references.
    const int barW = std::max(4, width / 20);
    // Moves 7 pixels a frame and wraps before the right edge. At width 256 the bar is 12 wide and
    // the modulus 244, so frame 34 has it at 238 and frame 35 at 1.
    const int barX = (number * 7) % std::max(1, width - barW);
    // The bar ends a quarter of the way down. The first code row starts at 7/24 of the height or
    // lower, so the bar does not cover it.
    Fill(bgra, rowBytes, barX, 0, barW, std::max(1, height / 4), 230);
    const CodeLayout l = LayoutFor(width, height);
    for (int bit = 0; bit < kBits; ++bit) {
        const bool set = (number >> bit) & 1;
        Fill(bgra, rowBytes, bit * l.blockW, l.row1, l.blockW, l.blockH, set ? 255 : 0);
        Fill(bgra, rowBytes, bit * l.blockW, l.row2, l.blockW, l.blockH, set ? 0 : 255);
    }
}

// Returns -1 when the picture is too small or any bit is in doubt, rather than a best guess. The
// limit of 64x24 is a quarter of the smallest picture written, so reduced copies can still be
// read; blocks are then 4 pixels wide and their middle 2 are sampled.
int DecodeFrameNumber(const uint8_t* bgra, int32_t width, int32_t height, int32_t rowBytes) {
    if (!bgra || width < kBits * 4 || height < 24)
        return -1;
    const CodeLayout l = LayoutFor(width, height);
    // The middle half of a block: edges blur under lossy coding and scaling.
    const auto level = [&](int bit, int row) {
        const int x0 = bit * l.blockW + l.blockW / 4;
        const int y0 = row + l.blockH / 4;
        const int w = std::max(1, l.blockW / 2);
        const int h = std::max(1, l.blockH / 2);
        int64_t sum = 0;
        for (int y = y0; y < y0 + h; ++y) {
            const uint8_t* p = bgra + static_cast<ptrdiff_t>(y) * rowBytes;
            for (int x = x0; x < x0 + w; ++x)
                sum += p[4 * x] + p[4 * x + 1] + p[4 * x + 2];
        }
        return static_cast<int>(sum / (3 * w * h));
    };
    int number = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const int a = level(bit, l.row1);
        const int b = level(bit, l.row2);
        // The wide margins tolerate coding loss, and also a picture whose limited range was not
        // expanded (black 16, white 235). A bit counts only when its two rows are clearly
        // opposite, which rejects flat areas and pictures blended from two different numbers.
        const bool aSet = a > 192, aClear = a < 64;
        const bool bSet = b > 192, bClear = b < 64;
        if (!((aSet && bClear) || (aClear && bSet)))
            return -1;
        if (aSet)
            number |= 1 << bit;
    }
    return number;
}

// Gives the starts that WriteTestMovie uses, converted to ticks, with the end of the last frame as
// an extra final entry. Hidden frames come out negative; a count or rate that is not positive
// gives an empty list.
std::vector<int64_t> TestMovieFrameStarts(const TestMovieOptions& movie) {
    std::vector<int64_t> ticks;
    if (movie.frameCount <= 0 || movie.rateNum <= 0 || movie.rateDen <= 0)
        return ticks;
    for (int64_t u : StartUnits(movie))
        ticks.push_back(libav::PtsToTicks(u, UnitOf(movie), 0));
    return ticks;
}

WriteResult WriteTestMovie(const std::string& path, const TestMovieOptions& movie) {
    // 4:2:0 chroma has half the width and height, hence the even size. The minimum keeps code
    // blocks at 16x16 or more, enough to survive lossy coding.
    if (movie.width < 16 * kBits || movie.height < 96 || movie.width % 2 || movie.height % 2)
        return Failure(path, "a test movie needs an even size of at least 256x96");
    if (movie.frameCount < 1 || movie.frameCount > 65535)
        return Failure(path, "a test movie has 1 to 65535 frames");
    // UnitOf doubles rateNum for variable movies; up to 1 << 29 the result still fits an int.
    if (movie.rateNum <= 0 || movie.rateDen <= 0 || movie.rateNum > (1 << 29))
        return Failure(path, "the frame rate is not valid");
    if (movie.hiddenLeadingFrames < 0 || movie.hiddenLeadingFrames >= movie.frameCount)
        return Failure(path, "hidden leading frames must leave at least one frame");
    MovieJob job;
    job.path = path;
    job.width = movie.width;
    job.height = movie.height;
    job.frameCount = movie.frameCount;
    job.timeBase = UnitOf(movie);
    job.frameRate = AVRational{movie.rateNum, movie.rateDen};
    job.space = SpaceTag(movie.matrix);
    job.range = RangeTag(movie.range);
    job.fastStart = movie.fastStart;
    // An unknown range is drawn as limited.
    bool full = movie.range == ColourRange::Full;
    switch (movie.codec) {
        case TestCodec::H264:
            job.encoder = "libx264";
            job.pixelFormat = AV_PIX_FMT_YUV420P;
            job.configure = [movie](AVCodecContext* c, AVDictionary** options) {
                c->gop_size = movie.gopSize;
                c->max_b_frames = movie.bFrames;
                av_dict_set(options, "preset", "veryfast", 0);
                // Equal keyint and min-keyint without scene cuts put key frames at a fixed
                // distance, and b-adapt=0 fixes the B-frame pattern, so a test can tell where a
                // seek should land. With closed GOPs and gopSize 12 the key frames are 0, 12, 24.
                // An open GOP produces the leading frames that MovieReader has to skip after a
                // seek.
                const std::string params =
                    "keyint=" + std::to_string(movie.gopSize) +
                    ":min-keyint=" + std::to_string(movie.gopSize) +
                    ":scenecut=0:b-adapt=0:bframes=" + std::to_string(movie.bFrames) +
                    ":open-gop=" + (movie.openGop ? "1" : "0");
                av_dict_set(options, "x264-params", params.c_str(), 0);
            };
            break;
        case TestCodec::ProRes:
            job.encoder = "prores_ks";
            job.pixelFormat = AV_PIX_FMT_YUV422P10;
            break;
        case TestCodec::DNxHR:
            job.encoder = "dnxhd";
            job.pixelFormat = AV_PIX_FMT_YUV422P;
            job.configure = [](AVCodecContext*, AVDictionary** options) {
                // The dnxhd encoder covers both families. The DNxHR profiles accept free picture
                // sizes, while plain DNxHD is tied to a fixed list.
                av_dict_set(options, "profile", "dnxhr_sq", 0);
            };
            break;
        case TestCodec::FFV1:
            job.encoder = "ffv1";
            job.pixelFormat = AV_PIX_FMT_YUV420P;
            job.configure = [](AVCodecContext*, AVDictionary** options) {
                // Slice checksums need version 3 of the format. They let the decoder notice a
                // damaged slice, which MovieReader then reports as an error.
                av_dict_set(options, "level", "3", 0);
                av_dict_set(options, "slicecrc", "1", 0);
            };
            break;
        case TestCodec::MJPEG:
            job.encoder = "mjpeg";
            job.pixelFormat = AV_PIX_FMT_YUVJ420P;
            // YUVJ420P is the full-range form of 4:2:0, so the pictures are converted to full
            // range, and a range left unknown is tagged as full.
            full = true;
            if (job.range == AVCOL_RANGE_UNSPECIFIED)
                job.range = AVCOL_RANGE_JPEG;
            job.configure = [](AVCodecContext* c, AVDictionary**) {
                // Asks for a constant quantiser of 3 instead of a bit rate; global_quality is in
                // lambda units, hence the factor.
                c->flags |= AV_CODEC_FLAG_QSCALE;
                c->global_quality = FF_QP2LAMBDA * 3;
            };
            break;
    }
    // An unknown matrix is drawn as BT.709 above 576 lines and BT.601 otherwise, while the file
    // stays untagged: 576 lines give BT.601, 720 give BT.709. A reader has to choose the same way
    // to get the colours back.
    const int swsSpace = movie.matrix == ColourMatrix::BT709 ||
                                 (movie.matrix == ColourMatrix::Unknown && movie.height > 576)
                             ? SWS_CS_ITU709
                             : SWS_CS_ITU601;
    const std::vector<int64_t> starts = StartUnits(movie);
    const int32_t w = movie.width, h = movie.height;
    // One picture buffer serves the whole movie, since ConvertInto has copied it into the frame
    // before the next is drawn. Sharing it keeps copies of the callback cheap.
    auto bgra = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w) * h * 4);
    bool converted = true;
    job.fill = [bgra, w, h, swsSpace, full, &converted](int32_t n, AVFrame* frame) {
        DrawTestPicture(bgra->data(), w, h, w * 4, n);
        // The callback cannot return an error, so a failure is kept in `converted` until
        // RunMovieJob is done. One failed frame makes it stay false, and the movie is then
        // reported as failed although the file was written.
        converted = ConvertInto(*bgra, w, h, frame, swsSpace, full ? 1 : 0) && converted;
    };
    job.pts = [starts](int32_t n) { return starts[static_cast<size_t>(n)]; };
    job.duration = [movie](int32_t n) { return DurationUnits(movie, n); };
    WriteResult result = RunMovieJob(job);
    if (result.ok && !converted)
        return Failure(path, "cannot convert the test pictures for the encoder");
    return result;
}

// The picture shows its position in the sequence, not the number in its file name: start 10, step
// 5 and padding 4 give 0010, 0015, 0020 showing 0, 1, 2. The first failure ends the run and leaves
// the files written before it; a count of 0 just creates the folder.
WriteResult WriteTestImageSequence(const std::string& folder, const std::string& prefix,
                                   int32_t padding, const std::string& suffix, int64_t start,
                                   int32_t count, int64_t step, int32_t width, int32_t height) {
    if (suffix.size() < 4 || suffix.compare(suffix.size() - 4, 4, ".png") != 0)
        return Failure(folder, "test image sequences are written as .png only");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return Failure(folder, "cannot create the folder: " + ec.message());
    for (int32_t k = 0; k < count; ++k) {
        std::string digits = std::to_string(start + k * step);
        // Padding is a minimum width: with 4, 7 becomes 0007 and 12345 stays as it is.
        if (padding > 0 && digits.size() < static_cast<size_t>(padding))
            digits.insert(0, static_cast<size_t>(padding) - digits.size(), '0');
        const std::string path =
            (std::filesystem::path(folder) / (prefix + digits + suffix)).string();
        WriteResult r = WritePng(path, k, width, height);
        if (!r.ok)
            return r;
    }
    WriteResult ok;
    ok.ok = true;
    return ok;
}

WriteResult WriteTestStill(const std::string& path, int32_t number, int32_t width, int32_t height) {
    return WritePng(path, number, width, height);
}

// Computes the expected codes from the matrix definition, without swscale, so they can check a
// conversion independently. For the red bar (191, 0, 0) in limited BT.709, y = 0.2126 * 0.749 =
// 0.159, giving Y 51, Cb 109 and Cr 212.
std::vector<ColourBar> TestColourBars(ColourMatrix matrix, ColourRange range) {
    // 75% bars, then full white and a dark near-neutral.
    static constexpr uint8_t kRgb[][3] = {{191, 191, 191}, {191, 191, 0},   {0, 191, 191},
                                          {0, 191, 0},     {191, 0, 191},   {191, 0, 0},
                                          {0, 0, 191},     {255, 255, 255}, {40, 30, 60}};
    const Coefficients k = CoefficientsOf(matrix);
    const bool full = range == ColourRange::Full;
    std::vector<ColourBar> bars;
    for (const auto& c : kRgb) {
        const double r = c[0] / 255.0, g = c[1] / 255.0, b = c[2] / 255.0;
        const double y = k.kr * r + (1 - k.kr - k.kb) * g + k.kb * b;
        // The divisor is twice the largest possible b - y, which brings pb into -0.5 to 0.5; pr
        // works the same way with red.
        const double pb = (b - y) / (2 * (1 - k.kb));
        const double pr = (r - y) / (2 * (1 - k.kr));
        ColourBar bar{c[0], c[1], c[2], 0, 0, 0};
        // Limited range has 219 steps of luma above 16 and 224 of chroma centred on 128, so full
        // white gives 235, 128, 128.
        bar.y = Code(full ? 255 * y : 16 + 219 * y);
        bar.cb = Code(128 + (full ? 255 : 224) * pb);
        bar.cr = Code(128 + (full ? 255 : 224) * pr);
        bars.push_back(bar);
    }
    return bars;
}

WriteResult WriteColourBars(const std::string& path, ColourMatrix matrix, ColourRange range,
                            const ColourBarsOptions& options) {
    if (matrix != ColourMatrix::BT601 && matrix != ColourMatrix::BT709)
        return Failure(path, "colour bars are written in BT.601 or BT.709");
    if (range != ColourRange::Limited && range != ColourRange::Full)
        return Failure(path, "colour bars are written in limited or full range");
    // At least 16 columns give each of the nine bars one or more.
    if (options.width < 16 || options.height < 16 || options.frameCount < 1)
        return Failure(path, "the colour bars picture is too small");
    const std::vector<ColourBar> bars = TestColourBars(matrix, range);
    MovieJob job;
    job.path = path;
    // FFV1 is lossless and 4:4:4 has no chroma reduction, so the computed codes come back from the
    // decoder unchanged.
    job.encoder = "ffv1";
    job.pixelFormat = AV_PIX_FMT_YUV444P;
    job.width = options.width;
    job.height = options.height;
    job.frameCount = options.frameCount;
    job.timeBase = AVRational{1, 25};
    job.frameRate = AVRational{25, 1};
    // Without tags the pixels are the same; the file just does not say how to interpret them.
    if (options.tagged) {
        job.space = SpaceTag(matrix);
        job.range = RangeTag(range);
    }
    const int32_t w = options.width;
    job.fill = [bars, w](int32_t, AVFrame* frame) {
        for (int plane = 0; plane < 3; ++plane) {
            for (int y = 0; y < frame->height; ++y) {
                uint8_t* row =
                    frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
                for (int x = 0; x < w; ++x) {
                    // Spreads the bars over widths that nine does not divide: at width 16, columns
                    // 0 and 1 show bar 0, column 2 shows bar 1 (18 / 16) and column 15 shows bar 8
                    // (135 / 16).
                    const ColourBar& bar =
                        bars[static_cast<size_t>(x) * bars.size() / static_cast<size_t>(w)];
                    row[x] = plane == 0 ? bar.y : plane == 1 ? bar.cb : bar.cr;
                }
            }
        }
    };
    job.pts = [](int32_t n) { return static_cast<int64_t>(n); };
    job.duration = [](int32_t) { return int64_t{1}; };
    return RunMovieJob(job);
}

}  // namespace refhost::media
