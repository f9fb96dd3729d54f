// Random draws that depend only on a seed and a position (a render's start number, a frame's
// index), so that a run with several threads repeats as far as its order does.
#pragma once

#include <cstdint>

namespace refhost {

/// SplitMix64's finaliser: consecutive inputs give unrelated outputs.
inline uint64_t MixBits(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/// A uniform draw from [0, 1) out of the top 53 bits of `bits`.
inline double UnitDraw(uint64_t bits) {
    return static_cast<double>(bits >> 11) * (1.0 / 9007199254740992.0);
}

}  // namespace refhost
