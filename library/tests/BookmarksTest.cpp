/*
 * Runs the bookmark calls against a library in a temporary directory that holds one book with one
 * file. The fixture is built anew for each test, so counts start from nothing. Bookmarks go in
 * through add_bookmark, or in bulk by plain SQL, and are mostly judged by the list that the add
 * and remove calls return. The tests cover the limit per file, repeated locators, list order,
 * times and refused input.
 */
#include "library/Bookmarks.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ReadingFixture.h"

using namespace library;
using namespace library::test;

namespace {

const std::string T1 = "2024-05-01T10:00:00.000Z";

class BookmarksTest : public ::testing::Test {
protected:
    // Built from top to bottom, each member from those above it, and destroyed in reverse, so the
    // handle goes before its directory.
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    int64_t book = insert_book(h.writer, "Book");
    int64_t file = insert_file(h, book, "A/Book.epub", "epub bytes");

    // Inserts loc1 to locN in one statement, without going through add_bookmark and its limit. The
    // recursion starts with row 1 whatever n is, so n must be at least 1.
    void fill(int n)
    {
        must(sql::execute(h.writer,
            "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?2) "
            "INSERT INTO bookmarks(file_id, locator, fraction, excerpt, created_at) SELECT ?1, 'loc' || i, 0.5, '', ?3 FROM k",
            file, static_cast<int64_t>(n), T1));
    }
};

} // namespace

TEST_F(BookmarksTest, LimitPerFile)
{
    fill(999);
    // 999 rows plus this one make 1000, the last that fits.
    EXPECT_EQ(must(add_bookmark(h, file, "new1", 0.1, "", T1)).size(), 1000u);
    auto full = add_bookmark(h, file, "new2", 0.1, "", T1);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "too many bookmarks");
    // A locator already marked passes at the limit and changes nothing.
    auto again = must(add_bookmark(h, file, "loc5", 0.9, "other label", T1));
    EXPECT_EQ(again.size(), 1000u);
}

TEST_F(BookmarksTest, ExistingLocatorKeepsItsBookmark)
{
    must(add_bookmark(h, file, "epubcfi(/6/2)", 0.2, "  first \t label ", T1));
    // Fraction, label and time all differ from the first call, so overwriting any of them would
    // show below.
    auto list = must(add_bookmark(h, file, "epubcfi(/6/2)", 0.7, "second", std::string("2024-06-01T00:00:00.000Z")));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], (Bookmark { "epubcfi(/6/2)", 0.2, "first label", T1 }));
}

TEST_F(BookmarksTest, OrderAndTimes)
{
    Clock clock = [] { return unix_seconds_to_ticks(days_from_civil(2024, 7, 1) * 86400); };
    must(add_bookmark(h, file, "b", 0.5, "b", std::string("2024-05-01"), clock));
    // Made after b at the same fraction, so sorting ties by locator would put it wrongly first.
    must(add_bookmark(h, file, "a", 0.5, "a", std::nullopt, clock));
    auto list = must(add_bookmark(h, file, "c", 0.1, "c", T1, clock));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].locator, "c");
    EXPECT_EQ(list[1].locator, "b"); // equal fractions: in the order made
    EXPECT_EQ(list[2].locator, "a");
    EXPECT_EQ(list[1].created_at, "2024-07-01T00:00:00.000Z"); // a bare date is no time text
    EXPECT_EQ(list[0].created_at, T1);
    // No bookmark at a locator: the list comes back unchanged.
    EXPECT_EQ(must(remove_bookmark(h, file, "zzz")).size(), 3u);
    EXPECT_EQ(must(remove_bookmark(h, file, "b")).size(), 2u);
}

TEST_F(BookmarksTest, Refusals)
{
    struct Case {
        std::string locator;
        double fraction;
        const char* message;
    };
    // The first and fourth cases lie just past the limits that the 2048-character locator at 1.0
    // meets below. NaN compares false with everything, so a check for "below 0 or above 1" would
    // miss it.
    const Case cases[] = {
        { std::string(2049, 'x'), 0.5, "bookmark" },
        { "", 0.5, "bookmark" },
        { "a\tb", 0.5, "bookmark" },
        { "ok", 1.0000001, "bookmark" },
        { "ok", std::nan(""), "bookmark" },
    };
    for (const auto& c : cases) {
        auto r = add_bookmark(h, file, c.locator, c.fraction, "", T1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_TRUE(add_bookmark(h, file, std::string(2048, 'x'), 1.0, "", T1));
    auto no_file = add_bookmark(h, 999, "ok", 0.5, "", T1);
    ASSERT_FALSE(no_file);
    EXPECT_EQ(no_file.error().kind, ErrorKind::book_not_found);
    // Deleting the file row removes its bookmarks.
    must(sql::execute(h.writer, "DELETE FROM files WHERE id = ?1", file));
    EXPECT_TRUE(must(list_bookmarks(h.writer, file)).empty());
}
