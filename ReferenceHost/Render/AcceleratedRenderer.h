// The stand-in host's accelerated renderer behind the accelerated render invocation suite:
// which renderer is active, the renderer handles the plug-in opens, and its renders, which
// go through the render service's job queue (they are not filed in the frame cache).
//
// Every function is safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "AcceleratedRenderInvocationSuite.h"

namespace refhost {

class Host;
class RenderControls;
class RenderJobQueue;

class AcceleratedRenderer {
public:
    /// Renders go to `queue`; refusals come from `controls`.
    AcceleratedRenderer(RenderJobQueue& queue, RenderControls& controls);
    AcceleratedRenderer(const AcceleratedRenderer&) = delete;
    AcceleratedRenderer& operator=(const AcceleratedRenderer&) = delete;

    /// Makes a renderer active: `rendererIDText` is 36 characters of GUID text (not all zero;
    /// throws std::invalid_argument otherwise), `name` its display name.
    void SetActive(const std::string& rendererIDText, const std::u16string& name);
    /// Makes no renderer active; open handles stay usable.
    void ClearActive();

    /// Slot 0.
    int32_t GetActiveRendererID(char* rendererID);
    /// Slot 7.
    int32_t GetRendererName(const char* rendererID, char16_t* name);
    /// Slot 1.
    int32_t Open(Host& host, const char* pluginID, uint32_t* handle);
    /// Slot 2.
    int32_t Close(Host& host, uint32_t handle);
    /// Slot 3; `supported` are the host pixel-format codes renders may use.
    int32_t Start(Host& host, uint32_t handle, AcceleratedRenderRecord* record,
                  const std::vector<uint32_t>& supported);
    /// Slot 4.
    int32_t Cancel(Host& host, uint32_t handle, uint32_t renderID);

private:
    RenderJobQueue& queue_;
    RenderControls& controls_;

    mutable std::mutex mutex_;
    bool active_ = false;
    std::string id_;
    std::u16string name_;
};

}  // namespace refhost
