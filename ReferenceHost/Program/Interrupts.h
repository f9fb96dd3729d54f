// Ctrl-C and SIGTERM for long commands: the first signal asks the command to stop (it wraps up:
// summary, handle checks, a playable file), a second one during the wrap-up ends the process at
// once with kExitKilled.
#pragma once

#include <atomic>

namespace refhost::program {

/// Installs the handlers for SIGINT and SIGTERM (once, before any work starts) and clears the
/// flag; the destructor puts the previous handlers back.
class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    /// Set by the first signal; lock-free, so the handler may set it.
    static std::atomic<bool>& Flag();
    /// The signal that set the flag, or 0.
    static int Signal();
};

}  // namespace refhost::program
