#pragma once
// A new book's place in the hand-sorted order: beside the book that comes
// before it by title.

#include <cstdint>

#include "library/Sql.h"

namespace library {

inline constexpr double SORT_POS_STEP = 1024.0;
inline constexpr double SORT_POS_MIN_GAP = 0.000001;
// A closed gap is first opened within a window of this many live books around
// it, doubled until the window has room; only a window that would take in
// every book renumbers the whole library.
inline constexpr int64_t SORT_POS_WINDOW = 64;
inline constexpr double SORT_POS_LOCAL_STEP = 1.0;

// Runs inside the caller's transaction; errors come back unmapped.
[[nodiscard]] sql::SqlResult<void> place_new_book_sort_pos(sql::Connection& c, int64_t book_id);
[[nodiscard]] sql::SqlResult<void> renumber_sort_positions(sql::Connection& c);

} // namespace library
