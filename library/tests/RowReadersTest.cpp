/*
 * Tests for the functions that turn query rows into book records, id lists, counts and enum
 * values, and for setting a reading state. Books are added through the Shelf fixture and read back
 * by id or through a query's WHERE clause. The cases concentrate on what a caller may rely on: the
 * order of results, what happens to repeated or unknown ids, and what an unknown word becomes.
 */
#include "QueryFixture.h"

#include "library/BookReader.h"
#include "library/RowReaders.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

TEST(ToolBooks, RecordsInInputOrderForLiveBooks)
{
    Shelf lib;
    BookMeta m = meta_of("Seven", { "Ann" }, { "b", "a" });
    m.authors.push_back({ "Tom", PersonRole::translator, std::nullopt });
    m.series = { { "S", 2.0 } };
    m.languages = { "en", "fr" };
    m.identifiers = { { "isbn", "1" }, { "asin", "x" } };
    m.original = Original { "Orig", std::string("de") };
    m.description = "not read here";
    m.rating = 9;
    int64_t seven = lib.add(m);
    int64_t three = lib.add("Three");
    int64_t gone = lib.add("Gone", { "Ann" });
    lib.trash(gone);
    lib.status(seven, "reading");
    // Repeats one id and adds a trashed and an unknown one. The last two are skipped without an
    // error and the repeat is answered again, so the result is seven, three, seven.
    auto books = load_tags_languages_identifiers(lib.c(), { seven, three, gone, seven, 99 });
    ASSERT_TRUE(books) << display_library_error(books.error());
    ASSERT_EQ(books->size(), 3u);
    EXPECT_EQ((*books)[0], (*books)[2]);
    EXPECT_EQ((*books)[1].id, three);
    const BookMeta& got = (*books)[0].meta;
    // The description was set above but is left empty by this loader, so a caller must not take
    // the empty field to mean that the book has none.
    EXPECT_FALSE(got.description);
    EXPECT_EQ(got.authors.size(), 2u);
    EXPECT_EQ(got.authors[1].role, PersonRole::translator);
    // Tags were given as b, a and come back sorted; the identifiers below likewise return with
    // asin before isbn.
    EXPECT_EQ(got.tags, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(got.series, (std::vector<SeriesRef> { { "S", 2.0 } }));
    EXPECT_EQ(got.languages, (std::vector<std::string> { "en", "fr" }));
    EXPECT_EQ(got.identifiers, (std::vector<Identifier> { { "asin", "x" }, { "isbn", "1" } }));
    EXPECT_EQ(got.original, (Original { "Orig", std::string("de") }));
    EXPECT_EQ(got.rating, std::optional<uint8_t>(9));
    ASSERT_TRUE((*books)[0].reading);
    EXPECT_EQ((*books)[0].reading->status, ReadingStatus::reading);
    EXPECT_FALSE((*books)[1].reading);
    EXPECT_TRUE(load_tags_languages_identifiers(lib.c(), {})->empty());
}

TEST(SharedValues, FirstIdsCountsAndRoles)
{
    Shelf lib;
    // Added out of title order, so that the ids alone would not give the order expected below.
    int64_t b = lib.add("B", { "Ann" }, { "x" }), a = lib.add("A", {}, { "x" }), c = lib.add("C");
    auto s = lib.sc();
    BookQuery q;
    WhereClause w = book_query_where(s, q);
    // The limit applies after sorting: A and B are the first two of A, B, C, and in reverse the
    // first one is C.
    EXPECT_EQ(*first_book_ids(s, w, q, 2), (std::vector<int64_t> { a, b }));
    q.reverse = true;
    EXPECT_EQ(*first_book_ids(s, w, q, 1), std::vector<int64_t> { c });
    auto counts = run_named_count_query(s, { int64_t(1) },
        "SELECT t.name, count(*) FROM book_tags bt JOIN tags t ON t.id = bt.tag_id WHERE bt.tag_id = ? GROUP BY t.name");
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, (std::vector<std::pair<std::string, int64_t>> { { "x", 2 } }));
    // The SQL has one placeholder but no value is passed. This has to come back as an internal
    // error instead of an empty count.
    auto wrong = run_named_count_query(s, {}, "SELECT name, 1 FROM tags WHERE id = ?");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, ErrorKind::internal);
    auto st = std::move(lib.c().prepare("SELECT 'Ann', 'author' UNION ALL SELECT 'Ed', 'editor' UNION ALL SELECT 'X', 'Editor'")).value();
    auto roles = *collect_author_roles(st);
    ASSERT_EQ(roles.size(), 3u);
    EXPECT_EQ(roles[1].second, PersonRole::editor);
    EXPECT_EQ(roles[2].second, PersonRole::author) << "words match exactly";
    // Words are case-sensitive here too, and one that is not known falls back to unread instead of
    // failing.
    EXPECT_EQ(reading_status_from_word("Reading"), ReadingStatus::unread);
    EXPECT_EQ(reading_status_from_word("set_aside"), ReadingStatus::set_aside);
}

TEST(MarkReadingNow, WritesOrRefuses)
{
    Shelf lib;
    int64_t a = lib.add("A");
    // Cleared first, so that the flag seen afterwards comes from the write itself.
    lib.h.snapshot.due = false;
    ASSERT_TRUE(mark_reading_now(lib.h, a, ReadingStatus::finished, true, 1.0));
    EXPECT_TRUE(lib.h.snapshot.due);
    EXPECT_EQ(load_reading_state(lib.c(), a)->value().status, ReadingStatus::finished);
    auto missing = mark_reading_now(lib.h, 999, ReadingStatus::reading, false, 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::book_not_found);
    // Book a exists and could be written a moment ago, so the refusal below is due to the
    // read-only state alone.
    switch_to_read_only(lib.h, "test");
    auto ro = mark_reading_now(lib.h, a, ReadingStatus::reading, false, 0);
    ASSERT_FALSE(ro);
    EXPECT_EQ(ro.error().kind, ErrorKind::read_only);
}
