// A child process is killed (SIGKILL, no clean-up of any kind) at a named
// point inside a multi-step operation; the library must then reopen
// consistent, with nothing half-written visible and the lock taken over.

#include "Fixture.h"

#include "library/Backup.h"
#include "library/BookWrite.h"
#include "library/DbCheck.h"
#include "library/Folders.h"
#include "library/Journal.h"
#include "library/Move.h"
#include "library/KillPoint.h"
#include "library/TextFunctions.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

namespace {

// Set only in the forked child. The parent's copy stays null, so the hook would do nothing there.
const char* g_point = nullptr;
int g_countdown = 0;

void kill_hook(std::string_view name)
{
    // Passes through other points are not counted. With a countdown of 3 the matching passes leave
    // 2, 1 and 0, and the third one kills.
    if (g_point && name == g_point && --g_countdown <= 0)
        ::kill(::getpid(), SIGKILL);
}

// Runs `work` in a child that dies at the n-th pass through `point`.
template <class F>
void run_killed_at(const char* point, int n, F&& work)
{
    // The parent must have closed its library before this fork, as the callers do by scoping their
    // handles: the lock has to be free for the child, and a SQLite connection must not be used
    // across a fork.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        g_point = point;
        g_countdown = n;
        set_kill_point_hook(kill_hook);
        work();
        _exit(3); // reached only when the point was never passed
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // An ordinary exit, such as the child's code 3, fails here too. The ASSERT only leaves this
    // helper, so the calling test goes on.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << " was not reached";
}

void expect_sound(LibraryHandle& h)
{
    EXPECT_EQ(run_database_check(h.writer, false, 100)->front(), "ok");
    // FTS5 takes its commands as inserts into the table's own name. This one fails if the search
    // index is damaged, and rank 1 also compares it with an external content table.
    EXPECT_TRUE(sql::query_i64(h.writer, "INSERT INTO zerez_search(zerez_search, rank) VALUES ('integrity-check', 1)").ok());
}

LibraryHandle reopen(const fs::path& folder)
{
    // The dead child's lock record names this computer: it is taken over at once.
    auto h = open_library_db(folder, "1", OpenMode::normal, std::nullopt);
    if (!h)
        throw std::runtime_error(display_library_error(h.error()));
    return std::move(h).value();
}

// Builds a library at schema version 1 by running only the first migration step, so that a later
// open has the remaining steps to do. The author row is the first in its table, which is why the
// links can name id 1.
void make_v1_library(const fs::path& folder, int books)
{
    fs::create_directories(folder / ".zolvabooks");
    auto c = sql::Connection::open((folder / ".zolvabooks" / "library.sqlite").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
    ASSERT_TRUE(configure_writer_connection(c).ok());
    ASSERT_TRUE(run_migrations(c, 0, migration_steps().subspan(0, 1)).ok());
    ASSERT_TRUE(c.exec("BEGIN").ok());
    for (int i = 0; i < books; ++i)
        ASSERT_TRUE(sql::execute(c, "INSERT INTO books(uid, title, added_at, modified_at, rating) VALUES (?1, ?2, 'T', 'T', 9)",
            "u" + std::to_string(i), "Book " + std::to_string(i)).ok());
    ASSERT_TRUE(c.exec("INSERT INTO authors(name, name_key) VALUES ('P', 'p');"
                       "INSERT INTO book_authors(book_id, author_id, role, position) SELECT id, 1, 'author', 0 FROM books;").ok());
    ASSERT_TRUE(c.exec("COMMIT").ok());
}

} // namespace

TEST(Faults, KilledDuringMigration)
{
    TempDir dir;
    make_v1_library(dir / "lib", 50);
    // The twelfth step pass falls inside the upgrade, before it is committed.
    run_killed_at("migration.step", 12, [&] { (void)open_library_db(dir / "lib", "1", OpenMode::normal, std::nullopt); });
    {
        // Looks at what the kill left through a read-only connection, before reopen runs the
        // migration again and hides it. The block closes the connection first.
        auto c = open_read_only_connection(dir / "lib" / ".zolvabooks" / "library.sqlite").value();
        EXPECT_EQ(*sql::query_i64(c, "PRAGMA user_version"), 1) << "nothing of the migration is visible";
        EXPECT_EQ(*sql::query_i64(c, "SELECT count(*) FROM books"), 50);
    }
    auto h = reopen(dir / "lib");
    EXPECT_EQ(*sql::query_i64(h.writer, "PRAGMA user_version"), SCHEMA_VERSION);
    // The rows were written with a rating of 9, which the later steps turn into the favourite
    // mark.
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT count(*) FROM books WHERE favourite = 1"), 50);
    EXPECT_GE(list_backup_names(dir / "lib" / ".zolvabooks" / "backups").size(), 1u);
    expect_sound(h);
}

TEST(Faults, KilledDuringBatchEdit)
{
    TempDir dir;
    std::vector<int64_t> ids;
    {
        auto h = new_library(dir / "lib");
        for (int i = 0; i < 30; ++i)
            ids.push_back(insert_book(h.writer, "Book " + std::to_string(i)));
    }
    // The child dies with 20 of the 30 books written in an open transaction, so the reopened
    // library must show none of them. The highest revision still being 1 rules out a single edited
    // row.
    run_killed_at("edit.book_written", 20, [&] {
        auto h = reopen(dir / "lib");
        BookEdit e;
        e.tags_add = { "edited" };
        (void)apply_book_edit_now(h, ids, e);
    });
    auto h = reopen(dir / "lib");
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT count(*) FROM book_tags"), 0) << "all or nothing";
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT max(revision) FROM books"), 1);
    expect_sound(h);
}

TEST(Faults, KilledDuringBackup)
{
    TempDir dir;
    { auto h = new_library(dir / "lib"); insert_book(h.writer, "A"); }
    run_killed_at("backup.written", 1, [&] {
        auto h = reopen(dir / "lib");
        (void)backup_library(h, BackupKind::manual, std::nullopt);
    });
    fs::path backups = dir / "lib" / ".zolvabooks" / "backups";
    EXPECT_TRUE(list_backup_names(backups).empty()) << "no half-written backup under a backup name";
    std::size_t temps = 0;
    // rfind with position 0 matches only at the start of the name, and the comparison adds 1 for
    // each temporary file.
    for (auto& e : fs::directory_iterator(backups))
        temps += e.path().filename().string().rfind(".zolvabooks-tmp-", 0) == 0;
    EXPECT_EQ(temps, 1u);
    auto h = reopen(dir / "lib");
    EXPECT_TRUE(fs::is_empty(backups)) << "the next open sweeps the leftover";
    expect_sound(h);
    EXPECT_TRUE(backup_library(h, BackupKind::manual, std::nullopt).ok());
}

TEST(Faults, LockOfAKilledHolderIsTakenOver)
{
    TempDir dir;
    { auto h = new_library(dir / "lib"); }
    pid_t child = fork();
    if (child == 0) {
        // The signal carries the result: SIGKILL means the lock was taken and then abandoned,
        // SIGTERM that the open failed. The child never returns into the test runner.
        auto h = open_library_db(dir / "lib", "1", OpenMode::normal, std::nullopt);
        ::kill(::getpid(), h ? SIGKILL : SIGTERM);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
    auto left = read_lock_info(dir / "lib" / ".zolvabooks" / "library.lock");
    ASSERT_TRUE(left) << "the dead holder's record stays";
    EXPECT_EQ(left->pid, static_cast<uint32_t>(child));
    auto h = reopen(dir / "lib");
    EXPECT_EQ(read_lock_info(dir / "lib" / ".zolvabooks" / "library.lock")->pid, static_cast<uint32_t>(getpid()));
}

TEST(Faults, SecondProcessSeesTheLibraryLocked)
{
    TempDir dir;
    // This handle stays open while the child runs, so the lock is held by a live process. Even
    // take_over is then refused, while a read-only open still works.
    auto h = new_library(dir / "lib");
    pid_t child = fork();
    if (child == 0) {
        auto other = open_library_db(dir / "lib", "1", OpenMode::take_over, std::nullopt);
        bool locked = !other && other.error().kind == ErrorKind::locked && other.error().holder.os_held;
        auto ro = open_library_db(dir / "lib", "1", OpenMode::read_only, std::nullopt);
        // _exit skips destructors, so the child's copy of the parent's handle is not closed from
        // here.
        _exit(locked && ro ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Faults, KilledDuringRename)
{
    TempDir dir;
    {
        auto h = new_library(dir / "lib", LibraryNames { "Unknown", "Untitled" });
        int64_t b = insert_book(h.writer, "Moved Title");
        // The book has no author, so its proper place is Unknown/Moved Title.epub. The queued job
        // is stored in the database and outlives this handle.
        insert_file(h, b, "in/the/wrong/place.epub", "book bytes");
        ASSERT_TRUE(queue_book_renames(h.writer, b).ok());
    }
    run_killed_at("rename.moved", 1, [&] {
        auto h = reopen(dir / "lib");
        (void)run_rename_jobs(h);
    });
    EXPECT_TRUE(fs::exists(dir / "lib" / "Unknown" / "Moved Title.epub")) << "moved on disk, row not yet updated";
    // Opening alone must finish the job, as nothing here calls run_rename_jobs: the row catches up
    // with the file already moved and the job is removed.
    auto h = reopen(dir / "lib");
    EXPECT_EQ(*sql::query_text(h.writer, "SELECT path FROM files"), "Unknown/Moved Title.epub");
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT count(*) FROM rename_jobs"), 0);
    EXPECT_FALSE(fs::exists(dir / "lib" / "in")) << "emptied folders removed";
    expect_sound(h);
}

TEST(Faults, KilledDuringLibraryMove)
{
    TempDir dir;
    {
        auto h = new_library(dir / "lib");
        // Sizes run from 1000 to 1004 bytes, so a book file below 1000 at the destination can only
        // be a partial copy. The 4-byte snapshot is left out of that check by name.
        for (int i = 0; i < 5; ++i) {
            int64_t b = insert_book(h.writer, "B" + std::to_string(i));
            insert_file(h, b, "A/b" + std::to_string(i) + ".epub", std::string(1000 + i, 'x'));
        }
        test::write_file(dir / "lib" / ".zolvabooks" / "metadata.json.gz", "snap");
    }
    // The first child dies at the third copied file. The second starts over on the half-filled
    // destination and dies while the database copy is still under a temporary name.
    run_killed_at("move.copied", 3, [&] {
        auto h = reopen(dir / "lib");
        CopiedFiles copied;
        auto inv = move_library_files(dir / "lib").value();
        (void)copy_library_files(dir / "lib", dir / "dest", inv, copied, nullptr, nullptr);
    });
    run_killed_at("backup.written", 1, [&] {
        auto h = reopen(dir / "lib");
        h.snapshot.due = false;
        CopiedFiles copied;
        auto inv = move_library_files(dir / "lib").value();
        (void)copy_library_files(dir / "lib", dir / "dest", inv, copied, nullptr, nullptr);
        (void)complete_library_copy(h, dir / "dest", copied);
    });
    EXPECT_FALSE(folder_has_library(dir / "dest")) << "no half-written database under its name";
    for (auto& e : fs::recursive_directory_iterator(dir / "dest")) {
        std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.rfind(".zolvabooks-tmp-", 0) != 0 && name != "metadata.json.gz")
            EXPECT_EQ(fs::file_size(e.path()) >= 1000, true) << name << " is a whole copy";
    }
    auto h = reopen(dir / "lib");
    expect_sound(h);
    h.snapshot.due = false;
    CopiedFiles copied;
    // The last attempt takes a new inventory and a new record of copies, and must cope with what
    // both children left. Completing comes after copying, since that step puts the database in
    // place and makes the destination a library.
    auto inv = move_library_files(dir / "lib").value();
    ASSERT_TRUE(copy_library_files(dir / "lib", dir / "dest", inv, copied, nullptr, nullptr).ok());
    auto done = complete_library_copy(h, dir / "dest", copied);
    ASSERT_TRUE(done) << display_library_error(done.error());
    EXPECT_TRUE(folder_has_library(dir / "dest"));
}
