/*
 * Checks how reading and listening time is summed per day, book, kind and origin, how a UTC time
 * becomes a local calendar day, and how device events are logged. Most tests share a fixture with
 * a fresh library and one book; they write through the handle or straight through its writer
 * connection, then read the stored row back. The handle-level calls report bad input as errors,
 * whereas the writer-level ones return a count that is 0 when nothing was written.
 */
#include "library/ReadingActivity.h"

#include <gtest/gtest.h>

#include "ReadingFixture.h"
#include "library/Library.h"

using namespace library;
using namespace library::test;

namespace {

const std::string T = "2024-05-01T09:30:00.000Z";

// Members are built in declaration order, and each needs the one before it: the library lives in
// the folder and the book is inserted through the handle. Destruction runs the other way, so the
// handle goes before the folder.
class ActivityTest : public ::testing::Test {
protected:
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    int64_t book = insert_book(h.writer, "Book");

    ActivityRow row(const std::string& day, const std::string& kind = "read", const std::string& origin = "here")
    {
        auto r = must(read_activity_row(h.writer, day, book, kind, origin));
        // Fatal gtest assertions work only in functions returning void, so a missing row is thrown
        // instead, which fails the test before an empty optional is read.
        if (!r)
            throw std::runtime_error("no activity row");
        return *r;
    }
};

} // namespace

TEST(ActivityDay, FollowsTheComputersZone)
{
    struct Case {
        const char* zone;
        const char* time;
        std::optional<std::string> day;
    };
    // POSIX zone strings count westward, so "EET-2" is two hours ahead of UTC and 23:30 becomes
    // 01:30 the next day. "EST+5" is five behind, so 03:00 becomes 22:00 the day before. The last
    // two rows show that a bare date, or a time without milliseconds, gives no day.
    const Case cases[] = {
        { "UTC", "2024-05-01T23:30:00.000Z", "2024-05-01" },
        { "EET-2", "2024-05-01T23:30:00.000Z", "2024-05-02" },
        { "EST+5", "2024-05-01T23:30:00.000Z", "2024-05-01" },
        { "EST+5", "2024-05-02T03:00:00.000Z", "2024-05-01" },
        { "Europe/Berlin", "2024-03-30T23:30:00.000Z", "2024-03-31" }, // summer time starts that night
        { "Europe/Berlin", "2024-01-15T23:30:00.000Z", "2024-01-16" },
        { "Pacific/Kiritimati", "2024-12-31T10:00:00.000Z", "2025-01-01" },
        { "UTC", "2024-05-01", std::nullopt },
        { "UTC", "2024-05-01T23:30:00Z", std::nullopt },
    };
    for (const auto& c : cases) {
        ZoneScope zone(c.zone);
        EXPECT_EQ(parse_activity_day(c.time), c.day) << c.zone << " " << c.time;
    }
    ZoneScope zone("EET-2");
    // A bare date passes through unchanged here, with no zone shift, although parse_activity_day
    // refuses it.
    EXPECT_EQ(date_of_time_text("2024-05-01"), std::optional<std::string>("2024-05-01"));
}

TEST_F(ActivityTest, RecordingAddsUp)
{
    // The first call has no narrator and the second fills it in. Both land in one row, 60 + 90 =
    // 150 seconds and 2 events, while listening on the same day gets its own row.
    must(record_activity(h, book, "2024-05-01", "read", 60, std::nullopt));
    must(record_activity(h, book, "2024-05-01", "read", 90, std::string("Ava")));
    must(record_activity(h, book, "2024-05-01", "listen", 30, std::string("Ava")));
    ActivityRow r = row("2024-05-01");
    EXPECT_EQ(r.seconds, 150);
    EXPECT_EQ(r.events, 2);
    EXPECT_EQ(r.narrator, std::optional<std::string>("Ava"));
    EXPECT_EQ(row("2024-05-01", "listen").seconds, 30);

    // A blank narrator keeps the one stored earlier that day.
    must(record_activity(h, book, "2024-05-01", "listen", 5, std::string("  \xE2\x80\x8B ")));
    EXPECT_EQ(row("2024-05-01", "listen").narrator, std::optional<std::string>("Ava"));
    // Names longer than 200 characters are cut to 200, not refused.
    must(record_activity(h, book, "2024-05-02", "listen", 5, std::string(300, 'n')));
    EXPECT_EQ(row("2024-05-02", "listen").narrator, std::optional<std::string>(std::string(200, 'n')));
}

TEST_F(ActivityTest, RecordingRefusals)
{
    struct Case {
        const char* day;
        const char* kind;
        const char* message;
    };
    // February 30 has the right shape but is no real date, and "2024-5-01" lacks the padded month.
    // Kinds must match exactly, including case.
    const Case cases[] = {
        { "2024-02-30", "read", "invalid activity day" },
        { "2024-5-01", "read", "invalid activity day" },
        { "2024-05-01", "Read", "invalid activity kind" },
        { "2024-05-01", "reading", "invalid activity kind" },
    };
    for (const auto& c : cases) {
        auto r = record_activity(h, book, c.day, c.kind, 10, std::nullopt);
        ASSERT_FALSE(r) << c.day << c.kind;
        EXPECT_EQ(r.error().kind, ErrorKind::invalid);
        EXPECT_EQ(r.error().message, c.message);
    }
    auto missing = record_activity(h, 999, "2024-05-01", "read", 10, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::book_not_found);
}

TEST_F(ActivityTest, ReadDayThenTime)
{
    EXPECT_EQ(must(mark_read_day(h.writer, "2024-05-01", book, T)), 1);
    // Marking a day that already has a row changes nothing and returns 0.
    EXPECT_EQ(must(mark_read_day(h.writer, "2024-05-01", book, T)), 0);
    must(upsert_activity(h.writer, "2024-05-01", book, "read", "here", 120, std::nullopt, T));
    ActivityRow r = row("2024-05-01");
    EXPECT_EQ(r.seconds, 120);
    // The mark counted as one event with no seconds, and the timed entry adds the second event to
    // the same row.
    EXPECT_EQ(r.events, 2);
    // An unknown book gives 0 here, not the book_not_found error that record_activity returns.
    EXPECT_EQ(must(mark_read_day(h.writer, "2024-05-01", 999, T)), 0);
}

TEST_F(ActivityTest, OriginLabels)
{
    // An origin made only of spaces and control characters is stored as "here". Zero seconds still
    // count as an event.
    must(upsert_activity(h.writer, "2024-05-01", book, "read", " \x01 ", 0, std::nullopt, T));
    EXPECT_EQ(row("2024-05-01", "read", "here").events, 1);
    must(upsert_activity(h.writer, "2024-05-01", book, "read", "device:abc", 0, std::nullopt, T));
    EXPECT_EQ(row("2024-05-01", "read", "device:abc").events, 1);
}

TEST_F(ActivityTest, OlderSchemaWithoutTheTable)
{
    // Without the table, writes return 0 and reads find no row, so callers see no error on such a
    // library.
    must(h.writer.exec("DROP TABLE reading_activity"));
    EXPECT_EQ(must(upsert_activity(h.writer, "2024-05-01", book, "read", "here", 5, std::nullopt, T)), 0);
    EXPECT_EQ(must(mark_read_day(h.writer, "2024-05-01", book, T)), 0);
    EXPECT_FALSE(must(read_activity_row(h.writer, "2024-05-01", book, "read", "here")));
}

TEST_F(ActivityTest, DeviceEvents)
{
    auto bad = record_device_event(h, "Sync", "k", "n", 1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "invalid device event kind");
    // Spaces and control characters around the key are stripped, leaving "key", and the
    // 300-character name is cut to 200.
    must(record_device_event(h, "sync", " key\x01", std::string(300, 'd'), 3));
    must(record_device_event(h, "send", "key", "Kobo", 1));
    auto st = must(h.writer.prepare("SELECT kind, device_key, length(device_name), zerez_count, length(at) FROM device_events ORDER BY id"));
    ASSERT_TRUE(must(st.step()));
    EXPECT_EQ(st.text(0), "sync");
    EXPECT_EQ(st.text(1), "key");
    EXPECT_EQ(st.i64(2), 200);
    EXPECT_EQ(st.i64(3), 3);
    // 24 is the length of a UTC time with milliseconds, the same form as T.
    EXPECT_EQ(st.i64(4), 24);
    ASSERT_TRUE(must(st.step()));
    EXPECT_EQ(st.text(0), "send");
}

TEST_F(ActivityTest, ReadOnlyLibraryRefuses)
{
    // The writing handle is released before the same folder is opened again read-only. The book
    // still exists there, so the refusals below come from the open mode and not from a missing
    // book.
    release_library_handle(h);
    auto ro = open_library_db(dir / "lib", "1.0.0-test", OpenMode::read_only, std::nullopt);
    ASSERT_TRUE(ro);
    auto r = record_activity(*ro, book, "2024-05-01", "read", 1, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::read_only);
    auto e = record_device_event(*ro, "sync", "k", "n", 1);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, ErrorKind::read_only);
}
