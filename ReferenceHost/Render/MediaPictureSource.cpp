/*
 * Draws a picture mix, taking media layers from a source where it can and synthetic pictures
 * otherwise. PaintPictureMix picks one of three ways: the plain synthetic mix when the source
 * handles no visible layer, a direct paint for one full-share layer, or a weighted sum of
 * separately painted layers. The last two go through PaintLayer, which turns a source's outcome
 * into pixels or an error.
 */
#include "ReferenceHost/Render/MediaPictureSource.h"

#include <algorithm>
#include <vector>

#include "MF/MediaFramework.h"

namespace refhost {

namespace {

// Each pixel takes 4 bytes, so a width of 1920 needs rowBytes of at least 7680. The product is
// taken in 64 bits so that a huge width cannot overflow and pass.
bool DrawableTarget(uint32_t code, int32_t width, int32_t height, const uint8_t* pixels,
                    int32_t rowBytes) {
    const std::vector<uint32_t>& codes = DrawablePixelFormats();
    return std::find(codes.begin(), codes.end(), code) != codes.end() && width >= 0 &&
           height >= 0 && pixels != nullptr &&
           static_cast<int64_t>(rowBytes) >= static_cast<int64_t>(width) * 4;
}

bool Handled(const PictureMix& mix, const SequenceModel& model, const MediaPictureSource& source) {
    for (const PictureLayer& layer : mix.layers) {
        if (layer.media && layer.share > 0 && layer.node != SequenceModel::kNoNode &&
            source.Handles(model, layer.node)) {
            return true;
        }
    }
    return false;
}

// One layer's picture in `code`: decoded, else synthetic. False with `*error` when the
// media frame failed.
bool PaintLayer(const PictureLayer& layer, const SequenceModel& model, MediaPictureSource& source,
                bool burnIn, int32_t width, int32_t height, uint32_t code, uint8_t* pixels,
                int32_t rowBytes, std::string* error) {
    // The outcome starts as NotMedia, so a layer the source is not asked about falls through the
    // switch to the synthetic picture.
    MediaPaintResult result;
    if (layer.media && layer.node != SequenceModel::kNoNode && source.Handles(model, layer.node)) {
        result =
            source.Paint(model, layer.node, layer.mediaTime, width, height, code, pixels, rowBytes);
    }
    switch (result.outcome) {
        case MediaPaint::Painted:
            if (burnIn)
                DrawPictureLabel(layer.content, width, height, code, pixels, rowBytes);
            return true;
        case MediaPaint::Failed:
            if (error != nullptr)
                *error = result.message;
            return false;
        case MediaPaint::NotMedia:
        case MediaPaint::Offline:
            break;
    }
    return DrawPicture(layer.content, width, height, code, pixels, rowBytes);
}

}  // namespace

bool PaintPictureMix(const PictureMix& mix, const SequenceModel* model, MediaPictureSource* source,
                     bool burnIn, int32_t width, int32_t height, uint32_t code, uint8_t* pixels,
                     int32_t rowBytes, std::string* error) {
    if (source == nullptr || model == nullptr || !Handled(mix, *model, *source))
        return DrawPictureMix(mix, width, height, code, pixels, rowBytes);
    // The source is handed the caller's buffer directly, so the target is checked first. This
    // failure leaves `*error` untouched, unlike a failed media frame.
    if (!DrawableTarget(code, width, height, pixels, rowBytes))
        return false;
    if (mix.layers.size() == 1 && mix.layers[0].share >= kFullShare) {
        return PaintLayer(mix.layers[0], *model, *source, burnIn, width, height, code, pixels,
                          rowBytes, error);
    }
    // Every layer in R'G'B' ("bgrx" holds R, G and B unchanged), added up by share.
    const uint32_t rgbCode = MF::FourCC("bgrx");
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint32_t> sums(count * 3, 0);
    std::vector<uint8_t> layerPixels(count * 4);
    for (const PictureLayer& layer : mix.layers) {
        // A layer without a share is not painted at all, so a broken file behind it cannot fail
        // the render.
        if (layer.share == 0)
            continue;
        if (!PaintLayer(layer, *model, *source, burnIn, width, height, rgbCode, layerPixels.data(),
                        width * 4, error)) {
            return false;
        }
        const uint32_t share = std::min(layer.share, kFullShare);
        // Bytes lie in B, G, R order while the sums are kept as R, G, B. Two half-share layers
        // with red 200 and 100 add up to kFullShare * 150.
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* bgrx = layerPixels.data() + 4 * i;
            sums[3 * i] += share * bgrx[2];
            sums[3 * i + 1] += share * bgrx[1];
            sums[3 * i + 2] += share * bgrx[0];
        }
    }
    // The caller's pixels are first written here, so a layer failing part-way through the mix
    // leaves them as they were.
    WriteShareSums(sums.data(), width, height, code, pixels, rowBytes);
    return true;
}

}  // namespace refhost
