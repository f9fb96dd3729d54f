/*
 * Fills an AVFrame laid out for an encoder from BGRA pixels, from V U Y A pixels or with black.
 * Init fixes the layout, builds lookup tables for the planar Y'CbCr formats and allocates the
 * first buffers; a fill calls Writable before it touches pixels, since the encoder may still hold
 * a reference to them. V U Y A runs through templates that make sample type, chroma shifts and
 * range compile-time choices and end in RepackRows. BGRA is copied, reordered or handed to
 * libswscale, depending on the pixel format.
 */
#include "ReferenceHost/Export/EncoderPicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ReferenceHost/Export/PictureState.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace refhost::exporting {

using detail::ErrorText;

namespace {

// Accepts the layouts RepackRows can write: little-endian planar Y'CbCr with chroma at full or
// half size in each direction. The loop asks for Y, Cb and Cr in planes 0, 1 and 2 with samples in
// the low bits, which rules out NV12 (Cb and Cr share a plane) and P010 (samples shifted up).
bool Repackable(const AVPixFmtDescriptor& d) {
    if ((d.flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE)) ||
        !(d.flags & AV_PIX_FMT_FLAG_PLANAR) || d.nb_components < 3 || d.log2_chroma_w > 1 ||
        d.log2_chroma_h > 1) {
        return false;
    }
    for (int c = 0; c < 3; ++c) {
        if (d.comp[c].plane != c || d.comp[c].shift != 0 || d.comp[c].offset != 0 ||
            d.comp[c].depth != d.comp[0].depth) {
            return false;
        }
    }
    return d.comp[0].depth == 8 || d.comp[0].depth == 10;
}

// Rounds to the nearest code after clamping, so the cast cannot overflow: with 10 bits, -3.2 gives
// 0 and 1100.0 gives 1023.
uint16_t Clamped(double value, int32_t bits) {
    const double top = static_cast<double>((1 << bits) - 1);
    return static_cast<uint16_t>(std::lround(std::clamp(value, 0.0, top)));
}

#if defined(__SSE2__)
// Four chroma sums (V and U, 32 bits each) of studio-range V U Y A: four pixels of one row,
// or of two rows added, or pairs of neighbours added over eight pixels (SX).
template <int SX, int SY>
inline void ChromaSums4(const uint8_t* top, const uint8_t* bottom, __m128i* v, __m128i* u) {
    const __m128i low = _mm_set1_epi32(0xFF);
    __m128i vs[2], us[2];
    // Each load holds four pixels. With SX set, a second load supplies the right-hand four, so 32
    // bytes of a row are read.
    for (int k = 0; k < (1 << SX); ++k) {
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 16 * k));
        __m128i vk = _mm_and_si128(p, low);
        __m128i uk = _mm_and_si128(_mm_srli_epi32(p, 8), low);
        // Without vertical subsampling, bottom is not read at all.
        if (SY) {
            p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 16 * k));
            vk = _mm_add_epi32(vk, _mm_and_si128(p, low));
            uk = _mm_add_epi32(uk, _mm_and_si128(_mm_srli_epi32(p, 8), low));
        }
        vs[k] = vk;
        us[k] = uk;
    }
    if (SX) {
        // Neighbours added into lanes 0 and 2, then those lanes of both halves gathered.
        const auto pairs = [](__m128i a, __m128i b) {
            // The 64-bit shift brings lane 1 onto lane 0 and lane 3 onto lane 2, so a0..a3 becomes
            // a0+a1 and a2+a3 in the even lanes. The shuffle then moves both into the low half for
            // the unpack.
            a = _mm_shuffle_epi32(_mm_add_epi32(a, _mm_srli_epi64(a, 32)), _MM_SHUFFLE(3, 1, 2, 0));
            b = _mm_shuffle_epi32(_mm_add_epi32(b, _mm_srli_epi64(b, 32)), _MM_SHUFFLE(3, 1, 2, 0));
            return _mm_unpacklo_epi64(a, b);
        };
        *v = pairs(vs[0], vs[1]);
        *u = pairs(us[0], us[1]);
    } else {
        *v = vs[0];
        *u = us[0];
    }
}

// Sums of 1 << kShift samples to means in Out's steps (8 values, 16 bits each).
template <int kUp, int kShift>
inline __m128i Means(__m128i a, __m128i b) {
    const __m128i half = _mm_set1_epi32(kShift > 0 ? 1 << (kShift - 1) : 0);
    // Scaling up before dividing keeps the fraction for 10 bits. A block sum of 403 over 4 samples
    // gives (403 + 2) >> 2 = 101 for 8 bits, but (1612 + 2) >> 2 = 403 for 10 bits, the exact mean
    // 100.75 times 4.
    a = _mm_srli_epi32(_mm_add_epi32(_mm_slli_epi32(a, kUp), half), kShift);
    b = _mm_srli_epi32(_mm_add_epi32(_mm_slli_epi32(b, kUp), half), kShift);
    // The pack saturates as signed 16 bits, which changes nothing here: the largest mean is 255 <<
    // 2 = 1020.
    return _mm_packs_epi32(a, b);
}

// 8 values of 16 bits to `out`: bytes for 8-bit planes.
inline void Store8(uint8_t* out, __m128i values) {
    // The pack yields the eight bytes twice; only the low half is stored, so nothing past the
    // eighth output byte is written.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(values, values));
}
inline void Store8(uint16_t* out, __m128i values) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), values);
}
#endif

// Luma and chroma of one row pair of V U Y A into the planes: Out is uint8_t (8 bits) or
// uint16_t (10 bits), SX and SY the chroma shifts. Studio range (Direct) is a shift and a
// rounded mean; full range goes through the tables (luma by value, chroma by block sum).
template <typename Out, int SX, int SY, bool Direct>
void RepackRows(const uint8_t* const rows[2], int32_t width, const uint16_t* luma,
                const uint16_t* chroma, Out* const yRows[2], Out* cb, Out* cr) {
    // Studio-range 10-bit codes are the 8-bit ones times 4, hence a shift by 2.
    constexpr int kUp = sizeof(Out) == 1 ? 0 : 2;
    constexpr int kShift = SX + SY;
    for (int r = 0; r < (1 << SY); ++r) {
        const uint8_t* __restrict in = rows[r];
        Out* __restrict y = yRows[r];
        int32_t x = 0;
#if defined(__SSE2__)
        // Only studio range is vectorised, as full range needs a table lookup per sample. Y is the
        // third byte of a pixel, so it sits at bits 16 to 23 of the little-endian word.
        if (Direct) {
            const __m128i low = _mm_set1_epi32(0xFF);
            for (; x + 8 <= width; x += 8) {
                const __m128i* p = reinterpret_cast<const __m128i*>(in + 4 * x);
                const __m128i a = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(p), 16), low);
                const __m128i b = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(p + 1), 16), low);
                Store8(y + x, _mm_slli_epi16(_mm_packs_epi32(a, b), kUp));
            }
        }
#endif
        // Finishes the up to seven pixels the vector loop left, or does the whole row for full
        // range or without SSE2.
        for (; x < width; ++x) {
            y[x] = Direct ? static_cast<Out>(in[4 * x + 2] << kUp)
                          : static_cast<Out>(luma[in[4 * x + 2]]);
        }
    }
    const int32_t chromaWidth = width >> SX;
    int32_t cx = 0;
#if defined(__SSE2__)
    if (Direct) {
        for (; cx + 8 <= chromaWidth; cx += 8) {
            // One step covers eight chroma samples, that is 8 << SX source pixels, fetched as two
            // halves of 16 << SX bytes each.
            const size_t at = static_cast<size_t>(4) * static_cast<size_t>(cx << SX);
            const size_t next = static_cast<size_t>(16) << SX;
            __m128i v0, u0, v1, u1;
            ChromaSums4<SX, SY>(rows[0] + at, rows[1] + at, &v0, &u0);
            ChromaSums4<SX, SY>(rows[0] + at + next, rows[1] + at + next, &v1, &u1);
            Store8(cb + cx, Means<kUp, kShift>(u0, u1));
            Store8(cr + cx, Means<kUp, kShift>(v0, v1));
        }
    }
#endif
    // Continues at the cx where the vector loop stopped. Its Direct formula must stay the same as
    // in Means, or the right edge would be rounded differently from the rest of the row.
    for (; cx < chromaWidth; ++cx) {
        unsigned u = 0, v = 0;
        for (int r = 0; r < (1 << SY); ++r) {
            const uint8_t* p = rows[r] + 4 * (cx << SX);
            for (int k = 0; k < (1 << SX); ++k) {
                v += p[4 * k];
                u += p[4 * k + 1];
            }
        }
        if (Direct) {
            constexpr unsigned kHalf = kShift > 0 ? 1u << (kShift - 1) : 0u;
            cb[cx] = static_cast<Out>(((u << kUp) + kHalf) >> kShift);
            cr[cx] = static_cast<Out>(((v << kUp) + kHalf) >> kShift);
        } else {
            // The table is indexed by the block sum, not the mean, so the fraction reaches the
            // final rounding.
            cb[cx] = static_cast<Out>(chroma[u]);
            cr[cx] = static_cast<Out>(chroma[v]);
        }
    }
}

template <typename Out, int SX, int SY, bool Direct>
void Repack(const EncoderPicture::State& s, const uint8_t* vuya, int32_t rowBytes) {
    AVFrame& f = *s.frame;
    const int32_t chromaRows = s.layout.height >> SY;
    for (int32_t cy = 0; cy < chromaRows; ++cy) {
        const int32_t y0 = cy << SY;
        // Without vertical subsampling y1 equals y0, so the second row pointers stay inside the
        // picture though RepackRows does not use them.
        const int32_t y1 = y0 + (SY ? 1 : 0);
        const uint8_t* const rows[2] = {vuya + static_cast<ptrdiff_t>(y0) * rowBytes,
                                        vuya + static_cast<ptrdiff_t>(y1) * rowBytes};
        // linesize counts bytes for 16-bit samples too, so the offset is applied before the cast
        // to Out.
        Out* const yRows[2] = {
            reinterpret_cast<Out*>(f.data[0] + static_cast<ptrdiff_t>(y0) * f.linesize[0]),
            reinterpret_cast<Out*>(f.data[0] + static_cast<ptrdiff_t>(y1) * f.linesize[0])};
        Out* cb = reinterpret_cast<Out*>(f.data[1] + static_cast<ptrdiff_t>(cy) * f.linesize[1]);
        Out* cr = reinterpret_cast<Out*>(f.data[2] + static_cast<ptrdiff_t>(cy) * f.linesize[2]);
        RepackRows<Out, SX, SY, Direct>(rows, s.layout.width, s.lumaTable.data(),
                                        s.chromaTable.data(), yRows, cb, cr);
    }
}

template <typename Out, bool Direct>
void RepackShifts(const EncoderPicture::State& s, const uint8_t* vuya, int32_t rowBytes) {
    // Repackable lets through only shifts of 0 and 1, so these four cases cover every accepted
    // format.
    if (s.chromaShiftX && s.chromaShiftY)
        Repack<Out, 1, 1, Direct>(s, vuya, rowBytes);
    else if (s.chromaShiftX)
        Repack<Out, 1, 0, Direct>(s, vuya, rowBytes);
    else if (s.chromaShiftY)
        Repack<Out, 0, 1, Direct>(s, vuya, rowBytes);
    else
        Repack<Out, 0, 0, Direct>(s, vuya, rowBytes);
}

template <typename Out>
void RepackAny(const EncoderPicture::State& s, const uint8_t* vuya, int32_t rowBytes) {
    if (s.layout.range == ColorRange::Limited)
        RepackShifts<Out, true>(s, vuya, rowBytes);
    else
        RepackShifts<Out, false>(s, vuya, rowBytes);
}

// width and height are those of the plane, not the picture, and value is already in the plane's
// bit depth.
template <typename Out>
void FillPlane(AVFrame& f, int plane, int32_t width, int32_t height, uint16_t value) {
    for (int32_t y = 0; y < height; ++y) {
        Out* row =
            reinterpret_cast<Out*>(f.data[plane] + static_cast<ptrdiff_t>(y) * f.linesize[plane]);
        std::fill(row, row + width, static_cast<Out>(value));
    }
}

}  // namespace

bool RepackableFormat(AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d != nullptr && Repackable(*d);
}

// Must succeed before a fill. It returns false for a format without a descriptor or when the frame
// or its buffers cannot be allocated; the text of Writable's error is dropped. Other formats than
// the repackable ones are not an error: they leave yuv false and the tables empty.
bool EncoderPicture::State::Init(const PictureLayout& wanted) {
    layout = wanted;
    frame.reset(av_frame_alloc());
    if (!frame)
        return false;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(layout.format);
    if (d == nullptr)
        return false;
    yuv = Repackable(*d);
    if (yuv) {
        bits = d->comp[0].depth;
        chromaShiftX = d->log2_chroma_w;
        chromaShiftY = d->log2_chroma_h;
        const int32_t samples = 1 << (chromaShiftX + chromaShiftY);
        const double top = static_cast<double>((1 << bits) - 1);
        const double step = static_cast<double>(1 << (bits - 8));
        const bool full = layout.range == ColorRange::Full;
        lumaTable.resize(256);
        for (int v = 0; v < 256; ++v) {
            // Full range stretches 16..235 over all codes: for 8 bits, 16 gives 0, 126 gives 110 *
            // 255 / 219 = 128 and 235 gives 255, with values outside clamped. Studio range only
            // scales, so 235 becomes 940 in 10 bits. The studio tables are needed as well, since
            // FillBlack reads them.
            lumaTable[static_cast<size_t>(v)] =
                full ? Clamped((v - 16) * top / 219.0, bits) : Clamped(v * step, bits);
        }
        // One entry for each possible block sum: for 4:2:0 the sums run from 0 to 4 * 255 = 1020,
        // which makes 1021 entries.
        chromaTable.resize(static_cast<size_t>(255 * samples + 1));
        for (size_t k = 0; k < chromaTable.size(); ++k) {
            const double mean = static_cast<double>(k) / samples;
            // Chroma is stretched around its neutral value: in 4:2:0 the sum 512 has the mean 128
            // and gives 128 in 8 bits and 512 in 10 bits, in either range.
            chromaTable[k] = full ? Clamped((1 << (bits - 1)) + (mean - 128) * top / 224.0, bits)
                                  : Clamped(mean * step, bits);
        }
    }
    return static_cast<bool>(Writable());
}

// Makes sure the frame has buffers that no one else references. Fresh buffers hold no picture yet,
// so a fill cannot rely on what an earlier one wrote.
ExportStatus EncoderPicture::State::Writable() {
    AVFrame* f = frame.get();
    if (f->buf[0] != nullptr && av_frame_is_writable(f))
        return ExportStatus::Ok();
    // Drops only this frame's reference; an encoder that holds its own keeps the old pixels. The
    // call also resets the frame's fields, so format, size and colour tags are set again below,
    // the first two being what av_frame_get_buffer needs to size the planes.
    av_frame_unref(f);
    f->format = layout.format;
    f->width = layout.width;
    f->height = layout.height;
    // Some encoders (ProRes) tag the bitstream from the frame rather than the context.
    f->color_primaries = layout.primaries;
    f->color_trc = layout.transfer;
    f->colorspace = layout.matrix;
    f->color_range = layout.avRange;
    f->sample_aspect_ratio = layout.sampleAspect;
    const int allocated = av_frame_get_buffer(f, 0);
    if (allocated < 0)
        return ExportStatus::Error("cannot allocate a picture: " + ErrorText(allocated));
    return ExportStatus::Ok();
}

EncoderPicture::EncoderPicture(std::unique_ptr<State> state) : state_(std::move(state)) {}

EncoderPicture::~EncoderPicture() = default;

int32_t EncoderPicture::Width() const {
    return state_->layout.width;
}

int32_t EncoderPicture::Height() const {
    return state_->layout.height;
}

bool EncoderPicture::PrefersVuya() const {
    return state_->yuv && state_->layout.range == ColorRange::Limited;
}

// Takes one of three routes by pixel format. bgra needs rowBytes of stride per row and at least 4
// * width readable bytes in each.
ExportStatus EncoderPicture::FillFromBgra(const uint8_t* bgra, int32_t rowBytes) {
    State& s = *state_;
    if (ExportStatus status = s.Writable(); !status)
        return status;
    AVFrame& f = *s.frame;
    const int32_t width = s.layout.width;
    const int32_t height = s.layout.height;
    // BGR0 has the same byte order as BGRA and ignores the fourth byte, so alpha can be copied
    // along. Rows are copied one by one because the two strides may differ.
    if (s.layout.format == AV_PIX_FMT_BGR0) {
        for (int32_t y = 0; y < height; ++y) {
            std::memcpy(f.data[0] + static_cast<ptrdiff_t>(y) * f.linesize[0],
                        bgra + static_cast<ptrdiff_t>(y) * rowBytes,
                        static_cast<size_t>(width) * 4);
        }
        return ExportStatus::Ok();
    }
    if (s.layout.format == AV_PIX_FMT_RGB24) {
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* in = bgra + static_cast<ptrdiff_t>(y) * rowBytes;
            uint8_t* out = f.data[0] + static_cast<ptrdiff_t>(y) * f.linesize[0];
            for (int32_t x = 0; x < width; ++x, in += 4, out += 3)
                out[0] = in[2], out[1] = in[1], out[2] = in[0];
        }
        return ExportStatus::Ok();
    }
    // The converter is built on the first fill that needs it and kept for later ones, which works
    // because the picture's size and format stay the same.
    if (!s.fromBgra) {
        s.fromBgra.reset(sws_getContext(
            width, height, AV_PIX_FMT_BGRA, width, height, s.layout.format,
            SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr));
        if (!s.fromBgra) {
            return ExportStatus::Error(std::string("libswscale cannot convert BGRA to ") +
                                       av_get_pix_fmt_name(s.layout.format));
        }
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(s.layout.format);
        // Only a Y'CbCr target needs a matrix and range. libswscale would otherwise use its BT.601
        // default, shifting the colours. The source is marked full range (1); 0 and the two 1 <<
        // 16 leave brightness, contrast and saturation unchanged.
        if (!(d->flags & AV_PIX_FMT_FLAG_RGB)) {
            const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
            const int targetFull = s.layout.range == ColorRange::Full ? 1 : 0;
            if (sws_setColorspaceDetails(s.fromBgra.get(), bt709, 1, bt709, targetFull, 0, 1 << 16,
                                         1 << 16) < 0) {
                // Discarded so that the next fill does not find a converter with the wrong matrix
                // and use it.
                s.fromBgra.reset();
                return ExportStatus::Error("libswscale refused the BT.709 conversion");
            }
        }
    }
    const uint8_t* const planes[1] = {bgra};
    const int strides[1] = {rowBytes};
    sws_scale(s.fromBgra.get(), planes, strides, 0, height, f.data, f.linesize);
    return ExportStatus::Ok();
}

ExportStatus EncoderPicture::FillFromVuya709(const uint8_t* vuya, int32_t rowBytes) {
    State& s = *state_;
    // Refused before Writable, so the frame is left as it was.
    if (!s.yuv) {
        return ExportStatus::Error(std::string("the ") + av_get_pix_fmt_name(s.layout.format) +
                                   " encoder takes R'G'B', not V U Y A");
    }
    if (ExportStatus status = s.Writable(); !status)
        return status;
    // Repackable admits only 8 and 10 bits, so the other branch is the 10-bit case, stored in
    // 16-bit samples.
    if (s.bits == 8)
        RepackAny<uint8_t>(s, vuya, rowBytes);
    else
        RepackAny<uint16_t>(s, vuya, rowBytes);
    return ExportStatus::Ok();
}

ExportStatus EncoderPicture::FillBlack() {
    State& s = *state_;
    if (ExportStatus status = s.Writable(); !status)
        return status;
    AVFrame& f = *s.frame;
    const int32_t width = s.layout.width;
    const int32_t height = s.layout.height;
    if (s.yuv) {
        // Studio-range black is 16, looked up so that it comes out in the target's codes: 16 for
        // 8-bit studio range, 64 for 10-bit, 0 for full range.
        const uint16_t luma = s.lumaTable[16];
        // The index is the sum of a block of neutral samples: 128 << 2 = 512 for 4:2:0, 128 << 1 =
        // 256 for 4:2:2.
        const uint16_t chroma =
            s.chromaTable[static_cast<size_t>(128) << (s.chromaShiftX + s.chromaShiftY)];
        const int32_t cw = width >> s.chromaShiftX;
        const int32_t ch = height >> s.chromaShiftY;
        const auto fill = s.bits == 8 ? FillPlane<uint8_t> : FillPlane<uint16_t>;
        fill(f, 0, width, height, luma);
        fill(f, 1, cw, ch, chroma);
        fill(f, 2, cw, ch, chroma);
        return ExportStatus::Ok();
    }
    // R'G'B' encoders: black opaque BGRA, through the same path as any other frame.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4, 0);
    for (size_t x = 3; x < row.size(); x += 4)
        row[x] = 255;
    // With a stride of 0, the BGR0 and RGB24 branches read this one row again for each row of the
    // picture.
    return FillFromBgra(row.data(), 0);
}

}  // namespace refhost::exporting
