/*
 * Checks that counting books by rules agrees with listing them, and that the facet counts agree
 * with both the rules and a second way of reading them. A shared library of rated books gives the
 * rule tests a known answer for each query, which is then listed and counted through separate code
 * paths. The tests also drop or replace indexes and hide schema features, since the counters
 * choose their way of reading by these and the numbers must not change with the choice.
 */
#include "QueryFixture.h"

#include "library/BookList.h"
#include "library/BookSets.h"
#include "library/Counts.h"
#include "library/Facets.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace library;
using namespace library::test;

namespace {

// Unwraps a result or throws its message, which gtest reports as a failure of the running test.
// Unlike a fatal assertion it can be used inside an expression, a lambda or a function that
// returns a value.
template <class T>
T must_have(LibResult<T> r)
{
    if (!r)
        throw std::runtime_error(display_library_error(r.error()));
    return std::move(r).value();
}

// Books rated none, 1, 5, 6 and 10, in every reading state, one of them
// trashed and one a comic, all sharing one author and tag.
struct Rated : Shelf {
    // The ids rise in the order the constructor adds the books, which lets the tests write
    // expected lists in this order and compare them with sorted results.
    int64_t none, one, five, six, ten, trashed, comic;
    int64_t author = 0, tag = 0;

    Rated()
    {
        auto rated = [&](const std::string& title, std::optional<uint8_t> r, BookKind kind = BookKind::book) {
            BookMeta m = meta_of(title, { "Ann Lee" }, { "x" });
            m.rating = r;
            m.kind = kind;
            return add(m);
        };
        // This book gets no reading state below, so it stands for books without a row there, while
        // the next one has a row that says unread. Both must count as unread.
        none = rated("None", std::nullopt);
        one = rated("One", 1);
        five = rated("Five", 5);
        six = rated("Six", 6);
        ten = rated("Ten", 10);
        trashed = rated("Trashed", 10);
        comic = rated("Comic", 10, BookKind::comic);
        // The trashed book keeps a rating of 10, the shared author and tag and a finished state,
        // so it would match many of the rules if a counter forgot to leave out the Trash. The
        // comic does the same for the kind.
        trash(trashed);
        status(one, "unread");
        status(five, "reading");
        status(six, "finished");
        status(ten, "set_aside");
        status(trashed, "finished");
        status(comic, "finished");
        author = id_of("authors", "Ann Lee");
        tag = id_of("tags", "x");
    }

    // Asks for the largest window from the start and sorts the ids, so that the comparison is
    // about which books match and not about the order of the list.
    std::vector<int64_t> listed(const BookQuery& q)
    {
        auto s = sc();
        auto v = must_have(query_book_window(s, q, 0, MAX_WINDOW));
        std::sort(v.begin(), v.end());
        return v;
    }
    // The live set, the counter and the query must be given the same kind, so all three take it
    // from the query. The set is read afresh on each call and so sees what a test changed just
    // before.
    int64_t counted(const BookQuery& q)
    {
        auto s = sc();
        const LiveSet live = must_have(LiveSet::read(s, q.kind));
        RuleCounter counter(s, q.kind, live);
        return must_have(counter.count(q));
    }
};

BookQuery rules(std::vector<Filter> f, BookKind kind = BookKind::book)
{
    BookQuery q;
    q.kind = kind;
    q.filters = std::move(f);
    return q;
}

} // namespace

TEST(RuleCounter, CountsWhatTheListShows)
{
    Rated lib;
    const Filter at_least_6 = Filter::rating_at_least(6);
    const Filter unread = Filter::of_status(ReadingStatus::unread);
    const Filter finished = Filter::of_status(ReadingStatus::finished);
    struct Case {
        const char* name;
        BookQuery query;
        std::vector<int64_t> expected;
    };
    // Negation is taken over the live books, not over the rows a rule looked at. "Not rated 6"
    // therefore includes the book without a rating, though a plain SQL NOT over a NULL comparison
    // would drop it. In the nested case the inner rule matches ratings 6 and 10 and the two unread
    // books, its negation leaves the book rated 5, and the unknown author 999 adds nothing.
    const std::vector<Case> cases = {
        { "rating 0 means rated", rules({ Filter::rating_at_least(0) }), { lib.one, lib.five, lib.six, lib.ten } },
        { "rating 1", rules({ Filter::rating_at_least(1) }), { lib.one, lib.five, lib.six, lib.ten } },
        { "rating at the boundary", rules({ at_least_6 }), { lib.six, lib.ten } },
        { "rating 10", rules({ Filter::rating_at_least(10) }), { lib.ten } },
        { "rating above the scale", rules({ Filter::rating_at_least(11) }), {} },
        { "not rated 6", rules({ Filter::not_(at_least_6) }), { lib.none, lib.one, lib.five } },
        { "unread holds unread rows and books without a state", rules({ unread }), { lib.none, lib.one } },
        { "not unread", rules({ Filter::not_(unread) }), { lib.five, lib.six, lib.ten } },
        { "finished leaves out trashed and comic", rules({ finished }), { lib.six } },
        { "set aside", rules({ Filter::of_status(ReadingStatus::set_aside) }), { lib.ten } },
        { "all of two rules", rules({ finished, at_least_6 }), { lib.six } },
        { "any of two statuses", rules({ Filter::any({ finished, Filter::of_status(ReadingStatus::reading) }) }), { lib.five, lib.six } },
        { "any of a list and a row term", rules({ Filter::any({ finished, Filter::rating_at_least(10) }) }), { lib.six, lib.ten } },
        { "not of any", rules({ Filter::not_(Filter::any({ finished, unread })) }), { lib.five, lib.ten } },
        { "any inside not inside any",
            rules({ Filter::any({ Filter::not_(Filter::any({ at_least_6, unread })), Filter::row(FilterKind::author, 999) }) }),
            { lib.five } },
        { "author shared with trashed and comic", rules({ Filter::row(FilterKind::author, lib.author) }),
            { lib.none, lib.one, lib.five, lib.six, lib.ten } },
        { "comics by status", rules({ finished }, BookKind::comic), { lib.comic } },
        { "comics by rating", rules({ Filter::rating_at_least(10) }, BookKind::comic), { lib.comic } },
        { "comics not finished", rules({ Filter::not_(finished) }, BookKind::comic), {} },
    };
    for (const auto& c : cases) {
        // Listing and counting are each held against the written answer, not just against one
        // another, so an error shared by both still shows.
        EXPECT_EQ(lib.listed(c.query), c.expected) << c.name;
        EXPECT_EQ(lib.counted(c.query), static_cast<int64_t>(c.expected.size())) << c.name;
    }
}

// The missing-cover books are read from the books without a cover or from
// those with one, whichever list is shorter; the count is the same either way,
// and books of the Trash or the other kind with a cover count for nothing.
TEST(RuleCounter, MissingCoverCountsAlikeWhicheverWayTheLibraryLeans)
{
    Rated lib;
    const BookQuery q = rules({ Filter::lacking(MissingField::cover) });
    const BookQuery not_q = rules({ Filter::not_(Filter::lacking(MissingField::cover)) });
    // The sets move the balance between covered and uncovered books: none covered, all five live
    // books, the same with the trashed book and the comic, one live book, just the two outsiders,
    // and three of five with the comic. For the last, the rule must count 2 books, its negation 3,
    // and the comics without a cover 0.
    const std::vector<std::vector<int64_t>> covered = { {}, { lib.none, lib.one, lib.five, lib.six, lib.ten },
        { lib.none, lib.one, lib.five, lib.six, lib.ten, lib.trashed, lib.comic }, { lib.five }, { lib.trashed, lib.comic },
        { lib.one, lib.five, lib.six, lib.comic } };
    for (const auto& ids : covered) {
        // Covers are cleared before each set, otherwise those of an earlier pass would add up.
        lib.exec("UPDATE books SET cover = NULL");
        for (int64_t id : ids)
            lib.exec("UPDATE books SET cover = 'cover-" + std::to_string(id) + "' WHERE id = " + std::to_string(id));
        const std::vector<int64_t> listed = lib.listed(q);
        EXPECT_EQ(lib.counted(q), static_cast<int64_t>(listed.size())) << ::testing::PrintToString(ids);
        // Five live books are of the book kind, so the rule and its negation must add up to 5.
        EXPECT_EQ(lib.counted(not_q), 5 - static_cast<int64_t>(listed.size())) << ::testing::PrintToString(ids);
        EXPECT_EQ(lib.counted(rules({ Filter::lacking(MissingField::cover) }, BookKind::comic)),
            std::count(ids.begin(), ids.end(), lib.comic) ? 0 : 1);
    }
    lib.exec("UPDATE books SET cover = NULL");
    lib.exec("DROP INDEX zerez_cover");
    EXPECT_EQ(lib.counted(q), 5) << "without the index of covers, the books without one are read alone";
}

TEST(RuleCounter, SpreadIdsAndLibrariesWithoutKinds)
{
    // SQLite gives the next automatic id as one above the stored sequence value, here 2 to the
    // power of 40, plus 1. The gap to the first books makes the span of ids far larger than their
    // number.
    Rated lib;
    // A book far above the others: the set falls back to ranks.
    lib.exec("UPDATE sqlite_sequence SET seq = 1099511627776 WHERE name = 'books'");
    BookMeta m = meta_of("Far", { "Ann Lee" });
    m.rating = 7;
    const int64_t far = lib.add(m);
    ASSERT_GT(far, int64_t { 1 } << 40);
    const BookQuery q = rules({ Filter::rating_at_least(6) });
    EXPECT_EQ(lib.listed(q), (std::vector<int64_t> { lib.six, lib.ten, far }));
    EXPECT_EQ(lib.counted(q), 3);
    // The live books share one author, the far one included, so the negation has nothing left. A
    // book lost by the fallback for spread ids would show as a wrong count here or in the line
    // before.
    EXPECT_EQ(lib.counted(rules({ Filter::not_(Filter::row(FilterKind::author, lib.author)) })), 0);

    const LiveSet spread({ -5, 3, int64_t { 1 } << 62 });
    EXPECT_EQ(spread.size(), 3u);
    for (int64_t id : { int64_t { -5 }, int64_t { 3 }, int64_t { 1 } << 62 })
        EXPECT_TRUE(spread.contains(id)) << id;
    // The absent ids lie right beside members, below the smallest one or between two, where a
    // search by rank could land on a neighbour.
    for (int64_t id : { int64_t { -6 }, int64_t { 0 }, int64_t { 4 }, (int64_t { 1 } << 62) - 1 })
        EXPECT_FALSE(spread.contains(id)) << id;

    // No kind column: every live book is a book; no book is a comic.
    SchemaFeatures none;
    SchemaConn old(lib.c(), &none);
    for (auto kind : { BookKind::book, BookKind::comic }) {
        const LiveSet live = must_have(LiveSet::read(old, kind));
        RuleCounter counter(old, kind, live);
        // Six live books carry the tag: the five rated or unrated books and the comic. The far
        // book has no tag, so it is missing from this count though it is live.
        const int64_t want = kind == BookKind::book ? 6 : 0; // the comic too, not the trashed book
        EXPECT_EQ(must_have(counter.count(rules({ Filter::row(FilterKind::tag, lib.tag) }, kind))), want);
        EXPECT_EQ(must_have(counter.count(rules({ Filter::rating_at_least(1) }, kind))), 0) << "no rating without kinds";
        EXPECT_EQ(must_have(count_zerez(old, rules({ Filter::row(FilterKind::tag, lib.tag) }, kind))), want);
    }
}

TEST(Facets, CountsLeaveOutTrashedBooksAndTheOtherKind)
{
    // Two books reach the counts for books: "Live" and "Twice". The second has the same person as
    // author and translator and two epub files, so a count over link rows or files instead of over
    // books would come out too high.
    Shelf lib;
    BookMeta m = meta_of("Live", { "Ann Lee" }, { "x" });
    m.series = { { "S", 1.0 } };
    m.languages = { "en", "de" };
    const int64_t live = lib.add(m);
    const int64_t gone = lib.add(m);
    m.kind = BookKind::comic;
    const int64_t comic = lib.add(m);
    lib.trash(gone);
    m = meta_of("Twice");
    m.authors = { { "Ann Lee", PersonRole::author, std::nullopt }, { "Ann Lee", PersonRole::translator, std::nullopt } };
    const int64_t twice = lib.add(m);
    for (int64_t id : { live, gone, comic, twice })
        lib.file(id, "epub");
    lib.file(twice, "epub");
    lib.file(twice, "pdf");
    const int64_t shelf = lib.collection("Shelf");
    for (int64_t id : { live, gone, comic, twice })
        lib.member(shelf, id);
    const std::vector<Facet> which = { Facet::totals, Facet::authors, Facet::series, Facet::tags, Facet::collections, Facet::formats,
        Facet::languages };
    auto s = lib.sc();
    const LibraryFacets books = must_have(library_facets(s, which, BookKind::book));
    ASSERT_EQ(books.authors->size(), 1u);
    EXPECT_EQ((*books.authors)[0].count, 2) << "an author named twice on a book counts it once";
    EXPECT_EQ((*books.series)[0].count, 1);
    EXPECT_EQ((*books.tags)[0].count, 1);
    EXPECT_EQ((*books.collections)[0].count, 2);
    EXPECT_EQ(*books.formats, (std::vector<ValueCount> { { "epub", 2 }, { "pdf", 1 } }));
    EXPECT_EQ(*books.languages, (std::vector<ValueCount> { { "de", 1 }, { "en", 1 } }));
    EXPECT_EQ(books.totals->all, 2);
    // The index stays dropped for the rest of the test, so the format counts further down are also
    // read without it.
    lib.exec("DROP INDEX files_format");
    EXPECT_EQ(*must_have(library_facets(s, { Facet::formats }, BookKind::book)).formats, *books.formats) << "without the format index";

    const LibraryFacets comics = must_have(library_facets(s, which, BookKind::comic));
    EXPECT_EQ((*comics.authors)[0].count, 1);
    EXPECT_EQ(*comics.formats, (std::vector<ValueCount> { { "epub", 1 } }));
    // The comic was made a member of the shelf as well, yet the shelf is not listed for comics,
    // not even with a count of 0.
    EXPECT_TRUE(comics.collections->empty()) << "the shelf holds books";

    // The joined name statements give the same lists.
    for (auto kind : { BookKind::book, BookKind::comic }) {
        const LibraryFacets f = must_have(library_facets(s, which, kind));
        EXPECT_EQ(*f.authors, must_have(named_facet_list(s, AUTHOR_FACET_SQL, true, kind))) << kind_word(kind);
        EXPECT_EQ(*f.series, must_have(named_facet_list(s, SERIES_FACET_SQL, false, kind))) << kind_word(kind);
        EXPECT_EQ(*f.tags, must_have(named_facet_list(s, TAG_FACET_SQL, false, kind))) << kind_word(kind);
    }

    // With the kind hidden, the comic joins the two live books, which raises the authors, epubs
    // and shelf members to 3. The trashed book stays out, since that does not depend on the kind.
    SchemaFeatures none;
    SchemaConn old(lib.c(), &none);
    const LibraryFacets all = must_have(library_facets(old, which, BookKind::book));
    EXPECT_EQ(*all.authors, must_have(named_facet_list(old, AUTHOR_FACET_SQL, true, BookKind::book)));
    EXPECT_EQ((*all.authors)[0].count, 3) << "without kinds the comic is a book";
    EXPECT_EQ(*all.formats, (std::vector<ValueCount> { { "epub", 3 }, { "pdf", 1 } }));
    EXPECT_EQ((*all.collections)[0].count, 3);
}

TEST(Facets, SmartCountsAgreeWhetherOrNotOtherFacetsReadTheirLinksFirst)
{
    // Three live books give the answers below. A has an author, an isbn and German; B has just a
    // translator, two languages and a file whose format is in capitals; the third has no links and
    // no reading state. The trashed book is a copy of B's data with a matching file and state, to
    // catch counts that include it.
    Shelf lib;
    BookMeta m = meta_of("A", { "Ann" });
    m.languages = { "de" };
    m.identifiers = { { "isbn", "1" } };
    const int64_t a = lib.add(m);
    m = meta_of("B");
    m.authors = { { "Tom", PersonRole::translator, std::nullopt } };
    m.languages = { "de", "en" };
    const int64_t b = lib.add(m);
    const int64_t gone = lib.add(m);
    lib.trash(gone);
    lib.file(a, "epub");
    lib.file(b, "EPUB");
    lib.file(gone, "epub");
    lib.status(a, "reading");
    lib.status(gone, "reading");
    lib.status(b, "set_aside");
    lib.add(meta_of("Unread, with nothing"));
    const std::vector<Filter> rules = { Filter::word(FilterKind::format, "epub"), Filter::word(FilterKind::language, "de"),
        Filter::lacking(MissingField::author), Filter::lacking(MissingField::isbn), Filter::lacking(MissingField::language),
        Filter::not_(Filter::word(FilterKind::language, "en")), Filter::of_status(ReadingStatus::reading),
        Filter::of_status(ReadingStatus::unread), Filter::of_status(ReadingStatus::finished),
        Filter::not_(Filter::of_status(ReadingStatus::set_aside)) };
    std::vector<int64_t> smart;
    for (const auto& r : rules) {
        BookQuery q;
        q.filters = { r };
        smart.push_back(lib.collection("S" + std::to_string(smart.size()), smart_query_to_json(q)));
    }
    // Walks the smart collections in the order of the rules, whatever order the facet lists them
    // in. A collection missing from the facet makes the result shorter and so fails the
    // comparison, which means that one with no matching book must still be listed with 0.
    auto counts = [&](const std::vector<Facet>& which) {
        auto s = lib.sc();
        const LibraryFacets f = must_have(library_facets(s, which, BookKind::book));
        std::vector<int64_t> out;
        for (int64_t id : smart)
            for (const auto& e : *f.collections)
                if (e.id == id)
                    out.push_back(e.count);
        return out;
    };
    // In the order of the rules: the format matches A alone because "EPUB" is not "epub"; German
    // matches A and B; B and the third book lack an author, since a translator is none, and both
    // lack an isbn; the third alone lacks a language; A and the third are without English. One
    // book is reading, one unread, none finished, and two are not set aside.
    const std::vector<int64_t> want = { 1, 2, 2, 2, 1, 2, 1, 1, 0, 2 };
    EXPECT_EQ(counts({ Facet::collections }), want);
    EXPECT_EQ(counts({ Facet::collections, Facet::missing, Facet::formats, Facet::languages, Facet::authors, Facet::duplicates, Facet::totals }),
        want);
}

TEST(RuleCounter, FavouritesReadThroughTheirIndexOnlyWhenItIsTheLibrarysOwn)
{
    Rated lib;
    lib.exec("UPDATE books SET favourite = 1 WHERE id IN (" + std::to_string(lib.one) + ", " + std::to_string(lib.trashed) + ")");
    const BookQuery q = rules({ Filter::flag(FilterKind::favourite) });
    // Puts the clause straight after the table and its alias, the place where SQLite takes an
    // index hint. The values are bound because the clause has placeholders, and column 3 of each
    // plan row is the readable detail that names the index.
    auto plan = [&] {
        auto s = lib.sc();
        WhereClause w = book_query_where(s, q);
        auto st = lib.c().prepare("EXPLAIN QUERY PLAN SELECT count(*) FROM books b" + w.text);
        if (!st)
            throw std::runtime_error(st.error().message);
        if (!bind_values(*st, w.params))
            throw std::runtime_error("bind");
        std::string text;
        while (*st->step())
            text += st->text(3) + "\n";
        return text;
    };
    EXPECT_NE(plan().find("zerez_favourites_kind"), std::string::npos) << plan();
    EXPECT_EQ(lib.listed(q), std::vector<int64_t> { lib.one });
    EXPECT_EQ(lib.counted(q), 1);
    // Same name, but it now covers the books that are not favourites. SQLite refuses a statement
    // whose INDEXED BY names an index it can't use, so a hint given by name alone would make both
    // reads below fail instead of being slower.
    lib.exec("DROP INDEX zerez_favourites_kind; CREATE INDEX zerez_favourites_kind ON books(kind, id) WHERE favourite = 0");
    EXPECT_EQ(lib.listed(q), std::vector<int64_t> { lib.one }) << "an index of that name but another shape is not hinted";
    EXPECT_EQ(lib.counted(q), 1);
}
