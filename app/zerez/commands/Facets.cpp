/*
 * Answers two requests about the library's facets: the totals alone, or the full set with names,
 * collections, formats, languages and missing counts. Both go through facets_answer, which reads
 * the kind argument, checks the window, runs the chosen parts in a library read and then writes
 * the result as text with an AnswerText. Parts that come back absent are written as zeros or empty
 * lists, so the top-level keys of the full answer do not vary.
 */
#include <charconv>
#include <string_view>
#include <unordered_map>

#include "app/ipc/BookFrame.h"
#include "app/zerez/commands/AnswerText.h"
#include "app/zerez/commands/FacetsAnswer.h"
#include "app/zerez/commands/ListCommands.h"
#include "library/Facets.h"

namespace app::zerez::commands {

using ipc::Answer;
using ipc::Reject;
using library::LibResult;
using platform::OrderedJson;

namespace {

// Missing, null or non-object arguments mean books, so a caller that sends no kind still gets an
// answer. Anything else must be exactly "book" or "comic": "comics" gives an unknown variant
// error, and 7 gives "invalid type: 7, expected a variant name".
platform::Result<library::BookKind, Reject> kind_arg(const ipc::Call& call)
{
    const auto* args = std::get_if<platform::Json>(&call.arguments);
    if (!args || !args->is_object())
        return library::BookKind::book;
    auto it = args->find("kind");
    if (it == args->end() || it->is_null())
        return library::BookKind::book;
    if (it->is_string()) {
        if (*it == "book")
            return library::BookKind::book;
        if (*it == "comic")
            return library::BookKind::comic;
    }
    const std::string why = it->is_string() ? "unknown variant `" + it->get<std::string>() + "`, expected `book` or `comic`"
                                            : "invalid type: " + it->dump() + ", expected a variant name";
    return platform::err(Reject("invalid args `kind` for command `" + call.command + "`: " + why));
}

void write_totals(AnswerText& w, const library::FacetTotals& t)
{
    w.open('{');
    // The order of this table is the order of the keys in the answer.
    const std::pair<const char*, int64_t> fields[] = { { "all", t.all }, { "trash", t.trash }, { "unread", t.unread },
        { "reading", t.reading }, { "finished", t.finished }, { "setAside", t.set_aside }, { "favourites", t.favourites },
        { "zerezTotal", t.zerez_total }, { "totalAcrossSpaces", t.total_across_spaces }, { "comicsTotal", t.comics_total } };
    for (const auto& [k, n] : fields) {
        w.key(k);
        w.number(n);
    }
    w.close('}');
}

// The fields a name and a collection share, in the order both keep them.
template <class E> void write_entry_fields(AnswerText& w, const E& e)
{
    w.key("id");
    w.number(e.id);
    w.key("name");
    w.text(e.name);
    w.key("sort");
    w.text(e.sort);
    w.key("count");
    w.number(e.count);
}

// An absent list and a list with no names both give [].
void write_names(AnswerText& w, const std::optional<std::vector<library::FacetEntry>>& entries)
{
    w.open('[');
    if (entries)
        for (const auto& e : *entries) {
            w.open('{');
            write_entry_fields(w, e);
            w.close('}');
        }
    w.close(']');
}

void write_collections(AnswerText& w, const library::LibraryFacets& f)
{
    // Indexed by id, so the loop below finds a collection's look and query without searching the
    // lists again. The maps hold pointers into f, which must stay unchanged while they are used;
    // if an id came twice, the last entry would win.
    std::unordered_map<int64_t, const library::CollectionAppearance*> looks;
    if (f.collection_appearance)
        for (const auto& a : *f.collection_appearance)
            looks[a.id] = &a;
    std::unordered_map<int64_t, const library::SmartCollectionQuery*> smart;
    if (f.smart_queries)
        for (const auto& s : *f.smart_queries)
            smart[s.id] = &s;
    w.open('[');
    if (f.collections)
        for (const auto& e : *f.collections) {
            w.open('{');
            write_entry_fields(w, e);
            auto look = looks.find(e.id);
            const library::CollectionAppearance* ap = look == looks.end() ? nullptr : look->second;
            // cloth and glyph are written as null when absent, unlike query, whose key is left
            // out.
            w.key("cloth");
            if (ap && ap->cloth)
                w.number(*ap->cloth);
            else
                w.null();
            w.key("glyph");
            if (ap && ap->glyph)
                w.text(*ap->glyph);
            else
                w.null();
            auto sm = smart.find(e.id);
            w.key("smart");
            // A collection listed in smart_queries is smart even if its query is empty; then smart
            // is true and no query key follows.
            w.boolean(sm != smart.end());
            if (sm != smart.end() && sm->second->query) {
                w.key("query");
                // The query's own JSON text passes through the ordered tree, which keeps its key
                // order and gives it the form the platform's writer uses.
                w.written(platform::json_write(OrderedJson::parse(library::smart_query_to_json(*sm->second->query))));
            }
            w.close('}');
        }
    w.close(']');
}

void write_value_counts(AnswerText& w, const std::optional<std::vector<library::ValueCount>>& counts)
{
    w.open('[');
    if (counts)
        for (const auto& c : *counts) {
            w.open('{');
            w.key("value");
            w.text(c.name);
            w.key("count");
            w.number(c.count);
            w.close('}');
        }
    w.close(']');
}

void write_missing(AnswerText& w, const library::MissingCounts& m)
{
    w.open('{');
    const std::pair<const char*, int64_t> fields[] = { { "cover", m.cover }, { "description", m.description }, { "series", m.series },
        { "isbn", m.isbn }, { "author", m.author }, { "language", m.language } };
    for (const auto& [k, n] : fields) {
        w.key(k);
        w.number(n);
    }
    w.close('}');
}


// The kind is read before the window is checked, so a wrong kind is the error reported first.
Answer facets_answer(ipc::Call& call, bool all_parts)
{
    const library::BookKind kind = ZB_TRY(kind_arg(call));
    ZB_TRY(ipc::require_main_window(call));
    using F = library::Facet;
    const std::vector<F> parts = all_parts
        ? std::vector<F> { F::totals, F::duplicates, F::authors, F::series, F::tags, F::collections, F::formats, F::languages, F::missing }
        : std::vector<F> { F::totals };
    // The parts run on up to two more pooled readers, each lent only while
    // two of the pool's connections are free, so no window read waits for one.
    auto r = ipc::with_library_read_pooled<library::LibraryFacets>(call.handle(),
        [&](ipc::ReadContext& cx, const std::shared_ptr<library::LibraryPool>& pool) -> LibResult<library::LibraryFacets> {
            // Pooled readers are asked for with the full set; the totals alone pass an empty
            // FacetReaders.
            return library::library_facets(cx, parts, kind, all_parts ? library::pooled_facet_readers(pool, 1) : library::FacetReaders {});
        });
    if (!r)
        return platform::err(Reject(std::move(r).error()));
    // The full writer fills in absent parts itself; the totals writer takes a plain value, so
    // absent totals become the default here.
    return text_reply(all_parts ? facets_answer_text(*r) : totals_answer_text(r->totals.value_or(library::FacetTotals {})));
}

} // namespace

std::string totals_answer_text(const library::FacetTotals& t)
{
    AnswerText w;
    write_totals(w, t);
    // out is a member, so without the move the return would copy the text.
    return std::move(w.out);
}

std::string facets_answer_text(const library::LibraryFacets& f)
{
    AnswerText w;
    std::size_t names = 0;
    for (const auto* list : { &f.authors, &f.series, &f.tags })
        if (*list)
            names += (*list)->size();
    // An estimate to spare regrowth: 1000 names reserve 4096 + 96000 = 100096 bytes, and the text
    // can still grow past it.
    w.out.reserve(4096 + names * 96);
    w.open('{');
    w.key("totals");
    write_totals(w, f.totals.value_or(library::FacetTotals {}));
    w.key("duplicates");
    // Absent duplicates count as 0; the cast picks the unsigned number.
    w.number(static_cast<uint64_t>(f.duplicates.value_or(0)));
    w.key("authors");
    write_names(w, f.authors);
    w.key("series");
    write_names(w, f.series);
    w.key("tags");
    write_names(w, f.tags);
    w.key("collections");
    write_collections(w, f);
    w.key("formats");
    write_value_counts(w, f.formats);
    w.key("languages");
    write_value_counts(w, f.languages);
    w.key("missing");
    write_missing(w, f.missing.value_or(library::MissingCounts {}));
    w.close('}');
    return std::move(w.out);
}

Answer zerez_totals(ipc::Call& call) { return facets_answer(call, false); }
Answer zerez_facets(ipc::Call& call) { return facets_answer(call, true); }

} // namespace app::zerez::commands
