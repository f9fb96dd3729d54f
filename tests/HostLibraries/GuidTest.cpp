#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "MF/MediaFramework.h"
#include "zubcore/Guid.h"

namespace {

using zubcore::Guid;

const Guid kSample{0x8E990F9B, 0x6311, 0x470D, 0x9C, 0xCA, 0x42, 0x3B, 0x21, 0x0D, 0x60, 0xC2};

struct ParseCase {
    const char* text;
    size_t length;  // 0 = strlen(text)
    bool valid;     // false: all-zero expected
};

TEST(GuidTest, StringToGUIDTable) {
    const ParseCase cases[] = {
        {"8E990F9B-6311-470D-9CCA-423B210D60C2", 0, true},
        {"8e990f9b-6311-470d-9cca-423b210d60c2", 0, true},      // lower case
        {"8E990F9B-6311-470D-9CCA-423B210D60C2", 37, true},     // NUL right after 36
        {"8E990F9B-6311-470D-9CCA-423B210D60C2XYZ", 0, false},  // trailing text
        {"8E990F9B-6311-470D-9CCA-423B210D60C", 0, false},      // 35 characters
        {"8E990F9B-6311-470D-9CCA-423B210D60C2", 35, false},    // length cuts it short
        {"{8E990F9B-6311-470D-9CCA-423B210D60}", 0, false},     // braces
        {"8E990F9B_6311-470D-9CCA-423B210D60C2", 0, false},     // wrong separator
        {"8E990F9B-6311-470D-9CCA423B-210D60C2", 0, false},     // separator misplaced
        {"8E990F9G-6311-470D-9CCA-423B210D60C2", 0, false},     // bad digit in group 1
        {"8E990F9B-6311-470D-9CCA-423B210D60CZ", 0, false},     // bad digit in last byte
        {"8E990F9B-6311-470D-9CCA-423B210D6 C2", 0, false},     // blank
        {"+E990F9B-6311-470D-9CCA-423B210D60C2", 0, false},     // sign
        {"", 0, false},
    };
    for (const ParseCase& c : cases) {
        const size_t length = c.length ? c.length : std::strlen(c.text);
        const Guid g = Guid::StringToGUID(c.text, length);
        if (c.valid) {
            EXPECT_EQ(g, kSample) << c.text;
        } else {
            EXPECT_TRUE(g.IsNull()) << c.text;
        }
    }
    EXPECT_TRUE(Guid::StringToGUID(nullptr, 36).IsNull());
}

TEST(GuidTest, ParsesIntoInMemoryLayout) {
    const Guid g = Guid::StringToGUID("01020304-0506-0708-090A-0B0C0D0E0F10", 36);
    unsigned char bytes[16];
    std::memcpy(bytes, &g, 16);
    const unsigned char expected[16] = {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 16));  // little-endian groups on this host
}

TEST(GuidTest, NeverReadsPastLength) {
    // A 36-character GUID in a buffer without any terminator after it.
    char buffer[36];
    std::memcpy(buffer, "8E990F9B-6311-470D-9CCA-423B210D60C2", 36);
    EXPECT_EQ(Guid::StringToGUID(buffer, 36), kSample);
    EXPECT_TRUE(Guid::StringToGUID(buffer, 20).IsNull());
}

TEST(GuidTest, StreamOutputAndPluginIDRoundTrip) {
    std::ostringstream os;
    os << std::hex << std::showbase << kSample;  // stream flags must not change the form
    EXPECT_EQ(os.str(), "8E990F9B-6311-470D-9CCA-423B210D60C2");

    char id[37];
    std::memset(id, 'x', sizeof id);
    MF::GuidToPluginID(kSample, id);
    EXPECT_EQ(std::string(id), os.str());
    EXPECT_EQ(Guid::StringToGUID(id, 36), kSample);

    std::ostringstream zero;
    zero << Guid();
    EXPECT_EQ(zero.str(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
