// The six accessors of a plug-in that has never been initialised. Their caches outlive
// Terminate, so this file must stay the only test of its executable.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostSuites/HostSuites.h"
#include "RecordingBasicSuite.h"
#include "Kiln/SuiteRegistry.h"

namespace registrytest {
namespace {

struct AccessorCase {
    const char* name;
    int32_t version;
    const void* (*get)();
};

const AccessorCase kAccessors[] = {
    {"Vellum Video Segment Suite", 6,
     [] { return static_cast<const void*>(GetVideoSegmentSuite()); }},
    {"Vellum Video Segment Render Suite", 5,
     [] { return static_cast<const void*>(GetVideoSegmentRenderSuite()); }},
    {"Vellum Accelerated Render Invocation Suite", 3,
     [] { return static_cast<const void*>(GetAcceleratedRenderInvocationSuite()); }},
    {"Quarry QPix Suite", 1, [] { return static_cast<const void*>(GetQPixSuite()); }},
    {"Quarry QPix Cache Suite", 6, [] { return static_cast<const void*>(GetQPixCacheSuite()); }},
    {"Quarry Memory Manager Suite", 4,
     [] { return static_cast<const void*>(GetMemoryManagerSuite()); }},
};

TEST(FreshProcessAccessors, NullBeforeInitializeThenEachSuiteOnceByNameAndVersion) {
    RecordingBasicSuite host(1);

    // Before Initialize: null, and nothing is recorded (the Terminate below releases only
    // what is acquired after Initialize).
    for (const AccessorCase& accessor : kAccessors) {
        EXPECT_EQ(accessor.get(), nullptr) << accessor.name;
    }

    Kiln::SuiteRegistry::Initialize(host.Basic());
    std::vector<std::string> expected;
    for (const AccessorCase& accessor : kAccessors) {
        const auto* table = static_cast<const FakeTable*>(accessor.get());
        ASSERT_NE(table, nullptr) << accessor.name;
        EXPECT_EQ(std::string(table->name), accessor.name);
        EXPECT_EQ(table->version, accessor.version);
        EXPECT_EQ(accessor.get(), table) << "second call answers from the cache";
        expected.push_back(RecordingBasicSuite::Entry('+', accessor.name, accessor.version));
    }
    Kiln::SuiteRegistry::Terminate();

    const std::vector<std::string> log = host.Log();
    ASSERT_EQ(log.size(), 2 * expected.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 6), expected);
    // Releases come in key (address) order, which the test cannot predict: compare as sets.
    std::multiset<std::string> releases(log.begin() + 6, log.end());
    std::multiset<std::string> expectedReleases;
    for (const AccessorCase& accessor : kAccessors) {
        expectedReleases.insert(RecordingBasicSuite::Entry('-', accessor.name, accessor.version));
    }
    EXPECT_EQ(releases, expectedReleases);
}

}  // namespace
}  // namespace registrytest
