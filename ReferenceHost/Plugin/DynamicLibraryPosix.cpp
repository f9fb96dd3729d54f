/*
 * Loads libraries and finds symbols through dlopen and dlsym, and reads the program's path from
 * /proc.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "ReferenceHost/Plugin/DynamicLibrary.h"

namespace refhost {

void* OpenLibrary(const std::string& path, std::string* error) {
    // RTLD_LOCAL keeps the plug-in's own symbols from resolving the host's, as a host would.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && error) {
        const char* reason = dlerror();
        *error = reason ? reason : "unknown loader error";
    }
    return library;
}

void* FindSymbol(void* library, const char* symbol, std::string* error) {
    // Clears any older message, so that the dlerror below reports on this lookup alone; a symbol
    // whose value is null leaves none.
    dlerror();
    void* address = dlsym(library, symbol);
    if (address == nullptr && error) {
        const char* reason = dlerror();
        *error = reason ? reason : "the symbol is null";
    }
    return address;
}

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink adds no terminating zero, so the length must come from n.
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace refhost
