/*
 * Builds a small library, fixes the clock and compares the result of reading_stats_report with
 * hand-worked values. Times are stored in UTC but grouped by local date, so TZ is set before a
 * report is made. The helpers at the top flatten lists into short strings, so one comparison
 * covers content and order; two tests also compare the JSON from report_json. The last test feeds
 * finished_superlatives and ordered_device_names directly, without a database.
 */
#include "QueryFixture.h"
#include "ReadingFixture.h"

#include "library/ReadingStats.h"
#include "library/StatsEntries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace library;
using namespace library::test;

namespace {

// 2026-06-01T12:00:00Z, so today's year is 2026 in every zone used here.
const Clock FIXED = [] { return unix_seconds_to_ticks(1780315200); };

std::string id(int64_t v) { return std::to_string(v); }

std::string titles(const ReadingStatsReport& r)
{
    std::string out;
    for (const auto& f : r.finished)
        out += (out.empty() ? "" : ",") + f.title;
    return out;
}

// Gives day:level pairs. In the shelf below a finish alone makes level 2, a highlight alone or 60
// seconds of reading level 1, and 3600 seconds level 4.
std::string days(const ReadingStatsReport& r)
{
    std::string out;
    for (const auto& d : r.calendar)
        out += (out.empty() ? "" : ",") + d.day + ":" + std::to_string(d.level);
    return out;
}

std::string years(const ReadingStatsReport& r)
{
    std::string out;
    for (uint32_t y : r.years)
        out += (out.empty() ? "" : ",") + std::to_string(y);
    return out;
}

// Three finished books (one just before midnight UTC on New Year's Eve, one
// without a finish time), a finished comic, annotations, reading activity and
// device events.
struct StatsShelf : Shelf {
    int64_t winter = 0, spring = 0, undated = 0, comic = 0;

    StatsShelf()
    {
        BookMeta w = meta_of("Winter", { "Tolkien, J. R. R." });
        w.published = "1954";
        winter = add(w, "2024-01-01T00:00:00.000Z");
        BookMeta s = meta_of("Spring", { "Ann Other" });
        s.published = "2001-02-03";
        spring = add(s, "2024-02-01T00:00:00.000Z");
        undated = add(meta_of("Undated"), "2024-03-01T00:00:00.000Z");
        BookMeta c = meta_of("Panel");
        c.kind = BookKind::comic;
        comic = add(c, "2024-04-01T00:00:00.000Z");
        file(spring, "epub", "spring-sha");
        exec("UPDATE files SET page_count = 300 WHERE book_id = " + id(spring));
        finish(winter, "'2024-12-30T10:00:00.000Z'", "'2024-12-31T23:30:00.000Z'", "device", "'Kobo Libra'");
        finish(spring, "'2024-03-01T12:00:00.000Z'", "'2024-03-05T12:00:00.000Z'", "here", "'ignored'");
        // Finished without a date: it belongs to the all-time list but to no single year, calendar
        // day or peak month.
        finish(undated, "NULL", "NULL", "here", "NULL");
        finish(comic, "NULL", "'2024-06-01T12:00:00.000Z'", "here", "NULL");
        // Blank text still counts as a highlight but gives no sample, so amber has count 2 and a
        // single sample.
        annotate(winter, "amber", "   ", "2024-06-10T12:00:00.000Z");
        annotate(winter, "amber", " kept ", "2024-06-09T12:00:00.000Z");
        annotate(spring, "rose", "old rose", "2023-01-01T12:00:00.000Z");
        exec("INSERT INTO reading_activity(day, book_id, kind, seconds, events, narrator, updated_at) VALUES "
             "('2024-06-10', "
            + id(winter) + ", 'listen', 700, 2, '  Anna  ', '2024-06-10T12:00:00.000Z'), ('2024-06-11', " + id(spring)
            + ", 'read', 3600, 1, NULL, '2024-06-11T12:00:00.000Z'), ('2024-06-12', " + id(comic)
            + ", 'read', 60, 1, NULL, '2024-06-12T12:00:00.000Z')");
        // The send row alone adds to sent books, giving 3 and not 8, while both sync rows count as
        // syncs. ' Kobo ' and 'Kobo' are one device once trimmed.
        exec("INSERT INTO device_events(at, kind, device_key, device_name, zerez_count) VALUES "
             "('2024-07-01T12:00:00.000Z', 'sync', 'k', 'Kobo', 5), ('2024-07-02T12:00:00.000Z', 'send', 'k', ' Kobo ', 3), "
             "('2024-07-03T12:00:00.000Z', 'sync', 'x', '  ', 0)"); // counted, but no device
    }
    // started, finished and name are pasted in as ready SQL, so callers bring their own quotes or
    // pass NULL; origin is quoted here.
    void finish(int64_t book, const std::string& started, const std::string& finished, const std::string& origin, const std::string& name)
    {
        exec("INSERT INTO reading_state(book_id, status, updated_at, started_at, finished_at, origin, origin_name) VALUES (" + id(book)
            + ", 'finished', '2024-01-01T00:00:00.000Z', " + started + ", " + finished + ", '" + origin + "', " + name + ")");
    }
    void annotate(int64_t book, const std::string& colour, const std::string& text, const std::string& at)
    {
        exec("INSERT INTO annotations(book_id, text_excerpt, color, created_at, updated_at) VALUES (" + id(book) + ", '" + text + "', '"
            + colour + "', '" + at + "', '" + at + "')");
    }
};

} // namespace

TEST(ReadingStats, PeriodsByLocalDateInTwoZones)
{
    // Built once, outside the zone scopes: its rows hold UTC times, so the same data can be read
    // under each zone.
    StatsShelf s;
    struct Case {
        const char* tz;
        std::optional<uint32_t> year;
        const char *finished, *calendar, *years;
        uint32_t highlights, sync, sent;
        std::optional<uint32_t> peak_month;
        std::optional<std::string> top_device;
    };
    const std::string all_utc = "2023-01-01:1,2024-03-05:2,2024-06-09:1,2024-06-10:2,2024-06-11:4,2024-12-31:2";
    // In POSIX TZ strings the sign is reversed, so JST-9 is nine hours ahead of UTC and turns
    // Winter's 2024-12-31T23:30Z into 2025-01-01 08:30. That year has no device events, so its top
    // device is the name stored with the finished book. In UTC, March and December have one finish
    // each and the earlier month wins. The year list does not depend on the year asked for and
    // includes 2026 from the clock.
    const Case cases[] = {
        { "UTC0", 2024, "Winter,Spring", "2024-03-05:2,2024-06-09:1,2024-06-10:2,2024-06-11:4,2024-12-31:2", "2023,2024,2026", 2, 2, 3, 3,
            "Kobo" },
        { "UTC0", 2025, "", "", "2023,2024,2026", 0, 0, 0, std::nullopt, std::nullopt },
        { "UTC0", std::nullopt, "Winter,Spring,Undated", all_utc.c_str(), "2023,2024,2026", 3, 2, 3, 3, "Kobo" },
        // Nine hours east of UTC, Winter was finished on New Year's Day, and
        // January then wins the tie with March.
        { "JST-9", 2024, "Spring", "2024-03-05:2,2024-06-09:1,2024-06-10:2,2024-06-11:4", "2023,2024,2025,2026", 2, 2, 3, 3, "Kobo" },
        { "JST-9", 2025, "Winter", "2025-01-01:2", "2023,2024,2025,2026", 0, 0, 0, 1, "Kobo Libra" },
        { "JST-9", std::nullopt, "Winter,Spring,Undated",
            "2023-01-01:1,2024-03-05:2,2024-06-09:1,2024-06-10:2,2024-06-11:4,2025-01-01:2", "2023,2024,2025,2026", 3, 2, 3, 1, "Kobo" },
    };
    for (const Case& k : cases) {
        test::ZoneScope zone(k.tz);
        SCOPED_TRACE(std::string(k.tz) + " " + (k.year ? std::to_string(*k.year) : "all"));
        const auto r = ok(reading_stats_report(s.c(), k.year, StatsKind::book, FIXED));
        EXPECT_EQ(titles(r), k.finished);
        EXPECT_EQ(days(r), k.calendar);
        EXPECT_EQ(years(r), k.years);
        // Three in every case, even for 2025 in UTC where nothing happened: the total counts the
        // books on the shelf, not those of the period, and leaves the comic out.
        EXPECT_EQ(r.summary.total_books, 3u);
        EXPECT_EQ(r.summary.highlights_count, k.highlights);
        EXPECT_EQ(r.highlights.total, k.highlights);
        EXPECT_EQ(r.summary.sync_count, k.sync);
        EXPECT_EQ(r.summary.sent_books, k.sent);
        EXPECT_EQ(r.summary.peak_month, k.peak_month);
        EXPECT_EQ(r.summary.top_device, k.top_device);
        EXPECT_EQ(r.summary.reading_days, r.calendar.size());
    }
}

TEST(ReadingStats, WrittenFormOfOneYear)
{
    test::ZoneScope zone("UTC0");
    StatsShelf s;
    const auto r = ok(reading_stats_report(s.c(), 2024, StatsKind::book, FIXED));
    // The dumps compare text, so key order counts too. favoriteWeekday numbers the days from
    // Monday as 0: Tuesday has three of the five days, which gives 1.
    const auto j = report_json(r);
    // 2024-03-05 and 2024-12-31 are a Tuesday; the June days a Sunday to Tuesday.
    EXPECT_EQ(j["summary"].dump(),
        R"({"totalZerez":3,"finishedCount":2,"readingCount":0,"pagesRead":300,"shelfPages":300,"readingDays":5,"highlightsCount":2,)"
        R"("syncCount":2,"sentZerez":3,"listenSeconds":700,"topNarrator":"Anna","topDevice":"Kobo","favoriteWeekday":1,"peakMonth":3})");
    // All four colours are listed, with 0 where the year has none; the rose highlight is from
    // 2023. The sample text is trimmed, and the author, stored surname first, is turned around.
    EXPECT_EQ(j["highlights"].dump(),
        R"({"total":2,"byColor":[{"color":"amber","count":2},{"color":"sage","count":0},{"color":"slate","count":0},)"
        R"({"color":"rose","count":0}],"samples":[{"color":"amber","text":"kept","bookId":)"
            + id(s.winter) + R"(,"bookTitle":"Winter","authors":["J. R. R. Tolkien"],"source":"reader","createdAt":"2024-06-09T12:00:00.000Z"}]})");
    ASSERT_EQ(r.finished.size(), 2u);
    const auto& winter = r.finished[0];
    // Both ends count: 30 and 31 December make two days.
    EXPECT_EQ(winter.days_read, 2u);
    EXPECT_EQ(winter.origin_name, "Kobo Libra");
    EXPECT_FALSE(r.finished[1].origin_name) << "a name stored with origin here is dropped";
    EXPECT_EQ(r.finished[1].cover, "spring-sha") << "the original file's hash stands in for a missing cover";
    EXPECT_EQ(r.unwrapped.thickest->title, "Spring");
    EXPECT_EQ(r.unwrapped.oldest_published->title, "Winter");
    EXPECT_EQ(r.unwrapped.newest_published->published_year, 2001u);
    EXPECT_EQ(j["unwrapped"]["syncDevices"].dump(), R"(["Kobo"])");
    EXPECT_EQ(j["dayOneSpines"].size(), 3u);
    EXPECT_EQ(j["dayOneSpines"][0]["title"], "Undated") << "newest added first";
}

TEST(ReadingStats, ComicsLeaveDeviceEventsOut)
{
    test::ZoneScope zone("UTC0");
    StatsShelf s;
    // The same shelf gave the book report 2 syncs and 3 sent books; here both must be 0. The
    // highlights belong to books, so 2023 drops out of the years as well.
    const auto r = ok(reading_stats_report(s.c(), std::nullopt, StatsKind::comic, FIXED));
    EXPECT_EQ(r.summary.total_books, 1u);
    EXPECT_EQ(titles(r), "Panel");
    EXPECT_EQ(days(r), "2024-06-01:2,2024-06-12:1");
    EXPECT_EQ(r.summary.sync_count, 0u);
    EXPECT_EQ(r.summary.sent_books, 0u);
    EXPECT_FALSE(r.summary.top_device);
    EXPECT_EQ(r.highlights.total, 0u);
    EXPECT_EQ(years(r), "2024,2026");
}

TEST(ReadingStats, EmptyLibraryAndTheDesk)
{
    test::ZoneScope zone("UTC0");
    Shelf s;
    auto empty = ok(reading_stats_report(s.c(), std::nullopt, StatsKind::book, FIXED));
    // Even today's year is absent while there is no data; it comes in with the first event below.
    EXPECT_EQ(report_json(empty).dump(), report_json(ReadingStatsReport {}).dump()) << "no years, no lists, four zero colours";

    // Device events alone still count and bring their year and today's.
    s.exec("INSERT INTO device_events(at, kind, device_key, device_name, zerez_count) VALUES "
           "('2022-07-01T12:00:00.000Z', 'send', 'k', 'Kobo', 5)");
    auto events = ok(reading_stats_report(s.c(), std::nullopt, StatsKind::book, FIXED));
    EXPECT_EQ(years(events), "2022,2026");
    EXPECT_EQ(events.summary.sent_books, 5u);

    std::vector<int64_t> ids;
    for (int i = 0; i < 7; ++i)
        ids.push_back(s.add("R" + std::to_string(i)));
    // R0 to R5 get 1 to 6 May and R6 also 6 May, because min(6, 5) + 1 is 6.
    for (int i = 0; i < 7; ++i) {
        // R5 and R6 share the newest time; R0 is the oldest.
        const std::string at = "2024-05-0" + std::to_string(std::min(i, 5) + 1) + "T00:00:00.000Z";
        s.exec("INSERT INTO reading_state(book_id, status, progress, updated_at, read_at, origin, origin_name) VALUES (" + id(ids[i])
            + ", 'reading', 0.25, '" + at + "', '" + at + "', 'here', 'Desk PC')");
    }
    auto desk = ok(reading_stats_report(s.c(), std::nullopt, StatsKind::book, FIXED));
    EXPECT_EQ(desk.summary.reading_count, 7u);
    // The count covers seven books, but the desk list stops at six, so R0 with the oldest time
    // falls off. The size is asserted first because the lines below index into the list.
    ASSERT_EQ(desk.on_desk.size(), 6u);
    EXPECT_EQ(desk.on_desk[0].title, "R6") << "ties go to the higher id";
    EXPECT_EQ(desk.on_desk[1].title, "R5");
    EXPECT_EQ(desk.on_desk[5].title, "R1");
    EXPECT_FALSE(desk.on_desk[0].origin_name);
    EXPECT_EQ(desk.on_desk[0].last_read_at, "2024-05-06T00:00:00.000Z");
}

TEST(ReadingStats, Superlatives)
{
    auto book = [](int64_t id, uint32_t pages, std::optional<uint32_t> days, const char* finished, const char* published) {
        FinishedBook f;
        f.id = id;
        f.title = "B" + std::to_string(id);
        f.pages = pages;
        f.days_read = days;
        if (finished)
            f.finished_at = finished;
        if (published)
            f.published = published;
        return f;
    };
    // ' 1999-05-01 ' counts as 1999 after trimming, 'c. 1850' gives no year or book 3 would be the
    // oldest, and 2101 is past the last year accepted, 2100. Books 1 and 2 tie on pages, days and
    // year.
    const std::vector<FinishedBook> finished = {
        book(1, 400, 3, "2024-03-01T00:00:00.000Z", "1999"),
        book(2, 400, 3, "2024-05-01T00:00:00.000Z", " 1999-05-01 "),
        book(3, 100, 9, nullptr, "c. 1850"),
        book(4, 100, std::nullopt, "2024-02-01T00:00:00.000Z", "2100"),
        book(5, 0, 3, "2024-01-01T00:00:00.000Z", "2101"),
    };
    // Keyed by book id. Books 3 and 4 carry the same author, so they add up to 2 books and 200
    // pages; books 2 and 5 have no author and count for nobody.
    StatsAuthors authors;
    authors[1] = { StatsAuthor { 90, "Big One" } };
    authors[3] = { StatsAuthor { 20, "Two Books" } };
    authors[4] = { StatsAuthor { 20, "Two Books" } };
    const auto u = finished_superlatives(finished, authors, 1, 2, { "Kobo" }, 30, "Anna");
    EXPECT_EQ(u.thickest->id, 2) << "equal pages: the later finish";
    EXPECT_EQ(u.fastest->id, 2) << "equal days: more pages, then the later finish";
    EXPECT_EQ(u.top_author->name, "Two Books") << "two books of 100 pages beat one of 400";
    EXPECT_EQ(u.top_author->book_count, 2u);
    EXPECT_EQ(u.top_author->pages, 200u);
    EXPECT_EQ(u.oldest_published->id, 2);
    EXPECT_EQ(u.newest_published->id, 4);
    EXPECT_EQ(u.newest_published->published_year, 2100u);
    EXPECT_EQ(u.sync_devices, std::vector<std::string> { "Kobo" });
    // A book with 0 pages is no candidate, so the result stays empty.
    EXPECT_FALSE(finished_superlatives({ book(9, 0, std::nullopt, nullptr, nullptr) }, {}, 0, 0, {}, 0, std::nullopt).thickest);

    // Sorted by the first number, then the second, both descending, then by name: d leads with 5,
    // c beats a and b with 9 to 1, and a comes before b.
    DeviceTallies devices { { "b", { 2, 1 } }, { "a", { 2, 1 } }, { "c", { 2, 9 } }, { "d", { 5, 0 } } };
    EXPECT_EQ(ordered_device_names(devices), (std::vector<std::string> { "d", "c", "a", "b" }));
}
