// Text from files, shown in messages. Names and paths need not be valid UTF-8; shown raw, an
// invalid byte garbles a terminal or a log, so each is shown as \xNN instead.
#pragma once

#include <string>

namespace refhost {

/// `text` with every byte that is not part of a valid UTF-8 sequence written as "\xNN"
/// (upper-case hex); valid text comes back unchanged.
std::string EscapeInvalidUtf8(const std::string& text);

}  // namespace refhost
