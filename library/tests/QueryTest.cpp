/*
 * Checks how a BookQuery becomes SQL and which books it gives: the WHERE text, the order, windows
 * into the list, the use of indexes and the index hints. Most tests run on one shelf whose books
 * are chosen so that each filter takes some and leaves others. Results are checked in more than
 * one way, such as a list against a count made from sets, or a window read from the far end
 * against a forward read. Some tests pass a made-up feature set to see the SQL for a library whose
 * tables lack certain columns.
 */
#include "QueryFixture.h"

#include "library/BookList.h"
#include "library/BookQuery.h"
#include "library/BookSets.h"
#include "library/Counts.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace library;
using namespace library::test;

namespace {

// Eight live books, a comic and a trashed book, with the links each filter kind reads.
struct Library : Shelf {
    // The ids rise in the order the constructor adds the books, which the expected lists and the
    // tie checks rely on.
    int64_t dune, messiah, emma, emma2, ab, notes, saga, old;
    int64_t classic_tags = 0;

    Library()
    {
        // m is replaced by a new value for each book, so no field carries over to the next. The
        // added times are a day apart, which fixes the order by date.
        BookMeta m = meta_of("Dune", { "Frank Herbert" }, { "scifi" });
        m.languages = { "en" };
        m.identifiers = { { "isbn", "9780441013593" } };
        m.rating = 8;
        m.favourite = true;
        dune = add(m, "2024-01-01T00:00:00.000Z");
        m = meta_of("Dune Messiah", { "Frank Herbert" }, { "scifi", "classic" });
        // The same ISBN as Dune, so the two count as duplicates though their titles differ.
        m.identifiers = { { "isbn", "9780441013593" } };
        m.series = { { "Dune", 2.0 } };
        m.description = "The second book";
        messiah = add(m, "2024-01-02T00:00:00.000Z");
        m = meta_of("Emma", { "Jane Austen" }, { "classic" });
        m.languages = { "en" };
        // An empty description must count as missing, just like none at all.
        m.description = "";
        emma = add(m, "2024-01-03T00:00:00.000Z");
        // Same title, and the author written the other way round, so only the match key pairs this
        // book with the other Emma.
        emma2 = add(meta_of("Emma", { "Austen, Jane" }), "2024-01-04T00:00:00.000Z");
        ab = add(meta_of("Ab", { "Ab Cd" }), "2024-01-05T00:00:00.000Z");
        m = meta_of("Notes");
        // The only contributor is a translator, so this book still lacks an author.
        m.authors = { { "Tom Tra", PersonRole::translator, std::nullopt } };
        notes = add(m, "2024-01-06T00:00:00.000Z");
        m = meta_of("Saga", { "Brian Vaughan" });
        m.kind = BookKind::comic;
        saga = add(m, "2024-01-07T00:00:00.000Z");
        m = meta_of("Old", { "Frank Herbert" });
        m.favourite = true;
        old = add(m, "2024-01-08T00:00:00.000Z");
        // A favourite by Herbert that lies in the trash: it would show up in several results if a
        // filter forgot to look at live books only.
        trash(old);
        file(dune, "epub");
        file(messiah, "epub");
        // The row is marked missing, yet the format filter still finds the book by it.
        file(messiah, "pdf", "", true);
        file(saga, "cbz");
        exec("UPDATE books SET cover = 'c0ffee' WHERE id = " + std::to_string(emma));
        // The three states share one default opened time, so the order by last read has to settle
        // them by id. Ab has a row that says unread, while Messiah, the second Emma and Notes have
        // no row and count as unread too.
        status(dune, "finished");
        status(emma, "reading");
        status(ab, "unread");
    }

    // Reads the largest window allowed, which holds the whole shelf, in list order. A failure
    // throws, so it cannot pass for an empty result.
    std::vector<int64_t> ids(const BookQuery& q)
    {
        auto s = sc();
        auto r = query_book_window(s, q, 0, MAX_WINDOW);
        if (!r)
            throw std::runtime_error(display_library_error(r.error()));
        return *r;
    }
    // Sorted by id, so a test of which books match does not depend on the order of the list.
    std::vector<int64_t> sorted(const BookQuery& q)
    {
        auto v = ids(q);
        std::sort(v.begin(), v.end());
        return v;
    }
    // The count of the query's rules taken as sets of ids, as the overview counts them.
    int64_t counted(const BookQuery& q)
    {
        // Takes a second way to the answer: it reads the live ids of the kind first and then
        // counts the rules against them, without the window query.
        auto s = sc();
        auto live = LiveSet::read(s, q.kind);
        if (!live)
            throw std::runtime_error(display_library_error(live.error()));
        RuleCounter counter(s, q.kind, *live);
        auto n = counter.count(q);
        if (!n)
            throw std::runtime_error(display_library_error(n.error()));
        return *n;
    }
};

BookQuery with(std::vector<Filter> f, std::optional<std::string> search = std::nullopt, BookKind kind = BookKind::book)
{
    BookQuery q;
    q.filters = std::move(f);
    q.search = std::move(search);
    q.kind = kind;
    return q;
}

// Wraps the filter from the inside outwards, so with 8 levels the leaf itself sits at depth 8.
// Eight negations cancel out and give the leaf's own books. Nine would give all the others, but
// the leaf is then past the limit and the whole rule gives nothing.
Filter nested(FilterKind k, int levels, Filter inner)
{
    for (int i = 0; i < levels; ++i)
        inner = k == FilterKind::not_ ? Filter::not_(std::move(inner)) : Filter::any({ std::move(inner) });
    return inner;
}

} // namespace

TEST(BookQueryWhere, FilterCasesGiveTheirBooks)
{
    Library lib;
    const int64_t herbert = lib.id_of("authors", "Frank Herbert");
    const int64_t classic = lib.id_of("tags", "classic");
    const int64_t scifi = lib.id_of("tags", "scifi");
    const int64_t dune_series = lib.id_of("series", "Dune");
    const int64_t manual = lib.collection("Picks");
    lib.member(manual, lib.dune);
    lib.member(manual, lib.emma);
    // A trashed member must stay out of live results, yet it is what the trash query at the end
    // finds through this collection.
    lib.member(manual, lib.old);
    const int64_t smart_classic = lib.collection("Classics", smart_query_to_json(with({ Filter::row(FilterKind::tag, classic) })));
    // Names the same collection twice side by side, which is no loop. The check against loops must
    // follow the current path only, or the second mention would be taken for one.
    const int64_t twice = lib.collection("Twice",
        smart_query_to_json(with({ Filter::any({ Filter::row(FilterKind::collection, smart_classic),
            Filter::row(FilterKind::collection, smart_classic) }) })));
    // Created with an empty query first, because the query has to name the id that the insert
    // gives.
    const int64_t self = lib.collection("Self", "{}");
    lib.exec("UPDATE collections SET query = '" + smart_query_to_json(with({ Filter::row(FilterKind::collection, self) }))
        + "' WHERE id = " + std::to_string(self));
    // A holds B or the scifi tag, and B holds A. From A the way goes to B and back to A, where it
    // ends without books, so the tag alone is left and gives Dune and Messiah.
    const int64_t loop_a = lib.collection("A", "{}");
    const int64_t loop_b = lib.collection("B", smart_query_to_json(with({ Filter::row(FilterKind::collection, loop_a) })));
    lib.exec("UPDATE collections SET query = '"
        + smart_query_to_json(with({ Filter::any({ Filter::row(FilterKind::collection, loop_b), Filter::row(FilterKind::tag, scifi) }) }))
        + "' WHERE id = " + std::to_string(loop_a));
    // Valid JSON that does not read as a query, as "Book" is not a kind it accepts. Such a
    // collection gives no books rather than an error or the whole shelf.
    const int64_t broken = lib.collection("Broken", "{\"kind\":\"Book\"}");
    const int64_t by_search = lib.collection("Searched", "{\"search\":\"  emma \"}");

    // Written in rising id order, as are the expected lists below, since they are compared with
    // sorted results.
    const std::vector<int64_t> live = { lib.dune, lib.messiah, lib.emma, lib.emma2, lib.ab, lib.notes };
    struct Case {
        const char* name;
        BookQuery query;
        std::vector<int64_t> expected;
    };
    // The pairs to watch are those where a rule says nothing and where it can match nothing. A
    // text rule of blanks puts no limit on the list, while an empty any matches no book, and its
    // negation matches all live ones. Searches split at blanks, and the length of each word
    // decides how it is looked up, so the cases have words of one, two and more characters.
    const std::vector<Case> cases = {
        { "no rules", with({}), live },
        { "author", with({ Filter::row(FilterKind::author, herbert) }), { lib.dune, lib.messiah } },
        { "series", with({ Filter::row(FilterKind::series, dune_series) }), { lib.messiah } },
        { "tag", with({ Filter::row(FilterKind::tag, classic) }), { lib.messiah, lib.emma } },
        { "manual collection", with({ Filter::row(FilterKind::collection, manual) }), { lib.dune, lib.emma } },
        { "unknown collection", with({ Filter::row(FilterKind::collection, 999) }), {} },
        { "format trimmed and lowered", with({ Filter::word(FilterKind::format, " PDF ") }), { lib.messiah } },
        { "language keeps case", with({ Filter::word(FilterKind::language, " en ") }), { lib.dune, lib.emma } },
        { "language case differs", with({ Filter::word(FilterKind::language, "EN") }), {} },
        { "unread", with({ Filter::of_status(ReadingStatus::unread) }), { lib.messiah, lib.emma2, lib.ab, lib.notes } },
        { "reading", with({ Filter::of_status(ReadingStatus::reading) }), { lib.emma } },
        { "finished", with({ Filter::of_status(ReadingStatus::finished) }), { lib.dune } },
        { "missing cover", with({ Filter::lacking(MissingField::cover) }), { lib.dune, lib.messiah, lib.emma2, lib.ab, lib.notes } },
        { "missing description", with({ Filter::lacking(MissingField::description) }),
            { lib.dune, lib.emma, lib.emma2, lib.ab, lib.notes } },
        { "missing series", with({ Filter::lacking(MissingField::series) }), { lib.dune, lib.emma, lib.emma2, lib.ab, lib.notes } },
        { "missing isbn", with({ Filter::lacking(MissingField::isbn) }), { lib.emma, lib.emma2, lib.ab, lib.notes } },
        { "missing author", with({ Filter::lacking(MissingField::author) }), { lib.notes } },
        { "missing language", with({ Filter::lacking(MissingField::language) }), { lib.messiah, lib.emma2, lib.ab, lib.notes } },
        { "favourite", with({ Filter::flag(FilterKind::favourite) }), { lib.dune } },
        { "min rating 0 means rated", with({ Filter::rating_at_least(0) }), { lib.dune } },
        { "min rating above", with({ Filter::rating_at_least(9) }), {} },
        { "duplicates by isbn and match key", with({ Filter::flag(FilterKind::duplicates) }),
            { lib.dune, lib.messiah, lib.emma, lib.emma2 } },
        { "any of two", with({ Filter::any({ Filter::row(FilterKind::author, herbert), Filter::row(FilterKind::tag, classic) }) }),
            { lib.dune, lib.messiah, lib.emma } },
        { "empty any", with({ Filter::any({}) }), {} },
        { "not of empty any", with({ Filter::not_(Filter::any({})) }), live },
        { "not", with({ Filter::not_(Filter::row(FilterKind::tag, scifi)) }), { lib.emma, lib.emma2, lib.ab, lib.notes } },
        { "rules all hold", with({ Filter::row(FilterKind::tag, scifi), Filter::row(FilterKind::tag, classic) }), { lib.messiah } },
        { "not nested to depth 8 keeps its leaf", with({ nested(FilterKind::not_, 8, Filter::row(FilterKind::author, herbert)) }),
            { lib.dune, lib.messiah } },
        { "not past the depth limit", with({ nested(FilterKind::not_, 9, Filter::row(FilterKind::author, herbert)) }), {} },
        { "any nested to depth 8", with({ nested(FilterKind::any, 8, Filter::row(FilterKind::author, herbert)) }),
            { lib.dune, lib.messiah } },
        { "any past the depth limit", with({ nested(FilterKind::any, 9, Filter::row(FilterKind::author, herbert)) }), {} },
        { "text rule of 3+ characters", with({ Filter::word(FilterKind::text, "dune") }), { lib.dune, lib.messiah } },
        { "text rule of 2 characters", with({ Filter::word(FilterKind::text, "Ab") }), { lib.ab } },
        { "text rule without words", with({ Filter::word(FilterKind::text, "   ") }), live },
        { "search of 1 character and a phrase", with({}, "Emma e"), { lib.emma, lib.emma2 } },
        { "search of 2 characters", with({}, "du"), { lib.dune, lib.messiah } },
        { "search of blanks", with({}, "  \t "), live },
        { "search folds accents and case", with({}, "AUSTÉN"), { lib.emma, lib.emma2 } },
        { "search with a quote", with({}, "du\"ne"), {} },
        { "search with control characters", with({}, "Du\x01ne"), { lib.dune, lib.messiah } },
        { "smart collection", with({ Filter::row(FilterKind::collection, smart_classic) }), { lib.messiah, lib.emma } },
        { "smart named twice in one any", with({ Filter::row(FilterKind::collection, twice) }), { lib.messiah, lib.emma } },
        { "smart referring to itself", with({ Filter::row(FilterKind::collection, self) }), {} },
        { "smart loop through another", with({ Filter::row(FilterKind::collection, loop_a) }), { lib.dune, lib.messiah } },
        { "smart with unreadable query", with({ Filter::row(FilterKind::collection, broken) }), {} },
        { "smart with search only", with({ Filter::row(FilterKind::collection, by_search) }), { lib.emma, lib.emma2 } },
        { "comics", with({}, std::nullopt, BookKind::comic), { lib.saga } },
        { "comics by author", with({ Filter::row(FilterKind::author, lib.id_of("authors", "Brian Vaughan")) }, std::nullopt, BookKind::comic),
            { lib.saga } },
        { "books by comic author", with({ Filter::row(FilterKind::author, lib.id_of("authors", "Brian Vaughan")) }), {} },
    };
    // Each case runs twice, as a list and as a count from sets. A rule changed in only one of the
    // two shows up here.
    for (const auto& c : cases) {
        EXPECT_EQ(lib.sorted(c.query), c.expected) << c.name;
        EXPECT_EQ(lib.counted(c.query), static_cast<int64_t>(c.expected.size())) << c.name << ", counted as sets";
    }

    // The trash flag turns the basic condition round, so only Old is left.
    BookQuery trash;
    trash.trash = true;
    EXPECT_EQ(lib.ids(trash), std::vector<int64_t> { lib.old });
    trash.filters = { Filter::flag(FilterKind::favourite) };
    EXPECT_TRUE(lib.ids(trash).empty()) << "the kind-aware favourite term takes only live books";
    trash.filters = { Filter::row(FilterKind::collection, manual) };
    EXPECT_EQ(lib.ids(trash), std::vector<int64_t> { lib.old });
}

TEST(BookQueryWhere, DeepSmartNestingStopsAtItsLimit)
{
    Library lib;
    const int64_t herbert = lib.id_of("authors", "Frank Herbert");
    // Chain of smart collections, each naming the next; the last names the author.
    std::vector<int64_t> chain;
    // The collections start empty, since each query needs the id of the next one, and point fills
    // them in afterwards.
    for (int i = 0; i < 10; ++i)
        chain.push_back(lib.collection("c" + std::to_string(i), "{}"));
    auto point = [&](int i, const Filter& f) {
        lib.exec("UPDATE collections SET query = '" + smart_query_to_json(with({ f })) + "' WHERE id = " + std::to_string(chain[i]));
    };
    for (int i = 0; i + 1 < 10; ++i)
        point(i, Filter::row(FilterKind::collection, chain[i + 1]));
    // Starting at c2, the rule for c2 has depth 0 and that for c9 depth 7, so the author comes at
    // depth 8 and still counts. Starting at c1 puts c9 at depth 8, where a collection is no longer
    // opened.
    point(9, Filter::row(FilterKind::author, herbert));
    // Collection rules at depths 0..7 expand; the author at depth 8 is still built.
    EXPECT_EQ(lib.sorted(with({ Filter::row(FilterKind::collection, chain[2]) })), (std::vector<int64_t> { lib.dune, lib.messiah }));
    // A ninth smart level gives no book.
    EXPECT_TRUE(lib.sorted(with({ Filter::row(FilterKind::collection, chain[1]) })).empty());
}

TEST(BookQueryWhere, SearchTermsAndValues)
{
    std::vector<SqlValue> params;
    // Words of three or more characters go into the full-text phrase, and shorter ones are looked
    // for in the stored text. The phrase comes first in the SQL whatever the order of the words,
    // and params must follow that order, so "river" stands before "ab".
    auto term = search_sql("ab River", params);
    ASSERT_TRUE(term);
    EXPECT_EQ(*term, "+b.id IN (SELECT rowid FROM zerez_search WHERE zerez_search MATCH ?) AND "
                     "+b.id IN (SELECT id FROM zerez_text WHERE zb_contains(?, text))");
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(std::get<std::string>(params[0]), "\"river\"");
    EXPECT_EQ(std::get<std::string>(params[1]), "ab");
    params.clear();
    // Splits into a"b"c with five characters and x" with two. Only the first goes into a quoted
    // phrase and needs doubled quotes; the second is bound as plain text and stays as it is.
    ASSERT_TRUE(search_sql("a\"b\"c x\"", params));
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(std::get<std::string>(params[0]), "\"a\"\"b\"\"c\"") << "quotes are doubled inside the phrase";
    EXPECT_EQ(std::get<std::string>(params[1]), "x\"");
    params.clear();
    // Blanks and control characters leave no word, so there is no term at all, and nothing may be
    // left in params that would shift later values.
    EXPECT_FALSE(search_sql(" \n\x02 ", params));
    EXPECT_TRUE(params.empty());
}

TEST(BookQueryWhere, KindTermFollowsTheSchema)
{
    Library lib;
    auto s = lib.sc();
    BookQuery q;
    auto w = book_query_where(s, q);
    EXPECT_EQ(w.text, " WHERE b.trashed_at IS NULL AND b.kind = ?");
    ASSERT_EQ(w.params.size(), 1u);
    EXPECT_EQ(std::get<std::string>(w.params[0]), "book");

    // With no feature set there is no kind to ask for. Books then need no term, as all rows are
    // books, while comics must give none, hence the 0, and neither binds a value.
    SchemaFeatures none;
    SchemaConn old(lib.c(), &none);
    EXPECT_EQ(book_query_where(old, q).text, " WHERE b.trashed_at IS NULL");
    q.kind = BookKind::comic;
    auto wc = book_query_where(old, q);
    EXPECT_EQ(wc.text, " WHERE b.trashed_at IS NULL AND 0");
    EXPECT_TRUE(wc.params.empty());

    // Kind is there but the features that go with it are not. The plus sign before b.kind keeps
    // SQLite from using an index for that term, and a rating rule becomes 0 because ratings cannot
    // be read.
    SchemaFeatures kind_only;
    kind_only.flags[static_cast<std::size_t>(Feature::zerez_kind)] = true;
    SchemaConn no_title_kind(lib.c(), &kind_only);
    q.kind = BookKind::book;
    EXPECT_EQ(book_query_where(no_title_kind, q).text, " WHERE b.trashed_at IS NULL AND +b.kind = ?");
    q.filters = { Filter::rating_at_least(5) };
    EXPECT_EQ(book_query_where(no_title_kind, q).text, " WHERE b.trashed_at IS NULL AND +b.kind = ? AND 0");
}

TEST(BookQueryOrder, ListsFollowTheSortIndexes)
{
    BookQuery q;
    q.sort = BookSort::last_read;
    // The first term is 0 for opened books and 1 for the others, so books never read come last.
    // Reversing flips each term, including this one and the id, which makes the reversed list the
    // exact mirror.
    EXPECT_EQ(book_query_order(q), "(b.last_read_at IS NULL), b.last_read_at DESC, b.id DESC");
    q.reverse = true;
    EXPECT_EQ(book_query_order(q), "(b.last_read_at IS NULL) DESC, b.last_read_at, b.id");
    q.sort = BookSort::rating;
    // Unrated books count as 0 and so come first when the order is reversed.
    EXPECT_EQ(book_query_order(q), "COALESCE(b.rating, 0), b.title_key DESC, b.id DESC");
    q.trash = true;
    // In the trash neither sort nor reverse matters: the latest trashed comes first.
    EXPECT_EQ(book_query_order(q), "b.trashed_at DESC, b.id DESC");

    Shelf lib;
    SchemaFeatures none;
    SchemaConn old(lib.c(), &none);
    BookQuery custom;
    custom.sort = BookSort::custom;
    custom.reverse = true;
    // Without a stored custom order the list falls back to the title, and reverse still applies to
    // it.
    EXPECT_EQ(book_query_order_for_schema(old, custom), "b.title_key DESC, b.id DESC");
}

TEST(BookQueryOrder, WindowsComeInListOrder)
{
    Library lib;
    BookQuery q;
    q.sort = BookSort::added;
    // Newest first, so the ids fall from Notes to Dune.
    EXPECT_EQ(lib.ids(q), (std::vector<int64_t> { lib.notes, lib.ab, lib.emma2, lib.emma, lib.messiah, lib.dune }));
    q.reverse = true;
    EXPECT_EQ(lib.ids(q), (std::vector<int64_t> { lib.dune, lib.messiah, lib.emma, lib.emma2, lib.ab, lib.notes }));
    q.sort = BookSort::last_read;
    q.reverse = false;
    auto read = lib.ids(q);
    ASSERT_EQ(read.size(), 6u);
    // Opened books first, ties on time by higher id first; never-read books last.
    EXPECT_EQ(std::vector<int64_t>(read.begin(), read.begin() + 3), (std::vector<int64_t> { lib.ab, lib.emma, lib.dune }));
    q.sort = BookSort::title;
    auto s = lib.sc();
    // By title the list starts with Ab, Dune, Dune Messiah; skipping one and taking two gives the
    // last two of these.
    EXPECT_EQ(*query_book_window(s, q, 1, 2), (std::vector<int64_t> { lib.dune, lib.messiah }));
    // An offset past the end and a limit of 0 are allowed and give an empty window. Only a
    // negative offset or a limit above 1000 is refused, as the loop below shows.
    EXPECT_TRUE(query_book_window(s, q, 100, 10)->empty());
    EXPECT_TRUE(query_book_window(s, q, 0, 0)->empty());
    EXPECT_TRUE(query_book_window(s, q, 0, 1000));
    for (auto [offset, limit] : { std::pair<int64_t, uint64_t> { -1, 10 }, { 0, 1001 } }) {
        auto r = query_book_window(s, q, offset, limit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "window out of range");
    }
}

// Deep windows are read from the far end of the order and turned round; they
// must hold the same books as a forward read, ties and missing values included.
TEST(BookQueryOrder, WindowsFromTheFarEndMatchForwardReads)
{
    Library lib;
    auto s = lib.sc();
    // Each sort is tried both ways, because a read from the far end has to turn round every term
    // of the order, and a missed one shows only where books tie.
    const BookSort sorts[] = { BookSort::custom, BookSort::title, BookSort::author, BookSort::series, BookSort::added,
        BookSort::last_read, BookSort::rating };
    for (BookSort sort : sorts)
        for (bool reverse : { false, true }) {
            BookQuery q;
            q.sort = sort;
            q.reverse = reverse;
            const int64_t total = *count_zerez(s, q);
            ASSERT_GT(total, 3);
            // Goes on to the offset equal to the total, where the window is empty. The calls with
            // the total may read from the far end, and those without it serve as the measure.
            for (int64_t offset = 0; offset <= total; ++offset)
                for (uint64_t limit : { 1u, 2u, 3u, 1000u })
                    EXPECT_EQ(*query_book_window(s, q, offset, limit, total), *query_book_window(s, q, offset, limit))
                        << static_cast<int>(sort) << (reverse ? " reversed" : "") << " at " << offset << "+" << limit;
        }
    BookQuery trash;
    trash.trash = true;
    // These three get the same time that Old was trashed with, so four books tie and only the id
    // orders them.
    lib.exec("UPDATE books SET trashed_at = '2024-06-01T00:00:00.000Z' WHERE id IN (" + std::to_string(lib.dune) + ", "
        + std::to_string(lib.emma) + ", " + std::to_string(lib.ab) + ")");
    const int64_t trashed = *count_zerez(s, trash);
    ASSERT_GE(trashed, 3);
    for (int64_t offset = 0; offset <= trashed; ++offset)
        EXPECT_EQ(*query_book_window(s, trash, offset, 1, trashed), *query_book_window(s, trash, offset, 1)) << offset;
}

// A search window tests the order's entries against the search's books read
// beforehand; it must give what the query's own statement gives, in order.
TEST(BookQueryOrder, SearchWindowsMatchTheQueryStatement)
{
    Library lib;
    auto s = lib.sc();
    const BookSort sorts[] = { BookSort::custom, BookSort::title, BookSort::author, BookSort::series, BookSort::added,
        BookSort::last_read, BookSort::rating };
    const int64_t classic = lib.id_of("tags", "classic");
    // The searches cover each way a word is looked up, alone and together with other rules, as the
    // values bound for rules and for words must not change places.
    const std::vector<std::pair<std::string, std::vector<Filter>>> searches = {
        { "Emma e", {} },                                    // a phrase and a short word: both lists
        { "du", {} },                                        // short word only
        { "dune", {} },                                      // phrase only
        { "AUSTÉN", {} },                                    // folded
        { "du\"ne", {} },                                    // no book
        { "e", { Filter::row(FilterKind::tag, classic) } }, // with a rule before it
        { "dune", { Filter::not_(Filter::row(FilterKind::tag, classic)) } },
    };
    for (BookSort sort : sorts)
        for (bool reverse : { false, true })
            for (const auto& [text, filters] : searches) {
                BookQuery q = with(filters, text);
                q.sort = sort;
                q.reverse = reverse;
                WhereClause w = book_query_where(s, q);
                // The plain statement without a window is the measure: it is read once to the end,
                // and each window must equal a slice of it.
                auto st = s.connection().prepare("SELECT b.id FROM books b" + w.text + " ORDER BY " + book_query_order_for_schema(s, q));
                ASSERT_TRUE(st);
                ASSERT_TRUE(bind_values(*st, w.params));
                std::vector<int64_t> all;
                while (*st->step())
                    all.push_back(*st->req_i64(0));
                const auto total = static_cast<int64_t>(all.size());
                for (int64_t offset = 0; offset <= total; ++offset)
                    for (uint64_t limit : { 1u, 2u, 1000u }) {
                        // Cuts the slice at the end of the list. With 2 matches, offset 1 and
                        // limit 1000, end is 2 and one book is expected.
                        const auto end = std::min<int64_t>(total, offset + static_cast<int64_t>(limit));
                        const std::vector<int64_t> expected(all.begin() + offset, all.begin() + end);
                        const std::string where = text + " by " + std::to_string(static_cast<int>(sort)) + (reverse ? " reversed" : "")
                            + " at " + std::to_string(offset) + "+" + std::to_string(limit);
                        // Asked without and with the total, since knowing it lets the window be
                        // read from the other end.
                        EXPECT_EQ(*query_book_window(s, q, offset, limit), expected) << where;
                        EXPECT_EQ(*query_book_window(s, q, offset, limit, total), expected) << where << ", total known";
                    }
            }
}

TEST(BookQueryPlan, EachSortUsesItsIndexWithoutTemporaryTree)
{
    Library lib;
    auto s = lib.sc();
    // Each sort is paired with the index that should supply its order. Changing an order term
    // without changing its index makes this test fail, even though the lists would still be right.
    const std::vector<std::pair<BookSort, const char*>> sorts = { { BookSort::custom, "zerez_by_custom_kind" },
        { BookSort::title, "zerez_by_title_kind" }, { BookSort::author, "zerez_by_author_kind" },
        { BookSort::series, "zerez_by_series_kind" }, { BookSort::added, "zerez_by_added_kind" },
        { BookSort::last_read, "zerez_by_read_kind" }, { BookSort::rating, "zerez_by_rating_kind" } };
    for (auto kind : { BookKind::book, BookKind::comic })
        for (bool reverse : { false, true })
            for (const auto& [sort, index] : sorts) {
                BookQuery q;
                q.kind = kind;
                q.sort = sort;
                q.reverse = reverse;
                WhereClause w = book_query_where(s, q);
                // The statement is only explained, not run for books, but its values are bound as
                // usual.
                std::string text = "EXPLAIN QUERY PLAN SELECT b.id FROM books b" + w.text + "\n ORDER BY "
                    + book_query_order_for_schema(s, q) + " LIMIT 200 OFFSET 0";
                auto st = lib.c().prepare(text);
                ASSERT_TRUE(st) << st.error().message;
                ASSERT_TRUE(bind_values(*st, w.params));
                std::string plan;
                // Column 3 holds the text of each step of the plan.
                while (*st->step())
                    plan += st->text(3) + "\n";
                // Both checks are needed: the index might serve only to find the rows, and a "TEMP
                // B-TREE" step means that SQLite sorts them itself instead of reading them in
                // index order.
                EXPECT_NE(plan.find(index), std::string::npos) << sort_word(sort) << reverse << "\n" << plan;
                EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sort_word(sort) << reverse << "\n" << plan;
            }
}

TEST(IndexHints, RemovedOnlyWhereTheLibraryCannotHonourThem)
{
    Shelf lib;
    auto s = lib.sc();
    // SQLite refuses a statement whose INDEXED BY names an index it cannot use, so the hints must
    // go before the statement is prepared. Two different hints show that each is judged by itself.
    const std::string both = "SELECT 1 FROM books b INDEXED BY zerez_live_kind JOIN books c INDEXED BY zerez_live";
    EXPECT_EQ(strip_missing_index_hints(s, both), both);
    // The name is there again but the index now covers trashed books too. The definition counts
    // and not just the name, so this hint is removed and the other stays.
    lib.exec("DROP INDEX zerez_live_kind; CREATE INDEX zerez_live_kind ON books(kind, id)");
    // A new SchemaConn follows each change of the schema, so nothing read through an earlier one
    // can affect the result.
    SchemaConn fresh(lib.c());
    EXPECT_EQ(strip_missing_index_hints(fresh, both), "SELECT 1 FROM books b JOIN books c INDEXED BY zerez_live");
    // The same definition as the first one but for letter case and spacing, so the hint is kept.
    lib.exec("DROP INDEX zerez_live_kind; CREATE INDEX zerez_live_kind ON Books ( KIND,id )  where TRASHED_AT is null");
    SchemaConn relaxed(lib.c());
    EXPECT_EQ(strip_missing_index_hints(relaxed, both), both) << "case and blanks do not count";
    // Now the other index is gone, and only the second hint is removed.
    lib.exec("DROP INDEX zerez_live");
    SchemaConn no_live(lib.c());
    EXPECT_EQ(strip_missing_index_hints(no_live, both), "SELECT 1 FROM books b INDEXED BY zerez_live_kind JOIN books c");

    SchemaFeatures none;
    SchemaConn old(lib.c(), &none);
    // For a library without kinds, both the hint and the kind condition go, including its ?1, so
    // the caller has no value left to bind.
    EXPECT_EQ(adapt_kind_sql(old, "SELECT count(*) FROM books b INDEXED BY zerez_live_kind WHERE b.trashed_at IS NULL AND b.kind = ?1"),
        "SELECT count(*) FROM books b WHERE b.trashed_at IS NULL");
}
