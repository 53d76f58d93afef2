#pragma once
// Carrying an undo step back into the library: the checks that the library
// still holds what the step left, the side records put back, the books'
// fields merged back part by part, and the undo and redo commands' use of
// the history around it. Undo and redo are the same operation: a step always
// holds the state to put back as its `before` side.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Error.h"
#include "library/Location.h"
#include "library/ReadingActivity.h"
#include "library/Timestamp.h"
#include "library/Undo.h"
#include "library/UndoHistory.h"

namespace library {

struct LibraryHandle;

enum class UndoResult : uint8_t { applied, conflict, gone };

struct UndoOutcome {
    UndoResult result = UndoResult::applied;
    UndoKind kind = UndoKind::edit;
    std::vector<ChangedBook> changed; // applied: the books touched, with their revisions
    std::string name;                 // conflict and gone: what the front end names
    bool operator==(const UndoOutcome&) const = default;
};

// What the checks found: nothing in the way (with the books' current states,
// one per book change), or the first conflict or vanished object.
struct UndoCheck {
    std::optional<UndoResult> refused; // conflict or gone
    std::string name;
    std::vector<BookSnapshot> current;
};

// A file that applying a step moved out of the trash folder; undone in
// reverse order when the step fails later on.
struct UndoFileMove {
    std::filesystem::path from, to;
};

// Side records in the order they are applied: removed books first, then
// collections, then the rest, each group in recording order.
std::vector<const UndoSideRecord*> undo_application_order(const UndoStep& step);

// Reads only; runs inside the caller's transaction.
[[nodiscard]] LibResult<UndoCheck> check_undo_step(sql::Connection& c, const std::filesystem::path& folder, const UndoStep& step,
    const std::vector<const UndoSideRecord*>& ordered);

// Puts back one side record. A file it moves out of the trash goes into
// `moves`; when the record itself fails after its move, it moves the file
// back before returning the error.
[[nodiscard]] LibResult<void> apply_undo_extra(sql::Connection& c, const std::filesystem::path& folder, const UndoSideRecord& record,
    bool keep_in_order, std::vector<UndoFileMove>& moves, const Clock& clock = system_clock());

// The three-way merge of one book: only the parts that differ between
// `target` and `other` are written, and only where `current` does not hold
// the target already.
[[nodiscard]] LibResult<void> restore_book_fields(sql::Connection& c, const BookSnapshot& target, const BookSnapshot& other,
    const BookSnapshot& current, bool keep_in_order, const std::optional<Placeholders>& names, const Clock& clock = system_clock());
[[nodiscard]] LibResult<void> restore_field_provenance(sql::Connection& c, const BookSnapshot& target, std::string_view field);

// One reading-activity row put back: the wanted row (none: no row) and the
// row the recorded change left (none: it left none).
struct ActivityEntry {
    std::string day;
    int64_t book_id = 0;
    std::string kind, origin;
    std::optional<ActivityRow> target, expected;
    bool operator==(const ActivityEntry&) const = default;
};
std::vector<ActivityEntry> activity_entries(const ReadingActivityRecord& record);
// Without the table nothing is written; a book that is gone gets no row.
[[nodiscard]] LibResult<void> write_activity_row(sql::Connection& c, std::string_view day, int64_t book_id, std::string_view kind,
    std::string_view origin, const std::optional<ActivityRow>& row);
// Writes the target back when nothing touched the row since; otherwise
// applies only the difference the undone change made to the counters.
[[nodiscard]] LibResult<void> restore_activity_entry(sql::Connection& c, const ActivityEntry& entry);

// Applies the step inside one transaction on the writer connection, which
// must not be inside one. A conflict or a vanished object writes nothing. On
// any error the database is rolled back and every file the run moved out of
// the trash folder is moved back.
[[nodiscard]] LibResult<UndoOutcome> restore_book_snapshot(sql::Connection& c, const std::filesystem::path& folder,
    const UndoStep& step, bool keep_in_order, const std::optional<Placeholders>& names, const Clock& clock = system_clock());

// The undo and redo commands' work on the open library: the newest step, or
// the one numbered `sequence`; none when there is no such step. An error
// leaves the step where it was; any outcome takes it off its list, and an
// applied one moves it, turned round, to the other list.
[[nodiscard]] LibResult<std::optional<UndoOutcome>> undo_change(LibraryHandle& h, std::optional<uint64_t> sequence = std::nullopt,
    const Clock& clock = system_clock());
[[nodiscard]] LibResult<std::optional<UndoOutcome>> redo_change(LibraryHandle& h, std::optional<uint64_t> sequence = std::nullopt,
    const Clock& clock = system_clock());

} // namespace library
