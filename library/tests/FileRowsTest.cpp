/*
 * Checks how file rows are inserted, derived and deleted, and how the bytes behind them are
 * written and compared. Each test starts from its own Lib, a new library in a temporary folder
 * with one book, and the database tests read their results back with plain SQL. A fixed clock
 * makes the stored times exact. In the last test the steps build on each other, since each one
 * relies on the revision or the disk state left by the one before.
 */
#include "library/FileRows.h"

#include "Fixture.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

namespace {

// Gives the same instant on each call, 2024-05-01T09:30:00Z, which the tests expect as text with
// milliseconds.
const Clock FIXED = [] { return unix_seconds_to_ticks(1714555800); };

// The order of the members matters: the folder must exist before the library is opened in it, and
// the library before the book is inserted. Destruction runs the other way, so the handle goes
// before its folder is deleted.
struct Lib {
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    int64_t book = insert_book(h.writer, "A");
    // Binds id to ?1 and returns the value as text, or the word NULL when there is none.
    std::string q(const std::string& sql, int64_t id)
    {
        return sql::query_text(h.writer, sql, id)->value_or("NULL");
    }
    // Fills in a row without creating a file; the hash is just 64 letters. The uid, origin_path
    // and added_at are left alone so that a test can see what the insert puts there.
    NewFileRow row(const std::string& path)
    {
        NewFileRow r;
        r.format = "epub";
        r.path = path;
        r.sha256 = std::string(64, 'a');
        r.book_id = book;
        r.size = 10;
        r.mtime_ms = 5;
        return r;
    }
};

// A view that owns nothing. A temporary string passed here lives until the end of the full
// expression, long enough for the call that takes the view.
std::span<const uint8_t> bytes_of(const std::string& s) { return { reinterpret_cast<const uint8_t*>(s.data()), s.size() }; }

} // namespace

TEST(FileRows, InsertedRows)
{
    Lib lib;
    int64_t id = ok(insert_file_row(lib.h.writer, lib.row("Jane Doe/Book.EPUB"), FIXED));
    const std::string uid = lib.q("SELECT uid FROM files WHERE id = ?1", id);
    EXPECT_EQ(uid.size(), 32u);
    EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(lib.q("SELECT path_key || '|' || stem_key FROM files WHERE id = ?1", id), "jane doe/book.epub|jane doe/book");
    // quote() turns a null into the text NULL; without it the whole concatenation would be null.
    // The digits are missing 0, drm 0 and 1 for the absent derived_from.
    EXPECT_EQ(lib.q("SELECT quote(origin_path) || missing || drm || (derived_from IS NULL) FROM files WHERE id = ?1", id), "NULL001");
    EXPECT_EQ(lib.q("SELECT added_at FROM files WHERE id = ?1", id), "2024-05-01T09:30:00.000Z");
    auto twin = insert_file_row(lib.h.writer, lib.row("jane doe/book.epub"), FIXED);
    ASSERT_FALSE(twin) << "paths that differ only in letter case";
    auto r = lib.row("Other/Book.epub");
    r.uid = "fixed";
    r.origin_path = "/home/me/Book.epub";
    r.added_at = "2020-01-01T00:00:00.000Z";
    int64_t second = ok(insert_file_row(lib.h.writer, r, FIXED));
    // Values that the caller sets are stored as given, not replaced by a generated uid or the
    // clock.
    EXPECT_EQ(lib.q("SELECT uid || origin_path || added_at FROM files WHERE id = ?1", second),
        "fixed/home/me/Book.epub2020-01-01T00:00:00.000Z");
    // The path is new but the uid is still "fixed", so the uid alone causes the refusal.
    r.path = "Third/Book.epub";
    EXPECT_FALSE(insert_file_row(lib.h.writer, r, FIXED)) << "a used uid";
}

TEST(FileRows, NewFilesAndTemporaryNames)
{
    Lib lib;
    const fs::path target = lib.h.folder / "A" / "B.kepub.epub";
    fs::create_directories(target.parent_path());
    fs::path t1 = temp_path_beside(target), t2 = temp_path_beside(target);
    EXPECT_NE(t1, t2);
    // The temporary file sits in the target's own folder, so a later rename does not have to cross
    // file systems.
    EXPECT_EQ(t1.parent_path(), target.parent_path());
    EXPECT_EQ(t1.filename().string().rfind(".zolvabooks-tmp-", 0), 0u);
    EXPECT_EQ(t1.extension(), ".partial");
    auto w = write_new_file(bytes_of("hello"), t1, true);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->size, 5);
    EXPECT_EQ(w->sha256, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    // An existing file is refused, not overwritten, and the next check shows that its bytes are
    // untouched.
    EXPECT_FALSE(write_new_file(bytes_of("other"), t1, false));
    EXPECT_EQ(read_file(t1), "hello");
}

TEST(FileRows, DerivedFilesAndRevisions)
{
    Lib lib;
    int64_t source = insert_file(lib.h, lib.book, "A/B.epub", "original");
    write_file(lib.h.folder / "A/B.kepub.epub", "converted");
    const std::string sha = sha256_hex("converted");
    // Returns the book's new revision, here 2, and also moves modified_at to the clock's time.
    int64_t revision = ok(record_derived_file(lib.h.writer, lib.book, source, "kepub", "A/B.kepub.epub",
        lib.h.folder / "A/B.kepub.epub", sha, 9, FIXED));
    EXPECT_EQ(revision, 2);
    EXPECT_EQ(lib.q("SELECT modified_at FROM books WHERE id = ?1", lib.book), "2024-05-01T09:30:00.000Z");
    EXPECT_EQ(lib.q("SELECT derived_from FROM files WHERE path = 'A/B.kepub.epub' AND book_id = ?1", lib.book), std::to_string(source));
    EXPECT_NE(lib.q("SELECT mtime_ms FROM files WHERE path = 'A/B.kepub.epub' AND book_id = ?1", lib.book), "0");

    // The id 7 matches no row inserted here: the comparison goes by the path and hash against the
    // file on disk, and the id is just handed back.
    const std::vector<DerivedFileEntry> entries = { { 7, "A/B.kepub.epub", sha } };
    auto flags = ok(derived_files_matching(lib.h.folder, entries));
    EXPECT_EQ(flags, std::vector<bool> { true });
    EXPECT_EQ(reusable_derived_file(entries, flags, lib.h.folder)->path, "A/B.kepub.epub");
    // The user changed the older copy: it is left in place and not reused.
    write_file(lib.h.folder / "A/B.kepub.epub", "edited by hand");
    flags = ok(derived_files_matching(lib.h.folder, entries));
    EXPECT_EQ(flags, std::vector<bool> { false });
    EXPECT_FALSE(reusable_derived_file(entries, flags, lib.h.folder));
    // Gone from disk: its place is free again.
    fs::remove(lib.h.folder / "A/B.kepub.epub");
    flags = ok(derived_files_matching(lib.h.folder, entries));
    EXPECT_EQ(reusable_derived_file(entries, flags, lib.h.folder)->id, 7);
    EXPECT_FALSE(reusable_derived_file({}, {}, lib.h.folder));

    // The delete runs inside a transaction opened here. commit_returning then ends it and passes
    // its second argument through, so a revision can be returned once it is committed.
    ASSERT_TRUE(lib.h.writer.exec("BEGIN").ok());
    EXPECT_EQ(ok(delete_file_row(lib.h.writer, source, lib.book, FIXED)), 3);
    EXPECT_EQ(ok(commit_returning(lib.h.writer, int64_t { 3 })), 3);
    EXPECT_FALSE(lib.h.writer.in_transaction());
    EXPECT_EQ(lib.q("SELECT count(*) FROM files WHERE id = ?1", source), "0");
    // The revision still goes up, from 3 to 4, although no row was removed.
    EXPECT_EQ(ok(delete_file_row(lib.h.writer, 12345, lib.book, FIXED)), 4) << "no such file is no error";
    EXPECT_FALSE(delete_file_row(lib.h.writer, 1, 999, FIXED)) << "no such book";
}
