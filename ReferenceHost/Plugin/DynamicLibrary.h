// Opening a shared library and looking symbols up in it; the one place that talks to the
// platform's loader.
#pragma once

#include <string>

namespace refhost {

/// Opens the library at `path` and keeps it open for the rest of the process. Returns null and
/// sets *error on failure.
void* OpenLibrary(const std::string& path, std::string* error);
/// The address of `symbol` in `library`, or null (and *error set).
void* FindSymbol(void* library, const char* symbol, std::string* error);
/// The running program's own file, with '/' between folders; empty if the platform cannot say.
std::string ExecutablePath();

}  // namespace refhost
