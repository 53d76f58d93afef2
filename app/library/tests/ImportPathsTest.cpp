/*
 * Checks how given paths become import items: supported files stay pending, while unknown types,
 * missing paths and unreadable ones carry a preset outcome from the start. collect_import_items
 * takes a mix of files and folders, file_import_item a single path, and describe turns an item
 * into a short text to compare.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/library/ImportPaths.h"
#include "library/tests/Fixture.h"

using namespace app::lib_open;
using library::ImportItemState;
using library::ImportOutcome;
namespace fs = std::filesystem;

namespace {

// An item without a preset is still to be imported; otherwise the text joins state and code, as in
// "failed/source_missing".
std::string describe(const library::NewImportItem& i)
{
    if (!i.preset)
        return "pending";
    return std::string(library::item_state_word(i.preset->state)) + "/" + std::string(library::outcome_word(i.preset->code));
}

TEST(ImportPaths, FilesMissingPathsAndUnknownTypes)
{
    library::test::TempDir d;
    library::test::write_file(d / "book.EPUB", "x");
    library::test::write_file(d / "notes.docx", "x");
    library::test::write_file(d / "a.fb2.zip", "x");
    // Items come back in the order of the given paths. An upper-case ending and the double ending
    // of a zipped FB2 both count as supported.
    auto items = collect_import_items({ d / "book.EPUB", d / "notes.docx", d / "gone.epub", d / "a.fb2.zip" });
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(describe(items[0]), "pending");
    EXPECT_EQ(describe(items[1]), "skipped/unsupported_format");
    EXPECT_EQ(describe(items[2]), "failed/source_missing");
    EXPECT_EQ(describe(items[3]), "pending");
}

TEST(ImportPaths, FolderWalkSortsByBytesAndSkipsHiddenClutterAndLinks)
{
    library::test::TempDir d;
    fs::create_directories(d / "in" / "x");
    for (auto name : { "b.epub", "A.epub", ".hidden.epub", "Thumbs.db", "x/c.pdf" })
        library::test::write_file(d / "in" / name, "x");
    // The link targets lie outside the walked folder, so they could only show up by following a
    // link.
    fs::create_directories(d / "elsewhere");
    library::test::write_file(d / "elsewhere" / "linked.epub", "x");
    fs::create_directory_symlink(d / "elsewhere", d / "in" / "link");
    fs::create_symlink(d / "elsewhere" / "linked.epub", d / "in" / "l.epub");
    auto items = collect_import_items({ d / "in" });
    std::vector<std::string> paths;
    for (auto& i : items)
        paths.push_back(fs::path(i.path).lexically_relative(d / "in").string());
    // Hidden files, clutter and links give no item at all, not even a skipped one. Byte order puts
    // 'A' (0x41) before 'b' (0x62).
    EXPECT_EQ(paths, (std::vector<std::string> { "A.epub", "b.epub", "x/c.pdf" }));
}

TEST(ImportPaths, NonUtf8NamesAreFailedNotMangled)
{
    library::test::TempDir d;
    // The byte 0xFF never occurs in valid UTF-8.
    const std::string bad = std::string("bad\xff") + ".epub";
    library::test::write_file(d / bad, "x");
    auto item = file_import_item(d / bad);
    EXPECT_EQ(describe(item), "failed/source_unreadable");
    EXPECT_NE(item.path.find("\xEF\xBF\xBD"), std::string::npos) << "shown with the replacement character";
}

TEST(ImportPaths, UnlistableFolderIsOneFailedItem)
{
    library::test::TempDir d;
    // Root is not bound by permission bits, so the locked folder would be listed after all.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root lists every folder";
    fs::create_directories(d / "locked");
    ::chmod((d / "locked").c_str(), 0);
    // The permissions are put back right after this call, before an assertion can end the test, so
    // that the folder can be cleaned up.
    auto items = collect_import_items({ d / "locked" });
    ::chmod((d / "locked").c_str(), 0755);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(describe(items[0]), "failed/source_unreadable");
}

} // namespace
