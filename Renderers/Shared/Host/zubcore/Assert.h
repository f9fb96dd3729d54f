// Assertion reports of the core library.
#pragma once

#include <cstdint>

#include "HostLibrariesApi.h"

namespace zubcore {

/// Reports a failed assertion as one line on the trace sink (zubcore/Trace.h):
/// "ASSERT <file>:<line> <function>: <message> [<condition>]\n". Never blocks and never
/// changes `dontShowAgain` (there is no dialog to ask). Returns whether the caller should
/// break into a debugger: true only when the environment variable KILN_ASSERT_BREAK is set
/// to something other than "" or "0". Null texts are written as "".
HOSTLIB_API bool BreakAfterAssertDialog(const char* condition, const char* message,
                                        const char* function, const char* file, int line,
                                        bool& dontShowAgain);

/// Whether a debugger is tracing this process (false where that cannot be told).
HOSTLIB_API bool IsDebuggerAttached();

/// Number of assertion reports made so far in this process.
HOSTLIB_API uint64_t AssertReportCount();

}  // namespace zubcore
