#include "library/BookList.h"

#include "library/Names.h"
#include "platform/Json.h"

#include <unordered_map>

namespace library {

namespace {

// The 23 columns of a list row; the kind and rating columns depend on the schema.
std::string row_statement(bool kind, bool rating)
{
    std::string s = "SELECT b.id, b.uid, b.revision, b.title, b.favourite, b.added_at, b.last_read_at, b.trashed_at, "
                    "r.status, r.progress, "
                    "(SELECT json_group_array(name) FROM (SELECT a.name FROM book_authors ba JOIN authors a ON a.id = "
                    "ba.author_id WHERE ba.book_id = b.id AND ba.role = 'author' ORDER BY ba.position)), "
                    "(SELECT json_array(s.id, s.name, bs.idx) FROM book_series bs JOIN series s ON s.id = bs.series_id "
                    "WHERE bs.book_id = b.id ORDER BY bs.position LIMIT 1), "
                    "(SELECT json_group_array(format) FROM (SELECT DISTINCT format FROM files WHERE book_id = b.id ORDER "
                    "BY format)), "
                    "coalesce(b.cover, (SELECT sha256 FROM files WHERE book_id = b.id ORDER BY derived_from IS NOT NULL, "
                    "id LIMIT 1)), "
                    "(SELECT json_group_array(format) FROM (SELECT DISTINCT format FROM files WHERE book_id = b.id AND "
                    "missing = 0 ORDER BY format)), "
                    "(SELECT coalesce(sum(size), 0) FROM files WHERE book_id = b.id), "
                    "(b.cover IS NULL OR b.cover_fit IS 'crop' OR NOT EXISTS (SELECT 1 FROM provenance p WHERE p.book_id = "
                    "b.id AND p.field = 'cover')), "
                    "(SELECT json_group_array(code) FROM (SELECT code FROM book_languages WHERE book_id = b.id ORDER BY "
                    "position)), ";
    s += kind ? "b.kind, b.comic_rtl, b.comic_pages, " : "'book', NULL, NULL, ";
    s += rating ? "b.rating, " : "NULL, ";
    s += "(SELECT path FROM files WHERE book_id = b.id ORDER BY derived_from IS NOT NULL, missing, id LIMIT 1)"
         " FROM books b LEFT JOIN reading_state r ON r.book_id = b.id WHERE b.id IN (SELECT value FROM json_each(?1))";
    return s;
}

LibResult<platform::Json> json_cell(const sql::Statement& st, int col)
{
    auto text = ZB_TRY(st.req_text(col));
    auto v = platform::json_read_strict(text);
    if (!v)
        return platform::err(LibraryError::corrupt(v.error().message + " at offset " + std::to_string(v.error().offset)));
    return std::move(v).value();
}

LibResult<std::vector<std::string>> string_list(const sql::Statement& st, int col)
{
    auto v = ZB_TRY(json_cell(st, col));
    if (!v.is_array())
        return platform::err(LibraryError::corrupt("list column is not a JSON array"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (auto& item : v) {
        if (!item.is_string())
            return platform::err(LibraryError::corrupt("list column holds a value that is not a string"));
        out.push_back(std::move(item.get_ref<std::string&>()));
    }
    return out;
}

LibResult<std::optional<BookRowSeries>> series_cell(const sql::Statement& st, int col)
{
    if (st.is_null(col))
        return std::optional<BookRowSeries> {};
    auto v = ZB_TRY(json_cell(st, col));
    if (!v.is_array() || v.size() != 3 || !v[0].is_number_integer() || !v[1].is_string()
        || !(v[2].is_number() || v[2].is_null()))
        return platform::err(LibraryError::corrupt("series column is not [id, name, index]"));
    BookRowSeries s;
    s.id = v[0].get<int64_t>();
    s.name = v[1].get<std::string>();
    if (v[2].is_number())
        s.index = v[2].get<double>();
    return std::optional<BookRowSeries>(std::move(s));
}

LibResult<BookRow> decode_row(const sql::Statement& st)
{
    BookRow r;
    r.id = ZB_TRY(st.req_i64(0));
    r.uid = ZB_TRY(st.req_text(1));
    r.revision = ZB_TRY(st.req_i64(2));
    r.title = ZB_TRY(st.req_text(3));
    r.favourite = ZB_TRY(st.req_i64(4)) != 0;
    r.added_at = ZB_TRY(st.req_text(5));
    r.last_read_at = st.opt_text(6);
    r.trashed_at = st.opt_text(7);
    r.status = st.is_null(8) ? ReadingStatus::unread : reading_status_from_word(st.text(8));
    r.progress = st.opt_real(9);
    for (auto& a : ZB_TRY(string_list(st, 10)))
        r.authors.push_back(person_display_name(a));
    r.series = ZB_TRY(series_cell(st, 11));
    r.formats = ZB_TRY(string_list(st, 12));
    r.cover = st.opt_text(13);
    r.present_formats = ZB_TRY(string_list(st, 14));
    r.size = ZB_TRY(st.req_i64(15));
    r.cover_crop = ZB_TRY(st.req_i64(16)) != 0;
    r.languages = ZB_TRY(string_list(st, 17));
    r.kind = ZB_TRY(st.req_text(18)) == "comic" ? BookKind::comic : BookKind::book;
    if (!st.is_null(19))
        r.comic_rtl = ZB_TRY(st.req_i64(19)) != 0;
    if (!st.is_null(20))
        r.comic_pages = ZB_TRY(st.req_i64(20));
    if (sqlite3_column_type(st.raw(), 21) == SQLITE_INTEGER) {
        int64_t v = st.i64(21);
        if (v >= 1 && v <= 10)
            r.rating = static_cast<uint8_t>(v);
    }
    r.path = st.opt_text(22);
    return r;
}

} // namespace

ReadingStatus reading_status_from_word(std::string_view w)
{
    if (w == "reading")
        return ReadingStatus::reading;
    if (w == "finished")
        return ReadingStatus::finished;
    if (w == "set_aside")
        return ReadingStatus::set_aside;
    return ReadingStatus::unread;
}

LibResult<std::vector<int64_t>> query_book_window(SchemaConn& sc, const BookQuery& q, int64_t offset, uint64_t limit)
{
    if (offset < 0 || limit > MAX_WINDOW)
        return platform::err(LibraryError::invalid("window out of range"));
    WhereClause w = book_query_where(sc, q);
    w.params.emplace_back(static_cast<int64_t>(limit));
    w.params.emplace_back(offset);
    std::string text = "SELECT b.id FROM books b" + w.text + "\n ORDER BY " + book_query_order_for_schema(sc, q) + " LIMIT ? OFFSET ?";
    text = strip_missing_index_hints(sc, std::move(text));
    auto st = ZB_TRY(sc.connection().cached(text));
    ZB_TRY(bind_values(*st, w.params));
    std::vector<int64_t> ids;
    ids.reserve(limit);
    while (ZB_TRY(st->step()))
        ids.push_back(ZB_TRY(st->req_i64(0)));
    return ids;
}

LibResult<std::vector<BookRow>> load_book_rows(SchemaConn& sc, const std::vector<int64_t>& ids)
{
    std::vector<BookRow> out;
    if (ids.empty())
        return out;
    const bool kind = sc.has(Feature::zerez_kind);
    const bool rating = sc.has(Feature::zerez_kind_and_rating);
    auto st = ZB_TRY(sc.connection().cached(row_statement(kind, rating)));
    st->bind(1, ids_json(ids));
    std::unordered_map<int64_t, BookRow> rows;
    rows.reserve(ids.size());
    while (ZB_TRY(st->step())) {
        BookRow r = ZB_TRY(decode_row(*st));
        int64_t id = r.id;
        rows.insert_or_assign(id, std::move(r));
    }
    out.reserve(rows.size());
    for (int64_t id : ids) {
        auto it = rows.find(id);
        if (it == rows.end())
            continue;
        out.push_back(std::move(it->second));
        rows.erase(it);
    }
    return out;
}

LibResult<std::vector<BookRow>> list_zerez(SchemaConn& sc, const BookQuery& q, int64_t offset, uint64_t limit)
{
    auto ids = ZB_TRY(query_book_window(sc, q, offset, limit));
    return load_book_rows(sc, ids);
}

} // namespace library
