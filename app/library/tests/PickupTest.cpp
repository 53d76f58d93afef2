/*
 * Checks how files dropped straight into the library folder are picked up for import. Names and
 * extensions are filtered first, a text list remembers what was handed over, and pickup_scan ties
 * these together: one run notes a file, the next hands it over if unchanged, and later runs leave
 * it alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/lib/AppState.h"
#include "app/library/ImportState.h"
#include "app/library/Open.h"
#include "app/library/Pickup.h"
#include "app/library/tests/FakeApp.h"
#include "library/tests/Fixture.h"

using namespace app::lib_open;
namespace fs = std::filesystem;
using library::test::write_file;

namespace {

TEST(Pickup, IgnoredNamesAndBookKeys)
{
    // Fixed names match in any case but only as a whole, so a name one letter short is not
    // ignored. The prefix needs both characters: "~" alone passes.
    for (auto n : { ".hidden", "~$x.epub", "Thumbs.db", "system volume information", "$RECYCLE.BIN" })
        EXPECT_TRUE(is_pickup_ignored_name(n)) << n;
    for (auto n : { "", "~", "book.epub", "System Volume Informatio" })
        EXPECT_FALSE(is_pickup_ignored_name(n)) << n;
    EXPECT_TRUE(is_pickup_book_key("fb2.zip"));
    EXPECT_TRUE(is_pickup_book_key("djvu"));
    EXPECT_FALSE(is_pickup_book_key("zip"));
}

TEST(Pickup, HandedListRoundTripAndBadLines)
{
    // Lines sort as text, so "10" comes before "9" although a.pdf is first in the map.
    std::map<std::string, PickupFacts> h { { "b/x.epub", { 10, -5 } }, { "a.pdf", { 9, 7 } }, { "bad\tname", { 1, 1 } } };
    auto text = write_pickup_handed(h);
    EXPECT_EQ(text, "10\t-5\tb/x.epub\n9\t7\ta.pdf\n") << "sorted by whole line; TABs in names never written";
    // Of the added lines, two have no valid numbers and are dropped. Plus signs, an empty name, a
    // carriage return and a missing last newline are all accepted, which leaves three keys.
    auto back = parse_pickup_handed(text + "x\t1\tc\n+3\t+4\t\r\nnot a line\n5\t6\tb/x.epub");
    EXPECT_EQ(back.size(), 3u);
    EXPECT_EQ(back["b/x.epub"], (PickupFacts { 5, 6 })) << "a later line replaces an earlier one";
    EXPECT_EQ(back[""], (PickupFacts { 3, 4 }));
}

TEST(Pickup, FilesAreHandedOverAfterTwoUnchangedRunsAndOnlyOnce)
{
    library::test::TempDir dir;
    auto* shell = new fake::FakeApp;
    auto st = std::make_shared<app::lib::AppState>();
    st->data_dir = dir / "data";
    st->data_dir_ready = true;
    shell->states().manage(st);
    open_library_folder(*shell, dir / "Books", false, OpenRequest::open_or_create, library::LibraryNames { "U", "T" });
    auto& s = library_state(*shell);
    ASSERT_TRUE(s.open_library());
    write_file(dir / "Books" / "Author" / "book.epub", "bytes");
    write_file(dir / "Books" / "notes.docx", "bytes");
    write_file(dir / "Books" / ".zolvabooks" / "x.epub", "bytes");
    // A minute ahead, so the new files look old without a wait. All runs use the same value, which
    // shows that the second look, not passing time, releases the files.
    const auto later = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count() + 60000;
    auto total = [&] {
        auto lib = s.open_library();
        std::lock_guard w(lib->writer);
        auto job = library::latest_import_job(lib->handle.writer);
        return job && *job ? (*job)->counts.total : 0;
    };
    // Of the three files only two are ever counted; the one inside the library's own hidden folder
    // is left out.
    pickup_scan(*shell, later);
    EXPECT_EQ(total(), 0u) << "first sight only settles";
    EXPECT_EQ(import_progress(*shell).settling, "book.epub");
    pickup_scan(*shell, later);
    EXPECT_EQ(total(), 2u) << "the docx counts as a book file here";
    auto list = library::test::read_file(dir / "Books" / ".zolvabooks" / "pickup-handed.tsv");
    // The tab and newline around the path make this match the whole last column: a path relative
    // to the library folder, with a forward slash.
    EXPECT_NE(list.find("\tAuthor/book.epub\n"), std::string::npos);
    pickup_scan(*shell, later);
    EXPECT_EQ(total(), 2u) << "handed files are left alone";

    {
        std::lock_guard g(s.main);
        close_library(*shell, s);
    }
    // A maintenance run the open started must not outlive the test.
    std::lock_guard run(s.maintenance_lock);
}

} // namespace
