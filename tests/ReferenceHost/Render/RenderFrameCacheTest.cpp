// The host's frame cache under the plug-in's way of using it (look a frame up; on a miss render
// it and file it): loops that fit, loops longer than the cache, frames that go stale, the byte
// bound, and hits handing out the rendered pixels.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RenderTestSupport.h"
#include "ReferenceHost/Render/RenderFrameCache.h"
#include "VF/QPixBuffer.h"

namespace refhost {
namespace {

std::shared_ptr<VF::PixelStorage> SmallFrame(uint8_t fill) {
    auto storage = VF::CreatePixelStorage(8, 8, MF::kPixelFormat_BGRA_4444_8u);
    std::fill(storage->bytes.begin(), storage->bytes.end(), fill);
    return storage;
}

const size_t kFrameBytes = SmallFrame(0)->bytes.size();

std::vector<std::string> Keys(const std::string& prefix, size_t count) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < count; ++i)
        keys.push_back(prefix + std::to_string(i));
    return keys;
}

// Plays `keys` once as the plug-in and the render service do: a lookup, and on a miss a
// render filed with PutCopy. Returns the hits; checks the bound after every step.
size_t PlayPass(RenderFrameCache& cache, const std::vector<std::string>& keys) {
    size_t hits = 0;
    for (const std::string& key : keys) {
        RenderFrameCache::Entry found;
        if (cache.Find(key, &found)) {
            ++hits;
            EXPECT_EQ(found.name, key) << "the frame filed under the key";
        } else {
            cache.PutCopy(key, *SmallFrame(static_cast<uint8_t>(key.size())), {1, 1}, key);
        }
        EXPECT_LE(cache.Bytes(), cache.Capacity());
        EXPECT_EQ(cache.Bytes(), cache.Count() * kFrameBytes) << "bytes of the frames held";
    }
    return hits;
}

TEST(RenderFrameCacheTest, LoopsHitFromTheSecondPassOnAsFarAsTheFramesFit) {
    struct Case {
        size_t capacityFrames;
        size_t loopFrames;
        size_t hitsPerPass;  // from the second pass on
    };
    // A plain LRU gives the loops longer than the cache no hit at all: each frame is dropped
    // just before its turn comes again.
    const Case cases[] = {{10, 8, 8}, {4, 4, 4}, {4, 10, 4}, {1, 3, 1}, {32, 432, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.capacityFrames << " frames, loop of " << c.loopFrames);
        RenderFrameCache cache(c.capacityFrames * kFrameBytes);
        const std::vector<std::string> loop = Keys("k", c.loopFrames);
        EXPECT_EQ(PlayPass(cache, loop), 0u);
        for (int pass = 2; pass <= 5; ++pass)
            EXPECT_EQ(PlayPass(cache, loop), c.hitsPerPass) << "pass " << pass;
        EXPECT_EQ(cache.Count(), std::min(c.capacityFrames, c.loopFrames));
    }
}

TEST(RenderFrameCacheTest, FramesNoLongerAskedForGiveWay) {
    RenderFrameCache cache(4 * kFrameBytes);
    const std::vector<std::string> a = Keys("a", 10), b = Keys("b", 10);
    for (int pass = 0; pass < 3; ++pass)
        PlayPass(cache, a);
    // New keys (an edit, another range) take the place of the old ones at once.
    EXPECT_EQ(PlayPass(cache, b), 0u);
    EXPECT_EQ(PlayPass(cache, b), 4u);
    EXPECT_EQ(PlayPass(cache, b), 4u);
    // Keys asked for before must wait until the frames held have been idle for two of their
    // loops: a's frames come back within three passes, and then they hit.
    size_t hits = 0;
    for (int pass = 0; pass < 3; ++pass)
        hits = PlayPass(cache, a);
    EXPECT_GT(hits, 0u);
    EXPECT_EQ(PlayPass(cache, a), 4u);
    for (const std::string& key : b)
        EXPECT_FALSE(cache.Contains(key)) << key;
}

TEST(RenderFrameCacheTest, ARefusedFrameIsNotFiledAndWouldKeepSaysSoBeforehand) {
    RenderFrameCache cache(2 * kFrameBytes);
    const std::vector<std::string> loop = Keys("k", 3);
    PlayPass(cache, loop);                    // holds k1 and k2
    EXPECT_FALSE(cache.Find("k0", nullptr));  // asked for again, three lookups after the first
    EXPECT_FALSE(cache.WouldKeep("k0", kFrameBytes));
    EXPECT_FALSE(cache.PutCopy("k0", *SmallFrame(1), {1, 1}, ""));
    EXPECT_FALSE(cache.Contains("k0"));
    EXPECT_TRUE(cache.Contains("k1"));
    EXPECT_TRUE(cache.Contains("k2"));
    // Room left: always kept; larger than the whole bound: never.
    RenderFrameCache roomy(3 * kFrameBytes);
    EXPECT_TRUE(roomy.WouldKeep("x", kFrameBytes));
    EXPECT_FALSE(roomy.WouldKeep("x", 3 * kFrameBytes + 1));
    EXPECT_TRUE(roomy.PutCopy("x", *SmallFrame(7), {1, 1}, ""));
    RenderFrameCache::Entry found;
    ASSERT_TRUE(roomy.Find("x", &found));
    EXPECT_TRUE(found.pixels->bytes == SmallFrame(7)->bytes) << "the copy's pixels";
}

TEST(RenderFrameCacheTest, ThreadsLoopingTogetherStayWithinTheBoundAndHit) {
    RenderFrameCache cache(16 * kFrameBytes);
    const std::vector<std::string> loop = Keys("k", 40);
    std::atomic<size_t> hits{0};
    std::atomic<bool> overBound{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int pass = 0; pass < 20; ++pass) {
                for (size_t i = 0; i < loop.size(); ++i) {
                    const std::string& key = loop[(i + static_cast<size_t>(t) * 10) % loop.size()];
                    if (cache.Find(key, nullptr)) {
                        ++hits;
                    } else {
                        cache.PutCopy(key, *SmallFrame(1), {1, 1}, "");
                    }
                    if (cache.Bytes() > cache.Capacity())
                        overBound = true;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(overBound.load());
    EXPECT_LE(cache.Count(), 16u);
    EXPECT_GT(hits.load(), 0u);
    EXPECT_EQ(cache.Hits(), hits.load());
    EXPECT_EQ(cache.Lookups(), 4u * 20u * loop.size());
}

class RenderFrameCacheSuiteTest : public RenderTest {};

TEST_F(RenderFrameCacheSuiteTest, AHitHandsOutTheRenderedPixelsWhateverHappensToTheRendersBuffer) {
    RenderArgs a;
    a.node = Comp();
    a.width = 320;
    a.height = 180;
    Delivery d;
    RenderAndWait(a, &d);
    ASSERT_NE(d.frame, nullptr);
    const Picture rendered = PictureOf(d.frame);
    // The render's buffer is the plug-in's to do with as it likes: the cache holds a copy.
    std::fill_n(VF::QPixPixels(d.frame), 64, uint8_t{0x5A});
    EXPECT_EQ(qpix->Dispose(d.frame), 0);

    const std::string key = renderer->Renders().back().cacheKey;
    for (int lookup = 0; lookup < 2; ++lookup) {
        QPixHandle hit = nullptr;
        ASSERT_EQ(cache->FindFrame(key.c_str(), &hit), 0);
        ASSERT_NE(hit, nullptr);
        const Picture found = PictureOf(hit);
        EXPECT_EQ(found.width, 320);
        EXPECT_EQ(found.height, 180);
        EXPECT_EQ(found.pixelFormat, rendered.pixelFormat);
        EXPECT_TRUE(found.bytes == rendered.bytes) << "lookup " << lookup;
        EXPECT_EQ(qpix->Dispose(hit), 0) << "a hit is disposed like a rendered buffer";
    }
    EXPECT_EQ(host->Handles().LiveCount(HandleKind::FrameBuffer), 0u);
}

}  // namespace
}  // namespace refhost
