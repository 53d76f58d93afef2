/*
 * Counts books, lists their ids, and reads the rows of name, collection and facet statements into
 * plain structs. A query becomes a WHERE clause through book_query_where; count_text makes the
 * counting statement from it, and count_where either runs that or, for unfiltered live books, gets
 * the number by subtraction. count_zerez_remembered puts a small store, kept on the connection, in
 * front of the same path. Functions returning SqlResult hand on the database error unchanged,
 * while the LibResult ones give it as a library error.
 */
#include "library/Counts.h"

#include "library/Collections.h"

#include <algorithm>
#include <unordered_set>

namespace library {

namespace {

// A count without GROUP BY yields one row even over an empty table, so a missing row is reported
// as an error and not as zero.
LibResult<int64_t> single_count(sql::Statement& st)
{
    if (!ZB_TRY(st.step()))
        return platform::err(LibraryError(sql::no_row_error()));
    return ZB_TRY(st.req_i64(0));
}

LibResult<sql::Statement> prepare_bound(SchemaConn& sc, std::string text, const std::vector<SqlValue>& values)
{
    auto st = ZB_TRY(sc.connection().prepare(strip_missing_index_hints(sc, std::move(text))));
    ZB_TRY(bind_values(st, values));
    return st;
}

sql::SqlResult<int64_t> kind_count(sql::Connection& c, const char* text, std::string_view kind)
{
    auto st = c.prepare(text);
    if (!st)
        return platform::err(st.error());
    st->bind(1, kind);
    auto row = st->step();
    if (!row)
        return platform::err(row.error());
    if (!*row)
        return platform::err(sql::no_row_error());
    return st->req_i64(0);
}

// The search lists carry a unary plus so that a window is led by its sort
// index; a count has no order, and led by the list it reads only the matches.
std::string count_text(SchemaConn& sc, const WhereClause& w)
{
    std::string text = "SELECT count(*) FROM books b" + w.text;
    constexpr std::string_view led = "+b.id IN (";
    // Only the plus is erased: "+b.id IN (" becomes "b.id IN (", which the search from the same
    // position can't match again, and later lists are found in turn.
    for (std::size_t at = text.find(led); at != std::string::npos; at = text.find(led, at))
        text.erase(at, 1);
    return strip_missing_index_hints(sc, std::move(text));
}

// Counting the live books of a kind walks every one of them. `SELECT
// count(*)` alone counts pages instead of rows, so the books, who are most
// of a library, are the whole table less the trashed and the live comics.
sql::SqlResult<int64_t> count_live_books_as_rest(sql::Connection& c)
{
    auto live = count_all_live_zerez(c);
    if (!live)
        return platform::err(live.error());
    auto comics = kind_count(c, "SELECT count(*) FROM books WHERE trashed_at IS NULL AND kind = ?1", "comic");
    if (!comics)
        return platform::err(comics.error());
    // With 100 rows, 5 of them trashed and 10 live comics, this is 95 - 10 = 85. Any live row
    // whose kind is not comic counts as a book here.
    return *live - *comics;
}

// A query with no filter and no search counts as its kind's total.
bool unfiltered_live(SchemaConn& sc, const BookQuery& q, const WhereClause& w)
{
    if (q.trash || q.kind != BookKind::book || !sc.has(Feature::zerez_kind))
        return false;
    // The clause of a bare query of the same kind is built and compared, text and parameters, so a
    // filter or search that changes the clause rules the shortcut out without being listed here.
    BookQuery bare;
    bare.kind = q.kind;
    const WhereClause b = book_query_where(sc, bare);
    return b.text == w.text && b.params == w.params;
}

LibResult<int64_t> count_where(SchemaConn& sc, const BookQuery& q, const WhereClause& w, const std::string& text)
{
    if (unfiltered_live(sc, q, w)) {
        auto n = count_live_books_as_rest(sc.connection());
        if (!n)
            return platform::err(LibraryError(n.error()));
        return *n;
    }
    auto st = ZB_TRY(sc.connection().prepare(text));
    ZB_TRY(bind_values(st, w.params));
    return single_count(st);
}

} // namespace

bool key_less(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

LibResult<int64_t> count_zerez(SchemaConn& sc, const BookQuery& q)
{
    WhereClause w = book_query_where(sc, q);
    return count_where(sc, q, w, count_text(sc, w));
}

LibResult<int64_t> count_zerez_remembered(SchemaConn& sc, const BookQuery& q)
{
    // Scrolling asks the same total with every window; counting 100k books
    // costs more than the window itself.
    constexpr std::size_t KEEP = 32;
    WhereClause w = book_query_where(sc, q);
    const std::string text = count_text(sc, w);
    // Read before counting, so a stored value carries a version no newer than the data it was
    // counted from.
    auto version = ZB_TRY(sql::query_i64(sc.connection(), "PRAGMA data_version"));
    if (!version)
        return platform::err(LibraryError(sql::no_row_error()));
    std::string key = statement_key(text, w.params);
    auto& kept = sc.connection().remembered();
    if (auto it = kept.find(key); it != kept.end() && it->second.version == *version)
        return it->second.value;
    const int64_t n = ZB_TRY(count_where(sc, q, w, text));
    // No single entry is picked for removal: once 32 are kept, the next miss empties the store,
    // and it fills again from there.
    if (kept.size() >= KEEP)
        kept.clear();
    kept[std::move(key)] = sql::Connection::Remembered { *version, n };
    return n;
}

LibResult<std::vector<int64_t>> query_book_ids(SchemaConn& sc, const BookSelection& s)
{
    std::vector<int64_t> ids;
    if (!s.all && s.include.empty())
        return ids;
    WhereClause w = book_query_where(sc, s.query);
    const std::string order = book_query_order_for_schema(sc, s.query);
    std::string text;
    if (s.all) {
        text = "SELECT b.id FROM books b" + w.text + " ORDER BY " + order;
    } else {
        // The JSON list goes last in the parameters because its placeholder follows those of the
        // WHERE text. The appended AND relies on that text already holding a WHERE. An id listed
        // twice is returned once, and the query's order replaces the list's.
        w.params.emplace_back(ids_json(s.include));
        text = "SELECT b.id FROM books b" + w.text + " AND b.id IN (SELECT value FROM json_each(?))\n             ORDER BY " + order;
    }
    auto st = ZB_TRY(prepare_bound(sc, std::move(text), w.params));
    std::unordered_set<int64_t> excluded;
    // Exclusions are applied while the rows are read, so the statement stays the same whatever
    // their number. Without all, the exclude list is ignored.
    if (s.all)
        excluded.insert(s.exclude.begin(), s.exclude.end());
    while (ZB_TRY(st.step())) {
        int64_t id = ZB_TRY(st.req_i64(0));
        if (!excluded.count(id))
            ids.push_back(id);
    }
    return ids;
}

sql::SqlResult<int64_t> count_all_live_zerez(sql::Connection& c)
{
    auto all = sql::query_i64(c, "SELECT count(*) FROM books");
    if (!all)
        return platform::err(all.error());
    auto trashed = sql::query_i64(c, "SELECT count(*) FROM books WHERE trashed_at IS NOT NULL");
    if (!trashed)
        return platform::err(trashed.error());
    return all->value_or(0) - trashed->value_or(0);
}

sql::SqlResult<int64_t> count_live_zerez_of_kind(sql::Connection& c, std::string_view kind)
{
    if (kind == "book")
        return count_live_books_as_rest(c);
    return kind_count(c, "SELECT count(*) FROM books WHERE trashed_at IS NULL AND kind = ?1", kind);
}

sql::SqlResult<int64_t> count_trashed_zerez_of_kind(sql::Connection& c, std::string_view kind)
{
    return kind_count(c, "SELECT count(*) FROM books WHERE trashed_at IS NOT NULL AND kind = ?1", kind);
}

LibResult<int64_t> count_scalar(SchemaConn& sc, std::string_view text)
{
    auto st = ZB_TRY(prepare_bound(sc, std::string(text), {}));
    return single_count(st);
}

LibResult<int64_t> count_scalar_text(SchemaConn& sc, std::string_view text, std::string_view value)
{
    auto st = ZB_TRY(prepare_bound(sc, std::string(text), { std::string(value) }));
    return single_count(st);
}

LibResult<int64_t> facet_count(SchemaConn& sc, std::string_view text, BookKind kind)
{
    // With the kind feature the text takes the kind as its parameter. Without it, adapt_kind_sql
    // rewrites the text and nothing is bound, so no placeholder may be left by then.
    if (sc.has(Feature::zerez_kind)) {
        auto st = ZB_TRY(prepare_bound(sc, std::string(text), { std::string(kind_word(kind)) }));
        return single_count(st);
    }
    auto st = ZB_TRY(sc.connection().prepare(adapt_kind_sql(sc, std::string(text))));
    ZB_TRY(bind_values(st, {}));
    return single_count(st);
}

LibResult<std::vector<NameCount>> named_counts_for_kind(SchemaConn& sc, std::string_view text, BookKind kind)
{
    std::vector<NameCount> out;
    const bool kinds = sc.has(Feature::zerez_kind);
    // Without the feature comics can't be told apart, so the answer is an empty list, not an
    // error, and no statement runs.
    if (kind == BookKind::comic && !kinds)
        return out;
    auto st = ZB_TRY(sc.connection().cached(adapt_kind_sql(sc, std::string(text))));
    std::vector<SqlValue> values;
    if (kinds)
        values.emplace_back(std::string(kind_word(kind)));
    ZB_TRY(bind_values(*st, values));
    while (ZB_TRY(st->step()))
        out.push_back(NameCount { ZB_TRY(st->req_text(0)), ZB_TRY(st->req_i64(1)) });
    return out;
}

LibResult<std::vector<CollectionCountRow>> collection_rows(sql::Statement& st)
{
    std::vector<CollectionCountRow> out;
    while (ZB_TRY(st.step())) {
        // The statement must give its columns in this order: id, name, position, count, kind,
        // query. Only position and query are read as optional.
        CollectionCountRow r;
        r.id = ZB_TRY(st.req_i64(0));
        r.name = ZB_TRY(st.req_text(1));
        r.position = st.opt_i64(2);
        r.count = ZB_TRY(st.req_i64(3));
        r.kind = ZB_TRY(st.req_text(4));
        r.query = st.opt_text(5);
        out.push_back(std::move(r));
    }
    return out;
}

LibResult<std::vector<CollectionAppearance>> collection_cover_rows(sql::Statement& st)
{
    std::vector<CollectionAppearance> out;
    while (ZB_TRY(st.step())) {
        int64_t id = ZB_TRY(st.req_i64(0));
        CollectionMark m = parse_collection_glyph(st.opt_i64(1), st.opt_text(2));
        // Collections with neither a cloth nor a glyph are left out, so the result can be shorter
        // than the statement's rows.
        if (m.cloth || m.glyph)
            out.push_back(CollectionAppearance { id, m.cloth, m.glyph });
    }
    return out;
}

LibResult<std::vector<FacetEntry>> named_rows_with_sort_keys(sql::Statement& st, const EntryKeyer& keyer)
{
    // Each key is made once, before sorting, and travels with its entry, since the sort compares a
    // row several times. An error in one row gives up the whole result.
    std::vector<std::pair<FacetEntry, std::vector<uint8_t>>> keyed;
    while (ZB_TRY(st.step())) {
        NamedRow r;
        r.id = ZB_TRY(st.req_i64(0));
        r.name = ZB_TRY(st.req_text(1));
        r.sort = st.opt_text(2);
        r.count = ZB_TRY(st.req_i64(3));
        keyed.push_back(keyer(r));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        // Keys are equal when neither is less; the id then decides, which keeps the order the same
        // however the rows arrived.
        if (key_less(a.second, b.second))
            return true;
        if (key_less(b.second, a.second))
            return false;
        return a.first.id < b.first.id;
    });
    std::vector<FacetEntry> out;
    out.reserve(keyed.size());
    for (auto& k : keyed)
        out.push_back(std::move(k.first));
    return out;
}

} // namespace library
