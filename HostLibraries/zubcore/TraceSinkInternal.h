// Emission to the trace sink, shared by the trace and assertion facilities.
#pragma once

namespace zubcore {

/// Hands `text` whole to the current sink (standard error when none is set).
void EmitToTraceSink(const char* text);

}  // namespace zubcore
