#include "library/Query.h"

#include "library/Library.h"
#include "library/Pool.h"
#include "textkey/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace library {

namespace {

constexpr std::string_view KIND_HINT = " INDEXED BY zerez_live_kind";
constexpr std::string_view LIVE_HINT = " INDEXED BY zerez_live";

constexpr std::string_view DUPLICATES_KIND_TERM = "b.id IN (\n"
                                                  "    SELECT b3.id FROM books b3\n"
                                                  "    WHERE b3.trashed_at IS NULL AND b3.kind = ? AND b3.match_key IN (\n"
                                                  "        SELECT b2.match_key FROM\n"
                                                  "            (SELECT match_key FROM books WHERE match_key IS NOT NULL\n"
                                                  "             GROUP BY match_key HAVING count(*) > 1) s\n"
                                                  "        JOIN books b2 ON b2.match_key = s.match_key WHERE b2.trashed_at IS NULL AND b2.kind = ?\n"
                                                  "        GROUP BY b2.match_key HAVING count(*) > 1\n"
                                                  "    )\n"
                                                  "    UNION\n"
                                                  "    SELECT i.book_id FROM identifiers i WHERE i.type = 'isbn' AND i.value IN\n"
                                                  "        (SELECT i2.value FROM\n"
                                                  "            (SELECT value FROM identifiers WHERE type = 'isbn'\n"
                                                  "             GROUP BY value HAVING count(*) > 1) s\n"
                                                  "         CROSS JOIN identifiers i2 ON i2.type = 'isbn' AND i2.value = s.value\n"
                                                  "         CROSS JOIN books b2 INDEXED BY zerez_live_kind ON b2.kind = ? AND b2.id = i2.book_id AND b2.trashed_at IS NULL\n"
                                                  "         GROUP BY i2.value HAVING count(DISTINCT i2.book_id) > 1)\n"
                                                  ")";

constexpr std::string_view DUPLICATES_TERM = "(b.match_key IN (SELECT b2.match_key FROM\n"
                                             "        (SELECT match_key FROM books WHERE match_key IS NOT NULL\n"
                                             "         GROUP BY match_key HAVING count(*) > 1) s\n"
                                             "        JOIN books b2 ON b2.match_key = s.match_key WHERE b2.trashed_at IS NULL\n"
                                             "        GROUP BY b2.match_key HAVING count(*) > 1)\n"
                                             "    OR b.id IN (SELECT i.book_id FROM identifiers i WHERE i.type = 'isbn' AND i.value IN\n"
                                             "        (SELECT i2.value FROM\n"
                                             "            (SELECT value FROM identifiers WHERE type = 'isbn'\n"
                                             "             GROUP BY value HAVING count(*) > 1) s\n"
                                             "         CROSS JOIN identifiers i2 ON i2.type = 'isbn' AND i2.value = s.value\n"
                                             "         CROSS JOIN books b2 INDEXED BY zerez_live ON b2.id = i2.book_id AND b2.trashed_at IS NULL\n"
                                             "         GROUP BY i2.value HAVING count(DISTINCT i2.book_id) > 1)))";

void remove_all(std::string& text, std::string_view what)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
}

void replace_all(std::string& text, std::string_view what, std::string_view with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

struct Builder {
    SchemaConn& sc;
    RuleFlags flags;
    std::vector<SqlValue>& params;
    VisitedSet& visited;

    std::string rule(const Filter& f, unsigned depth);
    std::string collection(int64_t id, unsigned depth);
};

std::string Builder::collection(int64_t id, unsigned depth)
{
    const std::string manual = "b.id IN (SELECT book_id FROM collection_zerez WHERE collection_id = ?)";
    std::optional<std::string> stored;
    bool smart = false;
    {
        auto st = sc.connection().cached("SELECT kind, query FROM collections WHERE id = ?1");
        if (st) {
            (*st)->bind(1, id);
            auto row = (*st)->step();
            if (row && *row && (*st)->opt_text(0) == std::optional<std::string>("smart")) {
                smart = true;
                stored = (*st)->opt_text(1);
            }
        }
    }
    if (!smart) {
        params.emplace_back(id);
        return manual;
    }
    if (depth > MAX_RULE_DEPTH || visited.count(id))
        return "0";
    std::optional<BookQuery> inner;
    if (stored) {
        auto q = smart_query_from_json(*stored);
        if (q)
            inner = std::move(q).value();
    }
    if (!inner)
        return "0";
    visited.insert(id);
    std::vector<std::string> terms;
    for (const auto& r : inner->filters)
        terms.push_back(rule(r, depth + 1));
    if (inner->search && !textkey::trim_ws(*inner->search).empty())
        if (auto s = search_sql(*inner->search, params))
            terms.push_back(std::move(*s));
    visited.erase(id);
    if (terms.empty())
        return "0";
    std::string out = "(";
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i)
            out += " AND ";
        out += terms[i];
    }
    return out + ")";
}

std::string Builder::rule(const Filter& f, unsigned depth)
{
    const char* kind = flags.comics ? "comic" : "book";
    switch (f.kind) {
    case FilterKind::author:
        params.emplace_back(f.id);
        return "b.id IN (SELECT book_id FROM book_authors WHERE author_id = ?)";
    case FilterKind::series:
        params.emplace_back(f.id);
        return "b.id IN (SELECT book_id FROM book_series WHERE series_id = ?)";
    case FilterKind::tag:
        params.emplace_back(f.id);
        return "b.id IN (SELECT book_id FROM book_tags WHERE tag_id = ?)";
    case FilterKind::collection:
        return collection(f.id, depth);
    case FilterKind::format:
        params.emplace_back(textkey::lower_full(textkey::trim_ws(f.text)));
        return "b.id IN (SELECT book_id FROM files WHERE format = ?)";
    case FilterKind::language:
        params.emplace_back(std::string(textkey::trim_ws(f.text)));
        return "b.id IN (SELECT book_id FROM book_languages WHERE code = ?)";
    case FilterKind::status:
        if (f.status == ReadingStatus::unread)
            return "b.id NOT IN (SELECT book_id FROM reading_state WHERE status <> 'unread')";
        params.emplace_back(std::string(status_word(f.status)));
        return "b.id IN (SELECT book_id FROM reading_state WHERE status = ?)";
    case FilterKind::missing:
        switch (f.missing) {
        case MissingField::cover:
            return flags.has_cover
                ? "(b.cover IS NULL AND NOT EXISTS (SELECT 1 FROM files f WHERE f.book_id = b.id AND f.has_cover = 1))"
                : "b.cover IS NULL";
        case MissingField::description:
            return "(b.description IS NULL OR b.description = '')";
        case MissingField::series:
            return "b.series_key IS NULL";
        case MissingField::isbn:
            return "NOT EXISTS (SELECT 1 FROM identifiers i WHERE i.book_id = b.id AND i.type = 'isbn')";
        case MissingField::author:
            return "NOT EXISTS (SELECT 1 FROM book_authors ba WHERE ba.book_id = b.id AND ba.role = 'author')";
        case MissingField::language:
            return "NOT EXISTS (SELECT 1 FROM book_languages l WHERE l.book_id = b.id)";
        }
        return "0";
    case FilterKind::favourite:
        if (!flags.kind)
            return "b.favourite = 1";
        params.emplace_back(std::string(kind));
        return "b.id IN (SELECT id FROM books WHERE favourite = 1 AND trashed_at IS NULL AND kind = ?)";
    case FilterKind::min_rating:
        if (!flags.rating)
            return "0";
        params.emplace_back(static_cast<int64_t>(f.min_rating == 0 ? 1 : f.min_rating));
        return "(b.rating IS NOT NULL AND b.rating >= ?)";
    case FilterKind::duplicates:
        if (!flags.kind)
            return std::string(DUPLICATES_TERM);
        for (int i = 0; i < 3; ++i)
            params.emplace_back(std::string(kind));
        return std::string(DUPLICATES_KIND_TERM);
    case FilterKind::any: {
        if (f.rules.empty() || depth > MAX_RULE_DEPTH)
            return "0";
        std::string out = "(";
        for (std::size_t i = 0; i < f.rules.size(); ++i) {
            if (i)
                out += " OR ";
            out += rule(f.rules[i], depth + 1);
        }
        return out + ")";
    }
    case FilterKind::not_:
        if (depth > MAX_RULE_DEPTH)
            return "0";
        if (f.rules.empty())
            return "NOT (0)"; // a not that lost its rule behaves as not(any[])
        return "NOT (" + rule(f.rules.front(), depth + 1) + ")";
    case FilterKind::text:
        if (auto s = search_sql(f.text, params))
            return "(" + *s + ")";
        return "1";
    }
    return "0";
}

struct OrderItem {
    const char* expr;
    bool mark;
};

} // namespace

SchemaConn schema_conn(LibraryHandle& h, sql::Connection& c)
{
    auto pool = library_pool(h);
    return SchemaConn(c, pool->features(c), &pool->collator_cache());
}

LibResult<void> bind_values(sql::Statement& st, const std::vector<SqlValue>& values)
{
    if (st.param_count() != static_cast<int>(values.size()))
        return platform::err(LibraryError::internal("statement takes " + std::to_string(st.param_count()) + " values, "
            + std::to_string(values.size()) + " given"));
    int i = 1;
    for (const auto& v : values) {
        if (const auto* n = std::get_if<int64_t>(&v))
            st.bind(i++, *n);
        else
            st.bind(i++, std::string_view(std::get<std::string>(v)));
    }
    return {};
}

std::string ids_json(const std::vector<int64_t>& ids)
{
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i)
            out.push_back(',');
        out += std::to_string(ids[i]);
    }
    out.push_back(']');
    return out;
}

std::vector<std::string> search_words(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < len;) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c >= 0 && u_isUWhiteSpace(c)) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
            continue;
        }
        if (c >= 0 && u_charType(c) == U_CONTROL_CHAR)
            continue;
        word.append(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

std::optional<std::string> search_sql(std::string_view text, std::vector<SqlValue>& params)
{
    std::string phrases;
    std::vector<std::string> short_words;
    for (auto& w : search_words(text)) {
        std::string folded = textkey::fold_text(w);
        if (textkey::code_point_count(folded) >= 3) {
            if (!phrases.empty())
                phrases += " AND ";
            phrases.push_back('"');
            for (char ch : folded) {
                if (ch == '"')
                    phrases.push_back('"');
                phrases.push_back(ch);
            }
            phrases.push_back('"');
        } else {
            short_words.push_back(std::move(w));
        }
    }
    std::string out;
    if (!phrases.empty()) {
        out = "+b.id IN (SELECT rowid FROM zerez_search WHERE zerez_search MATCH ?)";
        params.emplace_back(std::move(phrases));
    }
    if (!short_words.empty()) {
        if (!out.empty())
            out += " AND ";
        out += "+b.id IN (SELECT id FROM zerez_text WHERE ";
        for (std::size_t i = 0; i < short_words.size(); ++i) {
            if (i)
                out += " AND ";
            out += "zb_contains(?, text)";
            params.emplace_back(std::move(short_words[i]));
        }
        out += ")";
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

std::string filter_sql(SchemaConn& sc, const Filter& f, const RuleFlags& flags, std::vector<SqlValue>& params,
    VisitedSet& visited, unsigned depth)
{
    Builder b { sc, flags, params, visited };
    return b.rule(f, depth);
}

WhereClause book_query_where(SchemaConn& sc, const BookQuery& q)
{
    WhereClause w;
    w.text = q.trash ? " WHERE b.trashed_at IS NOT NULL" : " WHERE b.trashed_at IS NULL";
    RuleFlags flags;
    flags.comics = q.kind == BookKind::comic;
    flags.kind = sc.has(Feature::zerez_kind);
    if (flags.kind) {
        w.text += flags.comics || sc.has(Feature::zerez_by_title_kind) ? " AND b.kind = ?" : " AND +b.kind = ?";
        w.params.emplace_back(std::string(kind_word(q.kind)));
    } else if (flags.comics) {
        w.text += " AND 0";
    }
    if (!q.filters.empty()) {
        flags.has_cover = sc.has(Feature::files_has_cover);
        flags.rating = sc.has(Feature::zerez_kind_and_rating);
    }
    VisitedSet visited;
    Builder b { sc, flags, w.params, visited };
    for (const auto& f : q.filters)
        w.text += " AND " + b.rule(f, 0);
    if (q.search && !textkey::trim_ws(*q.search).empty())
        if (auto s = search_sql(*q.search, w.params))
            w.text += " AND " + *s;
    return w;
}

std::string book_query_order(const BookQuery& q)
{
    if (q.trash)
        return "b.trashed_at DESC, b.id DESC";
    static const std::vector<OrderItem> custom = { { "b.sort_pos", true }, { "b.id", true } };
    static const std::vector<OrderItem> title = { { "b.title_key", true }, { "b.id", true } };
    static const std::vector<OrderItem> author = { { "(b.author_key IS NULL)", true }, { "b.author_key", true },
        { "b.series_key", true }, { "b.series_idx", true }, { "b.title_key", true }, { "b.id", true } };
    static const std::vector<OrderItem> series = { { "(b.series_key IS NULL)", true }, { "b.series_key", true },
        { "b.series_idx", true }, { "b.title_key", true }, { "b.id", true } };
    static const std::vector<OrderItem> added = { { "b.added_at", false }, { "b.id", false } };
    static const std::vector<OrderItem> last_read
        = { { "(b.last_read_at IS NULL)", true }, { "b.last_read_at", false }, { "b.id", false } };
    static const std::vector<OrderItem> rating
        = { { "COALESCE(b.rating, 0)", false }, { "b.title_key", true }, { "b.id", true } };
    const std::vector<OrderItem>* items = &title;
    switch (q.sort) {
    case BookSort::custom:
        items = &custom;
        break;
    case BookSort::title:
        items = &title;
        break;
    case BookSort::author:
        items = &author;
        break;
    case BookSort::series:
        items = &series;
        break;
    case BookSort::added:
        items = &added;
        break;
    case BookSort::last_read:
        items = &last_read;
        break;
    case BookSort::rating:
        items = &rating;
        break;
    }
    std::string out;
    for (const auto& it : *items) {
        if (!out.empty())
            out += ", ";
        out += it.expr;
        // An item runs descending when the direction equals its mark.
        if (q.reverse == it.mark)
            out += " DESC";
    }
    return out;
}

std::string book_query_order_for_schema(SchemaConn& sc, const BookQuery& q)
{
    BookQuery adapted;
    adapted.trash = q.trash;
    adapted.reverse = q.reverse;
    adapted.sort = q.sort;
    if (q.sort == BookSort::custom && !sc.has(Feature::zerez_sort_pos))
        adapted.sort = BookSort::title;
    if (q.sort == BookSort::rating && !sc.has(Feature::zerez_kind_and_rating))
        adapted.sort = BookSort::title;
    return book_query_order(adapted);
}

std::string strip_missing_index_hints(SchemaConn& sc, std::string text)
{
    if (text.find(KIND_HINT) != std::string::npos && !sc.has(Feature::zerez_live_kind_ok))
        remove_all(text, KIND_HINT);
    std::size_t at = text.find(LIVE_HINT);
    while (at != std::string::npos && text.compare(at, KIND_HINT.size(), KIND_HINT) == 0)
        at = text.find(LIVE_HINT, at + 1);
    if (at == std::string::npos || sc.has(Feature::zerez_live_ok))
        return text;
    while (at != std::string::npos) {
        if (text.compare(at, KIND_HINT.size(), KIND_HINT) == 0) {
            at = text.find(LIVE_HINT, at + 1);
            continue;
        }
        text.erase(at, LIVE_HINT.size());
        at = text.find(LIVE_HINT, at);
    }
    return text;
}

std::string adapt_kind_sql(SchemaConn& sc, std::string text)
{
    if (!sc.has(Feature::zerez_kind)) {
        replace_all(text, KIND_HINT, LIVE_HINT);
        remove_all(text, "b.kind = ?1 AND ");
        remove_all(text, " AND +b.kind = ?1");
        remove_all(text, " AND b.kind = ?1");
        remove_all(text, " WHERE c.book_kind = ?1");
    }
    return strip_missing_index_hints(sc, std::move(text));
}

LibResult<bool> has_zerez_live_index(sql::Connection& c) { return ensure_zerez_live_index(c); }
LibResult<bool> has_zerez_live_kind_index(sql::Connection& c) { return ensure_zerez_live_kind_index(c); }

} // namespace library
