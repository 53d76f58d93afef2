#pragma once
// Name rules shared by the library: path keys, file-name parts, person display
// names, match keys for duplicate detection, and the name tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/Error.h"
#include "library/FileNames.h"
#include "library/MatchKey.h"

namespace library {

struct PathKeys {
    std::string path_key; // whole path, NFC, lower-cased
    std::string stem_key; // folder and stem without the format extension, lower-cased
};
PathKeys stem_key_of_path(std::string_view rel_path);
std::string path_key_of(std::string_view rel_path);

using Placeholders = std::pair<std::string, std::string>; // (unknown author, untitled)
std::optional<Placeholders> file_name_placeholders(std::string_view unknown_author, std::string_view untitled);
// "Last, First" in natural order: trimmed, NFC, and the two sides of exactly
// one comma swapped when both are non-empty.
std::string person_display_name(std::string_view name);

// Name tables authors, series and tags.
enum class NameTable { authors, series, tags };
[[nodiscard]] LibResult<int64_t> upsert_name(sql::Connection& c, NameTable table, std::string_view name);

[[nodiscard]] sql::SqlResult<bool> column_exists(sql::Connection& c, std::string_view table, std::string_view column);

inline constexpr std::size_t MAX_BOOK_IDS = 100000;
[[nodiscard]] LibResult<std::vector<int64_t>> unique_book_ids(const std::vector<int64_t>& ids);
[[nodiscard]] LibResult<int64_t> book_revision(sql::Connection& c, int64_t book_id);

bool is_system_clutter_name(std::string_view name);
bool is_skipped_folder_name(std::string_view name);

// Quotes an SQL identifier, so names read from a database never change a statement.
std::string quote_identifier(std::string_view name);

} // namespace library
