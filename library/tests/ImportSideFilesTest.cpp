/*
 * Covers the small files that travel beside a file to be imported: a JSON hint and a cover, how
 * they are named, written and removed, and the sweep that clears old files from a staging folder.
 * The sweep test sets file times itself and passes the current time in, so the ages are exact.
 */
#include <gtest/gtest.h>

#include "Fixture.h"
#include "library/ImportSideFiles.h"

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

namespace {

TEST(ImportSideFiles, HintTextHasOnlyFilledMembersInOrder)
{
    EXPECT_EQ(import_hint_text({}), "{}");
    ImportHint h;
    h.title = "T";
    EXPECT_EQ(import_hint_text(h), R"({"title":"T"})");
    // The members are filled in another order than they are written, so the order of the text is
    // fixed by the writer.
    h.isbn = "123";
    h.addon = "a";
    h.series_index = 2.5;
    EXPECT_EQ(import_hint_text(h), R"({"addon":"a","title":"T","series_index":2.5,"isbn":"123"})");
}

TEST(ImportSideFiles, WrittenBesideTheFileAndRemoved)
{
    TempDir d;
    write_file(d / "book.epub", "x");
    ImportHint h;
    h.authors = { "A" };
    ASSERT_TRUE(write_import_hint_file(d / "book.epub", h));
    std::vector<uint8_t> cover { 1, 2, 3 };
    ASSERT_TRUE(write_import_cover_file(d / "book.epub", cover));
    // The name is a dot, the full file name with its extension, and a suffix.
    EXPECT_EQ(read_file(d / ".book.epub.zolva-hint.json"), R"({"authors":["A"]})");
    EXPECT_EQ(read_file(d / ".book.epub.zolva-cover").size(), 3u);
    remove_import_side_files(d / "book.epub");
    // The second call finds nothing to remove and has to be harmless.
    remove_import_side_files(d / "book.epub");
    EXPECT_FALSE(fs::exists(d / ".book.epub.zolva-hint.json"));
    EXPECT_FALSE(fs::exists(d / ".book.epub.zolva-cover"));
    EXPECT_TRUE(write_import_hint_file("/", h)) << "no file name: nothing to write";
    // The byte 0xFF cannot occur in UTF-8, and such a name gets no hint path.
    EXPECT_FALSE(import_hint_path(d / std::string("bad\xff")));
}

TEST(ImportSideFiles, SweepByAgeKeepSetAndLinks)
{
    TempDir d;
    const auto now = fs::file_time_type::clock::now();
    // Sets the file time back by `age`; a negative age puts it in the future.
    auto file = [&](const std::string& rel, std::chrono::seconds age) {
        write_file(d / "stage" / rel, "x");
        fs::last_write_time(d / "stage" / rel, now - age);
        return d / "stage" / rel;
    };
    auto young = file("young.epub", std::chrono::seconds(1));
    // Exactly as old as the limit, which already counts as stale.
    auto old = file("old.epub", std::chrono::seconds(86400));
    // A time in the future is swept too, since such a file might otherwise never grow old enough.
    auto future = file("future.epub", std::chrono::seconds(-60));
    // Past the limit, so only the keep set saves it.
    auto kept = file("keep/kept.epub", std::chrono::seconds(90000));
    auto gone = file("empty/old.epub", std::chrono::seconds(90000));
    write_file(d / "outside" / "x.epub", "x");
    fs::last_write_time(d / "outside" / "x.epub", now - std::chrono::hours(48));
    // The target holds a file 48 hours old, which would be swept if the link were followed.
    fs::create_directory_symlink(d / "outside", d / "stage" / "link");

    uint64_t removed = 0;
    sweep_stale_staged_files(d / "stage", { kept }, std::chrono::seconds(86400), removed, now);
    EXPECT_TRUE(fs::exists(young));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(future));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(gone.parent_path())) << "an emptied folder goes";
    EXPECT_TRUE(fs::exists(d / "outside" / "x.epub")) << "never through a link";
    EXPECT_TRUE(fs::exists(d / "stage"));
    // old, future, empty/old and the link make four; the emptied folder is removed but not
    // counted.
    EXPECT_EQ(removed, 4u) << "three files and the link itself";
}

} // namespace
