// Imports in a child process killed at chosen and at random moments; the
// library must come back whole and the job must finish on resume.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "app/library/ImportWorker.h"
#include "app/library/WaitingFile.h"
#include "library/Files.h"
#include "library/ImportRecord.h"
#include "library/KillPoint.h"
#include "library/tests/Fixture.h"
#include "reader/tests/ZipBuilder.h"

using namespace app::lib_open;
using library::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The kill point to die at and the passes left until then. They are set after the fork, in the
// child's own copy of memory, so the parent's values never change.
std::string g_kill_at;
int g_kill_hits = 0;

// The counter goes down only when the name matches. With 3 hits, the first two passes leave 2 and
// 1, and the third reaches 0 and kills. SIGKILL cannot be caught, so no destructor runs and no
// buffer is flushed, as in a real crash.
void kill_hook(std::string_view name)
{
    if (name == g_kill_at && --g_kill_hits == 0)
        ::raise(SIGKILL);
}

// A minimal EPUB whose text depends on n: each title is different, so the bytes and their hashes
// differ too, while n % 3 makes books share authors. Books 1, 4 and 7 all have "Author 1".
std::string small_epub(int n)
{
    const std::string container = R"(<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="c.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)";
    const std::string opf = R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/" version="3.0"><metadata><dc:title>Book )"
        + std::to_string(n) + "</dc:title><dc:creator>Author " + std::to_string(n % 3)
        + "</dc:creator></metadata><manifest/><spine/></package>";
    auto z = reader::test::build_zip({ { "mimetype", "application/epub+zip", false }, { "META-INF/container.xml", container },
        { "c.opf", opf } });
    return std::string(z.begin(), z.end());
}

// Throws instead of asserting, because it returns a value and also runs in the forked child, where
// run_child turns the exception into exit code 1.
library::LibraryHandle open_lib(const fs::path& folder)
{
    auto h = library::open_library_db(folder, "1.0.0-test", library::OpenMode::normal, library::LibraryNames { "Unknown", "Untitled" });
    if (!h)
        throw std::runtime_error(library::display_library_error(h.error()));
    return std::move(h).value();
}

// The whole import in this process; returns the runner's end code.
int run_import(const fs::path& folder)
{
    auto h = open_lib(folder);
    library::ImportPauseGate gate;
    library::ImportRunOptions options;
    options.workers = 2;
    // Small batches spread the queued items over several commits, so a kill can land between two
    // of them.
    options.batch_size = 3;
    options.flush_interval = std::chrono::milliseconds(0);
    // Each step gets the one handle opened above, directly and without waiting.
    library::WithLibrary with = [&](const std::function<void(library::LibraryHandle&)>& step) {
        step(h);
        return true;
    };
    auto r = library::run_import_batches(with, gate, options, import_worker_item, library::record_import_batch,
        [](const library::ImportRunProgress&) {});
    library::release_library_handle(h);
    // 100 marks a run that ended in an error and so has no end state to report.
    return r ? int(*r) : 100;
}

// Runs the import in a child; killed at the nth pass of `point`, or after `delay`.
int run_child(const fs::path& folder, const std::string& point, int nth, std::chrono::milliseconds delay = {})
{
    // The child inherits a copy of the parent's memory. The hook is installed in the child alone,
    // so the checks in the parent can open the library without being killed.
    pid_t pid = ::fork();
    if (pid == 0) {
        g_kill_at = point;
        g_kill_hits = nth;
        if (!point.empty())
            library::set_kill_point_hook(kill_hook);
        int code = 1;
        try {
            code = run_import(folder);
        } catch (...) {
        }
        // Leaves without running exit handlers or static destructors, which belong to the parent's
        // test run, and without flushing copied output buffers a second time.
        std::_Exit(code);
    }
    // If the import has already ended, the child remains as a zombie until waitpid below. Its
    // process id cannot be reused before that, so the signal cannot hit another process.
    if (delay.count() > 0) {
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // This is the raw wait status, to be read with WIFSIGNALED, WIFEXITED and the like, not an
    // exit code.
    return status;
}

// Gives each test a library with 17 queued items: 14 different books, one copy of a book, one
// empty file and one path that does not exist. SetUp releases its library handle before a test
// forks, so the child opens its own.
class ImportKill : public ::testing::Test {
protected:
    TempDir dir;
    fs::path lib = dir / "lib";
    fs::path src = dir / "src";
    std::size_t unique_books = 0;

    void SetUp() override
    {
        fs::create_directories(src);
        std::vector<library::NewImportItem> items;
        for (int i = 0; i < 14; ++i) {
            auto p = src / ("book" + std::to_string(i) + ".epub");
            std::ofstream(p, std::ios::binary) << small_epub(i);
            items.push_back({ p.string(), std::nullopt });
        }
        unique_books = 14;
        // The same bytes twice, and inputs that never become books.
        fs::copy_file(src / "book1.epub", src / "again.epub");
        items.push_back({ (src / "again.epub").string(), std::nullopt });
        // Opening the stream and dropping it at once creates a file of zero bytes.
        std::ofstream(src / "empty.epub");
        items.push_back({ (src / "empty.epub").string(), std::nullopt });
        // This file is never created, so the item must fail for a missing source.
        items.push_back({ (src / "vanished.epub").string(), std::nullopt });
        auto h = library::test::new_library(lib, library::LibraryNames { "Unknown", "Untitled" });
        ASSERT_TRUE(library::queue_import_items(h, items));
        library::release_library_handle(h);
    }

    // Walks the whole library, hidden folder included, for files that an interrupted write left
    // behind.
    std::vector<fs::path> temp_files()
    {
        std::vector<fs::path> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(lib, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename().string().starts_with(library::TEMP_FILE_PREFIX))
                out.push_back(it->path());
        return out;
    }

    // What must hold after any kill, once the library is open again.
    void check_whole(bool finished)
    {
        auto h = open_lib(lib);
        auto job = library::latest_import_job(h.writer);
        ASSERT_TRUE(job && *job);
        // An unfinished check accepts both states, because a kill can also come after the last
        // item is done.
        if (finished)
            EXPECT_EQ((*job)->state, library::ImportJobState::finished);
        else
            EXPECT_TRUE((*job)->state == library::ImportJobState::interrupted || (*job)->state == library::ImportJobState::finished);
        // Rows point at files that are there, with the bytes they name.
        std::set<std::string> rows;
        {
            auto st = h.writer.prepare("SELECT path, sha256, book_id FROM files");
            ASSERT_TRUE(st);
            while (*st->step()) {
                rows.insert(st->text(0));
                auto d = library::file_sha256(lib / st->text(0));
                ASSERT_TRUE(d) << st->text(0);
                EXPECT_EQ(d->sha256, st->text(1));
            }
        }
        // A query that yields no value becomes -1, which no count can equal.
        auto count = [&](const char* sql) { return library::sql::query_i64(h.writer, sql)->value_or(-1); };
        // As many different hashes as rows means that no content was recorded twice, even when a
        // batch was repeated after a kill.
        EXPECT_EQ(count("SELECT count(DISTINCT sha256) FROM files"), count("SELECT count(*) FROM files")) << "imported twice";
        // Every book in this fixture has exactly one file, so the two counts must agree after any
        // kill.
        EXPECT_EQ(count("SELECT count(*) FROM books"), count("SELECT count(*) FROM files"));
        EXPECT_EQ(count("SELECT count(*) FROM import_items WHERE state = 'imported' AND book_id NOT IN (SELECT id FROM books)"), 0);
        EXPECT_EQ(count("SELECT count(*) FROM import_items WHERE state NOT IN ('pending','imported','duplicate','skipped','failed')"), 0);
        // The library was opened again above, so leftovers must be gone by now. The message is
        // built only on failure, so front() is not reached for an empty list.
        EXPECT_TRUE(temp_files().empty()) << temp_files().front();
        if (finished) {
            EXPECT_EQ(count("SELECT count(*) FROM import_items WHERE state = 'pending'"), 0);
            EXPECT_EQ(count("SELECT count(*) FROM books"), int64_t(unique_books));
            // With the job finished, the numbers add up to the queue: 14 books, 1 duplicate and 2
            // failures make 17 items. The failures are the empty file and the missing one.
            EXPECT_EQ(count("SELECT count(*) FROM import_items WHERE state = 'duplicate'"), 1);
            EXPECT_EQ(count("SELECT count(*) FROM import_items WHERE state = 'failed'"), 2);
            // No book file lies in the folder without its row.
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(lib, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                if (it->path().filename() == ".zolvabooks") {
                    // Without this the iterator would go down into the library's own folder, whose
                    // files have no rows in the files table.
                    it.disable_recursion_pending();
                    continue;
                }
                if (it->is_regular_file())
                    EXPECT_TRUE(rows.contains(fs::relative(it->path(), lib).string())) << it->path();
            }
        }
        library::release_library_handle(h);
    }
};

TEST_F(ImportKill, KilledAtEachStepComesBackWholeAndResumes)
{
    struct Point {
        const char* name;
        int nth;
    } points[] = { { "import.copied", 3 }, { "import.placed", 2 }, { "import.committed", 1 }, { "import.placed", 5 } };
    // The kills follow one another on the same library, so each child resumes what the one before
    // left. The nth pass is counted within one child. A later point therefore needs enough pending
    // items, and the assertion below catches a point that was not reached.
    for (const auto& p : points) {
        int status = run_child(lib, p.name, p.nth);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << p.name << " was never reached";
        check_whole(false);
    }
    int status = run_child(lib, "", 0);
    // This says only that the child ended by itself; a failed import would pass it too.
    // check_whole(true) is what proves that the job finished.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    check_whole(true);
}

TEST_F(ImportKill, KilledAtRandomMomentsComesBackWholeAndResumes)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 5; ++round) {
        // The delay runs from 5 to 124 ms. The fixed seed repeats the same delays, but where the
        // import stands at that time still depends on the machine.
        run_child(lib, "", 0, std::chrono::milliseconds(5 + rng() % 120));
        check_whole(false);
    }
    int status = run_child(lib, "", 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    check_whole(true);
}

TEST(WaitingListKill, ARewriteKilledMidwayLeavesTheOldOrTheNewList)
{
    TempDir dir;
    WaitingImports list;
    list.file = dir / "import-waiting.jsonl";
    list.entries = { "/books/a.epub", "/books/b.epub" };
    ASSERT_TRUE(save_waiting_list(list));
    const std::string before = library::test::read_file(*list.file);
    pid_t pid = ::fork();
    if (pid == 0) {
        // From here on this is the child, whose rewrite dies at its first pass of this point. If
        // the point were never reached, the child would exit with 0 and the parent's WIFSIGNALED
        // check would fail.
        g_kill_at = "replace.written";
        g_kill_hits = 1;
        library::set_kill_point_hook(kill_hook);
        WaitingImports next = list;
        next.entries = { "/books/c.epub" };
        (void)save_waiting_list(next);
        std::_Exit(0);
    }
    // The wait also matters for the cleanup tested below: until it is reaped, a dead child still
    // counts as existing for kill with signal 0, and its temporary file would be kept.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The kill comes before the new text takes the place of the file, so the old list must still
    // be there byte for byte.
    EXPECT_EQ(library::test::read_file(*list.file), before);
    // The next rewrite takes out what the dead process left.
    list.entries = { "/books/d.epub" };
    ASSERT_TRUE(save_waiting_list(list));
    for (auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(library::TEMP_FILE_PREFIX)) << e.path();
}

// A small file system that fills up: the job stops with its items pending and
// finishes once there is room again.
TEST(ImportDiskFull, AFullDiskInterruptsAndTheJobResumesLater)
{
    TempDir dir;
    const fs::path mnt = dir / "small";
    fs::create_directories(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    // Declared after dir and so destroyed before it: the mount is gone when the temporary folder
    // is removed. MNT_DETACH lets the unmount succeed even if a file is still open after a failed
    // assertion.
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount { mnt };
    const fs::path lib = mnt / "lib";
    // The sources lie outside the small mount, so only the library uses up its space.
    const fs::path src = dir / "src";
    fs::create_directories(src);
    std::vector<library::NewImportItem> items;
    std::mt19937 rng(7);
    // Six files of 300,000 noise bytes make 1.8 million, and the mount holds 2,097,152. Less than
    // one more book's worth is left for the database and everything else, so the import runs out
    // of room.
    for (int i = 0; i < 6; ++i) {
        // Stored bytes that do not compress, so the disk fills for real.
        std::string noise(300000, '\0');
        for (auto& c : noise)
            c = char(rng());
        auto p = src / ("big" + std::to_string(i) + ".epub");
        auto z = reader::test::build_zip({ { "mimetype", "application/epub+zip", false }, { "noise.bin", noise, false } });
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(z.data()), std::streamsize(z.size()));
        items.push_back({ p.string(), std::nullopt });
    }
    {
        auto h = library::test::new_library(lib, library::LibraryNames { "Unknown", "Untitled" });
        ASSERT_TRUE(library::queue_import_items(h, items));
        library::release_library_handle(h);
    }
    EXPECT_EQ(run_import(lib), 2); // interrupted
    {
        auto h = open_lib(lib);
        auto job = library::latest_import_job(h.writer);
        ASSERT_TRUE(job && *job);
        EXPECT_EQ((*job)->state, library::ImportJobState::interrupted);
        EXPECT_GT(library::sql::query_i64(h.writer, "SELECT count(*) FROM import_items WHERE state = 'pending'")->value_or(0), 0);
        // A full disk must not be written down as the fault of an item: such an item would no
        // longer be pending, and the resume would pass over it.
        EXPECT_EQ(library::sql::query_i64(h.writer, "SELECT count(*) FROM import_items WHERE code = 'disk_full'")->value_or(-1), 0);
        library::release_library_handle(h);
    }
    // MS_REMOUNT changes the size limit of the mounted file system and keeps its content, so the
    // half-done library is still there.
    ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0);
    EXPECT_EQ(run_import(lib), int(library::ImportJobState::finished));
    auto h = open_lib(lib);
    EXPECT_EQ(library::sql::query_i64(h.writer, "SELECT count(*) FROM books")->value_or(-1), 6);
    library::release_library_handle(h);
}

} // namespace
