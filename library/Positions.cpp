/*
 * Stores where a reader stands in a file and carries that over to the reading state of its book.
 * save_reader_position does both in one transaction: it compares the new locator with the stored
 * one, writes the position, and only on a real move updates the state and marks the day as read.
 * mark_reading_now changes the state alone. Both refuse a library that is not writable and flag a
 * snapshot as due after a successful write.
 */
#include "library/Positions.h"

#include <algorithm>
#include <cmath>

#include "library/Library.h"
#include "library/ReadingActivity.h"
#include "library/UserText.h"

namespace library {

namespace {

// Clamps finite values, so 1.2 is stored as 1.0 and -0.1 as 0.0; NaN and infinities become NULL.
std::optional<double> stored_fraction(double f)
{
    if (!std::isfinite(f))
        return std::nullopt;
    return std::clamp(f, 0.0, 1.0);
}

constexpr std::string_view FILE_BOOK_SQL = "SELECT book_id FROM files WHERE id = ?1";

} // namespace

LibResult<void> check_position_locator(std::string_view locator, double fraction)
{
    // Out-of-range fractions are refused here, not clamped. The isfinite test is needed because
    // NaN compares false with both bounds and would pass them.
    if (locator.empty() || locator.size() > MAX_LOCATOR_BYTES || has_control_char(locator) || !std::isfinite(fraction)
        || fraction < 0.0 || fraction > 1.0)
        return platform::err(LibraryError::invalid("bookmark"));
    return {};
}

LibResult<std::optional<int64_t>> file_book_id(sql::Connection& c, int64_t file_id)
{
    return ZB_TRY(sql::query_i64(c, FILE_BOOK_SQL, file_id));
}

LibResult<std::optional<int64_t>> file_book_id_uncached(sql::Connection& c, int64_t file_id)
{
    auto st = ZB_TRY(c.prepare(FILE_BOOK_SQL));
    st.bind(1, file_id);
    if (!ZB_TRY(st.step()))
        return std::optional<int64_t> {};
    return st.opt_i64(0);
}

LibResult<std::optional<StoredPosition>> read_file_position(sql::Connection& c, int64_t file_id)
{
    auto st = ZB_TRY(c.prepare("SELECT locator, fraction FROM file_positions WHERE file_id = ?1"));
    st.bind(1, file_id);
    if (!ZB_TRY(st.step()))
        return std::optional<StoredPosition> {};
    return std::optional<StoredPosition>(StoredPosition { ZB_TRY(st.req_text(0)), st.opt_real(1) });
}

LibResult<std::optional<int64_t>> latest_position_file(sql::Connection& c, int64_t book_id)
{
    // The join ignores positions whose file row is gone; at equal times the higher file id wins.
    auto st = ZB_TRY(c.prepare("SELECT fp.file_id FROM file_positions fp JOIN files f ON f.id = fp.file_id\n"
                               "WHERE f.book_id = ?1 ORDER BY fp.updated_at DESC, fp.file_id DESC LIMIT 1"));
    st.bind(1, book_id);
    if (!ZB_TRY(st.step()))
        return std::optional<int64_t> {};
    return st.opt_i64(0);
}

LibResult<int> save_file_position(sql::Connection& c, int64_t file_id, std::string_view locator, double fraction,
    std::string_view time_text)
{
    // Selecting the id from files makes an unknown file insert no row, so the result is 0 changes.
    // The upsert keeps one position per file.
    auto st = ZB_TRY(c.cached("INSERT INTO file_positions(file_id, locator, fraction, updated_at)\n"
                              "SELECT id, ?2, ?3, ?4 FROM files WHERE id = ?1\n"
                              "ON CONFLICT(file_id) DO UPDATE SET locator = excluded.locator,\n"
                              "fraction = excluded.fraction, updated_at = excluded.updated_at"));
    st->bind_all(file_id, locator, stored_fraction(fraction), time_text);
    ZB_TRY(st->run());
    return st->changes();
}

// Inserts or updates the book's single state row and returns the rows changed, 0 when the book
// does not exist. With keep_finished a stored "finished" stays, while progress and times are still
// updated; without it the new status replaces it.
LibResult<int> touch_reading_state(sql::Connection& c, int64_t book_id, ReadingStatus status, bool keep_finished,
    std::optional<double> fraction, std::string_view time_text)
{
    // ?2 the new status word, ?3 progress, ?4 the time, ?5 keep_finished, ?6 "finished".
    // In DO UPDATE, reading_state.* is the stored row; S is the effective status.
#define ZB_EFFECTIVE "(CASE WHEN ?5 AND reading_state.status = ?6 THEN reading_state.status ELSE excluded.status END)"
// IS treats two NULLs as equal, where = would give NULL. If status and progress both stay the
// same, the recorded origin is kept; otherwise origin becomes 'here' and the origin id and name
// become NULL, as their CASE has no ELSE.
#define ZB_SAME_PROGRESS "(reading_state.progress IS excluded.progress)"
    // Expressions in DO UPDATE read the row as it was, so their order does not matter. Going from
    // reading to finished sets finished_at to now and keeps started_at. Going from finished back
    // to reading clears finished_at and sets started_at to now, as a new start. A row already
    // finished keeps its finished_at, even when that is NULL.
    auto st = ZB_TRY(c.cached(
        "INSERT INTO reading_state(book_id, status, progress, last_opened_at, updated_at, finished_at, read_at, started_at)\n"
        "SELECT id, ?2, ?3, ?4, ?4, CASE WHEN ?2 = ?6 THEN ?4 END, CASE WHEN ?3 IS NOT NULL THEN ?4 END,\n"
        "CASE WHEN ?2 <> ?6 THEN ?4 END FROM books WHERE id = ?1\n"
        "ON CONFLICT(book_id) DO UPDATE SET\n"
        "read_at = CASE WHEN " ZB_SAME_PROGRESS " THEN reading_state.read_at ELSE ?4 END,\n"
        "finished_at = CASE WHEN " ZB_EFFECTIVE " = ?6 THEN\n"
        "  CASE WHEN reading_state.finished_at IS NOT NULL THEN reading_state.finished_at\n"
        "  WHEN reading_state.status = ?6 THEN NULL ELSE ?4 END ELSE NULL END,\n"
        "started_at = CASE WHEN " ZB_EFFECTIVE " = ?6 THEN reading_state.started_at\n"
        "  WHEN reading_state.status = ?6 THEN ?4 ELSE coalesce(reading_state.started_at, ?4) END,\n"
        "origin = CASE WHEN reading_state.status = " ZB_EFFECTIVE " AND " ZB_SAME_PROGRESS " THEN reading_state.origin ELSE 'here' END,\n"
        "origin_id = CASE WHEN reading_state.status = " ZB_EFFECTIVE " AND " ZB_SAME_PROGRESS " THEN reading_state.origin_id END,\n"
        "origin_name = CASE WHEN reading_state.status = " ZB_EFFECTIVE " AND " ZB_SAME_PROGRESS " THEN reading_state.origin_name END,\n"
        "status = " ZB_EFFECTIVE ",\n"
        "progress = excluded.progress, last_opened_at = ?4, updated_at = ?4"));
#undef ZB_EFFECTIVE
#undef ZB_SAME_PROGRESS
    // With no fraction this stays empty, and the update then overwrites stored progress with NULL.
    std::optional<double> progress;
    if (fraction)
        progress = stored_fraction(*fraction);
    // Any status other than finished is written as "reading".
    const char* word = status == ReadingStatus::finished ? "finished" : "reading";
    st->bind_all(book_id, word, progress, time_text, keep_finished, "finished");
    ZB_TRY(st->run());
    return st->changes();
}

LibResult<PositionSave> save_reader_position(LibraryHandle& h, int64_t file_id, std::string_view locator, double fraction,
    const Clock& clock)
{
    ZB_TRY(require_writable(h));
    const std::string now = now_text(clock);
    sql::Connection& c = h.writer;
    PositionSave out;
    ZB_TRY(in_transaction(c, [&]() -> LibResult<void> {
        // The old locator must be read before save_file_position overwrites it, or every save
        // would look unmoved.
        auto stored = ZB_TRY(read_file_position(c, file_id));
        const bool same = stored && stored->locator == locator;
        out.book_id = ZB_TRY(file_book_id_uncached(c, file_id));
        // An unknown file ends the transaction without an error; the caller sees it by the empty
        // book_id.
        if (!out.book_id)
            return {};
        // An unmoved position is still saved, which refreshes its time and so the choice made by
        // latest_position_file, but leaves reading state and read days alone.
        ZB_TRY(save_file_position(c, file_id, locator, fraction, now));
        if (same)
            return {};
        out.moved = true;
        // keep_finished is true, so leafing through a finished book does not reopen it.
        ZB_TRY(touch_reading_state(c, *out.book_id, ReadingStatus::reading, true, fraction, now));
        if (auto day = date_of_time_text(now))
            ZB_TRY(mark_read_day(c, *day, *out.book_id, now));
        return {};
    }));
    // Reached only when the transaction succeeded, since an error returns earlier.
    if (out.book_id)
        h.snapshot.due = true;
    return out;
}

LibResult<void> mark_reading_now(LibraryHandle& h, int64_t book_id, ReadingStatus status, std::optional<double> fraction,
    const Clock& clock)
{
    ZB_TRY(require_writable(h));
    const std::string now = now_text(clock);
    // keep_finished is false: an explicit mark may turn a finished book back to reading.
    int written = ZB_TRY(touch_reading_state(h.writer, book_id, status, false, fraction, now));
    if (written == 0)
        return platform::err(LibraryError(ErrorKind::book_not_found));
    h.snapshot.due = true;
    return {};
}

} // namespace library
