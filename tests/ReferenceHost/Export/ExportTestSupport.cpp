/*
 * Makes recognisable test frames, gives tests temporary folders, and reads exported movies back in
 * two ways: decoded to BGRA through the FFmpeg libraries, and described by the ffprobe program.
 * NumberedFrame and ReadFrameNumber are a pair that must agree on one layout, a 4 by 4 grid of
 * light and dark cells holding a 16-bit number. DecodeVideo and ProbeFile report failure in the
 * error text of their result, so callers should look there before relying on the rest.
 */
#include "ExportTestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#ifndef KILN_FFPROBE
// Used when the build names no ffprobe; the shell then looks the bare name up on its search path.
#define KILN_FFPROBE "ffprobe"
#endif

namespace exporttest {

namespace fs = std::filesystem;

// Draws the low 16 bits of the number; higher bits change only the noise. The generator is seeded
// from the number, so equal arguments give equal pixels and a test can rebuild the frame it wrote.
std::vector<uint8_t> NumberedFrame(int64_t number, int32_t width, int32_t height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    std::mt19937 noise(static_cast<uint32_t>(number * 7919 + 13));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Cells are numbered row by row from the top left. In a 320 by 180 frame, pixel (170,
            // 100) lies in row 2 and column 2, which is bit 10.
            const int bit = (y * 4 / height) * 4 + (x * 4 / width);
            const bool white = (number >> bit) & 1;
            uint8_t* pixel = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                // The grain keeps light cells within 208..255 and dark ones within 0..47, far from
                // the threshold of 128 used for reading, so lossy coding has room to move values.
                const int grain = static_cast<int>(noise() % 48);
                pixel[c] = static_cast<uint8_t>(white ? 255 - grain : grain);
            }
            pixel[3] = 255;
        }
    }
    return pixels;
}

// Inverse of NumberedFrame for numbers from 0 to 65535. It averages an 8 by 8 patch at the centre
// of each cell, away from blurred cell edges. Width and height must be at least 32, or the patches
// would reach outside their cells.
int64_t ReadFrameNumber(const std::vector<uint8_t>& bgra, int32_t width, int32_t height) {
    int64_t number = 0;
    for (int bit = 0; bit < 16; ++bit) {
        // The centre is the cell's left edge plus half a cell: at width 320, bit 5 is in column 1,
        // so cx = 80 + 40 = 120.
        const int32_t cx = (bit % 4) * width / 4 + width / 8;
        const int32_t cy = (bit / 4) * height / 4 + height / 8;
        int64_t sum = 0;
        int count = 0;
        for (int32_t y = cy - 4; y < cy + 4; ++y) {
            for (int32_t x = cx - 4; x < cx + 4; ++x) {
                const uint8_t* pixel = &bgra[(static_cast<size_t>(y) * width + x) * 4];
                sum += pixel[0] + pixel[1] + pixel[2];
                count += 3;
            }
        }
        if (sum / count >= 128) {
            number |= int64_t{1} << bit;
        }
    }
    return number;
}

ScratchFolder::ScratchFolder() {
    static int serial = 0;
    // The process id keeps test programs running side by side apart, and the serial number
    // separates folders within one process.
    const fs::path base =
        fs::temp_directory_path() /
        ("kiln-export-test-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    // Process ids are reused, so a folder left by an earlier run may have the same name and must
    // not lend its files to this test.
    fs::remove_all(base);
    fs::create_directories(base);
    path_ = base.string();
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // A test may have taken permissions away, which would block the removal. The folder is opened
    // up first so it can be listed, then each entry in turn; the iterator enters a subfolder only
    // when it advances, after that folder's rights are restored.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

std::vector<std::string> ScratchFolder::Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted to let tests compare them
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// Converts a decoded picture to tightly packed BGRA.
bool ToBgra(const AVFrame* frame, std::vector<uint8_t>* out) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    out->assign(static_cast<size_t>(frame->width) * frame->height * 4, 0);
    // These layouts already have the wanted byte order. Rows are copied one at a time because
    // linesize may include padding that the packed output does not have.
    if (format == AV_PIX_FMT_BGR0 || format == AV_PIX_FMT_BGRA) {
        for (int y = 0; y < frame->height; ++y) {
            std::memcpy(out->data() + static_cast<size_t>(y) * frame->width * 4,
                        frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0],
                        static_cast<size_t>(frame->width) * 4);
        }
        return true;
    }
    SwsContext* convert =
        sws_getContext(frame->width, frame->height, format, frame->width, frame->height,
                       AV_PIX_FMT_BGRA, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (convert == nullptr) {
        return false;
    }
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // Y'CbCr is decoded as BT.709 whatever matrix the frame is tagged with, since swscale would
    // otherwise use its BT.601 default. The input range follows the frame, the output is full
    // range, and the last three arguments leave brightness, contrast and saturation unchanged.
    if (!(descriptor->flags & AV_PIX_FMT_FLAG_RGB)) {
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(convert, bt709, frame->color_range == AVCOL_RANGE_JPEG, bt709, 1,
                                 0, 1 << 16, 1 << 16);
    }
    uint8_t* planes[1] = {out->data()};
    const int strides[1] = {frame->width * 4};
    sws_scale(convert, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(convert);
    return true;
}

}  // namespace

// Opens the file, picks the best video stream, and passes its packets through the decoder,
// converting each picture as it comes out. A recorded error stops the loops, and control still
// reaches the single clean-up at the end.
Decoded DecodeVideo(const std::string& path) {
    Decoded decoded;
    AVFormatContext* input = nullptr;
    int result = avformat_open_input(&input, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        decoded.error = "open " + path + ": " + AvError(result);
        return decoded;
    }
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Keeps the first error, which is the cause; later ones may only follow from it.
    auto fail = [&](const std::string& text) {
        if (decoded.error.empty()) {
            decoded.error = text;
        }
    };
    const AVCodec* codec = nullptr;
    int streamIndex = -1;
    if ((result = avformat_find_stream_info(input, nullptr)) < 0) {
        fail("stream info: " + AvError(result));
    } else if ((streamIndex = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)) <
               0) {
        fail("no video stream in " + path);
    } else {
        decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, input->streams[streamIndex]->codecpar);
        decoder->thread_count = 1;
        if ((result = avcodec_open2(decoder, codec, nullptr)) < 0) {
            fail("open decoder: " + AvError(result));
        }
    }
    // Takes out the pictures that are ready. A packet can yield none or several, so this runs
    // until the decoder asks for more input (EAGAIN) or has been drained (EOF).
    auto receive = [&]() {
        while (decoded.error.empty()) {
            const int got = avcodec_receive_frame(decoder, frame);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
                return;
            }
            if (got < 0) {
                fail("decode: " + AvError(got));
                return;
            }
            DecodedFrame picture;
            // The best-effort value lets the decoder supply a time where the frame carries none;
            // it is in units of the stream's time base.
            picture.pts = frame->best_effort_timestamp;
            decoded.width = frame->width;
            decoded.height = frame->height;
            const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
            decoded.pixelFormat = name != nullptr ? name : "?";
            if (!ToBgra(frame, &picture.bgra)) {
                fail("cannot convert " + decoded.pixelFormat + " to BGRA");
            }
            decoded.frames.push_back(std::move(picture));
            av_frame_unref(frame);
        }
    };
    while (decoded.error.empty()) {
        result = av_read_frame(input, packet);
        if (result == AVERROR_EOF) {
            // A null packet puts the decoder into draining. Without it, pictures held back for
            // reordering would be missing from the end.
            avcodec_send_packet(decoder, nullptr);
            receive();
            break;
        }
        if (result < 0) {
            fail("read: " + AvError(result));
            break;
        }
        if (packet->stream_index == streamIndex) {
            if ((result = avcodec_send_packet(decoder, packet)) < 0) {
                fail("send packet: " + AvError(result));
            }
            receive();
        }
        // The packet is reused for the next read, so its data is released each time, including for
        // packets of other streams.
        av_packet_unref(packet);
    }
    // These calls accept null pointers, so they also serve the paths where no decoder was created.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return decoded;
}

namespace {

// Wraps text as one shell word. A single quote cannot appear inside single quotes, so it closes
// the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Standard output of `command`, or false if it could not run or exited non-zero.
bool Run(const std::string& command, std::string* output) {
    // The command goes through a shell, so file names in it must be passed through Quoted. Error
    // output is merged in, which puts ffprobe's own message into the caller's error text.
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    char buffer[4096];
    size_t got = 0;
    output->clear();
    // Reads to the end before closing, so the command is not cut off while it still has output to
    // write.
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output->append(buffer, got);
    }
    return pclose(pipe) == 0;
}

}  // namespace

bool HaveFfprobe() {
    std::string ignored;
    return Run(std::string(KILN_FFPROBE) + " -version", &ignored);
}

// Runs ffprobe twice, first for the stream's properties and duration, then for the time stamps of
// the frames. If the second run fails, the error is set but the properties already read stay in
// the result.
Probe ProbeFile(const std::string& path) {
    Probe probe;
    std::string text;
    const std::string ffprobe = std::string(KILN_FFPROBE) + " -v error -select_streams v:0 ";
    if (!Run(ffprobe +
                 "-count_frames -show_entries stream=codec_name,pix_fmt,time_base,avg_frame_rate,"
                 "nb_read_frames,color_range,color_space,color_transfer,color_primaries,"
                 "sample_aspect_ratio,width,height:format=duration "
                 "-of default=noprint_wrappers=1 " +
                 Quoted(path),
             &text)) {
        probe.error = "ffprobe failed on " + path + ": " + text;
        return probe;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The requested format gives one key=value pair per line; lines without an equals sign are
        // passed over.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "duration") {
            probe.duration = std::strtod(value.c_str(), nullptr);
        } else {
            probe.stream[key] = value;
        }
    }
    // The count comes from -count_frames, which makes ffprobe decode the stream instead of relying
    // on the container's figure. A missing entry reads as empty text and gives 0.
    probe.readFrames = std::strtoll(probe.stream["nb_read_frames"].c_str(), nullptr, 10);
    const std::string& timeBase = probe.stream["time_base"];
    const size_t slash = timeBase.find('/');
    // The time base is a fraction in text form: 1/30000 gives a numerator of 1 and a denominator
    // of 30000. Without a slash both fields keep their initial values.
    if (slash != std::string::npos) {
        probe.timeBaseNum = std::strtoll(timeBase.substr(0, slash).c_str(), nullptr, 10);
        probe.timeBaseDen = std::strtoll(timeBase.substr(slash + 1).c_str(), nullptr, 10);
    }
    if (!Run(ffprobe + "-show_entries frame=pts -of csv=p=0 " + Quoted(path), &text)) {
        probe.error = "ffprobe failed on the frames of " + path + ": " + text;
        return probe;
    }
    std::istringstream frames(text);
    // Each line holds the pts of one frame, in the order ffprobe reports them and in time base
    // units.
    while (std::getline(frames, line)) {
        if (!line.empty()) {
            probe.framePts.push_back(std::strtoll(line.c_str(), nullptr, 10));
        }
    }
    return probe;
}

}  // namespace exporttest
