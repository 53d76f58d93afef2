#pragma once
// Reading books out of the library database. Every statement is written for
// the current schema and falls back to an older form when SQLite reports a
// missing column, so read-only libraries of older schemas read as well.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "library/Book.h"
#include "library/Error.h"

namespace library {

[[nodiscard]] LibResult<BookRecord> load_book(sql::Connection& c, int64_t book_id);
[[nodiscard]] LibResult<BookMeta> load_book_meta(sql::Connection& c, int64_t book_id);
[[nodiscard]] LibResult<sql::StatementRef> prepare_with_fallback(sql::Connection& c, std::string_view current, std::string_view older);
[[nodiscard]] LibResult<sql::StatementRef> query_files_with_fallback(sql::Connection& c, std::string_view tail);
[[nodiscard]] LibResult<std::vector<FileRecord>> collect_file_rows(sql::Statement& st, int64_t value);
[[nodiscard]] sql::SqlResult<FileRecord> file_from_row(const sql::Statement& st);
[[nodiscard]] LibResult<std::optional<ReadingState>> load_reading_state(sql::Connection& c, int64_t book_id);
[[nodiscard]] sql::SqlResult<ReadingState> reading_state_from_row(const sql::Statement& st);
[[nodiscard]] LibResult<std::vector<ProvenanceEntry>> load_provenance(sql::Connection& c, int64_t book_id);

struct EmbedPlan {
    uint64_t total_files = 0, writable_files = 0, skipped_drm = 0, skipped_unsupported = 0, skipped_missing = 0;
    std::vector<std::pair<int64_t, int64_t>> files; // (book id, file id)
};
bool can_embed_metadata(std::string_view format);
[[nodiscard]] LibResult<EmbedPlan> list_book_files(sql::Connection& c, const std::vector<int64_t>& book_ids,
    std::optional<int64_t> file_id);

} // namespace library
