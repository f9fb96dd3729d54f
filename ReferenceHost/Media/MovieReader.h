// One open movie file and its decoder, positioned somewhere in the stream. It answers "the
// picture shown at media time T" and keeps its place so that the next request near T is cheap.
//
// Media time 0 is the presentation time of the first frame the decoder puts out after the
// container's edit list is applied (what ffprobe lists as the first frame): pre-roll frames an
// edit list hides, and negative first timestamps, fall before it. The frame shown at T is the
// one whose presentation interval [pts, next pts) contains T, picked by timestamp, so variable
// frame rates work. T before 0 shows the first frame and T past the last frame shows the last
// (the host asks for handles and rounding slop there; a hold looks better than a hole).
//
// Long-GOP streams seek back to a key frame and decode forward; a request a little ahead of
// the reader (kForwardSeconds) decodes on without seeking. After a seek, frames presented
// before the key frame reached (the leading frames of an open GOP, whose references came
// before the seek point) are skipped undecoded; when the frame asked for is one of them the
// reader seeks one key frame further back. Intra-only streams (AV_CODEC_PROP_INTRA_ONLY) seek
// straight to the frame asked for unless it is within a few frames ahead, read packets forward
// without decoding them, and decode only the one shown. Decoders run with AV_EF_EXPLODE, so damage
// they notice is an error, not a concealed picture.
//
// Long-GOP decoders run frame threads where they have them (H.264 from x264 has one slice per
// frame, so slice threads alone keep one core busy). Frame threads hold frames back and report
// a frame's damage a few packets late, and after a decoding error they may not recover until
// flushed: so the leading frames after a seek are skipped rather than decoded into errors, a
// failed request leaves the reader to seek afresh next time, and the end of the file drains
// the frames still in flight. Intra-only decoders keep slice threads: they decode one frame
// per request, which frame threads would only delay. Each reader has at most
// DecoderThreadCount() threads, which sleep while it is idle; the pool opens a reader per
// render thread that plays a file, so decoding uses at most that many threads per render
// thread.
#pragma once

#include "ReferenceHost/Media/Libav.h"
#include "ReferenceHost/Media/MediaCounters.h"
#include "ReferenceHost/Media/MediaTypes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace refhost::media {

class MovieReader {
public:
    /// How far ahead of the reader a request may be and still decode forward.
    static constexpr int kForwardSeconds = 4;

    /// How the decoder may use threads. SliceOnly holds long-GOP decoders to slice threads (to
    /// measure what frame threads bring); intra-only decoders use slice threads either way.
    enum class Threads : uint8_t { Default, SliceOnly };

    /// Decoder threads of a reader: 4, or fewer on a machine with fewer cores.
    static int DecoderThreadCount();

    /// Opens `path`, decodes its first frame (which fixes media time 0), or returns null with
    /// `*error` saying why. `counters` must outlive the reader.
    static std::unique_ptr<MovieReader> Open(const std::string& path, MediaCounters* counters,
                                             std::string* error,
                                             Threads threads = Threads::Default);
    ~MovieReader();
    MovieReader(const MovieReader&) = delete;
    MovieReader& operator=(const MovieReader&) = delete;

    /// The frame shown at media time `ticks`, owned by the reader and valid until the next
    /// call; null with `*error` (naming the reason, not the file) when it cannot be decoded.
    /// `*start` and `*duration` get the frame's interval (duration 0 for the last frame).
    const AVFrame* FrameAt(int64_t ticks, int64_t* start, int64_t* duration, std::string* error);

    /// What serving `ticks` costs from where the reader is: 0 when the frame is at hand, a
    /// small number for decoding forward, kSeekCost when it would seek.
    static constexpr int64_t kSeekCost = INT64_MAX;
    int64_t CostTo(int64_t ticks) const;

    const MediaInfo& info() const { return info_; }
    /// The decoder's threads, and whether they are frame threads.
    int decoderThreads() const;
    bool frameThreads() const;

private:
    MovieReader() = default;
    bool Init(const std::string& path, Threads threads, std::string* error);

    bool ReadPacket(AVPacket* pkt, std::string* error);  // false at the end or on error
    bool DecodeNext(AVFrame* out, std::string* error);   // false at the end or on error
    bool CheckFrame(const AVFrame& f, std::string* error) const;
    int64_t PtsOf(const AVFrame& f) const;
    bool AtFileStart(const AVPacket& pkt) const;
    void ResetPosition();

    bool Seek(int64_t pts, std::string* error);
    bool SeekIntra(int64_t pts, std::string* error);
    bool DecodeForwardTo(int64_t pts, std::string* error);
    bool ReadForwardTo(int64_t pts, std::string* error);
    bool DecodePacket(AVPacket* pkt, std::string* error);
    bool EndedEarly(int64_t pts, std::string* error) const;

    std::string path_;
    MediaCounters* counters_ = nullptr;
    MediaInfo info_;
    libav::FormatPtr format_;
    libav::CodecPtr codec_;
    int stream_ = -1;
    AVRational timeBase_{1, 1};
    bool intraOnly_ = false;
    int64_t window_ = 0;          // kForwardSeconds in stream units
    int64_t origin_ = 0;          // pts of media time 0
    int64_t expectedEnd_ = 0;     // stream end the container states, or INT64_MIN
    int64_t firstPacketDts_ = 0;  // the stream's first packet, to tell "back at the start"
    int64_t firstPacketPos_ = -1;
    bool firstPacketSeen_ = false;

    libav::PacketPtr packet_;
    libav::FramePtr current_;  // the frame last shown (the one-frame cache)
    int64_t currentPts_ = 0;
    bool haveCurrent_ = false;
    libav::FramePtr ahead_;  // long GOP: the frame after current_
    bool haveAhead_ = false;
    bool drained_ = false;      // long GOP: the decoder has given its last frame
    libav::PacketPtr pending_;  // intra: the packet after current_, read but not decoded
    bool havePending_ = false;
    bool demuxEnded_ = false;
    int64_t leadingCut_ = 0;  // frames presented before this are not shown
    int64_t skipBefore_ = 0;  // after a seek: leading packets, presented before the key frame
};

}  // namespace refhost::media
