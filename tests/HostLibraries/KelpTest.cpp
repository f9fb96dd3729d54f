/*
 * Checks Kelp's reference counting, its exceptions and its count of allocated blocks. Counted is
 * the probe: its constructor and destructor move gLive, its reference count is public, and its
 * memory comes through Kelp::Allocated, so a test can follow one object from new to its last
 * Release. A leak shows as gLive above 0 or as more OutstandingBlocks than were read at the start.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "Kelp/Allocated.h"
#include "Kelp/Exception.h"
#include "Kelp/InterfaceRef.h"

namespace {

const zubcore::Guid kCounterID{0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55,
                               0x55,       0x55,   0x55,   0x55, 0x55};
const zubcore::Guid kOtherID{0x99999999, 0x2222, 0x3333, 0x44, 0x44, 0x55,
                             0x55,       0x55,   0x55,   0x55, 0x55};

int gLive = 0;

// A counted object whose count and life the tests can watch.
class Counted : public KelpUnknown, public Kelp::Allocated<Counted> {
public:
    Counted() { ++gLive; }
    void AddRef() override { ++count; }
    void Release() override {
        // fetch_sub returns the count before the subtraction, so 1 means this call gave up the
        // last reference.
        if (count.fetch_sub(1) == 1)
            delete this;
    }
    // Hands out the pointer without AddRef, since Query passes the source's reference on to the
    // result; an AddRef here would make the count 2 in the Query test.
    int32_t QueryInterface(const zubcore::Guid& id, void** out) override {
        *out = id == kCounterID ? this : nullptr;
        return *out ? 0 : kResultInterfaceNotSupported;
    }
    KelpUnknown* GetIdentity() override { return this; }
    // Starts at 0 because the first InterfaceRef adds its own reference, giving the 1 expected
    // after construction.
    std::atomic<int32_t> count{0};
    char payload[40] = {};  // a size other than the base's, to check the size given back

protected:
    ~Counted() override { --gLive; }
};

TEST(InterfaceRefTest, CountsReferences) {
    const int64_t blocksBefore = Kelp::Allocator::OutstandingBlocks();
    {
        InterfaceRef<Counted> a(new Counted);
        Counted* raw = a.Get();
        EXPECT_EQ(raw->count, 1);
        EXPECT_EQ(Kelp::Allocator::OutstandingBlocks(), blocksBefore + 1);
        InterfaceRef<Counted> b = a;
        EXPECT_EQ(raw->count, 2);
        InterfaceRef<Counted> c = std::move(b);
        EXPECT_EQ(raw->count, 2);
        EXPECT_FALSE(b);
        c = a;  // same object: count unchanged overall
        EXPECT_EQ(raw->count, 2);
        InterfaceRef<Counted>& alias = c;
        c = alias;  // self-assignment keeps the object alive
        EXPECT_EQ(raw->count, 2);
        c.Reset();
        EXPECT_EQ(raw->count, 1);
        // Detach gives up the pointer without Release and Adopt takes it without AddRef, so the
        // count stays 1.
        InterfaceRef<Counted> adopted = InterfaceRef<Counted>::Adopt(a.Detach());
        EXPECT_EQ(raw->count, 1);
        EXPECT_EQ(gLive, 1);
    }
    EXPECT_EQ(gLive, 0);
    EXPECT_EQ(Kelp::Allocator::OutstandingBlocks(), blocksBefore);
}

TEST(InterfaceRefTest, QueryTakesOverTheReferenceOnlyOnSuccess) {
    InterfaceRef<KelpUnknown> source(new Counted);
    KelpUnknown* raw = source.Get();
    InterfaceRef<Counted> failed = InterfaceRef<Counted>::Query(source, kOtherID);
    EXPECT_FALSE(failed);
    EXPECT_EQ(source.Get(), raw);
    InterfaceRef<Counted> converted = InterfaceRef<Counted>::Query(source, kCounterID);
    ASSERT_TRUE(converted);
    EXPECT_FALSE(source);
    EXPECT_EQ(converted->count, 1);
    converted.Reset();
    EXPECT_EQ(gLive, 0);
}

TEST(InterfaceRefTest, DereferencingAnEmptyReferenceThrows) {
    InterfaceRef<Counted> empty;
    try {
        empty->GetIdentity();
        FAIL() << "no exception";
    } catch (const Kelp::NullInterfaceException& e) {
        EXPECT_STREQ(e.what(), "A NULL interface pointer has been dereferenced.");
    }
    EXPECT_THROW(*empty, Kelp::Exception);
    EXPECT_THROW(*empty, std::exception);
}

TEST(KelpExceptionTest, Messages) {
    EXPECT_STREQ(Kelp::Exception().what(), "Unknown exception");
    EXPECT_STREQ(Kelp::Exception(nullptr).what(), "Unknown exception");
    EXPECT_STREQ(Kelp::Exception("boom").what(), "boom");
    // Copying into the base type slices the object, so the message has to live in Exception itself
    // and not in an override of what().
    const Kelp::Exception copy = Kelp::NullInterfaceException();
    EXPECT_STREQ(copy.what(), "A NULL interface pointer has been dereferenced.");
}

TEST(KelpAllocatorTest, ConstructorFailureGivesTheBlockBack) {
    struct Throws : Kelp::Allocated<Throws> {
        Throws() { throw std::runtime_error("ctor"); }
        char data[24];
    };
    const int64_t before = Kelp::Allocator::OutstandingBlocks();
    // When a constructor throws, the new expression calls the matching operator delete, which must
    // take the block off the count again.
    EXPECT_THROW(new Throws, std::runtime_error);
    EXPECT_EQ(Kelp::Allocator::OutstandingBlocks(), before);
}

}  // namespace
