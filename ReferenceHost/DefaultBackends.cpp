// The failing backends every host starts with until the render side of the stand-in host
// provides real ones (see SuiteBackends.h).
#include "HostResults.h"
#include "ReferenceHost/SuiteBackends.h"

namespace refhost {

// The parameters are unnamed because none is read; an id is not looked up, so a known and an
// unknown one get the same answer.
int32_t RenderSuiteBackend::CancelRender(Host&, uint32_t) { return kResultFailure; }

// Nothing is started: the completion function is not called and nothing is written through the
// last pointer. A caller must check the result before it uses that value or waits for a
// completion.
int32_t RenderSuiteBackend::StartNodeRender(Host&, int32_t, uint32_t, int64_t, int64_t, int64_t,
                                            int32_t, int32_t, uint32_t, uint32_t,
                                            const FrameFormatDescriptor*,
                                            const RenderOptionsRecord*,
                                            HostRenderCompletionFunction, void*, int32_t,
                                            uint32_t*) {
    return kResultFailure;
}

int32_t RenderSuiteBackend::StartOperatorRender(Host&, int32_t, uint32_t, int32_t, int32_t,
                                                int64_t, int64_t, int64_t, int32_t, int32_t,
                                                uint32_t, uint32_t, int64_t,
                                                const FrameFormatDescriptor*,
                                                const RenderOptionsRecord*,
                                                HostRenderCompletionFunction, void*, int32_t,
                                                uint32_t*) {
    return kResultFailure;
}

// The character buffer is left as the caller passed it, without even a terminator.
int32_t AcceleratedRenderBackend::GetActiveRendererID(Host&, char*) { return kResultFailure; }
int32_t AcceleratedRenderBackend::OpenRenderer(Host&, const char*, uint32_t, int32_t, uint32_t*) {
    return kResultFailure;
}
int32_t AcceleratedRenderBackend::CloseRenderer(Host&, uint32_t) { return kResultFailure; }
// The record is neither read nor filled in.
int32_t AcceleratedRenderBackend::StartRender(Host&, uint32_t, AcceleratedRenderRecord*) {
    return kResultFailure;
}
int32_t AcceleratedRenderBackend::CancelRender(Host&, uint32_t, uint32_t) {
    return kResultFailure;
}
int32_t AcceleratedRenderBackend::GetRendererName(Host&, const char*, char16_t*) {
    return kResultFailure;
}

// The handle is not touched, so a failed call has released nothing.
int32_t QPixBackend::Dispose(Host&, QPixHandle) { return kResultFailure; }

int32_t QPixCacheBackend::FindFrame(Host&, const char*, QPixHandle*) { return kResultFailure; }

// Creates the classes above themselves, so a call through any of the four pointers set here finds
// an object and gets kResultFailure instead of hitting a null pointer. Each call makes new
// objects, owned by the returned struct.
SuiteBackends MakeDefaultBackends() {
    SuiteBackends backends;
    backends.render = std::make_unique<RenderSuiteBackend>();
    backends.accelerated = std::make_unique<AcceleratedRenderBackend>();
    backends.qpix = std::make_unique<QPixBackend>();
    backends.qpixCache = std::make_unique<QPixCacheBackend>();
    return backends;
}

}  // namespace refhost
