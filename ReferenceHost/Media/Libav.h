// Small helpers over FFmpeg's C API for the media module's own sources: owning pointers, error
// text, and the conversion between stream timestamps and ticks.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>
#include <string>

namespace refhost::media::libav {

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFreer>;

FramePtr NewFrame();    ///< throws std::bad_alloc when out of memory
PacketPtr NewPacket();  ///< throws std::bad_alloc when out of memory

/// FFmpeg's text for an AVERROR code.
std::string ErrorText(int code);

/// "1.250000 s" for a tick count: how error messages name a media time.
std::string TimeText(int64_t ticks);

/// The largest stream timestamp whose start is at or before `ticks` after `origin`, i.e.
/// origin + floor(ticks / tb), saturated to the int64 range.
int64_t TicksToPts(int64_t ticks, AVRational tb, int64_t origin);
/// Ticks from `origin` to `pts`, rounded up, so TicksToPts(PtsToTicks(p)) == p.
int64_t PtsToTicks(int64_t pts, AVRational tb, int64_t origin);

/// Silences FFmpeg's own log below fatal errors, once per process: the module reports what went
/// wrong itself, with the file and the time.
void QuietLogs();

}  // namespace refhost::media::libav
