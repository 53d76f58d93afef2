/*
 * Checks the sort keys stored with each book and the language they are made for. rebuild_sort_keys
 * switches the language and returns true when the order changed, opening a library repairs keys
 * that are out of date, and rewrite_sort_keys does the rewriting on a bare connection. The
 * settings table records what the keys were made with, so the tests edit it to make them stale.
 */
#include "Fixture.h"

#include "library/SortKeys.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

namespace {
std::optional<std::string> setting(LibraryHandle& h, const char* k)
{
    return *sql::query_text(h.writer, "SELECT value FROM settings WHERE key = ?1", std::string(k));
}
// Sorts by the stored key, with the id breaking ties, so the result shows which keys were really
// written.
std::vector<std::string> title_order(LibraryHandle& h)
{
    std::vector<std::string> out;
    auto st = h.writer.prepare("SELECT title FROM books ORDER BY title_key, id");
    while (*st->step())
        out.push_back(st->text(0));
    return out;
}
} // namespace

TEST(SortLanguage, Switching)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    for (const char* t : { "zebra", "äpple", "apple" })
        insert_book(h.writer, t);
    EXPECT_EQ(title_order(h), (std::vector<std::string> { "apple", "äpple", "zebra" }));

    // A new library already sorts in English, so asking for it again reports no change.
    EXPECT_FALSE(*rebuild_sort_keys(h, "en"));
    EXPECT_FALSE(*rebuild_sort_keys(h, "en_gb")) << "same order: only the setting changes";
    // The tag is stored in its normal form, not as it was typed.
    EXPECT_EQ(setting(h, "sort_language"), "en-GB");
    EXPECT_TRUE(*rebuild_sort_keys(h, "sv"));
    EXPECT_EQ(setting(h, "sort_language"), "sv");
    // Swedish places ä after z, while English sorts it with a.
    EXPECT_EQ(title_order(h), (std::vector<std::string> { "apple", "zebra", "äpple" }));
    // New books take keys in the library's language.
    insert_book(h.writer, "örn");
    // Under English keys this title would come before zebra, so its last place shows that a
    // Swedish key was used.
    EXPECT_EQ(title_order(h).back(), "örn");
    // A request that is no language tag means English, whose order differs from Swedish.
    EXPECT_TRUE(*rebuild_sort_keys(h, "garbage tag!"));
    EXPECT_EQ(setting(h, "sort_language"), "en");
}

TEST(SortLanguage, StaleDataIsRewrittenAtOpen)
{
    TempDir dir;
    {
        auto h = new_library(dir / "lib");
        insert_book(h.writer, "a");
        // Removes both the version mark and the key, and the block then closes the library so that
        // the next open finds it stale.
        ASSERT_TRUE(h.writer.exec("DELETE FROM settings WHERE key = 'sort_keys'; UPDATE books SET title_key = NULL;").ok());
    }
    auto h = open_library_db(dir / "lib", "1", OpenMode::normal, std::nullopt);
    ASSERT_TRUE(h);
    EXPECT_EQ(setting(*h, "sort_keys"), "2.4.0");
    EXPECT_EQ(*sql::query_i64(h->writer, "SELECT title_key IS NOT NULL FROM books"), 1);
    // The open has just renewed the version mark, so the collator value is the one thing left to
    // reveal the stale key.
    ASSERT_TRUE(h->writer.exec("UPDATE settings SET value = 'icu 1.0' WHERE key = 'sort_collator'; UPDATE books SET title_key = NULL;").ok());
    EXPECT_TRUE(*ensure_sort_keys_current(h->writer)) << "another ICU collator makes the keys stale";
    EXPECT_EQ(*sql::query_i64(h->writer, "SELECT title_key IS NOT NULL FROM books"), 1);
    // A read-only library has to report an error here, since returning false would mean that the
    // order is unchanged.
    switch_to_read_only(*h, "x");
    EXPECT_EQ(rebuild_sort_keys(*h, "sv").error().kind, ErrorKind::read_only);
}

TEST(SortLanguage, RewriteKeepsOnlyTheIndexesTheLibraryHad)
{
    auto c = sql::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
    ASSERT_TRUE(configure_writer_connection(c).ok());
    // Applies just the first 24 migration steps, which gives a library with an earlier set of
    // indexes.
    ASSERT_TRUE(run_migrations(c, 0, migration_steps().subspan(0, 24)).ok());
    ASSERT_TRUE(rewrite_sort_keys(c, "de").ok());
    EXPECT_EQ(*sql::query_i64(c, "SELECT count(*) FROM sqlite_schema WHERE name IN ('zerez_by_title', 'zerez_by_author', 'zerez_by_series')"), 3);
    // The rewrite must leave the three indexes in place without adding the kind variants, which
    // this schema does not have.
    EXPECT_EQ(*sql::query_i64(c, "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'zerez_by_%_kind'"), 0);
}
