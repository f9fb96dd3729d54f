/*
 * Does the naming and frame arithmetic for media references without touching any file. Sequence
 * times go from ticks to a frame index and from there to a numbered file name, in integer
 * fractions, so that no rounding drift picks a wrong frame in long media. The key and the
 * description are built from the same fields, one to tell media apart and one for people to read.
 */
#include "ReferenceHost/Media/MediaSource.h"

#include "ReferenceHost/Media/MediaTypes.h"

#include <cmath>
#include <cstdlib>
#include <utility>

namespace refhost::media {
namespace {

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The sign goes in front of the zeros and does not count towards the width: with padding 4, 7
// gives "0007", -7 gives "-0007" and 12345 stays as it is.
std::string Padded(int64_t number, int32_t padding) {
    const bool negative = number < 0;
    // Magnitude through unsigned arithmetic so that the most negative value prints too.
    uint64_t magnitude =
        negative ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
    std::string digits = std::to_string(magnitude);
    if (padding > 0 && digits.size() < static_cast<size_t>(padding))
        digits.insert(0, static_cast<size_t>(padding) - digits.size(), '0');
    return negative ? "-" + digits : digits;
}

}  // namespace

std::string ImageSequence::FramePath(int64_t k) const {
    return JoinPath(folder,
                    namePrefix + Padded(startFrame + k * frameStep, zeroPadding) + nameSuffix);
}

int64_t ImageSequence::FrameAt(int64_t ticks) const {
    if (ticks <= 0 || rateNum <= 0 || rateDen <= 0)
        return 0;
    // An hour of ticks times 24000 is about 2.2e19, past the range of int64_t, hence the 128-bit
    // product.
    const __int128 num = static_cast<__int128>(ticks) * rateNum;
    const __int128 den = static_cast<__int128>(kTicksPerSecond) * rateDen;
    return static_cast<int64_t>(num / den);
}

int64_t ImageSequence::FrameStart(int64_t k) const {
    if (k <= 0 || rateNum <= 0)
        return 0;
    const __int128 num = static_cast<__int128>(k) * kTicksPerSecond * rateDen;
    // Rounding up makes FrameAt(FrameStart(k)) give k again; rounding down could land one tick
    // early, in frame k - 1.
    return static_cast<int64_t>((num + rateNum - 1) / rateNum);
}

bool FrameRateFromDouble(double rate, int32_t* num, int32_t* den) {
    // Written as a negation so that NaN is refused too.
    if (!(rate > 0) || rate > 1e6)
        return false;
    const double ntsc = rate * 1001.0 / 1000.0;
    // 23.976 * 1.001 is 23.999976, close enough to 24, so the result is 24000/1001. A rate of 1000
    // also gives a whole number, 1001, but is whole itself, so the second test leaves it to become
    // 1000/1.
    if (std::fabs(ntsc - std::round(ntsc)) < 1e-3 && std::fabs(rate - std::round(rate)) > 1e-3) {
        *num = static_cast<int32_t>(std::lround(ntsc) * 1000);
        *den = 1001;
        return true;
    }
    if (std::fabs(rate - std::round(rate)) < 1e-9) {
        *num = static_cast<int32_t>(std::lround(rate));
        *den = 1;
        return true;
    }
    *num = static_cast<int32_t>(std::lround(rate * 1000000.0));
    *den = 1000000;
    return true;
}

MediaSourceRef MediaSourceRef::Movie(std::string file) {
    MediaSourceRef ref;
    ref.kind = Kind::Movie;
    ref.path = std::move(file);
    return ref;
}

MediaSourceRef MediaSourceRef::Still(std::string file) {
    MediaSourceRef ref;
    ref.kind = Kind::Still;
    ref.path = std::move(file);
    return ref;
}

MediaSourceRef MediaSourceRef::Sequence(ImageSequence seq) {
    MediaSourceRef ref;
    ref.kind = Kind::ImageSequence;
    ref.sequence = std::move(seq);
    return ref;
}

std::string MediaSourceRef::Key() const {
    switch (kind) {
        case Kind::Movie:
            return "movie:" + path;
        case Kind::Still:
            return "still:" + path;
        case Kind::ImageSequence:
            break;
    }
    // An unset count prints as "?", which no number does, so it cannot match a sequence with a
    // stated count.
    const ImageSequence& s = sequence;
    // '\n' cannot be part of a name the host resolves, so it separates fields unambiguously.
    return "sequence:" + s.folder + "\n" + s.namePrefix + "\n" + s.nameSuffix + "\n" +
           std::to_string(s.startFrame) + "\n" + std::to_string(s.frameStep) + "\n" +
           std::to_string(s.rateNum) + "/" + std::to_string(s.rateDen) + "\n" +
           std::to_string(s.zeroPadding) + "\n" +
           (s.frameCount ? std::to_string(*s.frameCount) : std::string("?"));
}

std::string MediaSourceRef::Describe() const {
    if (kind != Kind::ImageSequence)
        return path;
    const ImageSequence& s = sequence;
    // With padding 4 the pattern reads "name.####.png"; unpadded numbers still get one '#'.
    std::string hashes(static_cast<size_t>(s.zeroPadding > 0 ? s.zeroPadding : 1), '#');
    return JoinPath(s.folder, s.namePrefix + hashes + s.nameSuffix);
}

}  // namespace refhost::media
