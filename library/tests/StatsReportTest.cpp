/*
 * Checks the JSON that report_json makes from a ReadingStatsReport. One test fixes the complete
 * text of an empty report, and the other fills in chosen fields and looks at the parts they
 * produce. Together they show that lists and counts are written even when empty, while optional
 * values appear only when set.
 */
#include "library/StatsReport.h"

#include <gtest/gtest.h>

using namespace library;

TEST(StatsReport, EmptyReportWrittenForm)
{
    // Comparing the dumped text makes key order part of the expected form. The four colours are
    // listed even with no highlights.
    const std::string want = R"({"years":[],"summary":{"totalZerez":0,"finishedCount":0,"readingCount":0,"pagesRead":0,)"
                             R"("shelfPages":0,"readingDays":0,"highlightsCount":0,"syncCount":0,"sentZerez":0,"listenSeconds":0},)"
                             R"("onDesk":[],"finished":[],"calendar":[],"portrait":{"byTag":[],"byFormat":[],"byDevice":[],)"
                             R"("byStatus":[],"byLanguage":[]},"highlights":{"total":0,"byColor":[{"color":"amber","count":0},)"
                             R"({"color":"sage","count":0},{"color":"slate","count":0},{"color":"rose","count":0}],"samples":[]},)"
                             R"("unwrapped":{"syncCount":0,"sentZerez":0,"syncDevices":[],"listenSeconds":0},"dayOneSpines":[]})";
    EXPECT_EQ(report_json(ReadingStatsReport {}).dump(), want);
}

TEST(StatsReport, OptionalKeysOnlyWithAValue)
{
    ReadingStatsReport r;
    r.years = { 2021, 2024 };
    // The month is written as the number it was given, without shifting it to start at one. The
    // weekday is left unset so that its key can be shown to be absent.
    r.summary.peak_month = 3;
    r.summary.top_device = "Kobo";
    DeskBook d;
    d.id = 7;
    d.title = "T";
    d.cover_crop = true;
    d.progress = 0.5;
    // The list receives a copy, so changes to d after this line would not reach the report.
    r.on_desk.push_back(d);
    FinishedBook f;
    f.id = 8;
    // No title is set, yet the output must still carry an empty one, unlike an optional value.
    f.finished_at = "2024-03-10T10:00:00.000Z";
    f.days_read = 10;
    r.finished.push_back(f);
    // The values are positional: day, level, finished books, seconds and events, as the keys
    // expected below confirm.
    r.calendar.push_back(CalendarDay { "2024-03-10", 2, 1, 0, 0 });
    r.unwrapped.top_author = TopAuthor { 4, "Ann", 2, 200 };
    const auto j = report_json(r);
    EXPECT_EQ(j["years"].dump(), "[2021,2024]");
    EXPECT_EQ(j["summary"]["peakMonth"], 3);
    EXPECT_FALSE(j["summary"].contains("favoriteWeekday"));
    EXPECT_EQ(j["onDesk"][0].dump(),
        R"({"id":7,"title":"T","authors":[],"coverCrop":true,"progress":0.5,"origin":"here","pages":0})");
    EXPECT_EQ(j["finished"][0].dump(), R"({"id":8,"title":"","authors":[],"coverCrop":false,)"
                                       R"("finishedAt":"2024-03-10T10:00:00.000Z","pages":0,"daysRead":10,"origin":"here"})");
    EXPECT_EQ(j["calendar"][0].dump(), R"({"day":"2024-03-10","level":2,"finishedCount":1,"seconds":0,"events":0})");
    EXPECT_EQ(j["unwrapped"]["topAuthor"].dump(), R"({"id":4,"name":"Ann","zerezCount":2,"pages":200})");
}
