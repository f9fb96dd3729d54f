/*
 * Joins chunk movies by copying their packets, without decoding them. Every chunk is opened and
 * compared with the first before an output file exists; then the chunks are read one after another
 * and their packets written with times shifted by a running frame count. The first chunk also
 * supplies the parameters of the output stream. The result grows under a temporary name and gets
 * its real name on commit; on an earlier return the output object's destructor deletes it.
 */
#include "ReferenceHost/Export/JoinChunks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ReferenceHost/Export/FFmpegSupport.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace refhost::exporting {

using detail::ErrorText;
using detail::InputPtr;
using detail::OutputPtr;
using detail::PacketPtr;

namespace {

// `stream` points into the context that `input` owns, so it is valid only while `input` is held.
// `rate` defines the frame unit in which CopyChunk counts time.
struct Chunk {
    std::string name;  // "chunk 2 of 3 'b.mov'", for messages
    InputPtr input;
    AVStream* stream = nullptr;
    AVRational rate{0, 1};
};

// Fills in the name first, because both the failures here and later messages about this chunk use
// it. The index is zero-based and shown from one.
ExportStatus OpenChunk(const std::string& path, size_t index, size_t count, Chunk* chunk) {
    chunk->name =
        "chunk " + std::to_string(index + 1) + " of " + std::to_string(count) + " '" + path + "'";
    struct stat info {};
    // Asked before FFmpeg opens the file so that the message can carry the system's own reason.
    if (stat(path.c_str(), &info) != 0) {
        return ExportStatus::Error(chunk->name + " is missing: " + detail::OsErrorText(errno));
    }
    AVFormatContext* context = nullptr;
    int result = avformat_open_input(&context, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        return ExportStatus::Error("cannot open " + chunk->name + ": " + ErrorText(result));
    }
    // Owned from here on, so the early returns below close the file. A failed avformat_open_input
    // frees its context itself and leaves nothing to own.
    chunk->input.reset(context);
    // Reads ahead to fill in parameters that the header lacks. The packets it reads are buffered,
    // so CopyChunk still receives them from the first one.
    result = avformat_find_stream_info(context, nullptr);
    if (result < 0) {
        return ExportStatus::Error("cannot read " + chunk->name + ": " + ErrorText(result));
    }
    if (context->nb_streams != 1 ||
        context->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        return ExportStatus::Error(chunk->name + " does not hold exactly one video stream");
    }
    chunk->stream = context->streams[0];
    chunk->rate = chunk->stream->avg_frame_rate;
    // An unknown average rate comes as zero; the stream's base rate is the second choice. A
    // positive rate is required because CopyChunk turns it into a time base.
    if (chunk->rate.num <= 0 || chunk->rate.den <= 0) {
        chunk->rate = chunk->stream->r_frame_rate;
    }
    if (chunk->rate.num <= 0 || chunk->rate.den <= 0) {
        return ExportStatus::Error(chunk->name + " has no constant frame rate");
    }
    return ExportStatus::Ok();
}

std::string RationalText(AVRational value) {
    return std::to_string(value.num) + "/" + std::to_string(value.den);
}

// The first stream parameter in which `chunk` differs from `first`, or "".
std::string Difference(const Chunk& first, const Chunk& chunk) {
    const AVCodecParameters& a = *first.stream->codecpar;
    const AVCodecParameters& b = *chunk.stream->codecpar;
    // The value of the chunk in question comes first, the reference second: "size (1280x720
    // against 1920x1080)".
    auto differs = [](const char* what, const std::string& x, const std::string& y) {
        return std::string(what) + " (" + y + " against " + x + ")";
    };
    if (a.codec_id != b.codec_id) {
        return differs("codec", avcodec_get_name(a.codec_id), avcodec_get_name(b.codec_id));
    }
    if (a.width != b.width || a.height != b.height) {
        return differs("size", std::to_string(a.width) + "x" + std::to_string(a.height),
                       std::to_string(b.width) + "x" + std::to_string(b.height));
    }
    if (a.format != b.format) {
        auto name = [](int format) {
            const char* text = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
            return std::string(text != nullptr ? text : "none");
        };
        return differs("pixel format", name(a.format), name(b.format));
    }
    if (a.profile != b.profile) {
        return differs("profile", std::to_string(a.profile), std::to_string(b.profile));
    }
    // Compares values, not spelling: 48/2 equals 24/1.
    if (av_cmp_q(first.rate, chunk.rate) != 0) {
        return differs("frame rate", RationalText(first.rate), RationalText(chunk.rate));
    }
    // An unset aspect ratio has numerator 0 and counts as square, so an untagged chunk matches one
    // tagged 1:1.
    const AVRational aspectA =
        a.sample_aspect_ratio.num > 0 ? a.sample_aspect_ratio : AVRational{1, 1};
    const AVRational aspectB =
        b.sample_aspect_ratio.num > 0 ? b.sample_aspect_ratio : AVRational{1, 1};
    if (av_cmp_q(aspectA, aspectB) != 0) {
        return differs("pixel aspect ratio", RationalText(aspectA), RationalText(aspectB));
    }
    if (a.color_range != b.color_range || a.color_primaries != b.color_primaries ||
        a.color_trc != b.color_trc || a.color_space != b.color_space) {
        return "colour tags";
    }
    if (a.field_order != b.field_order) {
        return "field order";
    }
    // The output holds one copy of this data, taken from the first chunk, and packets of the later
    // chunks must decode with it. The size is compared first so that memcmp stays inside both
    // buffers.
    if (a.extradata_size != b.extradata_size ||
        (a.extradata_size > 0 && std::memcmp(a.extradata, b.extradata, a.extradata_size) != 0)) {
        return "codec private data (encoder settings)";
    }
    return {};
}

// Writes the output while it is being built; removes the temporary unless Commit succeeds.
class JoinOutput {
public:
    // The temporary name is built from path_, not from the moved-out argument; this works because
    // path_ is declared before temporary_.
    explicit JoinOutput(std::string path)
        : path_(std::move(path)), temporary_(detail::TemporaryPathFor(path_)) {}
    // The context goes first, which closes the file before it is deleted. created_ keeps a failure
    // before the file was created from deleting anything.
    ~JoinOutput() {
        output_.reset();
        if (created_) {
            std::remove(temporary_.c_str());
        }
    }
    JoinOutput(const JoinOutput&) = delete;
    JoinOutput& operator=(const JoinOutput&) = delete;

    ExportStatus Open(const char* muxer, const Chunk& first) {
        AVFormatContext* context = nullptr;
        int result = avformat_alloc_output_context2(&context, nullptr, muxer, temporary_.c_str());
        if (result < 0 || context == nullptr) {
            return ExportStatus::Error(Where() + "cannot set up the " + muxer +
                                       " muxer: " + ErrorText(result));
        }
        output_.reset(context);
        const AVCodecParameters* parameters = first.stream->codecpar;
        // The answer is 1 for yes, 0 for no and negative for unknown; anything but a clear yes is
        // refused before a file is created.
        if (avformat_query_codec(context->oformat, parameters->codec_id, FF_COMPLIANCE_NORMAL) !=
            1) {
            return ExportStatus::Error(Where() + "'" + detail::ExtensionOf(path_) +
                                       "' cannot hold " + avcodec_get_name(parameters->codec_id) +
                                       " (the chunks' codec)");
        }
        stream_ = avformat_new_stream(context, nullptr);
        if (stream_ == nullptr) {
            return ExportStatus::Error(Where() + "cannot add the video stream");
        }
        result = avcodec_parameters_copy(stream_->codecpar, parameters);
        if (result < 0) {
            return ExportStatus::Error(Where() +
                                       "cannot copy stream parameters: " + ErrorText(result));
        }
        stream_->codecpar->codec_tag = 0;  // the output container picks its own
        // This is a request. avformat_write_header may choose other ticks, so CopyChunk reads the
        // time base from the stream after Open has returned.
        stream_->time_base = AVRational{first.rate.den, first.rate.num};
        stream_->avg_frame_rate = first.rate;
        stream_->sample_aspect_ratio = parameters->sample_aspect_ratio;

        result = avio_open(&context->pb, temporary_.c_str(), AVIO_FLAG_WRITE);
        if (result < 0) {
            // A null pb tells OutputFree that there is no file to close.
            context->pb = nullptr;
            return ExportStatus::Error(Where() + "cannot create '" + temporary_ +
                                       "': " + ErrorText(result));
        }
        // From here the destructor removes the temporary, also when writing the header fails.
        created_ = true;
        AVDictionary* options = nullptr;
        // The option belongs to the QuickTime and MP4 muxers. At 24/1 the movie header counts
        // 12288 ticks a second, 512 for each frame.
        if (std::strcmp(muxer, "matroska") != 0) {
            av_dict_set_int(&options, "movie_timescale", detail::QuickTimeTimescale(first.rate.num),
                            0);
        }
        result = avformat_write_header(context, &options);
        av_dict_free(&options);
        if (result < 0) {
            return ExportStatus::Error(Where() + "cannot write the header: " + ErrorText(result));
        }
        return ExportStatus::Ok();
    }

    AVFormatContext* Context() const { return output_.get(); }
    AVStream* Stream() const { return stream_; }
    std::string Where() const { return "join into '" + path_ + "': "; }

    // The order matters: the trailer completes the file, closing flushes buffered bytes and can
    // still report a write error, and only then does the finished file take its final name.
    ExportStatus Commit() {
        int result = av_write_trailer(output_.get());
        if (result < 0) {
            return ExportStatus::Error(Where() + "cannot finish '" + temporary_ +
                                       "': " + ErrorText(result));
        }
        // Sets pb to null as well, so OutputFree does not close the file a second time.
        result = avio_closep(&output_->pb);
        if (result < 0) {
            return ExportStatus::Error(Where() + "cannot close '" + temporary_ +
                                       "': " + ErrorText(result));
        }
        if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
            return ExportStatus::Error(Where() + "cannot rename '" + temporary_ +
                                       "' into place: " + detail::OsErrorText(errno));
        }
        // The temporary name no longer exists after the rename, so the destructor has nothing to
        // delete.
        created_ = false;
        return ExportStatus::Ok();
    }

private:
    std::string path_;
    std::string temporary_;
    OutputPtr output_;
    AVStream* stream_ = nullptr;
    bool created_ = false;
};

// Copies the packets of `chunk` (opened afresh) with their times moved on by `offset` frames;
// adds the chunk's frame count to *offset.
ExportStatus CopyChunk(Chunk& chunk, JoinOutput& output, int64_t* offset) {
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return ExportStatus::Error("out of memory");
    }
    // Times go from input ticks to whole frames and from there to output ticks. Rounding in one
    // chunk therefore does not add up over the chunks that follow.
    const AVRational from = chunk.stream->time_base;
    const AVRational frame{chunk.rate.den, chunk.rate.num};
    const AVRational to = output.Stream()->time_base;
    // Nearest frame: Matroska keeps milliseconds, not frames.
    auto toFrames = [&](int64_t time) {
        // At 24 frames a second Matroska stores frame 1 at 42 ms; 42 * 24 / 1000 is 1.008, which
        // gives frame 1 again. PASS_MINMAX leaves the special extreme values, such as "no time",
        // unscaled.
        return av_rescale_q_rnd(time, from, frame,
                                static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    };
    auto toOutput = [&](int64_t frames) { return av_rescale_q(frames, frame, to); };
    // The number of frames by which decoding runs ahead of display when frames are reordered; 0
    // without reordering.
    const int64_t delay = chunk.stream->codecpar->video_delay;
    int64_t count = 0;
    // Both start values lie outside the possible range, so the first packet replaces them.
    int64_t lastPts = -1;
    int64_t firstPts = INT64_MAX;
    for (;;) {
        const int result = av_read_frame(chunk.input.get(), packet.get());
        if (result == AVERROR_EOF) {
            break;
        }
        if (result < 0) {
            return ExportStatus::Error("cannot read " + chunk.name + ": " + ErrorText(result));
        }
        if (packet->pts == AV_NOPTS_VALUE) {
            av_packet_unref(packet.get());
            return ExportStatus::Error(chunk.name + ": frame " + std::to_string(count) +
                                       " has no time");
        }
        // Packets come in decode order, so the indices may run 0, 2, 1. The lowest and highest are
        // kept, rather than the first and last.
        const int64_t index = toFrames(packet->pts);
        lastPts = std::max(lastPts, index);
        firstPts = std::min(firstPts, index);
        // With 48 frames before this chunk, its frame 3 becomes frame 51: 26112 in ticks of
        // 1/12288 s at 24 frames a second.
        packet->pts = toOutput(*offset + index);
        // Matroska keeps no decode times; its demuxer leaves the first ones out. In decode
        // order they run one frame apart, `delay` frames behind.
        const int64_t dts = packet->dts != AV_NOPTS_VALUE ? toFrames(packet->dts) : count - delay;
        // With a delay of 2, the filled-in decode times of a 48-frame chunk run from -2 to 45. The
        // next chunk starts at 48 - 2 = 46, so they keep rising across the join.
        packet->dts = toOutput(*offset + dts);
        // Taken between two rounded times, so frames meet without gaps. In milliseconds at 24
        // frames a second, frames 0, 1 and 2 start at 0, 42 and 83 and the first two last 42 and
        // 41.
        packet->duration = toOutput(*offset + index + 1) - packet->pts;
        packet->stream_index = output.Stream()->index;
        // The byte position in the input means nothing in the output; -1 stands for unknown.
        packet->pos = -1;
        ++count;
        // Takes over the packet's data and leaves the packet blank, ready for the next read
        // without an unref here.
        const int written = av_interleaved_write_frame(output.Context(), packet.get());
        if (written < 0) {
            return ExportStatus::Error("cannot write frame " + std::to_string(count - 1) + " of " +
                                       chunk.name + ": " + ErrorText(written));
        }
    }
    if (count == 0) {
        return ExportStatus::Error(chunk.name + " holds no frames");
    }
    // Catches a chunk that kept its times from the whole sequence (24..47 instead of 0..23) or
    // whose last index does not fit its count: frames 0, 1 and 3 give a count of 3 but a last
    // index of 3. The packets are written by then; the error makes JoinChunks return without a
    // commit, which removes the temporary.
    if (firstPts != 0 || lastPts != count - 1) {
        return ExportStatus::Error(chunk.name + " does not hold frames 0.." +
                                   std::to_string(count - 1) + " (it has " +
                                   std::to_string(firstPts) + ".." + std::to_string(lastPts) +
                                   "); was it written with closedGop and from pts 0?");
    }
    *offset += count;
    return ExportStatus::Ok();
}

}  // namespace

ExportStatus JoinChunks(const std::vector<std::string>& chunkFiles, const std::string& out,
                        int64_t* framesOut) {
    return detail::NoThrow("join", [&]() -> ExportStatus {
        const std::string where = "join into '" + out + "': ";
        if (chunkFiles.empty()) {
            return ExportStatus::Error(where + "no chunk files given");
        }
        const std::string extension = detail::ExtensionOf(out);
        const char* muxer = extension == ".mov"   ? "mov"
                            : extension == ".mp4" ? "mp4"
                            : extension == ".mkv" ? "matroska"
                                                  : nullptr;
        if (muxer == nullptr) {
            return ExportStatus::Error(where + "unsupported extension '" + extension +
                                       "' (use .mov, .mp4 or .mkv)");
        }

        // Every chunk is checked before anything is written.
        auto located = [&where](ExportStatus status) {
            // Adds the output's name to messages that name only the chunk. JoinOutput puts it in
            // its own messages, so those are not wrapped.
            return status ? status : ExportStatus::Error(where + status.message);
        };
        // Stays open through the checks, because the comparisons and output.Open read its stream,
        // and is then copied from its start.
        Chunk first;
        ExportStatus status = located(OpenChunk(chunkFiles[0], 0, chunkFiles.size(), &first));
        if (!status) {
            return status;
        }
        for (size_t i = 1; i < chunkFiles.size(); ++i) {
            // Lives for one round of the loop, so at most two inputs are open at a time, however
            // many chunks there are.
            Chunk chunk;
            status = located(OpenChunk(chunkFiles[i], i, chunkFiles.size(), &chunk));
            if (!status) {
                return status;
            }
            const std::string difference = Difference(first, chunk);
            if (!difference.empty()) {
                return ExportStatus::Error(where + chunk.name + " differs from " + first.name +
                                           " in " + difference);
            }
        }

        JoinOutput output(out);
        status = output.Open(muxer, first);
        if (!status) {
            return status;
        }
        int64_t frames = 0;
        status = located(CopyChunk(first, output, &frames));
        // Closes the input early. The output stream has its own copy of the parameters;
        // first.stream must not be used after this.
        first.input.reset();
        for (size_t i = 1; status && i < chunkFiles.size(); ++i) {
            Chunk chunk;
            // Opened again because the check closed it; reading starts at the first packet.
            status = located(OpenChunk(chunkFiles[i], i, chunkFiles.size(), &chunk));
            if (status) {
                status = located(CopyChunk(chunk, output, &frames));
            }
        }
        if (status) {
            status = output.Commit();
        }
        // On failure the caller's variable keeps its old value.
        if (status && framesOut != nullptr) {
            *framesOut = frames;
        }
        return status;
    });
}

}  // namespace refhost::exporting
