/*
 * Reads a book's rows out of a fixed list of tables into a record, points rows elsewhere that name
 * the book at its successor, and then deletes the book. remove_book_row drives this; row_values
 * turns each SQLite row into typed cells, and all_rows gathers them. Column names are stored
 * beside the values, so the record can be read without relying on column positions. A new table
 * that refers to books must be added to one of the two lists, or its rows are missing from the
 * record.
 */
#include "library/BookCapture.h"

#include "textkey/Text.h"

namespace library {

namespace {

// A table and the column that holds the book's id. not_duplicates is listed twice because the book
// can be on either side of a pair.
struct Captured {
    const char* table;
    const char* column;
};

// The tables whose rows go with a book, in capture order. Reading activity
// goes by cascade too, and undo brings it back with the rest.
constexpr Captured CAPTURED[] = {
    { "books", "id" },
    { "book_authors", "book_id" },
    { "book_series", "book_id" },
    { "book_tags", "book_id" },
    { "book_languages", "book_id" },
    { "identifiers", "book_id" },
    { "reading_state", "book_id" },
    { "provenance", "book_id" },
    { "collection_zerez", "book_id" },
    { "calibre_changes", "book_id" },
    { "not_duplicates", "book_a" },
    { "not_duplicates", "book_b" },
    { "annotations", "book_id" },
    { "reading_activity", "book_id" },
};

// Rows that outlive the book. keys names the columns that identify a row, so that just these rows
// can be pointed back later.
struct Referring {
    const char* table;
    const char* column;
    const char* keys;
};

// A table with two book columns has an entry for each, since each is re-pointed separately.
constexpr Referring REFERRING[] = {
    { "import_items", "book_id", "id" },
    { "import_items", "other_book_id", "id" },
    { "calibre_items", "book_id", "id" },
    { "calibre_items", "other_book_id", "id" },
    { "calibre_zerez", "book_id", "library_key, calibre_uuid" },
};

std::vector<std::string> split_keys(std::string_view keys)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        // Splits at comma and space, so "library_key, calibre_uuid" gives two names and "id" gives
        // one. The lists must keep that exact separator.
        std::size_t comma = keys.find(", ", start);
        out.emplace_back(keys.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos)
            return out;
        start = comma + 2;
    }
}

LibResult<std::vector<std::vector<SqlCell>>> all_rows(sql::Statement& st)
{
    // The first failing row fails the whole read; no partial list is returned.
    std::vector<std::vector<SqlCell>> rows;
    for (;;) {
        auto row = ZB_TRY(row_values(st));
        if (!row)
            return rows;
        rows.push_back(std::move(*row));
    }
}

} // namespace

std::vector<std::string> statement_column_names(const sql::Statement& st)
{
    std::vector<std::string> out;
    const int n = sqlite3_column_count(st.raw());
    for (int i = 0; i < n; ++i)
        out.emplace_back(sqlite3_column_name(st.raw(), i));
    return out;
}

LibResult<std::optional<std::vector<SqlCell>>> row_values(sql::Statement& st)
{
    if (!ZB_TRY(st.step()))
        return std::optional<std::vector<SqlCell>> {};
    const int n = sqlite3_column_count(st.raw());
    std::vector<SqlCell> row;
    row.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // The type is asked before the value is read, because reading it as another type may
        // convert it. Keeping the stored type lets an integer and a float go back as they were.
        switch (sqlite3_column_type(st.raw(), i)) {
        case SQLITE_NULL:
            row.emplace_back(std::monostate {});
            break;
        case SQLITE_INTEGER:
            row.emplace_back(st.i64(i));
            break;
        case SQLITE_FLOAT:
            row.emplace_back(st.real(i));
            break;
        case SQLITE_BLOB:
            row.emplace_back(st.blob(i));
            break;
        // Only text is left here. Invalid UTF-8 stops the removal and is not altered silently.
        default: {
            std::string text = st.text(i);
            if (!textkey::is_valid_utf8(text))
                return platform::err(LibraryError::internal("invalid UTF-8 in column " + std::to_string(i)));
            row.emplace_back(std::move(text));
        }
        }
    }
    return std::optional<std::vector<SqlCell>>(std::move(row));
}

LibResult<RemovedBookRecord> remove_book_row(sql::Connection& c, int64_t book_id, int64_t successor_id)
{
    RemovedBookRecord out;
    out.book_id = book_id;
    {
        // Read first, so an unknown id fails before anything has been changed.
        auto st = ZB_TRY(c.cached("SELECT title, cover FROM books WHERE id = ?1"));
        st->bind(1, book_id);
        if (!ZB_TRY(st->step()))
            return platform::err(LibraryError(sql::no_row_error()));
        out.title = ZB_TRY(st->req_text(0));
        out.cover = st->opt_text(1);
    }
    // Table and column names come only from the fixed lists above.
    for (const auto& t : CAPTURED) {
        // Selecting all columns picks up ones added to the schema later without a change here.
        auto st = ZB_TRY(c.prepare(std::string("SELECT * FROM ") + t.table + " WHERE " + t.column + " = ?1"));
        TableRows rows;
        rows.table = t.table;
        rows.columns = statement_column_names(st);
        st.bind(1, book_id);
        rows.rows = ZB_TRY(all_rows(st));
        out.rows.push_back(std::move(rows));
    }
    for (const auto& r : REFERRING) {
        CapturedReference ref;
        ref.table = r.table;
        ref.column = r.column;
        ref.key_columns = split_keys(r.keys);
        auto st = ZB_TRY(c.prepare(std::string("SELECT ") + r.keys + " FROM " + r.table + " WHERE " + r.column + " = ?1"));
        st.bind(1, book_id);
        // The keys must be read before the update; afterwards the rows no longer hold the old id
        // and could not be told from the successor's own.
        ref.key_rows = ZB_TRY(all_rows(st));
        ZB_TRY(sql::execute(c, std::string("UPDATE ") + r.table + " SET " + r.column + " = ?2 WHERE " + r.column + " = ?1", book_id,
            successor_id));
        out.references.push_back(std::move(ref));
    }
    // Comes last: the cascades remove the rows captured above, and the references have already
    // moved to the successor.
    ZB_TRY(sql::execute(c, "DELETE FROM books WHERE id = ?1", book_id));
    return out;
}

} // namespace library
