/*
 * Runs the library checker and a few store functions against real libraries built in temporary
 * folders. A test first creates rows and files through the fixture helpers, then disturbs the disk
 * or the database directly, and finally compares the returned report with what the tables and
 * folders hold afterwards. Order matters: where a database file is edited or reopened, the handle
 * that made it is closed by its scope first, and disk changes come before the check that should
 * notice them.
 */
#include "Fixture.h"

#include "library/DbCheck.h"
#include "library/Files.h"
#include "library/Integrity.h"
#include "library/Store.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

TEST(Integrity, SoundLibrary)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    int64_t b = insert_book(h.writer, "A");
    insert_file(h, b, "A/a.epub", "aaa");
    insert_file(h, b, "A/b.pdf", "bbb", "pdf");
    // People rows are where SQLite 3.40's own check reports NULLs that are not there.
    ASSERT_TRUE(h.writer.exec("INSERT INTO authors(name, name_key) VALUES ('P', 'p');"
                              "INSERT INTO book_authors(book_id, author_id, role, position) VALUES (1, 1, 'author', 0);"
                              "INSERT INTO author_names(author_id, name, name_key) VALUES (1, 'Q', 'q');").ok());
    // Passing true compares file contents by hash as well as presence and size, so the empty
    // hash_changed below means the bytes were really read.
    auto r = check_library_integrity(h, true);
    ASSERT_TRUE(r) << display_library_error(r.error());
    EXPECT_TRUE(r->index_ok);
    EXPECT_TRUE(r->missing.empty() && r->size_changed.empty() && r->hash_changed.empty() && r->unlisted_files.empty());
    EXPECT_EQ(r->files_examined, 2u);
    // Counts files that were flagged missing and have returned. Neither file here was ever
    // flagged, so it stays 0.
    EXPECT_EQ(r->found_again, 0u);
    EXPECT_TRUE(r->problems.empty());
    EXPECT_FALSE(h.read_only());
}

TEST(Integrity, RealDamageIsStillReported)
{
    TempDir dir;
    fs::path db = dir / "lib" / ".zolvabooks" / "library.sqlite";
    {
        // The scope closes the library before its file is edited as raw bytes, so no open
        // connection keeps cached pages or writes over the damage.
        auto h = new_library(dir / "lib");
        ASSERT_TRUE(h.writer.exec("INSERT INTO authors(name, name_key) VALUES ('P', 'p');").ok());
        for (int i = 0; i < 300; ++i)
            insert_book(h.writer, "Book number " + std::to_string(i));
        // The truncating checkpoint moves pages from the write-ahead log into the main file.
        // Without it the log could still hold good copies, and the bytes written below would be
        // hidden behind them.
        ASSERT_TRUE(h.writer.exec("INSERT INTO book_authors(book_id, author_id, role, position) SELECT id, 1, 'author', 0 FROM books;"
                                  "PRAGMA wal_checkpoint(TRUNCATE);").ok());
    }
    int64_t root = 0, page = 0;
    {
        auto c = sql::Connection::open(db.string(), SQLITE_OPEN_READONLY).value();
        // The root page and page size depend on the schema and on SQLite's settings, so they are
        // read from the file instead of being fixed here.
        root = sql::query_i64(c, "SELECT rootpage FROM sqlite_schema WHERE name = 'book_authors'")->value();
        page = sql::query_i64(c, "PRAGMA page_size")->value();
    }
    {
        // Scribble over the cell pointers of the people links' first page.
        std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
        // SQLite numbers pages from 1, so page n starts at (n - 1) * page size. With root 5 and a
        // page size of 4096 the write starts at 16384 + 12 = 16396. The 12 bytes skipped are the
        // header of an interior b-tree page, after which its cell pointers begin.
        f.seekp(static_cast<std::streamoff>((root - 1) * page + 12));
        // Cell pointers take two bytes each, so 64 bytes cover the space of 32 of them.
        std::string junk(64, 'Z');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    auto c = sql::Connection::open(db.string(), SQLITE_OPEN_READONLY).value();
    auto rows = run_database_check(c, false, 100);
    // Either outcome counts as detection: the damage can make the check itself fail, or the check
    // runs and its first row is something other than the single "ok" of a sound database.
    EXPECT_TRUE(!rows || rows->front() != "ok");
}

TEST(Integrity, FilesMissingChangedAndUnknown)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    int64_t b = insert_book(h.writer, "A");
    int64_t gone = insert_file(h, b, "A/gone.epub", "gone");
    insert_file(h, b, "A/Same.epub", "12345");
    fs::remove(dir / "lib" / "A" / "gone.epub");
    // Both texts are five bytes long, so the size still matches the row and the change shows up
    // only when contents are hashed.
    test::write_file(dir / "lib" / "A" / "Same.epub", "54321");
    test::write_file(dir / "lib" / "notes.txt", "n");
    // This name is passed over by the scan, unlike notes.txt, and must not appear among the
    // unlisted files.
    test::write_file(dir / "lib" / "Thumbs.db", "n");
    // Differs from the listed A/Same.epub only in letter case, so it counts as known and is not
    // reported.
    test::write_file(dir / "lib" / "a" / "same.EPUB", "other case");
    // A name from temp_file_name is recognised as a leftover: the check deletes the file and
    // counts it, and does not list it as unlisted.
    std::string tmp = temp_file_name();
    test::write_file(dir / "lib" / "A" / tmp, "t");

    auto quick = *check_library_integrity(h, false);
    ASSERT_EQ(quick.missing.size(), 1u);
    EXPECT_EQ(quick.missing[0], (FileFinding { "A/gone.epub", gone, b }));
    EXPECT_TRUE(quick.hash_changed.empty());
    EXPECT_EQ(quick.unlisted_files, (std::vector<std::string> { "notes.txt" }));
    EXPECT_EQ(quick.temp_files_removed, 1u);
    // The check also writes its finding back to the row. The found_again count further down
    // depends on this flag.
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT missing FROM files WHERE id = ?1", gone), 1);

    auto hashed = *check_library_integrity(h, true);
    EXPECT_EQ(hashed.hash_changed.size(), 1u);
    // A file already flagged by the first run is still reported while it stays away.
    EXPECT_EQ(hashed.missing.size(), 1u);

    // The file returns with 15 bytes where the row recorded 4, so one run reports it both as found
    // again and as changed in size, and clears its missing flag.
    test::write_file(dir / "lib" / "A" / "gone.epub", "back but longer");
    auto again = *check_library_integrity(h, false);
    EXPECT_EQ(again.found_again, 1u);
    EXPECT_EQ(again.size_changed.size(), 1u);
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT missing FROM files WHERE id = ?1", gone), 0);
}

TEST(Integrity, DamagedSearchIndexIsRebuilt)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    insert_book(h.writer, "Findable");
    {
        // Another connection, without the writer's defensive flag, damages the index.
        auto raw = sql::Connection::open((dir / "lib" / ".zolvabooks" / "library.sqlite").string(), SQLITE_OPEN_READWRITE).value();
        // Removes most of the index's stored data while the books row stays, so the index can be
        // built again from the books.
        ASSERT_TRUE(raw.exec("DELETE FROM zerez_search_data WHERE id > 1").ok());
    }
    auto r = check_library_integrity(h, false);
    ASSERT_TRUE(r) << display_library_error(r.error());
    // index_ok describes the state after the repair, and search_rebuilt tells that a repair was
    // needed.
    EXPECT_TRUE(r->index_ok);
    EXPECT_TRUE(r->search_rebuilt);
    // "ndab" lies in the middle of "Findable", so a hit shows the rebuilt index finds text inside
    // a word again.
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT count(*) FROM zerez_search WHERE zerez_search MATCH 'ndab'"), 1);
}

TEST(Integrity, ReadOnlyLibraryWritesNothing)
{
    TempDir dir;
    {
        auto h = new_library(dir / "lib");
        int64_t b = insert_book(h.writer, "A");
        insert_file(h, b, "a.epub", "x");
    }
    // Removed between the two openings, so the read-only check is the first to meet the gap.
    fs::remove(dir / "lib" / "a.epub");
    std::string tmp = temp_file_name();
    test::write_file(dir / "lib" / tmp, "t");
    auto h = open_library_db(dir / "lib", "1", OpenMode::read_only, std::nullopt);
    ASSERT_TRUE(h);
    auto r = *check_library_integrity(*h, false);
    EXPECT_EQ(r.missing.size(), 1u);
    // The leftover is neither deleted nor listed as unlisted when the library is read-only.
    EXPECT_EQ(r.temp_files_removed, 0u);
    EXPECT_TRUE(fs::exists(dir / "lib" / tmp));
    EXPECT_TRUE(r.unlisted_files.empty());
    // The missing file is reported, but its row keeps the old flag because nothing may be written.
    EXPECT_EQ(*sql::query_i64(h->writer, "SELECT missing FROM files"), 0);
}

TEST(Integrity, CopiesWaiting)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    int64_t b = insert_book(h.writer, "A");
    int64_t f = insert_file(h, b, "b.kepub.epub", "x", "kepub");
    // A waiting copy can come from two tables. This one names a file by id, so its path has to be
    // looked up, while the aside row carries the path itself.
    ASSERT_TRUE(sql::execute(h.writer, "INSERT INTO stray_copies(file_id) VALUES (?1)", f).ok());
    ASSERT_TRUE(h.writer.exec("INSERT INTO aside(temp, path) VALUES ('.zolvabooks-tmp-aside-1.partial', 'a.epub')").ok());
    auto r = *check_library_integrity(h, false);
    // a.epub comes first although its row was added second, so the order does not follow insertion
    // across the two tables.
    EXPECT_EQ(r.copies_waiting, (std::vector<std::string> { "a.epub", "b.kepub.epub" }));
}

TEST(Store, KeepInOrderAndQueues)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    int64_t a = insert_book(h.writer, "A"), t = insert_book(h.writer, "T");
    insert_file(h, a, "a.epub", "1");
    int64_t missing = insert_file(h, a, "m.epub", "2");
    insert_file(h, t, "t.epub", "3");
    ASSERT_TRUE(sql::execute(h.writer, "UPDATE files SET missing = 1 WHERE id = ?1", missing).ok());
    ASSERT_TRUE(set_keep_in_order(h, true).ok());
    // Switching it on queues a rename for each file that is present: three files less the missing
    // one gives 2. The repeated call must not add duplicates.
    ASSERT_TRUE(set_keep_in_order(h, true).ok());
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT count(*) FROM rename_jobs"), 2);
    ASSERT_TRUE(set_keep_in_order(h, false).ok());
    EXPECT_EQ(*sql::query_text(h.writer, "SELECT value FROM settings WHERE key = 'keep_in_order'"), "0");
    // Switching it off changes the setting but leaves jobs already queued in place.
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT count(*) FROM rename_jobs"), 2);

    // Book 1 has an author and book 2 only a translator. File 1 already has a job that is put off
    // until later.
    ASSERT_TRUE(h.writer.exec("DELETE FROM rename_jobs; INSERT INTO authors(name, name_key) VALUES ('P', 'p');"
                              "INSERT INTO book_authors(book_id, author_id, role, position) VALUES (1, 1, 'author', 0), (2, 1, 'translator', 0);"
                              "INSERT INTO rename_jobs(file_id, created_at, next_try_at) VALUES (1, 'T', 'later');").ok());
    ASSERT_TRUE(queue_authored_file_renames(h).ok());
    // One job remains: book 2 has no one in the author role, and book 1's other file is missing.
    // File 1's old job is reused, with its delay cleared so that it is due again.
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT count(*) FROM rename_jobs"), 1);
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT next_try_at IS NULL FROM rename_jobs"), 1);

    EXPECT_EQ(*count_live_zerez(h), 2);
    ASSERT_TRUE(sql::execute(h.writer, "UPDATE books SET trashed_at = 'x' WHERE id = ?1", t).ok());
    EXPECT_EQ(*count_live_zerez(h), 1);
    // Unlike the live count, this load includes the missing file and the file of the trashed book.
    EXPECT_EQ(load_all_files(h)->size(), 3u);
    EXPECT_TRUE(*chapter_digests_table_exists(h));
    EXPECT_EQ(clean_optional_text(std::string(" \n ")), std::nullopt);
    // An e followed by a combining acute accent is composed into the single character é, so both
    // spellings are stored alike.
    EXPECT_EQ(clean_optional_text(std::string("e\xCC\x81")), "\xC3\xA9");
    EXPECT_EQ(*author_id_by_name_key(h.writer, "p"), 1);
    EXPECT_FALSE(author_id_by_name_key(h.writer, "nobody"));
    BookMeta m;
    m.title = "T";
    m.tags = { "x" };
    EXPECT_EQ(initial_provenance_fields(m), (std::vector<std::string> { "title", "tags" }));
    // The result follows the order of the names, and a name without an id, such as "zz", is left
    // out.
    EXPECT_EQ(ids_for_names({ "a", "zz", "b" }, { { "a", 1 }, { "b", 2 } }), (std::vector<int64_t> { 1, 2 }));
    // Comes last because the handle refuses changes from here on.
    switch_to_read_only(h, "x");
    EXPECT_EQ(set_keep_in_order(h, true).error().kind, ErrorKind::read_only);
}
