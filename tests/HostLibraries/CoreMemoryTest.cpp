/*
 * Checks, on a single thread, the contracts that callers of four zubcore pieces depend on:
 * interned strings, the small block allocator, the mixing hash and the recursive mutex. The hash
 * tests build their values through Mix and compare them with Same, while the others use the
 * library types directly. Several expectations fix edge cases such as null pointers, empty text,
 * zero sizes and overflowing counts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zubcore/ImmutableString.h"
#include "zubcore/MixHash.h"
#include "zubcore/RecursiveMutex.h"
#include "zubcore/SmallBlockAllocator.h"

namespace {

using zubcore::ImmutableString;

TEST(ImmutableStringTest, EqualTextsShareOneHandle) {
    const ImmutableString a = ImmutableString::CreateStatic("MulticamRenderNode");
    // Joining the text at run time gives it a different address from the literal, so equal handles
    // must come from the content.
    std::string dynamic = "Multicam";
    dynamic += "RenderNode";
    const ImmutableString b = ImmutableString::CreateDynamic(dynamic.c_str());
    // Overwriting at the same length reuses the buffer, so a string that had merely kept the
    // pointer would now read as all x.
    dynamic.assign(dynamic.size(), 'x');  // the interned copy must not depend on the source
    EXPECT_EQ(a.Handle(), b.Handle());
    EXPECT_EQ(a, b);
    EXPECT_STREQ(b.c_str(), "MulticamRenderNode");
    EXPECT_EQ(b.size(), 18u);

    const ImmutableString c = ImmutableString::CreateDynamic("BlackVideoSource");
    EXPECT_NE(a, c);
    // Exactly one of the two comparisons must be true; which one is left open.
    EXPECT_NE(a < c, c < a);  // a strict order
}

TEST(ImmutableStringTest, NullAndEmpty) {
    const ImmutableString none;
    EXPECT_EQ(none, ImmutableString::sNullString);
    EXPECT_EQ(ImmutableString::CreateStatic(""), ImmutableString::sNullString);
    EXPECT_EQ(ImmutableString::CreateDynamic(nullptr), ImmutableString::sNullString);
    // An empty string still yields a readable "" rather than a null pointer.
    EXPECT_STREQ(none.c_str(), "");
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.size(), 0u);
    EXPECT_FALSE(ImmutableString::CreateStatic("x").empty());
}

TEST(ImmutableStringTest, OrderedMapsCompareHandlesAndTheHandleIsTheFirstWord) {
    std::map<ImmutableString, int> map;
    map[ImmutableString::CreateStatic("Prefetch")] = 1;
    // Finds the key inserted above and replaces 1 with 2, which is why the map ends with two
    // entries, not three.
    map[ImmutableString::CreateDynamic(std::string("Prefetch").c_str())] = 2;
    map[ImmutableString::CreateStatic("Render")] = 3;
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map[ImmutableString::CreateStatic("Prefetch")], 2);

    const ImmutableString s = ImmutableString::CreateStatic("Prefetch");
    const void* firstWord;
    // memcpy reads the object's first bytes without an aliasing violation. Together with the size
    // check below, it shows that the handle is the entire object.
    std::memcpy(&firstWord, &s, sizeof firstWord);
    EXPECT_EQ(firstWord, s.Handle());
    EXPECT_EQ(sizeof(ImmutableString), sizeof(void*));
}

TEST(SmallBlockAllocatorTest, BlocksAreAlignedDistinctAndReused) {
    std::set<void*> seen;
    std::vector<std::pair<void*, size_t>> blocks;
    // The sizes sit on both sides of 16 and 512 and include zero, which must also give a distinct,
    // non-null block.
    for (size_t size : {0u, 1u, 15u, 16u, 17u, 100u, 512u, 513u, 4096u}) {
        void* p = zubcore::SmallBlockAllocator::Allocate(size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % zubcore::SmallBlockAllocator::kAlignment, 0u);
        // Nothing is freed until the loop ends, so a repeated address would mean that two live
        // blocks coincide.
        EXPECT_TRUE(seen.insert(p).second);
        std::memset(p, 0xAB, size);  // the whole block is usable
        blocks.emplace_back(p, size);
    }
    // Dispose takes the size again, so each pointer is stored with the size it was requested with.
    for (auto& [p, size] : blocks)
        zubcore::SmallBlockAllocator::Dispose(p, size);
    zubcore::SmallBlockAllocator::Dispose(nullptr, 8);
}

// The three containers ask for memory differently: the map allocates nodes through a rebound
// allocator, while the vector and the string request growing arrays.
TEST(SmallBlockAllocatorTest, WorksAsAStandardAllocator) {
    using Alloc = zubcore::SmallBlockStdAllocator<std::pair<const int, std::string>>;
    std::map<int, std::string, std::less<int>, Alloc> map;
    std::vector<int, zubcore::SmallBlockStdAllocator<int>> vector;
    std::basic_string<char, std::char_traits<char>, zubcore::SmallBlockStdAllocator<char>> text;
    for (int i = 0; i < 1000; ++i) {
        map[i] = std::to_string(i);
        vector.push_back(i);
        text += 'a';
    }
    EXPECT_EQ(map[777], "777");
    EXPECT_EQ(vector[999], 999);
    EXPECT_EQ(text.size(), 1000u);
    zubcore::SmallBlockStdAllocator<int> intAlloc;
    // This many ints would overflow size_t once multiplied by the element size, so allocate must
    // refuse instead of returning a block of the wrapped size.
    EXPECT_THROW(intAlloc.allocate(SIZE_MAX / 2), std::bad_array_new_length);
}

zubcore::MixHash Mix(uint32_t byteCount, const std::string& bytes) {
    zubcore::MixHash h;
    // Set before mixing because it feeds into the result; it need not match bytes.size(), as the
    // tests with short texts and a count of 17 show.
    h.byteCount = byteCount;
    zubcore::MixHash::MixInData(h, bytes.data(), bytes.size());
    return h;
}

bool Same(const zubcore::MixHash& a, const zubcore::MixHash& b) {
    // Compares the raw bytes of both objects, so a different byteCount alone makes them unequal.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(MixHashTest, DeterministicAndSensitive) {
    const std::string text = "SubtreeRenderNode";
    EXPECT_TRUE(Same(Mix(17, text), Mix(17, text)));
    EXPECT_FALSE(Same(Mix(17, text), Mix(18, text)));  // the byte count is part of the state
    EXPECT_FALSE(Same(Mix(17, text), Mix(17, "SubtreeRenderNodf")));
    EXPECT_FALSE(Same(Mix(17, "ab"), Mix(17, "ba")));
    EXPECT_EQ(Mix(17, text).byteCount, 17u);  // left to the caller

    // Two chunks differ from the same bytes in one chunk, but the result is still fixed.
    zubcore::MixHash chained;
    chained.byteCount = 17;
    // The chunks of 7 and 10 bytes add up to the same 17 as text, so only the split differs. Code
    // that needs equal hashes must therefore feed its data in the same pieces.
    zubcore::MixHash::MixInData(chained, "Subtree", 7);
    zubcore::MixHash::MixInData(chained, "RenderNode", 10);
    EXPECT_FALSE(Same(chained, Mix(17, text)));

    // A trailing zero byte and an empty mix both change the state.
    EXPECT_FALSE(Same(Mix(0, std::string("a")), Mix(0, std::string("a\0", 2))));
    EXPECT_FALSE(Same(Mix(0, ""), zubcore::MixHash()));
}

TEST(MixHashTest, PinnedValue) {
    // Frame keys derive from this function, so it must not drift between builds or hosts.
    // The value was computed apart from this code, from the formula in zubcore/MixHash.h.
    const zubcore::MixHash h = Mix(17, "SubtreeRenderNode");
    // std::hex affects only the value streamed into the failure message, making it easy to compare
    // with the constant.
    EXPECT_EQ(h.word, 0x20833A7CDC12D70DULL) << std::hex << h.word;
    EXPECT_EQ(h.word2, 0x9B646E74U) << std::hex << h.word2;
}

TEST(RecursiveMutexTest, ReentersAndKeepsTheOutermostLabel) {
    zubcore::RecursiveMutex mutex;
    EXPECT_EQ(mutex.CurrentLabel(), nullptr);
    {
        zubcore::RecursiveMutexLock outer(mutex, "UpdateTimeline");
        // Re-entry must leave the first label in place, and the label may clear only after both
        // guards are gone.
        zubcore::RecursiveMutexLock inner(mutex, "GetSegmentInfo");
        EXPECT_STREQ(mutex.CurrentLabel(), "UpdateTimeline");
    }
    EXPECT_EQ(mutex.CurrentLabel(), nullptr);
    // A null label must be accepted; without a guard, Lock needs its own matching Unlock.
    mutex.Lock(nullptr);
    mutex.Unlock();
}

}  // namespace
