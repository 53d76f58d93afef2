#pragma once
// Counts of a query, the ids of a selection in list order, and the small
// statement runners that the overview and facet statements share.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Query.h"

namespace library {

struct BookSelection {
    BookQuery query;
    bool all = false;
    std::vector<int64_t> exclude; // with all
    std::vector<int64_t> include; // without all
};

[[nodiscard]] LibResult<int64_t> count_zerez(SchemaConn& sc, const BookQuery& q);
// The same count on a read-only connection inside a read transaction, kept
// from an earlier call while no other connection has committed since. A
// connection that writes must not use it: its own commits do not move
// data_version.
[[nodiscard]] LibResult<int64_t> count_zerez_remembered(SchemaConn& sc, const BookQuery& q);
// With `all`: every book of the query but the excluded; without: the
// included ids that match the query. Always in the query's order.
[[nodiscard]] LibResult<std::vector<int64_t>> query_book_ids(SchemaConn& sc, const BookSelection& s);

// The database error is handed back as it is; the caller maps it.
// count_all_live_zerez: books not in the Trash, of every kind, as the
// table's count (which reads pages rather than rows) less the Trash's.
[[nodiscard]] sql::SqlResult<int64_t> count_all_live_zerez(sql::Connection& c);
[[nodiscard]] sql::SqlResult<int64_t> count_live_zerez_of_kind(sql::Connection& c, std::string_view kind);
[[nodiscard]] sql::SqlResult<int64_t> count_trashed_zerez_of_kind(sql::Connection& c, std::string_view kind);

struct NameCount {
    std::string name;
    int64_t count = 0;
    bool operator==(const NameCount&) const = default;
};

struct CollectionCountRow {
    int64_t id = 0;
    std::string name;
    std::optional<int64_t> position;
    int64_t count = 0;
    std::string kind;
    std::optional<std::string> query;
};

struct CollectionAppearance {
    int64_t id = 0;
    std::optional<int64_t> cloth;
    std::optional<std::string> glyph;
    bool operator==(const CollectionAppearance&) const = default;
};

struct FacetEntry {
    int64_t id = 0;
    std::string name, sort;
    int64_t count = 0;
    bool operator==(const FacetEntry&) const = default;
};

// One row of a name statement: id, name, sort or NULL, count.
struct NamedRow {
    int64_t id = 0;
    std::string name;
    std::optional<std::string> sort;
    int64_t count = 0;
};
// Turns a row into its entry and the collation key it is ordered by.
using EntryKeyer = std::function<std::pair<FacetEntry, std::vector<uint8_t>>(const NamedRow&)>;

[[nodiscard]] LibResult<int64_t> count_scalar(SchemaConn& sc, std::string_view text);
[[nodiscard]] LibResult<int64_t> count_scalar_text(SchemaConn& sc, std::string_view text, std::string_view value);
[[nodiscard]] LibResult<int64_t> facet_count(SchemaConn& sc, std::string_view text, BookKind kind);
[[nodiscard]] LibResult<std::vector<NameCount>> named_counts_for_kind(SchemaConn& sc, std::string_view text, BookKind kind);
[[nodiscard]] LibResult<std::vector<CollectionCountRow>> collection_rows(sql::Statement& st);
[[nodiscard]] LibResult<std::vector<CollectionAppearance>> collection_cover_rows(sql::Statement& st);
// Sorted by key bytes, then id.
[[nodiscard]] LibResult<std::vector<FacetEntry>> named_rows_with_sort_keys(sql::Statement& st, const EntryKeyer& keyer);

// Key bytes compared as unsigned bytes, a prefix first.
bool key_less(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

} // namespace library
