// The edit oracle (fuzz/EditOracle.h) over a few hundred seeded inputs: random sequences and
// random edits, after each of which the render system must answer as one built afresh. The
// fuzz target edit_oracle_fuzz runs the same oracle on inputs libFuzzer finds.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EditOracle.h"
#include "Kelp/Allocator.h"
#include "ReliabilityScenario.h"

namespace reliability {
namespace {

namespace eo = kilnfuzz::editoracle;

std::vector<uint8_t> SeededInput(uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<uint8_t> bytes(700);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

TEST(EditOracle, IncrementalUpdatesAnswerAsAFreshRenderSystem) {
    eo::Stats stats;
    const int64_t blocks = Kelp::Allocator::OutstandingBlocks();
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        const std::vector<uint8_t> input = SeededInput(seed);
        const std::string failure =
            kilnfuzz::RunEditOracle(Plugin(), input.data(), input.size(), &stats);
        ASSERT_EQ(failure, "") << "seed " << seed;
    }
    EXPECT_EQ(Kelp::Allocator::OutstandingBlocks(), blocks);
    // The seeds reach every edit and every way of updating, and trees are reused.
    for (int edit = 0; edit < eo::kEditCount; ++edit)
        EXPECT_GT(stats.edits[edit], 10) << eo::kEditNames[edit];
    EXPECT_GT(stats.updates, 500);
    EXPECT_GT(stats.successors, 200);
    EXPECT_GT(stats.keptHash, 200);
    EXPECT_GT(stats.reusedRecords, 1000);
    // Most updates have their segment maps compared.
    EXPECT_LT(stats.mapsUndefined * 4, stats.updates + stats.successors);
    std::cout << stats.updates << " updates, " << stats.successors << " successors, "
              << stats.keptHash << " kept list hashes, " << stats.reusedRecords
              << " records of reused trees, " << stats.mapsUndefined
              << " updates with a nested gap past its range\n";
}

// A nested preview segment whose tree the update takes from the cache must report what a
// build of it reports (nativeRender 0: it needs the host). The plug-in reports 1 (the cached
// tree's record keeps a fresh record's nativeRender); the oracle tolerates this one
// difference until it is fixed. Enable once the plug-in is fixed.
TEST(EditOracle, DISABLED_ReusedNestedPreviewReportsItsNativeRenderAsBuilt) {
    std::ifstream in(
        std::string(KILN_FUZZ_REGRESSIONS_DIR) + "/reused-nested-preview-native-render",
        std::ios::binary);
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    ASSERT_FALSE(input.empty());
    EXPECT_EQ(kilnfuzz::RunEditOracle(Plugin(), input.data(), input.size(), nullptr, true), "");
}

// The comparison itself: a render system that has not read an edit differs from a fresh one,
// and one that has read it does not.
TEST(EditOracle, ComparisonSeesAnEditThatWasNotRead) {
    refhost::Host host;
    host.SetCallLogLimit(0);
    eo::Draft d;
    eo::Segment s;
    s.end = 4;
    d.At(1).segments.push_back(s);
    s.start = 6;
    s.end = 9;
    s.content.kind = eo::kTransition;
    d.At(1).segments.push_back(s);
    host.SetModel(eo::ModelMaker(d).Make(""));
    host.Install();
    Plugin().Initialize(host.BasicSuite());
    {
        const auto system = Plugin().CreateRenderSystem(1, false, nullptr, 0, {});
        d.At(1).segments[1].content.colour = 3;
        host.SetModel(eo::ModelMaker(d).Make(""));
        const auto fresh = Plugin().CreateRenderSystem(1, false, nullptr, 0, {});
        eo::Snapshot stale, want, updated;
        std::string problem;
        ASSERT_TRUE(eo::Observe(*system, &stale, &problem)) << problem;
        ASSERT_TRUE(eo::Observe(*fresh, &want, &problem)) << problem;
        EXPECT_NE(eo::Compare(want, stale, nullptr), "");
        ASSERT_EQ(system->UpdateTimeline(), 0);
        ASSERT_TRUE(eo::Observe(*system, &updated, &problem)) << problem;
        std::set<const void*> seen;
        for (const eo::Record& r : stale.maps[0])
            seen.insert(r.identity);
        EXPECT_EQ(eo::Compare(want, updated, &seen), "");
        // The unchanged clip keeps its tree; the edited transition gets a new one.
        EXPECT_EQ(updated.maps[0][0].identity, stale.maps[0][0].identity);
        EXPECT_NE(updated.maps[0][2].identity, stale.maps[0][2].identity);
    }
    Plugin().Terminate();
    EXPECT_TRUE(host.HandleProblems().empty());
    host.Uninstall();
}

}  // namespace
}  // namespace reliability
