/*
 * Checks the counts and name lists that library_facets computes for one kind of book, first on
 * small libraries with hand-worked results and then on a mixed one. The later tests take the
 * answer read on a single connection as the reference and demand the same when parts are read on
 * connections lent from a pool. Each test starts from a fresh Shelf. The lending tests also count
 * the readers lent and the connections returned, so a leak or a missed lend shows even when the
 * answers agree.
 */
#include "QueryFixture.h"

#include "library/BookSets.h"
#include "library/Duplicates.h"
#include "library/Facets.h"
#include "library/Pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

using namespace library;
using namespace library::test;

namespace {

// The default request. A facet left out of a request comes back unset, so one missing here would
// compare as two unset optionals in expect_same and go unchecked.
const std::vector<Facet> ALL = { Facet::totals, Facet::duplicates, Facet::authors, Facet::series, Facet::tags, Facet::collections,
    Facet::formats, Facet::languages, Facet::missing };

// Passes no reader source, so the result serves as the single-connection reference for the lending
// tests. An error becomes an exception, which fails the test at once and lets callers use the
// result without checking it.
LibraryFacets facets(Shelf& lib, BookKind kind, const std::vector<Facet>& which = ALL)
{
    auto s = lib.sc();
    auto r = library_facets(s, which, kind);
    if (!r)
        throw std::runtime_error(display_library_error(r.error()));
    return std::move(r).value();
}

std::vector<std::string> names(const std::vector<FacetEntry>& v)
{
    std::vector<std::string> out;
    for (const auto& e : v)
        out.push_back(e.name);
    return out;
}

} // namespace

TEST(Facets, EmptyRequestAndEmptyLibrary)
{
    Shelf lib;
    LibraryFacets none = facets(lib, BookKind::book, {});
    EXPECT_FALSE(none.totals);
    EXPECT_FALSE(none.authors);
    EXPECT_FALSE(none.missing);
    LibraryFacets f = facets(lib, BookKind::book);
    EXPECT_EQ(*f.totals, FacetTotals {});
    EXPECT_EQ(f.duplicates, std::optional<uint64_t>(0));
    EXPECT_TRUE(f.authors->empty());
    EXPECT_TRUE(f.collections->empty());
    EXPECT_TRUE(f.formats->empty());
    EXPECT_EQ(*f.missing, MissingCounts {});
}

TEST(Facets, TotalsAndMissingCounts)
{
    Shelf lib;
    BookMeta m = meta_of("A", { "Ann" });
    m.favourite = true;
    m.languages = { "en" };
    m.identifiers = { { "isbn", "1" } };
    m.description = "d";
    int64_t a = lib.add(m);
    m = meta_of("B");
    // A translator alone does not make an author: B counts as lacking one in the missing counts,
    // though the name is still listed among the authors.
    m.authors = { { "Tom Tra", PersonRole::translator, std::nullopt } };
    int64_t b = lib.add(m);
    int64_t c = lib.add("C", { "Ann" });
    int64_t t = lib.add("T");
    lib.trash(t);
    m = meta_of("Comic");
    m.kind = BookKind::comic;
    lib.add(m);
    lib.status(a, "finished");
    lib.status(b, "set_aside");
    lib.status(c, "unread");
    // Two epub files on one book still give a format count of 1, since formats count books and not
    // files.
    lib.file(a, "epub");
    lib.file(a, "epub");
    lib.file(b, "pdf");
    LibraryFacets f = facets(lib, BookKind::book);
    // Three live books, one in the Trash and one comic: all and zerez_total are 3, while
    // total_across_spaces takes in everything, 3 + 1 + 1 = 5.
    FacetTotals want;
    want.all = 3;
    want.trash = 1;
    want.finished = 1;
    want.set_aside = 1;
    want.unread = 1;
    want.favourites = 1;
    want.zerez_total = 3;
    want.comics_total = 1;
    want.total_across_spaces = 5;
    EXPECT_EQ(*f.totals, want);
    EXPECT_EQ(*f.formats, (std::vector<ValueCount> { { "epub", 1 }, { "pdf", 1 } }));
    EXPECT_EQ(*f.languages, (std::vector<ValueCount> { { "en", 1 } }));
    // None of A, B and C has a cover or a series, which gives the two 3s. B and C lack language,
    // ISBN and description, which gives the 2s, and the 1 is B without an author.
    EXPECT_EQ(*f.missing, (MissingCounts { 3, 2, 3, 2, 1, 2 }));
    EXPECT_EQ(names(*f.authors), (std::vector<std::string> { "Ann", "Tom Tra" })) << "a translator is listed";

    LibraryFacets comics = facets(lib, BookKind::comic, { Facet::totals });
    EXPECT_EQ(comics.totals->all, 1);
    EXPECT_EQ(comics.totals->zerez_total, 3);
    EXPECT_EQ(comics.totals->comics_total, 1);

    // The partial indexes the counts are steered to are optional: without them the counts hold.
    lib.exec("DROP INDEX zerez_favourites_kind; DROP INDEX zerez_no_cover_kind; DROP INDEX zerez_no_description_kind;"
             " DROP INDEX zerez_no_series_kind");
    LibraryFacets unhinted = facets(lib, BookKind::book, { Facet::totals, Facet::missing });
    EXPECT_EQ(*unhinted.totals, want);
    EXPECT_EQ(*unhinted.missing, *f.missing);

    // A library without the kind column: books are every book, comics none.
    SchemaFeatures none;
    // With kinds unknown the comic joins the three live books, so all is 4. The comic side must
    // still answer, with zeros and empty lists rather than an error.
    SchemaConn old(lib.c(), &none);
    auto oldbooks = *library_facets(old, ALL, BookKind::book);
    EXPECT_EQ(oldbooks.totals->all, 4);
    EXPECT_EQ(oldbooks.totals->total_across_spaces, 5);
    auto oldcomics = *library_facets(old, ALL, BookKind::comic);
    EXPECT_EQ(oldcomics.totals->all, 0);
    EXPECT_EQ(oldcomics.totals->zerez_total, 4);
    EXPECT_EQ(oldcomics.totals->total_across_spaces, 5);
    EXPECT_TRUE(oldcomics.authors->empty());
    EXPECT_TRUE(oldcomics.formats->empty());
    EXPECT_EQ(*oldcomics.missing, MissingCounts {});
    EXPECT_EQ(oldcomics.duplicates, std::optional<uint64_t>(0));
}

TEST(Facets, NameListsAreOrderedByTheirSortKeys)
{
    Shelf lib;
    // Names become keys with the last name first. "Rowe, Anna" is shown as Anna Rowe and sorted as
    // Rowe Anna, while "Anna Rowe Two" has no comma, so its last word leads and it sorts as Two
    // Anna Rowe.
    lib.add("1", { "Rowe, Anna" });
    lib.add("2", { "Anna Rowe Two" });
    lib.add("3", { "Zed Adams" });
    lib.add("4", { "Bea Adams" });
    int64_t x = lib.add("5", {}, { "zeta", "Alpha" });
    (void)x;
    BookMeta m = meta_of("6");
    m.series = { { "Second", 1.0 } };
    lib.add(m);
    m.series = { { "First", 1.0 } };
    lib.add(m);
    lib.exec("UPDATE series SET sort = '' WHERE name = 'Second'");
    LibraryFacets f = facets(lib, BookKind::book, { Facet::authors, Facet::series, Facet::tags });
    ASSERT_EQ(f.authors->size(), 4u);
    EXPECT_EQ((*f.authors)[0].name, "Bea Adams");
    EXPECT_EQ((*f.authors)[0].sort, "Adams Bea");
    EXPECT_EQ((*f.authors)[1].name, "Zed Adams");
    EXPECT_EQ((*f.authors)[2].name, "Anna Rowe");
    EXPECT_EQ((*f.authors)[2].sort, "Rowe Anna");
    EXPECT_EQ((*f.authors)[3].sort, "Two Anna Rowe");
    EXPECT_EQ(names(*f.tags), (std::vector<std::string> { "Alpha", "zeta" }));
    EXPECT_EQ((*f.tags)[0].sort, "Alpha");
    ASSERT_EQ(f.series->size(), 2u);
    EXPECT_EQ((*f.series)[0].name, "Second") << "an empty stored sort is kept and sorts first";
    EXPECT_EQ((*f.series)[0].sort, "");

    // Same falls between Rowe Anna and Two Anna Rowe, so the tied pair sits at indexes 1 and 2.
    // Zed was added before Bea and has the lower id, so the tie reverses the order these two had
    // above.
    lib.exec("UPDATE authors SET sort = 'Same' WHERE name IN ('Bea Adams', 'Zed Adams')");
    f = facets(lib, BookKind::book, { Facet::authors });
    EXPECT_EQ((*f.authors)[1].name, "Zed Adams") << "equal keys fall back to the id";
    EXPECT_EQ((*f.authors)[2].name, "Bea Adams");
}

// The shown names and their order follow the rows and the sort language
// from one call to the next, whatever an earlier call derived.
TEST(Facets, NameListsFollowRenamesAndTheSortLanguage)
{
    Shelf lib;
    lib.add("1", { "Orr, Ola" }, { "Zebra", "Örn", "Oak" });
    lib.add("2", { "Zorn, Zia" });
    auto tags = [&] { return names(*facets(lib, BookKind::book, { Facet::tags }).tags); };
    auto authors = [&] { return names(*facets(lib, BookKind::book, { Facet::authors }).authors); };
    EXPECT_EQ(tags(), (std::vector<std::string> { "Oak", "Örn", "Zebra" }));
    EXPECT_EQ(authors(), (std::vector<std::string> { "Ola Orr", "Zia Zorn" }));

    lib.exec("UPDATE tags SET name = 'Aardvark' WHERE name = 'Zebra'");
    EXPECT_EQ(tags(), (std::vector<std::string> { "Aardvark", "Oak", "Örn" }));
    // Each step changes the second author's row; a stored sort leads over the name.
    const std::pair<const char*, std::vector<std::string>> steps[] = {
        { "UPDATE authors SET name = 'Abel, Ada' WHERE name = 'Zorn, Zia'", { "Ada Abel", "Ola Orr" } },
        { "UPDATE authors SET sort = 'Zz' WHERE name = 'Abel, Ada'", { "Ola Orr", "Ada Abel" } },
        { "UPDATE authors SET sort = 'Aa' WHERE name = 'Abel, Ada'", { "Ada Abel", "Ola Orr" } },
        { "UPDATE authors SET sort = 'Zz' WHERE name = 'Abel, Ada'", { "Ola Orr", "Ada Abel" } },
        { "UPDATE authors SET sort = NULL WHERE name = 'Abel, Ada'", { "Ada Abel", "Ola Orr" } },
    };
    // Each expected order swaps the second author's place from the step before, so an answer kept
    // from the previous step fails at once. With the sort back at NULL the key comes from the name
    // again: Abel Ada before Orr Ola.
    for (const auto& [sql, order] : steps) {
        lib.exec(sql);
        EXPECT_EQ(authors(), order) << sql;
    }

    // Örn is last under both languages here, so the switch shows only once Zebra returns: English
    // gives Oak, Örn, Zebra and Swedish gives Oak, Zebra, Örn.
    ASSERT_TRUE(write_library_setting(lib.c(), "sort_language", "sv"));
    EXPECT_EQ(tags(), (std::vector<std::string> { "Aardvark", "Oak", "Örn" }));
    lib.exec("UPDATE tags SET name = 'Zebra' WHERE name = 'Aardvark'");
    EXPECT_EQ(tags(), (std::vector<std::string> { "Oak", "Zebra", "Örn" })) << "Ö follows Z in Swedish";
    ASSERT_TRUE(write_library_setting(lib.c(), "sort_language", "en"));
    EXPECT_EQ(tags(), (std::vector<std::string> { "Oak", "Örn", "Zebra" }));
}

TEST(Facets, CollectionsWithPositionsSmartCountsAndMarks)
{
    Shelf lib;
    int64_t a = lib.add("A", {}, { "x" }), b = lib.add("B");
    int64_t zebra = lib.collection("Zebra"), apple = lib.collection("Apple"), later = lib.collection("Later");
    // Positions lead and the rest follow by name: Later at 1, Zebra at 2, then Apple, Broken and
    // Smart, which are given none. Comics only belongs to the other kind and stays out of the book
    // list.
    lib.exec("UPDATE collections SET position = 2 WHERE id = " + std::to_string(zebra));
    lib.exec("UPDATE collections SET position = 1 WHERE id = " + std::to_string(later));
    lib.member(apple, a);
    lib.member(apple, b);
    int64_t tag = lib.id_of("tags", "x");
    BookQuery comic_query;
    comic_query.kind = BookKind::comic;
    comic_query.filters = { Filter::row(FilterKind::tag, tag) };
    int64_t smart = lib.collection("Smart", smart_query_to_json(comic_query));
    int64_t broken = lib.collection("Broken", std::string("{"));
    // Cloth and glyph are judged separately. Zebra's 0 and Star are both dropped, so it gets no
    // entry; Apple keeps 3 and loses nope; Later loses 9 and keeps star. Glyph names are
    // case-sensitive.
    lib.exec("UPDATE collections SET cloth = 0, glyph = 'Star' WHERE id = " + std::to_string(zebra));
    lib.exec("UPDATE collections SET cloth = 3, glyph = 'nope' WHERE id = " + std::to_string(apple));
    lib.exec("UPDATE collections SET cloth = 9, glyph = 'star' WHERE id = " + std::to_string(later));
    lib.collection("Comics only", std::nullopt, "comic");
    LibraryFacets f = facets(lib, BookKind::book, { Facet::collections });
    EXPECT_EQ(names(*f.collections), (std::vector<std::string> { "Later", "Zebra", "Apple", "Broken", "Smart" }));
    auto count_of = [&](int64_t id) {
        // An id that is not listed gives -1, so an absent collection cannot pass for one that
        // counts 0, as the broken one does.
        for (const auto& e : *f.collections)
            if (e.id == id)
                return e.count;
        return int64_t(-1);
    };
    EXPECT_EQ(count_of(apple), 2);
    EXPECT_EQ(count_of(smart), 1) << "a smart query of the other kind counts under the facet's kind";
    EXPECT_EQ(count_of(broken), 0);
    ASSERT_EQ(f.smart_queries->size(), 2u);
    for (const auto& q : *f.smart_queries)
        EXPECT_EQ(q.query.has_value(), q.id == smart);
    EXPECT_EQ(*f.collection_appearance, (std::vector<CollectionAppearance> { { apple, 3, std::nullopt },
        { later, std::nullopt, std::string("star") } }));
    EXPECT_EQ(facets(lib, BookKind::comic, { Facet::collections }).collections->size(), 1u);
}

TEST(Facets, DuplicatesFacetAndSortLanguage)
{
    Shelf lib;
    int64_t a = lib.add("A"), b = lib.add("B"), c = lib.add("C");
    for (int64_t id : { a, b, c })
        lib.file(id, "epub", "shared");
    // Marking A and B apart removes only that pair. A with C and B with C remain, so all three
    // books still count.
    lib.exec("INSERT INTO not_duplicates(book_a, book_b, created_at) VALUES (" + std::to_string(a) + ", " + std::to_string(b) + ", 'now')");
    EXPECT_EQ(facets(lib, BookKind::book, { Facet::duplicates }).duplicates, std::optional<uint64_t>(3));

    auto pool = library_pool(lib.h);
    auto s = lib.sc();
    ASSERT_TRUE(library_sort_collator(s));
    EXPECT_EQ(pool->collator_cache().language, "en");
    ASSERT_TRUE(write_library_setting(lib.c(), "sort_language", "sv"));
    // Asking for the collator after the setting changed must replace the one the pool has cached
    // instead of returning the English one again.
    auto same = lib.sc();
    ASSERT_TRUE(library_sort_collator(same));
    EXPECT_EQ(pool->collator_cache().language, "sv");
}

namespace {

// Something of everything the parts read apart: people in two roles,
// series, tags, formats, languages, books sharing a file, an ISBN or a
// match key (one pair marked apart), statuses, favourites, the Trash,
// comics, smart collections over the books the parts keep, and books
// lacking each field.
void fill_mixed(Shelf& lib)
{
    std::vector<int64_t> ids;
    // The unequal periods make the features meet in varied ways. Titles repeat every 9, so books 9
    // and 18 are both "Book 0" by Ann Author and share title and author.
    for (int i = 0; i < 24; ++i) {
        BookMeta m = meta_of("Book " + std::to_string(i % 9), { i % 4 ? "Ann Author" : "Bo Writer" }, { i % 2 ? "odd" : "even" });
        if (i % 5 == 0)
            m.authors.push_back(Contributor { "Tom Tra", PersonRole::translator, std::nullopt });
        // Runs after the translator is added, so book 0, where both conditions hold, ends with no
        // people at all.
        if (i % 7 == 0)
            m.authors.clear();
        if (i % 3 == 0)
            m.series = { { i % 2 ? "Saga" : "Cycle", double(i) } };
        if (i % 4 != 1)
            m.languages = { i % 3 ? "en" : "fr" };
        // Books 2, 8, 14 and 20 get an ISBN ending in i % 4, so 2 shares one with 14, and 8 with
        // 20. Book 14 goes to the Trash below, which leaves 8 and 20 as the live pair.
        if (i % 6 == 2)
            m.identifiers = { { "isbn", "97800000000" + std::to_string(i % 4) } };
        if (i % 2)
            m.description = "d";
        m.favourite = i % 8 == 3;
        m.kind = i % 11 == 10 ? BookKind::comic : BookKind::book;
        ids.push_back(lib.add(m));
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The shared digest goes to books 3, 13 and 23.
        lib.file(ids[i], i % 3 ? "epub" : "pdf", i % 10 == 3 ? "shared-digest" : "");
        if (i % 4 == 0)
            lib.file(ids[i], "mobi");
    }
    const char* words[] = { "reading", "finished", "set_aside", "unread" };
    // Only even indexes are given a status; i / 2 steps through the words, so 0 is reading, 2
    // finished, 4 set_aside, 6 unread and 8 reading again.
    for (std::size_t i = 0; i < ids.size(); i += 2)
        lib.status(ids[i], words[(i / 2) % 4]);
    lib.trash(ids[5]);
    lib.trash(ids[14]);
    lib.exec("INSERT INTO not_duplicates(book_a, book_b, created_at) VALUES (" + std::to_string(ids[0]) + ", " + std::to_string(ids[9])
        + ", 'now')");
    const int64_t manual = lib.collection("Picked");
    lib.member(manual, ids[1]);
    lib.member(manual, ids[5]);
    const int64_t odd = lib.id_of("tags", "odd");
    // Hits range from many to none. Only book 18 is both in fr and finished. No book lacks a
    // language and has a mobi file, since the first needs i % 4 == 1 and the second i % 4 == 0.
    const std::vector<std::vector<Filter>> rules = {
        { Filter::word(FilterKind::format, "epub") },
        { Filter::word(FilterKind::language, "fr"), Filter::of_status(ReadingStatus::finished) },
        { Filter::lacking(MissingField::isbn), Filter::row(FilterKind::tag, odd) },
        { Filter::not_(Filter::lacking(MissingField::author)) },
        { Filter::any({ Filter::of_status(ReadingStatus::reading), Filter::flag(FilterKind::favourite) }) },
        { Filter::lacking(MissingField::language), Filter::word(FilterKind::format, "mobi") },
        { Filter::flag(FilterKind::duplicates) },
    };
    for (std::size_t i = 0; i < rules.size(); ++i) {
        BookQuery q;
        q.filters = rules[i];
        lib.collection("Smart " + std::to_string(i), smart_query_to_json(q));
    }
}

void expect_same(const LibraryFacets& a, const LibraryFacets& b, const std::string& what)
{
    EXPECT_EQ(a.totals, b.totals) << what;
    EXPECT_EQ(a.duplicates, b.duplicates) << what;
    EXPECT_EQ(a.authors, b.authors) << what;
    EXPECT_EQ(a.series, b.series) << what;
    EXPECT_EQ(a.tags, b.tags) << what;
    EXPECT_EQ(a.collections, b.collections) << what;
    EXPECT_EQ(a.collection_appearance, b.collection_appearance) << what;
    EXPECT_EQ(a.formats, b.formats) << what;
    EXPECT_EQ(a.languages, b.languages) << what;
    EXPECT_EQ(a.missing, b.missing) << what;
    // This check keeps the dereferences below valid when only one side has the list, and the size
    // check keeps the index in range for b. A failed ASSERT leaves this helper but not the calling
    // test.
    ASSERT_EQ(a.smart_queries.has_value(), b.smart_queries.has_value()) << what;
    if (a.smart_queries) {
        ASSERT_EQ(a.smart_queries->size(), b.smart_queries->size()) << what;
        for (std::size_t i = 0; i < a.smart_queries->size(); ++i) {
            EXPECT_EQ((*a.smart_queries)[i].id, (*b.smart_queries)[i].id) << what;
            EXPECT_EQ((*a.smart_queries)[i].query, (*b.smart_queries)[i].query) << what;
        }
    }
}

// Counts the readers a source lends.
FacetReaders counted(FacetReaders source, std::atomic<int>& lent)
{
    // The counter is captured by reference and must outlive the returned source. A refusal is
    // passed on uncounted.
    return [source = std::move(source), &lent]() -> std::optional<FacetReader> {
        auto r = source();
        if (r)
            ++lent;
        return r;
    };
}

} // namespace

// The parts run on lent readers give what they give on the command's own
// connection alone, whichever parts are asked for, call after call.
TEST(Facets, LentReadersGiveTheSameAnswers)
{
    Shelf lib;
    fill_mixed(lib);
    auto pool = library_pool(lib.h);
    struct Ask {
        std::vector<Facet> facets;
        int lent; // readers asked for: one less than the parts read apart, at most two
    };
    // A facet can be more than one part: collections alone asks for one reader, so it makes two
    // parts, and duplicates with missing reach the cap of two, so they make at least three. Totals
    // alone is a single part and asks for none.
    const Ask asks[] = {
        { ALL, 2 },
        { { Facet::duplicates, Facet::missing }, 2 },
        { { Facet::collections, Facet::formats }, 2 },
        { { Facet::collections }, 1 },
        { { Facet::authors, Facet::series, Facet::tags, Facet::authors }, 2 },
        { { Facet::series, Facet::languages }, 1 },
        { { Facet::totals }, 0 },
    };
    for (BookKind kind : { BookKind::book, BookKind::comic })
        for (std::size_t a = 0; a < std::size(asks); ++a) {
            const LibraryFacets alone = facets(lib, kind, asks[a].facets);
            for (int round = 0; round < 4; ++round) {
                std::atomic<int> lent = 0;
                auto s = lib.sc();
                auto r = library_facets(s, asks[a].facets, kind, counted(pooled_facet_readers(pool, 0), lent));
                const std::string what = "ask " + std::to_string(a) + (kind == BookKind::comic ? " comics" : " books") + " round "
                    + std::to_string(round);
                ASSERT_TRUE(r) << what << ": " << display_library_error(r.error());
                expect_same(*r, alone, what);
                EXPECT_EQ(lent.load(), asks[a].lent) << what;
                // Idle equals open only if the lent connections are back by the time the call
                // returns.
                EXPECT_EQ(pool->idle_count(), pool->open_count()) << what;
            }
        }
    auto s = lib.sc();
    auto live = LiveSet::read(s, BookKind::book);
    ASSERT_TRUE(live);
    // A pass that found no books would make the comparisons above prove nothing about it.
    for (DuplicatePass pass : DUPLICATE_PASSES)
        EXPECT_GT(duplicate_pass_books(s, BookKind::book, *live, pass)->count(), 0u) << "the fixture has copies of each kind";
}

// The pool's readers are lent only while more than `keep_free` of its
// connections are free; none lent, or a source that fails, leaves the
// parts to the command's connection.
TEST(Facets, PooledReadersLeaveConnectionsFree)
{
    Shelf lib;
    fill_mixed(lib);
    const LibraryFacets alone = facets(lib, BookKind::book);
    auto pool = library_pool(lib.h);
    pool->wait_limit = std::chrono::milliseconds(100);
    struct Case {
        std::size_t held, keep_free;
        int lent;
    };
    // The numbers fit a pool of four. With 2 held, 2 are free: the first is lent because 2 > 1,
    // the next refused because 1 is not more than 1. With none held, 4 are free and the cap of two
    // readers is the limit.
    const Case cases[] = { { 0, 1, 2 }, { 2, 1, 1 }, { 3, 1, 0 }, { 3, 0, 1 }, { 4, 0, 0 } };
    for (const auto& c : cases) {
        // Declared inside the loop so that the held connections go back before the next case.
        // Until then they are open but not idle, hence the sum in the last check.
        std::vector<PooledConnection> held;
        for (std::size_t i = 0; i < c.held; ++i)
            held.push_back(std::move(library_pool_get(pool).value()));
        std::atomic<int> lent = 0;
        auto s = lib.sc();
        auto r = library_facets(s, ALL, BookKind::book, counted(pooled_facet_readers(pool, c.keep_free), lent));
        const std::string what = "held " + std::to_string(c.held) + " keep " + std::to_string(c.keep_free);
        ASSERT_TRUE(r) << what;
        expect_same(*r, alone, what);
        EXPECT_EQ(lent.load(), c.lent) << what;
        EXPECT_EQ(pool->idle_count() + c.held, pool->open_count()) << what;
    }
    auto s = lib.sc();
    auto thrown = library_facets(s, ALL, BookKind::book, []() -> std::optional<FacetReader> { throw std::runtime_error("no reader"); });
    ASSERT_TRUE(thrown);
    expect_same(*thrown, alone, "a source that throws");
}

// A part that fails on a lent reader is the call's error, and every
// connection comes back to its pool.
TEST(Facets, FailingLentReaderIsTheCallsError)
{
    Shelf lib;
    fill_mixed(lib);
    auto pool = library_pool(lib.h);
    // A database file without the library's tables.
    TempDir other;
    std::filesystem::create_directories(other / ".zolvabooks");
    // SQLite opens an empty file as a valid database with no tables, so lending this connection
    // succeeds and the failure comes only when a query runs.
    write_file(other / ".zolvabooks/library.sqlite", "");
    auto bad = new_library_pool(other.path());
    auto probe = library_pool_get(pool);
    ASSERT_TRUE(probe);
    const SchemaFeatures* features = pool->features(**probe);
    // Gives the borrowed connection back; kept, it would make idle and open differ by one in the
    // checks below.
    probe = PooledConnection();
    struct Case {
        std::vector<Facet> ask;
        int broken, calls; // which reader lent is the broken one; readers asked for
    };
    // ALL asks for two readers, so either can be the broken one; tags and series are two parts and
    // ask for one. A broken first reader does not stop the second from being asked for.
    const Case cases[] = { { ALL, 2, 2 }, { ALL, 1, 2 }, { { Facet::tags, Facet::series }, 1, 1 } };
    for (const auto& c : cases) {
        int calls = 0;
        FacetReaders readers = [&]() -> std::optional<FacetReader> {
            auto got = library_pool_try_get(++calls == c.broken ? bad : pool);
            if (!got || !*got)
                return std::nullopt;
            // The broken reader also gets the good pool's features, so its queries are built for
            // the full schema and meet absent tables.
            return FacetReader { std::move(**got), features, &pool->collator_cache() };
        };
        auto s = lib.sc();
        auto r = library_facets(s, c.ask, BookKind::book, readers);
        const std::string what = std::to_string(c.ask.size()) + " parts, reader " + std::to_string(c.broken) + " broken";
        ASSERT_FALSE(r) << what;
        EXPECT_NE(display_library_error(r.error()).find("no such table"), std::string::npos) << display_library_error(r.error());
        EXPECT_EQ(calls, c.calls) << what;
        EXPECT_EQ(pool->idle_count(), pool->open_count()) << what;
        EXPECT_EQ(bad->idle_count(), bad->open_count()) << what;
        // Each case borrows the broken connection once and returns it, so all three share a single
        // open one.
        EXPECT_EQ(bad->open_count(), 1u) << what;
    }
}
