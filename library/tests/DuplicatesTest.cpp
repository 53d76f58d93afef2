/*
 * Checks how books are gathered into duplicate groups by shared file, ISBN, or title and author.
 * Candidate groups are joined through common members, smallest id as root, and the resulting
 * groups are then capped, ordered and given their member details. Pairs marked as not duplicates
 * and trashed books affect which groups remain. The number of books in groups is also computed by
 * a separate function, which must agree with the list's total.
 */
#include "QueryFixture.h"

#include "library/Duplicates.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

namespace {

struct Dupes : Shelf {
    // The pair is stored with the smaller id first, whatever the order of the arguments, so the
    // two orders name the same row.
    void not_dup(int64_t a, int64_t b)
    {
        exec("INSERT INTO not_duplicates(book_a, book_b, created_at) VALUES (" + std::to_string(std::min(a, b)) + ", "
            + std::to_string(std::max(a, b)) + ", 'now')");
    }
    void isbn(int64_t book, const std::string& v)
    {
        exec("INSERT INTO identifiers(book_id, type, value) VALUES (" + std::to_string(book) + ", 'isbn', '" + v + "')");
    }
    // Throws on an error because a function that returns a value cannot use the ASSERT macros; the
    // test then fails with the error's text.
    DuplicateList list(BookKind kind = BookKind::book)
    {
        auto s = sc();
        auto r = group_duplicates(s, kind);
        if (!r)
            throw std::runtime_error(display_library_error(r.error()));
        return std::move(r).value();
    }
    uint64_t count(BookKind kind = BookKind::book)
    {
        auto s = sc();
        return *count_duplicate_zerez(s, kind);
    }
};

// Keeps the members' order, so comparing the result checks the order as well as the set.
std::vector<int64_t> ids_of(const DuplicateGroup& g)
{
    std::vector<int64_t> out;
    for (const auto& m : g.members)
        out.push_back(m.row.id);
    return out;
}

} // namespace

TEST(Duplicates, ReasonsOfGroups)
{
    Dupes lib;
    int64_t a = lib.add("A"), b = lib.add("B");
    // These two share a file and an ISBN. The file is the reason that the group reports.
    lib.file(a, "epub", "same");
    lib.file(b, "epub", "same");
    lib.isbn(a, "1");
    lib.isbn(b, "1");
    // c-d share a file, d-e an ISBN, nothing between c and e.
    int64_t c = lib.add("C"), d = lib.add("D"), e = lib.add("E");
    lib.file(c, "epub", "cd");
    lib.file(d, "epub", "cd");
    lib.isbn(d, "2");
    lib.isbn(e, "2");
    // No file or ISBN links these two, only the equal title and author.
    int64_t f = lib.add("Same", { "Ann" }), g = lib.add("Same", { "Ann" });
    DuplicateList l = lib.list();
    ASSERT_EQ(l.groups.size(), 3u);
    EXPECT_EQ(l.total_groups, 3u);
    // Groups of 2, 3 and 2 books.
    EXPECT_EQ(l.total_zerez, 7u);
    EXPECT_EQ(l.dismissed_groups, 0u);
    // By largest id, highest first.
    EXPECT_EQ(ids_of(l.groups[0]), (std::vector<int64_t> { f, g }));
    EXPECT_EQ(l.groups[0].reason, DuplicateReason::title_author);
    EXPECT_EQ(ids_of(l.groups[1]), (std::vector<int64_t> { c, d, e }));
    EXPECT_EQ(l.groups[1].reason, DuplicateReason::title_author) << "c and e are joined only through d";
    EXPECT_EQ(ids_of(l.groups[2]), (std::vector<int64_t> { a, b }));
    EXPECT_EQ(l.groups[2].reason, DuplicateReason::same_file);
    EXPECT_EQ(lib.count(), 7u);
    EXPECT_TRUE(lib.list(BookKind::comic).groups.empty());
}

TEST(Duplicates, DismissedPairs)
{
    Dupes lib;
    int64_t a = lib.add("A"), b = lib.add("B"), c = lib.add("C");
    for (int64_t id : { a, b, c })
        lib.file(id, "epub", "three");
    // Dismissing a-b does not split the group, as both are still joined to c. The shared file no
    // longer links every pair though, so the reason falls back to title_author.
    lib.not_dup(a, b);
    DuplicateList l = lib.list();
    ASSERT_EQ(l.groups.size(), 1u);
    EXPECT_EQ(ids_of(l.groups[0]), (std::vector<int64_t> { a, b, c }));
    EXPECT_EQ(l.groups[0].reason, DuplicateReason::title_author);
    EXPECT_EQ(l.dismissed_groups, 1u);
    EXPECT_EQ(lib.count(), 3u);

    int64_t x = lib.add("X"), y = lib.add("Y");
    lib.file(x, "epub", "two");
    lib.file(y, "epub", "two");
    lib.not_dup(x, y);
    // This takes a out of its group and leaves b and c, the only two books still counted, since
    // x-y is dismissed as a whole.
    lib.trash(a);
    l = lib.list();
    EXPECT_EQ(l.groups.size(), 1u) << "b and c only";
    EXPECT_EQ(l.dismissed_groups, 1u) << "a is trashed, so only x-y is a dismissed pair among candidates";
    EXPECT_EQ(lib.count(), 2u);
    auto s = lib.sc();
    // This list is built from the dismissed pairs, so unlike the duplicate groups it still shows
    // the trashed a.
    auto dismissed = *group_dismissed_pairs(s, BookKind::book);
    ASSERT_EQ(dismissed.size(), 2u);
    EXPECT_EQ(ids_of(dismissed[0]), (std::vector<int64_t> { a, b })) << "a trashed member is listed";
    EXPECT_EQ(ids_of(dismissed[1]), (std::vector<int64_t> { x, y }));
}

TEST(Duplicates, CandidateGroupsAboveFiftyAreDropped)
{
    Dupes lib;
    lib.exec("BEGIN");
    // Fifty books share one ISBN and the last has one of its own. The next loop gives 51 books the
    // same ISBN, one more than a candidate group may have, so only the first fifty come back.
    for (int i = 0; i < 51; ++i)
        lib.isbn(lib.add("B" + std::to_string(i)), i < 50 ? "fifty" : "one-more");
    for (int i = 0; i < 51; ++i)
        lib.isbn(lib.add("C" + std::to_string(i)), "fifty-one");
    lib.exec("COMMIT");
    auto s = lib.sc();
    auto cand = *load_duplicate_candidates(s, BookKind::book);
    ASSERT_EQ(cand.size(), 1u);
    EXPECT_EQ(cand[0].ids.size(), 50u);
    EXPECT_EQ(cand[0].reason, DuplicateReason::isbn);
}

TEST(Duplicates, RootsAreSmallestIds)
{
    ParentMap p;
    // The roots move as groups merge: 9 goes under 7, both go under 3, and joining 9 with 5 then
    // brings 5 under 3 as well.
    join_group(p, 9, 7);
    join_group(p, 7, 3);
    join_group(p, 9, 5);
    for (int64_t id : { 3, 5, 7, 9 })
        EXPECT_EQ(find_group_root(p, id), 3);
    // A long chain is walked without recursion.
    ParentMap chain;
    // Every entry points to the id just below it, so the walk from the top passes a million links;
    // recursion that deep could exhaust the stack.
    for (int64_t i = 1000000; i > 0; --i)
        chain[i] = i - 1;
    chain[0] = 0;
    EXPECT_EQ(find_group_root(chain, 1000000), 0);
    // The lookup also shortens the path: the entry now points straight at the root.
    EXPECT_EQ(chain[1000000], 0);
}

TEST(Duplicates, ThousandGroupCap)
{
    Dupes lib;
    lib.exec("BEGIN");
    // In a fresh library pair i gets the ids 2i+1 and 2i+2, so the last pair is 2001 and 2002. The
    // totals count all 1001 pairs, while the list keeps the 1000 with the highest ids and ends
    // with 3 and 4.
    for (int i = 0; i < 1001; ++i) {
        int64_t a = lib.add("P" + std::to_string(i)), b = lib.add("Q" + std::to_string(i));
        lib.isbn(a, std::to_string(i));
        lib.isbn(b, std::to_string(i));
    }
    lib.exec("COMMIT");
    DuplicateList l = lib.list();
    EXPECT_EQ(l.total_groups, 1001u);
    EXPECT_EQ(l.total_zerez, 2002u);
    ASSERT_EQ(l.groups.size(), 1000u);
    EXPECT_EQ(l.groups.front().members.back().row.id, 2002);
    EXPECT_EQ(l.groups.back().members.back().row.id, 4) << "the group of the two lowest ids is dropped";
}

TEST(Duplicates, MemberDetails)
{
    Dupes lib;
    int64_t a = lib.add(meta_of("A"), "2024-02-01T00:00:00.000Z");
    int64_t b = lib.add(meta_of("B"), "2024-01-01T00:00:00.000Z");
    int64_t c = lib.add(meta_of("C"), "2024-01-01T00:00:00.000Z");
    int64_t fa = lib.file(a, "epub", "x", false, std::nullopt, std::string("D:\\Incoming\\Book.epub"));
    // This file and the next name fa as their source, so they are reported as derived formats,
    // sorted by name and not by the order in which they were added.
    lib.file(a, "kepub", "ka", false, fa);
    lib.file(a, "azw3", "aa", false, fa);
    lib.file(b, "epub", "x");
    lib.file(b, "pdf", "bp", false, std::nullopt, std::string("/Book.pdf"));
    lib.file(c, "epub", "x", false, std::nullopt, std::string("Book.epub"));
    lib.exec("INSERT INTO calibre_zerez(library_key, calibre_uuid, book_id, migrated_at) VALUES ('k', 'u', " + std::to_string(c)
        + ", 'now')");
    auto s = lib.sc();
    // The candidates are handed in directly, without the loading step. Id 999 has no book and
    // drops out, leaving three members.
    auto groups = find_duplicate_groups(s, { { DuplicateReason::same_file, { a, b, c, 999 } } });
    ASSERT_TRUE(groups) << display_library_error(groups.error());
    ASSERT_EQ(groups->size(), 1u);
    const auto& m = (*groups)[0].members;
    ASSERT_EQ(m.size(), 3u);
    // b and c were added at the same moment, so the id decides between them.
    EXPECT_EQ(m[0].row.id, b) << "by added_at, then id";
    EXPECT_EQ(m[1].row.id, c);
    EXPECT_EQ(m[2].row.id, a);
    EXPECT_EQ(m[2].derived, (std::vector<std::string> { "azw3", "kepub" }));
    EXPECT_EQ(m[2].source, std::optional<std::string>("D:\\Incoming"));
    EXPECT_EQ(m[0].source, std::optional<std::string>("")) << "the second original file has the origin";
    EXPECT_FALSE(m[1].source);
    EXPECT_TRUE(m[1].calibre);
    EXPECT_FALSE(m[0].calibre);
}

TEST(Duplicates, OriginFolders)
{
    // The path is cut at its last separator, whichever of the two kinds it is: "a/b\\c.epub" gives
    // "a/b". A file directly under the root gives an empty folder, which is not the same as the
    // missing value for a bare name.
    EXPECT_EQ(origin_folder("D:\\Incoming\\Book.epub"), std::optional<std::string>("D:\\Incoming"));
    EXPECT_EQ(origin_folder("/home/a/b.epub"), std::optional<std::string>("/home/a"));
    EXPECT_EQ(origin_folder("/Book.epub"), std::optional<std::string>(""));
    EXPECT_EQ(origin_folder("a/b\\c.epub"), std::optional<std::string>("a/b"));
    EXPECT_FALSE(origin_folder("Book.epub"));
}

TEST(Duplicates, CountIsTheBooksInGroups)
{
    Dupes lib;
    // A shared file on a live book, a trashed one, a comic and twice on one book.
    const int64_t a = lib.add("A"), b = lib.add("B"), gone = lib.add("Gone");
    BookMeta m = meta_of("Comic", { "Bo" });
    m.kind = BookKind::comic;
    // Equal title and author give both comics the same match key, so they form a group of their
    // own kind.
    const int64_t comic = lib.add(m), comic2 = lib.add(m);
    // Only a is both live and a book here, and it holds the file twice, so this file joins no two
    // books.
    for (int64_t id : { a, a, gone, comic })
        lib.file(id, "epub", "same");
    lib.trash(gone);
    // An ISBN on two live books and a trashed one; a match key on two live books, one pair dismissed.
    const int64_t c = lib.add("C"), d = lib.add("D");
    lib.isbn(c, "1");
    lib.isbn(d, "1");
    lib.isbn(gone, "1");
    const int64_t e = lib.add("Twin", { "Ann" }), f = lib.add("Twin", { "Ann" }), g = lib.add("Twin", { "Ann" });
    // Both e and f are still paired with g, so all three stay in one group.
    lib.not_dup(e, f);
    // A file shared by more books than a candidate group keeps.
    for (int i = 0; i < 51; ++i)
        lib.file(lib.add("Many " + std::to_string(i)), "pdf", "many");
    lib.file(b, "pdf", "lone");
    (void)comic2;
    // The count and the list reach this number by different ways, so each case above that one of
    // them treated differently would show up here.
    for (auto kind : { BookKind::book, BookKind::comic })
        EXPECT_EQ(lib.count(kind), lib.list(kind).total_zerez) << kind_word(kind);
    EXPECT_EQ(lib.count(), 5u) << "c, d by ISBN; e, f, g by match key; a's own two files are one book";
    EXPECT_EQ(lib.count(BookKind::comic), 2u) << "the comics share a match key";
    // The count must also work when this index is gone, and give the same number.
    lib.exec("DROP INDEX zerez_match_kind");
    EXPECT_EQ(lib.count(), 5u) << "without the live match key index";
    (void)g;
}
