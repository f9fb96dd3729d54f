// Text form of a Guid, shared by the stream output and the media framework.
#pragma once

#include "zubcore/Guid.h"

namespace zubcore {

/// Writes the 36-character upper-case form without braces and a NUL into `out37`.
void FormatGuid(const Guid& guid, char* out37);

}  // namespace zubcore
