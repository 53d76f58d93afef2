/*
 * Checks collation functions through their results: sort keys are built with a language's collator
 * and compared as plain values, author names are turned into a form for sorting, and language tags
 * are brought to canonical spelling. The tests share no state, and those that need a collator make
 * their own.
 */
#include "textkey/Collator.h"

#include <gtest/gtest.h>

using namespace textkey;

namespace {
// Strict order: two texts with equal keys give false in both directions.
bool before(const Collator& c, const char* a, const char* b) { return text_sort_key(c, a) < text_sort_key(c, b); }
}

TEST(SortKey, EqualAndOrdered)
{
    auto en = make_collator("en");
    EXPECT_EQ(text_sort_key(*en, "ёлка"), text_sort_key(*en, "елка"));
    EXPECT_EQ(text_sort_key(*en, "Apple"), text_sort_key(*en, "apple"));
    EXPECT_EQ(text_sort_key(*en, "  apple \n"), text_sort_key(*en, "apple"));
    EXPECT_TRUE(before(*en, "Item 2", "Item 10"));
    EXPECT_NE(text_sort_key(*en, "resume"), text_sort_key(*en, "résumé")); // accents count
}

TEST(SortKey, LanguageTailoring)
{
    auto en = make_collator("en");
    auto sv = make_collator("sv");
    EXPECT_TRUE(before(*en, "ä", "z"));
    EXPECT_TRUE(before(*sv, "z", "ä"));
    EXPECT_FALSE(collators_agree(*en, *sv));
    EXPECT_TRUE(collators_agree(*en, *make_collator("en-GB")));
    // An unusable tag still gives a collator.
    EXPECT_FALSE(text_sort_key(*make_collator("!!"), "x").empty());
}

TEST(AuthorSortForm, Cases)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // The last word moves to the front, while a suffix such as Jr. or старший stays at the end.
    // With a single comma the word order is kept and the comma dropped; with two, the commas stay.
    const Case cases[] = {
        { "J. R. R. Zozevad", "Zozevad J. R. R." },
        { "Zozevad, J. R. R.", "Zozevad J. R. R." },
        { "Rada, Jr., Zedeva Vevevo", "Vevevo Rada, Jr., Zedeva" },
        { "Duvarazod Rudi старший", "Rudi Duvarazod старший" },
        { "Zedeva Vevevo Rada Jr.", "Rada Zedeva Vevevo Jr." },
        { "Dudur", "Dudur" },
        { "", "" },
        { "  ", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(author_sort_form(c.in), c.out) << c.in;
}

TEST(CanonicalTag, Cases)
{
    EXPECT_EQ(canonical_sort_tag("en_gb"), "en-GB");
    EXPECT_EQ(canonical_sort_tag(" SV "), "sv");
    EXPECT_EQ(canonical_sort_tag(""), "en");
    EXPECT_EQ(canonical_sort_tag("   "), "en");
    EXPECT_EQ(canonical_sort_tag("not a tag at all"), "en");
    EXPECT_EQ(canonical_sort_tag("zh-hant-tw"), "zh-Hant-TW");
}

TEST(CollatorVersion, NamesIcu)
{
    auto v = collator_version(*make_collator("en"));
    // A backward search from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(v.rfind("icu ", 0), 0u);
}
