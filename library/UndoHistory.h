#pragma once
// How book-changing operations record into the undo history, and what the
// undo and redo commands take from it.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "library/BookWrite.h"
#include "library/Undo.h"

namespace library {

struct LibraryHandle;

// The outcome of every recorded change: the step's number and the books touched.
using ChangeOutcome = BookEditOutcome;
using ChangedBook = BookChange;
using BookChangeKind = ChangeKind;
inline constexpr int64_t REMOVED_REVISION = INT64_MAX;

// The operation's own statements, run inside the change's transaction with
// the requested books that exist (in the order given); side records are
// collected in `side`.
using ChangeWork = std::function<LibResult<void>(const std::vector<int64_t>& kept, std::vector<UndoSideRecord>& side)>;

struct RecordOptions {
    // Marks the metadata snapshot out of date even when only side records came out.
    bool mark_for_side_records = false;
};

// The one recording procedure: refuses a read-only library, makes the ids
// unique, snapshots the books before and after the work inside one
// transaction, commits, and records one step of `kind`. Ids given but none
// naming a book is book_not_found; no ids at all is no error.
[[nodiscard]] LibResult<ChangeOutcome> record_change(LibraryHandle& h, UndoKind kind, const std::vector<int64_t>& book_ids,
    const ChangeWork& work, RecordOptions options = {});

// The books a side record names, with whether the record removed them.
std::vector<std::pair<int64_t, bool>> side_record_books(const UndoSideRecord& r);
// The action that redoes what `r` undoes; none for removed books and files.
std::optional<UndoSideRecord> opposite_record(const UndoSideRecord& r);
// Before and after swapped, every side record turned round; none when one cannot be.
std::optional<UndoStep> inverse_step(const UndoStep& s);

// History access for undo and redo.
const UndoStep* newest_step(const UndoHistory& h);
std::optional<std::size_t> find_step(const UndoHistory& h, uint64_t sequence);
UndoStep take_step(UndoHistory& h, std::size_t at);
const UndoStep* newest_redo(const UndoHistory& h);
std::optional<std::size_t> find_redo(const UndoHistory& h, uint64_t sequence);
UndoStep take_redo(UndoHistory& h, std::size_t at);
void push_redo(UndoHistory& h, UndoStep step);
void clear_redo(UndoHistory& h);
std::optional<uint64_t> newest_sequence(const UndoHistory& h);

// After the step applier has undone the step at `at`: it moves to the redo
// list turned round, or, when it cannot be redone, the redo list is emptied.
// Returns the redo list's newest number.
std::optional<uint64_t> finish_undo(UndoHistory& h, std::size_t at);
// After the applier has redone the redo step at `at`: it returns to the
// history turned round again, under a new number. Returns that number.
uint64_t finish_redo(UndoHistory& h, std::size_t at);

} // namespace library
