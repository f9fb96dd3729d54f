// Text encoding conversion.
#pragma once

#include <cstddef>
#include <string>

#include "HostLibrariesApi.h"

namespace zubcore {

/// Converts NUL-terminated UTF-16 to UTF-8. Surrogate pairs become one 4-byte sequence; an
/// unpaired surrogate becomes U+FFFD. Null input gives "".
HOSTLIB_API std::string UTF16to8(const char16_t* text);
/// The same, reading at most `maxUnits` code units and stopping early at a NUL. A high
/// surrogate in the last unit read counts as unpaired.
HOSTLIB_API std::string UTF16to8(const char16_t* text, size_t maxUnits);

}  // namespace zubcore
