// Per-host implementations of the suite slots that render frames: the render suite's slots 9,
// 14 and 16, the accelerated renderer, the QPix suite and the QPix cache. The static suite
// tables log each call and apply the host's faults first, then hand the call to the installed
// host's backend. The base classes answer kResultFailure for every slot.
//
// Adding an implementation: derive from the backend in a ReferenceHost/Render/ file (list it
// in ReferenceHost/Render/CMakeLists.txt), and return it from MakeDefaultBackends()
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

/// The arguments of render-suite slot 14, unpacked by the suite table.
struct NodeRenderStart {
    int32_t requestRenderID = 0;
    uint32_t nodeID = 0;
    int64_t time = 0;
    int64_t segmentTime = 0;
    int64_t frameDuration = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t parNumerator = 0;
    uint32_t parDenominator = 0;
    const FrameFormatDescriptor* format = nullptr;
    const RenderOptionsRecord* options = nullptr;
    HostRenderCompletionFunction completion = nullptr;
    void* context = nullptr;
    int32_t hostFlag = 0;
    uint32_t* renderID = nullptr;  ///< receives the render ID
};

/// The arguments of render-suite slot 16: slot 14's for the effect operator at
/// `operatorPosition` (index + 1) of `ownerNodeID`, with two values the plug-in passes as 0.
struct OperatorRenderStart {
    int32_t requestRenderID = 0;
    uint32_t ownerNodeID = 0;
    int32_t reserved32 = 0;  ///< 0 from the plug-in
    int32_t operatorPosition = 0;
    int64_t time = 0;
    int64_t segmentTime = 0;
    int64_t frameDuration = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t parNumerator = 0;
    uint32_t parDenominator = 0;
    int64_t reserved64 = 0;  ///< 0 from the plug-in
    const FrameFormatDescriptor* format = nullptr;
    const RenderOptionsRecord* options = nullptr;
    HostRenderCompletionFunction completion = nullptr;
    void* context = nullptr;
    int32_t hostFlag = 0;
    uint32_t* renderID = nullptr;  ///< receives the render ID
};

/// Render suite slots 9, 14 and 16 (slots 15 and 17 are the host's hash queries). Called
/// concurrently from any thread.
class RenderSuiteBackend {
public:
    virtual ~RenderSuiteBackend() = default;
    /// Slot 9.
    virtual int32_t CancelRender(Host& host, uint32_t renderID);
    /// Slot 14.
    virtual int32_t StartNodeRender(Host& host, const NodeRenderStart& start);
    /// Slot 16.
    virtual int32_t StartOperatorRender(Host& host, const OperatorRenderStart& start);
};

/// The accelerated render invocation suite, slots 0 to 4 and 7.
class AcceleratedRenderBackend {
public:
    virtual ~AcceleratedRenderBackend() = default;
    virtual int32_t GetActiveRendererID(Host& host, char* rendererID);
    virtual int32_t OpenRenderer(Host& host, const char* pluginID, uint32_t requestRenderID,
                                 int32_t reservedOne, uint32_t* handle);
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
