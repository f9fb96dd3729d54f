// Incremental 128-bit mixing of bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HostLibrariesApi.h"

namespace zubcore {

/// A 16-byte hash state: a 64-bit word, a 32-bit word and a 32-bit byte count. The caller
/// owns `byteCount`: MixInData reads it as part of the state but never changes it, so a
/// caller that wants lengths folded in adds them itself before mixing.
///
/// MixInData(state, data, count) is fixed forever and identical on every platform, since it
/// reads the input one byte at a time:
///   h = word ^ 0xCBF29CE484222325 ^ (byteCount * 0x9E3779B97F4A7C15)   (64-bit arithmetic)
///   g = word2 ^ 0x811C9DC5
///   for each byte b:  h = (h ^ b) * 0x00000100000001B3;  g = (g ^ b) * 0x01000193
///   h = fmix64(h ^ count ^ ((uint64)g << 32))
///   word = h;  word2 = fmix32(g ^ (uint32)(h >> 32))
/// where fmix64/fmix32 are the MurmurHash3 finalisers. A zero count still changes the state.
struct MixHash {
    uint64_t word = 0;
    uint32_t word2 = 0;
    uint32_t byteCount = 0;

    /// Mixes `count` bytes at `data` into `state` (data may be null when count is 0).
    HOSTLIB_API static void MixInData(MixHash& state, const void* data, size_t count);
};
static_assert(sizeof(MixHash) == 16, "MixHash is a 16-byte state");

}  // namespace zubcore
