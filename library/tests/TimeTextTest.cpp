/*
 * Checks the strict time text, the conversion of dates to day numbers and the local date of a
 * time. Day numbers count from 1970-01-01 and are negative before it, with year 0 handled as a
 * leap year. Parsing accepts one exact form only, while taking the local date is more lenient
 * about what follows the date.
 */
#include "library/Timestamp.h"

#include <gtest/gtest.h>

#include "ReadingFixture.h"

using namespace library;

TEST(TimeText, ValidAndInvalid)
{
    for (const char* t : { "2024-05-01T09:30:00.000Z", "0000-01-01T00:00:00.000Z", "9999-12-31T23:59:59.999Z", "0000-02-29T12:00:00.000Z" })
        EXPECT_TRUE(parse_time_text(t)) << t;
    // Each text breaks one rule: letter case, separator, missing milliseconds, an offset, a
    // trailing blank, hour 24, second 60 or a day that does not exist.
    for (const char* t : { "2024-05-01T09:30:00.000z", "2024-05-01t09:30:00.000Z", "2024-05-01 09:30:00.000Z", "2024-05-01T09:30:00Z",
             "2024-05-01T09:30:00.000+00:00", "2024-05-01T09:30:00.000Z ", "2024-05-01T24:00:00.000Z", "2024-05-01T23:59:60.000Z",
             "2023-02-29T00:00:00.000Z" })
        EXPECT_FALSE(parse_time_text(t)) << t;
}

TEST(TimeText, DayNumbers)
{
    // 29 February of year 0 is 31 + 28 = 59 days after 1 January, and 1 March is 60 days after it.
    const std::pair<const char*, int64_t> days[] = { { "1970-01-01", 0 }, { "1969-12-31", -1 }, { "2024-05-01", 19844 },
        { "2024-02-29", 19782 }, { "2000-02-29", 11016 }, { "0000-01-01", -719528 }, { "0000-02-29", -719528 + 59 },
        { "0000-03-01", -719528 + 60 }, { "9999-12-31", 2932896 } };
    for (auto [text, n] : days)
        EXPECT_EQ(parse_civil_date(text), n) << text;
    for (const char* t : { "2023-02-29", "1900-02-29", "2024-04-31", "2024-00-10", "2024-13-01", "+024-05-01", "2024-5-01", "2024/05/01",
             "2024-05-01T", " 2024-05-01" })
        EXPECT_FALSE(parse_civil_date(t)) << t;
    // January and February of year 0 need floor division.
    EXPECT_EQ(days_from_civil(0, 1, 1), -719528);
    EXPECT_EQ(days_from_civil(0, 2, 29), -719528 + 59);
    EXPECT_EQ(days_from_civil(-1, 12, 31), -719529);
}

TEST(TimeText, LocalDates)
{
    {
        test::ZoneScope utc("UTC");
        EXPECT_EQ(date_of_time_text("2024-12-31T23:30:00.000Z"), "2024-12-31");
    }
    {
        test::ZoneScope plus_one("Europe/Paris");
        // Paris is one hour ahead of UTC in winter, so 23:30 becomes 00:30 on the next day, here
        // in the next year.
        EXPECT_EQ(date_of_time_text("2024-12-31T23:30:00.000Z"), "2025-01-01");
        EXPECT_EQ(date_of_time_text("2024-05-01"), "2024-05-01");
        // Hour 25 is no valid time, so the date in the text is used without any shift.
        EXPECT_EQ(date_of_time_text("2024-05-01T25:00:00.000Z"), "2024-05-01");
        EXPECT_EQ(date_of_time_text("05/01/2024"), std::nullopt);
        // The last character takes two bytes, so a cut after ten bytes would fall in the middle of
        // it.
        EXPECT_EQ(date_of_time_text("2024-05-0\xC3\xA9"), std::nullopt);
    }
}
