/*
 * Reads one packet from an image file and decodes it to a single frame. The image2 demuxer opens
 * the path, the codec it reports is set to be strict about damage, and the packet is sent, drained
 * and received in that order. A step that fails returns its text at once, and the owning pointers
 * release what was opened.
 */
#include "ReferenceHost/Media/ImageDecoder.h"

extern "C" {
#include <libavutil/dict.h>
}

#include <filesystem>

namespace refhost::media {

std::string DecodeImageFile(const std::string& path, AVFrame* out, std::string* codecName) {
    libav::QuietLogs();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return "no such image file";
    AVDictionary* options = nullptr;
    // By default image2 may take a name such as a%03d.png for a numbering pattern.
    av_dict_set(&options, "pattern_type", "none", 0);
    AVFormatContext* raw = nullptr;
    int r = avformat_open_input(&raw, path.c_str(), av_find_input_format("image2"), &options);
    av_dict_free(&options);
    if (r < 0)
        return "cannot open the image: " + libav::ErrorText(r);
    libav::FormatPtr format(raw);
    if (raw->nb_streams < 1 || raw->streams[0]->codecpar->codec_id == AV_CODEC_ID_NONE)
        return "not an image format this host reads";
    const AVStream* st = raw->streams[0];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder)
        return "no decoder for this image format";
    libav::CodecPtr codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), st->codecpar) < 0)
        return "cannot set up the decoder";
    codec->thread_count = 1;
    codec->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
    codec->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
    r = avcodec_open2(codec.get(), decoder, nullptr);
    if (r < 0)
        return "cannot open the " + std::string(decoder->name) + " decoder: " + libav::ErrorText(r);
    if (codecName)
        *codecName = decoder->name;
    libav::PacketPtr packet = libav::NewPacket();
    r = av_read_frame(raw, packet.get());
    if (r < 0)
        return "cannot read the image: " + libav::ErrorText(r);
    // Failures above leave the caller's previous picture in place; from here on it is gone, even
    // if decoding fails.
    av_frame_unref(out);
    r = avcodec_send_packet(codec.get(), packet.get());
    if (r >= 0) {
        // The null packet starts draining, so a decoder that holds frames back gives out its
        // picture now instead of asking for more input.
        avcodec_send_packet(codec.get(), nullptr);
        r = avcodec_receive_frame(codec.get(), out);
    }
    if (r < 0)
        return "cannot decode the image: " + libav::ErrorText(r);
    if ((out->flags & AV_FRAME_FLAG_CORRUPT) || out->decode_error_flags != 0)
        return "the image is damaged";
    return "";
}

}  // namespace refhost::media
