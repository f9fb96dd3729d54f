// The frames a sequence may have, one rule for every loader. A side of up to 16384 pixels is
// what the renderer draws; so one frame holds at most 2^28 pixels, 1 GiB at 4 bytes a pixel.
// Without a bound a document could ask for an empty, inverted or unallocatable picture that
// only fails deep inside a render.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace refhost {

/// Widest and highest frame, in pixels.
constexpr int64_t kMaxFrameSide = 16384;

/// True for a width or height from 1 to kMaxFrameSide.
constexpr bool IsFrameSide(int64_t pixels) {
    return pixels >= 1 && pixels <= kMaxFrameSide;
}

/// Nothing when a frame `width` x `height` pixels is within 1 to kMaxFrameSide a side; else
/// what is expected instead, for a DocumentError.
inline std::optional<std::string> FrameSizeProblem(int64_t width, int64_t height) {
    if (IsFrameSide(width) && IsFrameSide(height))
        return std::nullopt;
    return "expected a frame of 1 to " + std::to_string(kMaxFrameSide) + " pixels a side, not " +
           std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace refhost
