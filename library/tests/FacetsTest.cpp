#include "QueryFixture.h"

#include "library/Facets.h"
#include "library/Pool.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

namespace {

const std::vector<Facet> ALL = { Facet::totals, Facet::duplicates, Facet::authors, Facet::series, Facet::tags, Facet::collections,
    Facet::formats, Facet::languages, Facet::missing };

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
    lib.file(a, "epub");
    lib.file(a, "epub");
    lib.file(b, "pdf");
    LibraryFacets f = facets(lib, BookKind::book);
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
    for (const auto& [sql, order] : steps) {
        lib.exec(sql);
        EXPECT_EQ(authors(), order) << sql;
    }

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
    lib.exec("UPDATE collections SET cloth = 0, glyph = 'Star' WHERE id = " + std::to_string(zebra));
    lib.exec("UPDATE collections SET cloth = 3, glyph = 'nope' WHERE id = " + std::to_string(apple));
    lib.exec("UPDATE collections SET cloth = 9, glyph = 'star' WHERE id = " + std::to_string(later));
    lib.collection("Comics only", std::nullopt, "comic");
    LibraryFacets f = facets(lib, BookKind::book, { Facet::collections });
    EXPECT_EQ(names(*f.collections), (std::vector<std::string> { "Later", "Zebra", "Apple", "Broken", "Smart" }));
    auto count_of = [&](int64_t id) {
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
    lib.exec("INSERT INTO not_duplicates(book_a, book_b, created_at) VALUES (" + std::to_string(a) + ", " + std::to_string(b) + ", 'now')");
    EXPECT_EQ(facets(lib, BookKind::book, { Facet::duplicates }).duplicates, std::optional<uint64_t>(3));

    auto pool = library_pool(lib.h);
    auto s = lib.sc();
    ASSERT_TRUE(library_sort_collator(s));
    EXPECT_EQ(pool->collator_cache().language, "en");
    ASSERT_TRUE(write_library_setting(lib.c(), "sort_language", "sv"));
    auto same = lib.sc();
    ASSERT_TRUE(library_sort_collator(same));
    EXPECT_EQ(pool->collator_cache().language, "sv");
}
