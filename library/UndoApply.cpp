/*
 * Puts one recorded step back into the library and keeps the undo and redo lists in line with the
 * result. A command picks a step, and a single transaction then checks it, applies its side
 * records, merges the book fields and reads the new revisions. The lists change after that
 * transaction has ended, because the step being applied is a reference into one of them. Database
 * writes are undone by a rollback, but files moved out of the trash need their own record so they
 * can be moved back by hand.
 */
#include "library/UndoApply.h"

#include <algorithm>
#include <unordered_map>

#include "library/BookWrite.h"
#include "library/Files.h"
#include "library/Library.h"
#include "library/Recovery.h"

namespace fs = std::filesystem;

namespace library {

namespace {

// Lower ranks are applied first. Removed books lead because later records can name them: a file
// owner record may give a file back to a book whose row has to be recreated first.
int application_rank(const UndoSideRecord& r)
{
    if (std::holds_alternative<RemovedBookRecord>(r))
        return 0;
    if (std::holds_alternative<CollectionRecord>(r))
        return 1;
    return 2;
}

// The books noted while a step is applied, each at its first place; a later
// note only sharpens a plain change into a trash state change.
class ChangedList {
public:
    void note(int64_t id, ChangeKind mark)
    {
        // The map holds each book's position in the notes. Noting 7 changed, 9 changed, then 7
        // trashed leaves 7 trashed followed by 9 changed; another plain change to 7 would not
        // weaken that mark.
        auto [it, fresh] = m_at.emplace(id, m_notes.size());
        if (fresh)
            m_notes.push_back({ id, mark });
        else if (mark != ChangeKind::changed)
            m_notes[it->second].second = mark;
    }

    LibResult<std::vector<ChangedBook>> read(sql::Connection& c) const
    {
        std::vector<ChangedBook> out;
        out.reserve(m_notes.size());
        for (auto [id, mark] : m_notes) {
            // Revisions are read after the writes, so they are the ones the step produced. A noted
            // book without a row is left out.
            auto rev = ZB_TRY(sql::query_i64(c, "SELECT revision FROM books WHERE id = ?1", id));
            if (rev)
                out.push_back(ChangedBook { id, *rev, mark });
        }
        return out;
    }

private:
    std::vector<std::pair<int64_t, ChangeKind>> m_notes;
    std::unordered_map<int64_t, std::size_t> m_at;
};

void move_back(const std::vector<UndoFileMove>& moves)
{
    for (auto it = moves.rbegin(); it != moves.rend(); ++it)
        (void)rename_with_retry(it->to, it->from);
}

} // namespace

std::vector<const UndoSideRecord*> undo_application_order(const UndoStep& step)
{
    std::vector<const UndoSideRecord*> out;
    out.reserve(step.side_records.size());
    for (const auto& r : step.side_records)
        out.push_back(&r);
    // The sort has to be stable to keep recording order inside a rank: tag A, collection, removed
    // book, tag B becomes removed book, collection, tag A, tag B. The pointers refer into the
    // step, which must outlive them.
    std::stable_sort(out.begin(), out.end(),
        [](const UndoSideRecord* a, const UndoSideRecord* b) { return application_rank(*a) < application_rank(*b); });
    return out;
}

LibResult<UndoOutcome> restore_book_snapshot(sql::Connection& c, const fs::path& folder, const UndoStep& step, bool keep_in_order,
    const std::optional<Placeholders>& names, const Clock& clock)
{
    if (auto b = c.exec("BEGIN DEFERRED"); !b)
        return platform::err(map_sqlite_error(b.error()));
    // Files moved out of the trash folder: the rollback cannot bring them back.
    std::vector<UndoFileMove> moves;
    UndoOutcome outcome;
    outcome.kind = step.kind;
    // True means ready to commit, false means the checks refused the step, and an error means
    // something failed midway.
    auto run = [&]() -> LibResult<bool> {
        const auto ordered = undo_application_order(step);
        UndoCheck check = ZB_TRY(check_undo_step(c, folder, step, ordered));
        if (check.refused) {
            outcome.result = *check.refused;
            outcome.name = std::move(check.name);
            return false;
        }
        ChangedList changed;
        for (const UndoSideRecord* r : ordered) {
            ZB_TRY(apply_undo_extra(c, folder, *r, keep_in_order, moves, clock));
            for (auto [id, removed] : side_record_books(*r))
                changed.note(id, removed ? ChangeKind::restored : ChangeKind::changed);
        }
        // The checks return one current state for each entry of before, in the same order, so a
        // single index serves all three lists.
        for (std::size_t i = 0; i < step.before.size(); ++i) {
            const BookSnapshot &target = step.before[i], &other = step.after[i];
            ZB_TRY(restore_book_fields(c, target, other, check.current[i], keep_in_order, names, clock));
            ChangeKind mark = ChangeKind::changed;
            if (target.trashed_at && !other.trashed_at)
                mark = ChangeKind::trashed;
            else if (!target.trashed_at && other.trashed_at)
                mark = ChangeKind::restored;
            changed.note(target.id, mark);
        }
        outcome.changed = ZB_TRY(changed.read(c));
        return true;
    };
    auto applied = run();
    // A refusal comes before any side record is applied, so the list of moves is still empty and
    // moving back does nothing.
    if (!applied || !*applied) {
        c.rollback_if_open();
        move_back(moves);
        if (!applied)
            return platform::err(std::move(applied).error());
        return outcome;
    }
    // A failed commit can leave the transaction open, so it needs the same rollback and file moves
    // as a failed step.
    if (auto cm = c.exec("COMMIT"); !cm) {
        c.rollback_if_open();
        move_back(moves);
        return platform::err(map_sqlite_error(cm.error()));
    }
    outcome.result = UndoResult::applied;
    return outcome;
}

namespace {

enum class Direction : uint8_t { undo, redo };

LibResult<std::optional<UndoOutcome>> apply_from_history(LibraryHandle& h, Direction d, std::optional<uint64_t> sequence,
    const Clock& clock)
{
    using R = std::optional<UndoOutcome>;
    ZB_TRY(require_writable(h));
    const bool keep_in_order = ZB_TRY(read_keep_in_order(h));
    const bool undo = d == Direction::undo;
    const std::size_t listed = undo ? h.undo.undo.size() : h.undo.redo.size();
    std::optional<std::size_t> at;
    if (sequence)
        at = undo ? find_step(h.undo, *sequence) : find_redo(h.undo, *sequence);
    else if (listed)
        at = listed - 1;
    if (!at)
        return R {};
    const UndoStep& step = undo ? h.undo.undo[*at] : h.undo.redo[*at];
    auto outcome = restore_book_snapshot(h.writer, h.folder, step, keep_in_order, h.placeholders, clock);
    // Returning here keeps the step on its list, so the command can be tried again.
    if (!outcome)
        return platform::err(std::move(outcome).error());
    if (outcome->result == UndoResult::applied) {
        if (undo)
            finish_undo(h.undo, *at);
        else
            finish_redo(h.undo, *at);
        h.snapshot.due = true;
    } else if (undo) {
        // A refused step is dropped without being passed to the other list.
        take_step(h.undo, *at);
    } else {
        take_redo(h.undo, *at);
    }
    // Trash files only an undone step named are not wanted any more.
    if (undo)
        sweep_trash_folder(h);
    return R { std::move(*outcome) };
}

} // namespace

LibResult<std::optional<UndoOutcome>> undo_change(LibraryHandle& h, std::optional<uint64_t> sequence, const Clock& clock)
{
    return apply_from_history(h, Direction::undo, sequence, clock);
}

LibResult<std::optional<UndoOutcome>> redo_change(LibraryHandle& h, std::optional<uint64_t> sequence, const Clock& clock)
{
    return apply_from_history(h, Direction::redo, sequence, clock);
}

} // namespace library
