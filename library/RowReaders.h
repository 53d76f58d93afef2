#pragma once
// Readers that other parts of the program call for one purpose each: full
// records for the add-on tools, the pieces of the shared-values view, and
// marking a book as being read now.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/Book.h"
#include "library/BookList.h" // reading_status_from_word
#include "library/Query.h"

namespace library {

struct LibraryHandle;

struct ToolBook {
    int64_t id = 0;
    std::string added_at;
    BookMeta meta; // no description
    std::optional<ReadingState> reading;
    bool operator==(const ToolBook&) const = default;
};

// One record per occurrence of a live book's id, in the order given.
[[nodiscard]] LibResult<std::vector<ToolBook>> load_tags_languages_identifiers(sql::Connection& c, const std::vector<int64_t>& ids);
[[nodiscard]] LibResult<std::vector<int64_t>> first_book_ids(SchemaConn& sc, const WhereClause& where, const BookQuery& q, uint64_t limit);
[[nodiscard]] LibResult<std::vector<std::pair<std::string, int64_t>>> run_named_count_query(SchemaConn& sc,
    const std::vector<SqlValue>& values, std::string_view text);
[[nodiscard]] LibResult<std::vector<std::pair<std::string, PersonRole>>> collect_author_roles(sql::Statement& st);
// Column 15 of the shared-values summary row; 1 to 10, else none.
std::optional<uint8_t> shared_rating_from_row(const sql::Statement& row);
// Marks the book finished, or as being read for any other status, now.
[[nodiscard]] LibResult<void> mark_reading_now(LibraryHandle& h, int64_t book_id, ReadingStatus status, bool has_progress, double progress);

} // namespace library
