/*
 * Builds book records and small lists from query rows for callers elsewhere in the program.
 * load_tags_languages_identifiers reads the books first and then adds authors, series, tags,
 * languages, identifiers and reading state to the records by book id, so a book the first query
 * leaves out gets nothing from the later ones. It copes with older schemas by trying several forms
 * of a query that all give the same columns. mark_reading_now is the one function here that
 * writes.
 */
#include "library/RowReaders.h"

#include "library/BookReader.h"
#include "library/Library.h"
#include "library/Positions.h"

#include <unordered_map>

namespace library {

namespace {

// Ordered from the newest schema to the oldest. Each form returns the same twelve columns, with
// NULL or 'book' in place of a column the schema lacks, so the reading loop needs no cases. The
// first needs rating and kind, the second kind, the third original_title and original_language.
constexpr const char* BOOK_FORMS[] = {
    "SELECT id, added_at, title, title_sort, subtitle, publisher, published, favourite, original_title, original_language, kind, rating "
    "FROM books WHERE trashed_at IS NULL AND id IN (SELECT value FROM json_each(?1))",
    "SELECT id, added_at, title, title_sort, subtitle, publisher, published, favourite, original_title, original_language, kind, NULL "
    "FROM books WHERE trashed_at IS NULL AND id IN (SELECT value FROM json_each(?1))",
    "SELECT id, added_at, title, title_sort, subtitle, publisher, published, favourite, original_title, original_language, 'book', NULL "
    "FROM books WHERE trashed_at IS NULL AND id IN (SELECT value FROM json_each(?1))",
    "SELECT id, added_at, title, title_sort, subtitle, publisher, published, favourite, NULL, NULL, 'book', NULL FROM books WHERE "
    "trashed_at IS NULL AND id IN (SELECT value FROM json_each(?1))",
};

// Same idea for reading_state, with book_id at index 9 in each form. The first needs started_at,
// the second the columns of schema step 13. The last derives read_at from last_opened_at where
// progress is set, the rule step 13 uses to fill that column.
constexpr const char* STATE_FORMS[] = {
    "SELECT status, progress, last_opened_at, finished_at, origin, origin_id, origin_name, read_at, started_at, book_id FROM "
    "reading_state WHERE book_id IN (SELECT value FROM json_each(?1))",
    "SELECT status, progress, last_opened_at, finished_at, origin, origin_id, origin_name, read_at, NULL, book_id FROM reading_state "
    "WHERE book_id IN (SELECT value FROM json_each(?1))",
    "SELECT status, progress, last_opened_at, NULL, 'here', NULL, NULL, CASE WHEN progress IS NOT NULL THEN last_opened_at END, NULL, "
    "book_id FROM reading_state WHERE book_id IN (SELECT value FROM json_each(?1))",
};

} // namespace

LibResult<std::vector<ToolBook>> load_tags_languages_identifiers(sql::Connection& c, const std::vector<int64_t>& ids)
{
    const std::string json = ids_json(ids);
    std::unordered_map<int64_t, ToolBook> records;
    records.reserve(ids.size());
    {
        // Preparing a form fails if it names a column the table does not have, and that failure
        // selects the next form.
        sql::StatementRef st;
        if (auto a = c.cached(BOOK_FORMS[0]))
            st = std::move(*a);
        else if (auto b = c.cached(BOOK_FORMS[1]))
            st = std::move(*b);
        else
            st = ZB_TRY(prepare_with_fallback(c, BOOK_FORMS[2], BOOK_FORMS[3]));
        st->bind(1, json);
        while (ZB_TRY(st->step())) {
            ToolBook t;
            t.id = ZB_TRY(st->req_i64(0));
            t.added_at = ZB_TRY(st->req_text(1));
            BookMeta& m = t.meta;
            m.title = ZB_TRY(st->req_text(2));
            m.title_sort = st->opt_text(3);
            m.subtitle = st->opt_text(4);
            m.publisher = st->opt_text(5);
            m.published = st->opt_text(6);
            m.favourite = ZB_TRY(st->req_i64(7)) != 0;
            // A language without an original title is dropped, because Original is made only when
            // the title is there.
            if (auto title = st->opt_text(8))
                m.original = Original { *title, st->opt_text(9) };
            m.kind = st->opt_text(10) == std::optional<std::string>("comic") ? BookKind::comic : BookKind::book;
            // The storage type is asked before the value is read, so text or a fraction in the
            // column is not converted into a rating. Values outside 1 to 10 leave the rating
            // unset.
            if (sqlite3_column_type(st->raw(), 11) == SQLITE_INTEGER) {
                int64_t r = st->i64(11);
                if (r >= 1 && r <= 10)
                    m.rating = static_cast<uint8_t>(r);
            }
            int64_t id = t.id;
            records.insert_or_assign(id, std::move(t));
        }
    }
    // Runs a query whose first column is the book id and hands each row to take. These queries do
    // not filter on trashed_at, so rows of books missing from records are skipped here. The lists
    // are filled by push_back, which makes the ORDER BY of each query the order in the record.
    auto each_row = [&](const char* text, auto&& take) -> LibResult<void> {
        auto st = ZB_TRY(c.cached(text));
        st->bind(1, json);
        while (ZB_TRY(st->step())) {
            auto it = records.find(ZB_TRY(st->req_i64(0)));
            if (it != records.end())
                ZB_TRY(take(*st, it->second.meta));
        }
        return {};
    };
    // Position is compared before role, so an author and a translator both at position 0 come out
    // as author, then translator.
    ZB_TRY(each_row("SELECT ba.book_id, a.name, ba.role, a.sort FROM book_authors ba JOIN authors a ON a.id = ba.author_id WHERE "
                    "ba.book_id IN (SELECT value FROM json_each(?1)) ORDER BY ba.book_id, ba.position, ba.role",
        [](sql::Statement& st, BookMeta& m) -> LibResult<void> {
            m.authors.push_back(Contributor { ZB_TRY(st.req_text(1)), parse_role(ZB_TRY(st.req_text(2))), st.opt_text(3) });
            return {};
        }));
    ZB_TRY(each_row("SELECT bs.book_id, s.name, bs.idx FROM book_series bs JOIN series s ON s.id = bs.series_id WHERE bs.book_id IN "
                    "(SELECT value FROM json_each(?1)) ORDER BY bs.book_id, bs.position",
        [](sql::Statement& st, BookMeta& m) -> LibResult<void> {
            m.series.push_back(SeriesRef { ZB_TRY(st.req_text(1)), st.opt_real(2) });
            return {};
        }));
    ZB_TRY(each_row("SELECT bt.book_id, t.name FROM book_tags bt JOIN tags t ON t.id = bt.tag_id WHERE bt.book_id IN (SELECT value FROM "
                    "json_each(?1)) ORDER BY bt.book_id, t.name_key",
        [](sql::Statement& st, BookMeta& m) -> LibResult<void> {
            m.tags.push_back(ZB_TRY(st.req_text(1)));
            return {};
        }));
    ZB_TRY(each_row("SELECT book_id, code FROM book_languages WHERE book_id IN (SELECT value FROM json_each(?1)) ORDER BY book_id, position",
        [](sql::Statement& st, BookMeta& m) -> LibResult<void> {
            m.languages.push_back(ZB_TRY(st.req_text(1)));
            return {};
        }));
    ZB_TRY(each_row("SELECT book_id, type, value FROM identifiers WHERE book_id IN (SELECT value FROM json_each(?1)) ORDER BY book_id, "
                    "type, value",
        [](sql::Statement& st, BookMeta& m) -> LibResult<void> {
            m.identifiers.push_back(Identifier { ZB_TRY(st.req_text(1)), ZB_TRY(st.req_text(2)) });
            return {};
        }));
    {
        sql::StatementRef st;
        if (auto a = c.cached(STATE_FORMS[0]))
            st = std::move(*a);
        else
            st = ZB_TRY(prepare_with_fallback(c, STATE_FORMS[1], STATE_FORMS[2]));
        st->bind(1, json);
        std::vector<std::pair<int64_t, ReadingState>> states;
        while (ZB_TRY(st->step())) {
            ReadingState s = ZB_TRY(reading_state_from_row(*st));
            states.emplace_back(ZB_TRY(st->req_i64(9)), std::move(s));
        }
        // A book without a reading_state row keeps an empty reading, and states of books not
        // loaded are dropped.
        for (auto& [id, s] : states)
            if (auto it = records.find(id); it != records.end())
                it->second.reading = std::move(s);
    }
    // Counts how often each id is still to come, so that a record is moved out only at its last
    // use. For ids 4, 9, 4 the first 4 is copied, and 9 and the second 4 are moved; moving at the
    // first 4 would leave nothing for the second.
    std::unordered_map<int64_t, std::size_t> remaining;
    for (int64_t id : ids)
        ++remaining[id];
    std::vector<ToolBook> out;
    out.reserve(ids.size());
    for (int64_t id : ids) {
        auto it = records.find(id);
        if (it == records.end())
            continue;
        if (--remaining[id] > 0)
            out.push_back(it->second);
        else
            out.push_back(std::move(it->second));
    }
    return out;
}

// where.text follows the table name directly, so it must bring its own leading space and WHERE,
// and may use the alias b. An empty text selects from all books.
LibResult<std::vector<int64_t>> first_book_ids(SchemaConn& sc, const WhereClause& where, const BookQuery& q, uint64_t limit)
{
    std::string text = "SELECT b.id FROM books b" + where.text + " ORDER BY " + book_query_order_for_schema(sc, q) + " LIMIT "
        + std::to_string(limit);
    auto st = ZB_TRY(sc.connection().prepare(strip_missing_index_hints(sc, std::move(text))));
    ZB_TRY(bind_values(st, where.params));
    std::vector<int64_t> out;
    while (ZB_TRY(st.step()))
        out.push_back(ZB_TRY(st.req_i64(0)));
    return out;
}

// The query must give a name in column 0 and a count in column 1, with placeholders in the order
// of values.
LibResult<std::vector<std::pair<std::string, int64_t>>> run_named_count_query(SchemaConn& sc, const std::vector<SqlValue>& values,
    std::string_view text)
{
    auto st = ZB_TRY(sc.connection().prepare(strip_missing_index_hints(sc, std::string(text))));
    ZB_TRY(bind_values(st, values));
    std::vector<std::pair<std::string, int64_t>> out;
    while (ZB_TRY(st.step()))
        out.emplace_back(ZB_TRY(st.req_text(0)), ZB_TRY(st.req_i64(1)));
    return out;
}

// Steps a statement that the caller has prepared and bound, keeping row order and duplicates.
LibResult<std::vector<std::pair<std::string, PersonRole>>> collect_author_roles(sql::Statement& st)
{
    std::vector<std::pair<std::string, PersonRole>> out;
    while (ZB_TRY(st.step()))
        out.emplace_back(ZB_TRY(st.req_text(0)), parse_role(ZB_TRY(st.req_text(1))));
    return out;
}

std::optional<uint8_t> shared_rating_from_row(const sql::Statement& row)
{
    // The range is tested before the cast, since 300 would otherwise wrap to 44 in a uint8_t.
    const int64_t v = row.i64(15);
    if (v >= 1 && v <= 10)
        return static_cast<uint8_t>(v);
    return std::nullopt;
}

LibResult<void> mark_reading_now(LibraryHandle& h, int64_t book_id, ReadingStatus status, bool has_progress, double progress)
{
    ZB_TRY(require_writable(h));
    const std::string now = now_text();
    const ReadingStatus word = status == ReadingStatus::finished ? ReadingStatus::finished : ReadingStatus::reading;
    // Without has_progress the fraction stays empty, which is not the same as a progress of 0.
    std::optional<double> fraction;
    if (has_progress)
        fraction = progress;
    const int written = ZB_TRY(touch_reading_state(h.writer, book_id, word, false, fraction, now));
    // No row written is reported as an unknown book, and the snapshot is then not marked as due.
    if (written == 0)
        return platform::err(LibraryError(ErrorKind::book_not_found));
    h.snapshot.due = true;
    return {};
}

} // namespace library
