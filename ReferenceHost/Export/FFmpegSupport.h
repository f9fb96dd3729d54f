// Small helpers shared by the export sources: FFmpeg error text, owners for FFmpeg objects and
// the temporary names files are written under before they are renamed into place.
// Private to the module: the public headers do not expose FFmpeg.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "ReferenceHost/Export/ExportSettings.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace refhost::exporting::detail {

/// Text for an FFmpeg error code; for codes that carry an errno this is the OS's strerror text.
std::string ErrorText(int averror);
/// Text for an errno value.
std::string OsErrorText(int error);

/// "<path>.partial-<pid>": beside the output, so that the final rename stays on one file system.
std::string TemporaryPathFor(const std::string& path);
/// Lower-case extension with its dot ("" if none), taken from the last path component.
std::string ExtensionOf(const std::string& path);

/// A QuickTime timescale in which frames at rateNum/den fall on whole ticks: the muxer's own
/// choice for the track (the rate's numerator doubled up to at least 10000). Used for the
/// movie header too, whose default of 1/1000 s would round the movie's duration.
int64_t QuickTimeTimescale(int32_t rateNum);

/// Runs `call`; an exception (in practice std::bad_alloc) becomes an error status, so that none
/// leaves the module's public calls.
template <typename Call>
ExportStatus NoThrow(const char* what, Call&& call) noexcept {
    try {
        return call();
    } catch (const std::exception& error) {
        try {
            return ExportStatus::Error(std::string(what) + ": " + error.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            return ExportStatus::Error(std::string(what) + ": unknown exception");
        } catch (...) {
        }
    }
    ExportStatus failed;
    failed.ok = false;
    return failed;
}

struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwsFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct InputClose {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
/// Closes the file of an output context (if open) and frees the context.
struct OutputFree {
    void operator()(AVFormatContext* context) const;
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using InputPtr = std::unique_ptr<AVFormatContext, InputClose>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFree>;

}  // namespace refhost::exporting::detail
