/*
 * Answers small questions about books, files, covers and series by running SQL over the connection
 * it is given. A failed statement passes its error to the caller through ZB_TRY, while a lookup
 * that finds no row returns an empty optional or container. Functions that take a SchemaConn also
 * look at which features the open database has and change their statement or answer to suit.
 * Nearly all statements have fixed text and come from the connection's cache; the count over a
 * book query is prepared afresh because its text varies with the query.
 */
#include "library/Lookups.h"

namespace library {

namespace {

// Binds the key as ?1 and the kind, if given, as ?2, so text that names ?2 must be passed together
// with a kind. SELECT EXISTS yields one row holding 0 or 1.
LibResult<bool> exists(sql::Connection& c, const char* text, std::string_view key, std::optional<std::string> kind)
{
    auto st = ZB_TRY(c.cached(text));
    st->bind(1, key);
    if (kind)
        st->bind(2, *kind);
    if (!ZB_TRY(st->step()))
        return false;
    return ZB_TRY(st->req_i64(0)) != 0;
}

} // namespace

LibResult<std::vector<std::string>> sibling_file_hashes(sql::Connection& c, std::string_view hash)
{
    // The IS NOT NULL term is 0 for an original and 1 for a converted file, which puts originals
    // first. The hash asked about is itself in the result, and an unknown hash gives an empty
    // list.
    auto st = ZB_TRY(c.cached("SELECT f.sha256 FROM files f WHERE f.book_id IN (SELECT book_id FROM files WHERE sha256 = ?1) ORDER BY "
                              "f.derived_from IS NOT NULL, f.id"));
    st->bind(1, hash);
    std::vector<std::string> out;
    while (ZB_TRY(st->step()))
        out.push_back(ZB_TRY(st->req_text(0)));
    return out;
}

LibResult<std::optional<std::string>> cover_source_path(sql::Connection& c, std::string_view key)
{
    // The key may be a file's hash or a book's stored cover key, hence the UNION. The file whose
    // own hash is the key wins, then originals, then the lowest id.
    auto st = ZB_TRY(c.cached("SELECT f.path FROM files f JOIN books b ON b.id = f.book_id WHERE b.trashed_at IS NULL AND f.missing = 0 "
                              "AND f.has_cover = 1 AND f.book_id IN ( SELECT book_id FROM files WHERE sha256 = ?1 UNION SELECT id FROM "
                              "books WHERE cover = ?1 AND trashed_at IS NULL ) ORDER BY (f.sha256 != ?1), f.derived_from IS NOT NULL, "
                              "f.id LIMIT 1"));
    st->bind(1, key);
    if (!ZB_TRY(st->step()))
        return std::optional<std::string> {};
    return std::optional<std::string>(ZB_TRY(st->req_text(0)));
}

LibResult<bool> hash_in_live_library(SchemaConn& sc, std::string_view key, std::optional<BookKind> kind)
{
    sql::Connection& c = sc.connection();
    const bool kinds = sc.has(Feature::zerez_kind);
    if (kind && kinds) {
        const std::string word = kind_word(*kind);
        // A key counts as live through a file of an untrashed book or, failing that, through the
        // cover column of one.
        if (ZB_TRY(exists(c,
                "SELECT EXISTS( SELECT 1 FROM files f JOIN books b ON b.id = f.book_id WHERE f.sha256 = ?1 AND b.trashed_at IS NULL "
                "AND b.kind = ?2 )",
                key, word)))
            return true;
        return exists(c, "SELECT EXISTS(SELECT 1 FROM books WHERE cover = ?1 AND trashed_at IS NULL AND kind = ?2)", key, word);
    }
    // A kind that gets this far meets a database without kinds: no book there can be a comic, and
    // any other kind is answered by the unfiltered queries below.
    if (kind == BookKind::comic)
        return false;
    if (ZB_TRY(exists(c, "SELECT EXISTS( SELECT 1 FROM files f JOIN books b ON b.id = f.book_id WHERE f.sha256 = ?1 AND b.trashed_at IS NULL )",
            key, std::nullopt)))
        return true;
    return exists(c, "SELECT EXISTS(SELECT 1 FROM books WHERE cover = ?1 AND trashed_at IS NULL)", key, std::nullopt);
}

LibResult<int64_t> count_ids_matching_query(SchemaConn& sc, const BookQuery& q, const std::vector<int64_t>& ids)
{
    if (ids.empty())
        return int64_t(0);
    WhereClause w = book_query_where(sc, q);
    // The ids go in last because their placeholder follows those of the query text. IN counts a
    // book once even when its id is repeated.
    w.params.emplace_back(ids_json(ids));
    auto st = ZB_TRY(sc.connection().prepare(
        strip_missing_index_hints(sc, "SELECT count(*) FROM books b" + w.text + " AND b.id IN (SELECT value FROM json_each(?))")));
    ZB_TRY(bind_values(st, w.params));
    // count(*) yields a row even when nothing matches, so a missing row is an error rather than
    // zero.
    if (!ZB_TRY(st.step()))
        return platform::err(LibraryError(sql::no_row_error()));
    return ZB_TRY(st.req_i64(0));
}

LibResult<std::map<int64_t, std::vector<std::string>>> collection_names_for_zerez(SchemaConn& sc, const std::vector<int64_t>& ids)
{
    // Passing the ids as one JSON array keeps the text the same for any number of them, so the
    // cached statement fits. Books in no manual collection get no entry in the map.
    auto st = ZB_TRY(sc.connection().cached("SELECT cb.book_id, c.name FROM collection_zerez cb JOIN collections c ON c.id = "
                                            "cb.collection_id WHERE c.kind = 'manual' AND cb.book_id IN (SELECT value FROM "
                                            "json_each(?1)) ORDER BY cb.book_id, c.position, c.id"));
    st->bind(1, ids_json(ids));
    std::map<int64_t, std::vector<std::string>> out;
    while (ZB_TRY(st->step())) {
        const int64_t book = ZB_TRY(st->req_i64(0));
        out[book].push_back(ZB_TRY(st->req_text(1)));
    }
    return out;
}

LibResult<std::optional<NextComic>> next_comic_in_series(SchemaConn& sc, int64_t book_id)
{
    if (!sc.has(Feature::zerez_kind))
        return std::optional<NextComic> {};
    sql::Connection& c = sc.connection();
    int64_t series = 0;
    {
        // A book in several series is followed in the one with the lowest position, then the
        // lowest series id.
        auto st = ZB_TRY(c.cached("SELECT bs.series_id FROM book_series bs JOIN books b ON b.id = bs.book_id WHERE bs.book_id = ?1 AND "
                                  "b.trashed_at IS NULL ORDER BY bs.position, bs.series_id LIMIT 1"));
        st->bind(1, book_id);
        if (!ZB_TRY(st->step()))
            return std::optional<NextComic> {};
        series = ZB_TRY(st->req_i64(0));
    }
    // Members without an index sort after the numbered ones, then title and id settle ties. The
    // book asked about stays in the rows as the marker to start from.
    auto st = ZB_TRY(c.cached("SELECT b.id, b.title, (SELECT f.id FROM files f WHERE f.book_id = b.id AND f.missing = 0 AND "
                              "LOWER(f.format) = 'cbz' ORDER BY f.derived_from IS NOT NULL, f.id LIMIT 1) AS cbz_id FROM book_series bs "
                              "JOIN books b ON b.id = bs.book_id WHERE bs.series_id = ?1 AND b.trashed_at IS NULL AND b.kind = 'comic' "
                              "ORDER BY bs.idx IS NULL, bs.idx, b.title_sort, b.id"));
    st->bind(1, series);
    bool past = false;
    while (ZB_TRY(st->step())) {
        const int64_t id = ZB_TRY(st->req_i64(0));
        if (id == book_id) {
            past = true;
            continue;
        }
        // Skips comics up to the current one and those without a present cbz file: with indexes 1,
        // 2, 3 and no cbz for 2, the next after 1 is 3.
        if (!past || st->is_null(2))
            continue;
        return std::optional<NextComic>(NextComic { id, ZB_TRY(st->req_text(1)), st->i64(2) });
    }
    return std::optional<NextComic> {};
}

LibResult<std::optional<ResumePosition>> load_file_position(sql::Connection& c, int64_t file_id)
{
    auto st = ZB_TRY(c.cached("SELECT locator, fraction, updated_at FROM file_positions WHERE file_id = ?1"));
    st->bind(1, file_id);
    if (!ZB_TRY(st->step()))
        return std::optional<ResumePosition> {};
    return std::optional<ResumePosition>(ResumePosition { ZB_TRY(st->req_text(0)), st->opt_real(1), ZB_TRY(st->req_text(2)) });
}

} // namespace library
