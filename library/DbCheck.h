#pragma once
// SQLite's own consistency checks, read the same way everywhere.

#include <string>
#include <vector>

#include "library/Error.h"

namespace library {

// The rows of PRAGMA quick_check(limit) or integrity_check(limit): {"ok"} for
// a sound database. SQLite 3.40 reports NOT NULL columns of some WITHOUT
// ROWID tables as NULL when they are not; such rows are checked with a query
// of our own and dropped when no NULL is really there.
[[nodiscard]] sql::SqlResult<std::vector<std::string>> run_database_check(sql::Connection& c, bool quick, int limit);

} // namespace library
