#include "ReferenceHost/Testing/HostFixture.h"

#include <chrono>

#include "ReferenceHost/Render/RenderService.h"

namespace refhost {

void HostTest::SetUp() {
    host = std::make_unique<Host>();
    host->Install();
}

void HostTest::TearDown() {
    // Renders still running would complete after the checks (and dispose into no host): let
    // them finish first, while this host is still installed.
    RenderService* renderer = FindRenderService(*host);
    if (renderer && !renderer->WaitIdle(std::chrono::seconds(30))) {
        ADD_FAILURE() << "stand-in host: renders still running at the end of the test";
    }
    for (const std::string& problem : host->HandleProblems()) {
        ADD_FAILURE() << "stand-in host: " << problem;
    }
    host->Uninstall();
    host.reset();
}

std::shared_ptr<const SequenceModel> HostTest::LoadModelText(const std::string& json) {
    auto model = SequenceModel::LoadText(json, "<test>");
    host->SetModel(model);
    return model;
}

std::shared_ptr<const SequenceModel> HostTest::LoadModelFile(const std::string& path) {
    auto model = SequenceModel::LoadFile(path);
    host->SetModel(model);
    return model;
}

}  // namespace refhost
