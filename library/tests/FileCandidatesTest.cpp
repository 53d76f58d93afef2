/*
 * Checks how a file is chosen from a book's candidates and turned into the record used for export.
 * The first two tests build candidates in memory, run the finders over them and pass the result to
 * make_picked_file, which either refuses or fills the record. The last test writes a real row and
 * reads it back through read_candidate_file, with the columns in the order its query lists them.
 */
#include "library/FileCandidates.h"

#include <gtest/gtest.h>

#include "ReadingFixture.h"

using namespace library;
using namespace library::test;

namespace {

CandidateFile file(int64_t id, std::string format, bool missing = false, bool drm = false, std::optional<int64_t> from = {})
{
    return CandidateFile { id, std::move(format), "Author/Title." + std::to_string(id), 10, missing, drm, from };
}

} // namespace

TEST(FileCandidates, Searches)
{
    // 1 is missing, 2 is protected, 3 is a usable fbz and 4 spells its format in capitals. 5 and 6
    // are derived from 1, and of these two only 6 is present.
    std::vector<CandidateFile> own { file(1, "epub", true), file(2, "fb2", false, true), file(3, "fbz"), file(4, "EPUB") };
    std::vector<CandidateFile> all = own;
    all.push_back(file(5, "kepub", true, false, 1));
    all.push_back(file(6, "kepub", false, false, 1));
    EXPECT_EQ(find_own_file_of_format(own, "epub")->id, 1); // whatever its state
    // File 1 is missing and the capitals of file 4 do not match, so nothing usable is left.
    EXPECT_EQ(find_usable_own_file_of_format(own, "epub"), nullptr);
    // The protected fb2 is passed over and the search goes on to the fbz.
    EXPECT_EQ(find_usable_fictionbook_file(own)->id, 3);
    EXPECT_EQ(find_present_copy_of_format(all, "kepub")->id, 6);
    // Both kepub files carry a derived_from, so neither counts as an own file.
    EXPECT_EQ(find_own_file_of_format(all, "kepub"), nullptr);

    auto refused = make_picked_file(*find_own_file_of_format(own, "epub"), all, 9, "T", {}, 1);
    ASSERT_FALSE(refused);
    EXPECT_STREQ(library_error_code(refused.error()), "export.missing");
}

TEST(FileCandidates, PickedRecord)
{
    std::vector<CandidateFile> all { file(1, "epub"), file(2, "kepub", false, false, 1), file(3, "azw3", false, true, 77) };
    all[1].path = "Jane Doe/Night Train.kepub.epub";
    // A negative size comes out as 0 in the record.
    all[1].size = -5;
    NamingValues naming { "Night Train", std::string("Jane Doe"), std::nullopt, std::nullopt, 2020 };
    auto p = must(make_picked_file(all[1], all, 9, "Night Train", naming, 4));
    EXPECT_EQ(p.stem, "Night Train");
    EXPECT_EQ(p.format, "kepub");
    // Found through derived_from: file 2 points at file 1, an epub.
    EXPECT_EQ(p.source_format, "epub");
    EXPECT_EQ(p.size, 0u);
    EXPECT_EQ(p.choice, 4);
    EXPECT_EQ(p.naming, naming);
    EXPECT_FALSE(p.target);
    // No file 77 is in the list, so the file's own format stands in for the source format.
    auto orphan = must(make_picked_file(all[2], all, 9, "T", {}, 0));
    EXPECT_EQ(orphan.source_format, "azw3"); // its source is gone from the book
    EXPECT_TRUE(orphan.is_protected);
    EXPECT_EQ(file_stem_of_path("Title.epub"), "Title");
    EXPECT_EQ(file_stem_of_path("a/b/Title.fb2.zip"), "Title");
}

TEST(FileCandidates, RowsFromTheDatabase)
{
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    int64_t book = insert_book(h.writer, "B");
    int64_t f = insert_file(h, book, "B/B.epub", "x");
    auto st = must(h.writer.prepare("SELECT id, format, path, size, missing, drm, derived_from FROM files WHERE book_id = ?1 ORDER BY id"));
    st.bind(1, book);
    ASSERT_TRUE(must(st.step()));
    auto c = must(read_candidate_file(st));
    EXPECT_EQ(c.id, f);
    EXPECT_EQ(c.format, "epub");
    EXPECT_FALSE(c.derived_from);
    // Text in the id column makes the read fail instead of passing as a number.
    auto bad = must(h.writer.prepare("SELECT 'x', format, path, size, missing, drm, derived_from FROM files"));
    ASSERT_TRUE(must(bad.step()));
    EXPECT_FALSE(read_candidate_file(bad).ok());
}
