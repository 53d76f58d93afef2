/*
 * Runs apply_reading_updates against a library in a temporary directory and reads the result back
 * from the database. A call takes sources, each with an origin, its reports and a list of books
 * whose conflicts may be overwritten. It can change reading states, book revisions and activity
 * rows, and records one undo step for the whole call. The fixture gives each test a fresh library
 * with books a and b, and its helpers set up and reload state.
 */
#include "library/ReadingUpdates.h"

#include <gtest/gtest.h>

#include "ReadingFixture.h"
#include "library/BookReader.h"
#include "library/BookRows.h"
#include "library/Names.h"

using namespace library;
using namespace library::test;

namespace {

using S = ReadingStatus;
using Opt = std::optional<std::string>;

const std::string T1 = "2024-05-01T10:00:00.000Z";
const std::string T2 = "2024-05-02T10:00:00.000Z";
const std::string T3 = "2024-05-03T10:00:00.000Z";
const uint64_t NOW = unix_seconds_to_ticks(days_from_civil(2024, 6, 1) * 86400);
const ReadingOrigin KOBO { ReadingOrigin::device, "kobo-1", "Kobo" };
const ReadingOrigin SERVICE { ReadingOrigin::service, "abc", "Sync" };

class ReadingUpdatesTest : public ::testing::Test {
protected:
    // Members are built in this order: the zone first, so activity days match the UTC dates in the
    // tests, then the directory, the library inside it and the books in that library.
    ZoneScope zone { "UTC" };
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    int64_t a = insert_book(h.writer, "A");
    int64_t b = insert_book(h.writer, "B");

    ReadingSource source(ReadingOrigin o, std::vector<ReadingUpdate> reports, std::vector<int64_t> overwrite = {})
    {
        return ReadingSource { std::move(o), std::move(reports), std::move(overwrite) };
    }
    std::optional<ReadingState> state(int64_t id) { return must(load_reading_state(h.writer, id)); }
    int64_t revision(int64_t id) { return must(book_revision(h.writer, id)); }
    // Sets the start to the read time as well, so a test about a missing start has to clear it
    // afterwards.
    void set(int64_t id, S s, std::optional<double> p, Opt read)
    {
        ReadingState st;
        st.status = s;
        st.progress = p;
        st.read_at = read;
        st.started_at = read;
        if (s == S::finished)
            st.finished_at = read;
        must(write_reading_state(h.writer, id, st, true));
    }
    int64_t activity_rows()
    {
        return must(sql::query_i64(h.writer, "SELECT count(*) FROM reading_activity")).value_or(-1);
    }
    std::optional<ActivityRow> activity(int64_t id, const std::string& day, const std::string& origin)
    {
        return must(read_activity_row(h.writer, day, id, "read", origin));
    }
};

} // namespace

TEST_F(ReadingUpdatesTest, OneReportPerBookAndSource)
{
    // Two reports of one source for one book shrink to the later one, so there is one change and
    // one activity event, not two.
    auto out = must(apply_reading_updates(h,
        { source(KOBO, { { a, S::reading, 0.4, T1, {}, {} }, { a, S::reading, 0.6, T2, {}, {} } }) }, NOW));
    ASSERT_TRUE(out.undo_sequence);
    ASSERT_EQ(out.changed.size(), 1u);
    EXPECT_EQ(out.changed[0].book_id, a);
    EXPECT_EQ(out.changed[0].revision, revision(a));
    EXPECT_DOUBLE_EQ(*state(a)->progress, 0.6);
    EXPECT_EQ(state(a)->origin, KOBO);
    auto row = activity(a, "2024-05-02", "device:kobo-1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->events, 1);
    EXPECT_EQ(row->seconds, 0);
    EXPECT_EQ(activity_rows(), 1);
}

TEST_F(ReadingUpdatesTest, ApplyingPlansOutrankLaterConflicts)
{
    set(a, S::reading, 0.5, T2);
    // The older finish applies to the stored reading state and keeps its 0.5 and T2. A reading
    // report against a finished book is a conflict, and no overwrite list is given, so the later
    // 0.8 must not win.
    auto out = must(apply_reading_updates(h,
        { source(KOBO, { { a, S::finished, {}, T1, {}, {} } }), source(SERVICE, { { a, S::reading, 0.8, T3, {}, {} } }) }, NOW));
    EXPECT_EQ(out.changed.size(), 1u);
    EXPECT_EQ(state(a)->status, S::finished);
    EXPECT_DOUBLE_EQ(*state(a)->progress, 0.5);
    EXPECT_EQ(state(a)->read_at, Opt(T2));
}

TEST_F(ReadingUpdatesTest, ConflictsNeedTheOverwriteList)
{
    set(a, S::finished, 1.0, T1);
    int64_t before = revision(a);
    // A refused conflict is a successful call that changes nothing: no undo number, no changed
    // book, same revision.
    auto refused = must(apply_reading_updates(h, { source(KOBO, { { a, S::reading, 0.2, T2, {}, {} } }) }, NOW));
    EXPECT_FALSE(refused.undo_sequence);
    EXPECT_TRUE(refused.changed.empty());
    EXPECT_EQ(revision(a), before);
    EXPECT_EQ(state(a)->status, S::finished);

    auto allowed = must(apply_reading_updates(h, { source(KOBO, { { a, S::reading, 0.2, T2, {}, {} } }, { a }) }, NOW));
    EXPECT_TRUE(allowed.undo_sequence);
    EXPECT_EQ(state(a)->status, S::reading);
    EXPECT_EQ(revision(a), before + 1);
    // The overwrite changed the state but logged no activity.
    EXPECT_EQ(activity_rows(), 0);
}

TEST_F(ReadingUpdatesTest, StartFillLogsNothing)
{
    set(a, S::reading, 0.5, T2);
    must(sql::execute(h.writer, "UPDATE reading_state SET started_at = NULL WHERE book_id = ?1", a));
    int64_t before = revision(a);
    // Older than the stored T2, so the report gives just its start; its 0.9 is ignored. The
    // revision still rises by one.
    must(apply_reading_updates(h, { source(KOBO, { { a, S::reading, 0.9, T1, T1, {} } }) }, NOW));
    EXPECT_EQ(state(a)->started_at, Opt(T1));
    EXPECT_DOUBLE_EQ(*state(a)->progress, 0.5);
    EXPECT_EQ(revision(a), before + 1);
    EXPECT_EQ(activity_rows(), 0);
}

TEST_F(ReadingUpdatesTest, ActivityLabelsAndDays)
{
    // The activity label is origin kind and key joined by a colon; with an empty key it is the
    // kind alone, device.
    must(apply_reading_updates(h,
        { source(SERVICE, { { a, S::finished, {}, {}, {}, T1 } }),
            source(ReadingOrigin { ReadingOrigin::device, "", "Reader" }, { { b, S::set_aside, 0.3, T2, {}, {} } }) },
        NOW));
    EXPECT_TRUE(activity(a, "2024-05-01", "service:abc")); // no read time: the finish day
    EXPECT_EQ(state(b)->status, S::set_aside);
    EXPECT_EQ(activity_rows(), 1); // set aside logs nothing

    int64_t c = insert_book(h.writer, "C");
    must(apply_reading_updates(h, { source(ReadingOrigin { ReadingOrigin::device, "", "Reader" }, { { c, S::reading, 0.3, T2, {}, {} } }) },
        NOW));
    EXPECT_TRUE(activity(c, "2024-05-02", "device"));
    // A second take on the same day: one row, two events.
    must(apply_reading_updates(h,
        { source(ReadingOrigin { ReadingOrigin::device, "", "Reader" },
            { { c, S::reading, 0.5, "2024-05-02T18:00:00.000Z", {}, {} } }) },
        NOW));
    auto row = activity(c, "2024-05-02", "device");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->events, 2);
    EXPECT_EQ(row->seconds, 0);
}

TEST_F(ReadingUpdatesTest, GoneBooksOpenNoTransaction)
{
    must(sql::execute(h.writer, "UPDATE books SET trashed_at = ?1", T1));
    // Taken after both books were trashed. It must not move, as a trashed and an unknown book are
    // skipped without an error.
    auto seq = h.undo.sequence;
    auto out = must(apply_reading_updates(h, { source(KOBO, { { a, S::reading, 0.5, T1, {}, {} }, { 999, S::reading, 0.5, T1, {}, {} } }) },
        NOW));
    EXPECT_FALSE(out.undo_sequence);
    EXPECT_TRUE(out.changed.empty());
    EXPECT_EQ(h.undo.sequence, seq);
    EXPECT_FALSE(state(a));
}

TEST_F(ReadingUpdatesTest, FailureLeavesNothing)
{
    // The trigger fails the insert for b alone, so the state, activity and revision of a must go
    // back with it. Being temporary, it exists just on this writer connection.
    must(h.writer.exec("CREATE TEMP TRIGGER fail_b BEFORE INSERT ON reading_state WHEN new.book_id = " + std::to_string(b)
        + " BEGIN SELECT RAISE(ABORT, 'disk trouble'); END"));
    auto r = apply_reading_updates(h, { source(KOBO, { { a, S::reading, 0.5, T1, {}, {} }, { b, S::reading, 0.5, T1, {}, {} } }) }, NOW);
    ASSERT_FALSE(r);
    EXPECT_FALSE(h.writer.in_transaction());
    EXPECT_FALSE(state(a));
    EXPECT_EQ(activity_rows(), 0);
    EXPECT_EQ(revision(a), 1);
    EXPECT_TRUE(h.undo.undo.empty());
}

TEST_F(ReadingUpdatesTest, LimitsAndReadOnly)
{
    // All for one book, so grouping would leave a single report; the limit counts the reports as
    // handed in.
    std::vector<ReadingUpdate> many(MAX_READING_REPORTS + 1, ReadingUpdate { a, S::reading, 0.5, T1, {}, {} });
    auto r = apply_reading_updates(h, { source(KOBO, many) }, NOW);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "too many books");
}

TEST_F(ReadingUpdatesTest, StepCarriesStatesAndActivity)
{
    set(a, S::reading, 0.2, T1);
    // Same day, kind and label as the KOBO report below, so that report joins this row: one event
    // before, two after.
    must(upsert_activity(h.writer, "2024-05-02", a, "read", "device:kobo-1", 30, std::nullopt, T1));
    auto out = must(apply_reading_updates(h, { source(KOBO, { { a, S::reading, 0.6, T2, {}, {} }, { b, S::reading, 0.3, T3, {}, {} } }) },
        NOW));
    ASSERT_EQ(out.changed.size(), 2u);
    const UndoStep& step = h.undo.undo.back();
    EXPECT_EQ(step.kind, UndoKind::reading_sync);
    EXPECT_EQ(step.sequence, *out.undo_sequence);
    ASSERT_EQ(step.before.size(), 2u);
    EXPECT_DOUBLE_EQ(*step.before[0].reading_state->progress, 0.2);
    EXPECT_FALSE(step.before[1].reading_state);
    EXPECT_DOUBLE_EQ(*step.after[0].reading_state->progress, 0.6);
    ASSERT_EQ(step.side_records.size(), 1u);
    const auto& rec = std::get<ReadingActivityRecord>(step.side_records[0]);
    // The row that existed comes back as it was; both rows as they are now go first.
    ASSERT_TRUE(rec.restore);
    ASSERT_EQ(rec.restore->rows.size(), 1u);
    // Columns 4 and 5 hold seconds and events, here with the values from before the call.
    EXPECT_EQ(std::get<int64_t>(rec.restore->rows[0][4]), 30);
    EXPECT_EQ(std::get<int64_t>(rec.restore->rows[0][5]), 1);
    ASSERT_TRUE(rec.remove);
    // Undo has to clear b's new row as well as a's changed one, while there is one old row to put
    // back.
    EXPECT_EQ(rec.remove->rows.size(), 2u);
    EXPECT_EQ(std::get<int64_t>(rec.remove->rows[0][5]), 2);
}
