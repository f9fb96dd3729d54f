// Test fixture giving every test a fresh, installed stand-in host, and failing the test when
// it leaves a host handle unreleased, releases one twice or unknown, or does not release each
// suite it acquired exactly once.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ReferenceHost/Suites/Host.h"
#include "ReferenceHost/Sequence/SequenceModel.h"

namespace refhost {

class HostTest : public ::testing::Test {
protected:
    /// Makes and installs `host`.
    void SetUp() override;
    /// Fails the test on any of the host's handle problems, then uninstalls the host. A test
    /// that causes problems on purpose calls host->ResetAccounting() after checking them.
    void TearDown() override;

    /// Loads a JSON document (source name "<test>") and serves it; returns the model.
    std::shared_ptr<const SequenceModel> LoadModelText(const std::string& json);
    /// Loads a JSON document from a file and serves it; returns the model.
    std::shared_ptr<const SequenceModel> LoadModelFile(const std::string& path);

    std::unique_ptr<Host> host;
};

}  // namespace refhost
