/*
 * Reads a book's row and the tables that belong to it into plain records, and plans which files
 * can take embedded metadata. load_book is the main path: it calls load_book_meta, then reads the
 * remaining book columns, the files, the reading state and the provenance, returning at the first
 * error. Where a schema may lack columns, forms of a statement are tried from newest to oldest.
 * The forms yield their columns in the same positions, with constants for what is lacking, so the
 * code reading a row need not know which one ran.
 */
#include "library/BookReader.h"

#include <unordered_set>

namespace library {

namespace {

// SQLite words this by statement: a SELECT reports "no such column", an INSERT naming an unknown
// target column "has no column named". The second matters to record_provenance and
// write_reading_state, which prepare their inserts through prepare_with_fallback.
bool missing_column(const sql::SqlError& e)
{
    return e.message.find("no such column") != std::string::npos || e.message.find("has no column named") != std::string::npos;
}

// Steps the statement to its end and runs body once per row; a step error returns from the
// enclosing function. A continue in the body moves on to the next row, while a break outside a
// switch would drop the rest. Commas in the body must sit inside parentheses, or the preprocessor
// takes them for another argument.
#define ZB_ROWS(st, body)                              \
    for (;;) {                                         \
        auto zb_row = (st).step();                     \
        if (!zb_row)                                   \
            return platform::err(LibraryError(zb_row.error())); \
        if (!*zb_row)                                  \
            break;                                     \
        body                                           \
    }

// Keeps SQL NULL apart from 0, so a column that an older form fills with NULL is not read as
// false.
std::optional<bool> opt_bool(const sql::Statement& st, int col)
{
    auto v = st.opt_i64(col);
    if (!v)
        return std::nullopt;
    return *v != 0;
}

} // namespace

LibResult<sql::StatementRef> prepare_with_fallback(sql::Connection& c, std::string_view current, std::string_view older)
{
    // SQLite resolves column names while preparing, so a missing column shows up here before a row
    // is read. Other errors are returned at once, without trying the older form.
    auto st = c.cached(current);
    if (st)
        return std::move(*st);
    if (!missing_column(st.error()))
        return platform::err(LibraryError(st.error()));
    return ZB_TRY(c.cached(older));
}

LibResult<BookMeta> load_book_meta(sql::Connection& c, int64_t id)
{
    // Newest first, eleven columns in each. A table with kind but no rating takes the second form,
    // whose NULL leaves the rating unset; one without kind reads its books as 'book'.
    static constexpr std::string_view forms[] = {
        "SELECT title, title_sort, subtitle, description, publisher, published, favourite, original_title, original_language, kind, rating FROM books WHERE id = ?1",
        "SELECT title, title_sort, subtitle, description, publisher, published, favourite, original_title, original_language, kind, NULL FROM books WHERE id = ?1",
        "SELECT title, title_sort, subtitle, description, publisher, published, favourite, original_title, original_language, 'book', NULL FROM books WHERE id = ?1",
        "SELECT title, title_sort, subtitle, description, publisher, published, favourite, NULL, NULL, 'book', NULL FROM books WHERE id = ?1",
    };
    sql::StatementRef st;
    // Any failure of the first two forms moves on to the next. An error with another cause that
    // persists is returned by prepare_with_fallback at the third.
    if (auto a = c.cached(forms[0]))
        st = std::move(*a);
    else if (auto b = c.cached(forms[1]))
        st = std::move(*b);
    else
        st = ZB_TRY(prepare_with_fallback(c, forms[2], forms[3]));
    st->bind(1, id);
    if (!ZB_TRY(st->step()))
        return platform::err(LibraryError(ErrorKind::book_not_found));
    BookMeta m;
    m.title = ZB_TRY(st->req_text(0));
    m.title_sort = st->opt_text(1);
    m.subtitle = st->opt_text(2);
    m.description = st->opt_text(3);
    m.publisher = st->opt_text(4);
    m.published = st->opt_text(5);
    m.favourite = ZB_TRY(st->req_i64(6)) != 0;
    // The original language is kept only together with an original title, the rule
    // write_book_original applies when saving.
    if (auto ot = st->opt_text(7))
        m.original = Original { *ot, st->opt_text(8) };
    // NULL and words other than 'comic' read as a book.
    m.kind = st->opt_text(9).value_or("") == "comic" ? BookKind::comic : BookKind::book;
    // A value outside 1 to 10, such as 0, leaves the rating unset; the range also makes the
    // narrowing cast lossless.
    if (auto r = st->opt_i64(10); r && *r >= 1 && *r <= 10)
        m.rating = static_cast<uint8_t>(*r);
    // One step leaves the statement active on its row; the reset ends that read before the list
    // queries begin.
    st->reset();

    {
        auto q = ZB_TRY(c.cached("SELECT a.name, ba.role, a.sort FROM book_authors ba JOIN authors a ON a.id = ba.author_id "
                                 "WHERE ba.book_id = ?1 ORDER BY ba.position, ba.role"));
        q->bind(1, id);
        ZB_ROWS(*q, m.authors.push_back(Contributor { q->text(0), parse_role(q->text(1)), q->opt_text(2) });)
    }
    {
        auto q = ZB_TRY(c.cached("SELECT s.name, bs.idx FROM book_series bs JOIN series s ON s.id = bs.series_id "
                                 "WHERE bs.book_id = ?1 ORDER BY bs.position"));
        q->bind(1, id);
        ZB_ROWS(*q, m.series.push_back(SeriesRef { q->text(0), q->opt_real(1) });)
    }
    {
        // Tags are stored without a position, so they come back by name_key and not in the order
        // they were given.
        auto q = ZB_TRY(c.cached("SELECT t.name FROM book_tags bt JOIN tags t ON t.id = bt.tag_id WHERE bt.book_id = ?1 ORDER BY t.name_key"));
        q->bind(1, id);
        ZB_ROWS(*q, m.tags.push_back(q->text(0));)
    }
    {
        auto q = ZB_TRY(c.cached("SELECT code FROM book_languages WHERE book_id = ?1 ORDER BY position"));
        q->bind(1, id);
        ZB_ROWS(*q, m.languages.push_back(q->text(0));)
    }
    {
        auto q = ZB_TRY(c.cached("SELECT type, value FROM identifiers WHERE book_id = ?1 ORDER BY type, value"));
        q->bind(1, id);
        ZB_ROWS(*q, m.identifiers.push_back(Identifier { q->text(0), q->text(1) });)
    }
    return m;
}

// Joins a column list to the caller's tail, which supplies what follows FROM files. file_from_row
// reads the fourteen columns by number, so the two must change together.
LibResult<sql::StatementRef> query_files_with_fallback(sql::Connection& c, std::string_view tail)
{
    static constexpr std::string_view cols[] = {
        "id, uid, book_id, format, path, size, mtime_ms, sha256, missing, origin_path, derived_from, drm, has_cover, pdf_reflowable",
        "id, uid, book_id, format, path, size, mtime_ms, sha256, missing, origin_path, derived_from, drm, has_cover, NULL AS pdf_reflowable",
        "id, uid, book_id, format, path, size, mtime_ms, sha256, missing, origin_path, derived_from, drm, 0 AS has_cover, NULL AS pdf_reflowable",
    };
    // Inside this lambda c is the column list and hides the connection.
    auto sql_of = [&](std::string_view c) { return "SELECT " + std::string(c) + " FROM files " + std::string(tail); };
    auto st = prepare_with_fallback(c, sql_of(cols[0]), sql_of(cols[1]));
    if (st)
        return std::move(*st);
    // prepare_with_fallback has already turned the SQL error into a LibraryError, which
    // missing_column does not take, so the message is searched directly. Finding the text means
    // the second form lacked a column as well.
    if (st.error().kind == ErrorKind::internal && st.error().message.find("no such column") != std::string::npos)
        return ZB_TRY(c.cached(sql_of(cols[2])));
    return platform::err(std::move(st).error());
}

// Stops at the first required column that cannot be read. origin_path, derived_from and
// pdf_reflowable may be NULL, the last being so in both older forms.
sql::SqlResult<FileRecord> file_from_row(const sql::Statement& st)
{
    FileRecord f;
    auto req_i = [&](int col, int64_t& out) -> sql::SqlResult<void> {
        auto v = st.req_i64(col);
        if (!v)
            return platform::err(v.error());
        out = *v;
        return {};
    };
    auto req_t = [&](int col, std::string& out) -> sql::SqlResult<void> {
        auto v = st.req_text(col);
        if (!v)
            return platform::err(v.error());
        out = *v;
        return {};
    };
    int64_t missing = 0, drm = 0, has_cover = 0;
    ZB_TRY(req_i(0, f.id));
    ZB_TRY(req_t(1, f.uid));
    ZB_TRY(req_i(2, f.book_id));
    ZB_TRY(req_t(3, f.format));
    ZB_TRY(req_t(4, f.path));
    ZB_TRY(req_i(5, f.size));
    ZB_TRY(req_i(6, f.mtime_ms));
    ZB_TRY(req_t(7, f.sha256));
    ZB_TRY(req_i(8, missing));
    f.origin_path = st.opt_text(9);
    f.derived_from = st.opt_i64(10);
    ZB_TRY(req_i(11, drm));
    ZB_TRY(req_i(12, has_cover));
    f.pdf_reflowable = opt_bool(st, 13);
    f.missing = missing != 0;
    f.drm = drm != 0;
    f.has_cover = has_cover != 0;
    return f;
}

LibResult<std::vector<FileRecord>> collect_file_rows(sql::Statement& st, int64_t value)
{
    // A tail without a parameter is allowed; value is then ignored.
    if (st.param_count() >= 1)
        st.bind(1, value);
    std::vector<FileRecord> out;
    // One unreadable row fails the whole call, and the rows gathered before it are dropped.
    ZB_ROWS(st, out.push_back(ZB_TRY(file_from_row(st)));)
    return out;
}

sql::SqlResult<ReadingState> reading_state_from_row(const sql::Statement& st)
{
    ReadingState r;
    r.status = parse_status(ZB_TRY(st.req_text(0)));
    r.progress = st.opt_real(1);
    r.last_opened_at = st.opt_text(2);
    r.finished_at = st.opt_text(3);
    std::string origin = ZB_TRY(st.req_text(4));
    // Other words, 'here' among them, leave the origin as constructed and its id and name columns
    // unread.
    if (origin == "device" || origin == "service") {
        r.origin.kind = origin == "device" ? ReadingOrigin::device : ReadingOrigin::service;
        r.origin.id = st.opt_text(5).value_or("");
        r.origin.name = st.opt_text(6).value_or("");
    }
    r.read_at = st.opt_text(7);
    r.started_at = st.opt_text(8);
    return r;
}

LibResult<std::optional<ReadingState>> load_reading_state(sql::Connection& c, int64_t id)
{
    constexpr std::string_view full = "SELECT status, progress, last_opened_at, finished_at, origin, origin_id, origin_name, read_at, started_at FROM reading_state WHERE book_id = ?1";
    constexpr std::string_view no_start = "SELECT status, progress, last_opened_at, finished_at, origin, origin_id, origin_name, read_at, NULL FROM reading_state WHERE book_id = ?1";
    // This form has no read_at and derives it: a row with progress 0.4 takes its last_opened_at, a
    // row without progress gives NULL.
    constexpr std::string_view oldest = "SELECT status, progress, last_opened_at, NULL, 'here', NULL, NULL, CASE WHEN progress IS NOT NULL THEN last_opened_at END, NULL FROM reading_state WHERE book_id = ?1";
    sql::StatementRef st;
    if (auto a = c.cached(full))
        st = std::move(*a);
    else
        st = ZB_TRY(prepare_with_fallback(c, no_start, oldest));
    st->bind(1, id);
    // No row is a normal result, distinct from a stored row whose status is unread.
    if (!ZB_TRY(st->step()))
        return std::optional<ReadingState> {};
    return std::optional<ReadingState>(ZB_TRY(reading_state_from_row(*st)));
}

LibResult<std::vector<ProvenanceEntry>> load_provenance(sql::Connection& c, int64_t id)
{
    auto st = ZB_TRY(prepare_with_fallback(c, "SELECT field, source, source_id, at FROM provenance WHERE book_id = ?1 ORDER BY field",
        "SELECT field, source, NULL, NULL FROM provenance WHERE book_id = ?1 ORDER BY field"));
    st->bind(1, id);
    std::vector<ProvenanceEntry> out;
    ZB_ROWS(*st, {
        ProvenanceEntry e;
        e.field = st->text(0);
        e.source = parse_provenance_source(st->text(1));
        auto sid = st->opt_text(2);
        auto at = st->opt_text(3);
        switch (e.source) {
        // The breaks here leave the switch, not the row loop of ZB_ROWS.
        case ProvenanceSource::user:
            e.at = at;
            break;
        case ProvenanceSource::addon:
            // An add-on entry needs both id and time. The older form gives NULL for both, so its
            // add-on rows come back as user entries without a time.
            if (sid && at) {
                e.source_id = sid;
                e.at = at;
            } else {
                e.source = ProvenanceSource::user;
            }
            break;
        default:
            break;
        }
        out.push_back(std::move(e));
    })
    return out;
}

LibResult<BookRecord> load_book(sql::Connection& c, int64_t id)
{
    BookRecord b;
    b.id = id;
    // Goes first so that an unknown id ends in book_not_found and not in the plain no-row error
    // below.
    b.book_meta = ZB_TRY(load_book_meta(c, id));
    {
        // True without a cover, with cover_fit 'crop', or when no provenance row names the cover.
        // IS treats a NULL cover_fit as not 'crop', where = would yield NULL.
        constexpr const char* crop
            = "(b.cover IS NULL OR b.cover_fit IS 'crop' OR NOT EXISTS (SELECT 1 FROM provenance p WHERE p.book_id = b.id AND p.field = 'cover'))";
        std::string current = std::string("SELECT b.uid, b.added_at, b.modified_at, b.trashed_at, b.revision, b.cover, ") + crop
            + ", b.comic_rtl, b.comic_pages FROM books b WHERE b.id = ?1";
        std::string older = std::string("SELECT b.uid, b.added_at, b.modified_at, b.trashed_at, b.revision, b.cover, ") + crop
            + ", NULL, NULL FROM books b WHERE b.id = ?1";
        auto st = ZB_TRY(prepare_with_fallback(c, current, older));
        st->bind(1, id);
        if (!ZB_TRY(st->step()))
            return platform::err(LibraryError(sql::no_row_error()));
        b.uid = ZB_TRY(st->req_text(0));
        b.added_at = ZB_TRY(st->req_text(1));
        b.modified_at = ZB_TRY(st->req_text(2));
        b.trashed_at = st->opt_text(3);
        b.revision = ZB_TRY(st->req_i64(4));
        b.cover = st->opt_text(5);
        b.cover_crop = st->i64(6) != 0;
        b.comic_rtl = opt_bool(*st, 7);
        b.comic_pages = st->opt_i64(8);
    }
    {
        auto st = ZB_TRY(query_files_with_fallback(c, "WHERE book_id = ?1 ORDER BY id"));
        b.files = ZB_TRY(collect_file_rows(*st, id));
    }
    b.reading_state = ZB_TRY(load_reading_state(c, id));
    b.provenance = ZB_TRY(load_provenance(c, id));
    return b;
}

bool can_embed_metadata(std::string_view format)
{
    // Lowers ASCII letters independently of the locale: 'E' is 69 and becomes 101, which is 'e'.
    // The whole word must match, so "fb2.zip" passes but ".epub" with its dot does not.
    std::string f(format);
    for (char& ch : f)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch + 32);
    return f == "epub" || f == "kepub" || f == "fb2" || f == "fbz" || f == "fb2.zip" || f == "cbz";
}

// Puts each file it counts into exactly one group, so total_files equals writable_files plus the
// three skip counters. Files of trashed books are filtered out in the SQL and counted nowhere. A
// given file_id is found only if its book is among book_ids; otherwise the plan stays empty.
LibResult<EmbedPlan> list_book_files(sql::Connection& c, const std::vector<int64_t>& book_ids, std::optional<int64_t> file_id)
{
    auto st = ZB_TRY(c.cached("SELECT f.id, f.format, f.missing, f.drm FROM files f JOIN books b ON b.id = f.book_id "
                              "WHERE f.book_id = ?1 AND b.trashed_at IS NULL ORDER BY f.id"));
    EmbedPlan plan;
    std::unordered_set<int64_t> books_seen, files_seen;
    for (int64_t book : book_ids) {
        if (!books_seen.insert(book).second)
            continue;
        // SQLite refuses to bind on a statement that was stepped and not reset, so the reset comes
        // before the next id.
        st->reset();
        st->bind(1, book);
        ZB_ROWS(*st, {
            int64_t fid = st->i64(0);
            if ((file_id && *file_id != fid) || !files_seen.insert(fid).second)
                continue;
            ++plan.total_files;
            if (st->i64(2) != 0)
                ++plan.skipped_missing;
            else if (st->i64(3) != 0)
                ++plan.skipped_drm;
            else if (can_embed_metadata(st->text(1))) {
                // The tests above run in order, so a file that is both missing and marked drm
                // counts as missing alone.
                plan.files.emplace_back(book, fid);
                ++plan.writable_files;
            } else
                ++plan.skipped_unsupported;
        })
    }
    return plan;
}

} // namespace library
