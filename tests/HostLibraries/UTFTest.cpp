/*
 * Converts UTF-16 samples to UTF-8 and compares the bytes, covering each encoded length, broken
 * surrogates, null input and the limit on units read.
 */
#include <gtest/gtest.h>

#include <string>

#include "zubcore/UTF.h"

namespace {

struct UTFCase {
    std::u16string in;
    std::string out;
};

TEST(UTFTest, UTF16to8Table) {
    // Each unpaired surrogate becomes U+FFFD, the bytes EF BF BD, and conversion resumes at the
    // next unit. So D83D D83D DE00 gives one replacement and then the valid pair.
    const UTFCase cases[] = {
        {u"", ""},
        {u"Software Render System", "Software Render System"},
        {u"\u00E9", "\xC3\xA9"},                    // two bytes
        {u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},  // edges of the two- and three-byte forms
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\uFFFF", "\xEF\xBF\xBF"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},  // surrogate pair
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {std::u16string(1, u'\xD83D') + u"x", "\xEF\xBF\xBDx"},  // lone high surrogate
        {std::u16string(1, u'\xDE00') + u"x", "\xEF\xBF\xBDx"},  // lone low surrogate
        {std::u16string(1, u'\xD83D'), "\xEF\xBF\xBD"},          // high surrogate at the end
        {std::u16string{u'\xDE00', u'\xD83D'}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
        {std::u16string{u'\xD83D', u'\xD83D', u'\xDE00'}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const UTFCase& c : cases) {
        EXPECT_EQ(zubcore::UTF16to8(c.in.c_str()), c.out);
    }
    EXPECT_EQ(zubcore::UTF16to8(nullptr), "");
}

TEST(UTFTest, MaxUnitsBoundsTheRead) {
    // The limit counts 16-bit units, not characters: the pair takes two, so 3 reaches its end and
    // 2 stops after its first half.
    const char16_t pair[] = {u'a', u'\xD83D', u'\xDE00', 0};
    EXPECT_EQ(zubcore::UTF16to8(pair, 3), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(zubcore::UTF16to8(pair, 2), "a\xEF\xBF\xBD");  // pair cut in half
    EXPECT_EQ(zubcore::UTF16to8(pair, 0), "");
    // A zero unit ends the text even when the limit allows more.
    const char16_t early[] = {u'a', 0, u'b', 0};
    EXPECT_EQ(zubcore::UTF16to8(early, 4), "a");
}

}  // namespace
