// The one place where an exception inside the plug-in becomes a failure the host can read.
// The host calls in through C-style tables and function pointers; an exception (in practice an
// allocation failure) unwinding into its frames would end the host's process. Every call the
// host makes into the plug-in runs its body through one of these, so that it answers with its
// failure value instead; the body's own destructors have released what it took by then.
#pragma once

#include <cstdint>
#include <utility>

#include "HostResults.h"

/// What `body` returns, or `onFailure` when it throws.
template <class Result, class Body>
Result GuardedCall(Result onFailure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return onFailure;
    }
}

/// The status `body` returns, or kResultFailure when it throws.
template <class Body>
int32_t GuardedStatus(Body&& body) noexcept {
    return GuardedCall<int32_t>(kResultFailure, std::forward<Body>(body));
}

/// Runs `body`, for calls that answer nothing; an exception ends it silently.
template <class Body>
void GuardedVoid(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}
