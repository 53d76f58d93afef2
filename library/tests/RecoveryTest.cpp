/*
 * Tests for the repair that runs when a library is opened again after an interruption, and for the
 * delays and naming of rename jobs. Most cases build a real library in a temporary folder, then
 * write journal rows or loose files by hand to imitate a stop halfway through some work. They go
 * on to reopen the library or call one recovery step directly, and compare the rows with the files
 * on disk. The set-up has to be complete before the reopen, because the repair happens inside
 * open_library_db.
 */
#include "Fixture.h"

#include "library/Files.h"
#include "library/BookWrite.h"
#include "library/Journal.h"
#include "library/Recovery.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

namespace {

// Members are built in the order they are declared, so folder can use dir and h can use folder.
// The handle sits in an optional so that reopen() can close it before opening the same folder
// again.
struct Lib {
    TempDir dir;
    fs::path folder = dir / "lib";
    std::optional<LibraryHandle> h { new_library(folder) };
    sql::Connection& c() { return h->writer; }
    // Closes the old handle before opening the folder, so two handles never hold it at once.
    // Whatever repair belongs to opening is done when this returns. A failed open throws, which
    // ends the test, and a connection reference taken from c() before the call must not be used
    // after it.
    void reopen()
    {
        h.reset();
        auto r = open_library_db(folder, "1", OpenMode::normal, std::nullopt);
        if (!r)
            throw std::runtime_error(display_library_error(r.error()));
        h.emplace(std::move(r).value());
    }
    // Dereferences the query result unchecked, so it is meant for SQL that is expected to run. The
    // inner optional is passed on to the caller.
    std::optional<std::string> q(const std::string& sql) { return *sql::query_text(c(), sql); }
};

} // namespace

TEST(Recovery, RenameAlreadyDoneBeforeTheCrash)
{
    Lib lib;
    int64_t b = insert_book(lib.c(), "A");
    int64_t f = insert_file(*lib.h, b, "old/A.epub", "content");
    ASSERT_TRUE(sql::execute(lib.c(), "INSERT INTO rename_jobs(file_id, to_path, created_at) VALUES (?1, 'new/A.epub', 'T')", f).ok());
    fs::create_directories(lib.folder / "new");
    // Stands for a crash between the move on disk and the update of the row: the file is at its
    // target while files.path still says old/A.epub.
    fs::rename(lib.folder / "old" / "A.epub", lib.folder / "new" / "A.epub");
    // A rename that was already planned must be settled at open even with this setting at 0.
    ASSERT_TRUE(sql::execute(lib.c(), "UPDATE settings SET value = '0' WHERE key = 'keep_in_order'").ok());
    lib.reopen();
    EXPECT_EQ(lib.q("SELECT path FROM files"), "new/A.epub");
    EXPECT_EQ(lib.q("SELECT count(*) FROM rename_jobs"), "0");
    EXPECT_FALSE(fs::exists(lib.folder / "old")) << "emptied folder removed";
}

TEST(Recovery, RenameFinishesOrRecordsTakenTarget)
{
    Lib lib;
    int64_t b = insert_book(lib.c(), "A");
    int64_t f1 = insert_file(*lib.h, b, "a/One.epub", "1");
    int64_t f2 = insert_file(*lib.h, b, "a/Two.epub", "2");
    test::write_file(lib.folder / "b" / "Taken.epub", "someone else");
    // One target is free and the other is held by a file without a row, so the two jobs must end
    // differently in the same run.
    ASSERT_TRUE(sql::execute(lib.c(), "INSERT INTO rename_jobs(file_id, to_path, created_at) VALUES (?1, 'b/One.epub', 'T'), (?2, 'b/Taken.epub', 'T')",
        f1, f2).ok());
    ASSERT_TRUE(sql::execute(lib.c(), "UPDATE settings SET value = '0' WHERE key = 'keep_in_order'").ok());
    lib.reopen();
    EXPECT_EQ(read_file(lib.folder / "b" / "One.epub"), "1");
    EXPECT_EQ(read_file(lib.folder / "b" / "Taken.epub"), "someone else");
    EXPECT_EQ(read_file(lib.folder / "a" / "Two.epub"), "2");
    // Only the blocked job may remain. Its target is cleared so that a later pass can plan another
    // name, and it has a time for the next try.
    auto st = lib.c().prepare("SELECT attempts, last_error, to_path IS NULL, next_try_at IS NOT NULL FROM rename_jobs");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->i64(0), 1);
    EXPECT_EQ(st->text(1), "target exists");
    EXPECT_EQ(st->i64(2), 1);
    EXPECT_EQ(st->i64(3), 1);
    // A second row here would mean that the finished job for One.epub was left behind.
    EXPECT_FALSE(*st->step());
}

TEST(Recovery, CraftedJournalPathsTouchNothingOutside)
{
    Lib lib;
    test::write_file(lib.dir / "outside.txt", "precious");
    int64_t b = insert_book(lib.c(), "A");
    int64_t f = insert_file(*lib.h, b, "A.epub", "x");
    // The source A.epub is real, so the '..' in the target is what has to stop this move.
    ASSERT_TRUE(sql::execute(lib.c(), "INSERT INTO rename_jobs(file_id, to_path, created_at) VALUES (?1, '../stolen.epub', 'T')", f).ok());
    // One temp path climbs out of the library and the other is absolute, while both name a
    // harmless path inside as the place to return to. Neither file may be moved or deleted.
    ASSERT_TRUE(lib.c().exec("INSERT INTO aside(temp, path) VALUES ('../outside.txt', 'x.epub'), ('/etc/hostname', 'y.epub')").ok());
    lib.reopen();
    EXPECT_EQ(read_file(lib.dir / "outside.txt"), "precious");
    EXPECT_FALSE(fs::exists(lib.dir / "stolen.epub"));
    EXPECT_TRUE(fs::exists(lib.folder / "A.epub"));
}

TEST(Recovery, JobsInterruptedAndPlacingList)
{
    Lib lib;
    // States of work in progress, here paused and running, must turn into interrupted at open,
    // while finished is an end state and stays as it is.
    ASSERT_TRUE(lib.c().exec("INSERT INTO import_jobs(state, created_at) VALUES ('paused', 'T'), ('finished', 'T');"
                             "INSERT INTO calibre_jobs(source, library_key, schema_version, state, created_at) VALUES ('s', 'k', 1, 'running', 'T');").ok());
    int64_t b = insert_book(lib.c(), "A");
    insert_file(*lib.h, b, "Owned.epub", "owned");
    for (const char* name : { "Placed.epub", "Outside.epub" })
        test::write_file(lib.folder / name, "x");
    test::write_file(lib.dir / "Outside.epub", "x");
    test::write_file(lib.folder / ".zolvabooks" / "inner.epub", "x");
    // Only Placed.epub may be deleted. Owned.epub has a files row, ../Outside.epub leaves the
    // library, .zolvabooks/inner.epub lies in the data folder, and the entries with a drive
    // letter, a backslash or a leading slash are not plain relative paths. One line ends in CRLF
    // and the last one is empty.
    test::write_file(lib.folder / ".zolvabooks" / "import" / "calibre-placing.txt",
        "Owned.epub\r\nPlaced.epub\n../Outside.epub\nC:x.epub\na\\b.epub\n/Placed.epub\n.zolvabooks/inner.epub\n\n");
    lib.reopen();
    EXPECT_EQ(lib.q("SELECT group_concat(state) FROM import_jobs"), "interrupted,finished");
    EXPECT_EQ(lib.q("SELECT state FROM calibre_jobs"), "interrupted");
    EXPECT_TRUE(fs::exists(lib.folder / "Owned.epub"));
    EXPECT_FALSE(fs::exists(lib.folder / "Placed.epub"));
    EXPECT_TRUE(fs::exists(lib.dir / "Outside.epub"));
    EXPECT_TRUE(fs::exists(lib.folder / ".zolvabooks" / "inner.epub"));
    // The list goes once it has been worked through, so a later open does not act on it again.
    EXPECT_FALSE(fs::exists(lib.folder / ".zolvabooks" / "import" / "calibre-placing.txt"));
}

TEST(Recovery, AsideFiles)
{
    Lib lib;
    int64_t b = insert_book(lib.c(), "A");
    insert_file(*lib.h, b, "back.epub", "back");
    insert_file(*lib.h, b, "busy.epub", "busy");
    const std::string t1 = ".zolvabooks-tmp-aside-1-a.partial", t2 = ".zolvabooks-tmp-aside-1-b.partial",
                      t3 = ".zolvabooks-tmp-aside-1-c.partial";
    fs::rename(lib.folder / "back.epub", lib.folder / t1);
    // A copy rather than a rename, so that the file exists both under its temp name and at its own
    // path.
    fs::copy_file(lib.folder / "busy.epub", lib.folder / t2);
    test::write_file(lib.folder / t3, "nobody's");
    // Four outcomes in one run. The path of t1 is free, so the file moves back; the path of t2 is
    // occupied, so nothing is touched; none.epub has no files row, so t3 is deleted; the last temp
    // file does not exist, so only its row goes.
    ASSERT_TRUE(sql::execute(lib.c(), "INSERT INTO aside(temp, path) VALUES (?1, 'back.epub'), (?2, 'busy.epub'), (?3, 'none.epub'), "
                                      "('.zolvabooks-tmp-aside-gone.partial', 'gone.epub')", t1, t2, t3).ok());
    ASSERT_TRUE(recover_aside_files(lib.c(), lib.folder).ok());
    EXPECT_EQ(read_file(lib.folder / "back.epub"), "back");
    EXPECT_TRUE(fs::exists(lib.folder / t2)) << "both files kept while the path is occupied";
    EXPECT_FALSE(fs::exists(lib.folder / t3));
    // Settled rows are removed, and the undecided one stays in the journal.
    EXPECT_EQ(lib.q("SELECT group_concat(path) FROM aside"), "busy.epub");
}

TEST(Recovery, StrayCopies)
{
    Lib lib;
    int64_t b = insert_book(lib.c(), "A");
    insert_file(*lib.h, b, "A.epub", "src");
    int64_t gone = insert_file(*lib.h, b, "A.kepub.epub", "copy", "kepub");
    int64_t changed = insert_file(*lib.h, b, "A.azw3", "azw", "azw3");
    fs::remove(lib.folder / "A.kepub.epub");
    test::write_file(lib.folder / "A.azw3", "edited by hand");
    // Makes the row disagree with the disk for certain, even if both writes of the file fell
    // within the same millisecond. A copy that differs from its row counts as changed by the user
    // and must be kept.
    ASSERT_TRUE(sql::execute(lib.c(), "UPDATE files SET mtime_ms = 1 WHERE id = ?1", changed).ok());
    ASSERT_TRUE(sql::execute(lib.c(), "INSERT INTO stray_copies(file_id) VALUES (?1), (?2)", gone, changed).ok());
    int64_t rev = *book_revision(lib.c(), b);
    // Cleared here so that the check below proves the cleaning itself asked for a new snapshot.
    lib.h->snapshot.due = false;
    clean_stray_copies(*lib.h);
    // With ids 1, 2 and 3 given in order of insertion, the expected text is 1,3: the row whose
    // file is gone is dropped, and the edited copy keeps its row.
    EXPECT_EQ(lib.q("SELECT group_concat(id) FROM files ORDER BY id"), "1," + std::to_string(changed));
    // The book's revision goes up by one for the run.
    EXPECT_EQ(*book_revision(lib.c(), b), rev + 1);
    EXPECT_TRUE(lib.h->snapshot.due);
    EXPECT_EQ(read_file(lib.folder / "A.azw3"), "edited by hand");
    EXPECT_EQ(lib.q("SELECT count(*) FROM aside"), "0");
}

TEST(Recovery, TrashSweepKeepsWhatUndoNeeds)
{
    Lib lib;
    fs::path trash = lib.folder / ".zolvabooks" / "trash";
    test::write_file(trash / "keep.epub", "k");
    test::write_file(trash / "drop.epub", "d");
    UndoStep step;
    step.trash_entry = "keep.epub";
    // An entry in the undo list is what protects a trash file from the sweep; drop.epub is named
    // by no step.
    lib.h->undo.undo.push_back(step);
    sweep_trash_folder(*lib.h);
    EXPECT_TRUE(fs::exists(trash / "keep.epub"));
    EXPECT_FALSE(fs::exists(trash / "drop.epub"));
    lib.h->undo.clear();
    sweep_trash_folder(*lib.h);
    // With nothing left to keep, the folder itself is removed too.
    EXPECT_FALSE(fs::exists(trash));
}

TEST(Recovery, RetryDelay)
{
    // The delay starts at 30 seconds and doubles with each attempt up to one hour: 30 * 2^6 is
    // 1920, while 30 * 2^7 would be 3840 and is cut to 3600. A negative count is treated as zero.
    EXPECT_EQ(rename_retry_delay_seconds(0), 30);
    EXPECT_EQ(rename_retry_delay_seconds(1), 60);
    EXPECT_EQ(rename_retry_delay_seconds(6), 1920);
    EXPECT_EQ(rename_retry_delay_seconds(7), 3600);
    EXPECT_EQ(rename_retry_delay_seconds(-4), 30);
}

TEST(RenameJobs, PlanUniqueNamesAndMove)
{
    TempDir dir;
    auto h = new_library(dir / "lib", LibraryNames { "Unknown", "Untitled" });
    // Both books have the same title and no author, so both would land on Unknown/Same.epub. The
    // second one planned gets the suffix (2).
    int64_t a = insert_book(h.writer, "Same"), b = insert_book(h.writer, "Same");
    int64_t fa = insert_file(h, a, "x/one.epub", "1");
    int64_t fb = insert_file(h, b, "y/two.epub", "2");
    ASSERT_TRUE(queue_book_renames(h.writer, a).ok());
    ASSERT_TRUE(queue_book_renames(h.writer, b).ok());
    EXPECT_EQ(run_rename_jobs(h)->moved, 2u);
    EXPECT_EQ(*sql::query_text(h.writer, "SELECT path FROM files WHERE id = ?1", fa), "Unknown/Same.epub");
    EXPECT_EQ(*sql::query_text(h.writer, "SELECT path FROM files WHERE id = ?1", fb), "Unknown/Same (2).epub");
    EXPECT_EQ(read_file(dir / "lib" / "Unknown" / "Same (2).epub"), "2");
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT count(*) FROM rename_jobs"), 0);
    // In place already: the job just goes.
    ASSERT_TRUE(queue_book_renames(h.writer, a).ok());
    EXPECT_EQ(run_rename_jobs(h)->moved, 0u);
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT count(*) FROM rename_jobs"), 0);
}
