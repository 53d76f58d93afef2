/*
 * Checks the read side of tidying: which books each author and tag is linked to, and the small
 * readers that turn statement rows into structs. The link maps are built for one kind of book at a
 * time and list a book once per name. The reader tests cover a NULL column, an index with a
 * starting offset and a query that cannot be run as given.
 */
#include "QueryFixture.h"

#include "library/TidyLinks.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

TEST(TidyLinks, LinksByKindOnceEach)
{
    Shelf lib;
    BookMeta m = meta_of("A", { "Ann" }, { "t" });
    m.authors.push_back({ "Ann", PersonRole::translator, std::nullopt });
    int64_t a = lib.add(m);
    m = meta_of("C", { "Ann" }, { "comic-only" });
    m.kind = BookKind::comic;
    int64_t c = lib.add(m);
    LinkContext ctx { lib.c(), std::nullopt };
    auto books = *name_book_links(ctx, BookKind::book);
    const int64_t ann = lib.id_of("authors", "Ann");
    EXPECT_EQ(books.authors[ann], std::vector<int64_t> { a }) << "two roles, one entry";
    EXPECT_EQ(books.tags.count(lib.id_of("tags", "comic-only")), 0u);
    auto comics = *name_book_links(ctx, BookKind::comic);
    EXPECT_EQ(comics.authors[ann], std::vector<int64_t> { c });
    // With false here the kinds are not told apart: each book counts as a book, so Ann gets both a
    // and c, and asking for comics finds nothing.
    LinkContext old { lib.c(), false };
    EXPECT_TRUE(name_book_links(old, BookKind::comic)->authors.empty());
    EXPECT_EQ(name_book_links(old, BookKind::book)->authors[ann], (std::vector<int64_t> { a, c }));
}

TEST(TidyLinks, Readers)
{
    Shelf lib;
    int64_t a = lib.add("A", { "Ann" });
    // Clears the key so that the reader has to return an empty optional for a NULL column.
    lib.exec("UPDATE books SET match_key = NULL WHERE id = " + std::to_string(a));
    auto st = std::move(lib.c().prepare("SELECT id, title, match_key FROM books")).value();
    auto books = *read_tidy_zerez(st);
    ASSERT_EQ(books.size(), 1u);
    EXPECT_FALSE(books[0].match_key);
    // Positions start at the given offset, so the first row gets 5 and not 0.
    EXPECT_EQ(index_zerez_by_id(books, 5).at(a), 5u);
    auto pairs = *read_pairs(lib.c(), "SELECT id, title FROM books");
    EXPECT_EQ(pairs, (std::vector<PairRow> { { a, std::string("A") } }));
    // Nothing can bind ?1 through this call. SQLite would read it as NULL and find no rows, so an
    // error is the only sign of the mistake.
    auto with_param = read_pairs(lib.c(), "SELECT id, title FROM books WHERE id = ?1");
    ASSERT_FALSE(with_param);
    EXPECT_EQ(with_param.error().kind, ErrorKind::internal);
    auto names = std::move(lib.c().prepare("SELECT id, name FROM authors")).value();
    EXPECT_EQ(*read_name_rows(names), (std::vector<NameRow> { { lib.id_of("authors", "Ann"), "Ann" } }));
}
