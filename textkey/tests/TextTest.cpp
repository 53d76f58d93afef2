#include "textkey/Text.h"

#include <gtest/gtest.h>

using namespace textkey;

TEST(FoldText, Cases)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        { "Ärger", "arger" },
        { "ÉCOLE", "ecole" },
        { "Straße", "straße" },
        { "Ёлка", "елка" },
        { "ΟΔΥΣΣΕΥΣ", "οδυσσευσ" },
        { "İstanbul", "istanbul" },
        { "Øre", "øre" },
        { "Йод", "йод" },
        { "\xEF\xAC\x81", "\xEF\xAC\x81" }, // U+FB01 ligature stays
        { "が", "が" },
        { "", "" },
        { "q\xCC\x81", "q" },               // mark after a Latin letter without a composed form goes
        { "\xD0\xB0\xCC\x81", "\xD0\xB0\xCC\x81" }, // stress mark on a Cyrillic vowel stays
        { "e\xCC\x81t\xC3\xA9", "ete" },   // decomposed and composed accents alike
    };
    for (const auto& c : cases)
        EXPECT_EQ(fold_text(c.in), c.out) << c.in;
}

TEST(LowerFull, PerCodePointWithoutFinalSigma)
{
    // A whole-string mapping would end the word in final sigma.
    EXPECT_EQ(lower_full("ΟΔΟΣ"), "οδοσ");
    EXPECT_EQ(lower_full("İ"), "i\xCC\x87");
    EXPECT_EQ(name_key("Cafe\xCC\x81"), "caf\xC3\xA9");
}

TEST(TrimWs, UnicodeWhiteSpace)
{
    EXPECT_EQ(trim_ws("\xE2\x80\x83 a b\n\xC2\xA0"), "a b");
    EXPECT_EQ(trim_ws("   "), "");
    EXPECT_EQ(clean_text(" e\xCC\x81 "), "\xC3\xA9");
}

TEST(Utf8, Validity)
{
    EXPECT_TRUE(is_valid_utf8("plain ü"));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    EXPECT_FALSE(is_valid_utf8("\xFF"));
    EXPECT_EQ(code_point_count("aü€"), 3u);
}
