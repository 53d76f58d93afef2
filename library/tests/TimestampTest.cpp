/*
 * Checks the way from clock ticks to time text and back to a day. Ticks are 100 nanoseconds long
 * and count from 1601, so 116444736000000000 is the start of 1970. Formatting cuts to whole
 * milliseconds, and its output for the years in common use must pass the strict parser.
 */
#include "library/Timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace library;

TEST(Timestamp, Formats)
{
    EXPECT_EQ(format_utc_timestamp(0), "1970-01-01T00:00:00.000Z");
    // One tick before 1970 gives the same text as 0, since earlier times are raised to the start
    // of 1970.
    EXPECT_EQ(format_utc_timestamp(116444735999999999ULL), "1970-01-01T00:00:00.000Z");
    // A millisecond is 10000 ticks; 9999 are cut off and not rounded up.
    EXPECT_EQ(format_utc_timestamp(116444736000009999ULL), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(format_utc_timestamp(116444736000010000ULL), "1970-01-01T00:00:00.001Z");
    // Goes back one millisecond from midnight on 1 March to land on the end of the leap day.
    uint64_t leap_end = unix_seconds_to_ticks(days_from_civil(2024, 3, 1) * 86400) - 10000;
    EXPECT_EQ(format_utc_timestamp(leap_end), "2024-02-29T23:59:59.999Z");
    EXPECT_TRUE(parse_time_text(format_utc_timestamp(leap_end)));
    EXPECT_EQ(format_utc_timestamp(unix_seconds_to_ticks(253402300800LL)), "10000-01-01T00:00:00.000Z");
}

TEST(Timestamp, RoundTrip)
{
    for (int64_t s : { 0LL, 1LL, 951782400LL, 1714555800LL, 4102444799LL }) {
        // The extra 1230000 ticks are 123 milliseconds, which must not move the day even one
        // second before midnight, as with 4102444799.
        std::string t = format_utc_timestamp(unix_seconds_to_ticks(s) + 1230000);
        EXPECT_TRUE(parse_time_text(t)) << t;
        auto day = parse_civil_date(t.substr(0, 10));
        ASSERT_TRUE(day);
        EXPECT_EQ(*day, s / 86400);
    }
}

TEST(Timestamp, RefusedTexts)
{
    for (const char* t : { "2023-02-29T00:00:00.000Z", "2024-05-01t09:30:00.000Z", "2024-05-01T09:30:00.000z",
             "2024-05-01 09:30:00.000Z", "2024-05-01T09:30:00.000+01:00", "2024-05-01T09:30:00.00Z",
             "2024-05-01T09:30:00.0000Z", "2024-05-01T24:00:00.000Z", "2024-05-01T23:60:00.000Z",
             "2024-05-01T23:59:60.000Z", "2024-05-01T0\xd9\xa1:30:00.000Z", "" })
        EXPECT_FALSE(parse_time_text(t)) << t;
    EXPECT_TRUE(parse_civil_date("2024-02-29"));
    EXPECT_FALSE(parse_civil_date("2023-02-29"));
    EXPECT_EQ(parse_civil_date("1969-12-31"), -1);
}

TEST(Timestamp, LocalDate)
{
    const char* old = std::getenv("TZ");
    // Copied because setenv may overwrite or free the text that getenv points to; old is
    // afterwards only tested for null.
    std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // Berlin is two hours ahead in May, so the local time is 01:30 on 2 May.
    EXPECT_EQ(date_of_time_text("2024-05-01T23:30:00.000Z"), "2024-05-02");
    EXPECT_EQ(date_of_time_text("2024-05-01"), "2024-05-01");
    EXPECT_EQ(date_of_time_text("2024-05-01 and more"), "2024-05-01");
    EXPECT_EQ(date_of_time_text("2024-13-01"), std::nullopt);
    // The zone belongs to the whole process, and an unset variable is not the same as an empty
    // one, so each case is put back in its own way.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
