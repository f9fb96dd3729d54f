// Reads typed values from a fuzz input, front to back. Once the bytes run out every read
// answers zero (or the low end of its range), so a short input is a valid, small case.
// Plain C++17, so that the regression replays build with any compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace kilnfuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    /// Bytes not read yet.
    size_t Remaining() const { return size_ - pos_; }

    /// The next sizeof(T) bytes as T (little-endian); zero bytes past the end.
    template <class T>
    T Read() {
        static_assert(std::is_integral<T>::value, "integers only");
        using U = typename std::make_unsigned<T>::type;
        U value = 0;
        for (size_t i = 0; i < sizeof(T) && pos_ < size_; ++i)
            value =
                static_cast<U>(value | static_cast<U>(static_cast<U>(data_[pos_++]) << (8 * i)));
        return static_cast<T>(value);
    }

    bool Bool() { return (Read<uint8_t>() & 1) != 0; }

    /// A value in [lo, hi]; lo when the input is exhausted.
    int64_t Range(int64_t lo, int64_t hi) {
        if (hi <= lo)
            return lo;
        const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
        uint64_t raw = span < 0x100     ? Read<uint8_t>()
                       : span < 0x10000 ? Read<uint16_t>()
                                        : Read<uint64_t>();
        if (span != UINT64_MAX)
            raw %= span + 1;
        return static_cast<int64_t>(static_cast<uint64_t>(lo) + raw);
    }

    /// One of the `count` entries of `table`.
    template <class T, size_t N>
    const T& Pick(const T (&table)[N]) {
        return table[static_cast<size_t>(Range(0, static_cast<int64_t>(N) - 1))];
    }

    /// Up to `maxLength` bytes: a length byte, then that many bytes (fewer at the end).
    std::string Text(size_t maxLength) {
        const size_t length = static_cast<size_t>(Range(0, static_cast<int64_t>(maxLength)));
        const size_t n = length < Remaining() ? length : Remaining();
        std::string text(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return text;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace kilnfuzz
