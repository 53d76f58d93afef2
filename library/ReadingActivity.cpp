/*
 * Adds reading and listening time to per-day rows in SQLite and logs device events.
 * record_activity checks its input and hands it to upsert_activity, which creates a row or adds to
 * it; mark_read_day only creates one and leaves an existing row alone. Origins go through
 * clean_origin for reads and writes alike, so the same label finds the same row. A returned count
 * of 0 tells the caller that nothing was written.
 */
#include "library/ReadingActivity.h"

#include "library/Library.h"
#include "library/UserText.h"

namespace library {

LibResult<bool> table_exists(sql::Connection& c, std::string_view table)
{
    auto v = ZB_TRY(sql::query_i64(c, "SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1)", table));
    return v.value_or(0) != 0;
}

LibResult<std::optional<ActivityRow>> read_activity_row(sql::Connection& c, std::string_view day, int64_t book_id,
    std::string_view kind, std::string_view origin, ActivityTable table)
{
    // With ActivityTable::present the check is skipped, and a missing table then shows up as an
    // error from the statement rather than as no row.
    if (table == ActivityTable::look && !ZB_TRY(table_exists(c, "reading_activity")))
        return std::optional<ActivityRow> {};
    const std::string label = clean_origin(origin);
    auto st = ZB_TRY(c.cached("SELECT day, book_id, kind, origin, seconds, events, narrator, updated_at FROM reading_activity "
                              "WHERE day = ?1 AND book_id = ?2 AND kind = ?3 AND origin = ?4"));
    st->bind_all(day, book_id, kind, label);
    if (!ZB_TRY(st->step()))
        return std::optional<ActivityRow> {};
    ActivityRow r;
    r.day = st->text(0);
    r.book_id = st->i64(1);
    r.kind = st->text(2);
    r.origin = st->text(3);
    r.seconds = st->i64(4);
    r.events = st->i64(5);
    r.narrator = st->opt_text(6);
    r.updated_at = st->text(7);
    return std::optional<ActivityRow>(std::move(r));
}

LibResult<int> upsert_activity(sql::Connection& c, std::string_view day, int64_t book_id, std::string_view kind,
    std::string_view origin, uint32_t seconds, const std::optional<std::string>& narrator, std::string_view time_text,
    ActivityTable table)
{
    if (table == ActivityTable::look && !ZB_TRY(table_exists(c, "reading_activity")))
        return 0;
    // A narrator that is empty after cleaning is bound as NULL, so it cannot replace a stored
    // name.
    std::optional<std::string> voice;
    if (narrator) {
        std::string n = clean_label(*narrator);
        if (!n.empty())
            voice = std::move(n);
    }
    const std::string label = clean_origin(origin);
    // The SELECT from books yields no row for an unknown id, so nothing is inserted and changes()
    // is 0. Events add up: a row of 60 seconds and 1 event, given 30 more seconds, becomes 90 and
    // 2. COALESCE keeps the stored narrator when the new one is NULL.
    auto st = ZB_TRY(c.cached("INSERT INTO reading_activity(day, book_id, kind, origin, seconds, events, narrator, updated_at)\n"
                              "SELECT ?1, id, ?3, ?4, ?5, 1, ?6, ?7 FROM books WHERE id = ?2\n"
                              "ON CONFLICT(day, book_id, kind, origin) DO UPDATE SET\n"
                              "seconds = reading_activity.seconds + excluded.seconds,\n"
                              "events = reading_activity.events + 1,\n"
                              "narrator = COALESCE(excluded.narrator, reading_activity.narrator),\n"
                              "updated_at = excluded.updated_at"));
    st->bind_all(day, book_id, kind, label, static_cast<int64_t>(seconds), voice, time_text);
    ZB_TRY(st->run());
    return st->changes();
}

LibResult<int> mark_read_day(sql::Connection& c, std::string_view day, int64_t book_id, std::string_view time_text)
{
    if (!ZB_TRY(table_exists(c, "reading_activity")))
        return 0;
    // OR IGNORE relies on the same unique key of day, book, kind and origin that upsert_activity
    // names in ON CONFLICT. The new row has 0 seconds and 1 event, and a later upsert adds to it.
    auto st = ZB_TRY(c.cached("INSERT OR IGNORE INTO reading_activity(day, book_id, kind, origin, seconds, events, narrator, updated_at)\n"
                              "SELECT ?1, id, ?3, ?4, 0, 1, NULL, ?5 FROM books WHERE id = ?2"));
    st->bind_all(day, book_id, "read", clean_origin("here"), time_text);
    ZB_TRY(st->run());
    return st->changes();
}

LibResult<int> record_activity(LibraryHandle& h, int64_t book_id, std::string_view day, std::string_view kind, uint32_t seconds,
    const std::optional<std::string>& narrator, const Clock& clock)
{
    ZB_TRY(require_writable(h));
    // The day is part of the row's key as plain text, so its length is fixed; another spelling
    // would start a second row for the same day.
    if (day.size() != 10 || !parse_civil_date(day))
        return platform::err(LibraryError::invalid("invalid activity day"));
    if (kind != "read" && kind != "listen")
        return platform::err(LibraryError::invalid("invalid activity kind"));
    const std::string now = now_text(clock);
    int written = ZB_TRY(upsert_activity(h.writer, day, book_id, kind, "here", seconds, narrator, now));
    // No row written, for want of the book or of the table, is reported as book_not_found.
    if (written == 0)
        return platform::err(LibraryError(ErrorKind::book_not_found));
    return written;
}

LibResult<void> record_device_event(LibraryHandle& h, std::string_view kind, std::string_view device_key,
    std::string_view device_name, int32_t books, const Clock& clock)
{
    const std::string at = now_text(clock);
    ZB_TRY(require_writable(h));
    if (kind != "sync" && kind != "send")
        return platform::err(LibraryError::invalid("invalid device event kind"));
    // The time text comes from the clock passed in, so it is checked to hold a date before it is
    // stored.
    if (!date_of_time_text(at))
        return platform::err(LibraryError::invalid("invalid event timestamp"));
    ZB_TRY(sql::execute(h.writer,
        "INSERT INTO device_events(at, kind, device_key, device_name, zerez_count)\nVALUES (?1, ?2, ?3, ?4, ?5)", at, kind,
        clean_label(device_key), clean_label(device_name), static_cast<int64_t>(books)));
    return {};
}

} // namespace library
