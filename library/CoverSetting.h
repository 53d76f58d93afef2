#pragma once
// A book's own cover: set or taken away as one undoable change, and the
// sweep of cover files that nothing names any more.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "library/Error.h"
#include "library/Timestamp.h"
#include "library/UndoHistory.h"

namespace library {

struct LibraryHandle;

// No key clears the book's own cover. A book without a row is book_not_found.
[[nodiscard]] LibResult<ChangeOutcome> set_book_cover(LibraryHandle& h, int64_t book_id, const std::optional<std::string>& key,
    const Clock& clock = system_clock());

// Deletes stored cover files that no book row and no undo or redo step
// names. Returns how many were deleted.
std::size_t sweep_orphan_covers(LibraryHandle& h);

} // namespace library
