/*
 * Runs the SQL functions for folding, searching, sort keys and id sets through real statements on
 * a database in memory. Each test opens its own connection, and the functions are registered on
 * that connection, so a language change in one test does not reach another. The expected values
 * cover NULL, wrong types and malformed text as well as the plain cases, since queries meet all of
 * these in stored columns.
 */
#include "library/BookSets.h"
#include "library/TextFunctions.h"

#include <gtest/gtest.h>

using namespace library;

namespace {

// The member initializer opens the connection before the constructor body registers the functions
// on it. Both helpers dereference the query result, so they suit only statements that must
// succeed; num gives -1 when there is no value.
struct Db {
    sql::Connection c = sql::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
    Db() { EXPECT_TRUE(register_text_functions(c).ok()); }
    std::optional<std::string> text(const std::string& q) { return *sql::query_text(c, q); }
    int64_t num(const std::string& q) { return sql::query_i64(c, q)->value_or(-1); }
};

} // namespace

TEST(SqlFunctions, Fold)
{
    Db db;
    EXPECT_EQ(db.text("SELECT zb_fold('ÉCOLE')"), "ecole");
    EXPECT_EQ(db.text("SELECT zb_fold('')"), "");
    EXPECT_EQ(db.text("SELECT zb_fold(42)"), std::nullopt);
    EXPECT_EQ(db.text("SELECT zb_fold(NULL)"), std::nullopt);
    // The byte c3 opens a two-byte UTF-8 character that never ends, so the statement fails instead
    // of giving a folded text.
    EXPECT_FALSE(sql::query_text(db.c, "SELECT zb_fold(CAST(x'c3' AS TEXT))").ok());
}

TEST(SqlFunctions, Contains)
{
    Db db;
    EXPECT_EQ(db.num("SELECT zb_contains('cafe', 'the cafe')"), 1);
    EXPECT_EQ(db.num("SELECT zb_contains('Café', 'the cafe')"), 1);
    // Only the needle is folded. The haystack must come in folded already: here the needle becomes
    // cafe and is not found in café.
    EXPECT_EQ(db.num("SELECT zb_contains('café', 'the café')"), 0);
    // A NULL needle means no filter and matches, while a NULL haystack matches nothing.
    EXPECT_EQ(db.num("SELECT zb_contains(NULL, 'x')"), 1);
    EXPECT_EQ(db.num("SELECT zb_contains('x', NULL)"), 0);
    // One needle over many rows, folded once per statement.
    EXPECT_EQ(db.num("WITH t(h) AS (VALUES ('a cafe'), ('tea'), ('cafes')) SELECT sum(zb_contains('CAFE', h)) FROM t"), 2);
}

TEST(SqlFunctions, SortKeysAndLanguage)
{
    Db db;
    EXPECT_EQ(db.num("SELECT zb_sort_key('Abc') = zb_sort_key('abc')"), 1);
    EXPECT_EQ(db.num("SELECT zb_sort_key(NULL) IS NULL"), 1);
    // A given sort name wins over the display name; without one the key is built with the last
    // name first, so both sides come to the same key. A blank sort name counts as none.
    EXPECT_EQ(db.num("SELECT zb_author_key('J. R. R. Zozevad', NULL) = zb_author_key('anyone', 'Zozevad, J. R. R.')"), 1);
    EXPECT_EQ(db.num("SELECT zb_author_key(NULL, 'Zozevad') IS NULL"), 1);
    EXPECT_EQ(db.num("SELECT zb_author_key('x', '  ') = zb_author_key('x', NULL)"), 1);
    EXPECT_EQ(db.text("SELECT zb_sort_language()"), "en");
    EXPECT_EQ(db.text("SELECT zb_collation_data()"), "2.4.0");
    // Registering again replaces the language for the connection: Swedish puts ä after z, English
    // sorts it with a.
    ASSERT_TRUE(register_sort_functions(db.c, "sv").ok());
    EXPECT_EQ(db.text("SELECT zb_sort_language()"), "sv");
    EXPECT_EQ(db.num("SELECT zb_sort_key('z') < zb_sort_key('ä')"), 1);
    ASSERT_TRUE(register_sort_functions(db.c, "en").ok());
    EXPECT_EQ(db.num("SELECT zb_sort_key('z') < zb_sort_key('ä')"), 0);
}

TEST(SqlFunctions, MemberOfABoundIdSet)
{
    Db db;
    // Spread ids make the set keep a sorted list instead of bits; both must answer alike.
    for (const LiveSet& set : { LiveSet({ 3, 5, 70 }), LiveSet({ 3, 5, 1000000000000 }) }) {
        // Gives one digit per value in list order, so 1011000 means that 3, 5 and 70 are members.
        auto st = db.c.prepare("WITH t(v) AS (VALUES (3), (4), (5), (70), ('3'), (NULL), (-1)) SELECT group_concat(zb_member(?1, v), '') FROM t");
        ASSERT_TRUE(st);
        // The statement holds only a pointer, so the set has to outlive it, which it does because
        // st ends with the loop body.
        st->bind_pointer(1, const_cast<LiveSet*>(&set), BOOK_ID_SET_POINTER);
        ASSERT_TRUE(*st->step());
        EXPECT_EQ(*st->req_text(0), set.contains(70) ? "1011000" : "1010000") << "text, null and unknown ids are not members";
    }
    // Without a bound set (a plain value cannot pass for one) the statement fails.
    for (const char* text : { "SELECT zb_member(NULL, 1)", "SELECT zb_member('zb_book_id_set', 1)" }) {
        auto r = sql::query_i64(db.c, text);
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error().message.find("no id set bound"), std::string::npos) << text;
    }
}

TEST(SqlFunctions, UsableFromViewsWithUntrustedSchema)
{
    Db db;
    // With trusted_schema off, SQLite lets a view call only those application functions that were
    // registered as innocuous.
    ASSERT_TRUE(db.c.exec("PRAGMA trusted_schema = OFF; CREATE TABLE t(x); INSERT INTO t VALUES ('Ä');"
                          "CREATE VIEW v AS SELECT zb_fold(x) AS f, zb_sort_key(x) AS k FROM t;").ok());
    EXPECT_EQ(db.text("SELECT f FROM v"), "a");
}
