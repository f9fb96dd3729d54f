/*
 * Turns SIGINT and SIGTERM into a flag that long-running code polls. The state is process-wide
 * because a signal handler gets no context pointer.
 */
#include "ReferenceHost/Program/Interrupts.h"

#include <csignal>
#include <cstdlib>

#include "ReferenceHost/Program/ProgramError.h"

namespace refhost::program {
namespace {

std::atomic<bool> gStop{false};
std::atomic<int> gSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

extern "C" void OnStopSignal(int signal) {
    // A second signal means the user will not wait for the wrap-up.
    if (gStop.exchange(true))
        std::_Exit(kExitKilled);
    gSignal.store(signal);
}

using Handler = void (*)(int);
Handler gPreviousInt = SIG_DFL;
Handler gPreviousTerm = SIG_DFL;

}  // namespace

InterruptScope::InterruptScope() {
    // Cleared before the handlers go in, so a signal that arrives right after installation is not
    // wiped out.
    gStop.store(false);
    gSignal.store(0);
    gPreviousInt = std::signal(SIGINT, OnStopSignal);
    gPreviousTerm = std::signal(SIGTERM, OnStopSignal);
}

InterruptScope::~InterruptScope() {
    // SIG_ERR only reports that std::signal failed and is no handler to reinstall, so the default
    // takes its place.
    std::signal(SIGINT, gPreviousInt == SIG_ERR ? SIG_DFL : gPreviousInt);
    std::signal(SIGTERM, gPreviousTerm == SIG_ERR ? SIG_DFL : gPreviousTerm);
}

std::atomic<bool>& InterruptScope::Flag() {
    return gStop;
}

int InterruptScope::Signal() {
    return gSignal.load();
}

}  // namespace refhost::program
