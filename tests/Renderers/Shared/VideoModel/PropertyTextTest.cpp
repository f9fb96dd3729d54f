// The property text conversions: C library parsing with fixed 32-bit saturation.
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "VideoModel/PropertyText.h"

namespace {

// Runs a table of property texts through five conversions, to bool, int32, uint32, int64 and
// double, so one row pins how they agree or differ on the same text. Each row becomes its own
// test, and a mismatch in one column doesn't stop the other checks.
struct ConversionCase {
    const char* text;
    bool asBool;
    int32_t asInt32;
    uint32_t asUInt32;
    int64_t asInt64;
    double asDouble;
};

constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

// Signed results clamp at their limits. For uint32 a minus sign negates modulo 2^32 while the
// magnitude fits 32 bits, so "-4294967295" gives 1; "-4294967296" no longer fits and gives the
// maximum. Integers are read as decimal and stop at the first other character, so "0x10" is 0 and
// false, yet 16.0 as a double.
const ConversionCase kCases[] = {
    {"0", false, 0, 0, 0, 0.0},
    {"2", true, 2, 2, 2, 2.0},
    {"", false, 0, 0, 0, 0.0},
    {"yes", false, 0, 0, 0, 0.0},
    {"- 5", false, 0, 0, 0, 0.0},
    {" \t\n+17apples", true, 17, 17, 17, 17.0},
    {"-1", true, -1, kU32Max, -1, -1.0},
    {"-0", false, 0, 0, 0, -0.0},
    {"00012", true, 12, 12, 12, 12.0},
    {"1.5e3", true, 1, 1, 1, 1500.0},
    {"0x10", false, 0, 0, 0, 16.0},
    {"2147483647", true, kI32Max, 2147483647u, 2147483647, 2147483647.0},
    {"2147483648", true, kI32Max, 2147483648u, 2147483648LL, 2147483648.0},
    {"-2147483648", true, kI32Min, 2147483648u, -2147483648LL, -2147483648.0},
    {"-2147483649", true, kI32Min, 2147483647u, -2147483649LL, -2147483649.0},
    {"4294967295", true, kI32Max, kU32Max, 4294967295LL, 4294967295.0},
    {"4294967296", true, kI32Max, kU32Max, 4294967296LL, 4294967296.0},
    {"-4294967295", true, kI32Min, 1u, -4294967295LL, -4294967295.0},
    {"-4294967296", true, kI32Min, kU32Max, -4294967296LL, -4294967296.0},
    {"9223372036854775807", true, kI32Max, kU32Max, kI64Max, 9223372036854775807.0},
    {"9223372036854775808", true, kI32Max, kU32Max, kI64Max, 9223372036854775808.0},
    {"-9223372036854775808", true, kI32Min, kU32Max, kI64Min, -9223372036854775808.0},
    {"-99999999999999999999", true, kI32Min, kU32Max, kI64Min, -99999999999999999999.0},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConversionCase.
void PrintTo(const ConversionCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class PropertyTextConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(PropertyTextConversion, EveryReaderFollowsItsRule) {
    const ConversionCase& c = GetParam();
    EXPECT_EQ(PropertyTextToBool(c.text), c.asBool);
    EXPECT_EQ(PropertyTextToInt32(c.text), c.asInt32);
    EXPECT_EQ(PropertyTextToUInt32(c.text), c.asUInt32);
    EXPECT_EQ(PropertyTextToInt64(c.text), c.asInt64);
    // Allows 4 ULPs and treats -0.0 as equal to 0.0, so the "-0" row doesn't check the sign.
    EXPECT_DOUBLE_EQ(PropertyTextToDouble(c.text), c.asDouble);
}

INSTANTIATE_TEST_SUITE_P(Texts, PropertyTextConversion, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConversionCase>& test) {
                             // Test names can't hold texts such as "- 5", so the row index is
                             // used; inserting a row renames those after it.
                             return "Case" + std::to_string(test.index);
                         });

}  // namespace
