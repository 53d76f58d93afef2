/*
 * Changes file rows through guarded UPDATE statements whose change count tells whether the row
 * matched. Both public writers first require a writable library, then in one transaction change
 * the file row, raise the book's revision and read it back, so the number returned belongs to that
 * very change. A guard that matches nothing leaves the transaction with not_found before the book
 * is touched.
 */
#include "library/EmbedRecords.h"

#include "library/Library.h"

namespace library {

namespace {

// One short transaction on the writer; any failure rolls back.
template <class F>
auto in_writer_transaction(LibraryHandle& h, F&& work) -> decltype(work())
{
    return in_transaction(h.writer, std::forward<F>(work));
}

LibResult<void> stamp_book(sql::Connection& c, int64_t book_id, const std::string& now)
{
    // An id without a book row changes nothing here and gives no error; the query_book_revision
    // that follows in both callers then fails.
    ZB_TRY(sql::execute(c, "UPDATE books SET modified_at = ?2, revision = revision + 1 WHERE id = ?1", book_id, now));
    return {};
}

} // namespace

LibResult<int64_t> query_book_revision(sql::Connection& c, int64_t book_id)
{
    auto st = ZB_TRY(c.prepare("SELECT revision FROM books WHERE id = ?1"));
    st.bind(1, book_id);
    if (!ZB_TRY(st.step()))
        return platform::err(LibraryError(sql::no_row_error()));
    return ZB_TRY(st.req_i64(0));
}

LibResult<int64_t> record_rewritten_file(LibraryHandle& h, int64_t file_id, int64_t book_id, const RewrittenFile& file,
    const std::string& expected_sha256, const std::string& expected_path, const Clock& clock)
{
    ZB_TRY(require_writable(h));
    const std::string now = now_text(clock);
    sql::Connection& c = h.writer;
    const int64_t revision = ZB_TRY(in_writer_transaction(h, [&]() -> LibResult<int64_t> {
        // Digest and path stand in the WHERE clause so that check and write are one step.
        auto st = ZB_TRY(c.cached("UPDATE files SET sha256 = ?2, size = ?3, mtime_ms = ?4, changed_size = NULL, "
                                  "changed_mtime_ms = NULL, missing = 0, has_cover = CASE WHEN ?5 THEN 1 ELSE has_cover END "
                                  "WHERE id = ?1 AND book_id = ?6 AND sha256 = ?7 AND path = ?8"));
        st->bind_all(file_id, file.sha256, file.size, file.mtime_ms, file.has_cover, book_id, expected_sha256, expected_path);
        ZB_TRY(st->run());
        if (st->changes() != 1)
            return platform::err(LibraryError(ErrorKind::not_found));
        ZB_TRY(stamp_book(c, book_id, now));
        return query_book_revision(c, book_id);
    }));
    // Reached only after the transaction succeeded, since ZB_TRY returns early on an error.
    h.snapshot.due = true;
    return revision;
}

LibResult<std::optional<int64_t>> mark_file_drm(LibraryHandle& h, int64_t file_id, int64_t book_id, const Clock& clock)
{
    ZB_TRY(require_writable(h));
    const std::string now = now_text(clock);
    sql::Connection& c = h.writer;
    auto revision = in_writer_transaction(h, [&]() -> LibResult<int64_t> {
        auto st = ZB_TRY(c.cached("UPDATE files SET drm = 1 WHERE id = ?1 AND book_id = ?2"));
        st->bind_all(file_id, book_id);
        ZB_TRY(st->run());
        // SQLite counts matched rows even if drm was already 1, so a repeated call succeeds and
        // raises the revision again.
        if (st->changes() == 0)
            return platform::err(LibraryError(ErrorKind::not_found));
        ZB_TRY(stamp_book(c, book_id, now));
        return query_book_revision(c, book_id);
    });
    if (!revision && revision.error().kind == ErrorKind::not_found)
        return std::optional<int64_t> {};
    return std::optional<int64_t>(ZB_TRY(std::move(revision)));
}

} // namespace library
