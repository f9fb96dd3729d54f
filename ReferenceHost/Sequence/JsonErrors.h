// How the sequence loaders word JSON that does not parse, one way for every loader:
// "expected valid JSON: <reason> (line L, column C)", the place counted in the file's own text.
#pragma once

#include <cstddef>
#include <string>

namespace refhost {

/// The reason of a JSON library message, without its "[json.exception...]" id and its own
/// "at line L, column C" (which would count in text the loader may have rewritten).
inline std::string JsonReason(const std::string& what) {
    const size_t column = what.find("column ");
    if (column != std::string::npos) {
        const size_t colon = what.find(": ", column);
        if (colon != std::string::npos)
            return what.substr(colon + 2);
    }
    const size_t bracket = what.find("] ");
    return bracket == std::string::npos ? what : what.substr(bracket + 2);
}

/// The expectation of a DocumentError for a syntax error `what` after `position` bytes of
/// `text` were read (the byte count the JSON library reports).
inline std::string JsonSyntaxError(const std::string& what, const std::string& text,
                                   size_t position) {
    size_t line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i + 1 < position && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    const size_t column = position > lineStart ? position - lineStart : 1;
    return "expected valid JSON: " + JsonReason(what) + " (line " + std::to_string(line) +
           ", column " + std::to_string(column) + ")";
}

}  // namespace refhost
