/*
 * Checks which cover keys catalog_cover_source answers: the key must belong to a book of the open
 * library that is not in the trash. The fixture lays a cover file into the library folder and
 * points one book row at it, while the pool slot in the shell's state stays empty until set_pool
 * fills it. One test can therefore ask for the same key with no library open, with it open, and
 * after the book is trashed.
 */
#include <gtest/gtest.h>

#include "app/lib/AppState.h"
#include "app/library/CatalogCovers.h"
#include "app/library/Open.h"
#include "app/library/tests/FakeApp.h"
#include "library/Files.h"
#include "library/Pool.h"
#include "library/tests/Fixture.h"

using namespace app::lib_open;
namespace fs = std::filesystem;

namespace {

// Only the eight signature bytes are PNG; the rest is plain text that no decoder could read.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";

class CatalogCovers : public ::testing::Test {
protected:
    library::test::TempDir dir;
    fake::FakeApp shell;
    library::LibraryHandle h = library::test::new_library(dir / "lib");
    std::string cover_key = library::sha256_hex(kPng);
    int64_t book = library::test::insert_book(h.writer, "Covered");

    void SetUp() override
    {
        auto st = std::make_shared<app::lib::AppState>();
        st->cache_dir = dir / "cache";
        shell.states().manage(st);
        // Covers lie in a subfolder named after the first two characters of their key, so key
        // "ab12..." is stored as "ab/ab12....png".
        fs::create_directories(h.folder / ".zolvabooks/covers" / cover_key.substr(0, 2));
        library::test::write_file(h.folder / ".zolvabooks/covers" / cover_key.substr(0, 2) / (cover_key + ".png"), kPng);
        ASSERT_TRUE(library::sql::execute(h.writer, "UPDATE books SET cover = ?2 WHERE id = ?1", book, cover_key));
    }
    void set_pool()
    {
        auto& s = library_state(shell);
        // The slot belongs to the shell's shared state and is changed only while its mutex is
        // held.
        std::lock_guard g(s.pool_slot_mutex);
        s.pool_slot = library::new_library_pool(h.folder);
    }
};

TEST_F(CatalogCovers, OnlyKeysOfLiveBooksOfTheOpenLibrary)
{
    EXPECT_FALSE(catalog_cover_source(shell, cover_key, app::covers::CoverKind::Cover)) << "no library open";
    set_pool();
    auto found = catalog_cover_source(shell, cover_key, app::covers::CoverKind::Cover);
    ASSERT_TRUE(found);
    EXPECT_EQ(library::test::read_file(found->first), kPng);
    EXPECT_EQ(found->second, "image/png");

    std::string upper = cover_key;
    for (auto& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // Near misses: one character short, one too long, upper case, and a well-formed key that no
    // book has.
    for (const auto& bad : { cover_key.substr(1), cover_key + "0", upper, std::string(64, 'f') })
        EXPECT_FALSE(catalog_cover_source(shell, bad, app::covers::CoverKind::Cover)) << bad;

    ASSERT_TRUE(library::sql::execute(h.writer, "UPDATE books SET trashed_at = '2024-05-01T09:30:00.000Z' WHERE id = ?1", book));
    EXPECT_FALSE(catalog_cover_source(shell, cover_key, app::covers::CoverKind::Cover)) << "trashed";
}

} // namespace
