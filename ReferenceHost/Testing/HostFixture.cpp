#include "ReferenceHost/Testing/HostFixture.h"

namespace refhost {

void HostTest::SetUp() {
    host = std::make_unique<Host>();
    host->Install();
}

void HostTest::TearDown() {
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
