/*
 * Moves books into and out of the Trash and records each move for undo. Both commands go through
 * change_trash, which hands record_change the update to run on the writer connection; they differ
 * only in direction and undo kind.
 */
#include "library/Trash.h"

#include "library/Library.h"

namespace library {

LibResult<void> set_zerez_trashed(sql::Connection& c, const std::vector<int64_t>& book_ids, bool into_trash, const Clock& clock)
{
    const std::string at = now_text(clock); // one time for every book of the call
    for (int64_t id : book_ids) {
        // The last condition matches only books in the opposite state: trashing needs trashed_at
        // to be NULL, restoring needs it set. Trashing a book twice therefore keeps its first time
        // and does not raise its revision again.
        auto st = ZB_TRY(c.cached("UPDATE books SET trashed_at = CASE WHEN ?2 THEN ?3 ELSE NULL END,\n"
                                  "revision = revision + 1\n"
                                  "WHERE id = ?1 AND (trashed_at IS NULL) = ?2"));
        st->bind(1, id).bind(2, into_trash).bind(3, at);
        ZB_TRY(st->run());
    }
    return {};
}

namespace {

LibResult<ChangeOutcome> change_trash(LibraryHandle& h, const std::vector<int64_t>& book_ids, bool into_trash, const Clock& clock)
{
    auto r = record_change(h, into_trash ? UndoKind::trash : UndoKind::restore, book_ids,
        [&](const std::vector<int64_t>& kept, std::vector<UndoSideRecord>&) { return set_zerez_trashed(h.writer, kept, into_trash, clock); });
    // Ids that name no book are ignored, even when none of them does.
    if (!r && r.error().kind == ErrorKind::book_not_found)
        return ChangeOutcome {};
    return r;
}

} // namespace

LibResult<ChangeOutcome> trash_books(LibraryHandle& h, const std::vector<int64_t>& book_ids, const Clock& clock)
{
    return change_trash(h, book_ids, true, clock);
}

LibResult<ChangeOutcome> restore_books(LibraryHandle& h, const std::vector<int64_t>& book_ids, const Clock& clock)
{
    return change_trash(h, book_ids, false, clock);
}

} // namespace library
