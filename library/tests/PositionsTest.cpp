/*
 * Checks how a place in a file is stored and how it moves the reading state of the book. The lower
 * calls take the writer and a time text; save_reader_position and mark_reading_now take the handle
 * and a clock, and build on the same rows. A position belongs to a file, a reading state to a
 * book, so several tests compare the two after one save. Times are fixed texts, which makes each
 * expected timestamp exact.
 */
#include "library/Positions.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ReadingFixture.h"
#include "library/BookReader.h"
#include "library/BookRows.h"
#include "library/ReadingActivity.h"

using namespace library;
using namespace library::test;

namespace {

// The three times are a day apart and rise, so a stored time shows which call wrote it.
const std::string T1 = "2024-05-01T10:00:00.000Z";
const std::string T2 = "2024-05-02T10:00:00.000Z";
const std::string T3 = "2024-05-03T10:00:00.000Z";

// Each test gets its own library with one book and one EPUB. The members depend on those above
// them, so their order matters.
class PositionsTest : public ::testing::Test {
protected:
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    int64_t book = insert_book(h.writer, "Book");
    int64_t file = insert_file(h, book, "A/Book.epub", "epub bytes");

    // Reads the row anew on each call, so a test sees the state after its latest write. A book
    // without a state throws, which fails the test.
    ReadingState reading_state()
    {
        auto s = must(load_reading_state(h.writer, book));
        if (!s)
            throw std::runtime_error("no reading state");
        return *s;
    }
};

// Reads the fields at their fixed places, hours at 11, minutes at 14 and seconds at 17, and
// ignores the fraction. For T1 the date is day 19844 since 1970, so the seconds are 19844 * 86400
// + 10 * 3600 = 1714557600. The text must hold a valid date, because the parsed day is used
// without a check.
Clock at(const std::string& text)
{
    // The clock for a fixed time text of a whole second.
    int64_t days = *parse_civil_date(text.substr(0, 10));
    int64_t secs = days * 86400 + std::stoi(text.substr(11, 2)) * 3600 + std::stoi(text.substr(14, 2)) * 60
        + std::stoi(text.substr(17, 2));
    uint64_t ticks = unix_seconds_to_ticks(secs);
    return [ticks] { return ticks; };
}

} // namespace

TEST(PositionLocator, Limits)
{
    struct Case {
        std::string locator;
        double fraction;
        bool accepted;
    };
    // The length limit is 2048 bytes, both ends of the range 0 to 1 are allowed, and -0.0 passes
    // because it equals zero. The bytes C2 85 are the control character U+0085, refused like the
    // tab.
    const Case cases[] = {
        { std::string(2048, 'c'), 0.5, true },
        { std::string(2049, 'c'), 0.5, false },
        { "", 0.5, false },
        { "epubcfi(/6/4\t)", 0.5, false },
        { "epubcfi(/6/4\xC2\x85)", 0.5, false },
        { "epubcfi(/6/4)", 1.0, true },
        { "epubcfi(/6/4)", 1.0000001, false },
        { "epubcfi(/6/4)", std::nan(""), false },
        { "epubcfi(/6/4)", -0.0, true },
    };
    for (const auto& c : cases) {
        auto r = check_position_locator(c.locator, c.fraction);
        EXPECT_EQ(r.ok(), c.accepted) << c.locator.size() << " " << c.fraction;
        if (!r.ok())
            EXPECT_EQ(r.error().message, "bookmark");
    }
}

TEST_F(PositionsTest, FractionsAreClampedOrDropped)
{
    struct Case {
        double in;
        std::optional<double> stored;
    };
    // Each round overwrites the position of the same file. Out of range values move to the nearest
    // end, while NaN drops only the fraction and keeps the locator.
    for (const Case& c : { Case { 1.7, 1.0 }, Case { -0.2, 0.0 }, Case { std::nan(""), std::nullopt }, Case { 0.25, 0.25 } }) {
        EXPECT_EQ(must(save_file_position(h.writer, file, "loc", c.in, T1)), 1);
        EXPECT_EQ(must(read_file_position(h.writer, file)), (StoredPosition { "loc", c.stored })) << c.in;
    }
    // The result is the number of rows written, so an unknown file gives 0 and no error.
    EXPECT_EQ(must(save_file_position(h.writer, 999, "loc", 0.5, T1)), 0);
    EXPECT_FALSE(must(read_file_position(h.writer, 999)));
    EXPECT_EQ(must(file_book_id(h.writer, file)), std::optional<int64_t>(book));
    EXPECT_FALSE(must(file_book_id(h.writer, 999)));
}

TEST_F(PositionsTest, LatestFile)
{
    EXPECT_FALSE(must(latest_position_file(h.writer, book)));
    int64_t second = insert_file(h, book, "A/Book.pdf", "pdf bytes", "pdf");
    must(save_file_position(h.writer, second, "p", 0.1, T1));
    must(save_file_position(h.writer, file, "e", 0.1, T2));
    EXPECT_EQ(must(latest_position_file(h.writer, book)), std::optional<int64_t>(file));
    // Both files now have the time T2, and the higher file id wins the tie.
    must(save_file_position(h.writer, second, "p", 0.1, T2));
    EXPECT_EQ(must(latest_position_file(h.writer, book)), std::optional<int64_t>(std::max(file, second)));
}

TEST_F(PositionsTest, FirstSaveStartsReading)
{
    // The book has no reading state yet, so this save creates it, and the one clock time fills
    // started, read and opened alike.
    auto saved = must(save_reader_position(h, file, "epubcfi(/6/2)", 0.3, at(T1)));
    EXPECT_EQ(saved.book_id, std::optional<int64_t>(book));
    EXPECT_TRUE(saved.moved);
    ReadingState s = reading_state();
    EXPECT_EQ(s.status, ReadingStatus::reading);
    EXPECT_EQ(s.progress, std::optional<double>(0.3));
    EXPECT_EQ(s.started_at, std::optional<std::string>(T1));
    EXPECT_EQ(s.read_at, std::optional<std::string>(T1));
    EXPECT_EQ(s.last_opened_at, std::optional<std::string>(T1));
    EXPECT_FALSE(s.finished_at);
    EXPECT_EQ(s.origin.kind, ReadingOrigin::here);
    auto day = must(read_activity_row(h.writer, *date_of_time_text(T1), book, "read", "here"));
    ASSERT_TRUE(day);
    EXPECT_EQ(day->events, 1);

    // Same locator: only the fraction and time of the position move.
    saved = must(save_reader_position(h, file, "epubcfi(/6/2)", 0.35, at(T2)));
    // A save that does not move leaves the reading state alone: the file's fraction becomes 0.35
    // while the book's progress stays 0.3.
    EXPECT_FALSE(saved.moved);
    EXPECT_EQ(must(read_file_position(h.writer, file))->fraction, std::optional<double>(0.35));
    EXPECT_EQ(reading_state().progress, std::optional<double>(0.3));
    EXPECT_EQ(reading_state().last_opened_at, std::optional<std::string>(T1));

    EXPECT_FALSE(must(save_reader_position(h, 999, "x", 0.1, at(T2))).book_id);
}

TEST_F(PositionsTest, FinishedBookStaysFinishedInTheReader)
{
    // The book is finished without having been opened, so it gets a finish time but no start time.
    must(touch_reading_state(h.writer, book, ReadingStatus::finished, false, 1.0, T1));
    ReadingState s = reading_state();
    EXPECT_EQ(s.status, ReadingStatus::finished);
    EXPECT_EQ(s.finished_at, std::optional<std::string>(T1));
    EXPECT_FALSE(s.started_at);

    // Finished again keeps the first finish time.
    must(touch_reading_state(h.writer, book, ReadingStatus::finished, false, 1.0, T2));
    EXPECT_EQ(reading_state().finished_at, std::optional<std::string>(T1));
    EXPECT_EQ(reading_state().read_at, std::optional<std::string>(T1)); // same progress

    // The reader saves a position in it: still finished, only the progress moved.
    must(touch_reading_state(h.writer, book, ReadingStatus::reading, true, 0.4, T2));
    // The true flag marks a save from the reader, which may not take a finished book back to
    // reading. The false flag below does restart it, with a new start time and without finish time
    // or progress.
    s = reading_state();
    EXPECT_EQ(s.status, ReadingStatus::finished);
    EXPECT_EQ(s.finished_at, std::optional<std::string>(T1));
    EXPECT_EQ(s.read_at, std::optional<std::string>(T2));
    EXPECT_EQ(s.progress, std::optional<double>(0.4));

    // Opened again from the list: reading anew.
    must(touch_reading_state(h.writer, book, ReadingStatus::reading, false, std::nullopt, T3));
    s = reading_state();
    EXPECT_EQ(s.status, ReadingStatus::reading);
    EXPECT_EQ(s.started_at, std::optional<std::string>(T3));
    EXPECT_FALSE(s.finished_at);
    EXPECT_FALSE(s.progress);
}

TEST_F(PositionsTest, DeviceOriginKeptOnlyWhenNothingChanges)
{
    ReadingState dev;
    dev.status = ReadingStatus::reading;
    dev.progress = 0.5;
    dev.read_at = T1;
    dev.started_at = T1;
    dev.origin = { ReadingOrigin::device, "kobo", "Kobo" };
    must(write_reading_state(h.writer, book, dev, true));
    // Same status and same progress, so the device stays the origin and its times stay too,
    // although this call came at T2.
    must(touch_reading_state(h.writer, book, ReadingStatus::reading, true, 0.5, T2));
    EXPECT_EQ(reading_state().origin, dev.origin);
    EXPECT_EQ(reading_state().read_at, std::optional<std::string>(T1));
    EXPECT_EQ(reading_state().started_at, std::optional<std::string>(T1));
    // Progress goes from 0.5 to 0.6, a real change, so the origin becomes "here" and the device's
    // id is cleared.
    must(touch_reading_state(h.writer, book, ReadingStatus::reading, true, 0.6, T3));
    EXPECT_EQ(reading_state().origin.kind, ReadingOrigin::here);
    EXPECT_EQ(reading_state().origin.id, "");
    EXPECT_EQ(reading_state().read_at, std::optional<std::string>(T3));
    EXPECT_EQ(must(touch_reading_state(h.writer, 999, ReadingStatus::reading, true, 0.6, T3)), 0);
}

TEST_F(PositionsTest, MarkingNowNeedsABook)
{
    must(mark_reading_now(h, book, ReadingStatus::finished, 1.0, at(T1)));
    EXPECT_EQ(reading_state().status, ReadingStatus::finished);
    // Where touch_reading_state reports 0 rows for an unknown book, this call turns the same case
    // into an error.
    auto r = mark_reading_now(h, 999, ReadingStatus::reading, std::nullopt, at(T1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::book_not_found);
}
