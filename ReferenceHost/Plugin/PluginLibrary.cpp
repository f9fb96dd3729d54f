/*
 * Loads a plug-in once and calls it through stored pointers. The constructor opens the library and
 * resolves the three entry points, and the other methods forward to them. A failed step throws, so
 * no finished object holds a null pointer.
 */
#include "ReferenceHost/Plugin/PluginLibrary.h"

#include "ReferenceHost/Plugin/DynamicLibrary.h"

namespace refhost {

// The mangled names spell out the parameter types, so changing an entry point's parameters means
// changing its string here too.
const char* const PluginLibrary::kInitializeSymbol = "_ZN4Kiln10InitializeEP12SPBasicSuite";
const char* const PluginLibrary::kCreateRenderSystemSymbol =
    "_ZN4Kiln18CreateRenderSystemEibPKcjRKN5boost10shared_ptrI12RenderSystemEE";
const char* const PluginLibrary::kTerminateSymbol = "_ZN4Kiln9TerminateEv";

PluginLibrary::PluginLibrary(const std::string& path) : path_(path) {
    std::string error;
    void* library = OpenLibrary(path, &error);
    if (library == nullptr) {
        throw PluginLoadError("cannot load the plug-in \"" + path + "\": " + error);
    }
    // Shares `library` and `error` with the constructor, so the exception carries the loader's
    // reason for this symbol.
    const auto find = [&](const char* symbol) {
        void* address = FindSymbol(library, symbol, &error);
        if (address == nullptr) {
            throw PluginLoadError("the plug-in \"" + path + "\" has no entry point " + symbol +
                                  ": " + error);
        }
        return address;
    };
    // The casts are unchecked. A mangled name omits the return type, so a different one would
    // still be found and then called wrongly.
    initialize_ = reinterpret_cast<InitializeFunction>(find(kInitializeSymbol));
    createRenderSystem_ =
        reinterpret_cast<CreateRenderSystemFunction>(find(kCreateRenderSystemSymbol));
    terminate_ = reinterpret_cast<TerminateFunction>(find(kTerminateSymbol));
}

std::vector<std::string> PluginLibrary::EntryPointNames() const {
    return {kInitializeSymbol, kCreateRenderSystemSymbol, kTerminateSymbol};
}

void PluginLibrary::Initialize(SPBasicSuite* basic) const {
    initialize_(basic);
}

boost::shared_ptr<RenderSystem> PluginLibrary::CreateRenderSystem(
    int timelineID, bool alternateAcquire, const char* acquireQualifier, unsigned int sequenceCodec,
    const boost::shared_ptr<RenderSystem>& previous) const {
    return createRenderSystem_(timelineID, alternateAcquire, acquireQualifier, sequenceCodec,
                               previous);
}

void PluginLibrary::Terminate() const {
    terminate_();
}

}  // namespace refhost
