/*
 * Turns a book query into SQL text plus a list of values that match its placeholders in order.
 * Filters first become a tree of RuleTerm nodes through Builder, which calls itself for groups and
 * smart collections; term_sql then writes the tree out, adding each value as its placeholder is
 * written. Search text takes the same road, as leaves made by search_terms. The schema flags
 * decide which columns a condition may name, and the last functions rewrite finished text for
 * libraries that lack an index or the kind column. The caller binds the values with bind_values or
 * bind_leading_values.
 */
#include "library/Query.h"

#include "library/Library.h"
#include "library/Pool.h"
#include "textkey/Text.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace library {

namespace {

constexpr std::string_view KIND_HINT = " INDEXED BY zerez_live_kind";
// This text is also the start of KIND_HINT, so a plain find for it stops at kind hints too. Code
// that removes it has to compare against KIND_HINT first, or it would leave a stray "_kind"
// behind.
constexpr std::string_view LIVE_HINT = " INDEXED BY zerez_live";

// Both halves narrow in two steps: keys or ISBNs that occur more than once anywhere, then those
// still shared by two live books of the kind. A key held by one live and one trashed book passes
// the first count with 2 and fails the second with 1. The DISTINCT keeps a book that lists the
// same ISBN twice from being its own duplicate, and CROSS JOIN holds SQLite to the written join
// order. The three placeholders all take the kind. INDEXED BY makes SQLite reject the statement
// when the index is absent, so such a library needs strip_missing_index_hints.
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

// The form for libraries without the kind column: the same two-step counts with no kind test and
// no placeholders, hinting the live index instead.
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

// The search resumes where the text was cut, so an occurrence that begins right there is found as
// well. `what` must not be empty, since an empty match would be found again at the same place
// without end.
void remove_all(std::string& text, std::string_view what)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
}

// The search resumes after the inserted text, so a replacement that itself contains `what` is not
// replaced again.
void replace_all(std::string& text, std::string_view what, std::string_view with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

RuleTerm none_term() { return RuleTerm {}; }

RuleTerm every_term()
{
    RuleTerm t;
    t.op = RuleTerm::Op::every;
    return t;
}

// `params` must hold one value for each placeholder in `sql`, in the same order, because term_sql
// copies both out together. `index` only names an index for the reader of the tree; term_sql does
// not write it.
RuleTerm leaf_term(std::string sql, std::vector<SqlValue> params = {}, std::string index = {})
{
    RuleTerm t;
    t.op = RuleTerm::Op::leaf;
    t.sql = std::move(sql);
    t.params = std::move(params);
    t.index = std::move(index);
    return t;
}

// Books whose id is among the rows of `ids`.
RuleTerm listed_term(std::string ids, std::vector<SqlValue> params = {})
{
    // The values are copied here and moved below, as the condition and the bare list each need
    // their own set. plain_list later compares the condition with this exact wording.
    RuleTerm t = leaf_term("b.id IN (" + ids + ")", params);
    t.ids = std::move(ids);
    t.id_params = std::move(params);
    return t;
}

// Books whose id is not among the rows of `ids`, written as `sql`.
RuleTerm unlisted_term(std::string sql, std::string ids)
{
    // Takes no values, so both texts must be free of placeholders. The two have to describe the
    // same books: `sql` is what a statement runs, `ids` with `outside` is what a set count would
    // read.
    RuleTerm t = leaf_term(std::move(sql));
    t.ids = std::move(ids);
    t.outside = true;
    return t;
}

RuleTerm group_term(RuleTerm::Op op, std::vector<RuleTerm> parts)
{
    RuleTerm t;
    t.op = op;
    t.parts = std::move(parts);
    return t;
}

// Tells whether a leaf can be merged into a UNION by its id list alone. Comparing the text, and
// not just checking for `ids`, leaves out the search leaves, whose condition has been given a
// leading "+".
bool plain_list(const RuleTerm& t) { return t.op == RuleTerm::Op::leaf && !t.ids.empty() && !t.outside && t.sql == "b.id IN (" + t.ids + ")"; }

// Carries what the two mutually recursive methods share. `visited` holds the smart collections
// being expanded at this moment, and it belongs to the caller.
struct Builder {
    SchemaConn& sc;
    RuleFlags flags;
    VisitedSet& visited;

    RuleTerm rule(const Filter& f, unsigned depth);
    RuleTerm collection(int64_t id, unsigned depth);
};

// A plain collection becomes a list of its member rows; a smart one is expanded into the rules of
// its stored query. Of that query only the filters and the search are used, so its kind, trash and
// sort settings have no effect and the outer query's flags apply throughout.
RuleTerm Builder::collection(int64_t id, unsigned depth)
{
    std::optional<std::string> stored;
    bool smart = false;
    {
        // The inner block lets go of the statement before the rules are expanded, since a nested
        // collection asks for the same cached text again.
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
    // A missing row or a failed read also lands here and is treated as a plain collection, so it
    // yields just the member rows stored under that id.
    if (!smart)
        return listed_term("SELECT book_id FROM collection_zerez WHERE collection_id = ?", { id });
    // Stops loops and runaway nesting. If collection 5 has a rule naming collection 5, the inner
    // call finds 5 in `visited` and returns none, so the whole writes as "(0)" and matches no
    // book.
    if (depth > MAX_RULE_DEPTH || visited.count(id))
        return none_term();
    std::optional<BookQuery> inner;
    if (stored) {
        auto q = smart_query_from_json(*stored);
        if (q)
            inner = std::move(q).value();
    }
    // A smart collection with no stored query, or one that cannot be parsed, matches nothing
    // rather than everything.
    if (!inner)
        return none_term();
    visited.insert(id);
    std::vector<RuleTerm> terms;
    for (const auto& r : inner->filters)
        terms.push_back(rule(r, depth + 1));
    if (inner->search && !textkey::trim_ws(*inner->search).empty())
        for (auto& s : search_terms(*inner->search))
            terms.push_back(std::move(s));
    // Removed again on the way out, so `visited` describes the current path and not all
    // collections seen. Two neighbouring rules may therefore name the same smart collection and
    // both are expanded.
    visited.erase(id);
    // With neither a rule nor a search word the collection is empty; an `all` without parts could
    // not be written as SQL either.
    if (terms.empty())
        return none_term();
    return group_term(RuleTerm::Op::all, std::move(terms));
}

// Depth counts nesting from 0 for the query's own filters. With a limit of 7, a group at depth 7
// is still expanded; its parts run at depth 8, where leaves still count but a further group or
// smart collection becomes none.
RuleTerm Builder::rule(const Filter& f, unsigned depth)
{
    const char* kind = flags.comics ? "comic" : "book";
    switch (f.kind) {
    case FilterKind::author:
        return listed_term("SELECT book_id FROM book_authors WHERE author_id = ?", { f.id });
    case FilterKind::series:
        return listed_term("SELECT book_id FROM book_series WHERE series_id = ?", { f.id });
    case FilterKind::tag:
        return listed_term("SELECT book_id FROM book_tags WHERE tag_id = ?", { f.id });
    case FilterKind::collection:
        return collection(f.id, depth);
    case FilterKind::format:
        return listed_term("SELECT book_id FROM files WHERE format = ?", { textkey::lower_full(textkey::trim_ws(f.text)) });
    case FilterKind::language:
        return listed_term("SELECT book_id FROM book_languages WHERE code = ?", { std::string(textkey::trim_ws(f.text)) });
    case FilterKind::status:
        // A book without a reading_state row counts as unread, so the test excludes books with
        // another status instead of looking for the word itself.
        if (f.status == ReadingStatus::unread)
            return unlisted_term("b.id NOT IN (SELECT book_id FROM reading_state WHERE status <> 'unread')",
                "SELECT book_id FROM reading_state WHERE status <> 'unread'");
        // The second term lets the planner read the partial status index.
        return listed_term("SELECT book_id FROM reading_state WHERE status = ? AND status <> 'unread'",
            { std::string(status_word(f.status)) });
    case FilterKind::missing: {
        // The partial indexes have a second set led by kind, told apart by this suffix.
        const char* suffix = flags.kind ? "_kind" : "";
        switch (f.missing) {
        case MissingField::cover: {
            RuleTerm bare = leaf_term("b.cover IS NULL", {}, std::string("zerez_no_cover") + suffix);
            bare.others = "SELECT id FROM books INDEXED BY zerez_cover WHERE cover IS NOT NULL";
            bare.others_index = "zerez_cover";
            // Where files record a cover of their own, a book lacks a cover only if its own column
            // is null and none of its files has one. Without that column the book's column decides
            // alone.
            if (!flags.has_cover)
                return bare;
            return group_term(RuleTerm::Op::all,
                { std::move(bare),
                    unlisted_term("NOT EXISTS (SELECT 1 FROM files f WHERE f.book_id = b.id AND f.has_cover = 1)",
                        "SELECT book_id FROM files WHERE has_cover = 1") });
        }
        case MissingField::description:
            return leaf_term("(b.description IS NULL OR b.description = '')", {}, std::string("zerez_no_description") + suffix);
        case MissingField::series:
            return leaf_term("b.series_key IS NULL", {}, std::string("zerez_no_series") + suffix);
        case MissingField::isbn:
            return unlisted_term("NOT EXISTS (SELECT 1 FROM identifiers i WHERE i.book_id = b.id AND i.type = 'isbn')",
                "SELECT book_id FROM identifiers WHERE type = 'isbn'");
        case MissingField::author:
            return unlisted_term("NOT EXISTS (SELECT 1 FROM book_authors ba WHERE ba.book_id = b.id AND ba.role = 'author')",
                "SELECT book_id FROM book_authors WHERE role = 'author'");
        case MissingField::language:
            return unlisted_term("NOT EXISTS (SELECT 1 FROM book_languages l WHERE l.book_id = b.id)", "SELECT book_id FROM book_languages");
        }
        return none_term();
    }
    case FilterKind::favourite: {
        if (!flags.kind)
            return leaf_term("b.favourite = 1", {}, "zerez_favourites");
        // Without statistics the planner may read the favourites through any
        // kind-led index; the favourites' own one holds only them.
        // Only the library's own definition is hinted, so that no list can fail to plan.
        const auto text = index_sql(sc.connection(), "zerez_favourites_kind").value_or(std::nullopt);
        // The stored definition is compared and not just the name, because an index of that name
        // with other columns or conditions could not serve the hinted query. A failed lookup
        // counts as no index and leaves the hint out.
        const bool hinted = text
            && same_index_definition(*text, "CREATE INDEX zerez_favourites_kind ON books(kind, id) WHERE favourite = 1 AND trashed_at IS NULL");
        return listed_term(std::string("SELECT id FROM books") + (hinted ? " INDEXED BY zerez_favourites_kind" : "")
                + " WHERE favourite = 1 AND trashed_at IS NULL AND kind = ?",
            { std::string(kind) });
    }
    // A minimum of 0 is raised to 1 so that unrated books stay out: a null rating reads as 0, and
    // 0 >= 1 is false, whereas 0 >= 0 would let them in.
    case FilterKind::min_rating:
        if (!flags.rating)
            return none_term();
        // Equal to "rating IS NOT NULL AND rating >= ?" for the values 1 and up,
        // and in the form the rating index holds.
        return leaf_term("COALESCE(b.rating, 0) >= ?", { static_cast<int64_t>(f.min_rating == 0 ? 1 : f.min_rating) },
            "zerez_by_rating_kind");
    case FilterKind::duplicates:
        if (!flags.kind)
            return leaf_term(std::string(DUPLICATES_TERM));
        // One value for each of the term's three kind placeholders.
        return leaf_term(std::string(DUPLICATES_KIND_TERM), { std::string(kind), std::string(kind), std::string(kind) });
    case FilterKind::any: {
        if (f.rules.empty() || depth > MAX_RULE_DEPTH)
            return none_term();
        std::vector<RuleTerm> parts;
        for (const auto& r : f.rules)
            parts.push_back(rule(r, depth + 1));
        return group_term(RuleTerm::Op::any, std::move(parts));
    }
    case FilterKind::not_:
        if (depth > MAX_RULE_DEPTH)
            return none_term();
        if (f.rules.empty())
            return group_term(RuleTerm::Op::not_, { none_term() }); // a not that lost its rule behaves as not(any[])
        return group_term(RuleTerm::Op::not_, { rule(f.rules.front(), depth + 1) });
    case FilterKind::text: {
        auto terms = search_terms(f.text);
        // Text without a word places no limit, so it passes every book, unlike an empty `any`,
        // which passes none.
        if (terms.empty())
            return every_term();
        return group_term(RuleTerm::Op::all, std::move(terms));
    }
    }
    return none_term();
}

// One ORDER BY expression. `mark` is the value of the query's reverse flag for which it runs
// descending: true means ascending by default, false means descending by default.
struct OrderItem {
    const char* expr;
    bool mark;
};

} // namespace

// The result keeps a bare pointer to the pool's collator cache, so the open library has to outlive
// it.
SchemaConn schema_conn(LibraryHandle& h, sql::Connection& c)
{
    auto pool = library_pool(h);
    return SchemaConn(c, pool->features(c), &pool->collator_cache());
}

LibResult<void> bind_values(sql::Statement& st, const std::vector<SqlValue>& values)
{
    // Checked before any bind, so text and values that have drifted apart give an error instead of
    // a query running with a value missing.
    if (st.param_count() != static_cast<int>(values.size()))
        return platform::err(LibraryError::internal("statement takes " + std::to_string(st.param_count()) + " values, "
            + std::to_string(values.size()) + " given"));
    bind_leading_values(st, values);
    return {};
}

void bind_leading_values(sql::Statement& st, const std::vector<SqlValue>& values)
{
    int i = 1;
    for (const auto& v : values) {
        if (const auto* n = std::get_if<int64_t>(&v))
            st.bind(i++, *n);
        else
            st.bind(i++, std::string_view(std::get<std::string>(v)));
    }
}

// Each value carries a type letter, and strings their length as well, so different value lists
// cannot run together into one key. After the NUL, the number 12 adds "i12" and the string "12"
// adds "t2:12". A NUL inside a string does no harm, since the length says where it ends.
std::string statement_key(const std::string& text, const std::vector<SqlValue>& params)
{
    std::string key = text;
    for (const auto& v : params) {
        key.push_back('\0');
        if (const auto* n = std::get_if<int64_t>(&v)) {
            key.push_back('i');
            key += std::to_string(*n);
        } else {
            const auto& s = std::get<std::string>(v);
            key.push_back('t');
            key += std::to_string(s.size());
            key.push_back(':');
            key += s;
        }
    }
    return key;
}


// The ids 3 and 14 give "[3,14]"; no ids give "[]", which is still a valid array.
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
        // White space is tested before control characters because tab and line feed are both; the
        // other order would join the words on either side. U8_NEXT gives a negative code for
        // malformed UTF-8, which passes both tests and stays in the word as its original bytes.
        if (c >= 0 && u_isUWhiteSpace(c)) {
            if (!word.empty())
                words.push_back(std::move(word));
            // A moved-from string has no promised content, so it is emptied before the next word
            // starts.
            word.clear();
            continue;
        }
        // Dropped without ending the word: "ab", a control byte and "c" give the single word
        // "abc".
        if (c >= 0 && u_charType(c) == U_CONTROL_CHAR)
            continue;
        word.append(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

// Splits the words by length after folding. Those of three or more code points go into one
// full-text MATCH joined by AND, and shorter ones into a containment test over the text table.
// "the of sea" gives the match text "the" AND "sea", each in quotes, and one test for "of". The
// outcome is at most two leaves.
std::vector<RuleTerm> search_terms(std::string_view text)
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
                // Inside a quoted full-text string a quote is written twice. The quoting also
                // makes a typed word such as OR plain text instead of an operator.
                if (ch == '"')
                    phrases.push_back('"');
                phrases.push_back(ch);
            }
            phrases.push_back('"');
        } else {
            // The word goes on as typed; its folded form served only to measure it.
            short_words.push_back(std::move(w));
        }
    }
    // The lists are not led from: the list order's index does that better.
    std::vector<RuleTerm> out;
    if (!phrases.empty()) {
        RuleTerm t = listed_term("SELECT rowid FROM zerez_search WHERE zerez_search MATCH ?", { std::move(phrases) });
        // In SQLite a unary plus keeps the column from being used to pick an index, so the list
        // filters rows and does not drive the scan. It also makes plain_list false, which keeps
        // search leaves out of the UNION form. `ids` itself is unchanged.
        t.sql.insert(0, "+");
        out.push_back(std::move(t));
    }
    if (!short_words.empty()) {
        std::string ids = "SELECT id FROM zerez_text WHERE ";
        std::vector<SqlValue> values;
        for (std::size_t i = 0; i < short_words.size(); ++i) {
            if (i)
                ids += " AND ";
            ids += "zb_contains(?, text)";
            values.emplace_back(std::move(short_words[i]));
        }
        RuleTerm t = listed_term(std::move(ids), std::move(values));
        t.sql.insert(0, "+");
        out.push_back(std::move(t));
    }
    return out;
}

std::optional<std::string> search_sql(std::string_view text, std::vector<SqlValue>& params)
{
    auto terms = search_terms(text);
    if (terms.empty())
        return std::nullopt;
    std::string out;
    for (const auto& t : terms) {
        if (!out.empty())
            out += " AND ";
        out += term_sql(t, params);
    }
    return out;
}

// Values are appended at the same moment as the text that holds their placeholders, so parts must
// be written strictly left to right. Calling it with a list that already has values is fine as
// long as the text is placed after the earlier placeholders.
std::string term_sql(const RuleTerm& t, std::vector<SqlValue>& params)
{
    switch (t.op) {
    case RuleTerm::Op::leaf:
        params.insert(params.end(), t.params.begin(), t.params.end());
        return t.sql;
    case RuleTerm::Op::none:
        return "0";
    case RuleTerm::Op::every:
        return "1";
    case RuleTerm::Op::not_:
        return "NOT (" + (t.parts.empty() ? std::string("0") : term_sql(t.parts.front(), params)) + ")";
    case RuleTerm::Op::all:
    case RuleTerm::Op::any:
        break;
    }
    // For author 3 or tag 9 this writes one "b.id IN (SELECT ... author_id = ? UNION SELECT ...
    // tag_id = ?)" and appends 3, then 9. One part of another form, such as a negation, sends the
    // whole group to the OR form below.
    if (t.op == RuleTerm::Op::any && t.parts.size() > 1 && std::all_of(t.parts.begin(), t.parts.end(), plain_list)) {
        // One list of the union: an OR of lists makes the planner test every book against each.
        std::string out = "b.id IN (";
        for (std::size_t i = 0; i < t.parts.size(); ++i) {
            if (i)
                out += " UNION ";
            out += t.parts[i].ids;
            params.insert(params.end(), t.parts[i].id_params.begin(), t.parts[i].id_params.end());
        }
        return out + ")";
    }
    // Needs at least one part, as "()" is not SQL. Builder keeps to this by returning a none or
    // every term where a group would be empty.
    std::string out = "(";
    for (std::size_t i = 0; i < t.parts.size(); ++i) {
        if (i)
            out += t.op == RuleTerm::Op::all ? " AND " : " OR ";
        out += term_sql(t.parts[i], params);
    }
    return out + ")";
}

RuleTerm filter_term(SchemaConn& sc, const Filter& f, const RuleFlags& flags, VisitedSet& visited, unsigned depth)
{
    Builder b { sc, flags, visited };
    return b.rule(f, depth);
}

std::string filter_sql(SchemaConn& sc, const Filter& f, const RuleFlags& flags, std::vector<SqlValue>& params,
    VisitedSet& visited, unsigned depth)
{
    return term_sql(filter_term(sc, f, flags, visited, depth), params);
}

RuleFlags rule_flags(SchemaConn& sc, const BookQuery& q)
{
    RuleFlags flags;
    flags.comics = q.kind == BookKind::comic;
    flags.kind = sc.has(Feature::zerez_kind);
    // These two flags matter only to rules, so a query without filters spares the probes.
    if (!q.filters.empty()) {
        flags.has_cover = sc.has(Feature::files_has_cover);
        flags.rating = sc.has(Feature::zerez_kind_and_rating);
    }
    return flags;
}

// The kind value goes in first, then those of the filters in order, then the search, matching the
// order of the text.
WhereClause book_query_where(SchemaConn& sc, const BookQuery& q)
{
    WhereClause w;
    w.text = q.trash ? " WHERE b.trashed_at IS NOT NULL" : " WHERE b.trashed_at IS NULL";
    const RuleFlags flags = rule_flags(sc, q);
    if (flags.kind) {
        // The plus sign keeps the planner from choosing an index by kind. It is used for books
        // when the title index led by kind is missing; comics are left free to use one.
        w.text += flags.comics || sc.has(Feature::zerez_by_title_kind) ? " AND b.kind = ?" : " AND +b.kind = ?";
        w.params.emplace_back(std::string(kind_word(q.kind)));
    } else if (flags.comics) {
        // Without a kind column no row can be told to be a comic, so a comics query matches
        // nothing and a books query gets no kind condition.
        w.text += " AND 0";
    }
    VisitedSet visited;
    for (const auto& f : q.filters)
        w.text += " AND " + filter_sql(sc, f, flags, w.params, visited, 0);
    // Text made only of control characters is not blank to the trim but holds no word, so
    // search_sql can still return none, and then nothing is added.
    if (q.search && !textkey::trim_ws(*q.search).empty())
        if (auto s = search_sql(*q.search, w.params))
            w.text += " AND " + *s;
    return w;
}

// Each list ends in the id, so rows with equal keys keep a fixed order. The trash has one order
// and ignores both sort and reverse.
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
    // The null test comes first and ascending, which puts books never read at the end by default.
    // Reversing flips every item, so they then come first.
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
    // Copies only the three fields book_query_order reads, which avoids copying the filters.
    BookQuery adapted;
    adapted.trash = q.trash;
    adapted.reverse = q.reverse;
    adapted.sort = q.sort;
    // A sort on a column the library lacks falls back to title and keeps the direction: custom
    // without sort_pos gives "b.title_key, b.id", or both descending when reversed.
    if (q.sort == BookSort::custom && !sc.has(Feature::zerez_sort_pos))
        adapted.sort = BookSort::title;
    if (q.sort == BookSort::rating && !sc.has(Feature::zerez_kind_and_rating))
        adapted.sort = BookSort::title;
    return book_query_order(adapted);
}

// Takes out hints for indexes the library cannot offer, since SQLite refuses a statement whose
// hinted index is absent. The schema is asked only when the text holds the hint in question.
std::string strip_missing_index_hints(SchemaConn& sc, std::string text)
{
    if (text.find(KIND_HINT) != std::string::npos && !sc.has(Feature::zerez_live_kind_ok))
        remove_all(text, KIND_HINT);
    std::size_t at = text.find(LIVE_HINT);
    // Moves past kind hints to the first real live hint. Kind hints still present here are backed
    // by their index and must stay whole.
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

// Rewrites text made for a library with book kinds. Where the column is missing, kind hints become
// live hints and the known spellings of the kind condition are cut out, with the AND that tied
// them in: "WHERE b.kind = ?1 AND x" becomes "WHERE x". Matching is by exact text, so a condition
// spelled differently stays in.
std::string adapt_kind_sql(SchemaConn& sc, std::string text)
{
    if (!sc.has(Feature::zerez_kind)) {
        replace_all(text, KIND_HINT, LIVE_HINT);
        remove_all(text, "b.kind = ?1 AND ");
        remove_all(text, " AND +b.kind = ?1");
        remove_all(text, " AND b.kind = ?1");
        remove_all(text, " WHERE c.book_kind = ?1");
    }
    // Runs last, because the replacement above may have brought in live hints that this library
    // has no index for.
    return strip_missing_index_hints(sc, std::move(text));
}

LibResult<bool> has_zerez_live_index(sql::Connection& c) { return ensure_zerez_live_index(c); }
LibResult<bool> has_zerez_live_kind_index(sql::Connection& c) { return ensure_zerez_live_kind_index(c); }

} // namespace library
