/*
 * Tests the undo history from the bottom up. The first group works on a bare UndoHistory with
 * made-up snapshots and checks its bounds, its numbering and how steps are turned round as they
 * pass between the undo and redo lists. The next group runs record_change on a shelf with small
 * SQL work functions, then looks at the reported books, the recorded step and the database. The
 * last group reads the book snapshots such steps consist of, singly and in batches, and expects
 * both ways to agree.
 */
#include "QueryFixture.h"

#include "library/Snapshots.h"
#include "library/UndoHistory.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

namespace {

// Snapshots with ids 1 to n and nothing else filled in. Tests pass equal lists as before and
// after, and history_push records them all the same; it is record_change that leaves out books
// that did not change.
std::vector<BookSnapshot> snaps(std::size_t n)
{
    std::vector<BookSnapshot> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i].id = static_cast<int64_t>(i + 1);
    return v;
}

// The title is copied into the returned function, but the shelf is held by reference and must
// outlive it. The revision goes up even if the title was already the same, which one test below
// uses to tell a touched row from a changed book.
ChangeWork rename_to(Shelf& lib, const std::string& title)
{
    return [&lib, title](const std::vector<int64_t>& kept, std::vector<UndoSideRecord>&) -> LibResult<void> {
        for (int64_t id : kept)
            ZB_TRY(sql::execute(lib.c(), "UPDATE books SET title = ?2, revision = revision + 1 WHERE id = ?1", id, title));
        return {};
    };
}

} // namespace

TEST(UndoHistory, KeepsAtMostAHundredSteps)
{
    UndoHistory h;
    for (int i = 0; i < 101; ++i)
        ASSERT_TRUE(history_push(h, UndoKind::edit, snaps(1), snaps(1)));
    // The 101st push drops step 1, so the numbers left are 2 to 101. Numbers keep counting and do
    // not follow the position in the list.
    EXPECT_EQ(h.undo.size(), 100u);
    EXPECT_EQ(h.undo.front().sequence, 2u);
    EXPECT_EQ(h.undo.back().sequence, 101u);
    EXPECT_EQ(h.sequence, 101u);
}

// A book counts as one entry, although it has a before and an after. 10 + 60000 is too many, so
// the older step goes, and the large one stays because it is the newest. One more book makes 60001
// and pushes the large step out. In the second history 49999 + 1 = 50000 still fits, but three
// side records make 50003, so the oldest step goes again.
TEST(UndoHistory, BoundsTheEntriesButKeepsTheNewestStep)
{
    UndoHistory h;
    history_push(h, UndoKind::edit, snaps(10), snaps(10));
    history_push(h, UndoKind::trash, snaps(60000), snaps(60000));
    ASSERT_EQ(h.undo.size(), 1u);
    EXPECT_EQ(h.undo.front().kind, UndoKind::trash);
    history_push(h, UndoKind::edit, snaps(1), snaps(1));
    EXPECT_EQ(h.undo.size(), 1u) << "60001 entries pass the bound, so the large step goes";
    UndoHistory g;
    history_push(g, UndoKind::trash, snaps(49999), snaps(49999));
    history_push(g, UndoKind::edit, snaps(1), snaps(1));
    EXPECT_EQ(g.undo.size(), 2u);
    std::vector<UndoSideRecord> side(3, TagNameRecord { 1, "a", "b" });
    history_push(g, UndoKind::tag_rename, {}, {}, side);
    ASSERT_EQ(g.undo.size(), 2u) << "side records count as entries";
    EXPECT_EQ(g.undo.front().kind, UndoKind::edit);
}

TEST(UndoHistory, NewStepEmptiesRedoNothingRecordedKeepsIt)
{
    UndoHistory h;
    history_push(h, UndoKind::edit, snaps(1), snaps(1));
    history_push(h, UndoKind::edit, snaps(1), snaps(1));
    // The argument is a position in the list, the result the step's number: position 1 holds step
    // 2. The later push gets number 3, so the number of an undone step is not given out again.
    EXPECT_EQ(finish_undo(h, 1), std::optional<uint64_t>(2));
    EXPECT_FALSE(history_push(h, UndoKind::edit, {}, {}));
    EXPECT_EQ(h.redo.size(), 1u);
    EXPECT_EQ(history_push(h, UndoKind::edit, snaps(1), snaps(1)), std::optional<uint64_t>(3));
    EXPECT_TRUE(h.redo.empty());
}

TEST(UndoHistory, UndoAndRedoMoveStepsTurnedRound)
{
    UndoHistory h;
    auto a = snaps(1), b = snaps(1);
    // Only the after side has a title, so the tests below can tell from the title which way round
    // a step is.
    b[0].meta.title = "after";
    history_push(h, UndoKind::edit, a, b);
    history_push(h, UndoKind::tag_rename, {}, {}, { TagNameRecord { 4, "old", "new" } });
    history_push(h, UndoKind::cover, a, b);
    // Steps 3 and 2 are undone in turn, which leaves the redo list as 3, 2. Its back is therefore
    // the tag rename, with old and new swapped, and its front the cover step, whose before side
    // now has the title "after".
    ASSERT_EQ(finish_undo(h, *find_step(h, 3)), std::optional<uint64_t>(3));
    ASSERT_EQ(finish_undo(h, *find_step(h, 2)), std::optional<uint64_t>(2));
    EXPECT_EQ(h.redo.back().side_records.front(), UndoSideRecord(TagNameRecord { 4, "new", "old" }));
    EXPECT_EQ(h.redo.front().before.front().meta.title, "after");
    EXPECT_EQ(newest_redo(h)->kind, UndoKind::tag_rename);
    // Redo gives a new number and leaves the rest of the redo list.
    EXPECT_EQ(finish_redo(h, *find_redo(h, 3)), 4u);
    EXPECT_EQ(h.redo.size(), 1u);
    EXPECT_EQ(newest_step(h)->kind, UndoKind::cover);
    EXPECT_EQ(newest_step(h)->before.front().meta.title, "") << "redo turns the step round again";
    EXPECT_EQ(newest_sequence(h), std::optional<uint64_t>(4));
    // A step that removed a book cannot be redone: undoing it empties the redo list.
    history_push(h, UndoKind::merge, {}, {}, { RemovedBookRecord { 7, {} } });
    // The push above has just emptied the redo list, so a copy of step 1 is put there to give
    // finish_undo something to clear.
    h.redo.push_back(h.undo.front());
    EXPECT_FALSE(finish_undo(h, *find_step(h, 5)));
    EXPECT_TRUE(h.redo.empty());
}

TEST(UndoHistory, OppositeRecords)
{
    // An opposite either swaps the two sides within one type, as file 9 going from book 1 to 2
    // becomes 2 to 1, or switches to the counterpart type, as RemoveNotDuplicates becomes
    // AddNotDuplicates. The loop checks both directions, so taking the opposite twice must give
    // the record back.
    const std::vector<std::pair<UndoSideRecord, UndoSideRecord>> cases = {
        { CollectionRecord { 3, CollectionImage { 3, "u", "n" }, std::nullopt },
            CollectionRecord { 3, std::nullopt, CollectionImage { 3, "u", "n" } } },
        { AuthorNameRecord { { 1, "A", "a", "B", std::nullopt } }, AuthorNameRecord { { 1, "B", std::nullopt, "A", "a" } } },
        { SeriesNameRecord { { 1, "A", std::nullopt, "B", "b" } }, SeriesNameRecord { { 1, "B", "b", "A", std::nullopt } } },
        { RemoveNotDuplicates { { { { 1, 2 } } } }, AddNotDuplicates { { { { 1, 2 } } } } },
        { FileOwnerRecord { 9, 1, 2 }, FileOwnerRecord { 9, 2, 1 } },
        { RemoveOtherNames { { 5, { { "n", "k", "ru" } }, { 1 } } }, AddOtherNames { { 5, { { "n", "k", "ru" } }, { 1 } } } },
    };
    for (const auto& [r, o] : cases) {
        EXPECT_EQ(opposite_record(r), std::optional<UndoSideRecord>(o)) << r.index();
        EXPECT_EQ(opposite_record(o), std::optional<UndoSideRecord>(r)) << r.index();
    }
    // The removal of a file has no opposite, so no record comes back for it.
    EXPECT_FALSE(opposite_record(RemovedFileRecord { 1, "a.epub", "t", {}, {} }));
}

TEST(UndoHistory, SnapshotsIgnoreTheAuthorSortForm)
{
    // Equality skips the sort form but still sees the role. A test that cares about sort forms has
    // to compare the meta parts directly, as the batch test at the end does.
    BookSnapshot a, b;
    a.meta.authors = { { "Ann", PersonRole::author, std::string("Ann") } };
    b.meta.authors = { { "Ann", PersonRole::author, std::nullopt } };
    EXPECT_EQ(a, b);
    b.meta.authors[0].role = PersonRole::editor;
    EXPECT_NE(a, b);
}

TEST(RecordChange, FollowsTheRecordingProcedure)
{
    Shelf lib;
    int64_t a = lib.add("A"), b = lib.add("B");
    int64_t rev = lib.revision(a);
    // The repeated id and the unknown 999 are dropped before the work runs. If the repeats got
    // through, the revision would go up by three and not by one.
    auto out = record_change(lib.h, UndoKind::edit, { a, a, 999, a }, rename_to(lib, "New"));
    ASSERT_TRUE(out) << display_library_error(out.error());
    ASSERT_EQ(out->changed.size(), 1u);
    EXPECT_EQ(out->changed[0], (ChangedBook { a, rev + 1, BookChangeKind::changed }));
    EXPECT_EQ(out->undo_sequence, std::optional<uint64_t>(1));
    ASSERT_EQ(lib.h.undo.undo.size(), 1u);
    EXPECT_EQ(lib.h.undo.undo.back().before[0].meta.title, "A");
    EXPECT_EQ(lib.h.undo.undo.back().after[0].meta.title, "New");
    EXPECT_TRUE(lib.h.snapshot.due);

    // A list in which no id exists is an error, whereas the empty list further down succeeds
    // without recording a step.
    auto none = record_change(lib.h, UndoKind::edit, { 998, 999 }, rename_to(lib, "X"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, ErrorKind::book_not_found);

    // Cleared so that the next call can show it stays clear. That call writes to the row again,
    // but the snapshots before and after are equal, so no book is reported and no step recorded.
    lib.h.snapshot.due = false;
    auto same = record_change(lib.h, UndoKind::edit, { a }, rename_to(lib, "New"));
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->undo_sequence);
    EXPECT_TRUE(same->changed.empty());
    EXPECT_FALSE(lib.h.snapshot.due);
    auto empty = record_change(lib.h, UndoKind::collection_add, {}, rename_to(lib, "Y"));
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->undo_sequence);

    // The limit applies to the length of the list as given: these ids are all the same book and
    // are refused even so.
    std::vector<int64_t> many(MAX_BOOK_IDS + 1, a);
    auto too_many = record_change(lib.h, UndoKind::edit, many, rename_to(lib, "Z"));
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().message, "too many books");
    (void)b;
}

TEST(RecordChange, TrashRestoreRemovedAndFailures)
{
    Shelf lib;
    int64_t a = lib.add("A"), b = lib.add("B"), gone = lib.add("Gone");
    // Book b starts in the trash, so a single step can hold one book going in, one coming out and
    // one deleted.
    lib.trash(b);
    auto out = record_change(lib.h, UndoKind::trash, { a, b, gone },
        [&](const std::vector<int64_t>&, std::vector<UndoSideRecord>& side) -> LibResult<void> {
            ZB_TRY(sql::execute(lib.c(), "UPDATE books SET trashed_at = 'now', revision = revision + 1 WHERE id = ?1", a));
            ZB_TRY(sql::execute(lib.c(), "UPDATE books SET trashed_at = NULL, revision = revision + 1 WHERE id = ?1", b));
            ZB_TRY(sql::execute(lib.c(), "DELETE FROM books WHERE id = ?1", gone));
            // The work itself reports the deleted book as a side record. Its row is gone and has
            // no revision left to read, so the change carries REMOVED_REVISION.
            side.push_back(RemovedBookRecord { gone, {} });
            return {};
        });
    ASSERT_TRUE(out) << display_library_error(out.error());
    ASSERT_EQ(out->changed.size(), 3u);
    EXPECT_EQ(out->changed[0].kind, BookChangeKind::trashed);
    EXPECT_EQ(out->changed[1].kind, BookChangeKind::restored);
    EXPECT_EQ(out->changed[2], (ChangedBook { gone, REMOVED_REVISION, BookChangeKind::removed }));

    const std::size_t steps = lib.h.undo.undo.size();
    auto failed = record_change(lib.h, UndoKind::edit, { a },
        [&](const std::vector<int64_t>& kept, std::vector<UndoSideRecord>&) -> LibResult<void> {
            // This update succeeds before the work returns its error, so finding the title "A"
            // afterwards shows that the transaction was rolled back. The step count must not move
            // either.
            ZB_TRY(sql::execute(lib.c(), "UPDATE books SET title = 'Lost' WHERE id = ?1", kept[0]));
            return platform::err(LibraryError::invalid("refused"));
        });
    ASSERT_FALSE(failed);
    EXPECT_EQ(lib.q("SELECT title FROM books WHERE id = " + std::to_string(a)), "A");
    EXPECT_EQ(lib.h.undo.undo.size(), steps);
    EXPECT_FALSE(lib.c().in_transaction());

    // The first step left book a in the trash; it is taken out so that read-only mode is the one
    // thing that differs from an ordinary edit.
    lib.exec("UPDATE books SET trashed_at = NULL");
    switch_to_read_only(lib.h, "test");
    auto ro = record_change(lib.h, UndoKind::edit, { a }, rename_to(lib, "RO"));
    ASSERT_FALSE(ro);
    EXPECT_EQ(ro.error().kind, ErrorKind::read_only);
}

TEST(BookSnapshotRead, HoldsEveryRestorablePart)
{
    Shelf lib;
    int64_t a = lib.add("A", { "Ann" });
    int64_t f = lib.file(a, "epub");
    int64_t c1 = lib.collection("One"), c2 = lib.collection("Two");
    // Added in reverse, while the snapshot is expected to list the collections as c1, c2: the
    // order of adding must not show.
    lib.member(c2, a);
    lib.member(c1, a);
    lib.status(a, "reading");
    lib.exec("INSERT INTO file_positions(file_id, locator, fraction, updated_at) VALUES (" + std::to_string(f)
        + ", 'epubcfi(/6/2)', 0.25, '2024-05-03T00:00:00.000Z')");
    lib.exec("INSERT INTO provenance(book_id, field, source) VALUES (" + std::to_string(a) + ", 'title', 'user')");
    auto s = read_book_snapshot(lib.c(), a);
    // The outer value says whether the read worked, the inner one whether the book exists. An
    // unknown id, as in the last check of this test, is a successful read with nothing in it.
    ASSERT_TRUE(s && *s);
    EXPECT_EQ((*s)->collection_ids, (std::vector<int64_t> { c1, c2 }));
    ASSERT_EQ((*s)->positions.size(), 1u);
    EXPECT_EQ((*s)->positions[0], (FilePosition { f, "epubcfi(/6/2)", 0.25, "2024-05-03T00:00:00.000Z" }));
    EXPECT_EQ((*s)->provenance.count("title"), 1u);
    ASSERT_TRUE((*s)->reading_state);
    EXPECT_EQ((*s)->reading_state->status, ReadingStatus::reading);
    EXPECT_FALSE((*s)->reading_state->updated_at);
    EXPECT_EQ((*s)->meta.authors.at(0).name, "Ann");
    EXPECT_FALSE(*read_book_snapshot(lib.c(), 999));
}

TEST(BookSnapshotRead, BatchesReadWhatSingleReadsRead)
{
    Shelf lib;
    std::vector<int64_t> ids;
    // The different remainders mix present and absent parts from book to book. Book 12, for
    // example, has an original, a rating of 1, a position without a fraction and a series without
    // an index, but no translator, description, reading status or provenance.
    for (int i = 0; i < 30; ++i) {
        BookMeta m = meta_of("Book " + std::to_string(i), { "Ann " + std::to_string(i % 3), "Bob" }, { "t" + std::to_string(i % 4), "all" });
        if (i % 2)
            m.authors.push_back({ "Tra", PersonRole::translator, std::string("T, R") });
        m.series = { { "S" + std::to_string(i % 5), i % 3 ? std::optional<double>(i) : std::nullopt } };
        m.languages = { "en", "de" };
        m.identifiers = { { "isbn", std::to_string(i) }, { "asin", "a" } };
        if (i % 4 == 0)
            m.original = Original { "Orig", std::nullopt };
        // Gives ratings from 1 to 10 and leaves books 0, 11 and 22 without one.
        if (i % 11)
            m.rating = static_cast<uint8_t>(i % 11);
        m.description = i % 2 ? std::optional<std::string>("d") : std::nullopt;
        int64_t id = lib.add(m);
        int64_t f = lib.file(id, "epub");
        if (i % 3 == 0)
            lib.exec("INSERT INTO file_positions(file_id, locator, fraction, updated_at) VALUES (" + std::to_string(f) + ", 'x', NULL, 'at')");
        if (i % 5 == 0)
            lib.status(id, "finished");
        if (i % 7 == 0)
            lib.exec("INSERT INTO provenance(book_id, field, source, source_id, at) VALUES (" + std::to_string(id)
                + ", 'title', 'addon', 'app.zolva.x', 'at')");
        ids.push_back(id);
    }
    lib.trash(ids[4]);
    int64_t col = lib.collection("C");
    lib.member(col, ids[2]);
    // The batch is asked for 31 ids but returns 30 entries: a missing book is left out of the map,
    // where the single read gives an empty value. The loop below checks that the two agree on this
    // too.
    ids.push_back(999);
    auto batch = read_book_snapshots(lib.c(), ids);
    ASSERT_TRUE(batch) << display_library_error(batch.error());
    EXPECT_EQ(batch->size(), 30u);
    for (int64_t id : ids) {
        auto one = *read_book_snapshot(lib.c(), id);
        ASSERT_EQ(one.has_value(), batch->count(id) == 1) << id;
        if (!one)
            continue;
        const BookSnapshot& b = batch->at(id);
        EXPECT_TRUE(*one == b) << id;
        // Compared separately because equality of whole snapshots ignores the sort form, such as
        // "T, R" for the translator.
        EXPECT_EQ(one->meta, b.meta) << id << " (sort forms included)";
    }
}
