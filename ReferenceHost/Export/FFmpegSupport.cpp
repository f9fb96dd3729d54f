/*
 * Turns error codes into message text and derives the file names and tick rates used by the writer
 * and the joiner. The functions keep no state; OutputFree releases muxer contexts, including
 * half-opened ones.
 */
#include "ReferenceHost/Export/FFmpegSupport.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace refhost::exporting::detail {

std::string ErrorText(int averror) {
    // Codes made from an errno are small negatives (-2 for ENOENT); FFmpeg's own tags, such as
    // AVERROR_EOF, lie far beyond 4096.
    if (averror < 0 && AVUNERROR(averror) > 0 && AVUNERROR(averror) < 4096) {
        return OsErrorText(AVUNERROR(averror));
    }
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(averror, text, sizeof(text)) < 0) {
        return "FFmpeg error " + std::to_string(averror);
    }
    return text;
}

std::string OsErrorText(int error) {
    return std::strerror(error);
}

std::string TemporaryPathFor(const std::string& path) {
    return path + ".partial-" + std::to_string(static_cast<long long>(getpid()));
}

std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "a.b/clip" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string extension = path.substr(dot);
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

int64_t QuickTimeTimescale(int32_t rateNum) {
    int64_t timescale = rateNum;
    // rateNum must be positive. 24 doubles to 12288; 24000 stays.
    while (timescale < 10000) {
        timescale *= 2;
    }
    return timescale;
}

void OutputFree::operator()(AVFormatContext* context) const {
    if (context == nullptr) {
        return;
    }
    if (context->pb != nullptr && !(context->oformat->flags & AVFMT_NOFILE)) {
        avio_closep(&context->pb);
    }
    avformat_free_context(context);
}

}  // namespace refhost::exporting::detail
