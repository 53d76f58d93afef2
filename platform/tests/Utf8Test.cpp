/*
 * Runs valid and broken byte strings through both the UTF-8 check and the lossy repair.
 */
#include "platform/Utf8.h"

#include <gtest/gtest.h>

TEST(Utf8, ValidityAndLossyRepair)
{
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    // This is U+FFFD, the replacement character. In these rows each bad byte gets its own, so
    // "a\xE2\x82" becomes "a" and two of them.
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        { "plain", true, "plain" },
        { "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x9A", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x9A" },
        { "\xC0\xAF", false, r + r },              // overlong
        { "\xED\xA0\x80", false, r + r + r },      // surrogate
        { "a\xE2\x82", false, "a" + r + r },       // cut short
        { "\xF4\x90\x80\x80", false, r + r + r + r }, // beyond U+10FFFF
        { "\xFF", false, r },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(platform::utf8_lossy(c.in), c.lossy) << c.in;
    }
}
