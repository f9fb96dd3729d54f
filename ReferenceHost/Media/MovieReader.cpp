/*
 * Finds the picture of a movie at a media time, keeping its place in the file so that nearby later
 * requests need no seek. A request is first priced from the current position; it then reuses the
 * current frame, reads on, or seeks back to a key frame and reads on. Files whose frames all stand
 * alone skip packets undecoded and look one packet ahead, while others decode each frame and look
 * one frame ahead. The lookahead tells where the current frame ends. Internal times are in stream
 * units, counted from the first frame.
 */
#include "ReferenceHost/Media/MovieReader.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <limits>
#include <thread>
#include <utility>

#if defined(__SANITIZE_THREAD__)
// FFmpeg's frame threads hand buffers over through C11 atomics in code built without
// ThreadSanitizer, which sees the allocation in a decoder thread and the release in the caller
// as a race. Its allocations and frees are left out of the race reports.
extern "C" const char* __tsan_default_suppressions() {
    // The ThreadSanitizer runtime finds this function by its name, so nothing here calls it; each
    // line is one suppression.
    return "called_from_lib:libavcodec.so\n"
           "called_from_lib:libavutil.so\n";
}
#endif

namespace refhost::media {
namespace {

constexpr int kMaxSeekAttempts = 8;  // key frames to step back before starting from the top
// Reading on is preferred to seeking within this many frame durations in intra-only files.
constexpr int kIntraForwardFrames = 3;
constexpr const char* kDamaged = "the file's data is damaged or cut short";

// May still be AV_NOPTS_VALUE when the packet has neither time, so callers test for it.
int64_t PacketTime(const AVPacket& p) {
    return p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
}

ColourMatrix MatrixTag(int space) {
    switch (space) {
        case AVCOL_SPC_UNSPECIFIED:
        case AVCOL_SPC_RESERVED:
            return ColourMatrix::Unknown;
        case AVCOL_SPC_BT709:
            return ColourMatrix::BT709;
        // These two tags differ in name but share the same matrix coefficients.
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
            return ColourMatrix::BT601;
        default:
            return ColourMatrix::Other;
    }
}

ColourRange RangeTag(int range) {
    switch (range) {
        case AVCOL_RANGE_MPEG:
            return ColourRange::Limited;
        case AVCOL_RANGE_JPEG:
            return ColourRange::Full;
        default:
            return ColourRange::Unknown;
    }
}

int64_t FrameDurationField(const AVFrame& f) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    // The duration field has a different name on each side of this libavutil version.
    return f.duration;
#else
    return f.pkt_duration;
#endif
}

}  // namespace

int MovieReader::DecoderThreadCount() {
    // hardware_concurrency() may return 0 when the count is unknown, which becomes one thread; 16
    // cores give 4.
    return static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
}

std::unique_ptr<MovieReader> MovieReader::Open(const std::string& path, MediaCounters* counters,
                                               std::string* error, Threads threads) {
    std::unique_ptr<MovieReader> reader(new MovieReader());
    reader->counters_ = counters;
    // On failure the half-built reader is destroyed here and the caller gets only the message.
    if (!reader->Init(path, threads, error))
        return nullptr;
    return reader;
}

MovieReader::~MovieReader() = default;

int MovieReader::decoderThreads() const {
    // active_thread_type is what the decoder settled on when opened, which can be less than what
    // was asked for; 0 means it runs in the caller's thread.
    return codec_->active_thread_type != 0 ? codec_->thread_count : 1;
}

bool MovieReader::frameThreads() const {
    return (codec_->active_thread_type & FF_THREAD_FRAME) != 0;
}

// Opens the file, sets up the decoder and decodes the first frame, in that order: the frame fixes
// time 0, and its format and colour tags go into info_. `*error` must be empty on entry, as the
// read helpers signal a plain end of file by leaving it so.
bool MovieReader::Init(const std::string& path, Threads threads, std::string* error) {
    libav::QuietLogs();
    path_ = path;
    AVFormatContext* raw = nullptr;
    int r = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        *error = "cannot open the file: " + libav::ErrorText(r);
        return false;
    }
    // From here format_ owns the context; raw is only a shorter name for it.
    format_.reset(raw);
    r = avformat_find_stream_info(raw, nullptr);
    if (r < 0) {
        *error = "cannot read its streams: " + libav::ErrorText(r);
        return false;
    }
    const AVCodec* decoder = nullptr;
    stream_ = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream_ == AVERROR_DECODER_NOT_FOUND) {
        *error = "no decoder for its video codec";
        return false;
    }
    if (stream_ < 0) {
        *error = "it has no video stream";
        return false;
    }
    // Lets the demuxer skip the data of the other streams. ReadPacket still filters by stream
    // index.
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        if (static_cast<int>(i) != stream_)
            raw->streams[i]->discard = AVDISCARD_ALL;
    }
    AVStream* st = raw->streams[stream_];
    timeBase_ = st->time_base;
    // Each later conversion between stream units and ticks divides by these.
    if (timeBase_.num <= 0 || timeBase_.den <= 0) {
        *error = "its video stream has no valid time base";
        return false;
    }
    codec_.reset(avcodec_alloc_context3(decoder));
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), st->codecpar) < 0) {
        *error = "cannot set up the decoder";
        return false;
    }
    const AVCodecDescriptor* desc = avcodec_descriptor_get(st->codecpar->codec_id);
    // An unknown codec has no descriptor and is treated as depending on other frames, the slower
    // but correct path.
    intraOnly_ = desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY);
    // Frame threads where the decoder has them, slice threads where it has only those. An
    // intra-only request decodes one frame, which frame threads would not speed up.
    codec_->thread_type = intraOnly_ || threads == Threads::SliceOnly
                              ? FF_THREAD_SLICE
                              : FF_THREAD_FRAME | FF_THREAD_SLICE;
    codec_->thread_count = DecoderThreadCount();
    codec_->pkt_timebase = timeBase_;
    // A frame the decoder knows to be broken must not be passed off as the picture: without
    // "explode" decoders conceal damage and hand out a half-right frame without a word.
    codec_->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
    codec_->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
    r = avcodec_open2(codec_.get(), decoder, nullptr);
    if (r < 0) {
        *error =
            "cannot open the " + std::string(decoder->name) + " decoder: " + libav::ErrorText(r);
        return false;
    }

    // The average rate is preferred, then the stream's base rate. 25 is only a fallback that keeps
    // the frame length below computable.
    AVRational rate = st->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = st->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{25, 1};
    // At 24000/1001 frames per second with a time base of 1/24000, a frame is 1001 units and the
    // intra-only window 3003. The floor of 1 covers time bases coarser than a frame.
    const int64_t frameUnits = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), timeBase_));
    window_ = intraOnly_ ? kIntraForwardFrames * frameUnits
                         : av_rescale_q(kForwardSeconds, AVRational{1, 1}, timeBase_);

    packet_ = libav::NewPacket();
    pending_ = libav::NewPacket();
    current_ = libav::NewFrame();
    ahead_ = libav::NewFrame();

    // The first frame out of the decoder is media time 0.
    leadingCut_ = std::numeric_limits<int64_t>::min();
    // The lowest value switches both cuts off, so that the first frame passes whatever its time,
    // even a negative one.
    skipBefore_ = std::numeric_limits<int64_t>::min();
    if (intraOnly_) {
        for (;;) {
            if (!ReadPacket(packet_.get(), error)) {
                if (error->empty())
                    *error = "it has no video frame";
                return false;
            }
            // Packets marked for discard are pre-roll an edit list hides, so they must not define
            // time 0.
            if (!(packet_->flags & AV_PKT_FLAG_DISCARD))
                break;
            av_packet_unref(packet_.get());
        }
        // Read before DecodePacket, which empties the packet.
        currentPts_ = PacketTime(*packet_);
        if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
            *error = std::string("its first frame: ") + kDamaged;
            return false;
        }
        if (currentPts_ == AV_NOPTS_VALUE) {
            *error = "its first frame has no timestamp";
            return false;
        }
        if (!DecodePacket(packet_.get(), error))
            return false;
    } else {
        if (!DecodeNext(current_.get(), error)) {
            if (error->empty())
                *error = "it has no decodable video frame";
            return false;
        }
        currentPts_ = PtsOf(*current_);
    }
    if (!CheckFrame(*current_, error))
        return false;
    haveCurrent_ = true;
    // Later seeks and cuts measure from this frame, so it must be set before any request is
    // served.
    origin_ = currentPts_;
    leadingCut_ = origin_;

    // The lowest value stands for "no end stated" and turns the check for a short file off.
    expectedEnd_ = std::numeric_limits<int64_t>::min();
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        // A stream's duration counts from its own start time, which can differ from the first
        // frame's time.
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : origin_;
        expectedEnd_ = start + st->duration;
    } else if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0) {
        expectedEnd_ = origin_ + av_rescale_q(raw->duration, AV_TIME_BASE_Q, timeBase_);
    }

    info_.width = codec_->width;
    info_.height = codec_->height;
    info_.rateNum = rate.num;
    info_.rateDen = rate.den;
    info_.durationTicks = expectedEnd_ != std::numeric_limits<int64_t>::min()
                              ? libav::PtsToTicks(expectedEnd_, timeBase_, origin_)
                              : 0;
    // Without a stated count, ten seconds at 24000/1001 give 239.76, cut to 239.
    if (st->nb_frames > 0) {
        info_.frameCount = st->nb_frames;
    } else {
        info_.frameCount =
            static_cast<int64_t>(static_cast<__int128>(info_.durationTicks) * rate.num /
                                 (static_cast<__int128>(kTicksPerSecond) * rate.den));
    }
    info_.codec = decoder->name;
    const char* pixName = av_get_pix_fmt_name(static_cast<AVPixelFormat>(current_->format));
    info_.pixelFormat = pixName ? pixName : "";
    info_.intraOnly = intraOnly_;
    // Tags on the decoded frame win over those of the container, which only fill the gaps.
    const int space = current_->colorspace != AVCOL_SPC_UNSPECIFIED ? current_->colorspace
                                                                    : st->codecpar->color_space;
    const int range = current_->color_range != AVCOL_RANGE_UNSPECIFIED ? current_->color_range
                                                                       : st->codecpar->color_range;
    info_.matrix = MatrixTag(space);
    info_.range = RangeTag(range);
    info_.primaries = current_->color_primaries != AVCOL_PRI_UNSPECIFIED
                          ? current_->color_primaries
                          : st->codecpar->color_primaries;
    info_.transfer = current_->color_trc != AVCOL_TRC_UNSPECIFIED ? current_->color_trc
                                                                  : st->codecpar->color_trc;
    return true;
}

// The best-effort time is the decoder's repaired one, so it is taken first. The result may still
// be AV_NOPTS_VALUE.
int64_t MovieReader::PtsOf(const AVFrame& f) const {
    return f.best_effort_timestamp != AV_NOPTS_VALUE ? f.best_effort_timestamp : f.pts;
}

// Applied to the frame about to be shown, not to those decoded on the way to it, so a damaged
// frame that is passed over does not fail the request.
bool MovieReader::CheckFrame(const AVFrame& f, std::string* error) const {
    if ((f.flags & AV_FRAME_FLAG_CORRUPT) || f.decode_error_flags != 0) {
        *error = "the frame is damaged (the decoder reported errors in it)";
        return false;
    }
    return true;
}

// Returns false both at the end of the file and on failure; only a failure fills `*error`. Callers
// tell the two apart by that, so the string must be empty when they call.
bool MovieReader::ReadPacket(AVPacket* pkt, std::string* error) {
    for (;;) {
        const int r = av_read_frame(format_.get(), pkt);
        if (r == AVERROR_EOF)
            return false;
        if (r < 0) {
            *error = "reading the file failed: " + libav::ErrorText(r);
            return false;
        }
        if (pkt->stream_index != stream_) {
            av_packet_unref(pkt);
            continue;
        }
        // The first read happens in Init before any seek, so this records the true start of the
        // stream, which AtFileStart and the fallback seeks rely on.
        if (!firstPacketSeen_) {
            firstPacketSeen_ = true;
            firstPacketDts_ = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
            firstPacketPos_ = pkt->pos;
        }
        return true;
    }
}

// Tells whether there is nothing earlier to step back to. Decode time is compared first and byte
// position second, as either can be absent (a position is negative when unknown).
bool MovieReader::AtFileStart(const AVPacket& pkt) const {
    const int64_t dts = pkt.dts != AV_NOPTS_VALUE ? pkt.dts : pkt.pts;
    if (dts != AV_NOPTS_VALUE && firstPacketDts_ != AV_NOPTS_VALUE && dts <= firstPacketDts_)
        return true;
    return pkt.pos >= 0 && firstPacketPos_ >= 0 && pkt.pos <= firstPacketPos_;
}

// Gives the next frame in presentation order. False with an empty `*error` means the decoder has
// nothing left, and drained_ is then set. Output is collected before more input is sent, because
// one packet may yield no frame or several.
bool MovieReader::DecodeNext(AVFrame* out, std::string* error) {
    for (;;) {
        int r = avcodec_receive_frame(codec_.get(), out);
        if (r == 0) {
            counters_->framesDecoded.fetch_add(1, std::memory_order_relaxed);
            const int64_t pts = PtsOf(*out);
            if (pts == AV_NOPTS_VALUE) {
                *error = "a decoded frame has no timestamp";
                return false;
            }
            // Leading frames of the GOP a seek landed in, pre-roll before time 0, and frames
            // out of presentation order are never shown.
            if (pts < leadingCut_ || (haveCurrent_ && pts <= currentPts_)) {
                av_frame_unref(out);
                continue;
            }
            return true;
        }
        if (r == AVERROR_EOF) {
            drained_ = true;
            return false;
        }
        if (r != AVERROR(EAGAIN)) {
            *error = "decoding failed: " + libav::ErrorText(r);
            return false;
        }
        if (demuxEnded_) {
            drained_ = true;
            return false;
        }
        if (!ReadPacket(packet_.get(), error)) {
            if (!error->empty())
                return false;
            demuxEnded_ = true;
            // An empty packet starts draining: the frames the decoder still holds come out on the
            // next rounds, then AVERROR_EOF.
            avcodec_send_packet(codec_.get(), nullptr);
            continue;
        }
        if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
            // What depends on it, and where the missing frames would go, is not known.
            av_packet_unref(packet_.get());
            *error = kDamaged;
            return false;
        }
        // Kept because the packet is emptied before the error test below needs its time.
        const int64_t sent = PacketTime(*packet_);
        // Leading frames of the GOP a seek landed in would be dropped, and their missing
        // references are errors that leave frame threads failing every packet after them.
        codec_->skip_frame =
            sent != AV_NOPTS_VALUE && sent < skipBefore_ ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
        r = avcodec_send_packet(codec_.get(), packet_.get());
        av_packet_unref(packet_.get());
        // The leading frames of a GOP entered by a seek lack their references; their errors
        // do not matter, as they are dropped anyway.
        if (r < 0 && r != AVERROR(EAGAIN) && !(sent != AV_NOPTS_VALUE && sent < leadingCut_)) {
            *error = "decoding failed: " + libav::ErrorText(r);
            return false;
        }
    }
}

// Decodes one stand-alone packet into current_. The packet is emptied and the old picture is gone
// even on failure, so the caller must treat current_ as invalid until this succeeds and set its
// time itself.
bool MovieReader::DecodePacket(AVPacket* pkt, std::string* error) {
    av_frame_unref(current_.get());
    int r = avcodec_send_packet(codec_.get(), pkt);
    av_packet_unref(pkt);
    if (r < 0) {
        *error = "decoding failed: " + libav::ErrorText(r);
        return false;
    }
    r = avcodec_receive_frame(codec_.get(), current_.get());
    if (r == AVERROR(EAGAIN)) {
        // A decoder that holds a frame back gives it up when drained.
        avcodec_send_packet(codec_.get(), nullptr);
        r = avcodec_receive_frame(codec_.get(), current_.get());
        // A drained decoder accepts no more packets until it is flushed.
        avcodec_flush_buffers(codec_.get());
    }
    if (r < 0) {
        *error = "decoding failed: " + libav::ErrorText(r);
        return false;
    }
    counters_->framesDecoded.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Forgets all decoded and read-ahead state and takes the decoder out of draining. The demuxer does
// not move, so a seek has to follow before anything is read. Clearing haveCurrent_ makes CostTo
// ask for that seek; currentPts_ keeps a stale value and counts for nothing until then.
void MovieReader::ResetPosition() {
    avcodec_flush_buffers(codec_.get());
    codec_->skip_frame = AVDISCARD_DEFAULT;
    skipBefore_ = std::numeric_limits<int64_t>::min();
    av_frame_unref(current_.get());
    av_frame_unref(ahead_.get());
    av_packet_unref(pending_.get());
    av_packet_unref(packet_.get());
    haveCurrent_ = haveAhead_ = havePending_ = false;
    drained_ = demuxEnded_ = false;
}

// Leaves current_ at a frame from which DecodeForwardTo can reach `pts`. Each attempt enters at a
// key frame; if that key or the first frame out of it lies after `pts`, the next attempt aims
// earlier, and when attempts run out decoding starts at the top.
bool MovieReader::Seek(int64_t pts, std::string* error) {
    int64_t target = pts;
    for (int attempt = 0; attempt < kMaxSeekAttempts; ++attempt) {
        counters_->seeks.fetch_add(1, std::memory_order_relaxed);
        ResetPosition();
        if (av_seek_frame(format_.get(), stream_, target, AVSEEK_FLAG_BACKWARD) < 0)
            break;
        // Decoding starts at a key frame, whatever the demuxer landed on.
        bool found = false;
        while (ReadPacket(packet_.get(), error)) {
            if (packet_->flags & AV_PKT_FLAG_KEY) {
                found = true;
                break;
            }
            av_packet_unref(packet_.get());
        }
        if (!error->empty())
            return false;
        if (!found)
            break;
        if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
            *error = kDamaged;
            return false;
        }
        // Both this and the times below are read before the packet is emptied.
        const bool atStart = AtFileStart(*packet_);
        const int64_t keyPts = PacketTime(*packet_);
        const int64_t keyDts = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : keyPts;
        if (keyPts == AV_NOPTS_VALUE)
            break;
        // Taking the smallest of the three guarantees progress. With a target of 500 and a key
        // frame shown at 520 but decoded at 510, the next target is 499; a key at 400 decoded at
        // 390 that also fails leads to 389.
        const int64_t earlier = std::min({target, keyPts, keyDts}) - 1;
        if (!atStart && keyPts > pts) {
            target = earlier;
            continue;
        }
        // At the start of the file no frame lacks its references, so only frames before time 0 are
        // cut and no packet is skipped.
        leadingCut_ = atStart ? origin_ : std::max(origin_, keyPts);
        skipBefore_ = atStart ? std::numeric_limits<int64_t>::min() : keyPts;
        const int r = avcodec_send_packet(codec_.get(), packet_.get());
        av_packet_unref(packet_.get());
        if (r < 0) {
            *error = "decoding failed: " + libav::ErrorText(r);
            return false;
        }
        // No frame and no error means the key frame led to nothing before the end of the file; an
        // earlier one may do better.
        if (!DecodeNext(current_.get(), error)) {
            if (!error->empty())
                return false;
            if (atStart)
                break;
            target = earlier;
            continue;
        }
        currentPts_ = PtsOf(*current_);
        haveCurrent_ = true;
        // A decoder that withheld frames it could not rebuild leaves the target behind.
        if (currentPts_ > pts && !atStart) {
            target = earlier;
            continue;
        }
        return true;
    }
    // Last resort: decode from the top of the file.
    counters_->seeks.fetch_add(1, std::memory_order_relaxed);
    // This also lifts the skipping of leading packets, so everything from the top is decoded.
    ResetPosition();
    // The first packet's time is tried first, then its byte position for demuxers that cannot seek
    // by time.
    if (av_seek_frame(format_.get(), stream_, firstPacketDts_, 0) < 0 &&
        av_seek_frame(format_.get(), stream_, firstPacketPos_, AVSEEK_FLAG_BYTE) < 0) {
        *error = "cannot seek in the file";
        return false;
    }
    leadingCut_ = origin_;
    if (!DecodeNext(current_.get(), error)) {
        if (error->empty())
            *error = "no frame decodes after seeking";
        return false;
    }
    // This may lie far before the time asked for; DecodeForwardTo covers the distance.
    currentPts_ = PtsOf(*current_);
    haveCurrent_ = true;
    return true;
}

// Positions the demuxer and leaves the packet it landed on in pending_, undecoded, for
// ReadForwardTo to judge. Up to eight attempts step back from `pts`; a ninth goes to the first
// packet's time.
bool MovieReader::SeekIntra(int64_t pts, std::string* error) {
    int64_t target = pts;
    for (int attempt = 0; attempt <= kMaxSeekAttempts; ++attempt) {
        counters_->seeks.fetch_add(1, std::memory_order_relaxed);
        ResetPosition();
        const bool last = attempt == kMaxSeekAttempts;
        const int r = last ? av_seek_frame(format_.get(), stream_, firstPacketDts_, 0)
                           : av_seek_frame(format_.get(), stream_, target, AVSEEK_FLAG_BACKWARD);
        if (r < 0) {
            if (last) {
                *error = "cannot seek in the file";
                return false;
            }
            // The loop's increment turns this into the final attempt.
            attempt = kMaxSeekAttempts - 1;  // straight to the top of the file
            continue;
        }
        if (!ReadPacket(pending_.get(), error)) {
            if (!error->empty())
                return false;
            demuxEnded_ = true;  // landed past the end: the top of the file is next
            if (last) {
                *error = "no frame found after seeking";
                return false;
            }
            attempt = kMaxSeekAttempts - 1;
            continue;
        }
        havePending_ = true;
        const int64_t p = PacketTime(*pending_);
        // Landing late, say at 520 for a request of 500, retries from 499. A packet without a time
        // moves the target back by one unit. At the start of the file or on the final attempt any
        // packet is accepted.
        if (!last && !AtFileStart(*pending_) && (p == AV_NOPTS_VALUE || p > pts)) {
            target = std::min(target, p == AV_NOPTS_VALUE ? target : p) - 1;
            continue;
        }
        return true;
    }
    return false;
}

// Decodes until the frame after the current one starts later than `pts`. With frames every 1001
// units and a request of 2500, it ends with 2002 in current_ and 3003 in ahead_. Once the decoder
// is drained the last frame is held.
bool MovieReader::DecodeForwardTo(int64_t pts, std::string* error) {
    for (;;) {
        if (!haveAhead_ && !drained_) {
            if (DecodeNext(ahead_.get(), error))
                haveAhead_ = true;
            else if (!error->empty())
                return false;
        }
        if (haveAhead_ && PtsOf(*ahead_) <= pts) {
            // Swapping hands the picture over without copying it; the old one is then released.
            std::swap(current_, ahead_);
            av_frame_unref(ahead_.get());
            currentPts_ = PtsOf(*current_);
            haveCurrent_ = true;
            haveAhead_ = false;
            continue;
        }
        break;
    }
    if (!haveCurrent_) {
        *error = "no frame at or before this time";
        return false;
    }
    return true;
}

// Walks packets up to `pts` and decodes only the last one that qualifies, as no frame needs
// another. The first packet later than `pts` stays in pending_, where its time marks the end of
// the current frame.
bool MovieReader::ReadForwardTo(int64_t pts, std::string* error) {
    libav::PacketPtr candidate = libav::NewPacket();
    bool haveCandidate = false;
    int64_t candidatePts = 0;
    for (;;) {
        if (!havePending_) {
            if (demuxEnded_)
                break;
            if (!ReadPacket(pending_.get(), error)) {
                if (!error->empty())
                    return false;
                demuxEnded_ = true;
                break;
            }
            havePending_ = true;
        }
        const int64_t p = PacketTime(*pending_);
        // Pre-roll an edit list hides, packets without a time, and ones out of order are
        // never shown.
        if ((pending_->flags & AV_PKT_FLAG_DISCARD) || p == AV_NOPTS_VALUE || p < origin_ ||
            (haveCurrent_ && p <= currentPts_) || (haveCandidate && p <= candidatePts)) {
            av_packet_unref(pending_.get());
            havePending_ = false;
            continue;
        }
        if (p > pts)
            break;
        av_packet_unref(candidate.get());
        // The move leaves pending_ blank and ready for the next read.
        av_packet_move_ref(candidate.get(), pending_.get());
        havePending_ = false;
        haveCandidate = true;
        candidatePts = p;
    }
    // An intra-only frame stands alone: a damaged one fails only the times it covers.
    if (haveCandidate && (candidate->flags & AV_PKT_FLAG_CORRUPT)) {
        *error = kDamaged;
        return false;
    }
    if (haveCandidate) {
        // DecodePacket clears the old picture first, so a failure must not leave it marked as
        // present; the next request then seeks.
        haveCurrent_ = false;
        if (!DecodePacket(candidate.get(), error))
            return false;
        currentPts_ = candidatePts;
        haveCurrent_ = true;
    }
    if (!haveCurrent_) {
        *error = "no frame at or before this time";
        return false;
    }
    return true;
}

// Meant for when no further frame is known. Tells holding the last frame of a complete file from
// running into a missing tail.
bool MovieReader::EndedEarly(int64_t pts, std::string* error) const {
    if (expectedEnd_ == std::numeric_limits<int64_t>::min())
        return false;
    const AVStream* st = format_->streams[stream_];
    AVRational rate = st->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{info_.rateNum, info_.rateDen};
    const int64_t nominal = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), timeBase_));
    const int64_t own = FrameDurationField(*current_);
    // With one unit per frame, a last frame at 99 ends at 100. A stated end of 240 makes times
    // from 100 on fail, while a stated end of 100 lets the frame be held. A shortfall under one
    // frame is tolerated.
    const int64_t lastEnd = currentPts_ + (own > 0 ? own : nominal);
    // The last frame ends a frame or more before the end the container states, and the time
    // asked for lies in the part that is missing: holding the last frame would be a lie.
    if (lastEnd + nominal <= expectedEnd_ && pts >= lastEnd) {
        *error = "the file ends at " +
                 libav::TimeText(libav::PtsToTicks(lastEnd, timeBase_, origin_)) +
                 ", before the end it states (" +
                 libav::TimeText(libav::PtsToTicks(expectedEnd_, timeBase_, origin_)) +
                 "); it is cut short or damaged";
        return true;
    }
    return false;
}

// Prices a request without changing anything: 0 if the current frame covers it, 1 plus the
// distance if reading on is worthwhile, else kSeekCost. Times before the current frame need a
// seek, as reading goes forwards only.
int64_t MovieReader::CostTo(int64_t ticks) const {
    if (!haveCurrent_)
        return kSeekCost;
    const int64_t pts = libav::TicksToPts(std::max<int64_t>(ticks, 0), timeBase_, origin_);
    if (pts < currentPts_)
        return kSeekCost;
    const bool haveNext = intraOnly_ ? havePending_ : haveAhead_;
    const bool ended = intraOnly_ ? demuxEnded_ : drained_;
    if (haveNext) {
        const int64_t next = intraOnly_ ? PacketTime(*pending_) : PtsOf(*ahead_);
        if (pts < next)
            return 0;
    } else if (ended) {
        // Nothing follows, so the current frame covers all later times.
        return 0;
    }
    // With the current frame at 1001 and a request of 2002, the cost is 1002. The added 1 keeps
    // the cost above 0 even at the frame's own time, so that FrameAt reads on and learns where the
    // frame ends.
    if (pts - currentPts_ <= window_)
        return 1 + (pts - currentPts_);
    return kSeekCost;
}

// The frame returned belongs to the reader and lasts only until a later call replaces it. `start`
// and `duration` are written only on success.
const AVFrame* MovieReader::FrameAt(int64_t ticks, int64_t* start, int64_t* duration,
                                    std::string* error) {
    // The helpers take an empty string to mean "end of file", so a message left from an earlier
    // call would be mistaken for a failure.
    error->clear();
    const int64_t pts = libav::TicksToPts(std::max<int64_t>(ticks, 0), timeBase_, origin_);
    const int64_t cost = CostTo(ticks);
    if (cost != 0) {
        // A seek only gets near the time; the forward step runs after it as well as in place of
        // it.
        const bool forward = cost != kSeekCost;
        if (intraOnly_) {
            if (!forward && !SeekIntra(pts, error))
                return nullptr;
            if (!ReadForwardTo(pts, error))
                return nullptr;
        } else if ((!forward && !Seek(pts, error)) || !DecodeForwardTo(pts, error)) {
            // A decoder that failed may go on failing (frame threads do until flushed), and a
            // frame it lost must not be covered by holding the one before: the next request
            // seeks and decodes afresh.
            ResetPosition();
            return nullptr;
        }
    }
    const bool haveNext = intraOnly_ ? havePending_ : haveAhead_;
    // Checked even when the cost was 0, since a held last frame is at hand for every later time.
    if (!haveNext && EndedEarly(pts, error))
        return nullptr;
    if (!CheckFrame(*current_, error))
        return nullptr;
    *start = libav::PtsToTicks(currentPts_, timeBase_, origin_);
    *duration = 0;
    // The gap to the next frame is used, not the frame's own duration field, so variable-rate
    // files come out right. Without a next frame it stays 0.
    if (intraOnly_ ? havePending_ : haveAhead_) {
        const int64_t next = intraOnly_ ? PacketTime(*pending_) : PtsOf(*ahead_);
        *duration = libav::PtsToTicks(next, timeBase_, origin_) - *start;
    }
    return current_.get();
}

}  // namespace refhost::media
