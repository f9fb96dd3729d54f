// Trace facility of the core library: categories switched on by a setting, lines to a sink.
#pragma once

#include <cstdint>
#include <functional>

#include "HostLibrariesApi.h"

namespace zubcore {

/// Counts changes to the set of enabled categories. A TraceEnabled answer stays valid until
/// this value moves, so callers may cache it keyed by the count.
HOSTLIB_API uint32_t TraceChangeCount();

/// Whether lines of `category` at `level` are wanted: true when the category is enabled at a
/// level >= `level`. With `includeParents` true, an enabled dotted prefix also counts
/// ("Timeline" enables "Timeline.AddSegments"); "*" enables every category.
HOSTLIB_API bool TraceEnabled(const char* category, int level, bool includeParents);

/// Hands `text` verbatim to the sink (no line end is added; the caller composes the line).
/// Each call reaches the sink whole, never interleaved with another thread's text.
HOSTLIB_API void Trace(const char* text);

/// A small number naming the calling thread, stable for the thread's life (1 for the first
/// thread that asks, then 2, 3, ...).
HOSTLIB_API uint64_t GetCurrentThreadID();

/// The level a category gets when the setting names it without one.
constexpr int kTraceLevelAll = 1000;

/// Enables `category` up to `level` (replacing its previous level). Bumps the change count.
HOSTLIB_API void EnableTrace(const char* category, int level = kTraceLevelAll);
/// Disables `category` (only that exact name). Bumps the change count.
HOSTLIB_API void DisableTrace(const char* category);
/// Replaces the whole enabled set with a setting of the form "Cat[:Level],Cat2,...";
/// blanks around names are ignored, a missing or unreadable level means kTraceLevelAll,
/// an empty text disables everything. The environment variable KILN_TRACE, when set, is
/// applied the same way on first use of the facility. Bumps the change count.
HOSTLIB_API void SetTraceFromText(const char* text);

/// Receives each traced text. An empty sink means the default, standard error.
using TraceSink = std::function<void(const char*)>;
/// Replaces the sink (also used for assertion reports). Calls in progress may still reach
/// the previous sink.
HOSTLIB_API void SetTraceSink(TraceSink sink);

}  // namespace zubcore
