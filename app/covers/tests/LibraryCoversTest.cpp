/*
 * Runs the library's side of the cover scheme against a real database in a temporary folder. One
 * book with a source and a converted file is changed step by step, and each change takes away one
 * more way to find a cover, so the order of the steps matters.
 */
#include "app/covers/LibraryCovers.h"

#include <gtest/gtest.h>

#include "library/Library.h"
#include "library/Sql.h"
#include "library/tests/Fixture.h"

using namespace app::covers;
using namespace library::test;

namespace {
// Gives an empty string when the query fails or finds no row.
std::string sha_of(library::LibraryHandle& h, int64_t file)
{
    auto r = library::sql::query_text(h.writer, "SELECT sha256 FROM files WHERE id = ?1", file);
    return r && *r ? **r : std::string();
}
} // namespace

TEST(LibraryCovers, SiblingsSourceAndOwnCover)
{
    TempDir dir;
    auto h = new_library(dir.path() / "lib");
    auto book = insert_book(h.writer, "Persuasion");
    auto source = insert_file(h, book, "Austen/Persuasion.epub", "epub bytes");
    auto converted = insert_file(h, book, "Austen/Persuasion.kepub.epub", "kepub bytes", "kepub");
    ASSERT_TRUE(library::sql::execute(h.writer, "UPDATE files SET derived_from = ?1 WHERE id = ?2", source, converted));
    // Both files carry a cover, so only the ordering decides which one is returned.
    ASSERT_TRUE(library::sql::execute(h.writer, "UPDATE files SET has_cover = 1"));
    const auto src_sha = sha_of(h, source), conv_sha = sha_of(h, converted);

    LibraryCovers covers(library::library_pool(h));
    // Sources before converted files, whichever key asks.
    EXPECT_EQ(covers.sibling_file_hashes(conv_sha), (std::vector<std::string> { src_sha, conv_sha }));
    // The file with the very key first.
    auto found = covers.cover_source_file(conv_sha);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, h.folder / "Austen/Persuasion.kepub.epub");
    EXPECT_EQ(found->second, "Persuasion.kepub.epub");

    // Trashed books and missing files carry no cover; a crafted path is refused.
    ASSERT_TRUE(library::sql::execute(h.writer, "UPDATE files SET missing = 1 WHERE id = ?1", converted));
    // The key still belongs to the missing file, but the book is found through it and the other
    // file answers.
    EXPECT_EQ(covers.cover_source_file(conv_sha)->second, "Persuasion.epub");
    ASSERT_TRUE(library::sql::execute(h.writer, "UPDATE files SET path = '../../outside.epub' WHERE id = ?1", source));
    EXPECT_FALSE(covers.cover_source_file(src_sha));
    // Trashes every book, which rules the file out in the query itself, before its path is looked
    // at.
    ASSERT_TRUE(library::sql::execute(h.writer, "UPDATE books SET trashed_at = '2024-05-01T09:30:00.000Z'"));
    EXPECT_FALSE(covers.cover_source_file(src_sha));
    EXPECT_TRUE(covers.sibling_file_hashes(std::string(64, 'f')).empty());

    // The library's own stored cover.
    const std::string key(64, 'a');
    // The same key gives nothing until the file is written, so the later answer must come from
    // that file.
    EXPECT_FALSE(covers.own_cover(key));
    write_file(h.data_folder() / "covers" / "aa" / (key + ".png"), "png");
    ASSERT_TRUE(covers.own_cover(key));
    EXPECT_EQ(covers.own_cover(key)->extension(), ".png");
    library::release_library_handle(h);
}
