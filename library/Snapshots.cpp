/*
 * Loads the full metadata of many books with a few set-based queries. read_book_snapshots cuts the
 * ids into batches, and read_batch first makes one BookSnapshot per books row, then attaches
 * authors, tags, positions and the rest by book id. The books query has to run first, because rows
 * whose book is not yet in the map are skipped. If the trial statements do not prepare, each id
 * goes through read_book_snapshot instead. An id without a book is simply absent from the result.
 */
#include "library/Snapshots.h"

#include "library/BookReader.h"
#include "library/Query.h"

namespace library {

namespace {

constexpr const char* BOOKS_SQL
    = "SELECT id, cover, cover_fit, trashed_at, title, title_sort, subtitle, description, publisher, published, favourite, "
      "original_title, original_language, kind, rating FROM books WHERE id IN (SELECT value FROM json_each(?1))";
constexpr const char* PROVENANCE_SQL
    = "SELECT book_id, field, source, source_id, at FROM provenance WHERE book_id IN (SELECT value FROM json_each(?1)) ORDER BY book_id, field";
constexpr const char* STATE_SQL
    = "SELECT status, progress, last_opened_at, finished_at, origin, origin_id, origin_name, read_at, started_at, book_id FROM "
      "reading_state WHERE book_id IN (SELECT value FROM json_each(?1))";

// Every statement a batch needs prepares on the current schema; older ones are read book by book.
bool batch_readable(sql::Connection& c)
{
    // Preparing is enough to find a missing table or column, as SQLite resolves names then. Any
    // failure here, whatever its cause, selects the book-by-book path and is not reported.
    for (const char* text : { BOOKS_SQL, PROVENANCE_SQL, STATE_SQL })
        if (!c.cached(text))
            return false;
    return true;
}

// Turns a row into an entry whose optional parts fit its source: user keeps only the time, addon
// needs both source id and time, and other sources keep neither. An addon row with a source id but
// a null time becomes a user entry with no time.
ProvenanceEntry provenance_of(const sql::Statement& st)
{
    ProvenanceEntry e;
    e.field = st.text(1);
    e.source = parse_provenance_source(st.text(2));
    auto sid = st.opt_text(3);
    auto at = st.opt_text(4);
    if (e.source == ProvenanceSource::user) {
        e.at = at;
    } else if (e.source == ProvenanceSource::addon) {
        if (sid && at) {
            e.source_id = sid;
            e.at = at;
        } else {
            e.source = ProvenanceSource::user;
        }
    }
    return e;
}

LibResult<void> read_batch(sql::Connection& c, const std::vector<int64_t>& ids, std::unordered_map<int64_t, BookSnapshot>& out)
{
    // The ids travel as one JSON text bound to ?1, so the SQL stays the same for every batch size
    // and the cached statements can be reused.
    const std::string json = ids_json(ids);
    {
        auto st = ZB_TRY(c.cached(BOOKS_SQL));
        st->bind(1, json);
        while (ZB_TRY(st->step())) {
            BookSnapshot s;
            s.id = st->i64(0);
            s.cover = st->opt_text(1);
            s.cover_fit = st->opt_text(2);
            s.trashed_at = st->opt_text(3);
            BookMeta& m = s.meta;
            // An error from a required column ends the whole read, not just this book.
            m.title = ZB_TRY(st->req_text(4));
            m.title_sort = st->opt_text(5);
            m.subtitle = st->opt_text(6);
            m.description = st->opt_text(7);
            m.publisher = st->opt_text(8);
            m.published = st->opt_text(9);
            m.favourite = ZB_TRY(st->req_i64(10)) != 0;
            // The original language is kept only beside an original title; without the title it is
            // not read.
            if (auto ot = st->opt_text(11))
                m.original = Original { *ot, st->opt_text(12) };
            // Null and every text other than "comic" read as book.
            m.kind = st->opt_text(13).value_or("") == "comic" ? BookKind::comic : BookKind::book;
            // The range is tested before narrowing: 257 cast to uint8_t would become 1 and pass
            // for a real rating. Null, 0 and 11 leave the rating unset.
            if (auto r = st->opt_i64(14); r && *r >= 1 && *r <= 10)
                m.rating = static_cast<uint8_t>(*r);
            const int64_t id = s.id;
            // Replacing matters when an id occurs in two batches: the second pass starts from a
            // fresh snapshot, so the lists appended below are not doubled.
            out.insert_or_assign(id, std::move(s));
        }
    }
    // Runs one query for the batch and hands each row to take with its book's snapshot. The query
    // must select the book id as column 0, so the callbacks read from column 1 on.
    auto each = [&](const char* text, auto&& take) -> LibResult<void> {
        auto st = ZB_TRY(c.cached(text));
        st->bind(1, json);
        while (ZB_TRY(st->step()))
            if (auto it = out.find(st->i64(0)); it != out.end())
                take(*st, it->second);
        return {};
    };
    // Rows are appended as they arrive, so ORDER BY alone fixes the order of authors in the
    // snapshot; the same holds for the other lists below.
    ZB_TRY(each("SELECT ba.book_id, a.name, ba.role, a.sort FROM book_authors ba JOIN authors a ON a.id = ba.author_id "
                "WHERE ba.book_id IN (SELECT value FROM json_each(?1)) ORDER BY ba.book_id, ba.position, ba.role",
        [](sql::Statement& st, BookSnapshot& s) {
            s.meta.authors.push_back(Contributor { st.text(1), parse_role(st.text(2)), st.opt_text(3) });
        }));
    ZB_TRY(each("SELECT bs.book_id, s.name, bs.idx FROM book_series bs JOIN series s ON s.id = bs.series_id "
                "WHERE bs.book_id IN (SELECT value FROM json_each(?1)) ORDER BY bs.book_id, bs.position",
        [](sql::Statement& st, BookSnapshot& s) { s.meta.series.push_back(SeriesRef { st.text(1), st.opt_real(2) }); }));
    ZB_TRY(each("SELECT bt.book_id, t.name FROM book_tags bt JOIN tags t ON t.id = bt.tag_id "
                "WHERE bt.book_id IN (SELECT value FROM json_each(?1)) ORDER BY bt.book_id, t.name_key",
        [](sql::Statement& st, BookSnapshot& s) { s.meta.tags.push_back(st.text(1)); }));
    ZB_TRY(each("SELECT book_id, code FROM book_languages WHERE book_id IN (SELECT value FROM json_each(?1)) ORDER BY book_id, position",
        [](sql::Statement& st, BookSnapshot& s) { s.meta.languages.push_back(st.text(1)); }));
    ZB_TRY(each("SELECT book_id, type, value FROM identifiers WHERE book_id IN (SELECT value FROM json_each(?1)) ORDER BY book_id, type, value",
        [](sql::Statement& st, BookSnapshot& s) { s.meta.identifiers.push_back(Identifier { st.text(1), st.text(2) }); }));
    ZB_TRY(each(PROVENANCE_SQL, [](sql::Statement& st, BookSnapshot& s) {
        ProvenanceEntry e = provenance_of(st);
        // The key is copied out first because the entry that holds it is moved in the same call.
        std::string field = e.field;
        s.provenance.insert_or_assign(std::move(field), std::move(e));
    }));
    ZB_TRY(each("SELECT book_id, collection_id FROM collection_zerez WHERE book_id IN (SELECT value FROM json_each(?1)) "
                "ORDER BY book_id, collection_id",
        [](sql::Statement& st, BookSnapshot& s) { s.collection_ids.push_back(st.i64(1)); }));
    // Positions are stored per file, so the join through files finds the book they belong to.
    ZB_TRY(each("SELECT f.book_id, fp.file_id, fp.locator, fp.fraction, fp.updated_at FROM file_positions fp JOIN files f ON f.id = fp.file_id "
                "WHERE f.book_id IN (SELECT value FROM json_each(?1)) ORDER BY f.book_id, fp.file_id",
        [](sql::Statement& st, BookSnapshot& s) {
            s.positions.push_back(FilePosition { st.i64(1), st.text(2), st.opt_real(3), st.text(4) });
        }));
    {
        // The book id is column 9 here, not column 0, so this query cannot go through each.
        auto st = ZB_TRY(c.cached(STATE_SQL));
        st->bind(1, json);
        while (ZB_TRY(st->step())) {
            ReadingState r = ZB_TRY(reading_state_from_row(*st));
            if (auto it = out.find(st->i64(9)); it != out.end())
                it->second.reading_state = std::move(r);
        }
    }
    return {};
}

} // namespace

LibResult<std::unordered_map<int64_t, BookSnapshot>> read_book_snapshots(sql::Connection& c, const std::vector<int64_t>& ids)
{
    std::unordered_map<int64_t, BookSnapshot> out;
    out.reserve(ids.size());
    if (ids.empty())
        return out;
    if (!batch_readable(c)) {
        for (int64_t id : ids)
            if (auto s = ZB_TRY(read_book_snapshot(c, id)))
                out.insert_or_assign(id, std::move(*s));
        return out;
    }
    for (std::size_t at = 0; at < ids.size(); at += SNAPSHOT_BATCH) {
        // The end is capped at the list's size: five ids in batches of two would give 0 to 2, 2 to
        // 4 and 4 to 5.
        std::vector<int64_t> batch(ids.begin() + static_cast<std::ptrdiff_t>(at),
            ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + SNAPSHOT_BATCH)));
        ZB_TRY(read_batch(c, batch, out));
    }
    return out;
}

} // namespace library
