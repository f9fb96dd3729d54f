/*
 * Encodes pictures into a movie or a numbered PNG sequence. A path and its settings are first
 * turned into a plan (muxer, encoder, pixel format), and the same planning serves the checks made
 * without opening anything. Each frame is converted or handed over as a ready picture, sent to the
 * encoder, and the packets that come out go to the muxer or to an image file. Output is written
 * under temporary names. After a failure what was written is removed, and the writer repeats that
 * failure until it is finished, aborted or opened again. Finish must be called to flush the
 * encoder and keep a movie; destroying an unfinished writer deletes its output.
 */
#include "ReferenceHost/Export/MovieWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#include <mutex>

#include "ReferenceHost/Export/FFmpegSupport.h"
#include "ReferenceHost/Export/PictureState.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace refhost::exporting {

using detail::CodecContextPtr;
using detail::ErrorText;
using detail::FramePtr;
using detail::OsErrorText;
using detail::OutputPtr;
using detail::PacketPtr;

namespace {

// Gives null when the picture cannot be set up. OpenEncoder turns that into an error and
// NewPicture passes it on.
std::unique_ptr<EncoderPicture> MakePicture(const PictureLayout& layout) {
    auto state = std::make_unique<EncoderPicture::State>();
    if (!state->Init(layout)) {
        return nullptr;
    }
    return std::make_unique<EncoderPicture>(std::move(state));
}

enum class OutputKind { Mov, Mp4, Mkv, Images };

// An image file name split around its one frame-number conversion.
struct FramePattern {
    std::string prefix;
    std::string suffix;
    int digits = 0;  // zero padding; 0 for plain %d

    // The width is a minimum: with 6 digits, 42 becomes 000042 and 1234567 stays whole. MakePlan
    // refuses a negative first number, so no minus sign gets padded.
    std::string NameFor(int64_t number) const {
        std::string text = std::to_string(number);
        if (static_cast<int>(text.size()) < digits) {
            text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
        }
        return prefix + text + suffix;
    }
};

// Splits `path` around "%d" / "%0Nd" ("%%" is a literal percent sign). Returns false with a
// reason if the path has '%' conversions that are not exactly one of those; *found says
// whether there was one.
bool ParseFramePattern(const std::string& path, FramePattern* pattern, bool* found,
                       std::string* problem) {
    *found = false;
    // Characters go to the prefix until the conversion is met, then to the suffix. Movie paths
    // pass through here too, so "50%.mov" is refused.
    std::string* part = &pattern->prefix;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            part->push_back(path[i]);
            continue;
        }
        if (i + 1 < path.size() && path[i + 1] == '%') {
            part->push_back('%');
            ++i;
            continue;
        }
        size_t j = i + 1;
        // "%06d" gives a width of 6. "%6d" is refused because it would pad with spaces, and "%0d"
        // because it has no width.
        const bool zero = j < path.size() && path[j] == '0';
        if (zero) {
            ++j;
        }
        int digits = 0;
        // The bound on digits keeps a long number from overflowing: "%0123456d" stops at 123, and
        // the 4 found where a d is expected gets it refused.
        while (j < path.size() && path[j] >= '0' && path[j] <= '9' && digits < 100) {
            digits = digits * 10 + (path[j] - '0');
            ++j;
        }
        if (j >= path.size() || path[j] != 'd' || (zero && digits == 0) || (!zero && digits)) {
            *problem = "the frame number in an image pattern is written %d or %0Nd (such as %06d)";
            return false;
        }
        if (*found) {
            *problem = "an image pattern holds one frame number, this one has more";
            return false;
        }
        *found = true;
        pattern->digits = digits;
        part = &pattern->suffix;
        // Moves to the d; the loop's own step then goes past it.
        i = j;
    }
    return true;
}

// How a path and settings are written: muxer, encoder and the encoder's picture format.
struct Plan {
    OutputKind kind = OutputKind::Mov;
    const char* muxer = nullptr;  // null for images
    VideoCodec codec = VideoCodec::Default;
    // The pointers in a plan refer to string literals, so it can be copied and dropped freely.
    const char* encoder = nullptr;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    std::string profile;  // value of the encoder's "profile" option, if any
    FramePattern pattern;
};

bool OneOf(const std::string& value, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (value == name) {
            return true;
        }
    }
    return false;
}

// Checks what can be known without creating a file or opening the encoder. CheckExportSettings,
// PrefersVuya and Open all go through it, so they accept and refuse the same settings with the
// same messages. On failure the plan may be half filled and must not be used.
ExportStatus MakePlan(const std::string& path, const ExportSettings& settings, Plan* plan) {
    const std::string where = "export to '" + path + "': ";
    if (path.empty()) {
        return ExportStatus::Error("export: the output path is empty");
    }
    bool isPattern = false;
    std::string problem;
    // Comes before the extension is looked at, because a frame number in the name decides that the
    // output is a sequence.
    if (!ParseFramePattern(path, &plan->pattern, &isPattern, &problem)) {
        return ExportStatus::Error(where + problem);
    }
    const std::string extension = detail::ExtensionOf(path);
    VideoCodec codec = settings.codec;
    if (isPattern) {
        if (extension != ".png") {
            return ExportStatus::Error(where + "image sequences are written as PNG, not '" +
                                       extension + "' (use a name such as frames/%06d.png)");
        }
        if (codec != VideoCodec::Default && codec != VideoCodec::Png) {
            return ExportStatus::Error(where + "an image sequence is PNG; " +
                                       VideoCodecName(codec) +
                                       " needs a movie (.mov, .mp4 or .mkv)");
        }
        // The number becomes part of file names. Movies ignore it, so it is checked only for
        // sequences.
        if (settings.startNumber < 0) {
            return ExportStatus::Error(where + "the first image number is negative (" +
                                       std::to_string(settings.startNumber) + ")");
        }
        plan->kind = OutputKind::Images;
        codec = VideoCodec::Png;
    } else if (extension == ".mov") {
        plan->kind = OutputKind::Mov;
        plan->muxer = "mov";
        // Only Default is replaced; whether the container can hold an explicitly chosen codec is
        // asked of the muxer further down.
        codec = codec == VideoCodec::Default ? VideoCodec::ProRes : codec;
    } else if (extension == ".mp4") {
        plan->kind = OutputKind::Mp4;
        plan->muxer = "mp4";
        codec = codec == VideoCodec::Default ? VideoCodec::H264 : codec;
    } else if (extension == ".mkv") {
        plan->kind = OutputKind::Mkv;
        plan->muxer = "matroska";
        codec = codec == VideoCodec::Default ? VideoCodec::Ffv1 : codec;
    } else {
        return ExportStatus::Error(
            where + "unsupported extension '" + extension +
            "' (use .mov, .mp4, .mkv or an image pattern such as frames/%06d.png)");
    }
    if (plan->kind != OutputKind::Images && codec == VideoCodec::Png) {
        return ExportStatus::Error(where + "PNG is for image sequences (a path such as " +
                                   "frames/%06d.png), not for '" + extension + "' movies");
    }
    plan->codec = codec;

    if (settings.width <= 0 || settings.height <= 0) {
        return ExportStatus::Error(where + "the picture size " + std::to_string(settings.width) +
                                   "x" + std::to_string(settings.height) + " is not positive");
    }
    // The rate is inverted to make the encoder's time base, so neither part may be zero.
    if (settings.frameRate.num <= 0 || settings.frameRate.den <= 0) {
        return ExportStatus::Error(where + "the frame rate " +
                                   std::to_string(settings.frameRate.num) + "/" +
                                   std::to_string(settings.frameRate.den) + " is not positive");
    }
    if (settings.pixelAspect.num <= 0 || settings.pixelAspect.den <= 0) {
        return ExportStatus::Error(where + "the pixel aspect ratio " +
                                   std::to_string(settings.pixelAspect.num) + ":" +
                                   std::to_string(settings.pixelAspect.den) + " is not positive");
    }
    if (settings.threads < 0) {
        return ExportStatus::Error(where + "the encoder thread count is negative");
    }

    switch (codec) {
        case VideoCodec::H264:
            plan->encoder = "libx264";
            plan->pixelFormat = AV_PIX_FMT_YUV420P;
            // Checked even when a bitrate is set and crf will not be used.
            if (settings.crf < 0 || settings.crf > 51) {
                return ExportStatus::Error(where + "H.264 crf " + std::to_string(settings.crf) +
                                           " is outside 0..51");
            }
            if (settings.bitrate < 0) {
                return ExportStatus::Error(where + "the H.264 bitrate is negative");
            }
            // Refusing a mistyped preset here names the field, instead of leaving it to a general
            // failure when the encoder opens.
            if (!OneOf(settings.preset, {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                         "medium", "slow", "slower", "veryslow", "placebo"})) {
                return ExportStatus::Error(where + "unknown H.264 preset '" + settings.preset +
                                           "' (ultrafast ... medium ... veryslow, placebo)");
            }
            break;
        case VideoCodec::ProRes:
            plan->encoder = "prores_ks";
            if (!OneOf(settings.proresProfile, {"proxy", "lt", "standard", "hq", "4444"})) {
                return ExportStatus::Error(where + "unknown ProRes profile '" +
                                           settings.proresProfile +
                                           "' (proxy, lt, standard, hq, 4444)");
            }
            plan->profile = settings.proresProfile;
            // 4444 keeps chroma at full resolution; the other profiles halve it horizontally. Both
            // use 10 bits.
            plan->pixelFormat =
                settings.proresProfile == "4444" ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV422P10LE;
            break;
        case VideoCodec::DnxHR:
            plan->encoder = "dnxhd";
            // These three profiles are 8-bit 4:2:2; the two below need 10-bit pictures.
            if (settings.dnxhrProfile == "dnxhr_lb" || settings.dnxhrProfile == "dnxhr_sq" ||
                settings.dnxhrProfile == "dnxhr_hq") {
                plan->pixelFormat = AV_PIX_FMT_YUV422P;
            } else if (settings.dnxhrProfile == "dnxhr_hqx") {
                plan->pixelFormat = AV_PIX_FMT_YUV422P10LE;
            } else if (settings.dnxhrProfile == "dnxhr_444") {
                plan->pixelFormat = AV_PIX_FMT_YUV444P10LE;
            } else {
                return ExportStatus::Error(
                    where + "unknown DNxHR profile '" + settings.dnxhrProfile +
                    "' (dnxhr_lb, dnxhr_sq, dnxhr_hq, dnxhr_hqx, dnxhr_444)");
            }
            plan->profile = settings.dnxhrProfile;
            // The encoder's own lower bound.
            if (settings.width < 256 || settings.height < 120) {
                return ExportStatus::Error(where + "DNxHR needs at least 256x120, not " +
                                           std::to_string(settings.width) + "x" +
                                           std::to_string(settings.height));
            }
            break;
        case VideoCodec::Ffv1:
            plan->encoder = "ffv1";
            // The same byte order as the incoming BGRA with the fourth byte unused, so colours
            // need no matrix conversion and stay lossless.
            plan->pixelFormat = AV_PIX_FMT_BGR0;
            break;
        case VideoCodec::Png:
            plan->encoder = "png";
            plan->pixelFormat = AV_PIX_FMT_RGB24;
            break;
        // Not reached: Default was replaced by the container's codec above.
        case VideoCodec::Default:
            break;
    }

    // Subsampled chroma covers pixel pairs; an odd edge is refused rather than padded, so the
    // file keeps the sequence's size.
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(plan->pixelFormat);
    // The shifts give the size of a chroma block: 4:2:0 gives 2 by 2, 4:2:2 gives 2 by 1, 4:4:4
    // and RGB give 1 by 1. So 1920x1081 passes in 4:2:2 but not in 4:2:0, and an odd width fails
    // in both.
    const int32_t stepX = 1 << format->log2_chroma_w;
    const int32_t stepY = 1 << format->log2_chroma_h;
    if (settings.width % stepX != 0 || settings.height % stepY != 0) {
        const bool both = stepX > 1 && stepY > 1;
        return ExportStatus::Error(
            where + VideoCodecName(codec) + " (" + av_get_pix_fmt_name(plan->pixelFormat) +
            ") needs an even " + (both ? "width and height" : "width") + ", not " +
            std::to_string(settings.width) + "x" + std::to_string(settings.height));
    }

    // Must come before the muxer check, which reads the encoder's id without testing for null.
    if (avcodec_find_encoder_by_name(plan->encoder) == nullptr) {
        return ExportStatus::Error(where + "this FFmpeg has no '" + plan->encoder + "' encoder");
    }
    if (plan->muxer != nullptr) {
        const AVOutputFormat* muxer = av_guess_format(plan->muxer, nullptr, nullptr);
        const AVCodec* encoder = avcodec_find_encoder_by_name(plan->encoder);
        if (muxer == nullptr) {
            return ExportStatus::Error(where + "this FFmpeg has no '" + plan->muxer + "' muxer");
        }
        // 1 means the container can hold the codec; "no" and "not known" are both refused.
        if (avformat_query_codec(muxer, encoder->id, FF_COMPLIANCE_NORMAL) != 1) {
            std::string others;
            // Asks the same question of the three containers to suggest those that would work:
            // ProRes refused in .mp4 gives "use .mov or .mkv".
            for (const auto& [name, ending] :
                 {std::pair{"mov", ".mov"}, {"mp4", ".mp4"}, {"matroska", ".mkv"}}) {
                const AVOutputFormat* other = av_guess_format(name, nullptr, nullptr);
                if (other != nullptr &&
                    avformat_query_codec(other, encoder->id, FF_COMPLIANCE_NORMAL) == 1) {
                    others += std::string(others.empty() ? "" : " or ") + ending;
                }
            }
            return ExportStatus::Error(where + "'" + extension + "' cannot hold " +
                                       VideoCodecName(codec) +
                                       (others.empty() ? "" : "; use " + others));
        }
    }
    if (plan->kind == OutputKind::Images) {
        // Images are created one by one later; refuse a folder they cannot go in now.
        const std::string first = plan->pattern.NameFor(settings.startNumber);
        // The folder is taken from the first real file name: "frames/%06d.png" gives "frames",
        // "%d.png" gives "." and "/%d.png" gives "/".
        const size_t slash = first.find_last_of('/');
        const std::string folder =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : first.substr(0, slash));
        struct stat info {};
        if (stat(folder.c_str(), &info) != 0) {
            return ExportStatus::Error(where + "cannot use folder '" + folder +
                                       "': " + OsErrorText(errno));
        }
        if (!S_ISDIR(info.st_mode)) {
            return ExportStatus::Error(where + "'" + folder + "' is not a folder");
        }
        if (access(folder.c_str(), W_OK) != 0) {
            return ExportStatus::Error(where + "cannot write in folder '" + folder +
                                       "': " + OsErrorText(errno));
        }
    }
    return ExportStatus::Ok();
}

}  // namespace

// Success means that the settings fit together, not that Open must succeed: opening the encoder or
// creating the file can still fail.
ExportStatus CheckExportSettings(const std::string& path, const ExportSettings& settings) {
    return detail::NoThrow("export", [&]() -> ExportStatus {
        Plan plan;
        return MakePlan(path, settings, &plan);
    });
}

// True when V U Y A pictures can be repacked straight into the encoder's format. They are studio
// range, so full-range output says no. Settings that cannot be planned, and exceptions, also give
// false.
bool PrefersVuya(const std::string& path, const ExportSettings& settings) {
    try {
        Plan plan;
        return MakePlan(path, settings, &plan).ok && RepackableFormat(plan.pixelFormat) &&
               settings.range == ColorRange::Limited;
    } catch (...) {
        return false;
    }
}

// Everything that belongs to one open output. It exists from a successful Open until Finish, Abort
// or the next Open; after a failure it stays with its resources released, to hold the error.
struct MovieWriter::State {
    Plan plan;
    ExportSettings settings;
    std::string path;
    std::string temporary;  // movies
    std::string where;      // prefix of messages

    OutputPtr output;
    // Owned by `output` and set to null along with it; stays null for image sequences.
    AVStream* stream = nullptr;
    CodecContextPtr encoder;
    // Describes the pictures this encoder takes. NewPicture builds from it and WritePicture
    // compares against it.
    PictureLayout layout;
    std::unique_ptr<EncoderPicture> picture;  // WriteFrame's
    PacketPtr packet;

    // Frames the encoder has accepted, which is also the pts of the next one.
    int64_t framesIn = 0;
    // Finish compares this with framesIn to notice frames that the encoder swallowed.
    int64_t packetsOut = 0;
    std::vector<std::string> images;  // renamed into place
    std::string imageTemporary;       // being written

    // Once set, the write calls and Finish return `failure` instead of touching the released
    // objects.
    bool failed = false;
    ExportStatus failure;

    ~State() { Discard(); }

    bool IsImages() const { return plan.kind == OutputKind::Images; }

    ExportStatus OpenEncoder();
    // Encodes a picture of this output's layout as the next frame.
    ExportStatus Encode(EncoderPicture& picture, const std::string& frameText);
    ExportStatus OpenOutput();
    ExportStatus Drain();
    ExportStatus Deliver(AVPacket* packet);
    ExportStatus WriteImage(const AVPacket* packet);
    // Releases FFmpeg objects and removes everything this output wrote.
    void Discard();
    // Discards and remembers `status` for the calls that follow.
    ExportStatus Fail(ExportStatus status) {
        // `status` is held by value, so it outlives what Discard releases.
        Discard();
        failed = true;
        failure = status;
        return status;
    }
};

// For movies `output` must be set before this call, because the container's flags decide how the
// encoder is configured. The options must be in place before avcodec_open2.
ExportStatus MovieWriter::State::OpenEncoder() {
    const AVCodec* codec = avcodec_find_encoder_by_name(plan.encoder);
    encoder.reset(avcodec_alloc_context3(codec));
    packet.reset(av_packet_alloc());
    if (!encoder || !packet) {
        return ExportStatus::Error(where + "out of memory setting up the encoder");
    }
    AVCodecContext* context = encoder.get();
    context->width = settings.width;
    context->height = settings.height;
    context->pix_fmt = plan.pixelFormat;
    // One tick is one frame, so frame n simply has pts n: at 24000/1001 a tick lasts 1001/24000 s.
    context->time_base = AVRational{settings.frameRate.den, settings.frameRate.num};
    context->framerate = AVRational{settings.frameRate.num, settings.frameRate.den};
    context->sample_aspect_ratio = AVRational{settings.pixelAspect.num, settings.pixelAspect.den};
    context->thread_count = settings.threads;
    // Sequences have no muxer context, so this test also guards the use of `output` below.
    if (!IsImages()) {
        context->color_primaries = AVCOL_PRI_BT709;
        context->color_trc = AVCOL_TRC_BT709;
        // FFV1 stores RGB, so the matrix tag says RGB and the range is full, whatever
        // settings.range says.
        if (plan.codec == VideoCodec::Ffv1) {
            context->colorspace = AVCOL_SPC_RGB;
            context->color_range = AVCOL_RANGE_JPEG;
        } else {
            context->colorspace = AVCOL_SPC_BT709;
            context->color_range =
                settings.range == ColorRange::Full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        }
        // Such containers keep codec setup data once in their header. The flag makes the encoder
        // put it in its extradata, from where OpenOutput copies it to the stream.
        if (output->oformat->flags & AVFMT_GLOBALHEADER) {
            context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
    }
    if (settings.closedGop) {
        context->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    }

    AVDictionary* options = nullptr;
    switch (plan.codec) {
        case VideoCodec::H264:
            av_dict_set(&options, "preset", settings.preset.c_str(), 0);
            // A positive bitrate replaces constant quality; the two are not given together.
            if (settings.bitrate > 0) {
                context->bit_rate = settings.bitrate;
            } else {
                av_dict_set(&options, "crf", std::to_string(settings.crf).c_str(), 0);
            }
            // Passed to x264 itself as well as through the general flag above. Frames after a
            // chunk's start then do not refer to frames before it, which joining relies on.
            if (settings.closedGop) {
                av_dict_set(&options, "x264-params", "open-gop=0", 0);
                av_dict_set(&options, "forced-idr", "1", 0);
            }
            break;
        case VideoCodec::ProRes:
        case VideoCodec::DnxHR:
            av_dict_set(&options, "profile", plan.profile.c_str(), 0);
            break;
        case VideoCodec::Ffv1:
            // Every frame stands alone: exact seeking, and chunks join at any frame.
            context->gop_size = 1;
            // Version 3 codes slices in parallel and checks them with CRCs.
            context->level = 3;
            av_dict_set(&options, "slicecrc", "1", 0);
            break;
        case VideoCodec::Png:
        case VideoCodec::Default:
            break;
    }
    const int opened = avcodec_open2(context, codec, &options);
    // avcodec_open2 takes the options it recognises out of the dictionary, so what is left was not
    // understood. The name is copied because the key is freed with the dictionary.
    const AVDictionaryEntry* unused = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    const std::string unusedName = unused != nullptr ? unused->key : "";
    av_dict_free(&options);
    if (opened < 0) {
        return ExportStatus::Error(where + "cannot open the " + VideoCodecName(plan.codec) +
                                   " encoder (" + plan.encoder + "): " + ErrorText(opened));
    }
    // An ignored option would give a file with other settings than asked for, so it counts as a
    // failure even though the encoder opened.
    if (!unusedName.empty()) {
        return ExportStatus::Error(where + "the " + plan.encoder + " encoder has no option '" +
                                   unusedName + "'");
    }

    // The colour tags are read back from the opened context, so pictures carry what the encoder
    // really uses.
    layout.format = plan.pixelFormat;
    layout.width = settings.width;
    layout.height = settings.height;
    layout.primaries = context->color_primaries;
    layout.transfer = context->color_trc;
    layout.matrix = context->colorspace;
    layout.avRange = context->color_range;
    layout.sampleAspect = context->sample_aspect_ratio;
    layout.range = settings.range;
    // One picture, filled again for each WriteFrame call. Callers of WritePicture bring their own
    // from NewPicture.
    picture = MakePicture(layout);
    if (!picture) {
        return ExportStatus::Error(where + "cannot allocate a frame");
    }
    return ExportStatus::Ok();
}

// The steps depend on each other: the muxer context gives the flags for the encoder, the opened
// encoder gives the stream its parameters, and the header needs both the stream and an open file.
// On failure the caller discards whatever was set up.
ExportStatus MovieWriter::State::OpenOutput() {
    temporary = detail::TemporaryPathFor(path);
    AVFormatContext* context = nullptr;
    const int allocated =
        avformat_alloc_output_context2(&context, nullptr, plan.muxer, temporary.c_str());
    if (allocated < 0 || context == nullptr) {
        return ExportStatus::Error(where + "cannot set up the " + plan.muxer +
                                   " muxer: " + ErrorText(allocated));
    }
    output.reset(context);

    ExportStatus status = OpenEncoder();
    if (!status) {
        return status;
    }
    stream = avformat_new_stream(context, nullptr);
    if (stream == nullptr) {
        return ExportStatus::Error(where + "cannot add the video stream");
    }
    // Done after the encoder is open, because only then is its extradata filled in.
    const int copied = avcodec_parameters_from_context(stream->codecpar, encoder.get());
    if (copied < 0) {
        return ExportStatus::Error(where +
                                   "cannot copy the encoder parameters: " + ErrorText(copied));
    }
    // A starting point; the muxer may pick a finer one (QuickTime scales it to >= 10000).
    stream->time_base = encoder->time_base;
    stream->avg_frame_rate = encoder->framerate;
    stream->sample_aspect_ratio = encoder->sample_aspect_ratio;

    const int opened = avio_open(&context->pb, temporary.c_str(), AVIO_FLAG_WRITE);
    if (opened < 0) {
        // Keeps OutputFree from closing a file that was never opened.
        context->pb = nullptr;
        temporary.clear();  // not created, nothing to remove
        return ExportStatus::Error(where + "cannot create '" + detail::TemporaryPathFor(path) +
                                   "': " + ErrorText(opened));
    }
    AVDictionary* options = nullptr;
    if (plan.kind == OutputKind::Mp4) {
        // Index first, so players start without reading to the end.
        av_dict_set(&options, "movflags", "+faststart", 0);
    }
    // Sets the ticks of the movie header so that the total duration is exact: 25/1 gives 12800
    // ticks a second, or 512 for each frame.
    if (plan.kind == OutputKind::Mov || plan.kind == OutputKind::Mp4) {
        av_dict_set_int(&options, "movie_timescale",
                        detail::QuickTimeTimescale(settings.frameRate.num), 0);
    }
    // May change stream->time_base, so Deliver reads it for each packet instead of assuming one
    // tick per frame.
    const int header = avformat_write_header(context, &options);
    av_dict_free(&options);
    if (header < 0) {
        return ExportStatus::Error(where + "cannot write the header: " + ErrorText(header));
    }
    return ExportStatus::Ok();
}

// Passes on the packets that are ready, which may be none: an encoder that looks ahead or reorders
// holds frames back. Called after each frame and once more by Finish.
ExportStatus MovieWriter::State::Drain() {
    for (;;) {
        const int received = avcodec_receive_packet(encoder.get(), packet.get());
        // Both are normal ends: EAGAIN means the encoder wants another frame, EOF that it has been
        // flushed empty.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return ExportStatus::Ok();
        }
        if (received < 0) {
            // Encode has already counted the frame, so the last one accepted is framesIn - 1.
            return ExportStatus::Error(where + "encoding failed after frame " +
                                       std::to_string(framesIn - 1) + ": " + ErrorText(received));
        }
        ExportStatus status = Deliver(packet.get());
        // Image data must be released here. A packet handed to the muxer is already blank, and a
        // second unref does nothing.
        av_packet_unref(packet.get());
        if (!status) {
            return status;
        }
    }
}

// Counts the packet, then sends it to an image file or, with its times converted from frames to
// the stream's ticks, to the muxer.
ExportStatus MovieWriter::State::Deliver(AVPacket* out) {
    ++packetsOut;
    if (IsImages()) {
        return WriteImage(out);
    }
    // Both ends of the frame are rescaled so that rounding (Matroska's milliseconds) never
    // shortens or stretches the sequence as a whole.
    const AVRational from = encoder->time_base;
    const AVRational to = stream->time_base;
    // Kept in frames, because the packet's own value is overwritten below and the packet is blank
    // by the time an error message needs it.
    const int64_t pts = out->pts;
    // Some packets carry no duration; one tick of the encoder's time base is one frame.
    const int64_t duration = out->duration > 0 ? out->duration : 1;
    out->pts = av_rescale_q(pts, from, to);
    out->dts = out->dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(out->dts, from, to);
    // In milliseconds at 24 frames a second, frame 1 runs from 42 to 83, so it lasts 41 and frame
    // 2 begins exactly where it ends.
    out->duration = av_rescale_q(pts + duration, from, to) - out->pts;
    out->stream_index = stream->index;
    const int written = av_interleaved_write_frame(output.get(), out);
    if (written < 0) {
        return ExportStatus::Error(where + "cannot write frame " + std::to_string(pts) + " to '" +
                                   temporary + "': " + ErrorText(written));
    }
    return ExportStatus::Ok();
}

ExportStatus MovieWriter::State::WriteImage(const AVPacket* image) {
    // The pts counts from 0 within this output, so startNumber 1001 gives the first image number
    // 1001.
    const std::string name = plan.pattern.NameFor(settings.startNumber + image->pts);
    imageTemporary = detail::TemporaryPathFor(name);
    std::FILE* file = std::fopen(imageTemporary.c_str(), "wb");
    if (file == nullptr) {
        // Saved at once, because the string work that follows may change errno.
        const int error = errno;
        // The file was not created, so Discard must not try to delete it.
        imageTemporary.clear();
        return ExportStatus::Error(where + "cannot create '" + detail::TemporaryPathFor(name) +
                                   "': " + OsErrorText(error));
    }
    const size_t size = static_cast<size_t>(image->size);
    const bool wrote = std::fwrite(image->data, 1, size, file) == size;
    // Saved before fclose, which can set errno itself; the message then reports the error that
    // came first.
    const int writeError = errno;
    // Closing writes out buffered data, so a full disk may show only here. The result counts as
    // much as that of fwrite.
    const bool closed = std::fclose(file) == 0;
    // imageTemporary stays set on this path and when the rename fails, so that Discard removes the
    // partial file.
    if (!wrote || !closed) {
        return ExportStatus::Error(where + "cannot write '" + imageTemporary +
                                   "': " + OsErrorText(wrote ? errno : writeError));
    }
    // Replaces an existing image of the same name in one step; a reader sees the old file or the
    // complete new one.
    if (std::rename(imageTemporary.c_str(), name.c_str()) != 0) {
        return ExportStatus::Error(where + "cannot rename '" + imageTemporary + "' to '" + name +
                                   "': " + OsErrorText(errno));
    }
    imageTemporary.clear();
    // From here on Discard knows the image by its final name and deletes it if a later frame
    // fails.
    images.push_back(name);
    return ExportStatus::Ok();
}

// Can be called repeatedly, since each name is cleared once its file is gone. Finish also uses it
// after success, with the names cleared beforehand so that just the FFmpeg objects are released.
void MovieWriter::State::Discard() {
    encoder.reset();
    picture.reset();
    packet.reset();
    output.reset();  // closes the file before it is removed
    stream = nullptr;
    if (!temporary.empty()) {
        std::remove(temporary.c_str());
        temporary.clear();
    }
    if (!imageTemporary.empty()) {
        std::remove(imageTemporary.c_str());
        imageTemporary.clear();
    }
    // Images already renamed go too, so a failed or aborted export does not leave half a sequence
    // behind.
    for (const std::string& image : images) {
        std::remove(image.c_str());
    }
    images.clear();
}

MovieWriter::MovieWriter() = default;

// An output that was not finished is deleted here.
MovieWriter::~MovieWriter() {
    Abort();
}

ExportStatus MovieWriter::Open(const std::string& path, const ExportSettings& settings) {
    // The writer reports its failures in its statuses, with the file; the encoders' own
    // chatter (x264's statistics) would only bury them.
    static std::once_flag quiet;
    // The level applies to FFmpeg in the whole process, not just to this writer, and is set once,
    // on the first Open.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    return detail::NoThrow("export", [&]() -> ExportStatus {
        // A live output is refused and left untouched. After a failure the writer may be opened
        // again, which drops the stored error.
        if (state_ && !state_->failed) {
            return ExportStatus::Error("export to '" + path + "': this writer still has '" +
                                       state_->path + "' open");
        }
        state_.reset();
        // Built apart and moved into state_ only when everything is ready. A failed Open therefore
        // leaves the writer closed, and an exception on the way cleans up through the destructor
        // of State.
        auto state = std::make_unique<State>();
        state->path = path;
        state->settings = settings;
        state->where = "export to '" + path + "': ";
        ExportStatus status = MakePlan(path, settings, &state->plan);
        // Images need an encoder but no muxer; OpenOutput opens the encoder itself at the point
        // where it can.
        if (status) {
            status = state->IsImages() ? state->OpenEncoder() : state->OpenOutput();
        }
        if (!status) {
            state->Discard();
            return status;
        }
        state_ = std::move(state);
        return ExportStatus::Ok();
    });
}

// Converts one BGRA picture and encodes it as the next frame. A bad argument ends the export as
// well: skipping a frame would shift the ones after it.
ExportStatus MovieWriter::WriteFrame(const uint8_t* bgra, int32_t rowBytes) {
    ExportStatus status = detail::NoThrow("export", [&]() -> ExportStatus {
        if (!state_) {
            return ExportStatus::Error("WriteFrame: no output is open");
        }
        State& state = *state_;
        if (state.failed) {
            return state.failure;
        }
        const std::string frameText = "frame " + std::to_string(state.framesIn);
        const int32_t width = state.settings.width;
        if (bgra == nullptr) {
            return state.Fail(ExportStatus::Error(state.where + frameText + " has no pixels"));
        }
        // Padding at the end of a row is allowed, a short row is not: a width of 1920 needs at
        // least 7680 bytes. This also refuses zero and negative strides.
        if (rowBytes < width * 4) {
            return state.Fail(ExportStatus::Error(
                state.where + frameText + ": rows of " + std::to_string(rowBytes) +
                " bytes are shorter than " + std::to_string(width) + " BGRA pixels"));
        }
        const ExportStatus filled = state.picture->FillFromBgra(bgra, rowBytes);
        if (!filled) {
            return state.Fail(ExportStatus::Error(state.where + frameText + ": " + filled.message));
        }
        return state.Encode(*state.picture, frameText);
    });
    // Ordinary failures have gone through Fail and set `failed`. What remains is an exception
    // turned into a status by NoThrow, so the same clean-up is done here.
    if (!status && state_ && !state_->failed) {
        // An exception part way: the output cannot be trusted any more.
        state_->Discard();
        state_->failed = true;
        state_->failure = status;
    }
    return status;
}

// Gives the caller a picture in the encoder's layout, to be filled and passed to WritePicture.
// Null when nothing is open, after a failure or when memory runs out.
std::unique_ptr<EncoderPicture> MovieWriter::NewPicture() const {
    try {
        return state_ && !state_->failed ? MakePicture(state_->layout) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// Encodes a picture the caller has filled, without the BGRA conversion. The picture remains the
// caller's, but its pts is overwritten.
ExportStatus MovieWriter::WritePicture(EncoderPicture& picture) {
    ExportStatus status = detail::NoThrow("export", [&]() -> ExportStatus {
        if (!state_) {
            return ExportStatus::Error("WritePicture: no output is open");
        }
        State& state = *state_;
        if (state.failed) {
            return state.failure;
        }
        const PictureLayout& layout = picture.Internal().layout;
        const std::string frameText = "frame " + std::to_string(state.framesIn);
        // Compares the layout rather than the origin: a picture made by another writer passes if
        // format, size and range agree.
        if (layout.format != state.layout.format || layout.width != state.layout.width ||
            layout.height != state.layout.height || layout.range != state.layout.range) {
            return state.Fail(
                ExportStatus::Error(state.where + frameText + " is a picture of another output"));
        }
        return state.Encode(picture, frameText);
    });
    // As in WriteFrame, this catches just the exceptions that did not pass through Fail.
    if (!status && state_ && !state_->failed) {
        state_->Discard();
        state_->failed = true;
        state_->failure = status;
    }
    return status;
}

ExportStatus MovieWriter::State::Encode(EncoderPicture& source, const std::string& frameText) {
    AVFrame* frame = source.Internal().frame.get();
    // Numbers frames in the order of the calls, starting at 0 for each output, as JoinChunks
    // expects of its chunks.
    frame->pts = framesIn;
    // The encoder has room, because Drain emptied it after the frame before.
    const int sent = avcodec_send_frame(encoder.get(), frame);
    if (sent < 0) {
        // Fail frees the writer's own picture, which `source` may be, so neither `source` nor
        // `frame` may be used after it.
        return Fail(
            ExportStatus::Error(where + "cannot encode " + frameText + ": " + ErrorText(sent)));
    }
    // Raised only for an accepted frame and before Drain, whose message counts on it.
    ++framesIn;
    ExportStatus drained = Drain();
    return drained ? drained : Fail(drained);
}

// Flushes the encoder, completes the file and gives it its final name. If a step fails, the later
// ones are skipped and the output is removed.
ExportStatus MovieWriter::Finish() {
    return detail::NoThrow("export", [&]() -> ExportStatus {
        if (!state_) {
            return ExportStatus::Error("Finish: no output is open");
        }
        // Moved out first, so the writer is closed whatever happens below and FramesWritten
        // returns 0 afterwards. An exception destroys the local state, which removes the files.
        std::unique_ptr<State> state = std::move(state_);
        // An earlier failure is reported once more here, and the writer can then be opened again.
        if (state->failed) {
            return state->failure;
        }
        if (state->framesIn == 0) {
            state->Discard();
            return ExportStatus::Error(state->where +
                                       "no frames were written; nothing was created");
        }
        // A null frame tells the encoder that no more will come; Drain then delivers the packets
        // it was still holding, up to EOF.
        int result = avcodec_send_frame(state->encoder.get(), nullptr);
        ExportStatus status =
            result < 0 ? ExportStatus::Error(state->where + "cannot flush: " + ErrorText(result))
                       : state->Drain();
        // One packet is expected for each frame. A different count would mean lost or extra
        // pictures, so the output is refused.
        if (status && state->packetsOut != state->framesIn) {
            status = ExportStatus::Error(state->where + "the encoder gave " +
                                         std::to_string(state->packetsOut) + " pictures for " +
                                         std::to_string(state->framesIn) + " frames");
        }
        // The trailer must follow the last packet, since the muxer completes its index there.
        if (status && !state->IsImages()) {
            result = av_write_trailer(state->output.get());
            if (result < 0) {
                status = ExportStatus::Error(state->where + "cannot finish '" + state->temporary +
                                             "': " + ErrorText(result));
            }
        }
        // Closing comes before the rename, so that a late write error keeps an incomplete file
        // from taking the final name.
        if (status && !state->IsImages()) {
            result = avio_closep(&state->output->pb);
            if (result < 0) {
                status = ExportStatus::Error(state->where + "cannot close '" + state->temporary +
                                             "': " + ErrorText(result));
            } else if (std::rename(state->temporary.c_str(), state->path.c_str()) != 0) {
                status = ExportStatus::Error(state->where + "cannot rename '" + state->temporary +
                                             "' into place: " + OsErrorText(errno));
            } else {
                // The file now has its final name; clearing this keeps Discard from trying to
                // remove the temporary.
                state->temporary.clear();
            }
        }
        if (!status) {
            state->Discard();
            return status;
        }
        state->images.clear();  // finished: they stay
        state->Discard();
        return ExportStatus::Ok();
    });
}

// Drops the output and deletes its files, including images already in place. Does nothing when no
// output is open, as after Finish.
void MovieWriter::Abort() {
    if (state_) {
        state_->Discard();
        state_.reset();
    }
}

bool MovieWriter::IsOpen() const {
    return state_ && !state_->failed;
}

// Counts frames accepted by the encoder, some of which it may still hold. The count remains
// readable after a failure until the writer is finished, aborted or reopened.
int64_t MovieWriter::FramesWritten() const {
    return state_ ? state_->framesIn : 0;
}

// Gives the codec actually chosen, such as ProRes when Default was asked for with a .mov path.
// Default itself means that no working output is open.
VideoCodec MovieWriter::Codec() const {
    return state_ && !state_->failed ? state_->plan.codec : VideoCodec::Default;
}

}  // namespace refhost::exporting
