/*
 * Decides what a reading report does to a book's stored reading state, without writing anything
 * itself. group_reading_updates reduces a batch to one report per book, book_is_live loads the
 * state to compare with, and plan_reading_update weighs report and state by read time, status and
 * progress. Its result is an empty plan, or an apply or conflict plan that carries the complete
 * new state. Times stay text throughout and are compared as text.
 */
#include "library/ReadingPlan.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "library/BookReader.h"
#include "library/Timestamp.h"
#include "library/UserText.h"

namespace library {

int status_rank(ReadingStatus s)
{
    switch (s) {
    case ReadingStatus::unread:
        return 0;
    case ReadingStatus::reading:
    case ReadingStatus::set_aside:
        return 1;
    case ReadingStatus::finished:
        return 2;
    }
    return 0;
}

std::optional<double> clamped_progress(const std::optional<double>& p)
{
    // NaN and infinities give none, since clamp would pass a NaN through. Finite values are cut to
    // the range, so 1.2 becomes 1.0.
    if (!p || !std::isfinite(*p))
        return std::nullopt;
    return std::clamp(*p, 0.0, 1.0);
}

int64_t progress_millionths(const std::optional<double>& p)
{
    auto c = clamped_progress(p);
    return c ? static_cast<int64_t>(*c * 1000000.0) : 0;
}

bool time_text_later(std::string_view a, std::string_view b) { return a.compare(b) > 0; }

// The day of slack lets a report through when its clock runs up to a day ahead.
std::string report_time_limit(uint64_t now_ticks) { return format_utc_timestamp(now_ticks + ONE_DAY_TICKS); }

std::optional<std::string> usable_time(const std::optional<std::string>& text, std::string_view limit)
{
    if (!text || !parse_time_text(*text) || time_text_later(*text, limit))
        return std::nullopt;
    return text;
}

bool same_reading_state(const ReadingState& a, const ReadingState& b)
{
    return a.status == b.status && a.progress == b.progress && a.last_opened_at == b.last_opened_at
        && a.finished_at == b.finished_at && a.read_at == b.read_at && a.started_at == b.started_at && a.origin == b.origin;
}

LibResult<BookLiveness> book_is_live(sql::Connection& c, int64_t book_id)
{
    // The query gives no row for a missing book and 0 for a trashed one; both return before any
    // state is loaded.
    auto live = ZB_TRY(sql::query_i64(c, "SELECT trashed_at IS NULL FROM books WHERE id = ?1", book_id));
    BookLiveness out;
    if (!live || *live == 0)
        return out;
    out.live = true;
    out.state = ZB_TRY(load_reading_state(c, book_id));
    return out;
}

// Read time decides first, then status rank, then progress. A missing read time is an empty text
// and sorts before any other. On a full tie the answer is false, so the report already kept stays.
bool update_is_later(const ReadingUpdate& candidate, const ReadingUpdate& kept)
{
    std::string_view a = candidate.read_at ? std::string_view(*candidate.read_at) : std::string_view();
    std::string_view b = kept.read_at ? std::string_view(*kept.read_at) : std::string_view();
    if (int c = a.compare(b); c != 0)
        return c > 0;
    if (int ra = status_rank(candidate.status), rb = status_rank(kept.status); ra != rb)
        return ra > rb;
    return progress_millionths(candidate.progress) > progress_millionths(kept.progress);
}

// Books keep the order of their first report: for books 7, 3, 7 the result has two entries, and if
// the second report for 7 is later it takes over slot 0. The pointers refer into reports, which
// must outlive them unchanged.
std::vector<const ReadingUpdate*> group_reading_updates(const std::vector<ReadingUpdate>& reports)
{
    std::unordered_map<int64_t, std::size_t> slot;
    std::vector<const ReadingUpdate*> out;
    slot.reserve(reports.size());
    for (const auto& r : reports) {
        auto [it, fresh] = slot.try_emplace(r.book_id, out.size());
        if (fresh)
            out.push_back(&r);
        else if (update_is_later(r, *out[it->second]))
            out[it->second] = &r;
    }
    return out;
}

ReadingOrigin clean_reading_origin(ReadingOrigin::Kind kind, std::string_view id, std::string_view name)
{
    ReadingOrigin o;
    o.kind = kind;
    if (kind != ReadingOrigin::here) {
        o.id = clean_label(id);
        o.name = clean_label(name);
    }
    return o;
}

namespace {

// A report after cleaning: progress is none or within 0 to 1, and the times have passed
// usable_time, so the helpers below do not check again.
struct Report {
    ReadingStatus status;
    std::optional<double> progress;
    std::optional<std::string> read, start, finish;
};

std::optional<std::string> finish_time(const Report& r)
{
    if (r.status != ReadingStatus::finished)
        return std::nullopt;
    return r.finish ? r.finish : r.read;
}

ReadingState from_report(const std::optional<ReadingState>& cur, const Report& r, const ReadingOrigin& origin)
{
    ReadingState s;
    s.status = r.status;
    if (r.progress)
        s.progress = r.progress;
    else if (cur && cur->status != ReadingStatus::unread)
        s.progress = clamped_progress(cur->progress);
    s.origin = clean_reading_origin(origin.kind, origin.id, origin.name);
    const auto& opened = cur ? cur->last_opened_at : std::nullopt;
    if (opened && r.read)
        s.last_opened_at = time_text_later(*opened, *r.read) ? opened : r.read;
    else
        s.last_opened_at = opened ? opened : r.read;
    s.read_at = r.read;
    // Going from finished to unfinished counts as a new read-through, so the old start is dropped
    // even if the report has none. Otherwise the first known start stays.
    if (cur && cur->status == ReadingStatus::finished && r.status != ReadingStatus::finished)
        s.started_at = r.start;
    else
        s.started_at = cur && cur->started_at ? cur->started_at : r.start;
    s.finished_at = finish_time(r);
    return s;
}

// Used for a report that is not newer: the status changes, but origin, last opening and read time
// stay those of the current state.
ReadingState status_only(const std::optional<ReadingState>& cur, const Report& r, const std::optional<double>& effective)
{
    ReadingState s;
    s.status = r.status;
    const bool unread = !cur || cur->status == ReadingStatus::unread;
    s.progress = unread ? r.progress : effective;
    if (cur) {
        s.origin = cur->origin;
        s.last_opened_at = cur->last_opened_at;
        s.read_at = cur->read_at;
    }
    s.started_at = cur && cur->started_at ? cur->started_at : r.start;
    s.finished_at = finish_time(r);
    return s;
}

// Changes nothing but a missing started_at, and refuses a start later than the stored finish.
ReadingPlan start_fill(const std::optional<ReadingState>& cur, const Report& r)
{
    if (!cur || cur->started_at || !r.start || cur->status == ReadingStatus::unread)
        return {};
    if (cur->status == ReadingStatus::finished && cur->finished_at && time_text_later(*r.start, *cur->finished_at))
        return {};
    ReadingPlan p { ReadingPlan::apply, *cur };
    p.state.started_at = r.start;
    return p;
}

} // namespace

ReadingPlan plan_reading_update(const std::optional<ReadingState>& current, const ReadingUpdate& report, const ReadingOrigin& origin,
    uint64_t now_ticks)
{
    Report r { report.status, std::nullopt, std::nullopt, std::nullopt, std::nullopt };
    switch (report.status) {
    case ReadingStatus::unread:
        return {};
    case ReadingStatus::finished:
        r.progress = 1.0;
        break;
    case ReadingStatus::reading:
    case ReadingStatus::set_aside:
        r.progress = clamped_progress(report.progress);
        // Only reading is held to the minimum. set_aside passes at any progress, and so does
        // reading without a progress value.
        if (report.status == ReadingStatus::reading && r.progress && *r.progress < MIN_READING_PROGRESS)
            return {};
        break;
    }
    const std::string limit = report_time_limit(now_ticks);
    r.read = usable_time(report.read_at, limit);
    r.start = usable_time(report.started_at, limit);
    r.finish = usable_time(report.finished_at, limit);

    std::optional<double> effective;
    if (current && current->status == ReadingStatus::finished)
        effective = 1.0;
    else if (current && current->status != ReadingStatus::unread)
        effective = clamped_progress(current->progress);

    // Without a stored read time the report counts as newer even if it has none itself; otherwise
    // it needs a strictly later one.
    const bool newer = !current || !current->read_at || (r.read && time_text_later(*r.read, *current->read_at));
    const double delta = r.progress ? *r.progress - effective.value_or(0.0) : 0.0;

    auto taken = [&](ReadingPlan::Kind k) { return ReadingPlan { k, from_report(current, r, origin) }; };

    const ReadingStatus cur = current ? current->status : ReadingStatus::unread;
    if (cur == ReadingStatus::unread)
        return newer ? taken(ReadingPlan::apply) : ReadingPlan { ReadingPlan::apply, status_only(current, r, effective) };
    // A newer unfinished report on a finished book is a conflict; any other report can at most
    // fill in the start.
    if (cur == ReadingStatus::finished) {
        if (newer && r.status != ReadingStatus::finished)
            return taken(ReadingPlan::conflict);
        return start_fill(current, r);
    }
    // reading or set_aside
    if (!newer) {
        if (r.status == ReadingStatus::finished)
            return { ReadingPlan::apply, status_only(current, r, effective) };
        return start_fill(current, r);
    }
    if (r.status == ReadingStatus::finished)
        return taken(ReadingPlan::apply);
    // From reading to set_aside is a conflict. From set_aside to reading applies, unless progress
    // falls by MIN_READING_PROGRESS or more.
    if (cur != r.status) {
        if (cur == ReadingStatus::reading)
            return taken(ReadingPlan::conflict);
        return taken(delta > -MIN_READING_PROGRESS ? ReadingPlan::apply : ReadingPlan::conflict);
    }
    // The status is the same on both sides, so progress decides. Going from 0.40 to 0.55 makes
    // delta 0.15, which applies if it reaches MIN_READING_PROGRESS; the same step back would be a
    // conflict. A smaller move can only fill in the start.
    if (delta >= MIN_READING_PROGRESS)
        return taken(ReadingPlan::apply);
    if (delta <= -MIN_READING_PROGRESS)
        return taken(ReadingPlan::conflict);
    return start_fill(current, r);
}

} // namespace library
