#pragma once
// The Trash: a state of the book row alone, the time it went in.

#include <cstdint>
#include <vector>

#include "library/Error.h"
#include "library/Timestamp.h"
#include "library/UndoHistory.h"

namespace library {

struct LibraryHandle;

// The one writer of trashed_at, inside the caller's transaction. Books
// already in the wanted state and ids without a row are left alone.
[[nodiscard]] LibResult<void> set_zerez_trashed(sql::Connection& c, const std::vector<int64_t>& book_ids, bool into_trash,
    const Clock& clock = system_clock());

// The trash and restore commands: one transaction and one undo step for
// the books whose state changed.
[[nodiscard]] LibResult<ChangeOutcome> trash_books(LibraryHandle& h, const std::vector<int64_t>& book_ids,
    const Clock& clock = system_clock());
[[nodiscard]] LibResult<ChangeOutcome> restore_books(LibraryHandle& h, const std::vector<int64_t>& book_ids,
    const Clock& clock = system_clock());

} // namespace library
