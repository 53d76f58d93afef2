/*
 * Pins down how language tags are normalised, how the language table is looked up and how strict
 * the validity check is. Normalising repairs case, separators, outer white space and three-letter
 * codes, or refuses the tag; the validity check accepts only tags already in final form.
 */
#include "app/settings/LangTag.h"

#include <gtest/gtest.h>

using namespace app::settings;

TEST(LangTag, NormalisesOrRefuses)
{
    struct Case {
        const char* in;
        const char* out; // nullptr: refused
    };
    // The last literal is split before "de" because d and e are hex digits and would otherwise be
    // read as part of the \x83 escape.
    const Case cases[] = {
        { "en", "en" },
        { "  EN  ", "en" },
        { "fr_ca", "fr-CA" },
        { "zh-hant-tw", "zh-Hant-TW" },
        { "es-419", "es-419" },
        { "en-US-posix", "en-US-posix" },
        { "eng", "en" },
        { "ger", "de" },
        { "deu", "de" },
        { "cze", "cs" },
        { "haw", "haw" }, // three letters without a two-letter code stay
        { "bih", "bih" }, // Bihari lost its two-letter code
        { "bh", nullptr },
        { "xx", nullptr },
        { "und", nullptr },
        { "mul", nullptr },
        { "zxx", nullptr },
        { "mis", nullptr },
        { "", nullptr },
        { "   ", nullptr },
        { "e", nullptr },
        { "engl", nullptr },
        { "e1", nullptr },
        { "en-", nullptr },
        { "en--us", nullptr },
        { "en-a", nullptr },
        { "en-abcdefghi", nullptr },
        { "en-us-ab-cd-ef", nullptr }, // four further subtags
        { "en-u$", nullptr },
        { "fr-\xC3\xA9", nullptr }, // not ASCII
        { "en-aaaaaaaa-bbbbbbbb-cccccccc", "en-aaaaaaaa-bbbbbbbb-cccccccc" }, // 30 bytes
        { "en-aaaaaaaa-bbbbbbbb-cccccccc-dddd", nullptr }, // 35 bytes but 4 subtags
        { "\xE2\x80\x83" "de\xE2\x80\x83", "de" }, // Unicode white space trimmed
    };
    for (const auto& c : cases) {
        auto r = normalize_language_tag(c.in);
        if (c.out) {
            // ASSERT and not EXPECT, since the next line dereferences the result.
            ASSERT_TRUE(r.has_value()) << c.in;
            EXPECT_EQ(*r, c.out) << c.in;
        } else {
            EXPECT_FALSE(r.has_value()) << c.in << " gave " << r.value_or("");
        }
    }
}

TEST(LangTag, TableHas183RowsWithTwentyBibliographicCodes)
{
    int rows = 0, b = 0;
    // Tries all 676 two-letter codes, so the rows are counted through the public lookup alone.
    for (char a = 'a'; a <= 'z'; ++a)
        for (char c = 'a'; c <= 'z'; ++c) {
            std::string code { a, c };
            const auto* row = find_language_row(code);
            // Comparing code2 counts a row only under its own two-letter code.
            if (row && row->code2 == code) {
                ++rows;
                b += !row->code3b.empty();
                // Compares pointers: the three-letter codes must lead to the very same row, not to
                // an equal copy.
                EXPECT_EQ(find_language_row(row->code3t), row) << code;
                if (!row->code3b.empty()) {
                    EXPECT_EQ(find_language_row(row->code3b), row) << code;
                }
            }
        }
    EXPECT_EQ(rows, 183);
    EXPECT_EQ(b, 20);
}

TEST(LangTag, ValidityCheck)
{
    EXPECT_TRUE(is_valid_language_tag("en"));
    EXPECT_TRUE(is_valid_language_tag("zh-Hant-TW"));
    EXPECT_TRUE(is_valid_language_tag("haw-a1b2c3d4"));
    // Refused here, although normalize_language_tag would turn similar input into "en".
    EXPECT_FALSE(is_valid_language_tag("EN"));
    EXPECT_FALSE(is_valid_language_tag("en-"));
    EXPECT_FALSE(is_valid_language_tag("en-x"));
    EXPECT_FALSE(is_valid_language_tag(std::string(36, 'a')));
}
