// Queries from several threads while another thread keeps updating the timeline, the host's
// sequence switching between two versions at every update. Every answer must be a whole record
// (or format, or hash) of one of the two versions, and answers given while no update ran must
// all come from the version of the last update. Meant to be run under ThreadSanitizer too.
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HostResults.h"
#include "TimelineTestSupport.h"
#include "zubmediatypes/TickTime.h"

namespace timeline_test {
namespace {

// A nested sequence (only in version A), played by a nested-timeline node: its segments make
// the detailed map differ from the plain one.
const char* const kNestedTimeline = R"(
    {"id": 2, "segments": [
        {"start": 0, "end": 100, "hash": "#21", "root": {"ref": "clip"}},
        {"start": 100, "end": 300, "hash": "#22", "root": {"type": "Compositor",
         "inputs": [{"ref": "clip"}, {"ref": "clip"}]}}]})";

const char* const kVersionA = R"(
    {"id": 1, "hash": "#A1", "segments": [
        {"start": 0, "end": 100, "hash": "#1", "root": {"ref": "clip"}},
        {"start": 100, "end": 300, "hash": "#2", "root": {"type": "Compositor",
         "inputs": [{"ref": "clip"}, {"ref": "clip"}]}},
        {"start": 300, "end": 600, "hash": "#3", "root": {"type": "Clip", "inputs": [
         {"type": "Media", "nested": 2, "properties": {"MediaNode::StreamFrameWidth": 1920,
          "MediaNode::StreamFrameHeight": 1080, "MediaNode::StreamFrameRate": 10584000000}}]}}]})";

// Another format, segment #1 moved (its tree comes from the cache), a gap, an effect.
const char* const kVersionB = R"(
    {"id": 1, "hash": "#B2", "frame": {"width": 1280, "height": 720}, "pixelAspectRatio": [2, 1],
     "frameDuration": 8475667200, "fieldType": 1, "segments": [
        {"start": 0, "end": 50, "hash": "#4", "root": {"ref": "clip"}},
        {"start": 50, "end": 150, "hash": "#1", "root": {"ref": "clip"}},
        {"start": 200, "end": 500, "hash": "#5", "root": {"type": "Clip",
         "inputs": [{"ref": "media"}], "operators": [{"type": "Effect", "properties":
             {"EffectNode::FilterMatchName": "Blur"}}]}}]})";

std::string FormatText(Timeline& timeline) {
    int32_t rect[4] = {-1, -1, -1, -1};
    zubmediatypes::PixelAspectRatio par;
    int64_t duration = -1;
    int32_t field = -1;
    const int32_t result = timeline.GetSequenceFormat(rect, par, duration, field);
    std::ostringstream text;
    text << result << ": " << rect[0] << ' ' << rect[1] << ' ' << rect[2] << ' ' << rect[3] << ' '
         << par.GetNumerator() << '/' << par.GetDenominator() << ' ' << duration << ' ' << field;
    return text.str();
}

std::string HashText(Timeline& timeline) {
    std::ostringstream text;
    text << timeline.GetSegmentsHash();
    return text.str();
}

// What one version of the sequence answers.
struct Version {
    std::set<std::string> plain;
    std::set<std::string> detailed;
    std::string format;
    std::string hash;

    bool Has(const std::string& row, bool inDetailed) const {
        return (inDetailed ? detailed : plain).count(row) != 0;
    }
};

Version Capture(Timeline& timeline) {
    Version v;
    for (const std::string& row : TimelineTestAccess::Rows(timeline, false))
        v.plain.insert(row);
    for (const std::string& row : TimelineTestAccess::Rows(timeline, true))
        v.detailed.insert(row);
    v.format = FormatText(timeline);
    v.hash = HashText(timeline);
    return v;
}

// One reader's findings, checked on the main thread.
struct ReaderReport {
    std::atomic<uint64_t> iterations{0};
    uint64_t quietIterations = 0;
    bool sawA = false, sawB = false;
    std::vector<std::string> faults;  // the first few
    void Fault(const std::string& what) {
        if (faults.size() < 8)
            faults.push_back(what);
    }
};

TEST_F(TimelineTest, QueriesDuringUpdatesSeeWholeVersions) {
    Serve(std::string(kVersionA) + "," + kNestedTimeline);
    const std::shared_ptr<const refhost::SequenceModel> modelA = host->Model();
    Serve(std::string(kVersionB) + "," + kNestedTimeline);
    const std::shared_ptr<const refhost::SequenceModel> modelB = host->Model();

    host->SetModel(modelA);
    TestFactory factory = TestFactory::Full();
    const auto timeline = Make(1, factory);
    const Version a = Capture(*timeline);
    host->SetModel(modelB);
    ASSERT_EQ(timeline->UpdateTimeline(), 0);
    const Version b = Capture(*timeline);
    host->SetModel(modelA);
    ASSERT_EQ(timeline->UpdateTimeline(), 0);
    // Rebuilt or taken from the cache, a version's records read the same every time.
    ASSERT_EQ(Capture(*timeline).plain, a.plain);
    ASSERT_EQ(Capture(*timeline).detailed, a.detailed);
    ASSERT_NE(a.plain, a.detailed);
    ASSERT_NE(a.format, b.format);
    ASSERT_NE(a.hash, b.hash);
    host->SetCallLogLimit(0);

    // Updates begun and ended; after `ended` updates the store holds version A when it is even.
    std::atomic<int> begun{0}, ended{0};
    std::atomic<bool> stop{false};
    constexpr int kUpdates = 150;
    constexpr int kReaders = 4;
    std::vector<std::unique_ptr<ReaderReport>> reports;
    for (int i = 0; i < kReaders; ++i)
        reports.push_back(std::make_unique<ReaderReport>());

    const auto read = [&](ReaderReport& report, unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int64_t> times(-20, 700);
        SegmentInfo record;  // reused, so that each answer releases the previous root
        while (!stop.load()) {
            const int begunBefore = begun.load(), endedBefore = ended.load();
            bool inA = true, inB = true;  // every answer of this iteration fits the version
            for (int k = 0; k < 4; ++k) {
                const bool detailed = (k & 1) != 0;
                const int64_t time =
                    k == 3 ? zubmediatypes::kTime_Max - 21 - times(random) : times(random);
                const int32_t result = timeline->GetSegmentInfo(time, record, detailed);
                if (result == kResultNoSegment) {
                    if (time >= 0)
                        report.Fault("no record at " + std::to_string(time));
                    continue;
                }
                const std::string row = Row(record);
                if (result != 0 || time < record.start || time >= record.end)
                    report.Fault("at " + std::to_string(time) + ": " + row);
                const bool rowInA = a.Has(row, detailed), rowInB = b.Has(row, detailed);
                if (!rowInA && !rowInB)
                    report.Fault(std::string(detailed ? "detailed " : "plain ") + "torn: " + row);
                inA = inA && rowInA;
                inB = inB && rowInB;
            }
            const std::string format = FormatText(*timeline);
            const std::string hash = HashText(*timeline);
            if (format != a.format && format != b.format)
                report.Fault("format " + format);
            if (hash != a.hash && hash != b.hash)
                report.Fault("hash " + hash);
            inA = inA && format == a.format && hash == a.hash;
            inB = inB && format == b.format && hash == b.hash;
            report.sawA = report.sawA || format == a.format;
            report.sawB = report.sawB || format == b.format;
            if (begunBefore == endedBefore && begun.load() == begunBefore) {
                // No update ran during the iteration: all of it is the last update's version.
                ++report.quietIterations;
                if (!(endedBefore % 2 == 0 ? inA : inB))
                    report.Fault("iteration after update " + std::to_string(endedBefore) +
                                 " mixes versions or answers from the other one");
            }
            report.iterations.fetch_add(1);
        }
    };

    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i)
        readers.emplace_back(read, std::ref(*reports[static_cast<size_t>(i)]), 17u + i);

    int failedUpdates = 0;
    for (int update = 1; update <= kUpdates; ++update) {
        // Each reader gets a whole iteration in between two updates.
        std::vector<uint64_t> marks;
        for (const auto& report : reports)
            marks.push_back(report->iterations.load());
        for (size_t i = 0; i < reports.size(); ++i) {
            while (reports[i]->iterations.load() < marks[i] + 2)
                std::this_thread::yield();
        }
        host->SetModel(update % 2 == 0 ? modelA : modelB);
        begun.fetch_add(1);
        failedUpdates += timeline->UpdateTimeline() != 0;
        ended.fetch_add(1);
    }
    stop.store(true);
    for (std::thread& reader : readers)
        reader.join();

    EXPECT_EQ(failedUpdates, 0);
    for (size_t i = 0; i < reports.size(); ++i) {
        const ReaderReport& report = *reports[i];
        SCOPED_TRACE("reader " + std::to_string(i));
        EXPECT_EQ(report.faults, std::vector<std::string>());
        EXPECT_GE(report.quietIterations, static_cast<uint64_t>(kUpdates));
        EXPECT_TRUE(report.sawA && report.sawB);
    }
}

}  // namespace
}  // namespace timeline_test
