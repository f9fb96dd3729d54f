// Wrappers of the "Vellum Accelerated Render Invocation Suite" calls. A missing suite reads
// as a refusal (kResultFailure), so callers fall back to the software path.
#pragma once

#include <cstdint>
#include <string>

#include "AcceleratedRenderInvocationSuite.h"
#include "zubcore/Guid.h"

namespace Kiln {

/// Size of a renderer identifier text: 36 characters of GUID and a terminating zero.
constexpr int kRendererIDTextSize = 37;

/// Slot 0: writes the active renderer's identifier text into a zeroed `id`; the host's
/// status.
int32_t GetActiveRendererID(char (&id)[kRendererIDTextSize]);

/// The active renderer as a Guid, all zero when none is active or the host cannot say.
/// `status` (optional) receives the host's status.
zubcore::Guid GetActiveRendererGuid(int32_t* status = nullptr);

/// Slot 7: the display name of renderer `id` in UTF-8, "" when the host gives none.
std::string GetRendererDisplayName(const char (&id)[kRendererIDTextSize]);

/// A renderer handle opened for one operation (slot 1) and closed (slot 2) when the object
/// ends. An all-zero renderer, or a refusal, gives no handle and makes no close call.
class AcceleratedRendererHandle {
public:
    AcceleratedRendererHandle(const zubcore::Guid& renderer, int32_t requestRenderID);
    ~AcceleratedRendererHandle();
    AcceleratedRendererHandle(const AcceleratedRendererHandle&) = delete;
    AcceleratedRendererHandle& operator=(const AcceleratedRendererHandle&) = delete;

    /// Whether the host opened a handle.
    bool IsOpen() const { return open_; }
    /// Slot 3: starts a render; the host's status. The record receives the render ID.
    int32_t StartRender(AcceleratedRenderRecord* record) const;
    /// Slot 4: cancels a render; the host's answer is not examined.
    void CancelRender(uint32_t renderID) const;

private:
    uint32_t handle_ = 0;
    bool open_ = false;
};

}  // namespace Kiln
