/*
 * Follows one file row through a rescan of the library folder: the file is deleted and the row is
 * marked missing, then the same bytes turn up elsewhere and the row takes the new path. Each check
 * reads the database directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/lib/AppState.h"
#include "app/library/Open.h"
#include "app/library/Rescan.h"
#include "app/library/tests/FakeApp.h"
#include "library/tests/Fixture.h"

using namespace app::lib_open;
namespace fs = std::filesystem;

namespace {

TEST(Rescan, MissingFilesAreMarkedAndFoundAgainWhenMoved)
{
    library::test::TempDir dir;
    auto* shell = new fake::FakeApp;
    auto st = std::make_shared<app::lib::AppState>();
    st->data_dir = dir / "data";
    st->data_dir_ready = true;
    shell->states().manage(st);
    open_library_folder(*shell, dir / "Books", false, OpenRequest::open_or_create, library::LibraryNames { "U", "T" });
    auto& s = library_state(*shell);
    auto lib = s.open_library();
    ASSERT_TRUE(lib);
    int64_t file = 0;
    {
        std::lock_guard w(lib->writer);
        auto book = library::test::insert_book(lib->handle.writer, "Book");
        file = library::test::insert_file(lib->handle, book, "A/book.epub", "some book bytes");
    }
    // Looks up the row by its first id, so a rescan that added a new row for the moved file would
    // not pass. The writer lock is released on return, before the next rescan starts.
    auto row = [&] {
        std::lock_guard w(lib->writer);
        auto st = lib->handle.writer.prepare("SELECT path, missing FROM files WHERE id = ?1");
        st->bind_all(file);
        EXPECT_TRUE(*st->step());
        return st->text(0) + (st->i64(1) ? " missing" : " present");
    };

    // The rescan that follows the open may still run; a second one then ends at once.
    auto rescan_until = [&](const std::string& want) {
        // Tries up to 500 times with a 10 ms pause, and skips the pause once the row is right. The
        // check after the loop reports the last state if the tries run out.
        for (int i = 0; i < 500 && row() != want; ++i) {
            rescan_library_files(*shell);
            if (row() != want)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(row(), want);
    };
    fs::remove(dir / "Books" / "A" / "book.epub");
    rescan_until("A/book.epub missing");

    // Folder and name both differ from the old path, so the row can be matched only through the
    // content, which must stay identical to the bytes inserted above.
    library::test::write_file(dir / "Books" / "B" / "moved.epub", "some book bytes");
    rescan_until("B/moved.epub present");
    EXPECT_FALSE(s.rescan_running.load());

    {
        std::lock_guard g(s.main);
        close_library(*shell, s);
    }
    // A maintenance run the open started must not outlive the test.
    std::lock_guard run(s.maintenance_lock);
}

} // namespace
