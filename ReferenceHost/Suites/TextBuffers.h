// Writing host texts into the caller's fixed-size buffers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace refhost {

/// Copies `text` (of `length` bytes) into `buffer` of `size` bytes. Normally the text is cut to
/// size - 1 bytes and terminated; `unterminated` fills all `size` bytes instead, padding with
/// '#', so that no zero byte is written at all.
inline void WriteText(char* buffer, size_t size, const char* text, size_t length,
                      bool unterminated) {
    if (buffer == nullptr || size == 0)
        return;
    if (unterminated) {
        const size_t n = std::min(length, size);
        std::memcpy(buffer, text, n);
        std::memset(buffer + n, '#', size - n);
        return;
    }
    const size_t n = std::min(length, size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
}

}  // namespace refhost
