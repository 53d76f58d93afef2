#include <unordered_map>

#include "app/ipc/BookFrame.h"
#include "app/zerez/commands/BookRowJson.h"
#include "app/zerez/commands/ListCommands.h"
#include "library/Facets.h"

namespace app::zerez::commands {

using ipc::Answer;
using ipc::Reject;
using library::LibResult;
using platform::OrderedJson;

namespace {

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

OrderedJson write_totals(const library::FacetTotals& t)
{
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

// Tens of thousands of names on a large library: the texts are moved, not copied.
OrderedJson write_names(std::optional<std::vector<library::FacetEntry>>& entries)
{
    OrderedJson a = OrderedJson::array();
    if (!entries)
        return a;
    auto& items = a.get_ref<OrderedJson::array_t&>();
    items.reserve(entries->size());
    for (auto& e : *entries) {
        OrderedJson o(OrderedJson::value_t::object);
        auto& fields = o.get_ref<OrderedJson::object_t&>();
        fields.reserve(4);
        fields.emplace_back("id", e.id);
        fields.emplace_back("name", std::move(e.name));
        fields.emplace_back("sort", std::move(e.sort));
        fields.emplace_back("count", e.count);
        items.push_back(std::move(o));
    }
    return a;
}

OrderedJson write_collections(const library::LibraryFacets& f)
{
    std::unordered_map<int64_t, const library::CollectionAppearance*> looks;
    if (f.collection_appearance)
        for (const auto& a : *f.collection_appearance)
            looks[a.id] = &a;
    std::unordered_map<int64_t, const library::SmartCollectionQuery*> smart;
    if (f.smart_queries)
        for (const auto& s : *f.smart_queries)
            smart[s.id] = &s;
    OrderedJson a = OrderedJson::array();
    if (!f.collections)
        return a;
    for (const auto& e : *f.collections) {
        OrderedJson o = OrderedJson::object();
        o["id"] = e.id;
        o["name"] = e.name;
        o["sort"] = e.sort;
        o["count"] = e.count;
        auto look = looks.find(e.id);
        const library::CollectionAppearance* ap = look == looks.end() ? nullptr : look->second;
        o["cloth"] = ap && ap->cloth ? OrderedJson(*ap->cloth) : OrderedJson(nullptr);
        o["glyph"] = ap && ap->glyph ? OrderedJson(*ap->glyph) : OrderedJson(nullptr);
        auto sm = smart.find(e.id);
        o["smart"] = sm != smart.end();
        if (sm != smart.end() && sm->second->query)
            o["query"] = OrderedJson::parse(library::smart_query_to_json(*sm->second->query));
        a.push_back(std::move(o));
    }
    return a;
}

OrderedJson write_missing(const library::MissingCounts& m)
{
    OrderedJson o = OrderedJson::object();
    o["cover"] = m.cover;
    o["description"] = m.description;
    o["series"] = m.series;
    o["isbn"] = m.isbn;
    o["author"] = m.author;
    o["language"] = m.language;
    return o;
}

Answer facets_answer(ipc::Call& call, bool all_parts)
{
    const library::BookKind kind = ZB_TRY(kind_arg(call));
    ZB_TRY(ipc::require_main_window(call));
    using F = library::Facet;
    const std::vector<F> parts = all_parts
        ? std::vector<F> { F::totals, F::duplicates, F::authors, F::series, F::tags, F::collections, F::formats, F::languages, F::missing }
        : std::vector<F> { F::totals };
    auto r = ipc::with_library_read<OrderedJson>(call.handle(), [&](ipc::ReadContext& cx) -> LibResult<OrderedJson> {
        auto f = ZB_TRY(library::library_facets(cx, parts, kind));
        OrderedJson totals = write_totals(f.totals.value_or(library::FacetTotals {}));
        if (!all_parts)
            return totals;
        OrderedJson o = OrderedJson::object();
        o["totals"] = std::move(totals);
        o["duplicates"] = f.duplicates.value_or(0);
        o["authors"] = write_names(f.authors);
        o["series"] = write_names(f.series);
        o["tags"] = write_names(f.tags);
        o["collections"] = write_collections(f);
        o["formats"] = write_value_counts(f.formats.value_or(std::vector<library::ValueCount> {}));
        o["languages"] = write_value_counts(f.languages.value_or(std::vector<library::ValueCount> {}));
        o["missing"] = write_missing(f.missing.value_or(library::MissingCounts {}));
        return o;
    });
    if (!r)
        return platform::err(Reject(std::move(r).error()));
    return ipc::Reply(*r);
}

} // namespace

Answer zerez_totals(ipc::Call& call) { return facets_answer(call, false); }
Answer zerez_facets(ipc::Call& call) { return facets_answer(call, true); }

} // namespace app::zerez::commands
