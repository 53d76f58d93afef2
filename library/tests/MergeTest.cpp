/*
 * Runs merges of several books on a real library in a temporary folder and checks what remains in
 * the database, on disk and on the undo stack. In these merges the first id of the request is the
 * book that stays, and a pick names another book by its position in that same list, so the order
 * of the ids matters throughout. A typical test inserts books and files, merges, then reads rows
 * back as text. Two tests also call the planning helpers directly, which shows a decision apart
 * from its effects. One library handle per test carries both the connection and the undo stack, so
 * earlier steps shape later checks.
 */
#include "library/Merge.h"

#include "library/BookReader.h"
#include "library/BookRows.h"
#include "library/CoverFiles.h"
#include "library/CoverSetting.h"
#include "library/Files.h"
#include "library/Insert.h"

#include "Fixture.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

namespace {

// The order of the members matters: the library is created inside dir, and c refers to the writer
// held by h. Destruction runs the other way round, so the handle goes before its folder.
struct Lib {
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib", LibraryNames { "Unknown", "Untitled" });
    sql::Connection& c = h.writer;

    int64_t book(BookMeta m)
    {
        return library::insert_book(c, m, ProvenanceSource::file, {}, {}).value();
    }
    int64_t titled(const std::string& title, BookKind kind = BookKind::book)
    {
        BookMeta m;
        m.title = title;
        m.kind = kind;
        return book(m);
    }
    // Inserts the copy like an ordinary file and then links it to its source by hand. The
    // derived_from link is what sets a converted copy apart from an original, so source has to be
    // the id of a file inserted earlier.
    int64_t derived(int64_t book_id, const std::string& rel, const std::string& bytes, const std::string& format, int64_t source)
    {
        int64_t f = insert_file(h, book_id, rel, bytes, format);
        EXPECT_TRUE(sql::execute(c, "UPDATE files SET derived_from = ?2 WHERE id = ?1", f, source).ok());
        return f;
    }
    // An absent value comes back as the text "NULL", so expectations compare plain strings, counts
    // included.
    std::string q(const std::string& s) { return sql::query_text(c, s)->value_or("NULL"); }
    void state(int64_t id, ReadingStatus s, double progress)
    {
        ReadingState r;
        r.status = s;
        r.progress = progress;
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(write_reading_state(c, id, r, true).ok());
    }
    LibraryError refused(const std::vector<int64_t>& ids, BookMergePick pick = {})
    {
        auto r = merge_zerez(h, ids, pick);
        EXPECT_FALSE(r);
        // If the merge succeeds against expectation, a default error is returned, so the caller
        // can still compare a message without asking a successful result for its error.
        return r ? LibraryError() : r.error();
    }
};

} // namespace

// Sends requests that break one rule at a time, then one that sits exactly on the upper limit. The
// same eleven books serve throughout, so the one moved to the Trash midway has to be left out of
// the last merge.
TEST(Merge, RequestErrors)
{
    Lib lib;
    std::vector<int64_t> eleven;
    for (int i = 0; i < 11; ++i)
        eleven.push_back(lib.titled("B" + std::to_string(i)));
    const std::string takes = "merge takes 2 to 10 different books";
    EXPECT_EQ(lib.refused(eleven).message, takes);
    EXPECT_EQ(lib.refused({ eleven[0] }).message, takes);
    // The same id twice counts as one book, which is below the minimum of two.
    EXPECT_EQ(lib.refused({ eleven[0], eleven[0] }).message, takes);
    BookMergePick pick;
    // With two ids the valid positions are 0 and 1, so 2 is the first one out of range.
    pick.publisher = 2;
    EXPECT_EQ(lib.refused({ eleven[0], eleven[1] }, pick).message, "pick out of range");
    int64_t comic = lib.titled("Comic", BookKind::comic);
    EXPECT_EQ(lib.refused({ eleven[0], comic }).message, "cannot merge books and comics");
    ASSERT_TRUE(lib.c.exec("UPDATE books SET trashed_at = '2024-01-01T00:00:00.000Z' WHERE id = " + std::to_string(eleven[2])).ok());
    EXPECT_EQ(lib.refused({ eleven[0], eleven[2] }).message, "a book in the Trash");
    EXPECT_EQ(lib.refused({ eleven[0], 9999 }).kind, ErrorKind::book_not_found);
    // None of the refusals above may leave a step behind.
    EXPECT_TRUE(lib.h.undo.undo.empty());
    // Up to ten books merge.
    std::vector<int64_t> ten = { eleven[0], eleven[1] };
    // Skips index 2, the trashed book: two ids from the front plus the eight at indexes 3 to 10
    // make ten.
    ten.insert(ten.end(), eleven.begin() + 3, eleven.end());
    ASSERT_EQ(ten.size(), 10u);
    auto r = merge_zerez(lib.h, ten, {});
    ASSERT_TRUE(r) << display_library_error(r.error());
    // Twelve books were inserted. The query leaves out the comic, and ten of the other eleven have
    // become one, so two rows remain.
    EXPECT_EQ(lib.q("SELECT count(*) FROM books WHERE id <> " + std::to_string(comic)), "2") << "the kept book and the trashed one";
}

// Merges three books whose fields overlap, conflict or are missing, to show which fields follow
// the pick, which fill a gap and which are united. The second half checks what the undo step must
// hold to bring the two removed books back.
TEST(Merge, FieldsFromThePickedBooks)
{
    Lib lib;
    BookMeta a;
    a.title = "Kept Title";
    a.authors = { { "Ann Kept", PersonRole::author, std::nullopt } };
    a.tags = { "Fantasy", "Zed" };
    a.languages = { "en" };
    a.rating = 6;
    a.publisher = "Kept House";
    a.identifiers = { { "isbn", "111" }, { "uuid", "a" } };
    BookMeta b;
    b.title = "Other Title";
    b.subtitle = "Sub";
    b.authors = { { "Bo Other", PersonRole::author, std::nullopt } };
    b.series = { { "Saga", 2.0 } };
    b.tags = { "fantasy", "Alpha" };
    b.languages = { "EN", "de" };
    b.rating = 8;
    b.favourite = true;
    b.original = Original { "Original", std::string("fr") };
    b.identifiers = { { "isbn", "222" }, { "goodreads", "9" } };
    BookMeta cc;
    cc.title = "Third";
    cc.description = "Long text";
    int64_t ka = lib.book(a), kb = lib.book(b), kc = lib.book(cc);
    lib.state(ka, ReadingStatus::reading, 0.4);
    lib.state(kb, ReadingStatus::finished, 1.0);
    ASSERT_TRUE(lib.c.exec("INSERT INTO collections(id, uid, name, created_at) VALUES (1, 'c1', 'One', 'now'), (2, 'c2', 'Two', 'now')").ok());
    // The kept book is in collection 1 and both others are in collection 2, so the union must hold
    // 2 just once.
    ASSERT_TRUE(sql::execute(lib.c, "INSERT INTO collection_zerez(collection_id, book_id) VALUES (1, ?1), (2, ?2), (2, ?3)", ka, kb, kc).ok());
    int64_t fb = insert_file(lib.h, kb, "b/other.epub", "other bytes");
    ASSERT_TRUE(lib.c.exec("INSERT INTO reading_activity(day, book_id, kind, origin, seconds, updated_at) VALUES ('2024-05-01', "
        + std::to_string(kb) + ", 'read', 'here', 60, 'now')").ok());

    BookMergePick pick;
    // Positions refer to { ka, kb, kc }: 1 is kb and 2 is kc. Fields not set here show the default
    // behaviour.
    pick.title = 1;
    pick.authors = 1;
    pick.series = 1;
    pick.description = 2;
    pick.isbn = 1;
    auto r = merge_zerez(lib.h, { ka, kb, kc }, pick);
    ASSERT_TRUE(r) << display_library_error(r.error());

    BookMeta m = load_book_meta(lib.c, ka).value();
    EXPECT_EQ(m.title, "Other Title");
    // No pick was made, and the kept book has no subtitle, so the one from kb fills the gap. The
    // publisher, which the kept book does have, stays.
    EXPECT_EQ(m.subtitle, "Sub");
    EXPECT_EQ(m.authors.front().name, "Bo Other");
    EXPECT_EQ(m.series.front().name, "Saga");
    EXPECT_EQ(m.publisher, "Kept House");
    EXPECT_EQ(m.description, "Long text");
    // Tags are united without regard to case: "fantasy" from kb falls together with "Fantasy", and
    // the spelling of the kept book stays. Languages below work the same way, "EN" adding nothing
    // to "en".
    EXPECT_EQ(m.tags, (std::vector<std::string> { "Alpha", "Fantasy", "Zed" }));
    EXPECT_EQ(m.languages, (std::vector<std::string> { "en", "de" }));
    EXPECT_EQ(m.rating, 8);
    EXPECT_TRUE(m.favourite);
    EXPECT_EQ(m.original, (Original { "Original", std::string("fr") }));
    // The picked isbn 222 replaces 111, while identifiers of other types are gathered from both
    // books.
    EXPECT_EQ(m.identifiers, (std::vector<Identifier> { { "goodreads", "9" }, { "isbn", "222" }, { "uuid", "a" } }));
    EXPECT_EQ(lib.q("SELECT status FROM reading_state WHERE book_id = " + std::to_string(ka)), "finished");
    EXPECT_EQ(lib.q("SELECT group_concat(collection_id) FROM collection_zerez WHERE book_id = " + std::to_string(ka)), "1,2");
    EXPECT_EQ(lib.q("SELECT book_id FROM files WHERE id = " + std::to_string(fb)), std::to_string(ka));
    EXPECT_EQ(lib.q("SELECT count(*) FROM books"), "1");
    // The books were inserted with file as their source, yet a title chosen through the pick is
    // recorded as the user's.
    EXPECT_EQ(lib.q("SELECT source FROM provenance WHERE field = 'title' AND book_id = " + std::to_string(ka)), "user");
    EXPECT_EQ(lib.q("SELECT count(*) FROM rename_jobs"), "1") << "the moved file follows the kept book";

    ASSERT_TRUE(r->undo_sequence);
    ASSERT_EQ(r->changed.size(), 3u);
    EXPECT_EQ(r->changed[0].book_id, ka);
    EXPECT_EQ(r->changed[0].kind, ChangeKind::changed);
    EXPECT_EQ(r->changed[0].revision, 3) << "metadata, then the final stamp";
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(r->changed[i].kind, ChangeKind::removed);
        // A removed book has no row left to take a revision from, so it reports the largest value
        // there is.
        EXPECT_EQ(r->changed[i].revision, INT64_MAX);
    }
    const UndoStep& step = lib.h.undo.undo.back();
    EXPECT_EQ(step.kind, UndoKind::merge);
    // Three books took part, but before has a single entry; the two removed ones are kept as side
    // records instead.
    ASSERT_EQ(step.before.size(), 1u);
    std::size_t owners = 0, removed = 0;
    for (const auto& s : step.side_records) {
        if (std::holds_alternative<FileOwnerRecord>(s))
            ++owners;
        if (const auto* b = std::get_if<RemovedBookRecord>(&s)) {
            ++removed;
            // Reading activity is expected in the last group of rows. A table added after it in
            // the record would shift this check.
            if (b->book_id == kb)
                EXPECT_EQ(b->rows.back().rows.size(), 1u) << "reading activity kept for undo";
        }
    }
    // Only kb owned a file, so one change of owner is recorded.
    EXPECT_EQ(owners, 1u);
    EXPECT_EQ(removed, 2u);
}

// Calls the merging helpers on values in memory, without a library. The field last_opened_at
// serves as a label that tells which of the two states won.
TEST(Merge, ReadingStatesAndRatings)
{
    std::vector<BookSnapshot> s(2);
    ReadingState reading;
    reading.status = ReadingStatus::reading;
    reading.progress = 0.4;
    ReadingState later = reading;
    later.last_opened_at = "later";
    s[0].reading_state = reading;
    s[1].reading_state = later;
    EXPECT_EQ(merged_reading_state(s)->last_opened_at, "later") << "equal rank and progress: the later book";
    s[1].reading_state->progress = 0.3;
    // With progress 0.4 against 0.3 the first state wins, and that one was never given a
    // last_opened_at.
    EXPECT_EQ(merged_reading_state(s)->last_opened_at, std::nullopt);
    s[1].reading_state->status = ReadingStatus::finished;
    // The finished state wins although its progress is 0.3 against 0.4, so status is weighed
    // before progress.
    EXPECT_EQ(merged_reading_state(s)->status, ReadingStatus::finished);
    EXPECT_FALSE(merged_reading_state(std::vector<BookSnapshot>(3)));
    std::vector<BookMeta> metas(2);
    metas[0].title = "A";
    metas[1].title = "B";
    EXPECT_EQ(merged_metadata(metas, {}).rating, std::nullopt);
    EXPECT_FALSE(merged_metadata(metas, {}).favourite);
}

// Three books each bring a converted copy in the same format, and a merged book keeps one of them.
// The plan is checked first with one order of ids, then the merge runs with the opposite order, so
// a different copy survives.
TEST(Merge, RedundantConvertedFiles)
{
    Lib lib;
    int64_t a = lib.titled("A"), b = lib.titled("B"), c = lib.titled("C");
    int64_t ea = insert_file(lib.h, a, "a/a.epub", "ea");
    int64_t eb = insert_file(lib.h, b, "b/b.epub", "eb");
    int64_t fc = insert_file(lib.h, c, "c/c.fb2", "fc", "fb2");
    int64_t ka = lib.derived(a, "a/a.kepub.epub", "ka", "kepub", ea);
    int64_t kb = lib.derived(b, "b/b.kepub.epub", "kb", "kepub", eb);
    // From a source that is no original EPUB: loses against either.
    int64_t kc = lib.derived(c, "c/c.kepub.epub", "kc", "kepub", fc);
    // Gives kb a position and a bookmark because this copy is dropped by the merge below, and the
    // undo step has to carry both.
    ASSERT_TRUE(lib.c.exec("INSERT INTO file_positions(file_id, locator, fraction, updated_at) VALUES (" + std::to_string(kb)
        + ", 'epubcfi(/6/4)', 0.5, 'now')").ok());
    ASSERT_TRUE(lib.c.exec("INSERT INTO bookmarks(file_id, locator, fraction, created_at) VALUES (" + std::to_string(kb)
        + ", 'epubcfi(/6/8)', 0.7, 'now')").ok());

    // With the order c, b, a the copy of b survives: c comes first, but its copy was made from an
    // fb2 file. Planning drops nothing, so the merge below starts from the same six files.
    auto plan = redundant_derived_files(lib.c, { c, b, a }).value();
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].id, ka) << "among equals the earlier book of the request keeps its copy";
    EXPECT_EQ(plan[1].id, kc);

    auto r = merge_zerez(lib.h, { a, b, c }, {});
    ASSERT_TRUE(r) << display_library_error(r.error());
    EXPECT_EQ(lib.q("SELECT group_concat(id) FROM files WHERE derived_from IS NOT NULL"), std::to_string(ka));
    EXPECT_FALSE(fs::exists(lib.h.folder / "b/b.kepub.epub"));
    EXPECT_FALSE(fs::exists(lib.h.folder / "c/c.kepub.epub"));
    EXPECT_TRUE(fs::exists(lib.h.folder / "a/a.kepub.epub"));
    EXPECT_EQ(lib.q("SELECT count(*) FROM aside"), "0");
    // Six files less the two dropped copies; the three originals all stay.
    EXPECT_EQ(lib.q("SELECT count(*) FROM files"), "4");
    // The dropped copies wait in the trash folder with their positions and
    // bookmarks in the step, so undoing the merge can bring them back.
    std::size_t records = 0;
    for (const auto& s : lib.h.undo.undo.back().side_records)
        if (const auto* f = std::get_if<RemovedFileRecord>(&s)) {
            ++records;
            ASSERT_TRUE(f->trash_name);
            EXPECT_TRUE(fs::exists(lib.h.folder / ".zolvabooks/trash" / *f->trash_name));
            ASSERT_EQ(f->rows.size(), 4u);
            if (f->path == "b/b.kepub.epub") {
                // Groups 1 and 2 hold the position and the bookmark given to kb above.
                EXPECT_EQ(f->rows[1].rows.size(), 1u);
                EXPECT_EQ(f->rows[2].rows.size(), 1u);
            }
        }
    EXPECT_EQ(records, 2u);
}

// Makes the merge fail at storing the cover, after a redundant file has already been set aside,
// and checks that rows, file and undo stack are as before. The same request then succeeds once the
// picked book has a cover key.
TEST(Merge, FailedCoverStoreChangesNothing)
{
    Lib lib;
    int64_t a = lib.titled("A"), b = lib.titled("B");
    int64_t ea = insert_file(lib.h, a, "a/a.epub", "ea");
    int64_t eb = insert_file(lib.h, b, "b/b.epub", "eb");
    lib.derived(a, "a/a.kepub.epub", "ka", "kepub", ea);
    lib.derived(b, "b/b.kepub.epub", "kb", "kepub", eb);
    // The file is marked as having a cover while book b has no key of its own, so picking b's
    // cover sends the merge to the cover source set below.
    ASSERT_TRUE(sql::execute(lib.c, "UPDATE files SET has_cover = 1 WHERE id = ?1", eb).ok());
    set_merge_cover_source(MergeCoverSource { [](std::string_view) { return std::optional<std::string>(std::string("\x89PNG\r\n\x1a\n", 8)); },
        nullptr });
    // The cover store cannot make its folder.
    fs::remove_all(lib.h.folder / ".zolvabooks/covers");
    // A plain file under the folder's name makes creating that folder fail.
    write_file(lib.h.folder / ".zolvabooks/covers", "not a folder");
    BookMergePick pick;
    pick.cover = 1;
    // Joins each id with its revision, so a book that was removed or stamped would change the
    // text.
    const std::string before = lib.q("SELECT group_concat(id || revision) FROM books");
    auto r = merge_zerez(lib.h, { a, b }, pick);
    // The source is set through a free function and not through the handle, so it is reset before
    // the first ASSERT that could leave the test early.
    set_merge_cover_source({});
    ASSERT_FALSE(r);
    EXPECT_EQ(lib.q("SELECT group_concat(id || revision) FROM books"), before);
    EXPECT_EQ(read_file(lib.h.folder / "b/b.kepub.epub"), "kb") << "the file set aside is back";
    EXPECT_EQ(lib.q("SELECT count(*) FROM aside"), "1") << "its note waits for the next open";
    EXPECT_TRUE(lib.h.undo.undo.empty());

    // With a cover of its own, the picked book's key is taken as it is.
    fs::remove(lib.h.folder / ".zolvabooks/covers");
    ASSERT_TRUE(sql::execute(lib.c, "UPDATE books SET cover = ?2 WHERE id = ?1", b, std::string(64, 'b')).ok());
    auto ok_r = merge_zerez(lib.h, { a, b }, pick);
    ASSERT_TRUE(ok_r) << display_library_error(ok_r.error());
    EXPECT_EQ(lib.q("SELECT cover FROM books WHERE id = " + std::to_string(a)), std::string(64, 'b'));
}

// Checks that a cover file stays as long as something can still bring it back. After the merge no
// book uses it, as the last check shows: once the undo steps are gone, the sweep deletes the file.
TEST(Merge, CoverOfAMergedBookOutlivesTheSweep)
{
    Lib lib;
    int64_t a = lib.titled("A"), b = lib.titled("B");
    auto stored = store_book_cover(lib.h, std::string("\x89PNG\r\n\x1a\n", 8), "image/png");
    ASSERT_TRUE(stored);
    ASSERT_TRUE(sql::execute(lib.c, "UPDATE books SET cover = ?2 WHERE id = ?1", b, stored->key).ok());
    ASSERT_TRUE(merge_zerez(lib.h, { a, b }, {}));
    sweep_orphan_covers(lib.h);
    EXPECT_TRUE(fs::exists(*stored->written)) << "the merge's step still names it";
    lib.h.undo.clear();
    sweep_orphan_covers(lib.h);
    EXPECT_FALSE(fs::exists(*stored->written));
}
