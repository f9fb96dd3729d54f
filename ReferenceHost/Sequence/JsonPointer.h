// JSON pointers (RFC 6901) as the sequence loaders name the element an error is about.
#pragma once

#include <cstddef>
#include <string>

namespace refhost {

/// `token` with "~" and "/" escaped as "~0" and "~1".
inline std::string EscapePointerToken(const std::string& token) {
    std::string out;
    out.reserve(token.size());
    for (char c : token) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

/// The pointer of member `key` of the element at `pointer`.
inline std::string ChildPointer(const std::string& pointer, const std::string& key) {
    return pointer + "/" + EscapePointerToken(key);
}

/// The pointer of entry `index` of the array at `pointer`.
inline std::string ChildPointer(const std::string& pointer, size_t index) {
    return pointer + "/" + std::to_string(index);
}

}  // namespace refhost
