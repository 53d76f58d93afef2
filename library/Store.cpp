/*
 * Keeps the keep-in-order setting, fills the file rename queue, and offers small lookups and
 * converters for books, authors and chapter digests. The two calls that queue renames check that
 * the library is writable first, then do all their work in one transaction on the writer
 * connection, so a failed statement does not leave half a change behind. A failed query reaches
 * the caller as an error.
 */
#include "library/Store.h"

#include "library/BookReader.h"
#include "library/Counts.h"
#include "library/BookWrite.h"
#include "library/Library.h"
#include "textkey/Text.h"

namespace library {

LibResult<void> set_keep_in_order(LibraryHandle& h, bool on, const Clock& clock)
{
    ZB_TRY(require_writable(h));
    return in_transaction(h.writer, [&]() -> LibResult<void> {
        ZB_TRY(sql::execute(h.writer,
            "INSERT INTO settings(key, value) VALUES ('keep_in_order', ?1) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            on ? "1" : "0"));
        // Switching on queues every file not marked missing; a file already queued keeps its row
        // untouched. Switching off only stores the setting and leaves queued jobs in place.
        if (on)
            ZB_TRY(sql::execute(h.writer,
                "INSERT INTO rename_jobs(file_id, created_at) SELECT id, ?1 FROM files WHERE missing = 0 "
                "ON CONFLICT(file_id) DO NOTHING",
                now_text(clock)));
        return {};
    });
}

LibResult<void> queue_authored_file_renames(LibraryHandle& h, const Clock& clock)
{
    ZB_TRY(require_writable(h));
    return in_transaction(h.writer, [&]() -> LibResult<void> {
        // Unlike switching the setting on, a file already queued has its next_try_at cleared here,
        // while its created_at stays as first written.
        ZB_TRY(sql::execute(h.writer,
            "INSERT INTO rename_jobs(file_id, created_at) SELECT f.id, ?1 FROM files f WHERE f.missing = 0 "
            "AND EXISTS (SELECT 1 FROM book_authors ba WHERE ba.book_id = f.book_id AND ba.role = 'author') "
            "ON CONFLICT(file_id) DO UPDATE SET next_try_at = NULL",
            now_text(clock)));
        return {};
    });
}

LibResult<int64_t> count_live_zerez(LibraryHandle& h)
{
    return ZB_TRY(count_all_live_zerez(h.writer));
}

LibResult<std::vector<FileRecord>> load_all_files(LibraryHandle& h)
{
    auto st = ZB_TRY(query_files_with_fallback(h.writer, "ORDER BY id"));
    return collect_file_rows(*st, 0);
}

LibResult<void> clear_provenance(sql::Connection& c, int64_t book_id, std::string_view field)
{
    ZB_TRY(sql::execute(c, "DELETE FROM provenance WHERE book_id = ?1 AND field = ?2", book_id, field));
    return {};
}

sql::SqlResult<int64_t> author_id_by_name_key(sql::Connection& c, std::string_view key)
{
    auto v = sql::query_i64(c, "SELECT id FROM authors WHERE name_key = ?1", key);
    if (!v)
        return platform::err(v.error());
    // The outer result failing means the query failed; an empty value inside it means no such
    // author, which becomes an error too.
    if (!*v)
        return platform::err(sql::no_row_error());
    return **v;
}

std::optional<std::string> clean_optional_text(const std::optional<std::string>& t)
{
    if (!t)
        return std::nullopt;
    std::string c = textkey::clean_text(*t);
    if (c.empty())
        return std::nullopt;
    return c;
}

std::vector<std::string> initial_provenance_fields(const BookMeta& meta)
{
    std::vector<std::string> out;
    for (const char* f : diff_book_meta(meta, BookMeta {}))
        out.emplace_back(f);
    return out;
}

std::vector<int64_t> ids_for_names(const std::vector<std::string>& names, const std::map<std::string, int64_t>& ids)
{
    std::vector<int64_t> out;
    // Names without an id are skipped, so the result can be shorter than the input and positions
    // need not line up. A repeated name gives a repeated id.
    for (const auto& n : names)
        if (auto it = ids.find(n); it != ids.end())
            out.push_back(it->second);
    return out;
}

LibResult<bool> chapter_digests_table_exists(LibraryHandle& h)
{
    auto v = ZB_TRY(sql::query_i64(h.writer, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'chapter_digests' LIMIT 1"));
    return v.has_value();
}

sql::SqlResult<ChapterDigestRow> read_chapter_digest_row(const sql::Statement& st)
{
    ChapterDigestRow r;
    // The order here is the column order the query must select, chapter_key at 0 to updated_at at
    // 6. A NULL in any of them fails the row.
    std::string* fields[] = { &r.chapter_key, &r.model, &r.prompt_version, &r.text_sha256, &r.digest, &r.created_at, &r.updated_at };
    for (int i = 0; i < 7; ++i) {
        if (sqlite3_column_type(st.raw(), i) != SQLITE_TEXT)
            return platform::err(sql::binding_error("invalid column type at index " + std::to_string(i)));
        *fields[i] = st.text(i);
    }
    return r;
}

} // namespace library
