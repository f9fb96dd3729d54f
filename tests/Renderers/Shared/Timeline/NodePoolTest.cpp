// The node pool of the tree cache and the segment store: blocks that never overlap, whatever
// the mix of sizes and reuse, and blocks asked for in turn that lie in that order.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Timeline/NodePool.h"

namespace {

struct Block {
    unsigned char* data;
    size_t size;
    unsigned char mark;
};

void Fill(const Block& block) {
    std::memset(block.data, block.mark, block.size);
}

bool Intact(const Block& block) {
    for (size_t i = 0; i < block.size; ++i)
        if (block.data[i] != block.mark)
            return false;
    return true;
}

TEST(NodePoolTest, BlocksOfEverySizeStayAlignedAndApartThroughReuse) {
    NodePool pool;
    std::vector<Block> blocks;
    uint32_t state = 12345;
    auto nextSize = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<size_t>((state >> 8) % 700);  // pooled sizes, 0, and larger ones
    };
    auto allocate = [&](size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const size_t size = nextSize();
            Block block{static_cast<unsigned char*>(pool.Allocate(size)), size,
                        static_cast<unsigned char>(blocks.size() * 7 + 1)};
            ASSERT_EQ(reinterpret_cast<uintptr_t>(block.data) % NodePool::kAlignment, 0u) << size;
            Fill(block);
            blocks.push_back(block);
        }
    };
    // Enough to fill several chunks and leave ends of chunks to the smaller sizes.
    allocate(3000);
    for (const Block& block : blocks)
        ASSERT_TRUE(Intact(block)) << block.size;
    // Every other block back, then as many again, of other sizes, in their place.
    std::vector<Block> kept;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i % 2 == 0)
            pool.Dispose(blocks[i].data, blocks[i].size);
        else
            kept.push_back(blocks[i]);
    }
    blocks = kept;
    allocate(1500);
    for (const Block& block : blocks)
        ASSERT_TRUE(Intact(block)) << block.size;
    for (const Block& block : blocks)
        pool.Dispose(block.data, block.size);
}

TEST(NodePoolTest, BlocksAskedForInTurnFollowOneAnotherAndFreedOnesComeBackFirst) {
    if (!NodePool::kPooling)
        GTEST_SKIP() << "every block comes from the global heap in this build";
    NodePool pool;
    constexpr size_t kSize = 144;  // a segment map's node
    constexpr size_t kCount = 2000;
    std::vector<char*> blocks;
    for (size_t i = 0; i < kCount; ++i)
        blocks.push_back(static_cast<char*>(pool.Allocate(kSize)));
    // Apart only where a chunk ends: the chunks grow, so there are few of them.
    size_t adjacent = 0;
    for (size_t i = 1; i < kCount; ++i)
        adjacent += blocks[i] == blocks[i - 1] + kSize ? 1 : 0;
    EXPECT_GE(adjacent, kCount - 12);

    pool.Dispose(blocks[10], kSize);
    pool.Dispose(blocks[500], kSize);
    EXPECT_EQ(pool.Allocate(kSize - 8), blocks[500]);  // the same size class
    EXPECT_EQ(pool.Allocate(kSize), blocks[10]);
    for (char* block : blocks)
        pool.Dispose(block, kSize);
}

}  // namespace
