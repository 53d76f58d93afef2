#pragma once
// Reading states that assistants set (and that the assistant change journal
// sets again on undo and redo): written as given, without the merge rules of
// device and sync reports, in one transaction and one undoable step.

#include <cstdint>
#include <optional>
#include <vector>

#include "library/Book.h"
#include "library/UndoHistory.h"

namespace library {

struct LibraryHandle;

struct ReadingStateEntry {
    int64_t book_id = 0;
    std::optional<ReadingState> state; // none: the book has no reading state
};

// A present time that is not 24-character timestamp text fails the whole call
// with "invalid reading timestamp"; a later entry for a book replaces an earlier one.
[[nodiscard]] LibResult<ChangeOutcome> set_reading_state(LibraryHandle& h, const std::vector<ReadingStateEntry>& entries);

} // namespace library
