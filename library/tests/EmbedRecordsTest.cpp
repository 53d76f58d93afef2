/*
 * Records in the database what happened to a book's file on disk: that it was rewritten, or that
 * it turned out to be protected. Both calls return the book's new revision. A rewrite is recorded
 * only while the row still has the expected hash and path, so a result that comes too late cannot
 * overwrite newer data.
 */
#include "library/EmbedRecords.h"

#include "Fixture.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

namespace {

// These seconds are 2024-05-01 09:30:00 UTC, the modification time expected below.
const Clock LATER = [] { return unix_seconds_to_ticks(1714555800); };

struct Lib {
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    int64_t book = insert_book(h.writer, "A");
    int64_t file = insert_file(h, book, "a/a.epub", "old");
    std::string q(const std::string& s) { return sql::query_text(h.writer, s)->value_or("NULL"); }
    std::string sha() { return q("SELECT sha256 FROM files WHERE id = " + std::to_string(file)); }
};

} // namespace

TEST(EmbedRecords, RewrittenFile)
{
    Lib lib;
    // Sets the columns to values that the rewrite has to clear; with their defaults the check
    // below would prove nothing.
    ASSERT_TRUE(sql::execute(lib.h.writer, "UPDATE files SET has_cover = 1, changed_size = 9, changed_mtime_ms = 9, missing = 1 WHERE id = ?1",
        lib.file).ok());
    const std::string old = lib.sha();
    RewrittenFile f { std::string(64, 'e'), 77, 1234, false };
    lib.h.snapshot.due = false;
    EXPECT_EQ(*record_rewritten_file(lib.h, lib.file, lib.book, f, old, "a/a.epub", LATER), 2);
    // Read the digits as size 77, mtime 1234, has_cover 1 and missing 0. The cover flag stays at 1
    // although f carries false.
    EXPECT_EQ(lib.q("SELECT sha256 || size || mtime_ms || has_cover || missing || quote(changed_size) || quote(changed_mtime_ms) FROM files"),
        std::string(64, 'e') + "77123410NULLNULL");
    EXPECT_EQ(lib.q("SELECT modified_at FROM books"), "2024-05-01T09:30:00.000Z");
    EXPECT_TRUE(lib.h.snapshot.due);
    // The row moved on meanwhile: nothing is written.
    for (auto [sha, path] : { std::pair<std::string, std::string> { old, "a/a.epub" }, { std::string(64, 'e'), "b/elsewhere.epub" } }) {
        // The first pair has an outdated hash with the right path, the second the current hash
        // with another path. Either mismatch alone is enough for a refusal.
        auto r = record_rewritten_file(lib.h, lib.file, lib.book, RewrittenFile { std::string(64, 'f'), 1, 1, true }, sha, path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::not_found);
    }
    EXPECT_EQ(lib.sha(), std::string(64, 'e'));
    EXPECT_EQ(lib.q("SELECT revision FROM books"), "2");
    // A refusal must also end its transaction, or the next write on this connection would run
    // inside it.
    EXPECT_FALSE(lib.h.writer.in_transaction());
}

TEST(EmbedRecords, ProtectedFiles)
{
    Lib lib;
    lib.h.snapshot.due = false;
    EXPECT_EQ(*mark_file_drm(lib.h, lib.file, lib.book, LATER), 2);
    EXPECT_EQ(*mark_file_drm(lib.h, lib.file, lib.book, LATER), 3) << "already protected still counts";
    EXPECT_EQ(lib.q("SELECT drm FROM files"), "1");
    // Marking protection raises the revision but, unlike a rewrite, does not make a snapshot due.
    EXPECT_FALSE(lib.h.snapshot.due);
    int64_t other = insert_book(lib.h.writer, "B");
    // The file belongs to another book. The call succeeds without a revision, and the book named
    // keeps its revision of 1.
    EXPECT_EQ(*mark_file_drm(lib.h, lib.file, other, LATER), std::nullopt);
    EXPECT_EQ(lib.q("SELECT revision FROM books WHERE id = " + std::to_string(other)), "1");
    EXPECT_EQ(*query_book_revision(lib.h.writer, lib.book), 3);
    EXPECT_FALSE(query_book_revision(lib.h.writer, 999));
}
