#pragma once
// Book snapshots of many books at once: one statement per table for a batch
// of ids, so that a change over the whole library snapshots it in seconds.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "library/Undo.h"

namespace library {

inline constexpr std::size_t SNAPSHOT_BATCH = 1000;

// The same snapshots as read_book_snapshot, for the ids that name a book.
// A library whose tables lack the current columns is read book by book.
[[nodiscard]] LibResult<std::unordered_map<int64_t, BookSnapshot>> read_book_snapshots(sql::Connection& c, const std::vector<int64_t>& ids);

} // namespace library
