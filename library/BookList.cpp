/*
 * Finds the ids in one window of a book query and turns ids into full list rows. For a window, the
 * search terms are first reduced to a set of ids, which is then bound to the filtered and ordered
 * statement. For rows, books, authors, series, files and languages are read in separate passes and
 * joined in memory through a map from id to position. The final step follows the ids as given, so
 * the window's order carries over to the rows.
 */
#include "library/BookList.h"

#include "library/BookSets.h"
#include "library/Names.h"
#include "library/TextFunctions.h"
#include "textkey/Text.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace library {

namespace {

// A list row is read in a few passes over the asked ids, one per linked
// table, instead of correlated subqueries per row: each table's rows of the
// window are found through its book_id index once.
constexpr const char* IDS = "(SELECT value FROM json_each(?1))";

// Columns the schema lacks are replaced by constants, which keeps the column numbers the same for
// decode_book. The LEFT JOIN keeps books without a reading_state row, with NULL status and
// progress.
std::string book_statement(bool kind, bool rating)
{
    // The cover condition is false only for a book that has a cover, a recorded cover provenance
    // and a cover_fit other than 'crop'. `IS` makes a NULL cover_fit compare as false, where `=`
    // would give NULL.
    std::string s = "SELECT b.id, b.uid, b.revision, b.title, b.favourite, b.added_at, b.last_read_at, b.trashed_at, "
                    "r.status, r.progress, b.cover, "
                    "(b.cover IS NULL OR b.cover_fit IS 'crop' OR NOT EXISTS (SELECT 1 FROM provenance p WHERE p.book_id = "
                    "b.id AND p.field = 'cover')), ";
    s += kind ? "b.kind, b.comic_rtl, b.comic_pages, " : "'book', NULL, NULL, ";
    s += rating ? "b.rating" : "NULL";
    s += " FROM books b LEFT JOIN reading_state r ON r.book_id = b.id WHERE b.id IN ";
    s += IDS;
    return s;
}

const std::string AUTHORS_SQL = std::string("SELECT ba.book_id, a.name FROM book_authors ba JOIN authors a ON a.id = ba.author_id "
                                            "WHERE ba.book_id IN ")
    + IDS + " AND ba.role = 'author' ORDER BY ba.book_id, ba.position";
// Position order matters here: load_book_rows keeps only the first series row of each book.
const std::string SERIES_SQL = std::string("SELECT bs.book_id, s.id, s.name, bs.idx FROM book_series bs JOIN series s ON s.id = "
                                           "bs.series_id WHERE bs.book_id IN ")
    + IDS + " ORDER BY bs.book_id, bs.position";
// Needs no ORDER BY, since FileFacts ranks the files itself.
const std::string FILES_SQL = std::string("SELECT book_id, id, format, sha256, path, size, missing, derived_from IS NOT NULL "
                                          "FROM files WHERE book_id IN ")
    + IDS;
const std::string LANGUAGES_SQL
    = std::string("SELECT book_id, code FROM book_languages WHERE book_id IN ") + IDS + " ORDER BY book_id, position";

// Columns are read by number in the order book_statement selects them, so the two must change
// together.
LibResult<BookRow> decode_book(const sql::Statement& st)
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
    r.cover = st.opt_text(10);
    r.cover_crop = ZB_TRY(st.req_i64(11)) != 0;
    r.kind = ZB_TRY(st.req_text(12)) == "comic" ? BookKind::comic : BookKind::book;
    if (!st.is_null(13))
        r.comic_rtl = ZB_TRY(st.req_i64(13)) != 0;
    if (!st.is_null(14))
        r.comic_pages = ZB_TRY(st.req_i64(14));
    // SQLite can store a value of another type in a column, so the stored type is checked.
    // Anything but an integer from 1 to 10 leaves the rating unset instead of failing the row.
    if (sqlite3_column_type(st.raw(), 15) == SQLITE_INTEGER) {
        int64_t v = st.i64(15);
        if (v >= 1 && v <= 10)
            r.rating = static_cast<uint8_t>(v);
    }
    return r;
}

// What a book's files give its row: the formats (all, and those present),
// the total size, the picture of the first original file when the book has
// no cover of its own, and the path to open (originals first, present first).
struct FileFacts {
    // The smaller pick wins, by rank and then by lower id, so the outcome is the same in whatever
    // order files arrive.
    struct Pick {
        int64_t rank = 0, id = 0;
        bool operator<(const Pick& o) const { return rank != o.rank ? rank < o.rank : id < o.id; }
    };
    std::vector<std::string> formats, present;
    int64_t size = 0;
    std::optional<Pick> cover_pick, path_pick;
    std::string cover, path;

    void add(int64_t id, std::string format, std::string sha, std::string file_path, int64_t bytes, bool missing, bool derived)
    {
        size += bytes;
        // Has to copy before the next push moves `format` away.
        if (!missing)
            present.push_back(format);
        formats.push_back(std::move(format));
        // Whether the file is missing plays no part here: a missing original still supplies the
        // picture ahead of a present copy.
        const Pick c { derived ? 1 : 0, id };
        if (!cover_pick || c < *cover_pick) {
            cover_pick = c;
            cover = std::move(sha);
        }
        // Ranks are 0 for a present original, 1 for a missing original, 2 for a present copy and 3
        // for a missing copy, so a missing original still comes before a present copy.
        const Pick p { (derived ? 2 : 0) + (missing ? 1 : 0), id };
        if (!path_pick || p < *path_pick) {
            path_pick = p;
            path = std::move(file_path);
        }
    }

    static void sorted_unique(std::vector<std::string>& v)
    {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
    }

    // Moves the gathered values out, so it is meant to run once per book. Two epub files leave a
    // single "epub" in the formats, while their sizes both count.
    void into(BookRow& r)
    {
        sorted_unique(formats);
        sorted_unique(present);
        r.formats = std::move(formats);
        r.present_formats = std::move(present);
        r.size = size;
        if (!r.cover && cover_pick)
            r.cover = std::move(cover);
        if (path_pick)
            r.path = std::move(path);
    }
};

// The books a search keeps, each of its lists read once. Walking the order's
// index and testing each entry against these bits costs half of what the
// lookup in the list SQLite builds from the same statements does.
LibResult<std::optional<LiveSet>> search_matches(SchemaConn& sc, const BookQuery& q)
{
    // No set means that search does not restrict the query; an empty set means that nothing
    // matched. query_book_window treats the two differently.
    if (!q.search || textkey::trim_ws(*q.search).empty())
        return std::optional<LiveSet>();
    auto terms = search_terms(*q.search);
    if (terms.empty())
        return std::optional<LiveSet>();
    std::vector<int64_t> kept;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        auto st = ZB_TRY(sc.connection().cached(terms[i].ids));
        ZB_TRY(bind_values(*st, terms[i].id_params));
        std::vector<int64_t> ids;
        while (ZB_TRY(st->step()))
            ids.push_back(ZB_TRY(st->req_i64(0)));
        if (i == 0) {
            kept = std::move(ids);
            continue;
        }
        // set_intersection needs both inputs sorted. The first list is sorted only once a second
        // term exists, and later results come out sorted already. {7, 1, 3} and {3, 7} leave {3,
        // 7}: a book must match every term.
        if (i == 1)
            std::sort(kept.begin(), kept.end());
        std::sort(ids.begin(), ids.end());
        std::vector<int64_t> both;
        std::set_intersection(kept.begin(), kept.end(), ids.begin(), ids.end(), std::back_inserter(both));
        kept = std::move(both);
    }
    return std::optional<LiveSet>(LiveSet(std::move(kept)));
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

LibResult<std::vector<int64_t>> query_book_window(SchemaConn& sc, const BookQuery& q, int64_t offset, uint64_t limit,
    std::optional<int64_t> total)
{
    // Checked before anything else because `limit` is later cast to a signed type, added to the
    // offset and used to reserve memory.
    if (offset < 0 || limit > MAX_WINDOW)
        return platform::err(LibraryError::invalid("window out of range"));
    // Skipping rows walks the order's index one entry at a time; from the far
    // end a deep window skips few. Every order but the Trash's ends with the
    // id and turns round whole with `reverse`, so the rows are the same.
    if (total && !q.trash && offset > *total / 2 && offset < *total && limit > 0) {
        // With total 1000, offset 900 and limit 50, `end` is 950 and the turned query reads 50
        // rows from offset 50. With offset 980 the window is cut to the 20 rows that exist, read
        // from offset 0.
        const int64_t end = std::min<int64_t>(*total, offset + static_cast<int64_t>(limit));
        BookQuery turned = q;
        turned.reverse = !q.reverse;
        // `total` is not passed on, so the inner call reads directly and cannot turn round again.
        auto ids = ZB_TRY(query_book_window(sc, turned, *total - end, static_cast<uint64_t>(end - offset)));
        std::reverse(ids.begin(), ids.end());
        return ids;
    }
    auto matches = ZB_TRY(search_matches(sc, q));
    if (matches && matches->size() == 0)
        return std::vector<int64_t> {};
    // The id set now stands for the search, so the search is dropped from this copy to keep the
    // WHERE clause from applying it again.
    BookQuery rest = q;
    if (matches)
        rest.search.reset();
    WhereClause w = book_query_where(sc, rest);
    // Taken before the window's values are added, as the numbering builds on it: with 3 filter
    // values, the limit is ?4, the offset ?5 and the set ?6.
    const std::size_t n = w.params.size();
    w.params.emplace_back(static_cast<int64_t>(limit));
    w.params.emplace_back(offset);
    // The set's number comes last, after the window's, so the values bind in order.
    std::string text = "SELECT b.id FROM books b" + w.text;
    if (matches)
        text += " AND zb_member(?" + std::to_string(n + 3) + ", b.id)";
    text += "\n ORDER BY " + book_query_order_for_schema(sc, q) + " LIMIT ?" + std::to_string(n + 1) + " OFFSET ?" + std::to_string(n + 2);
    text = strip_missing_index_hints(sc, std::move(text));
    auto st = ZB_TRY(sc.connection().cached(text));
    if (matches) {
        bind_leading_values(*st, w.params);
        // The set is bound by address, so `matches` must outlive the stepping below. SQLite hands
        // out a bound pointer only to a function asking for the same type string.
        st->bind_pointer(static_cast<int>(n + 3), &*matches, BOOK_ID_SET_POINTER);
    } else {
        ZB_TRY(bind_values(*st, w.params));
    }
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
    const std::string list = ids_json(ids);
    auto& c = sc.connection();
    // Holds positions in `found` rather than pointers, which would dangle when the vector grows.
    std::unordered_map<int64_t, std::size_t> at;
    std::vector<BookRow> found;
    at.reserve(ids.size());
    {
        auto st = ZB_TRY(c.cached(book_statement(sc.has(Feature::zerez_kind), sc.has(Feature::zerez_kind_and_rating))));
        st->bind(1, list);
        while (ZB_TRY(st->step())) {
            BookRow r = ZB_TRY(decode_book(*st));
            if (at.emplace(r.id, found.size()).second)
                found.push_back(std::move(r));
        }
    }
    if (found.empty())
        return out;
    // Gives null for an id the first pass did not find, and its linked rows are then skipped. The
    // pointers stay valid because `found` no longer grows.
    auto row = [&](int64_t id) -> BookRow* {
        auto it = at.find(id);
        return it == at.end() ? nullptr : &found[it->second];
    };
    {
        auto st = ZB_TRY(c.cached(AUTHORS_SQL));
        st->bind(1, list);
        while (ZB_TRY(st->step()))
            if (BookRow* r = row(ZB_TRY(st->req_i64(0))))
                r->authors.push_back(person_display_name(ZB_TRY(st->req_text(1))));
    }
    {
        auto st = ZB_TRY(c.cached(SERIES_SQL));
        st->bind(1, list);
        while (ZB_TRY(st->step())) {
            BookRow* r = row(ZB_TRY(st->req_i64(0)));
            if (!r || r->series)
                continue;
            BookRowSeries s;
            s.id = ZB_TRY(st->req_i64(1));
            s.name = ZB_TRY(st->req_text(2));
            // NULL leaves the index unset, as a series needs no number. Text or a blob fails the
            // whole load, unlike a bad rating, which is dropped.
            const int type = sqlite3_column_type(st->raw(), 3);
            if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
                s.index = st->real(3);
            else if (type != SQLITE_NULL)
                return platform::err(LibraryError::corrupt("series index is not a number"));
            r->series = std::move(s);
        }
    }
    {
        // One entry per row of `found` at the same position, because the files of different books
        // may come interleaved.
        std::vector<FileFacts> facts(found.size());
        auto st = ZB_TRY(c.cached(FILES_SQL));
        st->bind(1, list);
        while (ZB_TRY(st->step())) {
            auto it = at.find(ZB_TRY(st->req_i64(0)));
            if (it == at.end())
                continue;
            facts[it->second].add(ZB_TRY(st->req_i64(1)), ZB_TRY(st->req_text(2)), ZB_TRY(st->req_text(3)), ZB_TRY(st->req_text(4)),
                ZB_TRY(st->req_i64(5)), ZB_TRY(st->req_i64(6)) != 0, ZB_TRY(st->req_i64(7)) != 0);
        }
        // Also covers books without files, which get empty format lists, size 0 and no path.
        for (std::size_t i = 0; i < found.size(); ++i)
            facts[i].into(found[i]);
    }
    {
        auto st = ZB_TRY(c.cached(LANGUAGES_SQL));
        st->bind(1, list);
        while (ZB_TRY(st->step()))
            if (BookRow* r = row(ZB_TRY(st->req_i64(0))))
                r->languages.push_back(ZB_TRY(st->req_text(1)));
    }
    out.reserve(found.size());
    // The IN queries promise no order, so the asked ids are walked again to restore it.
    for (int64_t id : ids) {
        auto it = at.find(id);
        if (it == at.end() || it->second == SIZE_MAX)
            continue;
        out.push_back(std::move(found[it->second]));
        // Marks the row as moved out. Without this, ids 5, 8, 5 would add an emptied third row
        // instead of giving just 5 and 8.
        it->second = SIZE_MAX;
    }
    return out;
}

// An id whose book is not found when the rows are read gives no row, so the result can be shorter
// than the window.
LibResult<std::vector<BookRow>> list_zerez(SchemaConn& sc, const BookQuery& q, int64_t offset, uint64_t limit, std::optional<int64_t> total)
{
    auto ids = ZB_TRY(query_book_window(sc, q, offset, limit, total));
    return load_book_rows(sc, ids);
}

} // namespace library
