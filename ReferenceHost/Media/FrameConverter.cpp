/*
 * Converts one decoded FFmpeg frame into an interleaved 8-bit picture, either B'G'R'A / A'R'G'B or
 * V U Y A, with alpha written as 255. Convert maps the output code to a byte layout and matrix,
 * works out the source's matrix and range, then takes one of three routes: one libswscale step,
 * two steps through 16-bit R'G'B' when the Y'CbCr matrices differ, or a direct repack when size,
 * matrix and range already match. Scaler contexts and scratch planes are kept in the object
 * between frames, so two threads must not call Convert on one instance at once.
 */
#include "ReferenceHost/Media/FrameConverter.h"

#include "ReferenceHost/Media/Libav.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace refhost::media {
namespace {

// Byte order in memory of the packed output, first byte leftmost.
enum class Layout : uint8_t { BGRA, ARGB, VUYA };

// What an output code means for the conversion: where the bytes go and, for VUYA, which matrix
// they are in. The R'G'B' entries carry 0, which Convert does not read.
struct CodeInfo {
    Layout layout;
    int space;  // SWS_CS_* of a Y'CbCr output
};

// Returns false and leaves `*info` untouched for a code not in the table, so a caller must test
// the result before reading it.
bool LookUp(uint32_t code, CodeInfo* info) {
    struct Entry {
        uint32_t code;
        CodeInfo info;
    };
    // The match is case-sensitive: "vuya" selects BT.601 and "VUYA" BT.709. Codes with the same
    // layout and space give identical bytes, because alpha is written as 255 whatever the code.
    static constexpr Entry kCodes[] = {
        {FourCC("bgra"), {Layout::BGRA, 0}},
        {FourCC("bgrp"), {Layout::BGRA, 0}},
        {FourCC("bgrx"), {Layout::BGRA, 0}},
        {FourCC("argb"), {Layout::ARGB, 0}},
        {FourCC("prgb"), {Layout::ARGB, 0}},
        {FourCC("xrgb"), {Layout::ARGB, 0}},
        {FourCC("vuya"), {Layout::VUYA, SWS_CS_ITU601}},
        {FourCC("vuyp"), {Layout::VUYA, SWS_CS_ITU601}},
        {FourCC("vuyx"), {Layout::VUYA, SWS_CS_ITU601}},
        {FourCC("VUYA"), {Layout::VUYA, SWS_CS_ITU709}},
        {FourCC("vup7"), {Layout::VUYA, SWS_CS_ITU709}},
        {FourCC("vux7"), {Layout::VUYA, SWS_CS_ITU709}},
    };
    for (const Entry& e : kCodes) {
        if (e.code == code) {
            *info = e.info;
            return true;
        }
    }
    return false;
}

// The SWS_CS_* table for a stream's colorspace tag (AVColorSpace values share the numbering).
int SwsSpace(int avColorSpace, int32_t height) {
    switch (avColorSpace) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
            return SWS_CS_ITU601;
        case AVCOL_SPC_FCC:
            return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        default:
            // Untagged or unlisted streams are guessed by height: 576 rows still give BT.601, 720
            // rows give BT.709. The decoded height counts here, not the output's.
            return height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// The deprecated full-range formats as their plain twins; the range travels separately.
AVPixelFormat Unjpeg(AVPixelFormat f, bool* full) {
    // `*full` is only ever raised, never cleared, so a full range already found from the frame's
    // own tag survives a plain format.
    switch (f) {
        case AV_PIX_FMT_YUVJ420P:
            *full = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            *full = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            *full = true;
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            *full = true;
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            *full = true;
            return AV_PIX_FMT_YUV411P;
        default:
            return f;
    }
}

// 10 bits rounded to 8, clamped (1022 and 1023 would round to 256).
inline uint32_t Eight(uint8_t v) {
    return v;
}
inline uint32_t Eight(uint16_t v) {
    // Adding 2 before the shift rounds to nearest with halves going up: 513 gives 515 >> 2 = 128,
    // 514 gives 516 >> 2 = 129.
    const uint32_t value = (static_cast<uint32_t>(v) + 2) >> 2;
    return value > 255 ? 255 : value;
}

#if defined(__SSE2__)
// 16 samples from `p` as bytes: 8-bit ones as they are, 10-bit ones rounded as Eight does
// (the saturating add keeps 65534 and 65535 above 255, so they clamp the same way).
inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load16(const uint16_t* p) {
    const __m128i two = _mm_set1_epi16(2);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    // The pack reads its input as signed 16-bit. After the shift no value exceeds 16383, so none
    // looks negative, and everything above 255 saturates to 255 like the scalar clamp.
    return _mm_packus_epi16(_mm_srli_epi16(_mm_adds_epu16(a, two), 2),
                            _mm_srli_epi16(_mm_adds_epu16(b, two), 2));
}
// 8 samples, as bytes in the low half.
inline __m128i Load8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load8(const uint16_t* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // The zero operand only fills the upper 8 bytes; PackRow uses just the low half.
    return _mm_packus_epi16(_mm_srli_epi16(_mm_adds_epu16(a, _mm_set1_epi16(2)), 2),
                            _mm_setzero_si128());
}
#endif

// One row of V U Y A (255) from luma and the chroma row covering it, chroma sample x >> SX.
template <typename In, int SX>
void PackRow(const In* __restrict luma, const In* __restrict cb, const In* __restrict cr, int32_t w,
             uint8_t* __restrict out) {
    int32_t x = 0;
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi8(-1);
    // Whole blocks of 16 pixels only, so no load or store passes the end of the row: a width of 20
    // takes one pass here and leaves 4 pixels to the scalar loop. As x stays a multiple of 16, x
    // >> 1 falls exactly on a chroma sample.
    for (; x + 16 <= w; x += 16) {
        const __m128i y = Load16(luma + x);
        __m128i u, v;
        if (SX) {
            const __m128i u8 = Load8(cb + (x >> 1));
            const __m128i v8 = Load8(cr + (x >> 1));
            // Interleaving a register with itself doubles every sample (c0 c0 c1 c1 ...), the same
            // as reading index x >> 1 in the scalar loop.
            u = _mm_unpacklo_epi8(u8, u8);
            v = _mm_unpacklo_epi8(v8, v8);
        } else {
            u = Load16(cb + x);
            v = Load16(cr + x);
        }
        // Two interleaving steps: bytes first, into V U and Y A pairs, then those 16-bit pairs
        // into V U Y A. The Lo halves hold pixels 0 to 7 and the Hi halves 8 to 15, which fixes
        // the order of the four stores.
        const __m128i vuLo = _mm_unpacklo_epi8(v, u);
        const __m128i vuHi = _mm_unpackhi_epi8(v, u);
        const __m128i yaLo = _mm_unpacklo_epi8(y, alpha);
        const __m128i yaHi = _mm_unpackhi_epi8(y, alpha);
        __m128i* o = reinterpret_cast<__m128i*>(out + 4 * static_cast<ptrdiff_t>(x));
        _mm_storeu_si128(o, _mm_unpacklo_epi16(vuLo, yaLo));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(vuLo, yaLo));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(vuHi, yaHi));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(vuHi, yaHi));
    }
#endif
    // Finishes the row, or does all of it without SSE2. It must give the same bytes as the vector
    // loop, or a pixel's value would depend on its column.
    for (; x < w; ++x) {
        uint8_t* p = out + 4 * static_cast<ptrdiff_t>(x);
        p[0] = static_cast<uint8_t>(Eight(cr[x >> SX]));
        p[1] = static_cast<uint8_t>(Eight(cb[x >> SX]));
        p[2] = static_cast<uint8_t>(Eight(luma[x]));
        p[3] = 255;
    }
}

// Planar Y'CbCr of 8 or 10 bits packed straight into V U Y A of the same size, matrix and
// (studio) range: luma copied, each chroma sample repeated over the pixels it covers, so that
// an export averaging those pixels back gets the decoded chroma exactly. False for a layout
// this does not cover (libswscale does it then).
template <typename In, int SX>
void PackRows(const AVFrame& frame, int shiftY, int32_t w, int32_t h, uint8_t* pixels,
              int32_t rowBytes) {
    for (int32_t y = 0; y < h; ++y) {
        // linesize counts bytes, not samples, so the row offset is added to the byte pointer
        // before the cast to In.
        const In* luma = reinterpret_cast<const In*>(frame.data[0] +
                                                     static_cast<ptrdiff_t>(y) * frame.linesize[0]);
        // With shiftY = 1, rows 4 and 5 both read chroma row 2; with 0 every row has its own.
        const int32_t cy = y >> shiftY;
        const In* cb = reinterpret_cast<const In*>(frame.data[1] +
                                                   static_cast<ptrdiff_t>(cy) * frame.linesize[1]);
        const In* cr = reinterpret_cast<const In*>(frame.data[2] +
                                                   static_cast<ptrdiff_t>(cy) * frame.linesize[2]);
        PackRow<In, SX>(luma, cb, cr, w, pixels + static_cast<ptrdiff_t>(y) * rowBytes);
    }
}

// Turns the runtime horizontal shift into a template argument, so the per-pixel code has no branch
// on it. The vertical shift is used once per row and stays a plain argument. shiftX must be 0 or
// 1, which PackDirect checks.
template <typename In>
void PackAny(const AVFrame& frame, int shiftX, int shiftY, int32_t w, int32_t h, uint8_t* pixels,
             int32_t rowBytes) {
    if (shiftX)
        PackRows<In, 1>(frame, shiftY, w, h, pixels, rowBytes);
    else
        PackRows<In, 0>(frame, shiftY, w, h, pixels, rowBytes);
}

// Each refusal comes before the first pixel is written, so the caller can fall back to libswscale
// with the output untouched. Size, matrix and range are not checked here: the caller must have
// matched them, as samples are copied without any such conversion.
bool PackDirect(const AVFrame& frame, const AVPixFmtDescriptor& d, uint8_t* pixels,
                int32_t rowBytes) {
    // PackRow handles a chroma shift of 0 or 1 only, so 4:1:1, with a horizontal shift of 2, is
    // turned away along with big-endian, bitstream, hardware and non-planar formats.
    if ((d.flags & (AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) ||
        !(d.flags & AV_PIX_FMT_FLAG_PLANAR) || d.nb_components < 3 || d.log2_chroma_w > 1 ||
        d.log2_chroma_h > 1) {
        return false;
    }
    const int bits = d.comp[0].depth;
    for (int c = 0; c < 3; ++c) {
        // Component c must sit alone in plane c with its value in the low bits. This excludes
        // NV12, whose Cb and Cr share plane 1, and P010, whose 10 bits sit at the top of each
        // word.
        if (d.comp[c].plane != c || d.comp[c].shift != 0 || d.comp[c].offset != 0 ||
            d.comp[c].depth != bits || !frame.data[c]) {
            return false;
        }
    }
    if (bits == 8)
        PackAny<uint8_t>(frame, d.log2_chroma_w, d.log2_chroma_h, frame.width, frame.height, pixels,
                         rowBytes);
    else if (bits == 10)
        PackAny<uint16_t>(frame, d.log2_chroma_w, d.log2_chroma_h, frame.width, frame.height,
                          pixels, rowBytes);
    else
        return false;
    return true;
}

// Shared by every context, so it is not part of the key Prepare compares.
constexpr int kScaleFlags =
    SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

}  // namespace

bool IsKnownPixelCode(uint32_t code) {
    CodeInfo info;
    return LookUp(code, &info);
}

ColourMatrix EffectiveMatrix(int avColorSpace, int32_t height) {
    // Uses the same choice as Convert, including the guess by height, so the matrix reported is
    // the one the conversion applies. FCC, SMPTE 240M and BT.2020 come out as Other.
    switch (SwsSpace(avColorSpace, height)) {
        case SWS_CS_ITU709:
            return ColourMatrix::BT709;
        case SWS_CS_ITU601:
            return ColourMatrix::BT601;
        default:
            return ColourMatrix::Other;
    }
}

// sws_freeContext accepts null, so a stage that was never prepared needs no test.
FrameConverter::~FrameConverter() {
    sws_freeContext(first_.context);
    sws_freeContext(second_.context);
}

// Returns the stage's context, rebuilding it only when a size, format, matrix or range differs
// from the last call. The stage keeps ownership: the pointer holds until a later call on the same
// stage with other arguments, so the caller must not free it. Null means libswscale refused the
// conversion or could not allocate; the stage is then empty and the next call tries again.
SwsContext* FrameConverter::Prepare(Stage* s, int srcW, int srcH, int srcFormat, int dstW, int dstH,
                                    int dstFormat, int srcSpace, int srcFull, int dstSpace,
                                    int dstFull) {
    const bool same = s->context && s->srcW == srcW && s->srcH == srcH &&
                      s->srcFormat == srcFormat && s->dstW == dstW && s->dstH == dstH &&
                      s->dstFormat == dstFormat && s->srcSpace == srcSpace &&
                      s->srcFull == srcFull && s->dstSpace == dstSpace && s->dstFull == dstFull;
    if (same)
        return s->context;
    // The stage is cleared right after the free, so a failure further down cannot leave it
    // pointing at a freed context.
    sws_freeContext(s->context);
    *s = Stage{};
    SwsContext* c = sws_alloc_context();
    if (!c)
        return nullptr;
    // The ranges are set before the context is initialised: libswscale picks its unscaled
    // shortcuts (a plain copy between equal formats) from them there, and a range set only
    // afterwards would be ignored by such a shortcut.
    const bool set =
        av_opt_set_int(c, "srcw", srcW, 0) >= 0 && av_opt_set_int(c, "srch", srcH, 0) >= 0 &&
        av_opt_set_int(c, "src_format", srcFormat, 0) >= 0 &&
        av_opt_set_int(c, "dstw", dstW, 0) >= 0 && av_opt_set_int(c, "dsth", dstH, 0) >= 0 &&
        av_opt_set_int(c, "dst_format", dstFormat, 0) >= 0 &&
        av_opt_set_int(c, "src_range", srcFull, 0) >= 0 &&
        av_opt_set_int(c, "dst_range", dstFull, 0) >= 0 &&
        av_opt_set_int(c, "sws_flags", kScaleFlags, 0) >= 0;
    if (!set || sws_init_context(c, nullptr, nullptr) < 0) {
        // The new context is not yet in the stage, so each failure path has to free it itself.
        sws_freeContext(c);
        return nullptr;
    }
    // The matrices go in explicitly: libswscale's defaults are BT.601 whatever the source.
    if (sws_setColorspaceDetails(c, sws_getCoefficients(srcSpace), srcFull,
                                 sws_getCoefficients(dstSpace), dstFull, 0, 1 << 16, 1 << 16) < 0) {
        sws_freeContext(c);
        return nullptr;
    }
    *s = Stage{c,         srcW,     srcH,    srcFormat, dstW,   dstH,
               dstFormat, srcSpace, srcFull, dstSpace,  dstFull};
    return c;
}

// Returns an empty string on success and a message otherwise. `pixels` must hold out.height rows,
// rowBytes apart, of 4 * out.width bytes each. After a failed scale its contents are unspecified.
std::string FrameConverter::Convert(const AVFrame& frame, const OutputFormat& out, uint8_t* pixels,
                                    int32_t rowBytes) {
    CodeInfo code;
    if (!LookUp(out.pixelCode, &code))
        return "unknown output pixel code";
    if (frame.width <= 0 || frame.height <= 0 || !frame.data[0])
        return "decoded picture is empty";
    // Only an explicit full-range tag counts; an unspecified range is taken as limited unless the
    // format is one of the J variants, which Unjpeg adds.
    bool full = frame.color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat srcFormat = Unjpeg(static_cast<AVPixelFormat>(frame.format), &full);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(srcFormat);
    if (!desc)
        return "decoded picture has no pixel format";
    // Anything neither RGB nor palette counts as Y'CbCr, grey formats included, so their range tag
    // is honoured.
    const bool srcYuv = !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
    // For R'G'B' sources the frame's colour tags are ignored: fixed values go in, full range, so a
    // changing tag does not rebuild the context either.
    const int srcSpace = srcYuv ? SwsSpace(frame.colorspace, frame.height) : SWS_CS_ITU709;
    const int srcFull = srcYuv ? (full ? 1 : 0) : 1;
    const uint8_t* const* srcData = frame.data;
    const int* srcStride = frame.linesize;
    const int w = out.width;
    const int h = out.height;

    if (code.layout != Layout::VUYA) {
        const AVPixelFormat dst = code.layout == Layout::BGRA ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
        SwsContext* c = Prepare(&first_, frame.width, frame.height, srcFormat, w, h, dst, srcSpace,
                                srcFull, SWS_CS_ITU709, 1);
        if (!c)
            return std::string("no conversion from ") + desc->name + " to " +
                   av_get_pix_fmt_name(dst);
        uint8_t* dstData[4] = {pixels, nullptr, nullptr, nullptr};
        int dstStride[4] = {rowBytes, 0, 0, 0};
        // sws_scale returns the number of rows written, so anything but h, negative error codes
        // included, is a failure.
        if (sws_scale(c, srcData, srcStride, 0, frame.height, dstData, dstStride) != h)
            return "conversion failed";
        // Alpha is byte 3 of B G R A and byte 0 of A R G B. The loop overwrites whatever the
        // scaler put there, so source transparency is dropped and the colours stay as converted.
        const int alpha = code.layout == Layout::BGRA ? 3 : 0;
        for (int y = 0; y < h; ++y) {
            uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * rowBytes;
            for (int x = 0; x < w; ++x)
                row[x * 4 + alpha] = 255;
        }
        return "";
    }

    // Y'CbCr out: 4:4:4 planes in the output's matrix, then packed V U Y A.
    if (srcYuv && srcSpace == code.space && !full && frame.width == w && frame.height == h &&
        PackDirect(frame, *desc, pixels, rowBytes)) {
        return "";
    }
    // Computed in size_t so that large pictures do not overflow int. The three planes lie back to
    // back in yuv_ as Y, Cb, Cr, without row padding.
    const size_t plane = static_cast<size_t>(w) * static_cast<size_t>(h);
    yuv_.resize(plane * 3);
    uint8_t* yuvData[4] = {yuv_.data(), yuv_.data() + plane, yuv_.data() + 2 * plane, nullptr};
    int yuvStride[4] = {w, w, w, 0};
    if (srcYuv && srcSpace != code.space) {
        // libswscale does not change matrices between two Y'CbCr formats; go through R'G'B'.
        rgb_.resize(plane * 6);
        // RGB48 is three 16-bit samples, 6 bytes a pixel: a row 1920 wide takes 11520 bytes. The
        // 16-bit step keeps rounding between the two matrices far below one 8-bit code.
        uint8_t* rgbData[4] = {rgb_.data(), nullptr, nullptr, nullptr};
        int rgbStride[4] = {w * 6, 0, 0, 0};
        // Any resizing happens in this first step; the second works at w x h on both sides and
        // only applies the output's matrix and limited range.
        SwsContext* toRgb = Prepare(&first_, frame.width, frame.height, srcFormat, w, h,
                                    AV_PIX_FMT_RGB48, srcSpace, srcFull, SWS_CS_ITU709, 1);
        SwsContext* toYuv = Prepare(&second_, w, h, AV_PIX_FMT_RGB48, w, h, AV_PIX_FMT_YUV444P,
                                    SWS_CS_ITU709, 1, code.space, 0);
        if (!toRgb || !toYuv)
            return std::string("no conversion from ") + desc->name + " to Y'CbCr 4:4:4";
        if (sws_scale(toRgb, srcData, srcStride, 0, frame.height, rgbData, rgbStride) != h)
            return "conversion failed";
        const uint8_t* const* rgbIn = rgbData;
        if (sws_scale(toYuv, rgbIn, rgbStride, 0, h, yuvData, yuvStride) != h)
            return "conversion failed";
    } else {
        // One step is enough when the matrices agree or the source is R'G'B'. It still covers a
        // change of size, range, bit depth or chroma layout, the cases the direct repack does not
        // take.
        SwsContext* c = Prepare(&first_, frame.width, frame.height, srcFormat, w, h,
                                AV_PIX_FMT_YUV444P, srcSpace, srcFull, code.space, 0);
        if (!c)
            return std::string("no conversion from ") + desc->name + " to Y'CbCr 4:4:4";
        if (sws_scale(c, srcData, srcStride, 0, frame.height, yuvData, yuvStride) != h)
            return "conversion failed";
    }
    // Interleaves the planes with Cr first. For w = 4, h = 2 a plane is 8 bytes, so pixel x = 1, y
    // = 1 has at = 4 and takes V from 21, U from 13 and Y from 5.
    for (int y = 0; y < h; ++y) {
        uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * rowBytes;
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int x = 0; x < w; ++x) {
            row[x * 4 + 0] = yuv_[2 * plane + at + x];
            row[x * 4 + 1] = yuv_[plane + at + x];
            row[x * 4 + 2] = yuv_[at + x];
            row[x * 4 + 3] = 255;
        }
    }
    return "";
}

}  // namespace refhost::media
