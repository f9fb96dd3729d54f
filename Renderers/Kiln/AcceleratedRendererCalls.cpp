/*
 * Calls the host's accelerated-render suite on behalf of the render nodes. The suite is fetched
 * again for each call, and both it and the slot are checked for null first. Renderers are
 * identified by text towards the host and by Guid towards callers, so the conversions happen here.
 * The handle class ties an opened renderer to a scope: starting and cancelling need an open
 * handle, and the destructor closes it.
 */
#include "Kiln/AcceleratedRendererCalls.h"

#include <cstring>

#include "HostResults.h"
#include "HostSuites/HostSuites.h"
#include "MF/MediaFramework.h"
#include "zubcore/UTF.h"

namespace Kiln {

int32_t GetActiveRendererID(char (&id)[kRendererIDTextSize]) {
    std::memset(id, 0, sizeof id);
    const AcceleratedRenderInvocationSuite* suite = GetAcceleratedRenderInvocationSuite();
    if (!suite || !suite->GetActiveRendererID)
        return kResultFailure;
    const int32_t rc = suite->GetActiveRendererID(id);
    // Index 36 is the last byte, so the text stays terminated even if the host filled all 37.
    id[kRendererIDTextSize - 1] = 0;  // the host's text is 36 characters at most
    return rc;
}

zubcore::Guid GetActiveRendererGuid(int32_t* status) {
    char id[kRendererIDTextSize];
    const int32_t rc = GetActiveRendererID(id);
    if (status)
        *status = rc;
    // Parses whatever text is in the buffer, whatever the status; with no suite that is 37 zero
    // bytes. Callers who must tell a failure apart need `status`.
    return zubcore::Guid::StringToGUID(id, kRendererIDTextSize - 1);
}

std::string GetRendererDisplayName(const char (&id)[kRendererIDTextSize]) {
    const AcceleratedRenderInvocationSuite* suite = GetAcceleratedRenderInvocationSuite();
    if (!suite || !suite->GetRendererName)
        return std::string();
    char16_t name[kRendererNameLength] = {};
    suite->GetRendererName(id, name);
    if (name[0] == 0)
        return std::string();
    // Converts the whole fixed array, then cuts at the first zero. Without a zero, find gives npos
    // and substr keeps everything, so an unterminated name is never read past its end.
    const std::string utf8 = zubcore::UTF16to8(name, kRendererNameLength);
    return utf8.substr(0, utf8.find('\0'));
}

AcceleratedRendererHandle::AcceleratedRendererHandle(const zubcore::Guid& renderer,
                                                     int32_t requestRenderID) {
    if (renderer.IsNull())
        return;
    const AcceleratedRenderInvocationSuite* suite = GetAcceleratedRenderInvocationSuite();
    if (!suite || !suite->OpenRenderer)
        return;
    char pluginID[kRendererIDTextSize] = {};
    MF::GuidToPluginID(renderer, pluginID);
    uint32_t handle = 0;
    // Only negative statuses count as refusal.
    if (suite->OpenRenderer(pluginID, static_cast<uint32_t>(requestRenderID), 1, &handle) < 0)
        return;
    handle_ = handle;
    // A separate flag marks success, so a handle value of 0 is still used and closed.
    open_ = true;
}

AcceleratedRendererHandle::~AcceleratedRendererHandle() {
    if (!open_)
        return;
    const AcceleratedRenderInvocationSuite* suite = GetAcceleratedRenderInvocationSuite();
    if (suite && suite->CloseRenderer)
        suite->CloseRenderer(handle_);
}

int32_t AcceleratedRendererHandle::StartRender(AcceleratedRenderRecord* record) const {
    const AcceleratedRenderInvocationSuite* suite = GetAcceleratedRenderInvocationSuite();
    if (!open_ || !suite || !suite->StartRender)
        return kResultFailure;
    // The frame buffer it delivers goes back through the QPix suite, also when the completion
    // comes after the last Terminate (when no suite can be acquired): have it first.
    if (!GetQPixSuite())
        return kResultFailure;
    return suite->StartRender(handle_, record);
}

void AcceleratedRendererHandle::CancelRender(uint32_t renderID) const {
    const AcceleratedRenderInvocationSuite* suite = GetAcceleratedRenderInvocationSuite();
    if (open_ && suite && suite->CancelRender)
        suite->CancelRender(handle_, renderID);
}

}  // namespace Kiln
