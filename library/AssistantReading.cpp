/*
 * Sets or clears the reading state of many books as one undoable edit. All entries are checked and
 * reduced to one wanted state per book before the first write, so a bad timestamp leaves every
 * book unchanged. Books that are not live are then left out, and the rest are written only where
 * the state differs.
 */
#include "library/AssistantReading.h"

#include <unordered_map>

#include "library/BookReader.h"
#include "library/BookRows.h"
#include "library/BookWrite.h"
#include "library/Library.h"
#include "library/Names.h"
#include "library/ReadingPlan.h"
#include "library/Timestamp.h"

namespace library {

LibResult<ChangeOutcome> set_reading_state(LibraryHandle& h, const std::vector<ReadingStateEntry>& entries)
{
    if (entries.size() > MAX_BOOK_IDS)
        return platform::err(LibraryError::invalid("too many books"));
    ZB_TRY(require_writable(h));

    std::unordered_map<int64_t, std::optional<ReadingState>> wanted;
    std::vector<int64_t> order;
    for (const auto& e : entries) {
        std::optional<ReadingState> next;
        if (e.state) {
            const ReadingState& s = *e.state;
            for (const auto* t : { &s.last_opened_at, &s.read_at, &s.started_at, &s.finished_at })
                if (*t && !parse_time_text(**t))
                    return platform::err(LibraryError::invalid("invalid reading timestamp"));
            // An unread status leaves next empty, just like an entry without a state, so both
            // clear the book. Its timestamps have still been checked above.
            if (s.status != ReadingStatus::unread) {
                ReadingState r;
                r.status = s.status;
                r.progress = clamped_progress(s.progress);
                r.origin = clean_reading_origin(s.origin.kind, s.origin.id, s.origin.name);
                r.last_opened_at = s.last_opened_at;
                r.read_at = s.read_at;
                r.started_at = s.started_at;
                r.finished_at = s.finished_at;
                next = std::move(r);
            }
        }
        // For a repeated book the last entry wins but its first place in the order stays: 7, 9, 7
        // gives 7, 9 with the third entry's state for 7.
        auto [it, fresh] = wanted.insert_or_assign(e.book_id, std::move(next));
        if (fresh)
            order.push_back(e.book_id);
    }

    std::vector<int64_t> live;
    for (int64_t id : order)
        if (ZB_TRY(book_is_live(h.writer, id)).live)
            live.push_back(id);
    // With no live book left, the call succeeds without recording a change.
    if (live.empty())
        return ChangeOutcome {};

    sql::Connection& c = h.writer;
    auto work = [&](const std::vector<int64_t>& kept, std::vector<UndoSideRecord>&) -> LibResult<void> {
        for (int64_t id : kept) {
            const auto& next = wanted.at(id);
            auto stored = ZB_TRY(load_reading_state(c, id));
            // Equal states, or none on both sides, are passed over so that the revision does not
            // rise for nothing.
            if ((!stored && !next) || (stored && next && same_reading_state(*stored, *next)))
                continue;
            ZB_TRY(write_reading_state(c, id, next, true));
            ZB_TRY(bump_book_revision(c, id));
        }
        return {};
    };
    return record_change(h, UndoKind::edit, live, work);
}

} // namespace library
