// Queries from several threads while another thread keeps updating the timeline, the host's
// sequence switching between two versions at every update. Every answer must be a whole record
// (or format, or hash) of one of the two versions, and answers given while no update ran must
// all come from the version of the last update. Meant to be run under ThreadSanitizer too.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HostResults.h"
#include "Timeline/ReadEpochs.h"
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

// Read epochs: what a writer retires stays while a reader that entered before is inside, and
// only such a reader holds it up: not one that entered after, nor a guard nested in another.
TEST(ReadEpochsTest, OnlyReadersThatEnteredBeforeHoldUpWhatIsRetired) {
    // Each flag is set by one thread only and waited for by another.
    std::atomic<bool> earlyIn{false}, earlyGo{false}, lateIn{false}, lateGo{false};
    const auto waitFor = [](const std::atomic<bool>& flag) {
        while (!flag.load())
            std::this_thread::yield();
    };
    std::thread early([&] {
        read_epochs::ReadGuard reading;
        earlyIn.store(true);
        waitFor(earlyGo);
    });
    waitFor(earlyIn);
    const uint64_t epoch = read_epochs::Retire();
    EXPECT_FALSE(read_epochs::Released(epoch)) << "a reader inside since before was missed";
    std::thread late([&] {
        read_epochs::ReadGuard reading;
        {
            // Nested: a slot of its own, whose release leaves the outer one held.
            read_epochs::ReadGuard inner;
        }
        lateIn.store(true);
        waitFor(lateGo);
    });
    waitFor(lateIn);
    EXPECT_FALSE(read_epochs::Released(epoch));
    earlyGo.store(true);
    early.join();
    EXPECT_TRUE(read_epochs::Released(epoch)) << "held up by a reader that entered after";
    const uint64_t later = read_epochs::Retire();
    EXPECT_FALSE(read_epochs::Released(later)) << "the nested guard gave back the outer's slot";
    lateGo.store(true);
    late.join();
    EXPECT_TRUE(read_epochs::Released(later));
}

// Threads that ended keep their slot; once all are handed out, readers take any idle one, and
// a slot taken over that way still holds up what its new reader may hold.
TEST(ReadEpochsTest, ReadersStillAnnounceThemselvesOnceEverySlotIsHandedOut) {
    for (int i = 0; i < 2100 && read_epochs::SlotsHandedOut() < 2048; ++i)
        std::thread([] { read_epochs::ReadGuard reading; }).join();
    ASSERT_EQ(read_epochs::SlotsHandedOut(), 2048u);
    std::atomic<bool> in{false}, go{false};
    std::thread reader([&] {
        read_epochs::ReadGuard reading;
        in.store(true);
        while (!go.load())
            std::this_thread::yield();
    });
    while (!in.load())
        std::this_thread::yield();
    const uint64_t epoch = read_epochs::Retire();
    EXPECT_FALSE(read_epochs::Released(epoch));
    go.store(true);
    reader.join();
    EXPECT_TRUE(read_epochs::Released(epoch));
}

// One segment of a generated sequence: [start, end) with hash text digits, a flattened nested
// sequence when `nested`.
struct Piece {
    int start, end;
    std::string hash;
    bool nested = false;
};

std::string Document(const std::vector<Piece>& pieces, int version) {
    const std::string nestedRoot = R"({"type": "Clip", "inputs": [{"type": "Media", "nested": 2,
        "properties": {"MediaNode::StreamFrameHeight": 1080, "MediaNode::StreamFrameWidth": 1920,
                       "MediaNode::StreamFrameRate": 10584000000}}]})";
    std::string segments;
    for (const Piece& p : pieces) {
        if (!segments.empty())
            segments += ", ";
        segments += R"({"start": )" + std::to_string(p.start) + R"(, "end": )" +
                    std::to_string(p.end) + R"(, "hash": "#)" + p.hash + R"(", "root": )" +
                    (p.nested ? nestedRoot : std::string(R"({"ref": "clip"})")) + "}";
    }
    return R"({"id": 1, "hash": "#A)" + std::to_string(version) + R"(", "segments": [)" + segments +
           R"(]}, {"id": 2, "segments": [
        {"start": 0, "end": 3, "hash": "#E1", "root": {"ref": "clip"}},
        {"start": 5, "end": 500, "hash": "#E2", "root": {"ref": "clip"}}]})";
}

// `count` segments of 10 ticks from `from` on, every 97th a nested sequence, hashes from `tag`.
std::vector<Piece> Pieces(int from, int count, const std::string& tag) {
    std::vector<Piece> pieces;
    for (int i = 0; i < count; ++i) {
        Piece p{from + 10 * i, from + 10 * i + 10, tag + std::to_string(i)};
        p.nested = i % 97 == 5;
        pieces.push_back(p);
    }
    return pieces;
}

// The lookup arrays are mended after an update where the maps changed, sharing the rest with
// the arrays before. After every kind of edit, lookups must answer as the maps do, record by
// record; and while the edits run again, readers on other threads must get whole records that
// cover the time asked (under sanitizers: nothing they read is freed under them).
TEST_F(TimelineTest, MendedLookupArraysAnswerAsTheMapsDo) {
    using Edit = std::pair<const char*, std::vector<Piece>>;
    std::vector<Edit> edits;
    std::vector<Piece> s = Pieces(0, 400, "B");
    edits.emplace_back("first build", s);
    s[200].hash = "C1";
    edits.emplace_back("one segment changed", s);
    s.insert(s.begin() + 100, Piece{995, 1000, "C2"});
    s[99].end = 995;
    edits.emplace_back("one segment split in two", s);
    s.erase(s.begin() + 300, s.begin() + 340);
    edits.emplace_back("a run removed: a long gap", s);
    {
        std::vector<Piece> filled = Pieces(2990, 40, "D");
        s.insert(s.begin() + 300, filled.begin(), filled.end());
    }
    edits.emplace_back("the gap filled with short segments", s);
    s[0].hash = "C3";
    s.back().hash = "C4";
    s.push_back(Piece{4000, 4100, "C5"});
    edits.emplace_back("the first and last changed, one added", s);
    s.erase(s.begin() + 1, s.end() - 1);
    edits.emplace_back("all but the first and the last removed", s);
    edits.emplace_back("back to many", Pieces(0, 700, "F"));
    {
        std::vector<Piece> every = Pieces(0, 700, "F");
        for (size_t i = 0; i < every.size(); i += 3)
            every[i].hash = "AB" + std::to_string(i);
        edits.emplace_back("every third changed", every);
    }
    std::vector<std::string> documents;
    for (size_t e = 0; e < edits.size(); ++e)
        documents.push_back(Document(edits[e].second, static_cast<int>(e)));

    TestFactory factory = TestFactory::Software();
    Serve(documents[0]);
    const auto timeline = Make(1, factory);
    std::set<std::string> everyRow[2];  // of every version, plain and detailed
    for (size_t e = 0; e < edits.size(); ++e) {
        SCOPED_TRACE(edits[e].first);
        if (e > 0) {
            Serve(documents[e]);
            ASSERT_EQ(timeline->UpdateTimeline(), 0);
        }
        for (bool detailed : {false, true}) {
            SCOPED_TRACE(detailed ? "detailed" : "plain");
            // Every record at its first and last tick, and the times just outside the store.
            const std::vector<std::string> rows = TimelineTestAccess::Rows(*timeline, detailed);
            everyRow[detailed].insert(rows.begin(), rows.end());
            std::vector<std::string> found;
            SegmentInfo record;
            int64_t time = 0;
            while (timeline->GetSegmentInfo(time, record, detailed) == 0) {
                found.push_back(Row(record));
                if (timeline->GetSegmentInfo(record.end - 1, record, detailed) != 0 ||
                    Row(record) != found.back())
                    ADD_FAILURE() << "last tick of " << found.back();
                if (record.end == zubmediatypes::kTime_Max)
                    break;
                time = record.end;
            }
            EXPECT_EQ(found, rows);
            EXPECT_EQ(timeline->GetSegmentInfo(-1, record, detailed), kResultNoSegment);
        }
    }

    host->SetCallLogLimit(0);
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<ReaderReport>> reports;
    std::vector<std::thread> readers;
    for (unsigned r = 0; r < 3; ++r)
        reports.push_back(std::make_unique<ReaderReport>());
    for (unsigned r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            ReaderReport& report = *reports[r];
            std::mt19937 random(r + 5);
            std::uniform_int_distribution<int64_t> times(0, 7100);
            SegmentInfo record;
            while (!stop.load()) {
                const bool detailed = (random() & 1) != 0;
                const int64_t time = times(random);
                if (timeline->GetSegmentInfo(time, record, detailed) != 0) {
                    report.Fault("no record at " + std::to_string(time));
                    continue;
                }
                const std::string row = Row(record);
                if (time < record.start || time >= record.end || everyRow[detailed].count(row) == 0)
                    report.Fault("at " + std::to_string(time) + ": " + row);
                report.iterations.fetch_add(1);
            }
        });
    }
    for (int round = 0; round < 3; ++round) {
        for (const std::string& document : documents) {
            const uint64_t mark = reports[0]->iterations.load();
            while (reports[0]->iterations.load() < mark + 20)
                std::this_thread::yield();
            Serve(document);
            ASSERT_EQ(timeline->UpdateTimeline(), 0);
        }
    }
    stop.store(true);
    for (std::thread& reader : readers)
        reader.join();
    for (const auto& report : reports)
        EXPECT_EQ(report->faults, std::vector<std::string>());
}

}  // namespace
}  // namespace timeline_test
