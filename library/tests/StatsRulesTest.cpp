/*
 * Checks the small rules behind reading statistics on plain values, with no database. The rules
 * count started books, fold two records of one source into one, fix a full order for equal counts,
 * read a year out of free date text and pick samples in a given key order. Each test builds its
 * input by hand, calls one or two rules and compares the result. The merge and the two sorts work
 * in place, so those checks read the argument again after the call.
 */
#include "library/StatsRules.h"

#include <gtest/gtest.h>

using namespace library;

TEST(StatsRules, StartedBooks)
{
    EXPECT_EQ(count_started_zerez({}), 0u);
    EXPECT_EQ(count_started_zerez({ { "unread", 5 } }), 0u);
    // Sums the counts of the statuses other than unread: 2 + 1 + 1 = 4, with the 9 left out.
    EXPECT_EQ(count_started_zerez({ { "finished", 2 }, { "reading", 1 }, { "set_aside", 1 }, { "unread", 9 } }), 4u);
}

TEST(StatsRules, MergingSources)
{
    ReadingSource kept { "Kobo", "2024-01-01T00:00:00.000Z", 2, true };
    // The counts add up, 2 + 3 = 5, but the named source keeps its label and its time although the
    // other time is later.
    merge_reading_source(kept, ReadingSource { "device-1", "2024-06-01T00:00:00.000Z", 3, false });
    EXPECT_EQ(kept, (ReadingSource { "Kobo", "2024-01-01T00:00:00.000Z", 5, true })) << "a named source is never replaced by an unnamed one";
    ReadingSource a { "a", "t", 1, false };
    merge_reading_source(a, ReadingSource { "b", "t", 1, false });
    EXPECT_EQ(a.label, "b") << "equal times keep the greater label";
    ReadingSource newer { "x", "2024-01-01", 1, false };
    merge_reading_source(newer, ReadingSource { "y", "2024-01-02", 1, false });
    EXPECT_EQ(newer.label, "y");
    // 4294967290 + 10 does not fit in 32 bits, so the sum stops at 4294967295 instead of wrapping
    // to 4.
    ReadingSource full { "x", "t", 4294967290u, true };
    merge_reading_source(full, ReadingSource { "x", "t", 10, true });
    EXPECT_EQ(full.count, 4294967295u);
}

TEST(StatsRules, Orders)
{
    // k4 leads with the highest count; the three ones go by label, A before B, and then by key, k1
    // before k2.
    std::vector<SourceEntry> e = { { std::nullopt, "k2", "B", 1 }, { std::nullopt, "k1", "B", 1 }, { std::nullopt, "k3", "A", 1 },
        { std::nullopt, "k4", "Z", 5 } };
    order_reading_sources(e);
    EXPECT_EQ(e[0].key, "k4");
    EXPECT_EQ(e[1].key, "k3");
    EXPECT_EQ(e[2].key, "k1");
    EXPECT_EQ(e[3].key, "k2");
    // The third number breaks ties between equal counts, so d comes before a, and the name decides
    // last.
    std::vector<NameTally> n = { { "b", 1, 0 }, { "a", 1, 0 }, { "c", 2, 0 }, { "d", 1, 3 } };
    order_top_names(n);
    EXPECT_EQ(n[0].name, "c");
    EXPECT_EQ(n[1].name, "d");
    EXPECT_EQ(n[2].name, "a");
}

TEST(StatsRules, PublishedYears)
{
    struct Case {
        std::optional<std::string> text;
        std::optional<int32_t> year;
    };
    // Four leading digits from 1000 to 2100 make a year; blanks around them and text after them do
    // no harm.
    for (const auto& c : { Case { "1999-05-01", 1999 }, Case { " 2024 ", 2024 }, Case { "0999", std::nullopt }, Case { "2101", std::nullopt },
             Case { "199", std::nullopt }, Case { "1999x", 1999 }, Case { std::nullopt, std::nullopt }, Case { "19a9", std::nullopt },
             Case { "1000", 1000 }, Case { "2100", 2100 } })
        EXPECT_EQ(published_year(c.text), c.year) << c.text.value_or("(none)");
    StatsBook b;
    b.id = 3;
    b.title = "T";
    b.published = "2001";
    EXPECT_EQ(book_summary(b).published_year, std::optional<int32_t>(2001));
}

TEST(StatsRules, SamplesInColourOrder)
{
    struct Sample {
        int64_t book_id;
        std::string text;
    };
    std::map<std::string, Sample> samples = { { "rose", { 1, "r" } }, { "amber", { 2, "a" } }, { "other", { 3, "o" } } };
    AuthorMap authors = { { 1, { "Ann" } } };
    std::vector<std::string> keys(std::begin(HIGHLIGHT_COLOURS), std::end(HIGHLIGHT_COLOURS));
    auto out = take_in_key_order(keys, samples, authors);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].first.text, "a");
    EXPECT_TRUE(out[0].second.empty()) << "a book missing from the map has no authors";
    EXPECT_EQ(out[1].first.text, "r");
    EXPECT_EQ(out[1].second, std::vector<std::string> { "Ann" });
    // Samples that are taken leave the map; the one under a key outside the list stays behind.
    EXPECT_EQ(samples.size(), 1u);
}
