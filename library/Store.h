/*
 * Declares store calls that take either the library handle or a bare connection. The ones on a
 * bare connection open no transaction themselves, so a caller can run them inside its own.
 */
#pragma once
// Small store reads and writes that several features share.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "library/Book.h"
#include "library/Error.h"
#include "library/Timestamp.h"

namespace library {

struct LibraryHandle;

struct ChapterDigestRow {
    // Listed in the order read_chapter_digest_row expects its columns.
    std::string chapter_key, model, prompt_version, text_sha256, digest, created_at, updated_at;
    bool operator==(const ChapterDigestRow&) const = default;
};

[[nodiscard]] LibResult<void> set_keep_in_order(LibraryHandle& h, bool on, const Clock& clock = system_clock());
[[nodiscard]] LibResult<void> queue_authored_file_renames(LibraryHandle& h, const Clock& clock = system_clock());
[[nodiscard]] LibResult<int64_t> count_live_zerez(LibraryHandle& h);
[[nodiscard]] LibResult<std::vector<FileRecord>> load_all_files(LibraryHandle& h);
// Succeeds as well when there was no such row to delete.
[[nodiscard]] LibResult<void> clear_provenance(sql::Connection& c, int64_t book_id, std::string_view field);
// An unknown key is an error, not an empty result, so callers get a plain id.
[[nodiscard]] sql::SqlResult<int64_t> author_id_by_name_key(sql::Connection& c, std::string_view name_key);
// None for missing text and for text that is empty once cleaned.
std::optional<std::string> clean_optional_text(const std::optional<std::string>& text);
std::vector<std::string> initial_provenance_fields(const BookMeta& meta);
std::vector<int64_t> ids_for_names(const std::vector<std::string>& names, const std::map<std::string, int64_t>& ids);
[[nodiscard]] LibResult<bool> chapter_digests_table_exists(LibraryHandle& h);
[[nodiscard]] sql::SqlResult<ChapterDigestRow> read_chapter_digest_row(const sql::Statement& row);

} // namespace library
