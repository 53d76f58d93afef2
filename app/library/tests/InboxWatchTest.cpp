/*
 * Runs the inbox scan against real files in a temporary folder. The first tests take the steps one
 * at a time: filtering names, walking a folder up to a cap, reading file facts and hashing. The
 * fixture then opens a library with one inbox folder in its settings and drives whole scans, where
 * a file has to settle before it is handed to an import job, and content already seen is not
 * handed over again.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "app/lib/AppState.h"
#include "app/library/ImportState.h"
#include "app/library/InboxWatch.h"
#include "app/library/Open.h"
#include "app/library/tests/FakeApp.h"
#include "library/tests/Fixture.h"

using namespace app::lib_open;
namespace fs = std::filesystem;
using library::test::write_file;

namespace {

// Dereferences the facts unchecked, so the path must name a file that inbox_file_facts accepts; an
// empty file would not do.
std::uint64_t mtime_ns(const fs::path& p) { return inbox_file_facts(p)->mtime_ns; }

TEST(Inbox, NamesThatAreTakenOrSkipped)
{
    struct Case {
        // The table shows that the partial-download ending is matched without regard to case, that
        // a zip passes only as fb2.zip, and that the last ending decides for x.epub.crdownload.
        const char* name;
        bool wanted;
    } cases[] = { { "book.epub", true }, { "book.PART", false }, { "~$book.epub", false }, { "book.fb2.zip", true },
        { "book.zip", false }, { ".book.epub", false }, { "Thumbs.db", false }, { "x.epub.crdownload", false } };
    for (const auto& c : cases)
        EXPECT_EQ(inbox_name_wanted(c.name), c.wanted) << c.name;
}

TEST(Inbox, TheScanCapCountsOnlyFilesStillToImport)
{
    library::test::TempDir dir;
    // Ten files more than the cap are new and 50 are seen. If seen files used up places, fewer
    // than INBOX_SCAN_CAP new ones could be found.
    const std::size_t seen = 50, unseen = INBOX_SCAN_CAP + 10;
    for (std::size_t i = 0; i < unseen + seen; ++i)
        write_file(dir / ((i < seen ? "seen-" : "new-") + std::to_string(i) + ".epub"), "x");
    std::map<fs::path, FileFacts> found;
    std::size_t counted = 0;
    walk_inbox_folder(dir.path(), 0, found, [](const fs::path& p, const FileFacts&) {
        return p.filename().string().starts_with("seen-");
    }, counted);
    std::size_t fresh = 0;
    // Counted by name, apart from the walk's own counter, so the test holds whether or not seen
    // files are also put in the map.
    for (const auto& [p, f] : found)
        fresh += p.filename().string().starts_with("new-");
    EXPECT_EQ(counted, INBOX_SCAN_CAP);
    EXPECT_EQ(fresh, INBOX_SCAN_CAP) << "files already seen took places meant for files to import";
}

TEST(Inbox, FactsAndHashingRefuseWhatIsNoBookFile)
{
    library::test::TempDir d;
    write_file(d / "empty.epub", "");
    EXPECT_FALSE(inbox_file_facts(d / "empty.epub"));
    { // sparse files: exactly 4 GiB is taken, one byte more is not
        write_file(d / "big.epub", "");
        fs::resize_file(d / "big.epub", INBOX_MAX_SIZE);
        EXPECT_TRUE(inbox_file_facts(d / "big.epub"));
        fs::resize_file(d / "big.epub", INBOX_MAX_SIZE + 1);
        EXPECT_FALSE(inbox_file_facts(d / "big.epub"));
    }
    // Opening a FIFO for reading normally blocks until a writer appears, so a hash function that
    // did not refuse it could hang here.
    ASSERT_EQ(::mkfifo((d / "pipe.epub").c_str(), 0600), 0);
    EXPECT_FALSE(hash_regular_file(d / "pipe.epub")) << "a FIFO is refused, never read";
    write_file(d / "a.epub", "abc");
    EXPECT_EQ(hash_regular_file(d / "a.epub"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Gives each test a fresh library, data folder and inbox. dir is declared before inbox because
// members are initialised in that order and inbox is built from it.
class Watching : public ::testing::Test {
protected:
    library::test::TempDir dir;
    fake::FakeApp* shell = new fake::FakeApp;
    fs::path inbox = dir / "inbox";

    void SetUp() override
    {
        // The state must be managed and its data folder set before the library is opened. The
        // settings are saved there too, since a scan is called without being told which folders to
        // look in.
        auto st = std::make_shared<app::lib::AppState>();
        st->data_dir = dir / "data";
        st->data_dir_ready = true;
        shell->states().manage(st);
        fs::create_directories(inbox);
        app::settings::AppSettings settings;
        settings.inboxFolders = { inbox };
        ASSERT_TRUE(app::settings::save_app_settings(dir / "data", settings));
        open_library_folder(*shell, dir / "Books", false, OpenRequest::open_or_create, library::LibraryNames { "U", "T" });
        ASSERT_TRUE(library_state(*shell).open_library());
    }
    void TearDown() override
    {
        auto& s = library_state(*shell);
        {
            // The inner scope releases main before the wait for maintenance_lock, so the two locks
            // are not held together. The temporary folder is removed only after this function has
            // returned.
            std::lock_guard g(s.main);
            close_library(*shell, s);
        }
        // A maintenance run the open started must not outlive the test.
        std::lock_guard run(s.maintenance_lock);
    }
    // Gives the file total of the latest import job, or 0 when there is no job or it can't be
    // read. The writer lock is held for the query.
    std::uint64_t queued()
    {
        auto lib = library_state(*shell).open_library();
        std::lock_guard w(lib->writer);
        auto job = library::latest_import_job(lib->handle.writer);
        return job && *job ? (*job)->counts.total : 0;
    }
};

TEST_F(Watching, SettledFilesAreImportedOncePerContent)
{
    write_file(inbox / "a.epub", "same bytes");
    write_file(inbox / "sub" / "b.epub", "same bytes");
    // The first scan only notes the files and the second, finding them unchanged, hands them over.
    // Both copies go because neither content was seen when that scan began; c.epub later settles
    // in the same way but its content is known by then.
    auto first = scan_inbox_folders(*shell, false);
    EXPECT_TRUE(first.again);
    EXPECT_EQ(first.handed, 0u) << "a new file waits for a second look";
    auto second = scan_inbox_folders(*shell, false);
    EXPECT_EQ(second.handed, 2u) << "two copies in one scan are both handed over";
    EXPECT_EQ(queued(), 2u);
    EXPECT_EQ(scan_inbox_folders(*shell, false).handed, 0u);
    write_file(inbox / "c.epub", "same bytes");
    scan_inbox_folders(*shell, false);
    EXPECT_EQ(scan_inbox_folders(*shell, false).handed, 0u) << "a renamed copy is seen";
    EXPECT_TRUE(fs::exists(dir / "data" / "inbox_seen.json"));
}

TEST_F(Watching, ForcedScanTakesOldFilesAtOnce)
{
    write_file(inbox / "old.epub", "old");
    write_file(inbox / "new.epub", "new");
    auto t = mtime_ns(inbox / "new.epub");
    // old.epub looks 3 s old, new.epub 1 s old.
    fs::last_write_time(inbox / "old.epub", fs::last_write_time(inbox / "new.epub") - std::chrono::seconds(2));
    // The current time is passed in, so ages are exact without waiting. A forced scan skips the
    // second look for the 3 s old file, while the 1 s old one still waits and sets again.
    auto a = scan_inbox_folders(*shell, true, t + 1'000'000'000ULL);
    EXPECT_EQ(a.handed, 1u);
    EXPECT_TRUE(a.again);
}

} // namespace
