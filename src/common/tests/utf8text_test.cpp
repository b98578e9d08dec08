/*
 * Checks that Utf8Text::sanitize keeps valid UTF-8 and NUL bytes and turns the bytes of invalid
 * sequences into U+FFFD. Each listed result must also pass Utf8Text::isValid.
 */
#include "common/utf8text.h"

#include <gtest/gtest.h>

using yul::Utf8Text;

TEST(Utf8Text, InvalidSequencesBecomeReplacementCharacters) {
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Every bad byte gets its own replacement: overlong \xc0\xaf gives two, a surrogate gives
    // three, a sequence above U+10FFFF gives four, and a four-byte start cut after three bytes
    // gives three before the A.
    const Case cases[] = {
        {"ascii", "abc", "abc"},
        {"valid multi-byte", "\xd0\x96\xf0\x9f\x98\x80", "\xd0\x96\xf0\x9f\x98\x80"},
        {"stray continuation", "a\x80" "b", "a" + fffd + "b"},
        {"truncated at end", "ab\xe2\x82", "ab" + fffd + fffd},
        {"overlong slash", "\xc0\xaf", fffd + fffd},
        {"overlong three bytes", "\xe0\x80\xaf", fffd + fffd + fffd},
        {"cut four-byte then text", "\xf0\x9f\x98" "A", fffd + fffd + fffd + "A"},
        {"highest valid and highest BMP", "\xf4\x8f\xbf\xbf\xef\xbf\xbf", "\xf4\x8f\xbf\xbf\xef\xbf\xbf"},
        {"surrogate", "\xed\xa0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"invalid byte 0xFF", "x\xffy", "x" + fffd + "y"},
        {"embedded NUL kept", std::string("a\0\x80", 3), std::string("a\0", 2) + fffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8Text::sanitize(c.in), c.out) << c.name;
        EXPECT_TRUE(Utf8Text::isValid(Utf8Text::sanitize(c.in))) << c.name;
    }
}
