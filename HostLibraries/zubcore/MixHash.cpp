/*
 * Folds a block of bytes into a state of one 64-bit and one 32-bit word. Calls chain through that
 * state, so their order matters.
 */
#include "zubcore/MixHash.h"

namespace zubcore {

namespace {
uint64_t FMix64(uint64_t k) {
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDULL;
    k ^= k >> 33;
    k *= 0xC4CEB9FE1A85EC53ULL;
    k ^= k >> 33;
    return k;
}

uint32_t FMix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6BU;
    h ^= h >> 13;
    h *= 0xC2B2AE35U;
    h ^= h >> 16;
    return h;
}
}  // namespace

void MixHash::MixInData(MixHash& state, const void* data, size_t count) {
    // The byte count already in the state takes part in the start value but is not advanced here.
    uint64_t h = state.word ^ 0xCBF29CE484222325ULL ^
                 (static_cast<uint64_t>(state.byteCount) * 0x9E3779B97F4A7C15ULL);
    uint32_t g = state.word2 ^ 0x811C9DC5U;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < count; ++i) {
        h = (h ^ bytes[i]) * 0x00000100000001B3ULL;
        g = (g ^ bytes[i]) * 0x01000193U;
    }
    // The length and the narrow lane enter the wide one before the final mixing, which also runs
    // for an empty block.
    h = FMix64(h ^ static_cast<uint64_t>(count) ^ (static_cast<uint64_t>(g) << 32));
    state.word = h;
    state.word2 = FMix32(g ^ static_cast<uint32_t>(h >> 32));
}

}  // namespace zubcore
