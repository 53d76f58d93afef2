#pragma once
// Capturing a book's rows before its row goes: everything that belongs to
// it, and the rows of other tables that only name it, which are pointed at
// the book taking its place. Undo puts both back from the record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/Error.h"
#include "library/Undo.h"

namespace library {

std::vector<std::string> statement_column_names(const sql::Statement& st);
// The next row's values with their own types; none past the last row. Text
// that is not valid UTF-8 is an error.
[[nodiscard]] LibResult<std::optional<std::vector<SqlCell>>> row_values(sql::Statement& st);

// Inside the caller's write transaction: captures, re-points, deletes the
// book's row and lets the schema's cascades remove the rest.
[[nodiscard]] LibResult<RemovedBookRecord> remove_book_row(sql::Connection& c, int64_t book_id, int64_t successor_id);

} // namespace library
