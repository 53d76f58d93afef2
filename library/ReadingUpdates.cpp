/*
 * Merges reading reports from several sources into the stored states. Reports are first reduced to
 * one per book and source, then books that are gone are dropped, and the rest is handed to
 * record_change as a callback. Inside it each book's reports are planned against its current
 * state, the best plan is written, and a reading event may be logged. The rows touched by those
 * events are gathered as before and after pairs and become one undo record for the batch.
 */
#include "library/ReadingUpdates.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "library/BookRows.h"
#include "library/BookWrite.h"
#include "library/Library.h"
#include "library/Timestamp.h"
#include "library/UserText.h"

namespace library {

namespace {

// The column order must match activity_cells value for value, since the cells carry no names.
TableRows activity_rows()
{
    return TableRows { "reading_activity", { "day", "book_id", "kind", "origin", "seconds", "events", "narrator", "updated_at" }, {} };
}

std::vector<SqlCell> activity_cells(const ActivityRow& r)
{
    return { r.day, r.book_id, r.kind, r.origin, r.seconds, r.events,
        r.narrator ? SqlCell(*r.narrator) : SqlCell(std::monostate {}), r.updated_at };
}

// A device with id "k1" gives "device:k1", and one without an id gives plain "device". The label
// is part of what identifies an activity row.
std::string origin_label(const ReadingOrigin& o)
{
    switch (o.kind) {
    case ReadingOrigin::here:
        return "here";
    case ReadingOrigin::device:
        return o.id.empty() ? "device" : "device:" + o.id;
    case ReadingOrigin::service:
        return o.id.empty() ? "service" : "service:" + o.id;
    }
    return "here";
}

// Finished counts as 1000000 whatever progress is stored, so a finished state with no progress
// does not rank below one that has it.
int64_t state_millionths(const ReadingState& s)
{
    return s.status == ReadingStatus::finished ? 1000000 : progress_millionths(s.progress);
}

// A missing read time becomes empty text, which sorts before any other. The view points into the
// state and must not outlive it.
std::string_view read_text(const ReadingState& s) { return s.read_at ? std::string_view(*s.read_at) : std::string_view(); }

// Among forward moves the furthest reading wins: status, then progress, then read time. A finished
// state beats one at 0.9 that was read later.
bool apply_greater(const ReadingState& a, const ReadingState& b)
{
    return std::make_tuple(status_rank(a.status), state_millionths(a), read_text(a))
        > std::make_tuple(status_rank(b.status), state_millionths(b), read_text(b));
}

// Among allowed backward moves the latest read time decides first, and status and progress only
// break ties.
bool conflict_greater(const ReadingState& a, const ReadingState& b)
{
    return std::make_tuple(read_text(a), status_rank(a.status), state_millionths(a))
        > std::make_tuple(read_text(b), status_rank(b.status), state_millionths(b));
}

// Status, progress and read time alike: the reading did not move on.
bool same_reading(const ReadingState& a, const ReadingState& b)
{
    return a.status == b.status && a.progress == b.progress && a.read_at == b.read_at;
}

} // namespace

// A newly added row has no before and is only removed on undo; a changed row goes into both lists.
// A list that stays empty is left unset.
ReadingActivityRecord activity_undo_record(const std::vector<ActivityChange>& changes)
{
    ReadingActivityRecord r;
    TableRows restore = activity_rows(), remove = activity_rows();
    for (const auto& c : changes) {
        if (c.before)
            restore.rows.push_back(activity_cells(*c.before));
        if (c.after)
            remove.rows.push_back(activity_cells(*c.after));
    }
    if (!restore.rows.empty())
        r.restore = std::move(restore);
    if (!remove.rows.empty())
        r.remove = std::move(remove);
    return r;
}

LibResult<void> record_update_activity(sql::Connection& c, int64_t book_id, const ReadingState& state, const std::string& time_text,
    std::vector<ActivityChange>& changes, ActivityTable table)
{
    if (state.status == ReadingStatus::set_aside)
        return {};
    // The read time is preferred over the finish time; with neither, or with one that yields no
    // date, no event is logged.
    const auto& when = state.read_at ? state.read_at : state.finished_at;
    if (!when)
        return {};
    auto day = date_of_time_text(*when);
    if (!day)
        return {};
    // The table is looked for only when the caller has not done so already; a missing table is no
    // error and just means no event.
    if (table == ActivityTable::look) {
        if (!ZB_TRY(table_exists(c, "reading_activity")))
            return {};
        table = ActivityTable::present;
    }
    const std::string label = clean_origin(origin_label(state.origin));
    auto before = ZB_TRY(read_activity_row(c, *day, book_id, "read", label, table));
    if (ZB_TRY(upsert_activity(c, *day, book_id, "read", label, 0, std::nullopt, time_text, table)) == 0)
        return {};
    auto after = ZB_TRY(read_activity_row(c, *day, book_id, "read", label, table));
    // An upsert that left the row as it was adds nothing to undo.
    if (before == after)
        return {};
    changes.push_back(ActivityChange { *day, "read", label, book_id, std::move(before), std::move(after) });
    return {};
}

LibResult<ChangeOutcome> apply_reading_updates(LibraryHandle& h, const std::vector<ReadingSource>& sources, uint64_t now_ticks)
{
    for (const auto& s : sources)
        if (s.reports.size() > MAX_READING_REPORTS)
            return platform::err(LibraryError::invalid("too many books"));
    ZB_TRY(require_writable(h));

    // Per book, the kept report of each source that reports it, in source order.
    std::unordered_map<int64_t, std::vector<std::pair<std::size_t, const ReadingUpdate*>>> by_book;
    // Books in order of first appearance across the sources, because the hash map has no order of
    // its own.
    std::vector<int64_t> order;
    for (std::size_t i = 0; i < sources.size(); ++i)
        for (const ReadingUpdate* r : group_reading_updates(sources[i].reports)) {
            auto [it, fresh] = by_book.try_emplace(r->book_id);
            if (fresh)
                order.push_back(r->book_id);
            it->second.emplace_back(i, r);
        }
    // Leave to overwrite is kept per source: allowing one source's conflict for a book does not
    // allow another's.
    std::vector<std::unordered_set<int64_t>> allowed(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i)
        allowed[i].insert(sources[i].overwrite.begin(), sources[i].overwrite.end());

    // Gone books are dropped before any transaction is opened.
    std::vector<int64_t> live;
    for (int64_t id : order)
        if (ZB_TRY(book_is_live(h.writer, id)).live)
            live.push_back(id);
    // The limit is tested again over the union. Two sources with 60000 different live books pass
    // singly, but make 120000 together.
    if (live.size() > MAX_READING_REPORTS)
        return platform::err(LibraryError::invalid("too many books"));
    if (live.empty())
        return ChangeOutcome {};

    sql::Connection& c = h.writer;
    auto work = [&](const std::vector<int64_t>& kept, std::vector<UndoSideRecord>& side) -> LibResult<void> {
        const std::string now = now_text();
        const bool activity_table = ZB_TRY(table_exists(c, "reading_activity"));
        std::vector<ActivityChange> activity;
        for (int64_t id : kept) {
            // The state is read again inside the change, so the plan rests on what is stored now,
            // and a book no longer live is skipped.
            auto current = ZB_TRY(book_is_live(c, id));
            if (!current.live)
                continue;
            std::optional<ReadingState> best_apply, best_conflict;
            for (auto [source, report] : by_book[id]) {
                ReadingPlan plan = plan_reading_update(current.state, *report, sources[source].origin, now_ticks);
                if (plan.kind == ReadingPlan::apply) {
                    if (!best_apply || apply_greater(plan.state, *best_apply))
                        best_apply = std::move(plan.state);
                } else if (plan.kind == ReadingPlan::conflict && allowed[source].count(id)) {
                    if (!best_conflict || conflict_greater(plan.state, *best_conflict))
                        best_conflict = std::move(plan.state);
                }
            }
            if (!best_apply && !best_conflict)
                continue;
            const bool from_conflict = !best_apply;
            // Any forward move beats every allowed conflict, however recent the conflict is.
            const ReadingState& chosen = best_apply ? *best_apply : *best_conflict;
            ZB_TRY(write_reading_state(c, id, chosen, false));
            // An overwritten conflict logs no event, and neither does a report that leaves status,
            // progress and read time alike, such as one that only adds a start time. A book with
            // no stored state yet does get one.
            if (activity_table && !from_conflict && !(current.state && same_reading(*current.state, chosen)))
                ZB_TRY(record_update_activity(c, id, chosen, now, activity, ActivityTable::present));
            ZB_TRY(bump_book_revision(c, id));
        }
        if (!activity.empty())
            side.push_back(activity_undo_record(activity));
        return {};
    };
    return record_change(h, UndoKind::reading_sync, live, work, RecordOptions { true });
}

} // namespace library
