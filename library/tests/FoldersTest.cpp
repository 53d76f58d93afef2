/*
 * Checks what counts as a library folder, which folders may become one, and what is found when one
 * is scanned. The tests build small trees on disk with clutter, links, nested libraries and
 * Calibre folders, then compare the answers. Creation and removal are tested in sequence: the
 * library is made, its handle released and its data deleted. The scan tests also cover reading one
 * book file when the reader throws.
 */
#include "Fixture.h"

#include "library/Files.h"
#include "library/FolderScan.h"
#include "library/Folders.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

TEST(Folders, LibraryPresence)
{
    TempDir dir;
    // A folder with the database's name is not a library; there must be a file.
    fs::create_directories(dir / "a" / ".zolvabooks" / "library.sqlite");
    EXPECT_FALSE(folder_has_library(dir / "a"));
    fs::create_directories(dir / "b" / ".zolvabooks");
    // The link exists by name but leads nowhere, so it does not count either.
    fs::create_symlink(dir / "nowhere", dir / "b" / ".zolvabooks" / "library.sqlite");
    EXPECT_FALSE(folder_has_library(dir / "b"));
    { auto h = new_library(dir / "c"); }
    // The handle above is already gone, so the answer comes from what is on disk.
    EXPECT_TRUE(folder_has_library(dir / "c"));
}

TEST(Folders, EmptyForLibrary)
{
    TempDir dir;
    // Files that the system leaves behind do not make a folder count as used. THUMBS.DB passes in
    // capitals, but .ds_store further down does not, so case is not ignored for all these names.
    for (const char* n : { ".DS_Store", "._x", "THUMBS.DB", ".localized", "Desktop.ini" })
        test::write_file(dir / "f" / n, "x");
    fs::create_directories(dir / "f" / ".zolvabooks");
    EXPECT_TRUE(folder_is_empty_for_library(dir / "f"));
    test::write_file(dir / "f" / ".ds_store", "x");
    EXPECT_FALSE(folder_is_empty_for_library(dir / "f"));
    // Unlike the exact .zolvabooks above, a data folder in other letter case counts as content.
    fs::create_directories(dir / "g" / ".ZolvaBooks");
    EXPECT_FALSE(folder_is_empty_for_library(dir / "g"));
    // A folder that does not exist yet counts as empty.
    EXPECT_TRUE(folder_is_empty_for_library(dir / "missing"));
    EXPECT_FALSE(is_system_clutter_name(""));
    EXPECT_TRUE(is_skipped_folder_name("$RECYCLE.BIN"));
    EXPECT_TRUE(is_skipped_folder_name("system volume information"));
}

TEST(Folders, Destination)
{
    TempDir dir;
    fs::create_directories(dir / "Library");
    test::write_file(dir / "file", "x");
    test::write_file(dir / "full" / "book.epub", "x");
    EXPECT_EQ(check_library_destination(dir / "Library", dir / "new"), DestinationCheck::usable);
    EXPECT_EQ(check_library_destination(dir / "Library", dir / "file"), DestinationCheck::not_a_folder);
    EXPECT_EQ(check_library_destination(dir / "Library", dir / "full"), DestinationCheck::not_empty);
    EXPECT_EQ(check_library_destination(dir / "Library", "relative/x"), DestinationCheck::invalid_path);
    // Refused because of the ".." part, although the path would resolve to a free place beside the
    // library.
    EXPECT_EQ(check_library_destination(dir / "Library", dir / "x" / ".." / "y"), DestinationCheck::invalid_path);
    // Differs from Library in letter case but still counts as inside it, as it would be on a file
    // system that ignores case.
    EXPECT_EQ(check_library_destination(dir / "Library", dir / "library" / "sub"), DestinationCheck::overlaps);
    // Overlap works both ways: here the destination contains the library.
    EXPECT_EQ(check_library_destination(dir / "Library", dir.path()), DestinationCheck::overlaps);
    // Shares the beginning of the name but is a separate folder, so a plain comparison of text
    // prefixes would be wrong here.
    EXPECT_EQ(check_library_destination(dir / "Library", dir / "Library2"), DestinationCheck::usable);
}

TEST(Folders, InsideCalibre)
{
    TempDir dir;
    test::write_file(dir / "calibre" / "metadata.db", "x");
    fs::create_directories(dir / "calibre" / "a" / "b" / "c");
    // metadata.db lies three levels up, so the search climbs through the parents.
    EXPECT_TRUE(inside_calibre_library(dir / "calibre" / "a" / "b" / "c"));
    fs::create_directory_symlink(dir / "calibre" / "a", dir / "link");
    // By name the parents are link and the temporary folder, neither with a metadata.db. The
    // Calibre library shows up only once the link is resolved.
    EXPECT_TRUE(inside_calibre_library(dir / "link" / "b"));
    EXPECT_FALSE(inside_calibre_library(dir / "elsewhere"));
}

TEST(Folders, CreateAndRemove)
{
    TempDir dir;
    // The parent folder "new" does not exist either and is created along the way.
    auto h = open_or_create_library(dir / "new" / "lib", "1", OpenMode::normal, std::nullopt, false);
    ASSERT_TRUE(h);
    EXPECT_TRUE(fs::is_directory(dir / "new" / "lib" / ".zolvabooks" / "backups"));
    test::write_file(dir / "full" / "a.txt", "x");
    EXPECT_EQ(open_or_create_library(dir / "full", "1", OpenMode::normal, std::nullopt, false).error().kind, ErrorKind::not_empty);
    EXPECT_EQ(open_or_create_library(dir / "full" / "a.txt", "1", OpenMode::normal, std::nullopt, true).error().message, "not a folder");
    // Creating a library means writing, so read-only mode refuses it.
    EXPECT_EQ(open_or_create_library(dir / "x", "1", OpenMode::read_only, std::nullopt, true).error().kind, ErrorKind::read_only);
    auto uid = folder_library_uid(dir / "new" / "lib");
    ASSERT_TRUE(uid);
    EXPECT_EQ(uid->value().size(), 32u);
    // A folder without a library gives a successful result that holds no uid, not an error.
    EXPECT_EQ(*folder_library_uid(dir / "full"), std::nullopt);
    // The handle is released first, because its database file is deleted below.
    release_library_handle(*h);

    fs::create_directories(dir / "new" / "lib" / ".zolvabooks" / "covers");
    remove_library_data(dir / "new" / "lib", false, false, false);
    EXPECT_FALSE(fs::exists(dir / "new" / "lib" / ".zolvabooks" / "library.sqlite"));
    EXPECT_TRUE(fs::exists(dir / "new" / "lib" / ".zolvabooks")) << "kept while another folder is inside";
}

TEST(Folders, FileFactsAndDataFolderRemoval)
{
    TempDir dir;
    {
        auto h = new_library(dir / "lib");
        int64_t b = insert_book(h.writer, "A");
        insert_file(h, b, "a/x.epub", "1");
        // This path differs from the first row's only by its backslash. Both become a/x.epub, so
        // the result has one entry, and the later row supplies its hash.
        ASSERT_TRUE(h.writer.exec("INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at)"
                                  " VALUES ('w', 1, 'epub', 'a\\x.epub', 'a\\x.epub', 'a\\x', 7, 1, 'later', 'T')").ok());
    }
    auto facts = load_file_facts(dir / "lib");
    ASSERT_TRUE(facts);
    ASSERT_EQ(facts->size(), 1u);
    EXPECT_EQ(facts->at("a/x.epub").sha256, "later");
    test::write_file(dir / "lib" / ".zolvabooks" / "covers" / "ab" / "c.jpg", "x");
    ASSERT_TRUE(remove_data_folder(dir / "lib" / ".zolvabooks").ok());
    EXPECT_FALSE(fs::exists(dir / "lib" / ".zolvabooks"));
    test::write_file(dir / "tree" / "a" / "b" / "keep.txt", "x");
    // Both c and d hold nothing but folders, so the whole branch goes, while the branch with
    // keep.txt stays.
    fs::create_directories(dir / "tree" / "c" / "d");
    remove_empty_folders_under(dir / "tree");
    EXPECT_TRUE(fs::exists(dir / "tree" / "a" / "b" / "keep.txt"));
    EXPECT_FALSE(fs::exists(dir / "tree" / "c"));
}

TEST(FolderScan, Walk)
{
    TempDir dir;
    fs::path lib = dir / "lib";
    { auto h = new_library(lib); }
    // Hidden, recycle-bin, Calibre and nested library folders are left out whole.
    // Calibre/early.epub is dropped although its name sorts before METADATA.DB, so files already
    // met in such a folder do not slip through.
    for (const char* p : { "Author/Book.EPUB", "Author/.Book.epub", "Author/book", "Series/Vol 1.fb2.zip", "metadata.db",
             ".hidden/x.epub", "Sub/.zolvabooks/y.epub", "$Recycle.Bin/z.epub", "Calibre/early.epub", "Calibre/METADATA.DB",
             "Calibre/deeper/late.epub" })
        test::write_file(lib / p, "x");
    { auto nested = new_library(lib / "Nested"); }
    test::write_file(lib / "Nested" / "n.epub", "x");
    // Links are left out of the scan, this one being a link to a file that does not exist.
    fs::create_symlink(dir / "elsewhere.epub", lib / "link.epub");
    auto scan = scan_library_folder(lib);
    std::vector<std::string> paths;
    for (const auto& f : scan.files)
        paths.push_back(f.rel_path);
    // The scan lists files whatever their ending, even hidden ones and a metadata.db at the top,
    // which does not stop the scan. Paths come in byte order: the dot before capitals, capitals
    // before small letters. Picking out the books is left to is_book_file_name.
    EXPECT_EQ(paths, (std::vector<std::string> { "Author/.Book.epub", "Author/Book.EPUB", "Author/book", "Series/Vol 1.fb2.zip", "metadata.db" }));
    EXPECT_TRUE(is_book_file_name("Author/Book.EPUB"));
    EXPECT_FALSE(is_book_file_name("Author/.Book.epub"));
    EXPECT_FALSE(is_book_file_name("Author/book"));
    EXPECT_TRUE(is_book_file_name("Series/Vol 1.fb2.zip"));
}

TEST(FolderScan, GuardedRead)
{
    // Stands for a reader that fails on a damaged file. The guard catches the exception and falls
    // back to the file name.
    FileMetadataReader crashing = [](const fs::path&, std::string_view, std::string_view) -> FileMetadataResult {
        throw std::runtime_error("reader crashed");
    };
    auto r = read_book_file_guarded(crashing, "/x", "Comics/Batman #1 .cbz");
    // The folder, the ending and the blank before it are gone from the title, and cbz alone is
    // enough to mark the record as a comic.
    EXPECT_EQ(r.record.meta.title, "Batman #1");
    EXPECT_TRUE(r.record.comic);
    ASSERT_EQ(r.field_sources.size(), 1u);
    EXPECT_EQ(r.field_sources[0].second, ProvenanceSource::filename);
    // Without its ending the name would be blank, so the whole name becomes the title.
    EXPECT_EQ(metadata_from_file_name(" .epub").meta.title, " .epub");
    FileMetadataReader fine = [](const fs::path&, std::string_view, std::string_view) {
        FileMetadataResult m;
        m.record.meta.title = "ignored";
        // Says that the title was only derived from a name, so the guard takes it again from the
        // relative path: "ignored" gives way to "The Title". The page count is kept as the reader
        // gave it.
        m.filled_from_name = { "title" };
        m.comic_reader = true;
        m.comic_pages = 24;
        return m;
    };
    auto ok = read_book_file_guarded(fine, "/x", "A/The Title.cbz");
    EXPECT_EQ(ok.record.meta.title, "The Title");
    EXPECT_EQ(ok.comic_pages, 24);
    EXPECT_EQ(ok.comic_format, "cbz");
}
