/*
 * Checks how a book's file gets its path inside the library folder: plan_file_path takes folders,
 * a stem and a format, and gives the first name that neither another book's row nor an entry on
 * disk holds. Each test builds a library in a temporary folder, puts rows or files in the way and
 * compares the planned path as text. The last test goes through plan_existing_file_path, which
 * builds folders and stem from the book's own links first.
 */
#include "library/Placement.h"

#include "library/BookRows.h"
#include "library/Files.h"

#include "Fixture.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

namespace {

// Members are initialised in the order they are declared, so dir must stay before h, and h before
// the two books that are inserted through its writer.
struct Lib {
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    int64_t mine = insert_book(h.writer, "Mine");
    int64_t other = insert_book(h.writer, "Other");

    // A failure comes back as "error: ..." text, so a plan that fails shows its reason in the
    // failed comparison instead of ending the test.
    std::string plan(int64_t book, const std::vector<std::string>& folders, const std::string& stem, const std::string& format,
        std::optional<CurrentFile> current = std::nullopt)
    {
        auto r = plan_file_path(h.writer, h.folder, book, current, folders, stem, format);
        return r ? *r : "error: " + r.error().message;
    }
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

} // namespace

TEST(Placement, SuffixesAgainstOtherBooks)
{
    Lib lib;
    EXPECT_EQ(lib.plan(lib.mine, { "A" }, "B", "epub"), "A/B.epub");
    // The row belongs to the other book, so the same request now moves from "A/B.epub" to "A/B
    // (2).epub".
    insert_file(lib.h, lib.other, "A/B.epub", "x");
    EXPECT_EQ(lib.plan(lib.mine, { "A" }, "B", "epub"), "A/B (2).epub");
    // Takes the stem "A/B (2)" with a PDF, so an EPUB skips both held stems and gets number 3.
    insert_file(lib.h, lib.other, "A/B (2).pdf", "y", "pdf");
    EXPECT_EQ(lib.plan(lib.mine, { "A" }, "B", "epub"), "A/B (3).epub") << "a stem of another book, whatever its format";
    // The same book's files share a stem: its KEPUB goes beside its EPUB.
    insert_file(lib.h, lib.mine, "C/D.epub", "z");
    EXPECT_EQ(lib.plan(lib.mine, { "C" }, "D", "kepub"), "C/D.kepub.epub");
    EXPECT_EQ(lib.plan(lib.other, { "C" }, "D", "kepub"), "C/D (2).kepub.epub");
    EXPECT_EQ(lib.plan(lib.mine, {}, "Top", "pdf"), "Top.pdf");
}

TEST(Placement, CurrentFileKeepsItsKey)
{
    Lib lib;
    // The path differs from the one planned below in letter case only, so both have the same key.
    int64_t f = insert_file(lib.h, lib.mine, "a/b.epub", "x");
    insert_file(lib.h, lib.other, "A/Other.epub", "y");
    // Same key as the current path: the new letter case, without any check.
    EXPECT_EQ(lib.plan(lib.mine, { "A" }, "B", "epub", CurrentFile { f, "a/b.epub" }), "A/B.epub");
    // Its own row does not block the path; another book's stem does.
    EXPECT_EQ(lib.plan(lib.mine, { "A" }, "Other", "epub", CurrentFile { f, "a/b.epub" }), "A/Other (2).epub");
}

TEST(Placement, AnythingOnDiskInAnyLetterCaseIsTaken)
{
    Lib lib;
    // Only the disk knows this file, as no row is inserted for it. The plan must look at the
    // folder as well as at the files table.
    write_file(lib.h.folder / "A" / "B.epub", "unknown to the library");
    EXPECT_EQ(lib.plan(lib.mine, { "A" }, "B", "epub"), "A/B (2).epub");
    // A folder with the wanted file name blocks it just as a file does.
    fs::create_directories(lib.h.folder / "A" / "C.epub");
    EXPECT_EQ(lib.plan(lib.mine, { "A" }, "C", "epub"), "A/C (2).epub");
    // Names that differ only in case, in the file name or in a folder.
    write_file(lib.h.folder / "x" / "title.epub", "1");
    EXPECT_EQ(lib.plan(lib.mine, { "x" }, "Title", "epub"), "x/Title (2).epub");
    write_file(lib.h.folder / "jane doe" / "road.pdf", "2");
    EXPECT_EQ(lib.plan(lib.mine, { "Jane Doe" }, "Road", "pdf"), "Jane Doe/Road (2).pdf");
    // The folder on disk is "jane doe", yet the plan keeps the case it was asked for. A folder
    // that differs in case adds no suffix by itself; only a clash of the whole path does.
    EXPECT_EQ(lib.plan(lib.mine, { "Jane Doe" }, "Other", "pdf"), "Jane Doe/Other.pdf");
}

TEST(Placement, SuffixKeepsTheNameLimits)
{
    Lib lib;
    // 75 letters and " abcd" make 80 characters, so the four characters of " (2)" fit only after
    // the stem is cut.
    const std::string stem = repeat('s', 75) + " abcd";
    insert_file(lib.h, lib.other, "A/" + stem + ".epub", "x");
    // Cut to 76 characters, which ends in a blank that goes, then " (2)".
    EXPECT_EQ(lib.plan(lib.mine, { "A" }, stem, "epub"), "A/" + repeat('s', 75) + " (2).epub");
    const std::string wide = "\xE6\x97\xA5";
    std::string wide_stem;
    // 66 characters of three bytes each are 198 bytes. Adding " (2)" would make 202, so here the
    // limit of 200 bytes forces the cut, not the number of characters.
    for (int i = 0; i < 66; ++i)
        wide_stem += wide;
    insert_file(lib.h, lib.other, "W/" + wide_stem + ".epub", "y");
    std::string planned = lib.plan(lib.mine, { "W" }, wide_stem, "epub");
    // Takes off "W/" in front (2) and ".epub" behind (5), which leaves the stem with its suffix.
    std::string name = planned.substr(2, planned.size() - 2 - 5);
    EXPECT_LE(name.size(), 200u);
    EXPECT_EQ(name.substr(name.size() - 4), " (2)");
}

TEST(Placement, NoFreeName)
{
    Lib lib;
    // One transaction around the loop saves a commit for each row.
    ASSERT_TRUE(lib.h.writer.exec("BEGIN").ok());
    for (int n = 1; n <= MAX_NAME_TRIES; ++n) {
        // Fills each name the planner may try: "F/T", then "F/T (2)" up to the limit. The rows are
        // PDFs of the other book, which block an EPUB because the stem alone counts.
        std::string stem = n == 1 ? "F/T" : "F/T (" + std::to_string(n) + ")";
        ASSERT_TRUE(sql::execute(lib.h.writer,
            "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
            "VALUES (?1, ?2, 'pdf', ?3, ?4, ?5, 1, 1, 'x', 'now')",
            random_hex(16), lib.other, stem + ".pdf", path_key_of(stem + ".pdf"), path_key_of(stem))
                        .ok());
    }
    ASSERT_TRUE(lib.h.writer.exec("COMMIT").ok());
    auto r = plan_file_path(lib.h.writer, lib.h.folder, lib.mine, std::nullopt, { "F" }, "T", "epub");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::invalid);
    EXPECT_EQ(r.error().message, "no free name");
}

TEST(Placement, ExistingFileByItsBook)
{
    TempDir dir;
    auto h = new_library(dir / "lib", LibraryNames { "Unknown", "Untitled" });
    int64_t b = insert_book(h.writer, "Homecoming");
    BookMeta m;
    m.title = "Homecoming";
    m.authors = { { "Doe, Jane", PersonRole::author, std::nullopt } };
    m.series = { { "The Long Road", 3.0 } };
    ASSERT_TRUE(write_book_links(h.writer, b, m).ok());
    int64_t f = insert_file(h, b, "old/place.EPUB", "x", "EPUB");
    FileRecord file;
    file.id = f;
    file.book_id = b;
    file.format = "EPUB";
    file.path = "old/place.EPUB";
    // "Doe, Jane" is turned round for the folder, 3.0 is written as "3", and the extension becomes
    // lower case.
    EXPECT_EQ(*plan_existing_file_path(h.writer, h.folder, h.placeholders, file), "Jane Doe/The Long Road/3 \xE2\x80\x94 Homecoming.epub");
    // Without placeholders a book that lacks an author stays where it is.
    int64_t bare = insert_book(h.writer, "Bare");
    file.book_id = bare;
    EXPECT_EQ(*plan_existing_file_path(h.writer, h.folder, std::nullopt, file), "old/place.EPUB");
    EXPECT_EQ(*plan_existing_file_path(h.writer, h.folder, h.placeholders, file), "Unknown/Bare.epub");
    file.book_id = 999;
    EXPECT_EQ(plan_existing_file_path(h.writer, h.folder, h.placeholders, file).error().kind, ErrorKind::book_not_found);
}
