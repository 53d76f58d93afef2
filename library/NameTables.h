#pragma once
// The author, series and tag name tables: one row per name key, the readers
// of one row, and the books that carry a set of rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Error.h"

namespace library {

inline constexpr std::size_t MAX_NAME_IDS = 10000;

// NFC, then each character's own lower-case mapping (no final-sigma rule).
std::string make_name_key(std::string_view text);
// White space trimmed at both ends, then NFC: the stored form of a name.
std::string clean_name(std::string_view text);

struct NameAndSort {
    std::string name;
    std::optional<std::string> sort;
    bool operator==(const NameAndSort&) const = default;
};

[[nodiscard]] LibResult<std::string> read_tag_name(sql::Connection& c, int64_t id);
[[nodiscard]] LibResult<std::vector<std::string>> read_tag_names(sql::Connection& c, const std::vector<int64_t>& ids);
[[nodiscard]] LibResult<NameAndSort> author_name_and_sort(sql::Connection& c, int64_t id);
[[nodiscard]] LibResult<std::string> read_series_name(sql::Connection& c, int64_t id);
[[nodiscard]] LibResult<NameAndSort> series_name_and_sort(sql::Connection& c, int64_t id);

// Ascending without repeats; more than 10000 ids is refused.
[[nodiscard]] LibResult<std::vector<int64_t>> unique_tag_ids(const std::vector<int64_t>& ids);
[[nodiscard]] LibResult<std::vector<int64_t>> unique_name_ids(const std::vector<int64_t>& ids);

// Ascending ids of the books linked to any of the rows, trashed ones included.
[[nodiscard]] LibResult<std::vector<int64_t>> zerez_with_tags(sql::Connection& c, const std::vector<int64_t>& tag_ids);
[[nodiscard]] LibResult<std::vector<int64_t>> zerez_with_authors(sql::Connection& c, const std::vector<int64_t>& author_ids);
[[nodiscard]] LibResult<std::vector<int64_t>> zerez_with_series(sql::Connection& c, const std::vector<int64_t>& series_ids);

} // namespace library
