/*
 * Checks the small calculations behind the reading statistics: taking year and month from date
 * text, grading days for the calendar, and choosing favourites. They work on plain values without
 * a database, so each case is given directly as input and result. Most of the cases sit on a
 * threshold or a tie, where a small change in the code would show.
 */
#include "library/StatsAggregation.h"

#include <gtest/gtest.h>

using namespace library;

TEST(StatsAggregation, YearAndMonthOfText)
{
    // Year and month are judged separately, so "1969-12-31" gives no year but still month 12, and
    // "2024-13-01" the reverse. The month needs two digits, and a sign does not count as a digit
    // of the year.
    struct Case {
        std::string text;
        std::optional<uint32_t> year, month;
    } cases[] = {
        { "2024-05-01", 2024, 5 },
        { "1969-12-31", {}, 12 },
        { "9999-01-01", 9999, 1 },
        { "0099-01-01", {}, 1 },
        { "", {}, {} },
        { "202", {}, {} },
        { "202\xc3\xa9-01", {}, {} },
        { "2024-13-01", 2024, {} },
        { "2024-00-01", 2024, {} },
        { "2024-5", 2024, {} },
        { "+999-01-01", {}, 1 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(year_of_text(c.text), c.year) << c.text;
        EXPECT_EQ(month_of_text(c.text), c.month) << c.text;
    }
    // The window is wider than the year by two days at each end, so a time inside it is not yet
    // proof of the year.
    EXPECT_EQ(year_time_window(2024), std::make_pair(std::string("2023-12-30T00:00:00.000Z"), std::string("2025-01-03T00:00:00.000Z")));
    EXPECT_EQ(year_time_window(1970).first, "1969-12-30T00:00:00.000Z");
    EXPECT_EQ(year_time_window(9999).second, "10000-01-03T00:00:00.000Z");
}

TEST(StatsAggregation, CalendarLevels)
{
    // The counts are finished books, seconds and events. Reading time alone reaches levels 2, 3
    // and 4 at 600, 1800 and 3600 seconds. Two counts at the 32-bit maximum must still give level
    // 4.
    struct Case {
        DayCounts counts;
        uint8_t level;
    } cases[] = {
        { { 0, 599, 1 }, 1 },
        { { 0, 600, 0 }, 2 },
        { { 0, 1800, 0 }, 3 },
        { { 0, 3600, 0 }, 4 },
        { { 1, 0, 0 }, 2 },
        { { 1, 0, 2 }, 3 },
        { { 0, 0, 10 }, 4 },
        { { 4294967295u, 0, 4294967295u }, 4 },
        { { 0, 0, 0 }, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(day_level(c.counts), c.level) << c.counts.finished << "/" << c.counts.seconds << "/" << c.counts.events;
    // The day with nothing but zeros is left out, and the others come back in date order.
    DayMap days { { "2024-03-02", { 0, 0, 0 } }, { "2024-03-01", { 1, 0, 0 } }, { "2024-02-28", { 0, 5, 0 } } };
    EXPECT_EQ(calendar_levels(days),
        (std::vector<CalendarDay> { { "2024-02-28", 1, 0, 5, 0 }, { "2024-03-01", 2, 1, 0, 0 } }));
    EXPECT_EQ(weekday_of(0), 3u) << "1970-01-01 was a Thursday";
    // Weekdays count from Monday as 0. The day before the epoch must give 2, although the %
    // operator yields negative results for negative numbers.
    EXPECT_EQ(weekday_of(-1), 2u);
}

TEST(StatsAggregation, WeekdayMonthNarratorAndColours)
{
    std::array<uint32_t, 7> days {}, levels {};
    EXPECT_FALSE(favorite_weekday(days, levels));
    // Both days have a count of 3, so the higher level decides and picks day 6. Once the levels
    // are equal too, the earlier day wins.
    days[0] = 3, levels[0] = 5, days[6] = 3, levels[6] = 7;
    EXPECT_EQ(favorite_weekday(days, levels), 6u);
    levels[6] = 5;
    EXPECT_EQ(favorite_weekday(days, levels), 0u);

    std::array<uint32_t, 12> finished {}, active {};
    EXPECT_FALSE(peak_month(finished, active));
    active[4] = 20, active[7] = 20;
    EXPECT_EQ(peak_month(finished, active), 4u) << "the earlier month on ties";
    // Finished books outrank activity: month 2 with two finished beats month 4 with one, despite
    // the latter's 20 active.
    finished[2] = 2, finished[4] = 1;
    EXPECT_EQ(peak_month(finished, active), 2u);

    EXPECT_FALSE(top_narrator({}));
    // The first number decides, then the second, then the name in alphabetical order.
    EXPECT_EQ(top_narrator({ { "A", { 100, 3 } }, { "B", { 100, 5 } } }), "B");
    EXPECT_EQ(top_narrator({ { "Zed", { 100, 5 } }, { "Ann", { 100, 5 } } }), "Ann");
    EXPECT_EQ(top_narrator({ { "Zed", { 101, 0 } }, { "Ann", { 100, 5 } } }), "Zed");

    // The result has the same four colours in a fixed order. Missing ones get zero, and an
    // unlisted colour is dropped.
    EXPECT_EQ(colour_counts({ { "rose", 4 }, { "teal", 9 } }),
        (std::vector<ColourCount> { { "amber", 0 }, { "sage", 0 }, { "slate", 0 }, { "rose", 4 } }));
}
