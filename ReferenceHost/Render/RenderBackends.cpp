/*
 * Connects the host's suite backends to one RenderService. MakeRenderBackends creates the service
 * and four thin adapters that share ownership of it, each forwarding its suite's calls and
 * returning the service's status unchanged. FindRenderService and RenderServiceOf go the other
 * way, from a host back to the service, by recognising the render adapter's type.
 */
#include "ReferenceHost/Render/RenderBackends.h"

#include <memory>
#include <stdexcept>

#include "ReferenceHost/Suites/Host.h"
#include "ReferenceHost/Render/RenderService.h"

namespace refhost {

namespace {

// Besides forwarding, this adapter is the way back to the service: FindRenderService looks for
// this type in the host, so a host with another render backend has no service to find.
class ServiceRenderBackend : public RenderSuiteBackend {
public:
    explicit ServiceRenderBackend(std::shared_ptr<RenderService> service)
        : service_(std::move(service)) {}
    // The reference does not extend the service's life; it is valid while at least one adapter
    // still holds the service.
    RenderService& Service() { return *service_; }

    int32_t CancelRender(Host&, uint32_t renderID) override {
        return service_->CancelRender(renderID);
    }
    int32_t StartNodeRender(Host& host, const NodeRenderStart& start) override {
        return service_->StartNodeRender(host, start);
    }
    int32_t StartOperatorRender(Host& host, const OperatorRenderStart& start) override {
        return service_->StartOperatorRender(host, start);
    }

private:
    std::shared_ptr<RenderService> service_;
};

// Drops the arguments the service does not take: the host for the two ID and name queries, and
// OpenRenderer's two unnamed numbers, which therefore have no effect on the result.
class ServiceAcceleratedBackend : public AcceleratedRenderBackend {
public:
    explicit ServiceAcceleratedBackend(std::shared_ptr<RenderService> service)
        : service_(std::move(service)) {}

    int32_t GetActiveRendererID(Host&, char* rendererID) override {
        return service_->GetActiveRendererID(rendererID);
    }
    int32_t OpenRenderer(Host& host, const char* pluginID, uint32_t, int32_t,
                         uint32_t* handle) override {
        return service_->OpenRenderer(host, pluginID, handle);
    }
    int32_t CloseRenderer(Host& host, uint32_t handle) override {
        return service_->CloseRenderer(host, handle);
    }
    int32_t StartRender(Host& host, uint32_t handle, AcceleratedRenderRecord* record) override {
        return service_->StartAcceleratedRender(host, handle, record);
    }
    int32_t CancelRender(Host& host, uint32_t handle, uint32_t renderID) override {
        return service_->CancelAcceleratedRender(host, handle, renderID);
    }
    int32_t GetRendererName(Host&, const char* rendererID, char16_t* name) override {
        return service_->GetRendererName(rendererID, name);
    }

private:
    std::shared_ptr<RenderService> service_;
};

// Disposal goes to the same service that the render and cache adapters use, so they all work on
// one set of state.
class ServiceQPixBackend : public QPixBackend {
public:
    explicit ServiceQPixBackend(std::shared_ptr<RenderService> service)
        : service_(std::move(service)) {}
    int32_t Dispose(Host& host, QPixHandle frame) override {
        return service_->Dispose(host, frame);
    }

private:
    std::shared_ptr<RenderService> service_;
};

class ServiceQPixCacheBackend : public QPixCacheBackend {
public:
    explicit ServiceQPixCacheBackend(std::shared_ptr<RenderService> service)
        : service_(std::move(service)) {}
    int32_t FindFrame(Host& host, const char* frameKeyText, QPixHandle* frame) override {
        return service_->FindFrame(host, frameKeyText, frame);
    }

private:
    std::shared_ptr<RenderService> service_;
};

}  // namespace

SuiteBackends MakeRenderBackends() {
    // One service for all four adapters. If each made its own, they would share no state, and
    // FindRenderService would reach only the render adapter's. The service is destroyed with the
    // last adapter that holds it.
    auto service = std::make_shared<RenderService>();
    SuiteBackends backends;
    backends.render = std::make_unique<ServiceRenderBackend>(service);
    backends.accelerated = std::make_unique<ServiceAcceleratedBackend>(service);
    backends.qpix = std::make_unique<ServiceQPixBackend>(service);
    backends.qpixCache = std::make_unique<ServiceQPixCacheBackend>(service);
    return backends;
}

RenderService* FindRenderService(Host& host) {
    // Casting a pointer gives null for a foreign backend, where casting the reference would throw
    // std::bad_cast.
    auto* backend = dynamic_cast<ServiceRenderBackend*>(&host.RenderBackend());
    return backend ? &backend->Service() : nullptr;
}

// For callers that cannot go on without the service: a host with a different render backend is a
// programming error here and throws, while FindRenderService lets the caller test for null.
RenderService& RenderServiceOf(Host& host) {
    RenderService* service = FindRenderService(host);
    if (service == nullptr) {
        throw std::logic_error("the host's render backend is not the stand-in renderer");
    }
    return *service;
}

}  // namespace refhost
