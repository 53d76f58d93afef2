#pragma once
// A book query as SQL: the WHERE clause with its bound values, the ORDER BY
// list that follows the sort indexes, and the text changes that let the same
// statement run on libraries of older schema. Nothing from a query is ever
// written into a statement's text; every value is bound.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "library/BookQuery.h"
#include "library/Error.h"
#include "library/Schema.h"

namespace textkey {
class Collator;
}

namespace library {

struct LibraryHandle;
struct SortCollatorCache;

// One connection with the library's schema flags, taken from the handle when
// probed there, else probed here once each on first use; and the sort
// collator once fetched.
class SchemaConn {
public:
    explicit SchemaConn(sql::Connection& c, const SchemaFeatures* known = nullptr, SortCollatorCache* collators = nullptr)
        : m_ctx(c, known)
        , m_collators(collators)
    {
    }
    sql::Connection& connection() { return m_ctx.connection(); }
    bool has(Feature f) { return m_ctx.has(f); }
    SortCollatorCache* collator_cache() { return m_collators; }
    std::shared_ptr<const textkey::Collator>& collator() { return m_collator; }

private:
    ReadContext m_ctx;
    SortCollatorCache* m_collators;
    std::shared_ptr<const textkey::Collator> m_collator;
};

// A SchemaConn over `c` with the open library's probed flags and collator cache.
SchemaConn schema_conn(LibraryHandle& h, sql::Connection& c);

using SqlValue = std::variant<int64_t, std::string>;

struct WhereClause {
    std::string text; // begins with " WHERE"
    std::vector<SqlValue> params;
};

// Binds the values to ?1..?n; a count that differs from the statement's is
// an internal error and nothing is bound.
[[nodiscard]] LibResult<void> bind_values(sql::Statement& st, const std::vector<SqlValue>& values);
// The same values to ?1..?n of a statement whose later values the caller binds itself.
void bind_leading_values(sql::Statement& st, const std::vector<SqlValue>& values);

// Decimal ids as one compact JSON array text, for json_each.
std::string ids_json(const std::vector<int64_t>& ids);
// The text and values of a statement as one key.
std::string statement_key(const std::string& text, const std::vector<SqlValue>& params);

using VisitedSet = std::unordered_set<int64_t>;

inline constexpr unsigned MAX_RULE_DEPTH = 7;

WhereClause book_query_where(SchemaConn& sc, const BookQuery& q);
struct RuleFlags {
    bool comics = false;
    bool kind = false;
    bool has_cover = false;
    bool rating = false;
};

// One rule as a tree of terms, so that the same rule can be written as SQL
// or counted as sets of book ids. Every term is true or false for a book,
// never NULL, so NOT and the sets' complement agree.
struct RuleTerm {
    enum class Op : uint8_t { leaf, all, any, not_, none, every };
    Op op = Op::none;
    std::string sql;               // leaf: the condition on the row `b`
    std::vector<SqlValue> params;  // leaf: the values of `sql`, in order
    std::string ids;               // leaf: a SELECT of one id column giving the books that pass; empty when none
    std::vector<SqlValue> id_params; // the values of `ids`
    bool outside = false;          // leaf: the books that pass are those NOT in `ids`
    std::string index;             // leaf without ids: the partial index its books are best read through
    std::string others;            // leaf without ids: a SELECT of the ids of every book failing the leaf, of any kind, trashed
                                   // or not; empty when none
    std::string others_index;      // the index `others` reads, used only when the library has it
    std::vector<RuleTerm> parts;   // all, any, not_ (one part)
};

RuleTerm filter_term(SchemaConn& sc, const Filter& f, const RuleFlags& flags, VisitedSet& visited, unsigned depth);
// The text of a term, its values appended to `params` in text order.
std::string term_sql(const RuleTerm& t, std::vector<SqlValue>& params);
std::string filter_sql(SchemaConn& sc, const Filter& f, const RuleFlags& flags, std::vector<SqlValue>& params,
    VisitedSet& visited, unsigned depth);
// The flags book_query_where writes the query's rules with.
RuleFlags rule_flags(SchemaConn& sc, const BookQuery& q);
// One leaf per id list a search keeps books from; a book matches when it is
// in every one. Empty when the text holds no word.
std::vector<RuleTerm> search_terms(std::string_view text);
// None when the text holds no word.
std::optional<std::string> search_sql(std::string_view text, std::vector<SqlValue>& params);

std::string book_query_order(const BookQuery& q);
std::string book_query_order_for_schema(SchemaConn& sc, const BookQuery& q);

std::string strip_missing_index_hints(SchemaConn& sc, std::string text);
std::string adapt_kind_sql(SchemaConn& sc, std::string text);

[[nodiscard]] LibResult<bool> has_zerez_live_index(sql::Connection& c);
[[nodiscard]] LibResult<bool> has_zerez_live_kind_index(sql::Connection& c);

// Splits at Unicode white space; control characters are dropped from the
// words, so none reaches the full-text index or the containment test.
std::vector<std::string> search_words(std::string_view text);

} // namespace library
