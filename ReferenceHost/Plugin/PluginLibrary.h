// The plug-in as the host sees it: a shared library with three entry points found by their
// decorated names.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "RenderSystem.h"
#include "SPBasicSuite.h"

namespace refhost {

/// The plug-in file or one of its entry points is missing; what() names the file, the
/// symbol when one is missing, and the loader's reason.
class PluginLoadError : public std::runtime_error {
public:
    explicit PluginLoadError(const std::string& message) : std::runtime_error(message) {}
};

class PluginLibrary {
public:
    /// Decorated names of the entry points, in the order Initialize, CreateRenderSystem,
    /// Terminate.
    static const char* const kInitializeSymbol;
    static const char* const kCreateRenderSystemSymbol;
    static const char* const kTerminateSymbol;

    /// Loads the library and finds all three entry points; throws PluginLoadError. The
    /// library stays loaded for the rest of the process, as a host keeps a plug-in: there is
    /// no unloading. The plug-in's objects the host holds (render systems, nodes, frames)
    /// carry its code, and no host can know the last of them is gone; C++ libraries often
    /// cannot be unloaded at all (unique symbols). Loading the same file again gives the
    /// same library.
    explicit PluginLibrary(const std::string& path);

    const std::string& Path() const { return path_; }
    /// The decorated names found, in the order above.
    std::vector<std::string> EntryPointNames() const;

    void Initialize(SPBasicSuite* basic) const;
    boost::shared_ptr<RenderSystem> CreateRenderSystem(
        int timelineID, bool alternateAcquire, const char* acquireQualifier,
        unsigned int sequenceCodec, const boost::shared_ptr<RenderSystem>& previous) const;
    void Terminate() const;

private:
    using InitializeFunction = void (*)(SPBasicSuite*);
    using CreateRenderSystemFunction = boost::shared_ptr<RenderSystem> (*)(
        int, bool, const char*, unsigned int, const boost::shared_ptr<RenderSystem>&);
    using TerminateFunction = void (*)();

    std::string path_;
    InitializeFunction initialize_ = nullptr;
    CreateRenderSystemFunction createRenderSystem_ = nullptr;
    TerminateFunction terminate_ = nullptr;
};

}  // namespace refhost
