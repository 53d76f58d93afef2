/*
 * Tests for the rename journal, which moves book files to the path that their author and title
 * call for. Jobs are queued as rows, and a pass takes those that are due, plans a target, moves
 * the file and updates its row. A job that cannot be done stays with an attempt count and a later
 * time, so most cases run several passes and step a fake clock in between. The last case kills a
 * child process between planning and moving, and lets the next open finish the work.
 */
#include "library/Journal.h"

#include "library/BookRows.h"
#include "library/BookWrite.h"
#include "library/Files.h"
#include "library/Recovery.h"
#include "library/Store.h"

#include "Fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "library/KillPoint.h"

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

namespace {

constexpr int64_t T0 = 1714555800; // 2024-05-01T09:30:00Z

// A library with a clock that the tests set by hand. The clock captures this, so a Lib must stay
// where it was built; a copy would go on reading the time of the first one.
struct Lib {
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib", LibraryNames { "Unknown", "Untitled" });
    uint64_t now = unix_seconds_to_ticks(T0);
    // Reads now at each call, so raising it between passes is enough to make a waiting job due.
    Clock clock = [this] { return now; };

    int64_t book(const std::string& title, const std::string& author = "")
    {
        int64_t b = insert_book(h.writer, title);
        if (!author.empty()) {
            BookMeta m;
            m.title = title;
            m.authors = { { author, PersonRole::author, std::nullopt } };
            // EXPECT rather than ASSERT, because ASSERT returns without a value and does not
            // compile in a function that returns an id.
            EXPECT_TRUE(write_book_links(h.writer, b, m).ok());
        }
        return b;
    }
    std::string path_of(int64_t file) { return sql::query_text(h.writer, "SELECT path FROM files WHERE id = ?1", file)->value_or("?"); }
    // The column name is pasted into the SQL, so it has to be a literal from the tests. "NULL"
    // comes back both for an empty column and for a file that has no job.
    std::string job(const char* column, int64_t file)
    {
        return sql::query_text(h.writer, std::string("SELECT ") + column + " FROM rename_jobs WHERE file_id = ?1", file)
            ->value_or("NULL");
    }
    RenameRunSummary pass() { return run_rename_jobs(h, clock).value(); }
    // A failing ASSERT in here is recorded but leaves only this helper; the calling test runs on.
    void queue(int64_t book) { ASSERT_TRUE(queue_book_renames(h.writer, book, clock).ok()); }
};

} // namespace

TEST(RenameJournal, DueJobsInBatchesAndTheRemainder)
{
    Lib lib;
    // Puts the whole set-up into one transaction, so that the 251 books are not committed one by
    // one.
    ASSERT_TRUE(lib.h.writer.exec("BEGIN").ok());
    std::vector<int64_t> files;
    for (int i = 0; i < 250; ++i) {
        int64_t b = lib.book("T" + std::to_string(i), "Ann");
        files.push_back(insert_file(lib.h, b, "in/" + std::to_string(i) + ".epub", std::to_string(i)));
        lib.queue(b);
    }
    int64_t later = lib.book("Later", "Ann");
    int64_t later_file = insert_file(lib.h, later, "in/later.epub", "later");
    lib.queue(later);
    // The clock stands at 09:30, so this job is half an hour from being due.
    ASSERT_TRUE(sql::execute(lib.h.writer, "UPDATE rename_jobs SET next_try_at = '2024-05-01T10:00:00.000Z' WHERE file_id = ?1",
        later_file).ok());
    ASSERT_TRUE(lib.h.writer.exec("COMMIT").ok());

    // The summary starts with the files moved and ends with the jobs left. A pass takes at most
    // 200: of 251 jobs 51 remain, the next pass moves the 50 that are due, and the one waiting for
    // 10:00 is left.
    EXPECT_EQ(lib.pass(), (RenameRunSummary { 200, 0, 0, 0, 51 }));
    EXPECT_EQ(lib.pass(), (RenameRunSummary { 50, 0, 0, 0, 1 }));
    EXPECT_EQ(lib.path_of(files[0]), "Ann/T0.epub");
    EXPECT_EQ(lib.path_of(later_file), "in/later.epub") << "not due yet";
    EXPECT_FALSE(fs::exists(lib.h.folder / "in" / "0.epub"));
    // Moves the clock to 10:30, past the time set for the last job.
    lib.now += 3600 * TICKS_PER_SECOND;
    EXPECT_EQ(lib.pass(), (RenameRunSummary { 1, 0, 0, 0, 0 }));
    EXPECT_FALSE(fs::exists(lib.h.folder / "in")) << "the emptied folder goes";
}

TEST(RenameJournal, SettledJobs)
{
    Lib lib;
    int64_t placed = lib.book("Placed", "Ann");
    int64_t placed_file = insert_file(lib.h, placed, "Ann/Placed.epub", "1");
    int64_t gone = lib.book("Gone", "Ann");
    int64_t gone_file = insert_file(lib.h, gone, "x/gone.epub", "2");
    ASSERT_TRUE(sql::execute(lib.h.writer, "UPDATE files SET missing = 1 WHERE id = ?1", gone_file).ok());
    lib.queue(placed);
    // Written by hand, so that the job exists whatever queueing would do with a file marked as
    // missing.
    ASSERT_TRUE(sql::execute(lib.h.writer, "INSERT INTO rename_jobs(file_id, created_at) VALUES (?1, 'now')", gone_file).ok());
    // The second number counts jobs that ended without a move: one file is in place already and
    // the other is marked missing. Neither job is left.
    EXPECT_EQ(lib.pass(), (RenameRunSummary { 0, 2, 0, 0, 0 }));
    EXPECT_EQ(lib.path_of(placed_file), "Ann/Placed.epub");
}

TEST(RenameJournal, OccupiedTargetIsNeverReplaced)
{
    Lib lib;
    int64_t b = lib.book("Road", "Ann");
    int64_t f = insert_file(lib.h, b, "x/road.epub", "mine");
    write_file(lib.h.folder / "Ann" / "Road.epub", "the user's");
    // Planned with the target still free, then the user's file appears.
    ASSERT_TRUE(sql::execute(lib.h.writer, "INSERT INTO rename_jobs(file_id, to_path, created_at) VALUES (?1, 'Ann/Road.epub', 'now')",
        f).ok());
    // Nothing moved, one job deferred, and the same job still counted as left.
    EXPECT_EQ(lib.pass(), (RenameRunSummary { 0, 0, 1, 0, 1 }));
    EXPECT_EQ(read_file(lib.h.folder / "Ann" / "Road.epub"), "the user's");
    EXPECT_EQ(read_file(lib.h.folder / "x" / "road.epub"), "mine");
    EXPECT_EQ(lib.job("attempts", f), "1");
    EXPECT_EQ(lib.job("last_error", f), "target exists");
    EXPECT_EQ(lib.job("next_try_at", f), "2024-05-01T09:30:30.000Z");
    // An occupied target is dropped from the job, so that the next try plans a new one instead of
    // meeting the same file again.
    EXPECT_EQ(lib.job("to_path", f), "NULL");
    EXPECT_EQ(lib.pass().deferred, 0u) << "not due for 30 seconds";
    lib.now += 30 * TICKS_PER_SECOND;
    EXPECT_EQ(lib.pass(), (RenameRunSummary { 1, 0, 0, 0, 0 }));
    // The new plan looks at the disk as well as at the rows: no row claims Ann/Road.epub, yet the
    // name counts as taken and the file gets the suffix (2).
    EXPECT_EQ(lib.path_of(f), "Ann/Road (2).epub");
    EXPECT_EQ(read_file(lib.h.folder / "Ann" / "Road.epub"), "the user's");
}

TEST(RenameJournal, FailedMovesWaitLongerEachTime)
{
    Lib lib;
    int64_t b = lib.book("Road", "Ann");
    int64_t f = insert_file(lib.h, b, "x/road.epub", "mine");
    // A plain file where the target folder should be: the folder cannot be made.
    write_file(lib.h.folder / "Blocked", "file");
    ASSERT_TRUE(sql::execute(lib.h.writer,
        "INSERT INTO rename_jobs(file_id, to_path, created_at) VALUES (?1, 'Blocked/Road.epub', 'now')", f).ok());
    // The wait doubles from 30 seconds: the seventh failure gives 30 * 64 = 1920, and the eighth
    // would give 3840 but stops at one hour.
    const int64_t waits[] = { 30, 60, 120, 240, 480, 960, 1920, 3600, 3600 };
    for (int64_t wait : waits) {
        EXPECT_EQ(lib.pass().deferred, 1u);
        EXPECT_EQ(lib.job("to_path", f), "Blocked/Road.epub") << "kept: the move may be half done";
        EXPECT_NE(lib.job("last_error", f), "target exists");
        EXPECT_EQ(lib.job("next_try_at", f), format_utc_timestamp(lib.now + wait * TICKS_PER_SECOND));
        // Steps exactly to the stored time, which also shows that a job is due at that moment and
        // not only after it.
        lib.now += wait * TICKS_PER_SECOND;
    }
    EXPECT_EQ(lib.job("attempts", f), "9");
}

TEST(RenameJournal, MovesFoundDoneOrLost)
{
    Lib lib;
    int64_t b = lib.book("Road", "Ann");
    int64_t done = insert_file(lib.h, b, "x/road.epub", "moved already");
    int64_t lost = insert_file(lib.h, b, "x/lost.pdf", "lost", "pdf");
    // The first was moved on disk before its row was updated; the second is nowhere.
    fs::create_directories(lib.h.folder / "Ann");
    fs::rename(lib.h.folder / "x/road.epub", lib.h.folder / "Ann/Road.epub");
    fs::remove(lib.h.folder / "x/lost.pdf");
    ASSERT_TRUE(sql::execute(lib.h.writer,
        "INSERT INTO rename_jobs(file_id, to_path, created_at) VALUES (?1, 'Ann/Road.epub', 'now'), (?2, 'Ann/Road.pdf', 'now')", done,
        lost).ok());
    // Both jobs count as finished: one because the file is found at its target, the other because
    // there is nothing left to move.
    EXPECT_EQ(*finish_interrupted_renames(lib.h, lib.clock), 2u);
    EXPECT_EQ(lib.path_of(done), "Ann/Road.epub");
    // A file found neither at its old path nor at its target keeps its row and is marked as
    // missing.
    EXPECT_EQ(*sql::query_i64(lib.h.writer, "SELECT missing FROM files WHERE id = ?1", lost), 1);
    EXPECT_EQ(*count_rename_jobs(lib.h.writer), 0);
    EXPECT_EQ(read_file(lib.h.folder / "Ann/Road.epub"), "moved already");
}

TEST(RenameJournal, LetterCaseOnlyAndEmptiedFolders)
{
    Lib lib;
    int64_t b = lib.book("Road", "Ann");
    // Folder and file name differ from the target in letter case only, so the file's own old name
    // must not count as an occupied target.
    int64_t f = insert_file(lib.h, b, "ann/road.epub", "1");
    lib.queue(b);
    EXPECT_EQ(lib.pass().moved, 1u);
    EXPECT_EQ(lib.path_of(f), "Ann/Road.epub");
    EXPECT_EQ(read_file(lib.h.folder / "Ann/Road.epub"), "1");
    EXPECT_FALSE(fs::exists(lib.h.folder / "ann"));

    // On a file system that tells case apart, another file with the target's
    // letter case is not the file itself and is not replaced.
    int64_t c = lib.book("Tide", "Bo");
    int64_t g = insert_file(lib.h, c, "Bo/tide.epub", "mine");
    write_file(lib.h.folder / "Bo/Tide.epub", "someone else's");
    ASSERT_TRUE(sql::execute(lib.h.writer, "INSERT INTO rename_jobs(file_id, to_path, created_at) VALUES (?1, 'Bo/Tide.epub', 'now')",
        g).ok());
    EXPECT_EQ(lib.pass().deferred, 1u);
    EXPECT_EQ(read_file(lib.h.folder / "Bo/Tide.epub"), "someone else's");
    EXPECT_EQ(read_file(lib.h.folder / "Bo/tide.epub"), "mine");

    int64_t d = lib.book("Deep", "Cy");
    int64_t deep = insert_file(lib.h, d, "Old Author/Series/Deep.epub", "2");
    // Keeps Old Author from becoming empty: after the move the Series folder goes, but the tidying
    // has to stop at its parent.
    write_file(lib.h.folder / "Old Author" / "other.txt", "stays");
    lib.queue(d);
    // The Tide job was put off by the pass above and the clock has not moved since, so Deep is the
    // only file handled here.
    EXPECT_EQ(lib.pass().moved, 1u);
    EXPECT_EQ(lib.path_of(deep), "Cy/Deep.epub");
    EXPECT_FALSE(fs::exists(lib.h.folder / "Old Author" / "Series"));
    EXPECT_TRUE(fs::exists(lib.h.folder / "Old Author" / "other.txt"));
}

TEST(RenameJournal, QueueOnlyWhatIsMisplaced)
{
    Lib lib;
    int64_t b = lib.book("Road", "Ann");
    int64_t placed = insert_file(lib.h, b, "Ann/Road.epub", "1");
    int64_t stray = insert_file(lib.h, b, "elsewhere/road.pdf", "2", "pdf");
    ASSERT_TRUE(queue_rename_if_misplaced(lib.h, placed, lib.clock).ok());
    ASSERT_TRUE(queue_rename_if_misplaced(lib.h, stray, lib.clock).ok());
    // No row at all, because the file already lies where its author and title put it.
    EXPECT_EQ(lib.job("file_id", placed), "NULL");
    EXPECT_EQ(lib.job("created_at", stray), "2024-05-01T09:30:00.000Z");
    ASSERT_TRUE(set_keep_in_order(lib.h, false, lib.clock).ok());
    // Clears the job from the first half, so that a count of zero below shows that nothing new was
    // queued while the setting is off.
    ASSERT_TRUE(lib.h.writer.exec("DELETE FROM rename_jobs").ok());
    ASSERT_TRUE(queue_rename_if_misplaced(lib.h, stray, lib.clock).ok());
    EXPECT_EQ(*count_rename_jobs(lib.h.writer), 0);
    // An unknown file id is an error even while keeping order is switched off.
    EXPECT_FALSE(queue_rename_if_misplaced(lib.h, 999, lib.clock));
}

TEST(RenameJournal, ReadOnlyRefuses)
{
    TempDir dir;
    { new_library(dir / "lib"); }
    // The handle made in the braces above is a temporary and is closed by now, so this is a fresh
    // open of an existing library.
    auto h = open_library_db(dir / "lib", "1", OpenMode::read_only, std::nullopt);
    ASSERT_TRUE(h);
    EXPECT_EQ(run_rename_jobs(*h).error().kind, ErrorKind::read_only);
}

namespace {

// Null in the test process, where the hook then does nothing. Only the forked child sets it, in
// its own copy of the memory.
const char* g_kill_at = nullptr;
void kill_hook(std::string_view name)
{
    // SIGKILL cannot be caught, so no destructor, rollback or flush runs in the process, as in a
    // real crash.
    if (g_kill_at && name == g_kill_at)
        ::kill(::getpid(), SIGKILL);
}

} // namespace

TEST(RenameJournal, PassKilledAfterPlanningIsFinishedAtOpen)
{
    TempDir dir;
    int64_t file = 0;
    {
        auto h = new_library(dir / "lib", LibraryNames { "Unknown", "Untitled" });
        int64_t b = insert_book(h.writer, "Planned");
        file = insert_file(h, b, "old/place.epub", "bytes");
        ASSERT_TRUE(queue_book_renames(h.writer, b).ok());
    }
    // The block above has closed its handle before this point, so no SQLite connection is carried
    // across the fork.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        g_kill_at = "rename.planned";
        set_kill_point_hook(kill_hook);
        auto h = open_library_db(dir / "lib", "1", OpenMode::take_over, std::nullopt);
        if (h)
            (void)run_rename_jobs(*h);
        // Reached only if the kill point was never hit. The parent then sees a normal exit instead
        // of a signal and fails, and _exit keeps the child from running the rest of the test
        // program.
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(fs::exists(dir / "lib" / "old" / "place.epub")) << "planned, not moved";
    // No pass is run after this open, so the checks below show that opening alone carries out the
    // move planned by the killed child.
    auto h = open_library_db(dir / "lib", "1", OpenMode::take_over, std::nullopt);
    ASSERT_TRUE(h);
    EXPECT_EQ(*sql::query_text(h->writer, "SELECT path FROM files WHERE id = ?1", file), "Unknown/Planned.epub");
    EXPECT_EQ(read_file(dir / "lib" / "Unknown" / "Planned.epub"), "bytes");
    EXPECT_EQ(*count_rename_jobs(h->writer), 0);
}
