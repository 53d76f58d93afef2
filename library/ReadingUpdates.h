#pragma once
// Taking reading reports from e-readers and reading-sync services into the
// library: every report planned against the book's stored state, at most one
// new state per book, one reading event logged per book moved on, and all of
// it one transaction and one undoable step.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/ReadingActivity.h"
#include "library/ReadingPlan.h"
#include "library/Undo.h"
#include "library/UndoHistory.h"

namespace library {

struct LibraryHandle;

inline constexpr std::size_t MAX_READING_REPORTS = 100000;

struct ReadingSource {
    ReadingOrigin origin;                // cleaned into the new states
    std::vector<ReadingUpdate> reports;  // any order, a book possibly more than once
    std::vector<int64_t> overwrite;      // books whose conflicting report the user allowed
};

// One reading_activity row touched, kept for undo.
struct ActivityChange {
    std::string day, kind, origin;
    int64_t book_id = 0;
    std::optional<ActivityRow> before, after;
};

// The undo record of activity changes. Undoing deletes every `remove` row
// (by key) and then writes every `restore` row back; its opposite, which
// swaps the two, is then exactly the redo.
ReadingActivityRecord activity_undo_record(const std::vector<ActivityChange>& changes);

// `now_ticks` is the caller's clock reading; it bounds the report times.
[[nodiscard]] LibResult<ChangeOutcome> apply_reading_updates(LibraryHandle& h, const std::vector<ReadingSource>& sources,
    uint64_t now_ticks);

// One reading event of 0 seconds on the local day of the state's read (or
// finish) time, under the state's origin label; appends what it changed.
[[nodiscard]] LibResult<void> record_update_activity(sql::Connection& c, int64_t book_id, const ReadingState& state,
    const std::string& time_text, std::vector<ActivityChange>& changes, ActivityTable table = ActivityTable::look);

} // namespace library
