/*
 * Tests the bulk lookups that find books by identifier type or by match key, and texts_json, which
 * encodes a list of texts as a JSON array. The fixture creates three books, and the tests set
 * identifiers, match keys and trash marks directly in SQL. Result order is part of what is
 * checked, so hits are compared as whole lists.
 */
#include "library/BookIndexes.h"

#include <gtest/gtest.h>

#include "ReadingFixture.h"

using namespace library;
using namespace library::test;

namespace {

class BookIndexesTest : public ::testing::Test {
protected:
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    int64_t a = insert_book(h.writer, "A");
    int64_t b = insert_book(h.writer, "B");
    int64_t c = insert_book(h.writer, "C");

    void ident(int64_t id, const std::string& type, const std::string& value)
    {
        must(sql::execute(h.writer, "INSERT INTO identifiers(book_id, type, value) VALUES (?1, ?2, ?3)", id, type, value));
    }
    void key(int64_t id, std::optional<std::string> k)
    {
        must(sql::execute(h.writer, "UPDATE books SET match_key = ?2 WHERE id = ?1", id, k));
    }
};

} // namespace

TEST_F(BookIndexesTest, Identifiers)
{
    ident(b, "isbn", "978-2");
    ident(b, "isbn", "978-1");
    ident(a, "ISBN", "978-1");
    ident(a, "asin", "B00");
    ident(c, "isbn", "978-1");
    must(sql::execute(h.writer, "UPDATE books SET trashed_at = 'T' WHERE id = ?1", c));
    auto hits = must(identifier_index(h.writer, { "isbn" }));
    // Types are compared exactly, so the ISBN row of a is missing, and c is left out while
    // trashed. The values of b come back sorted although they were inserted the other way round.
    EXPECT_EQ(hits, (std::vector<IdentifierHit> { { b, "isbn", "978-1" }, { b, "isbn", "978-2" } }));
    EXPECT_EQ(must(identifier_index(h.writer, { "isbn", "ISBN" })).size(), 3u);
    EXPECT_TRUE(must(identifier_index(h.writer, {})).empty());
    must(sql::execute(h.writer, "UPDATE books SET trashed_at = NULL WHERE id = ?1", c));
    EXPECT_EQ(must(identifier_index(h.writer, { "isbn" })).size(), 3u);
}

TEST_F(BookIndexesTest, MatchKeys)
{
    // Quote, backslash and newline all need escaping in JSON, so a match shows that the key is
    // unchanged after the lookup.
    const std::string odd = "quote\" back\\slash\nline";
    key(a, std::string("k1"));
    key(c, std::string("k1"));
    key(b, odd);
    auto hits = must(match_key_index(h.writer, { "k1", "k1", odd, "none" }));
    // Asking for k1 twice does not double its hits; the order follows the book ids, not the
    // requested keys.
    EXPECT_EQ(hits, (std::vector<MatchKeyHit> { { "k1", a }, { odd, b }, { "k1", c } }));
    // Never even prepared for no keys, so a broken database does not matter.
    must(h.writer.exec("DROP TABLE identifiers"));
    EXPECT_TRUE(must(match_key_index(h.writer, {})).empty());
    // With the table gone, a lookup that has types to search for returns an error, not an empty
    // list.
    EXPECT_FALSE(identifier_index(h.writer, { "isbn" }));
}

TEST(BookIndexesJson, Escaping)
{
    EXPECT_EQ(texts_json({}), "[]");
    EXPECT_EQ(texts_json({ "a\"b", "c\\d", std::string("\x01", 1), "\xC3\xA9" }), "[\"a\\\"b\",\"c\\\\d\",\"\\u0001\",\"\xC3\xA9\"]");
}
