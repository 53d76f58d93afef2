/*
 * Checks that undo puts library rows back without losing what changed after the step. The tests
 * take snapshots or build side records by hand on a fresh Shelf, make later changes, run the
 * restore code and read the tables back with SQL. Whole-step tests go through
 * restore_book_snapshot, which can answer conflict when the book no longer matches the step's
 * other side. The lower-level functions are called directly where one piece has to be seen without
 * those checks. Revisions are checked too: the books and the collection an extra touches go up by
 * one, and a refused undo leaves the number alone.
 */
#include "UndoFixture.h"

#include "library/BookRows.h"
#include "library/BookCapture.h"
#include "library/Collections.h"
#include "library/UndoApply.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

namespace {

// Hand-made steps over one book: the state now, a target and an other side.
struct OneBook {
    Shelf s;
    int64_t id = 0;
    OneBook() { id = s.add("Old", { "Ann" }); }
    // Dereferences the read result, so the book's row must still exist when this is called.
    BookSnapshot snap() { return *ok(read_book_snapshot(s.c(), id)); }
    // Runs a step over this one book. The before side is what the undo brings back, the after side
    // is what the book should look like now, so swapping the two arguments turns an undo into its
    // reverse.
    UndoOutcome apply(const BookSnapshot& target, const BookSnapshot& other, UndoKind kind = UndoKind::edit)
    {
        UndoStep step;
        step.kind = kind;
        step.before = { target };
        step.after = { other };
        return ok(restore_book_snapshot(s.c(), s.h.folder, step, false, std::nullopt));
    }
};

// The two snapshots differ by the title edit, so the undo may write the title and its provenance
// but nothing else. The description, its provenance row and the author's sort name change after
// the second snapshot. They must neither be overwritten nor make the step a conflict.
TEST(UndoRestore, OnlyThePartsTheStepChangedGoBack)
{
    OneBook t;
    const BookSnapshot target = t.snap();
    ok(apply_book_edit_now(t.s.h, { t.id }, [] {
        BookEdit e;
        e.title = "New";
        return e;
    }()));
    const BookSnapshot other = t.snap();
    ok(record_provenance(t.s.c(), t.id, ProvenanceEntry { "description", ProvenanceSource::user, std::nullopt, std::nullopt }));
    t.s.exec("UPDATE books SET description = 'later' WHERE id = " + std::to_string(t.id));
    t.s.exec("UPDATE authors SET sort = 'Ann, X'");

    auto out = t.apply(target, other);
    ASSERT_EQ(out.result, UndoResult::applied);
    ASSERT_EQ(out.changed.size(), 1u);
    EXPECT_EQ(out.changed[0].kind, ChangeKind::changed);
    EXPECT_EQ(t.s.q("SELECT title || '|' || description FROM books"), "Old|later");
    EXPECT_EQ(t.s.q("SELECT count(*) FROM provenance WHERE field = 'description'"), "1");
    // The edit may have added or replaced the title's provenance, so both outcomes are covered:
    // the target's source word if it had one, or '-' when the row has to be gone again.
    EXPECT_EQ(t.s.q("SELECT ifnull((SELECT source FROM provenance WHERE field = 'title'), '-')"),
        target.provenance.count("title") ? source_word(target.provenance.at("title").source) : "-")
        << "the title's provenance is the target's";

    // Once back, the step no longer finds what it left.
    const int64_t rev = t.s.revision(t.id);
    EXPECT_EQ(t.apply(target, other).result, UndoResult::conflict);
    EXPECT_EQ(t.s.revision(t.id), rev);
}

// Calls the field restore directly with three snapshots: target, other side and the state now. The
// status returns to "reading", but the opening time of March is later than anything in the
// snapshots and has to survive, or an undo would make the book look unopened since.
TEST(UndoRestore, ReadingStateKeepsALaterOpeningAndPositionsOfGoneFilesStayOut)
{
    OneBook t;
    const int64_t kept = t.s.file(t.id, "epub"), gone = t.s.file(t.id, "pdf");
    t.s.exec("INSERT INTO file_positions(file_id, locator, updated_at) VALUES (" + std::to_string(kept) + ", 'k1', 'x'), ("
        + std::to_string(gone) + ", 'g1', 'x')");
    t.s.status(t.id, "reading", "2024-01-01T00:00:00.000Z");
    const BookSnapshot target = t.snap();
    // Both locators move on to "k1-2" and "g1-2", so the step has a position change to take back
    // for each file.
    t.s.exec("UPDATE file_positions SET locator = locator || '-2'");
    t.s.status(t.id, "finished", "2024-02-01T00:00:00.000Z");
    const BookSnapshot other = t.snap();
    t.s.exec("UPDATE reading_state SET last_opened_at = '2024-03-01T00:00:00.000Z'");
    // The target still lists a position for this file. Writing it back would leave a position
    // without its file, so the result may hold just the kept file with "k1".
    t.s.exec("DELETE FROM files WHERE id = " + std::to_string(gone));

    // The checks would refuse a position list changed since; the restore alone writes what it can.
    ok(restore_book_fields(t.s.c(), target, other, t.snap(), false, std::nullopt));
    EXPECT_EQ(t.s.q("SELECT status || '|' || last_opened_at FROM reading_state"), "reading|2024-03-01T00:00:00.000Z");
    EXPECT_EQ(t.s.q("SELECT group_concat(file_id || ':' || locator) FROM file_positions"), std::to_string(kept) + ":k1");
}

// The same two snapshots are used in both directions. Going back to the live one reports restored,
// going back to the trashed one reports trashed, so the reported kind follows the change the undo
// makes and not the step's own kind.
TEST(UndoRestore, TrashMarksAndAnEmptyStep)
{
    OneBook t;
    const BookSnapshot live = t.snap();
    t.s.trash(t.id);
    const BookSnapshot trashed = t.snap();
    auto undo_trash = t.apply(live, trashed, UndoKind::trash);
    ASSERT_EQ(undo_trash.changed.size(), 1u);
    EXPECT_EQ(undo_trash.changed[0].kind, ChangeKind::restored);
    // The outcome must carry the revision after the write, since a caller holding the number from
    // before it would be out of date.
    EXPECT_EQ(undo_trash.changed[0].revision, t.s.revision(t.id));
    auto undo_restore = t.apply(trashed, live, UndoKind::restore);
    ASSERT_EQ(undo_restore.changed.size(), 1u);
    EXPECT_EQ(undo_restore.changed[0].kind, ChangeKind::trashed);

    // A step without books or side records counts as applied with no changes, and it must not
    // leave a transaction open on the connection.
    auto empty = ok(restore_book_snapshot(t.s.c(), t.s.h.folder, UndoStep {}, false, std::nullopt));
    EXPECT_EQ(empty.result, UndoResult::applied);
    EXPECT_TRUE(empty.changed.empty());
    EXPECT_FALSE(t.s.c().in_transaction());
}

// The records go in as tag, book 5, collection, book 6 and must come out as 5, 6, collection, tag.
// Books come first because later records may refer to them, and records of the same type keep
// their relative order.
TEST(UndoRestore, ExtrasAreAppliedRemovedBooksFirstThenCollections)
{
    UndoStep step;
    step.side_records = { TagNameRecord { 1, "a", "b" }, RemovedBookRecord { 5, {}, {}, "x", std::nullopt },
        CollectionRecord { 2, std::nullopt, std::nullopt }, RemovedBookRecord { 6, {}, {}, "y", std::nullopt } };
    auto order = undo_application_order(step);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(std::get<RemovedBookRecord>(*order[0]).book_id, 5);
    EXPECT_EQ(std::get<RemovedBookRecord>(*order[1]).book_id, 6);
    EXPECT_TRUE(std::holds_alternative<CollectionRecord>(*order[2]));
    EXPECT_TRUE(std::holds_alternative<TagNameRecord>(*order[3]));
}

// Each extra is applied and then taken back by its opposite record. The extras have to check their
// own rows, because books or names in a record may no longer fit the database.
TEST(UndoRestore, NotDuplicatePairsAndOtherNamesGuardThemselves)
{
    Shelf s;
    const int64_t a = s.add("A", { "Ann" }), b = s.add("B");
    const int64_t ann = s.id_of("authors", "Ann");
    std::vector<UndoFileMove> moves;
    ok(apply_undo_extra(s.c(), s.h.folder, AddNotDuplicates { { { { a, b }, { a, 999 } } } }, false, moves));
    // The expected "1-2" relies on the fresh shelf giving the two books the ids 1 and 2. No book
    // 999 exists, so that pair is left out without failing the whole extra.
    EXPECT_EQ(s.q("SELECT group_concat(book_a || '-' || book_b) FROM not_duplicates"), "1-2") << "a pair of a gone book is skipped";
    ok(apply_undo_extra(s.c(), s.h.folder, RemoveNotDuplicates { { { { a, b } } } }, false, moves));
    EXPECT_EQ(s.q("SELECT count(*) FROM not_duplicates"), "0");

    const int64_t rev = s.revision(a);
    AddOtherNames names;
    names.author_id = ann;
    // The second name has the key "ann", which matches the author's own name "Ann", so one of the
    // two names is stored.
    names.names = { { "Анна", "анна", std::string("ru") }, { "ANN", "ann", std::nullopt } };
    names.book_ids = { a };
    ok(apply_undo_extra(s.c(), s.h.folder, names, false, moves));
    EXPECT_EQ(s.q("SELECT group_concat(name) FROM author_names"), "Анна") << "the author's own name is never stored";
    // The revision rises once for the whole extra, not once per name.
    EXPECT_EQ(s.revision(a), rev + 1);
    // The removal gets the same list, including the name that was never stored, and must accept
    // that there is no row for it.
    ok(apply_undo_extra(s.c(), s.h.folder, RemoveOtherNames { names }, false, moves));
    EXPECT_EQ(s.q("SELECT count(*) FROM author_names"), "0");
    EXPECT_TRUE(moves.empty());
}

// One row of the merge table: what the database holds now, what the change left behind, what undo
// wants back, and what must remain. A missing pair means no row.
struct ActivityCase {
    const char* name;
    std::optional<std::pair<int64_t, int64_t>> now, expected, target; // seconds, events
    std::optional<std::pair<int64_t, int64_t>> result;
};

// If the row still equals expected, the target replaces it. Otherwise the result is now - expected
// + target for each number, not below zero: 720/5 - 600/4 leaves 120/1, and 30/1 with nothing
// expected plus 10/1 gives 40/2. A row is deleted when both numbers reach zero, but 100/5 - 600/4
// gives 0/1 and stays for its one event. A row that was expected but has gone is not made again.
const ActivityCase ACTIVITY[] = {
    { "untouched since: target written", { { 600, 4 } }, { { 600, 4 } }, { { 100, 1 } }, { { 100, 1 } } },
    { "untouched since, no target: deleted", { { 600, 4 } }, { { 600, 4 } }, std::nullopt, std::nullopt },
    { "later reading survives", { { 720, 5 } }, { { 600, 4 } }, std::nullopt, { { 120, 1 } } },
    { "the row has gone since", std::nullopt, { { 600, 4 } }, { { 100, 1 } }, std::nullopt },
    { "no row either side: target written", std::nullopt, std::nullopt, { { 50, 2 } }, { { 50, 2 } } },
    { "merge down to nothing deletes", { { 100, 1 } }, { { 600, 4 } }, std::nullopt, std::nullopt },
    { "merge keeps events alone", { { 100, 5 } }, { { 600, 4 } }, std::nullopt, { { 0, 1 } } },
    { "row made since the change", { { 30, 1 } }, std::nullopt, { { 10, 1 } }, { { 40, 2 } } },
};

TEST(UndoRestore, ReadingActivityMergesWithWhatCameSince)
{
    for (const auto& c : ACTIVITY) {
        SCOPED_TRACE(c.name);
        // A new shelf for each case, so that a row left by one case can't become the "now" of the
        // next.
        Shelf s;
        const int64_t b = s.add("A");
        // The rows of a case share day, book, kind, origin and update time, so they differ in
        // seconds and events alone.
        auto row = [&](std::pair<int64_t, int64_t> v) {
            return ActivityRow { "2024-05-01", b, "read", "here", v.first, v.second, std::nullopt, "2024-05-01T10:00:00.000Z" };
        };
        if (c.now)
            ok(write_activity_row(s.c(), "2024-05-01", b, "read", "here", row(*c.now)));
        ActivityEntry e { "2024-05-01", b, "read", "", std::nullopt, std::nullopt };
        if (c.expected)
            e.expected = row(*c.expected);
        if (c.target)
            e.target = row(*c.target);
        ok(restore_activity_entry(s.c(), e));
        EXPECT_EQ(s.q("SELECT ifnull((SELECT seconds || '/' || events FROM reading_activity WHERE origin = 'here'), '-')"),
            c.result ? std::to_string(c.result->first) + "/" + std::to_string(c.result->second) : "-");
    }
}

// Rows of the two tables are paired by their key. A day found in both gives one entry with target
// and expected, a day found just in the remove table gives an entry without a target, which means
// undo has nothing to put back there.
TEST(UndoRestore, ActivityRecordsBecomeEntriesByKey)
{
    TableRows restore { "reading_activity", { "day", "book_id", "kind", "origin", "seconds", "events", "narrator", "updated_at" },
        { { std::string("2024-05-01"), int64_t { 1 }, std::string("read"), std::string("here"), int64_t { 5 }, int64_t { 1 },
            std::monostate {}, std::string("t") } } };
    TableRows remove = restore;
    // Copied before the seconds are changed, so the second row keeps 5 while the first becomes 9.
    // Index 4 is the seconds column and index 0 the day, as listed in the column names above.
    remove.rows.push_back(remove.rows[0]);
    std::get<int64_t>(remove.rows[0][4]) = 9;
    remove.rows[1][0] = std::string("2024-05-02");
    auto entries = activity_entries(ReadingActivityRecord { restore, remove });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].target->seconds, 5);
    EXPECT_EQ(entries[0].expected->seconds, 9);
    EXPECT_EQ(entries[1].day, "2024-05-02");
    EXPECT_FALSE(entries[1].target);
}

} // namespace

namespace {

// A removed book is brought back from its record after some of the rows it was linked to have gone
// as well. Its own row, its author and its membership in X return; the links to Y and to the other
// book have nothing to point at and are skipped.
TEST(UndoRestore, ARemovedBookComesBackWithoutRowsWhoseOtherEndIsGone)
{
    Shelf s;
    const int64_t keep = s.add("Keep"), gone = s.add("Gone", { "Ann" }), other = s.add("Other");
    const int64_t x = s.collection("X"), y = s.collection("Y");
    s.member(x, gone);
    s.member(y, gone);
    s.exec("INSERT INTO not_duplicates(book_a, book_b, created_at) VALUES (" + std::to_string(gone) + ", " + std::to_string(other)
        + ", 't')");
    // The record is taken from the real removal and not made by hand, so the test also covers what
    // remove_book_row stores.
    const RemovedBookRecord record = ok(remove_book_row(s.c(), gone, keep));
    s.exec("DELETE FROM collections WHERE id = " + std::to_string(y));
    s.exec("DELETE FROM books WHERE id = " + std::to_string(other));

    std::vector<UndoFileMove> moves;
    ok(apply_undo_extra(s.c(), s.h.folder, record, false, moves));
    EXPECT_EQ(s.q("SELECT title FROM books WHERE id = " + std::to_string(gone)), "Gone");
    EXPECT_EQ(s.q("SELECT group_concat(collection_id) FROM collection_zerez WHERE book_id = " + std::to_string(gone)),
        std::to_string(x));
    EXPECT_EQ(s.q("SELECT count(*) FROM not_duplicates"), "0");
    EXPECT_EQ(s.q("SELECT count(*) FROM book_authors WHERE book_id = " + std::to_string(gone)), "1");
    ok(apply_undo_extra(s.c(), s.h.folder, record, false, moves)); // a second run ignores what is back already
}

// Takes one collection record through three situations: nothing to do, the row is gone, and the
// row is there with other values.
TEST(UndoRestore, CollectionRecordsRecreateUnderTheOldIdAndThenUpdate)
{
    Shelf s;
    const int64_t id = s.collection("X");
    const CollectionImage image = collection_image(*ok(read_collection_row(s.c(), id)));
    std::vector<UndoFileMove> moves;
    // With no image on either side and no collection 99, the record must succeed without doing
    // anything.
    ok(apply_undo_extra(s.c(), s.h.folder, CollectionRecord { 99, std::nullopt, std::nullopt }, false, moves));
    s.exec("DELETE FROM collections");
    ok(apply_undo_extra(s.c(), s.h.folder, CollectionRecord { id, image, std::nullopt }, false, moves));
    EXPECT_EQ(collection_image(*ok(read_collection_row(s.c(), id))), image);
    const std::string rev = s.q("SELECT revision FROM collections");
    CollectionImage renamed = image;
    // Both name and uid differ from the stored row, which shows that an update takes the name but
    // leaves the uid, while a recreated row gets the uid of the image.
    renamed.name = "Y";
    renamed.uid = "other";
    ok(apply_undo_extra(s.c(), s.h.folder, CollectionRecord { id, renamed, std::nullopt }, false, moves));
    EXPECT_EQ(s.q("SELECT name || '|' || uid FROM collections"), "Y|" + image.uid) << "the uid stays";
    EXPECT_EQ(std::stoll(s.q("SELECT revision FROM collections")), std::stoll(rev) + 1);
}

// The file belongs to b and the record gives it back to a. Both books change by that, so both
// revisions rise whether or not files are kept in order; the setting decides just whether a rename
// job is queued.
TEST(UndoRestore, FileOwnerQueuesRenamesOnlyWhenBooksKeepInOrder)
{
    for (bool keep_in_order : { false, true }) {
        Shelf s;
        const int64_t a = s.add("A"), b = s.add("B");
        const int64_t f = s.file(b, "epub");
        const int64_t ra = s.revision(a), rb = s.revision(b);
        std::vector<UndoFileMove> moves;
        ok(apply_undo_extra(s.c(), s.h.folder, FileOwnerRecord { f, a, b }, keep_in_order, moves));
        EXPECT_EQ(s.q("SELECT book_id FROM files"), std::to_string(a));
        EXPECT_EQ(s.q("SELECT count(*) FROM rename_jobs"), keep_in_order ? "1" : "0");
        EXPECT_EQ(s.revision(a), ra + 1);
        EXPECT_EQ(s.revision(b), rb + 1);
    }
}

} // namespace
