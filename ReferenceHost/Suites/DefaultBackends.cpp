// The base backends fail every call; every host starts with the renderer's (RenderBackends.h).
#include "HostResults.h"
#include "ReferenceHost/Render/RenderBackends.h"
#include "ReferenceHost/Suites/SuiteBackends.h"

namespace refhost {

// The arguments are ignored, so a render ID that was never issued gets the same failure as a live
// one.
int32_t RenderSuiteBackend::CancelRender(Host&, uint32_t) {
    return kResultFailure;
}

int32_t RenderSuiteBackend::StartNodeRender(Host&, const NodeRenderStart&) {
    return kResultFailure;
}

int32_t RenderSuiteBackend::StartOperatorRender(Host&, const OperatorRenderStart&) {
    return kResultFailure;
}

// Like the other bodies here that take output pointers, this returns without writing through them.
// A caller has to check the result first, because its buffer or handle still holds whatever was
// there before the call.
int32_t AcceleratedRenderBackend::GetActiveRendererID(Host&, char*) {
    return kResultFailure;
}
int32_t AcceleratedRenderBackend::OpenRenderer(Host&, const char*, uint32_t, int32_t, uint32_t*) {
    return kResultFailure;
}
int32_t AcceleratedRenderBackend::CloseRenderer(Host&, uint32_t) {
    return kResultFailure;
}
int32_t AcceleratedRenderBackend::StartRender(Host&, uint32_t, AcceleratedRenderRecord*) {
    return kResultFailure;
}
int32_t AcceleratedRenderBackend::CancelRender(Host&, uint32_t, uint32_t) {
    return kResultFailure;
}
int32_t AcceleratedRenderBackend::GetRendererName(Host&, const char*, char16_t*) {
    return kResultFailure;
}

int32_t QPixBackend::Dispose(Host&, QPixHandle) {
    return kResultFailure;
}

int32_t QPixCacheBackend::FindFrame(Host&, const char*, QPixHandle*) {
    return kResultFailure;
}

// Hands back the renderer's set unchanged, so a host that wants different behaviour replaces
// entries in the returned value.
SuiteBackends MakeDefaultBackends() {
    return MakeRenderBackends();
}

}  // namespace refhost
