// Deterministic 128-bit content hash rendered as 36-character GUID text. The stand-in host
// derives every hash it hands out (segment, list, node, render request) with it, so equal
// content hashes equally on every platform and in every run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace refhost {

/// A hash text as the host hands it out: exactly 36 characters, no terminating zero.
using HashText = std::array<char, 36>;

/// Accumulates bytes into two independent 64-bit lanes; values are fed little-endian so the
/// result does not depend on the machine.
class ContentHash {
public:
    ContentHash& Bytes(const void* data, size_t count) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < count; ++i) {
            a_ = (a_ ^ p[i]) * 0x100000001B3ull;
            b_ = (b_ ^ p[i]) * 0x00000100000001B3ull + 0x9E3779B97F4A7C15ull;
        }
        count_ += count;
        return *this;
    }
    ContentHash& U64(uint64_t v) {
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<unsigned char>(v >> (8 * i));
        return Bytes(bytes, 8);
    }
    ContentHash& I64(int64_t v) { return U64(static_cast<uint64_t>(v)); }
    ContentHash& F64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return U64(bits);
    }
    /// Length-prefixed, so that ("ab","c") and ("a","bc") differ.
    ContentHash& Text(std::string_view text) {
        U64(text.size());
        return Bytes(text.data(), text.size());
    }

    /// The hash as upper-case GUID text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
    HashText Guid() const {
        const uint64_t hi = Finish(a_ ^ Finish(count_));
        const uint64_t lo = Finish(b_ + hi);
        unsigned char bytes[16];
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<unsigned char>(hi >> (56 - 8 * i));
            bytes[8 + i] = static_cast<unsigned char>(lo >> (56 - 8 * i));
        }
        static const char kDigits[] = "0123456789ABCDEF";
        HashText out;
        size_t pos = 0;
        for (int i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10)
                out[pos++] = '-';
            out[pos++] = kDigits[bytes[i] >> 4];
            out[pos++] = kDigits[bytes[i] & 15];
        }
        return out;
    }
    std::string GuidString() const {
        const HashText t = Guid();
        return std::string(t.data(), t.size());
    }

private:
    static uint64_t Finish(uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    uint64_t a_ = 0xCBF29CE484222325ull;
    uint64_t b_ = 0x84222325CBF29CE4ull;
    uint64_t count_ = 0;
};

}  // namespace refhost
