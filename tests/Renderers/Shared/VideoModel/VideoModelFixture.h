// A fresh stand-in host per test with the plug-in's suite registry started on it, and helpers
// to turn named model nodes into VideoNodes and to read the host's call log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "ReferenceHost/Testing/HostFixture.h"
#include "Kiln/SuiteRegistry.h"
#include "VideoModel/VideoNode.h"
#include "VideoModel/VideoNodeBuilder.h"

namespace videomodeltest {

constexpr const char kSegments[] = "Vellum Video Segment Suite";
constexpr const char kMemory[] = "Quarry Memory Manager Suite";

class VideoModelTest : public refhost::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        Kiln::SuiteRegistry::Initialize(host->BasicSuite());
    }
    void TearDown() override {
        Kiln::SuiteRegistry::Terminate();
        HostTest::TearDown();
    }

    /// The VideoNode of a fresh ID for the model node `name`, on timeline 1.
    boost::shared_ptr<VideoNode> Node(const std::string& name, int64_t timeOffset = 0) {
        return CreateVideoNode(1, host->IssueNodeID(name), timeOffset);
    }

    /// Keys asked for through segment-suite slot 15, in call order.
    std::vector<std::string> KeysAsked() const {
        std::vector<std::string> keys;
        for (const refhost::CallRecord& call : host->CallLog()) {
            if (call.suite != kSegments || call.slot != 15)
                continue;
            const size_t at = call.detail.find("key=");
            keys.push_back(at == std::string::npos ? call.detail : call.detail.substr(at + 4));
        }
        return keys;
    }

    /// Calls of segment-suite `slot` whose detail names `nodeID` ("node=<id>" exactly).
    size_t CallsOnNode(int slot, uint32_t nodeID) const {
        const std::string tag = "node=" + std::to_string(nodeID);
        size_t n = 0;
        for (const refhost::CallRecord& call : host->CallLog()) {
            if (call.suite != kSegments || call.slot != slot)
                continue;
            const std::string& d = call.detail;
            const size_t at = d.find(tag);
            if (at != std::string::npos &&
                (at + tag.size() == d.size() || d[at + tag.size()] == ' ')) {
                ++n;
            }
        }
        return n;
    }
};

}  // namespace videomodeltest
