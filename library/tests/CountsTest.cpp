/*
 * Compares the library's counts and id selections with known contents, or with plain SQL over the
 * same tables. It covers totals that are worked out rather than counted, totals that a reader
 * connection remembers between transactions, selections resolved to ordered ids, and statements
 * adapted to a library whose schema lacks kinds. Each test builds its own shelf, and the steps
 * inside a test build on one another, so the expected numbers depend on their order.
 */
#include "QueryFixture.h"

#include "library/Counts.h"
#include "library/Library.h"

#include <gtest/gtest.h>

#include <functional>

using namespace library;
using namespace library::test;

TEST(CountZerez, CountsWhatTheQueryMatches)
{
    Shelf lib;
    lib.add("A"), lib.add("B");
    int64_t t = lib.add("T");
    lib.trash(t);
    auto s = lib.sc();
    BookQuery q;
    EXPECT_EQ(*count_zerez(s, q), 2);
    // Blanks alone count as no search, so the total stays at 2.
    q.search = "   ";
    EXPECT_EQ(*count_zerez(s, q), 2);
    // An "any" filter without alternatives matches nothing, which is different from having no
    // filter.
    q.filters = { Filter::any({}) };
    EXPECT_EQ(*count_zerez(s, q), 0);
    BookQuery trash;
    trash.trash = true;
    EXPECT_EQ(*count_zerez(s, trash), 1);
    EXPECT_EQ(*count_live_zerez_of_kind(lib.c(), "book"), 2);
    EXPECT_EQ(*count_trashed_zerez_of_kind(lib.c(), "book"), 1);
    EXPECT_EQ(*count_live_zerez_of_kind(lib.c(), "comic"), 0);
}

// The books' total is taken as the rest of the table; it must agree with
// counting them one by one whatever mix of comics and trashed books is there.
TEST(CountZerez, BookTotalsAgreeWithCountingEachBook)
{
    Shelf lib;
    std::vector<int64_t> ids;
    for (int i = 0; i < 9; ++i)
        ids.push_back(lib.add("Book " + std::to_string(i)));
    // The ASSERT leaves only this lambda when it fails; the test itself goes on.
    auto set_kind = [&](int64_t id) {
        ASSERT_TRUE(lib.c().exec("UPDATE books SET kind = 'comic' WHERE id = " + std::to_string(id)));
    };
    auto s = lib.sc();
    // The reference value comes from the table itself, past the functions under test. It keeps one
    // optional layer, hence the extra * where two of these counts are added.
    auto one_by_one = [&](const char* kind, bool trashed) {
        return *sql::query_i64(lib.c(),
            std::string("SELECT count(*) FROM books WHERE kind = '") + kind + "' AND trashed_at IS " + (trashed ? "NOT NULL" : "NULL"));
    };
    // Steps: comics live and trashed, books trashed, everything trashed.
    const std::vector<std::function<void()>> steps = { [] {}, [&] { set_kind(ids[0]), set_kind(ids[1]); },
        [&] { lib.trash(ids[1]); }, [&] { lib.trash(ids[2]), lib.trash(ids[3]); },
        [&] {
            for (int64_t id : ids)
                lib.trash(id);
        } };
    // The steps pile up in one library. Live books go 9, 7, 7, 5, 0 and live comics 0, 2, 1, 1, 0,
    // so each total is checked both when its own kind changes and when only the other does.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i]();
        BookQuery books;
        BookQuery comics;
        comics.kind = BookKind::comic;
        EXPECT_EQ(*count_zerez(s, books), one_by_one("book", false)) << "step " << i;
        EXPECT_EQ(*count_live_zerez_of_kind(lib.c(), "book"), one_by_one("book", false)) << "step " << i;
        EXPECT_EQ(*count_all_live_zerez(lib.c()), *one_by_one("book", false) + *one_by_one("comic", false)) << "step " << i;
        EXPECT_EQ(*count_zerez(s, comics), one_by_one("comic", false)) << "step " << i;
        BookQuery searched;
        // The comics are titled "Book ..." too, so the search alone would find them; the kind must
        // still narrow the result.
        searched.search = "book";
        EXPECT_EQ(*count_zerez(s, searched), one_by_one("book", false)) << "step " << i;
    }
}

// A reader keeps a total between windows, but never past a commit made by
// another connection, and never for another query.
TEST(CountZerez, RememberedTotalsFollowOtherConnectionsCommits)
{
    Shelf lib;
    lib.add("Alpha");
    const int64_t beta = lib.add("Beta");
    auto reader = borrow_reader(lib.h);
    ASSERT_TRUE(reader);
    auto s = schema_conn(lib.h, **reader);
    // Each count gets its own read transaction, because a transaction held open would go on seeing
    // the old snapshot and hide later commits. A failed count becomes -1, which matches no
    // expected total.
    auto count = [&](const BookQuery& q) {
        EXPECT_TRUE((*reader)->exec("BEGIN DEFERRED"));
        auto n = count_zerez_remembered(s, q);
        EXPECT_TRUE((*reader)->exec("COMMIT"));
        return n ? *n : -1;
    };
    BookQuery all;
    BookQuery alpha;
    alpha.search = "alpha";
    BookQuery comics;
    comics.kind = BookKind::comic;
    EXPECT_EQ(count(all), 2);
    // Nothing was committed since the first call, so a remembered total may answer here. The
    // searches that follow must not be given that total.
    EXPECT_EQ(count(all), 2);
    EXPECT_EQ(count(alpha), 1);
    EXPECT_EQ(count(comics), 0);
    // "Alphabet" also matches "alpha", so this one commit makes both remembered totals stale: 2
    // becomes 3 and 1 becomes 2.
    lib.add("Alphabet");
    EXPECT_EQ(count(all), 3);
    EXPECT_EQ(count(alpha), 2);
    lib.trash(beta);
    EXPECT_EQ(count(all), 2);
    BookQuery trash;
    trash.trash = true;
    EXPECT_EQ(count(trash), 1);
}

TEST(QueryBookIds, SelectionsKeepTheQuerysOrder)
{
    Shelf lib;
    int64_t a = lib.add(meta_of("A"), "2024-01-01T00:00:00.000Z");
    int64_t b = lib.add(meta_of("B"), "2024-01-02T00:00:00.000Z");
    int64_t c = lib.add(meta_of("C"), "2024-01-03T00:00:00.000Z");
    int64_t t = lib.add(meta_of("T"), "2024-01-04T00:00:00.000Z");
    lib.trash(t);
    auto s = lib.sc();
    BookSelection sel;
    sel.query.sort = BookSort::added;
    // The ids come in mixed order and c comes twice; the result has c once and follows the query's
    // sort, not this list.
    sel.include = { a, c, t, b, c, 99 };
    EXPECT_EQ(*query_book_ids(s, sel), (std::vector<int64_t> { c, b, a })) << "newest first, trashed and unknown left out";
    // With nothing included and "all" unset, the selection is empty; it does not fall back to the
    // whole query.
    sel.include.clear();
    EXPECT_TRUE(query_book_ids(s, sel)->empty());
    // Now the query's own matches are the start and the empty include list no longer limits them:
    // c, b, a without b leaves c, a.
    sel.all = true;
    sel.exclude = { b };
    EXPECT_EQ(*query_book_ids(s, sel), (std::vector<int64_t> { c, a }));
    sel.exclude = { a, b, c };
    EXPECT_TRUE(query_book_ids(s, sel)->empty());
}

TEST(StatementRunners, AdaptToLibrariesWithoutKinds)
{
    Shelf lib;
    int64_t a = lib.add("A");
    lib.file(a, "epub");
    lib.file(a, "epub");
    lib.file(a, "pdf");
    // SQLite refuses a statement whose INDEXED BY index is missing, so a runner cannot pass such
    // text unchanged to a library without that index. ?1 is the kind.
    const char* formats = "SELECT f.format, count(DISTINCT f.book_id) FROM files f\n"
                          "     JOIN books b INDEXED BY zerez_live_kind ON b.kind = ?1 AND b.id = f.book_id AND b.trashed_at IS NULL\n"
                          "     GROUP BY f.format ORDER BY f.format";
    auto s = lib.sc();
    EXPECT_EQ(*named_counts_for_kind(s, formats, BookKind::book), (std::vector<NameCount> { { "epub", 1 }, { "pdf", 1 } }));
    EXPECT_TRUE(named_counts_for_kind(s, formats, BookKind::comic)->empty());
    // The connection is the same, but it is described as having no schema features. Comics must
    // then come out empty, while books are still counted.
    SchemaFeatures none;
    SchemaConn old(lib.c(), &none);
    EXPECT_TRUE(named_counts_for_kind(old, formats, BookKind::comic)->empty());
    EXPECT_EQ(named_counts_for_kind(old, formats, BookKind::book)->size(), 2u);
    const char* live = "SELECT count(*) FROM books b INDEXED BY zerez_live_kind WHERE b.trashed_at IS NULL AND b.kind = ?1";
    EXPECT_EQ(*facet_count(s, live, BookKind::book), 1);
    EXPECT_EQ(*facet_count(old, live, BookKind::book), 1);
    // SQLite by itself reads an unbound ?1 as NULL, which would give a count of 0. The runner has
    // to report an internal error instead of that plausible number.
    auto wrong = count_scalar(s, "SELECT count(*) FROM books WHERE id = ?1");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, ErrorKind::internal);
}
