// The play soak: kiln-host play of the demo on every core for a bounded time, with requests
// withdrawn at random, host renders failing (half of them handing a frame over anyway) or
// succeeding without a frame, late deliveries and the render system replaced mid-play, in
// rounds that cycle through what a cancelled host render does. Each round is a whole program
// run, and its own checks must pass: no sanitizer report, every host handle and frame buffer
// back, no frame alive afterwards, no frame lost beyond what the faults explain.
// KILN_SOAK_SECONDS sets the whole duration (default 3).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "InProcessProgram.h"

namespace refhost::program {
namespace {

double SoakSeconds() {
    const char* text = std::getenv("KILN_SOAK_SECONDS");
    const double seconds = text ? std::atof(text) : 0.0;
    return seconds > 0 ? seconds : 3.0;
}

// The whole numbers of the summary line that starts with `label`, in order.
std::vector<uint64_t> Numbers(const std::string& out, const std::string& label) {
    std::vector<uint64_t> numbers;
    const std::string text = "\n" + out;
    const size_t at = text.find("\n" + label);
    if (at == std::string::npos)
        return numbers;
    const size_t from = at + 1 + label.size();
    const std::string line = text.substr(from, text.find('\n', from) - from);
    static const std::regex number("[0-9]+");
    for (std::sregex_iterator it(line.begin(), line.end(), number), end; it != end; ++it)
        numbers.push_back(std::stoull(it->str()));
    return numbers;
}

struct Totals {
    uint64_t rounds = 0, prepared = 0, delivered = 0, toPlayer = 0, hostRenders = 0;
    uint64_t failed = 0, failedWithFrame = 0, noFrame = 0, late = 0;
    uint64_t withdrawn = 0, rerequested = 0, hostCancelled = 0, replacements = 0, lost = 0;
};

TEST(PlaySoakTest, EveryCoreWithEveryFaultLosesNothingTheFaultsDoNotExplain) {
    const double seconds = SoakSeconds();
    const double round = std::max(0.5, seconds / 6);
    const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    const char* const outcomes[] = {"fail", "no-frame", "deliver"};
    Totals t;
    const auto start = std::chrono::steady_clock::now();
    while (t.rounds < 3 ||
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
               seconds) {
        const char* outcome = outcomes[t.rounds % 3];
        const std::string seed = std::to_string(1000 + t.rounds);
        SCOPED_TRACE(std::string("round ") + std::to_string(t.rounds) + ", cancel outcome " +
                     outcome + ", seed " + seed);
        // A small host cache: later loops still render most frames (and meet the faults),
        // while some frames come from the cache. Sanitizers make pixels slow: at a quarter
        // of the demo's size frames stay far within the plug-in's wait bound.
        const Outcome run = RunInProcess({"--host-threads",
                                          cores,
                                          "--host-cache",
                                          "16",
                                          "play",
                                          "--threads",
                                          "all",
                                          "--duration",
                                          std::to_string(round),
                                          "--cancel-rate",
                                          "0.3",
                                          "--fail-rate",
                                          "0.1",
                                          "--no-frame-rate",
                                          "0.1",
                                          "--late-rate",
                                          "0.3",
                                          "--late-ms",
                                          "200",
                                          "--replace-every",
                                          "10",
                                          "--cancel-outcome",
                                          outcome,
                                          "--seed",
                                          seed,
                                          "--resolution",
                                          "quarter"});
        ++t.rounds;
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        ASSERT_NE(run.out.find("\nchecks: passed\n"), std::string::npos) << run.out << run.err;
        EXPECT_EQ(run.err.find("host problem"), std::string::npos) << run.err;

        const std::vector<uint64_t> frames = Numbers(run.out, "frames: ");
        const std::vector<uint64_t> faults = Numbers(run.out, "host faults injected: ");
        const std::vector<uint64_t> cancels = Numbers(run.out, "cancels: ");
        const std::vector<uint64_t> lost = Numbers(run.out, "frames lost: ");
        ASSERT_EQ(frames.size(), 5u) << run.out;
        ASSERT_EQ(faults.size(), 4u) << run.out;
        ASSERT_EQ(cancels.size(), 4u) << run.out;
        ASSERT_EQ(lost.size(), 3u) << run.out;
        t.prepared += frames[1];
        t.delivered += Numbers(run.out, "frames the host delivered: ").at(0);
        t.toPlayer += Numbers(run.out, "frames that reached the player: ").at(0);
        t.hostRenders += Numbers(run.out, "host renders: ").at(0);
        t.failed += faults[0];
        t.failedWithFrame += faults[1];
        t.noFrame += faults[2];
        t.late += faults[3];
        t.withdrawn += cancels[1];
        t.rerequested += cancels[2];
        t.hostCancelled += cancels[3];
        t.replacements += Numbers(run.out, "render systems replaced: ").at(0);
        t.lost += lost[0];
        EXPECT_LE(lost[0], lost[1]) << "lost beyond the injected faults";
        EXPECT_EQ(lost[2], 0u) << "lost without a failed render of their own";
    }
    std::cout << "play soak: " << t.rounds << " rounds in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
              << " s on " << cores << " cores: " << t.prepared << " frames prepared, "
              << t.hostRenders << " host renders, " << t.delivered << " frames delivered by the "
              << "host, " << t.toPlayer << " reached the player; injected " << t.failed
              << " failed (" << t.failedWithFrame << " with a frame), " << t.noFrame
              << " without a frame, " << t.late << " late; " << t.withdrawn << " withdrawn ("
              << t.rerequested << " requested again, " << t.hostCancelled
              << " live host renders cancelled); " << t.replacements << " render systems replaced; "
              << t.lost << " frames lost to faults\n";
    // The soak did what it is for: frames played while render systems were replaced.
    EXPECT_GT(t.prepared, 0u);
    EXPECT_GT(t.replacements, 0u);
    EXPECT_GT(t.withdrawn, 0u);
    // Every kind of fault, once there were renders enough for the rates to show.
    if (t.hostRenders >= 200) {
        EXPECT_GT(t.failedWithFrame, 0u);
        EXPECT_GT(t.failed, t.failedWithFrame);
        EXPECT_GT(t.noFrame, 0u);
        EXPECT_GT(t.late, 0u);
        EXPECT_GT(t.hostCancelled, 0u);
    }
}

}  // namespace
}  // namespace refhost::program
