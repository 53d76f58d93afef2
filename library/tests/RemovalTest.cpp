/*
 * Tests for taking files out of a library: checking a stored path, moving one format to the trash
 * folder with a record for undo, and emptying the trash for good. The cases compare rows, undo
 * steps and bytes on disk, since the three have to agree after a success as well as after a
 * failure. Two cases add a SQLite trigger that aborts the delete, to show that the files come back
 * when their rows cannot be removed.
 */
#include "QueryFixture.h"

#include "library/Removal.h"
#include "library/Trash.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

namespace {

// Reduces a result to one string for the table below. A success gives "ok" whether or not a file
// was found, so the found path is checked separately.
std::string message_of(const LibResult<std::optional<fs::path>>& r) { return r ? std::string("ok") : r.error().message; }

} // namespace

TEST(Removal, LibraryPathsAreChecked)
{
    Shelf s;
    write_file(s.h.folder / "A" / "b.epub", "x");
    fs::create_directories(s.h.folder / "Folder");
    fs::create_directories(s.dir / "elsewhere");
    write_file(s.dir / "elsewhere" / "c.epub", "x");
    // Link/c.epub is a well-formed relative path, so only following the link on disk shows that it
    // ends outside the library.
    fs::create_directory_symlink(s.dir / "elsewhere", s.h.folder / "Link");
    // There are two kinds of refusal. "not a library path" is decided by the text alone: dot-dot,
    // empty segments, a trailing slash, a drive letter, a backslash, an absolute path, the data
    // folder or no text. The last two answers depend on what is on disk.
    struct Case {
        const char* rel;
        const char* answer;
    } cases[] = {
        { "A/b.epub", "ok" },
        { "../x.epub", "not a library path" },
        { "A//b.epub", "not a library path" },
        { "A/", "not a library path" },
        { "C:/b.epub", "not a library path" },
        { "/etc/passwd", "not a library path" },
        { ".zolvabooks/library.db", "not a library path" },
        { "A\\b.epub", "not a library path" },
        { "", "not a library path" },
        { "Link/c.epub", "outside the library" },
        { "Folder", "a folder" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(message_of(resolve_library_file(s.h, c.rel)), c.answer) << c.rel;
    EXPECT_EQ(*ok(resolve_library_file(s.h, "A/b.epub")), s.h.folder / "A" / "b.epub");
    // A valid path without a file is not an error: the call succeeds with an empty optional, even
    // when the parent folder does not exist either.
    EXPECT_FALSE(ok(resolve_library_file(s.h, "A/none.epub")));
    EXPECT_FALSE(ok(resolve_library_file(s.h, "Nowhere/none.epub")));
    EXPECT_TRUE(ok(delete_library_file(s.h, "A/b.epub")));
    // Deleting a file that is already gone succeeds as well, and answers false because nothing was
    // removed.
    EXPECT_FALSE(ok(delete_library_file(s.h, "A/b.epub")));
    EXPECT_TRUE(fs::exists(s.dir / "elsewhere" / "c.epub"));
}

TEST(Removal, FormatGoesIntoTheTrashFolderWithWhatPutsItBack)
{
    Shelf s;
    const int64_t b = s.add("A");
    const int64_t epub = insert_file(s.h, b, "Au/A/A.epub", "epub bytes");
    const int64_t kepub = insert_file(s.h, b, "Au/A/A.kepub.epub", "kepub bytes", "kepub");
    const int64_t azw = insert_file(s.h, b, "Au/A/A.azw3", "azw bytes", "azw3");
    // Marks both other formats as conversions of the epub, which makes the epub the only original.
    s.exec("UPDATE files SET derived_from = " + std::to_string(epub) + " WHERE id IN (" + std::to_string(kepub) + ", "
        + std::to_string(azw) + ")");

    // Refused although the book has three files, because the remaining two would both be
    // conversions without a source.
    auto sole = remove_format(s.h, epub);
    ASSERT_FALSE(sole);
    EXPECT_EQ(sole.error().message, "sole original file");
    EXPECT_TRUE(fs::exists(s.h.folder / "Au/A/A.epub"));

    // A second original lets the first go; its converted copies lose their link.
    const int64_t other = insert_file(s.h, b, "Au/A/A (2).epub", "other");
    const int64_t rev = s.revision(b);
    auto out = ok(remove_format(s.h, epub));
    // One entry for the book, with its revision raised once, although the links of two other files
    // change as well.
    ASSERT_EQ(out.changed.size(), 1u);
    EXPECT_EQ(out.changed[0].revision, rev + 1);
    EXPECT_FALSE(fs::exists(s.h.folder / "Au/A/A.epub"));
    EXPECT_EQ(s.q("SELECT count(*) FROM files WHERE derived_from IS NOT NULL"), "0");
    const UndoStep& step = s.h.undo.undo.back();
    EXPECT_EQ(step.kind, UndoKind::remove_format);
    ASSERT_EQ(step.side_records.size(), 1u);
    const auto& rec = std::get<RemovedFileRecord>(step.side_records[0]);
    EXPECT_EQ(rec.path, "Au/A/A.epub");
    // The links are cleared in the database by now, so the undo record has to remember which files
    // carried them.
    EXPECT_EQ(rec.derived_ids, (std::vector<int64_t> { kepub, azw }));
    ASSERT_EQ(rec.rows.size(), 4u);
    EXPECT_EQ(rec.rows[0].table, "files");
    EXPECT_EQ(rec.rows[0].rows.size(), 1u);
    ASSERT_TRUE(rec.trash_name);
    // The step repeats the trash name in trash_entry, the field that the sweep of the trash folder
    // goes by when it decides what to keep.
    EXPECT_EQ(step.trash_entry, rec.trash_name);
    EXPECT_EQ(read_file(s.h.data_folder() / "trash" / *rec.trash_name), "epub bytes");

    // A converted file may go, and one already gone from disk leaves no trash name.
    fs::remove(s.h.folder / "Au/A/A.azw3");
    ok(remove_format(s.h, azw));
    EXPECT_FALSE(std::get<RemovedFileRecord>(s.h.undo.undo.back().side_records[0]).trash_name);
    EXPECT_TRUE(fs::exists(s.h.data_folder() / "trash" / *rec.trash_name)) << "an earlier step still names it";
    EXPECT_TRUE(fs::exists(s.h.folder / "Au/A/A (2).epub"));
    (void)other;

    // An unknown file id is reported with the same kind of error as an unknown book.
    auto gone = remove_format(s.h, 9999);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, ErrorKind::book_not_found);
}

TEST(Removal, AFailedRowRemovalPutsTheFileBack)
{
    Shelf s;
    const int64_t b = s.add("A");
    insert_file(s.h, b, "Au/A/A.epub", "one");
    const int64_t second = insert_file(s.h, b, "Au/A/A.pdf", "two", "pdf");
    // Makes every DELETE on files fail inside SQLite, so the removal has to be taken back as a
    // whole: the file at its path, both rows present and no undo step.
    s.exec("CREATE TRIGGER no_delete BEFORE DELETE ON files BEGIN SELECT RAISE(ABORT, 'injected'); END");
    ASSERT_FALSE(remove_format(s.h, second));
    EXPECT_EQ(read_file(s.h.folder / "Au/A/A.pdf"), "two");
    EXPECT_EQ(s.q("SELECT count(*) FROM files"), "2");
    EXPECT_TRUE(s.h.undo.undo.empty());
}

TEST(Removal, EmptyingTheTrashKeepsBooksWhoseFilesCannotGo)
{
    Shelf s;
    const int64_t a = s.add("A"), b = s.add("B"), live = s.add("C"), comic = s.add("D");
    insert_file(s.h, a, "Au/A/A.epub", "a");
    insert_file(s.h, a, "Au/A/A.pdf", "aa");
    insert_file(s.h, live, "Au/C/C.epub", "c");
    insert_file(s.h, comic, "Au/D/D.cbz", "d", "cbz");
    // Gives D another kind, so that the first call, limited to books, has to pass it over although
    // it is in the trash.
    s.exec("UPDATE books SET kind = 'comic' WHERE id = " + std::to_string(comic));
    // B's second file lies behind a link out of the library, so it cannot go; its first must stay too.
    insert_file(s.h, b, "Au/B/B.epub", "b");
    fs::create_directories(s.dir / "out");
    write_file(s.dir / "out" / "B.pdf", "bb");
    fs::create_directory_symlink(s.dir / "out", s.h.folder / "Link");
    // Copies the epub's row and changes only its uid, format and path values, so that B owns a
    // file reached through the link.
    s.exec("INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
           "SELECT 'u-link', book_id, 'pdf', 'Link/B.pdf', 'link/b.pdf', 'link/b', size, mtime_ms, sha256, added_at FROM files "
           "WHERE path = 'Au/B/B.epub'");
    // C is left out on purpose: it has to survive both calls.
    ok(trash_books(s.h, { a, b, comic }));

    auto books = ok(empty_trash(s.h, BookKind::book));
    EXPECT_EQ(books.deleted, (std::vector<int64_t> { a }));
    EXPECT_EQ(books.kept, (std::vector<int64_t> { b }));
    // Counts A alone, with files of one and two bytes, which makes two files and three bytes. B
    // adds nothing because it was kept whole.
    EXPECT_EQ(books.files, 2u);
    EXPECT_EQ(books.bytes, 3u);
    EXPECT_FALSE(fs::exists(s.h.folder / "Au/A"));
    EXPECT_EQ(read_file(s.h.folder / "Au/B/B.epub"), "b");
    EXPECT_TRUE(fs::exists(s.dir / "out" / "B.pdf"));
    EXPECT_TRUE(fs::exists(s.h.folder / "Au/D/D.cbz")) << "comics were not asked for";
    EXPECT_EQ(s.q("SELECT group_concat(title) FROM (SELECT title FROM books ORDER BY id)"), "B,C,D");
    // No file may be left set aside, neither from the deleted book nor from the one that was kept.
    EXPECT_EQ(s.q("SELECT count(*) FROM aside"), "0");

    // Without a kind the call covers the whole trash, so the comic goes now. B is tried again and
    // stays for the same reason as before.
    auto all = ok(empty_trash(s.h));
    EXPECT_EQ(all.deleted, (std::vector<int64_t> { comic }));
    EXPECT_EQ(s.q("SELECT group_concat(title) FROM (SELECT title FROM books ORDER BY id)"), "B,C");
}

TEST(Removal, AFailedDeletionOfRowsGivesTheFilesBack)
{
    Shelf s;
    const int64_t a = s.add("A");
    insert_file(s.h, a, "Au/A/A.epub", "a");
    ok(trash_books(s.h, { a }));
    // Blocks the removal of the book row, so the epub has to be back at its path when the call
    // reports failure.
    s.exec("CREATE TRIGGER no_delete BEFORE DELETE ON books BEGIN SELECT RAISE(ABORT, 'injected'); END");
    ASSERT_FALSE(empty_trash(s.h));
    EXPECT_EQ(read_file(s.h.folder / "Au/A/A.epub"), "a");
    EXPECT_EQ(s.q("SELECT count(*) FROM books"), "1");
}

TEST(Removal, RetainIdsNotIn)
{
    std::vector<int64_t> ids { 5, 3, 9, 3 };
    // An empty list removes nothing, and order and duplicates stay as they were.
    retain_ids_not_in(ids, {});
    EXPECT_EQ(ids, (std::vector<int64_t> { 5, 3, 9, 3 }));
    // Each match is dropped, not just the first: 5, 3, 9, 3 without 3 leaves 5, 9 in the old
    // order.
    retain_ids_not_in(ids, { 3 });
    EXPECT_EQ(ids, (std::vector<int64_t> { 5, 9 }));
}
