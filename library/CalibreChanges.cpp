/*
 * Decodes recorded metadata changes from a database statement and writes a user's own metadata
 * edit. The reader depends on the column order of CALIBRE_CHANGES_SQL, where the two field lists
 * are JSON text. The edit loads the old metadata, stores the new, and marks each field that
 * differs as set by the user, all in one transaction. The small helpers at the end answer
 * questions about such field lists.
 */
#include "library/CalibreChanges.h"

#include <algorithm>

#include "library/BookReader.h"
#include "library/BookRows.h"
#include "library/BookWrite.h"
#include "platform/Json.h"
#include "textkey/Text.h"

namespace library {

namespace {

// Reads a JSON array of strings. One element of another type empties the whole result, so
// ["title", 3] gives no fields rather than just "title". Text that does not parse is treated the
// same way, without an error.
std::vector<std::string> string_list(std::string_view text)
{
    auto v = platform::json_read_strict(text);
    if (!v || !v->is_array())
        return {};
    std::vector<std::string> out;
    for (const auto& e : v.value()) {
        if (!e.is_string())
            return {};
        out.push_back(e.get<std::string>());
    }
    return out;
}

LibResult<std::optional<std::string>> opt_text_col(const sql::Statement& st, int col)
{
    if (st.is_null(col))
        return std::optional<std::string> {};
    // SQLite would convert a number to text on request, so the stored type is checked before the
    // text is read. NULL has been handled above and is a valid "no value".
    if (sqlite3_column_type(st.raw(), col) != SQLITE_TEXT)
        return platform::err(LibraryError(sql::binding_error("column " + std::to_string(col) + " is not text")));
    return std::optional<std::string>(st.text(col));
}

} // namespace

LibResult<std::vector<CalibreChangeRow>> read_calibre_change_rows(sql::Statement& st)
{
    std::vector<CalibreChangeRow> rows;
    while (ZB_TRY(st.step())) {
        CalibreChangeRow r;
        r.id = ZB_TRY(st.req_i64(0));
        r.book_id = ZB_TRY(st.req_i64(1));
        r.title = ZB_TRY(st.req_text(2));
        r.author = ZB_TRY(opt_text_col(st, 3));
        r.sha256 = ZB_TRY(opt_text_col(st, 4));
        r.fields = string_list(ZB_TRY(st.req_text(5)));
        r.edited = string_list(ZB_TRY(st.req_text(6)));
        r.applied = ZB_TRY(st.req_i64(7)) != 0;
        rows.push_back(std::move(r));
    }
    return rows;
}

LibResult<int64_t> count_for_id(sql::Connection& c, std::string_view sql_text, int64_t id)
{
    auto st = ZB_TRY(c.prepare(sql_text));
    // Checked before binding, so a statement with no parameter, or with two, fails clearly instead
    // of running with a value left unbound.
    if (st.param_count() != 1)
        return platform::err(LibraryError(sql::binding_error("the statement must take exactly one value")));
    st.bind(1, id);
    if (!ZB_TRY(st.step()))
        return platform::err(LibraryError(sql::no_row_error()));
    return ZB_TRY(st.req_i64(0));
}

LibResult<void> edit_book_meta_as_user(LibraryHandle& h, int64_t book_id, const BookMeta& meta, const Clock& clock)
{
    ZB_TRY(require_writable(h));
    if (textkey::clean_text(meta.title).empty())
        return platform::err(LibraryError::invalid("empty title"));
    // The setting and the placeholder names are fetched before the transaction opens, and the same
    // values serve the whole update.
    const bool keep = ZB_TRY(read_keep_in_order(h));
    const auto names = h.placeholders;
    auto& c = h.writer;
    ZB_TRY(in_transaction(c, [&]() -> LibResult<void> {
        // The old metadata must be read before the update: it is the base for the comparison and
        // supplies the identifiers that update_provenance_for_edit needs.
        auto before = ZB_TRY(load_book_meta(c, book_id));
        ZB_TRY(update_book_meta(c, book_id, before, meta, keep, names, clock));
        std::vector<std::string> changed;
        for (const char* f : diff_book_meta(meta, before))
            changed.emplace_back(f);
        ZB_TRY(update_provenance_for_edit(c, book_id, before.identifiers, changed));
        // Taken once, so all fields changed by this edit carry the same time.
        const std::string at = now_text(clock);
        for (const auto& f : changed)
            ZB_TRY(record_provenance(c, book_id, ProvenanceEntry { f, ProvenanceSource::user, std::nullopt, at }));
        return {};
    }));
    h.snapshot.due = true;
    return {};
}

bool fields_have_authors(const std::vector<std::string>& f) { return std::find(f.begin(), f.end(), "authors") != f.end(); }
bool fields_have_cover(const std::vector<std::string>& f) { return std::find(f.begin(), f.end(), "cover") != f.end(); }

// Gives the first other field in list order: "cover", "title", "authors" yields "title", while a
// list with only "cover", or an empty one, yields none.
std::optional<std::string> first_field_besides_cover(const std::vector<std::string>& f)
{
    for (const auto& x : f)
        if (x != "cover")
            return x;
    return std::nullopt;
}

} // namespace library
