// The lookup arrays are mended after an update, only where the maps changed: after every kind
// of edit they must hold exactly the maps' entries, in runs of the right shape, and answer
// every lookup as the maps do.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostResults.h"
#include "TimelineTestSupport.h"

namespace timeline_test {
namespace {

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

    TestFactory factory = TestFactory::Software();
    Serve(Document(edits[0].second, 0));
    const auto timeline = Make(1, factory);
    for (size_t e = 0; e < edits.size(); ++e) {
        SCOPED_TRACE(edits[e].first);
        if (e > 0) {
            Serve(Document(edits[e].second, static_cast<int>(e)));
            ASSERT_EQ(timeline->UpdateTimeline(), 0);
        }
        for (bool detailed : {false, true}) {
            SCOPED_TRACE(detailed ? "detailed" : "plain");
            EXPECT_EQ(TimelineTestAccess::IndexFaults(*timeline, detailed), "");
            // Every record at its first and last tick, and the times just outside the store.
            const std::vector<std::string> rows = TimelineTestAccess::Rows(*timeline, detailed);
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
}

}  // namespace
}  // namespace timeline_test
