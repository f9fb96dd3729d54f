// The segment store's maps against its lookup arrays, mended where edits changed the maps: the
// same record for every time, whatever was stored or removed in between, and the unchanged
// check finding exactly the plain record that starts there.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "Timeline/SegmentStore.h"

namespace {

class Random {
public:
    uint32_t Next(uint32_t bound) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state_ >> 33) % bound;
    }

private:
    uint64_t state_ = 42;
};

std::string Describe(const SegmentInfo* record) {
    if (!record)
        return "none";
    return std::to_string(record->start) + "-" + std::to_string(record->end) + " id " +
           std::to_string(record->segmentID.data1) + " layers " +
           std::to_string(record->layerCount);
}

TEST(SegmentStoreTest, MapsAndMendedArraysAnswerAlikeThroughEdits) {
    SegmentStore store;
    Random random;
    constexpr int64_t kAxis = 4000;
    int64_t time = 0;
    for (int round = 0; round < 300; ++round) {
        // A few edits: records of 1 to 60 ticks, in the plain map and overlaid, or removed.
        for (int edit = static_cast<int>(random.Next(4)); edit > 0; --edit) {
            const int64_t start = random.Next(kAxis);
            const int64_t end = start + 1 + random.Next(60);
            switch (random.Next(4)) {
                case 0:
                    store.RemoveOverlap(start, end);
                    break;
                default: {
                    SegmentInfo record;
                    record.start = start;
                    record.end = end;
                    record.offset = random.Next(3);
                    record.segmentID.data1 = 1 + random.Next(1000);
                    record.layerCount = static_cast<int32_t>(random.Next(3));
                    record.nestedProcessingCount = static_cast<int32_t>(random.Next(2));
                    store.Put(record, random.Next(3) != 0);
                }
            }
        }
        store.RebuildIndexes();
        const SegmentStore::Snapshot* arrays = store.Published();
        ASSERT_NE(arrays, nullptr);
        // Times mostly forward by small steps, as an update asks, now and then anywhere.
        for (int lookup = 0; lookup < 40; ++lookup) {
            time = random.Next(8) == 0 ? static_cast<int64_t>(random.Next(kAxis + 100)) - 50
                                       : time + random.Next(30);
            for (bool detailed : {false, true}) {
                const SegmentInfo* fromMaps = store.FindInMaps(time, detailed);
                const SegmentInfo* fromArrays = SegmentStore::Find(*arrays, time, detailed);
                ASSERT_EQ(Describe(fromMaps), Describe(fromArrays))
                    << "round " << round << ", time " << time << (detailed ? ", detailed" : "");
            }
            // The unchanged check finds exactly the plain record that starts there.
            if (const SegmentInfo* plain = SegmentStore::Find(*arrays, time, false)) {
                EXPECT_EQ(Describe(store.FindUnchanged(plain->start, plain->offset, plain->end,
                                                       plain->segmentID)),
                          Describe(plain));
                EXPECT_EQ(store.FindUnchanged(plain->start, plain->offset + 1, plain->end,
                                              plain->segmentID),
                          nullptr);
            }
        }
    }
}

}  // namespace
