// Per-host implementations of the suite slots that render frames: the render suite's slots 9,
// 14 and 16, the accelerated renderer, the QPix suite and the QPix cache. The static suite
// tables log each call and apply the host's faults first, then hand the call to the installed
// host's backend. The base classes answer kResultFailure for every slot.
//
// Adding an implementation: derive from the backend in a ReferenceHost/Render*.cpp file (list
// it in ReferenceHost/render.cmake), and return it from MakeDefaultBackends()
// (DefaultBackends.cpp) so that every new Host, the test fixture's included, starts with it;
// or give one host its own with Host::SetBackends(). Handles the backend hands out (render
// IDs, frame buffers, renderer handles) go through Host::Handles() so that the fixture reports
// leaks and double releases.
#pragma once

#include <cstdint>
#include <memory>

#include "AcceleratedRenderInvocationSuite.h"
#include "QPix.h"
#include "VideoSegmentRenderSuite.h"

namespace refhost {

class Host;

/// Render suite slots 9, 14 and 16 (slots 15 and 17 are the host's hash queries). Called
/// concurrently from any thread.
class RenderSuiteBackend {
public:
    virtual ~RenderSuiteBackend() = default;
    /// Slot 9.
    virtual int32_t CancelRender(Host& host, uint32_t renderID);
    /// Slot 14.
    virtual int32_t StartNodeRender(Host& host, int32_t requestRenderID, uint32_t nodeID,
                                    int64_t time, int64_t segmentTime, int64_t frameDuration,
                                    int32_t width, int32_t height, uint32_t parNumerator,
                                    uint32_t parDenominator, const FrameFormatDescriptor* format,
                                    const RenderOptionsRecord* options,
                                    HostRenderCompletionFunction completion, void* context,
                                    int32_t hostFlag, uint32_t* renderID);
    /// Slot 16.
    virtual int32_t StartOperatorRender(Host& host, int32_t requestRenderID, uint32_t ownerNodeID,
                                        int32_t zero, int32_t operatorPosition, int64_t time,
                                        int64_t segmentTime, int64_t frameDuration, int32_t width,
                                        int32_t height, uint32_t parNumerator,
                                        uint32_t parDenominator, int64_t zero64,
                                        const FrameFormatDescriptor* format,
                                        const RenderOptionsRecord* options,
                                        HostRenderCompletionFunction completion, void* context,
                                        int32_t hostFlag, uint32_t* renderID);
};

/// The accelerated render invocation suite, slots 0 to 4 and 7.
class AcceleratedRenderBackend {
public:
    virtual ~AcceleratedRenderBackend() = default;
    virtual int32_t GetActiveRendererID(Host& host, char* rendererID);
    virtual int32_t OpenRenderer(Host& host, const char* pluginID, uint32_t requestRenderID,
                                 int32_t one, uint32_t* handle);
    virtual int32_t CloseRenderer(Host& host, uint32_t handle);
    virtual int32_t StartRender(Host& host, uint32_t handle, AcceleratedRenderRecord* record);
    virtual int32_t CancelRender(Host& host, uint32_t handle, uint32_t renderID);
    virtual int32_t GetRendererName(Host& host, const char* rendererID, char16_t* name);
};

/// The QPix suite, slot 0.
class QPixBackend {
public:
    virtual ~QPixBackend() = default;
    virtual int32_t Dispose(Host& host, QPixHandle frame);
};

/// The QPix cache suite, slot 5.
class QPixCacheBackend {
public:
    virtual ~QPixCacheBackend() = default;
    virtual int32_t FindFrame(Host& host, const char* frameKeyText, QPixHandle* frame);
};

/// One host's set of backends; none is ever null once handed to a Host.
struct SuiteBackends {
    std::unique_ptr<RenderSuiteBackend> render;
    std::unique_ptr<AcceleratedRenderBackend> accelerated;
    std::unique_ptr<QPixBackend> qpix;
    std::unique_ptr<QPixCacheBackend> qpixCache;
};

/// The backends a new Host starts with.
SuiteBackends MakeDefaultBackends();

}  // namespace refhost
