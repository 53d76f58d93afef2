/*
 * Stores, lists and removes reading marks in the bookmarks table, keyed by file and locator.
 * Adding checks the position, then in one transaction confirms the file exists, enforces the
 * limit, inserts and reads the list back. Both add and remove answer with the file's current list,
 * so a caller need not query again. A change that was stored also sets the handle's snapshot as
 * due.
 */
#include "library/Bookmarks.h"

#include "library/Library.h"
#include "library/Positions.h"
#include "library/UserText.h"

namespace library {

LibResult<std::vector<Bookmark>> list_bookmarks(sql::Connection& c, int64_t file_id)
{
    auto st = ZB_TRY(c.cached("SELECT locator, fraction, excerpt, created_at FROM bookmarks\n"
                              "WHERE file_id = ?1 ORDER BY fraction, id"));
    st->bind(1, file_id);
    std::vector<Bookmark> out;
    while (ZB_TRY(st->step()))
        out.push_back(Bookmark { st->text(0), st->opt_real(1), st->text(2), st->text(3) });
    return out;
}

LibResult<std::pair<int64_t, bool>> bookmark_count_and_exists(sql::Connection& c, int64_t file_id, std::string_view locator)
{
    // max over no rows is NULL, so coalesce turns it into 0 for a file without bookmarks. With
    // marks at "a" and "b", asking for "b" gives count 2 and a maximum of 1, hence true.
    auto st = ZB_TRY(c.cached("SELECT count(*), coalesce(max(locator = ?2), 0) FROM bookmarks WHERE file_id = ?1"));
    st->bind_all(file_id, locator);
    if (!ZB_TRY(st->step()))
        return std::pair<int64_t, bool> { 0, false };
    return std::pair<int64_t, bool> { st->i64(0), st->i64(1) != 0 };
}

std::string time_text_or_now(const std::optional<std::string>& text, const Clock& clock)
{
    return text ? *text : now_text(clock);
}

LibResult<std::vector<Bookmark>> add_bookmark(LibraryHandle& h, int64_t file_id, std::string_view locator, double fraction,
    std::string_view excerpt, const std::optional<std::string>& created_at, const Clock& clock)
{
    ZB_TRY(require_writable(h));
    ZB_TRY(check_position_locator(locator, fraction));
    sql::Connection& c = h.writer;
    std::vector<Bookmark> out;
    ZB_TRY(in_transaction(c, [&]() -> LibResult<void> {
        if (!ZB_TRY(sql::query_i64(c, "SELECT id FROM files WHERE id = ?1", file_id)))
            return platform::err(LibraryError(ErrorKind::book_not_found));
        auto [count, exists] = ZB_TRY(bookmark_count_and_exists(c, file_id, locator));
        // The limit holds back new locators only. At 1000 bookmarks, adding a marked locator again
        // still succeeds and changes nothing, while a 1001st locator is refused.
        if (count >= MAX_BOOKMARKS_PER_FILE && !exists)
            return platform::err(LibraryError::invalid("too many bookmarks"));
        // A given time that does not parse is dropped rather than refused, and the bookmark then
        // gets the current time.
        std::optional<std::string> given;
        if (created_at && parse_time_text(*created_at))
            given = created_at;
        ZB_TRY(sql::execute(c,
            "INSERT INTO bookmarks(file_id, locator, fraction, excerpt, created_at)\n"
            "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(file_id, locator) DO NOTHING",
            file_id, locator, fraction, collapse_whitespace(excerpt), time_text_or_now(given, clock)));
        out = ZB_TRY(list_bookmarks(c, file_id));
        return {};
    }));
    // Reached only after the transaction succeeded, so a refused bookmark leaves the snapshot flag
    // as it was.
    h.snapshot.due = true;
    return out;
}

LibResult<std::vector<Bookmark>> remove_bookmark(LibraryHandle& h, int64_t file_id, std::string_view locator)
{
    ZB_TRY(require_writable(h));
    auto st = ZB_TRY(h.writer.cached("DELETE FROM bookmarks WHERE file_id = ?1 AND locator = ?2"));
    st->bind_all(file_id, locator);
    ZB_TRY(st->run());
    // Removing a locator that is not marked is no error: no row changes, the snapshot stays as it
    // was and the list is still returned.
    if (st->changes() > 0)
        h.snapshot.due = true;
    return list_bookmarks(h.writer, file_id);
}

} // namespace library
