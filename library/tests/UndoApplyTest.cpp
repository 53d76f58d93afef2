/*
 * Checks that undo and redo really reverse and repeat the changes that the library records. A
 * table lists one change per undo kind, and one test runs each row through change, undo, redo and
 * undo again, comparing a text of the whole library state before and after. The remaining tests
 * cover which step is chosen, what happens to moved files when an undo fails, and how the sweeps
 * of trash and covers spare files that the history still names. Undo takes a step from one list
 * and, where redo is possible, puts it on the other.
 */
#include "UndoFixture.h"

#include "library/AddonMetadata.h"
#include "library/Annotations.h"
#include "library/Collections.h"
#include "library/CoverSetting.h"
#include "library/Files.h"
#include "library/Merge.h"
#include "library/Recovery.h"
#include "library/ReadingUpdates.h"
#include "library/NameMerges.h"
#include "library/Removal.h"
#include "library/Renames.h"
#include "library/TagChanges.h"
#include "library/Trash.h"
#include "library/UndoApply.h"

#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

namespace {

// Filled in by the test in this order on an empty library, so a has id 1 and b has id 2; the
// expected marks rely on it.
struct Books {
    int64_t a = 0, b = 0;
};

// Lets a table row fill in an edit inside one expression.
BookEdit edit_of(std::function<void(BookEdit&)> f)
{
    BookEdit e;
    f(e);
    return e;
}

// One row of the table. The setup prepares what the change needs and may be empty; the change
// itself must add exactly one undo step. Where redoable is false, the undo must leave nothing to
// redo. The default mark suits a change that touches only the first book.
struct RoundTrip {
    const char* name;
    UndoKind kind;
    bool redoable;
    std::function<void(Shelf&, Books&)> setup;
    std::function<void(Shelf&, Books&)> change;
    std::string undo_marks = "1:changed"; // the books the undo reports, as id:mark
};

// Gives the two books different series, so that one can be renamed or merged into the other. The
// edit is reused with only its series replaced.
void with_series(Shelf& s, Books& b)
{
    BookEdit e;
    e.series = std::vector<SeriesRef> { { "Radch", 1.0 } };
    ok(apply_book_edit_now(s.h, { b.a }, e));
    e.series = std::vector<SeriesRef> { { "Other", 2.0 } };
    ok(apply_book_edit_now(s.h, { b.b }, e));
}

// The marks show what undo does to a book, not what the change did: undoing a trash reports
// restored, and undoing a restore reports trashed. Names become part of the test names, so they
// may hold only letters, digits and underscores.
const RoundTrip ROUND_TRIPS[] = {
    { "edit", UndoKind::edit, true, {},
        [](Shelf& s, Books& b) {
            // Both books go into one call so that a single step has to put back two of them,
            // including names that exist only because of the edit.
            ok(apply_book_edit_now(s.h, { b.a, b.b }, edit_of([](BookEdit& e) {
                e.title = "Renamed";
                e.subtitle = std::optional<std::string>("Sub");
                e.tags = std::vector<std::string> { "new-tag" };
                e.authors = std::vector<Contributor> { { "New Author", PersonRole::author, std::nullopt } };
            })));
        }, "1:changed,2:changed" },
    { "cover", UndoKind::cover, true, [](Shelf& s, Books&) { put_cover(s, 'c'); },
        [](Shelf& s, Books& b) { ok(set_book_cover(s.h, b.a, std::string(64, 'c'))); } },
    { "trash", UndoKind::trash, true, {}, [](Shelf& s, Books& b) { ok(trash_books(s.h, { b.a, b.b })); }, "1:restored,2:restored" },
    { "restore", UndoKind::restore, true, [](Shelf& s, Books& b) { s.trash(b.a); },
        [](Shelf& s, Books& b) { ok(restore_books(s.h, { b.a })); }, "1:trashed" },
    { "tag_rename", UndoKind::tag_rename, true, {},
        [](Shelf& s, Books&) { ok(rename_tag(s.h, s.id_of("tags", "fantasy"), "Fairy Tales")); }, "1:changed,2:changed" },
    { "tag_delete", UndoKind::tag_delete, true, {},
        [](Shelf& s, Books&) { ok(delete_tags(s.h, { s.id_of("tags", "fantasy") })); }, "1:changed,2:changed" },
    { "author_rename", UndoKind::author_rename, true, {},
        [](Shelf& s, Books&) { ok(rename_author(s.h, s.id_of("authors", "Ann Leckie"), "A. Leckie")); } },
    { "author_merge", UndoKind::author_merge, true, {},
        [](Shelf& s, Books&) { ok(merge_authors_into(s.h, { s.id_of("authors", "Bo Kim") }, s.id_of("authors", "Ann Leckie"))); }, "2:changed" },
    { "collection_add", UndoKind::collection_add, true, [](Shelf& s, Books&) { s.collection("Shelf"); },
        [](Shelf& s, Books& b) { ok(add_zerez_to_collection(s.h, s.id_of("collections", "Shelf"), { b.a, b.b })); }, "1:changed,2:changed" },
    { "collection_remove", UndoKind::collection_remove, true,
        [](Shelf& s, Books& b) {
            // Only the first book is made a member, so the undo has just that one to put back.
            const int64_t c = s.collection("Shelf");
            s.member(c, b.a);
        },
        [](Shelf& s, Books& b) { ok(remove_zerez_from_collection(s.h, s.id_of("collections", "Shelf"), { b.a })); } },
    { "collection_delete", UndoKind::collection_delete, true,
        [](Shelf& s, Books& b) {
            // Deleting the collection also ends both memberships, so the undo must bring back the
            // collection and its two members.
            const int64_t c = s.collection("Shelf");
            s.member(c, b.a);
            s.member(c, b.b);
        },
        [](Shelf& s, Books&) { ok(delete_collection(s.h, s.id_of("collections", "Shelf"))); }, "1:changed,2:changed" },
    { "annotations", UndoKind::annotations, true, {},
        [](Shelf& s, Books& b) {
            NewAnnotation n;
            n.text_excerpt = "a passage";
            n.note = "why";
            ok(create_annotation(s.h, b.a, n));
        } },
    { "remove_format", UndoKind::remove_format, false,
        [](Shelf& s, Books& b) {
            // Two formats, so that the book still has the epub after the pdf is removed.
            insert_file(s.h, b.a, "A/a.epub", "epub bytes");
            insert_file(s.h, b.a, "A/a.pdf", "pdf bytes", "pdf");
        },
        [](Shelf& s, Books&) { ok(remove_format(s.h, std::stoll(s.q("SELECT id FROM files WHERE path = 'A/a.pdf'")))); } },
    { "series_rename", UndoKind::series_rename, true, with_series,
        [](Shelf& s, Books&) { ok(rename_series(s.h, s.id_of("series", "Radch"), "Imperial Radch")); } },
    { "series_merge", UndoKind::series_merge, true, with_series,
        [](Shelf& s, Books&) { ok(merge_series_into(s.h, { s.id_of("series", "Other") }, s.id_of("series", "Radch"))); }, "2:changed" },
    { "reading_sync", UndoKind::reading_sync, true, {},
        [](Shelf& s, Books& b) {
            ReadingSource kobo;
            kobo.origin = ReadingOrigin { ReadingOrigin::device, "kobo-1", "Kobo" };
            kobo.reports = { ReadingUpdate { b.a, ReadingStatus::reading, 0.6, "2024-05-02T10:00:00.000Z", {}, {} } };
            // The current time passed in lies a month after the reported read time, so the report
            // is not from the future.
            ok(apply_reading_updates(s.h, { kobo }, unix_seconds_to_ticks(days_from_civil(2024, 6, 1) * 86400)));
        } },
    { "book_info", UndoKind::book_info, true, {},
        [](Shelf& s, Books& b) {
            AddonBookUpdate u;
            u.book_id = b.a;
            u.edit.publisher = std::optional<std::string>("Orbit");
            // The other name is stored apart from the book's own fields, so the undo has two
            // places to clean up.
            u.other_names = { OtherNameEntry { "Ann Leckie", "Энн Леки", std::string("ru") } };
            ok(apply_addon_metadata(s.h, AddonSource { "org.example.look", "2024-05-01T09:30:00.000Z" }, { u }));
        } },
    { "merge", UndoKind::merge, false,
        [](Shelf& s, Books& b) {
            // Each book has a file and the second also a reading status, so the merge has more to
            // carry over than the book row. Undo brings the second book back first and then
            // changes the first.
            insert_file(s.h, b.a, "A/a.epub", "epub a");
            insert_file(s.h, b.b, "B/b.epub", "epub b");
            s.status(b.b, "reading");
        },
        [](Shelf& s, Books& b) { ok(merge_zerez(s.h, { b.a, b.b }, {})); }, "2:restored,1:changed" },
};

// GoogleTest finds this by argument type and prints the row's name instead of a dump of its bytes.
void PrintTo(const RoundTrip& t, std::ostream* os) { *os << t.name; }

class UndoRoundTrip : public ::testing::TestWithParam<RoundTrip> { };

TEST_P(UndoRoundTrip, UndoPutsBackAndRedoDoesAgain)
{
    const RoundTrip& t = GetParam();
    Shelf s;
    Books b;
    b.a = s.add("Ancillary", { "Ann Leckie" }, { "fantasy" });
    b.b = s.add("Borrowed", { "Bo Kim" }, { "fantasy", "other" });
    if (t.setup)
        t.setup(s, b);
    // Drops the steps left by the setup, so that the one step expected below can only come from
    // the change.
    s.h.undo.clear();
    const std::string before = library_state(s);
    t.change(s, b);
    const std::string after = library_state(s);
    // Without this guard a change that did nothing would pass, since its undo would have nothing
    // to put back.
    ASSERT_NE(before, after) << "the change changes something";
    ASSERT_EQ(s.h.undo.undo.size(), 1u);
    const uint64_t seq = s.h.undo.undo.back().sequence;

    // Cleared here so that finding it set after the undo shows that the undo itself asked for a
    // snapshot.
    s.h.snapshot.due = false;
    auto undone = ok(undo_change(s.h));
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->result, UndoResult::applied) << undone->name;
    EXPECT_EQ(undone->kind, t.kind);
    EXPECT_TRUE(s.h.snapshot.due);
    std::string marks;
    for (const auto& c : undone->changed) {
        // Indexed by the value of ChangeKind, so the words must stay in the order of that enum.
        static const char* const WORDS[] = { "changed", "trashed", "restored", "removed" };
        marks += (marks.empty() ? "" : ",") + std::to_string(c.book_id) + ":" + WORDS[static_cast<int>(c.kind)];
        // The reported revision has to be the one stored after the undo, not the one from before
        // it.
        EXPECT_EQ(c.revision, s.revision(c.book_id));
    }
    EXPECT_EQ(marks, t.undo_marks);
    EXPECT_EQ(library_state(s), before);
    EXPECT_TRUE(s.h.undo.undo.empty());
    ASSERT_EQ(s.h.undo.redo.size(), t.redoable ? 1u : 0u);
    if (!t.redoable) {
        // ok checks that the call succeeded; the empty result inside then says that there was
        // nothing to redo.
        EXPECT_FALSE(ok(redo_change(s.h)));
        return;
    }
    EXPECT_EQ(s.h.undo.redo.back().sequence, seq) << "undo keeps the number";

    auto redone = ok(redo_change(s.h));
    ASSERT_TRUE(redone);
    EXPECT_EQ(redone->result, UndoResult::applied) << redone->name;
    // Compares with the state right after the first change, so redo must give the same result and
    // not merely a similar one.
    EXPECT_EQ(library_state(s), after);
    ASSERT_EQ(s.h.undo.undo.size(), 1u);
    EXPECT_GT(s.h.undo.undo.back().sequence, seq) << "redo numbers the step anew";

    // The step that redo put back must be complete in its own right, which only another undo can
    // show.
    auto again = ok(undo_change(s.h));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->result, UndoResult::applied) << again->name;
    EXPECT_EQ(library_state(s), before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UndoRoundTrip, ::testing::ValuesIn(ROUND_TRIPS),
    [](const ::testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.name); });

// SQLite turns a commit into a rollback when its commit hook returns anything but zero.
int refuse_commit(void*) { return 1; }

// Starts with a book whose pdf has just been removed: the file lies in the trash, its row is gone
// and the removal is the newest undo step. The epub stays, so the book keeps one format.
struct TwoFormats {
    Shelf s;
    int64_t book = 0;
    fs::path pdf;

    TwoFormats()
    {
        book = s.add("A");
        insert_file(s.h, book, "A/a.epub", "epub");
        insert_file(s.h, book, "A/a.pdf", "pdf", "pdf");
        pdf = s.h.folder / "A" / "a.pdf";
        ok(remove_format(s.h, std::stoll(s.q("SELECT id FROM files WHERE path = 'A/a.pdf'"))));
    }
    std::size_t trash_entries()
    {
        std::size_t n = 0;
        std::error_code ec;
        // With an error code the iterator does not throw, so a trash folder that does not exist
        // counts as empty.
        for (fs::directory_iterator it(s.h.data_folder() / "trash", ec); !ec && it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    }
};

TEST(UndoDriver, TheNamedStepOrTheNewestAndNothingWithoutOne)
{
    Shelf s;
    const int64_t a = s.add("A"), b = s.add("B");
    EXPECT_FALSE(ok(undo_change(s.h))) << "an empty history has nothing to undo";
    ok(trash_books(s.h, { a }));
    ok(trash_books(s.h, { b }));
    const uint64_t older = s.h.undo.undo.front().sequence;
    // An unknown number gives an empty result; it does not fall back to the newest step.
    EXPECT_FALSE(ok(undo_change(s.h, older + 100)));

    // Steps can be undone out of order: the older one is picked although a newer one lies on top
    // of it.
    auto out = ok(undo_change(s.h, older));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->changed, (std::vector<ChangedBook> { { a, s.revision(a), ChangeKind::restored } }));
    // Sorted by id inside the subquery, so 1,0 means that the first book is live and the second
    // still trashed.
    EXPECT_EQ(s.q("SELECT group_concat(trashed_at IS NULL) FROM (SELECT * FROM books ORDER BY id)"), "1,0") << "only the older step went";
    ASSERT_EQ(s.h.undo.undo.size(), 1u);
    EXPECT_NE(s.h.undo.undo.back().sequence, older);

    switch_to_read_only(s.h, "test");
    auto refused = undo_change(s.h);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::read_only);
    // The refusal comes as an error, and the step stays in the history.
    EXPECT_EQ(s.h.undo.undo.size(), 1u);
    EXPECT_FALSE(redo_change(s.h));
}

TEST(UndoFailure, AFailedCommitMovesTheFilesBack)
{
    TwoFormats t;
    const std::string before = library_state(t.s);
    ASSERT_FALSE(fs::exists(t.pdf));
    ASSERT_EQ(t.trash_entries(), 1u);

    // Lets the undo do all its work, file move included, and fail only at the very end.
    sqlite3_commit_hook(t.s.h.writer.raw(), refuse_commit, nullptr);
    auto failed = undo_change(t.s.h);
    // Taken off again so that the second try below can commit.
    sqlite3_commit_hook(t.s.h.writer.raw(), nullptr, nullptr);
    ASSERT_FALSE(failed);
    // The rollback covers only the database, so the move out of the trash has to be reversed
    // separately.
    EXPECT_FALSE(fs::exists(t.pdf)) << "no file in the library without its row";
    EXPECT_EQ(t.trash_entries(), 1u) << "nor lost from the trash";
    EXPECT_EQ(library_state(t.s), before);
    EXPECT_EQ(t.s.h.undo.undo.size(), 1u) << "the step stays for another try";

    // The same step works on the second try, which shows that the failed one left its file and its
    // record intact.
    auto again = ok(undo_change(t.s.h));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->result, UndoResult::applied);
    EXPECT_EQ(read_file(t.pdf), "pdf");
    EXPECT_EQ(t.s.q("SELECT count(*) FROM files"), "2");
    EXPECT_EQ(t.trash_entries(), 0u);
}

TEST(UndoFailure, ALaterRecordFailingMovesEarlierFilesBack)
{
    TwoFormats t;
    const std::string before = library_state(t.s);
    // A second record whose row clashes with the first one's once that is back.
    UndoStep& step = t.s.h.undo.undo.back();
    // A copy of the real record with two differences: it has no trash name, so it moves no file,
    // and its row gets the id 777, so the clash comes from another column and not from the id.
    RemovedFileRecord clash = std::get<RemovedFileRecord>(step.side_records[0]);
    clash.trash_name.reset();
    auto& files = clash.rows[0];
    for (std::size_t i = 0; i < files.columns.size(); ++i)
        if (files.columns[i] == "id")
            files.rows[0][i] = int64_t { 777 };
    step.side_records.push_back(clash);

    auto failed = undo_change(t.s.h);
    ASSERT_FALSE(failed);
    // The first record had already brought the pdf back when the second one failed, so the file
    // must return to the trash.
    EXPECT_FALSE(fs::exists(t.pdf));
    EXPECT_EQ(t.trash_entries(), 1u);
    EXPECT_EQ(library_state(t.s), before);
}

TEST(UndoSweeps, TrashKeepsWhatTheHistoryStillNames)
{
    TwoFormats t;
    insert_file(t.s.h, t.book, "A/a.azw3", "azw3", "azw3");
    ok(remove_format(t.s.h, std::stoll(t.s.q("SELECT id FROM files WHERE path = 'A/a.azw3'"))));
    ASSERT_EQ(t.trash_entries(), 2u);

    // A refused undo drops its step, and with it the step's trash file.
    write_file(t.s.h.folder / "A" / "a.azw3", "in the way");
    // The undo will not overwrite the file that now has the old path. It reports a conflict
    // instead of an error, and its step is gone afterwards, so the next undo reaches the older
    // one.
    EXPECT_EQ(ok(undo_change(t.s.h))->result, UndoResult::conflict);
    EXPECT_EQ(t.trash_entries(), 1u) << "the older step still names its file";
    EXPECT_EQ(ok(undo_change(t.s.h))->result, UndoResult::applied);
    EXPECT_EQ(read_file(t.pdf), "pdf");
    // Once the last file has left the trash, the empty folder is removed too.
    EXPECT_FALSE(fs::exists(t.s.h.data_folder() / "trash"));
}

TEST(UndoSweeps, CoverSweepKeepsTheCoverARedoPutsBack)
{
    Shelf s;
    const int64_t b = s.add("A");
    std::vector<fs::path> files;
    // Leaves two steps, one that sets cover a and one that replaces it with b.
    for (char c : { 'a', 'b' }) {
        files.push_back(put_cover(s, c));
        ok(set_book_cover(s.h, b, std::string(64, c)));
    }
    // With the first step gone, no other entry in the history can be what keeps a cover file
    // alive.
    s.h.undo.undo.erase(s.h.undo.undo.begin()); // only the change from a to b is left
    ASSERT_EQ(ok(undo_change(s.h))->result, UndoResult::applied);
    EXPECT_EQ(s.q("SELECT cover FROM books"), std::string(64, 'a'));
    // At this point the book uses a, and b is named only by the step waiting to be redone. A sweep
    // that looked at the books alone would delete b, and the redo would then set a cover without a
    // file.
    sweep_orphan_covers(s.h);
    EXPECT_TRUE(fs::exists(files[1])) << "the redo step names it";
    ASSERT_EQ(ok(redo_change(s.h))->result, UndoResult::applied);
    EXPECT_EQ(s.q("SELECT cover FROM books"), std::string(64, 'b'));
}

} // namespace
