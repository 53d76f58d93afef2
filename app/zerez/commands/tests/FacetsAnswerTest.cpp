/*
 * Checks the facets answer, which is produced directly as text, against a reference built as an
 * ordered JSON tree. The tree_ helpers build that reference part by part, and tree_text joins them
 * and serialises the result. One fixture supplies every part with awkward names and extreme
 * numbers, and the tests then remove parts from copies of it. A second test parses the text again,
 * so agreement with the tree is not the sole evidence.
 */
#include <gtest/gtest.h>

#include <limits>
#include <unordered_map>

#include "app/zerez/commands/FacetsAnswer.h"
#include "library/BookQuery.h"
#include "platform/Json.h"

using namespace app::zerez::commands;
using platform::OrderedJson;

namespace {

// The answer as the ordered tree writes it, the form the text must match byte for byte.
OrderedJson tree_totals(const library::FacetTotals& t)
{
    // Keys keep their insertion order, so the order of these assignments is part of the expected
    // text. Moving one changes the bytes.
    OrderedJson o = OrderedJson::object();
    o["all"] = t.all;
    o["trash"] = t.trash;
    o["unread"] = t.unread;
    o["reading"] = t.reading;
    o["finished"] = t.finished;
    o["setAside"] = t.set_aside;
    o["favourites"] = t.favourites;
    o["zerezTotal"] = t.zerez_total;
    o["totalAcrossSpaces"] = t.total_across_spaces;
    o["comicsTotal"] = t.comics_total;
    return o;
}

// A list that was not computed and a list that is empty both come out as [], never as null or a
// missing key.
OrderedJson tree_names(const std::optional<std::vector<library::FacetEntry>>& entries)
{
    OrderedJson a = OrderedJson::array();
    if (entries)
        for (const auto& e : *entries)
            a.push_back(OrderedJson { { "id", e.id }, { "name", e.name }, { "sort", e.sort }, { "count", e.count } });
    return a;
}

// The entry's name goes out under the key "value", unlike the name lists above.
OrderedJson tree_values(const std::optional<std::vector<library::ValueCount>>& counts)
{
    OrderedJson a = OrderedJson::array();
    if (counts)
        for (const auto& c : *counts)
            a.push_back(OrderedJson { { "value", c.name }, { "count", c.count } });
    return a;
}

// Absent parts are written with defaults, so the answer has the same top-level keys whatever was
// computed.
std::string tree_text(const library::LibraryFacets& f)
{
    OrderedJson o = OrderedJson::object();
    o["totals"] = tree_totals(f.totals.value_or(library::FacetTotals {}));
    o["duplicates"] = f.duplicates.value_or(0);
    o["authors"] = tree_names(f.authors);
    o["series"] = tree_names(f.series);
    o["tags"] = tree_names(f.tags);
    // The maps hold pointers into the vectors of f, which stay valid because f is const here and
    // outlives the call.
    std::unordered_map<int64_t, const library::CollectionAppearance*> looks;
    if (f.collection_appearance)
        for (const auto& a : *f.collection_appearance)
            looks[a.id] = &a;
    std::unordered_map<int64_t, const library::SmartCollectionQuery*> smart;
    if (f.smart_queries)
        for (const auto& s : *f.smart_queries)
            smart[s.id] = &s;
    OrderedJson cs = OrderedJson::array();
    if (f.collections)
        for (const auto& e : *f.collections) {
            OrderedJson c = OrderedJson::object();
            c["id"] = e.id;
            c["name"] = e.name;
            c["sort"] = e.sort;
            c["count"] = e.count;
            auto look = looks.find(e.id);
            const auto* ap = look == looks.end() ? nullptr : look->second;
            // Both keys are written for every collection. They are null when the collection has no
            // appearance entry and also when the entry leaves that field unset.
            c["cloth"] = ap && ap->cloth ? OrderedJson(*ap->cloth) : OrderedJson(nullptr);
            c["glyph"] = ap && ap->glyph ? OrderedJson(*ap->glyph) : OrderedJson(nullptr);
            auto sm = smart.find(e.id);
            c["smart"] = sm != smart.end();
            // A smart collection may lack a query: "smart" is then true and the "query" key is
            // left out. The query's own JSON is parsed into the tree so that it nests as an object
            // instead of becoming a quoted string.
            if (sm != smart.end() && sm->second->query)
                c["query"] = OrderedJson::parse(library::smart_query_to_json(*sm->second->query));
            cs.push_back(std::move(c));
        }
    o["collections"] = std::move(cs);
    o["formats"] = tree_values(f.formats);
    o["languages"] = tree_values(f.languages);
    const library::MissingCounts m = f.missing.value_or(library::MissingCounts {});
    o["missing"] = OrderedJson { { "cover", m.cover }, { "description", m.description }, { "series", m.series }, { "isbn", m.isbn },
        { "author", m.author }, { "language", m.language } };
    return platform::json_write(o);
}

// Names that go out as they are and names the tree escapes or mends:
// quotes, control bytes, and byte runs that are not well-formed UTF-8
// (overlong forms, surrogates, past U+10FFFF, cut short, stray continuations).
const std::vector<std::string>& odd_texts()
{
    // The explicit length 8 keeps the bytes after the embedded NUL, which a plain literal would
    // lose. "a\xFF" and "b" are separate literals because b is a hex digit and would be read into
    // the escape. The text starting with "Edge" is well formed, so it catches a check that is too
    // strict.
    static const std::vector<std::string> texts = { "", "Plain name", "Brontë, Émile", "夏目 漱石", "Emoji \xF0\x9F\x93\x9A",
        "Edge \xEF\xBF\xBF \xF4\x8F\xBF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xF0\x90\x80\x80", "Say \"hi\"", "back\\slash", "tab\there",
        "line\nbreak", std::string("nul\0byte", 8), "\x01\x1f\x7f", "slash / ok", "\xC0\xAF overlong", "\xC1\xBF", "\xE0\x9F\xBF",
        "\xED\xA0\x80 surrogate", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80 too high", "\xF5\x80\x80\x80", "cut \xE2\x82", "cut end \xF0\x9F\x93",
        "\x80 stray", "a\xFF" "b", "\xC3\x28", "\xE2\x28\xA1", "mixed \xC3\xA9\xC3" };
    return texts;
}

library::LibraryFacets full_facets()
{
    library::LibraryFacets f;
    // The totals include both ends of int64_t, and the duplicates take the largest uint64_t. A
    // writer that passed that count through a signed type would print -1.
    f.totals = library::FacetTotals { 7, 1, 4, 1, 1, 1, 2, std::numeric_limits<int64_t>::max(), 0, std::numeric_limits<int64_t>::min() };
    f.duplicates = std::numeric_limits<uint64_t>::max();
    std::vector<library::FacetEntry> names;
    std::vector<library::ValueCount> values;
    int64_t id = 1;
    for (const auto& t : odd_texts()) {
        // Counts are negative here and positive in the value list, so both signs are written.
        names.push_back(library::FacetEntry { id, t, "sort " + t, -id });
        values.push_back(library::ValueCount { t, id });
        ++id;
    }
    f.authors = names;
    // Present but empty, as opposed to the reset list in the test below.
    f.series = std::vector<library::FacetEntry> {};
    f.tags = names;
    f.formats = values;
    f.languages = std::vector<library::ValueCount> { { "en", 3 } };
    library::BookQuery q;
    q.filters = { library::Filter::row(library::FilterKind::tag, 4) };
    q.search = "garden \"walls\"";
    // Each collection has a different shape: 1 has a cloth and no glyph, 2 is smart with a query,
    // 3 is smart without one, and 4 has a glyph and no cloth.
    f.collections = std::vector<library::FacetEntry> { { 1, "Plain", "Plain", 2 }, { 2, "Smart \xC3", "Smart \xC3", 0 },
        { 3, "Broken smart", "Broken smart", 0 }, { 4, "Dressed", "Dressed", 5 } };
    f.smart_queries = std::vector<library::SmartCollectionQuery> { { 2, q }, { 3, std::nullopt } };
    // Entry 9 matches no collection, so nothing of it may appear in the answer.
    f.collection_appearance = std::vector<library::CollectionAppearance> { { 1, 3, std::nullopt }, { 4, std::nullopt, "star \"x\"" },
        { 9, 1, "unlisted" } };
    f.missing = library::MissingCounts { 1, 2, 3, 4, 5, 6 };
    return f;
}

TEST(FacetsAnswer, TextMatchesTheOrderedTree)
{
    const library::LibraryFacets full = full_facets();
    // The collections stay while their appearances and smart queries go, so all four must come out
    // with null cloth and glyph and "smart" false.
    library::LibraryFacets some = full;
    some.totals.reset();
    some.duplicates.reset();
    some.series.reset();
    some.collection_appearance.reset();
    some.smart_queries.reset();
    some.formats.reset();
    some.missing.reset();
    library::LibraryFacets none_listed = full;
    none_listed.collections.reset();
    none_listed.authors = std::vector<library::FacetEntry> {};
    const std::pair<const char*, library::LibraryFacets> cases[] = { { "every part", full }, { "parts missing", some },
        { "nothing computed", library::LibraryFacets {} }, { "no collections", none_listed } };
    for (const auto& [name, f] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(facets_answer_text(f), tree_text(f));
        // The totals also have an answer of their own, which must match the same tree part
        // standing alone.
        EXPECT_EQ(totals_answer_text(f.totals.value_or(library::FacetTotals {})),
            platform::json_write(tree_totals(f.totals.value_or(library::FacetTotals {}))));
    }
    // Each odd text alone, so a mismatch names the text.
    for (const auto& t : odd_texts()) {
        library::LibraryFacets one;
        one.tags = std::vector<library::FacetEntry> { { 1, t, t, 1 } };
        EXPECT_EQ(facets_answer_text(one), tree_text(one)) << ::testing::PrintToString(t);
    }
}

TEST(FacetsAnswer, TextReadsBackAsJson)
{
    const std::string text = facets_answer_text(full_facets());
    // The fixture holds bytes that are not UTF-8, so a strict parse succeeds only if they were
    // mended on the way out.
    auto v = platform::json_read_strict(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ((*v)["tags"].size(), odd_texts().size());
    // Index 1 is the collection with id 2, whose quoted search text must survive being nested.
    // Index 2 is the smart one without a query.
    EXPECT_EQ((*v)["collections"][1]["query"]["search"], "garden \"walls\"");
    EXPECT_FALSE((*v)["collections"][2].contains("query"));
    EXPECT_EQ((*v)["collections"][3]["glyph"], "star \"x\"");
}

} // namespace
