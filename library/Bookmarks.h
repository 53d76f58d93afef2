#pragma once
// Bookmarks of the library's book files: a locator, the fraction of the file
// there, a short label and the time it was made. At most 1000 per file, one
// per locator.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/Error.h"
#include "library/Timestamp.h"

namespace library {

struct LibraryHandle;

inline constexpr int64_t MAX_BOOKMARKS_PER_FILE = 1000;

struct Bookmark {
    std::string locator;
    std::optional<double> fraction;
    std::string excerpt;
    std::string created_at;
    bool operator==(const Bookmark&) const = default;
};

// By fraction (none first), then in the order they were made.
[[nodiscard]] LibResult<std::vector<Bookmark>> list_bookmarks(sql::Connection& c, int64_t file_id);
// The file's number of bookmarks and whether one has exactly this locator.
[[nodiscard]] LibResult<std::pair<int64_t, bool>> bookmark_count_and_exists(sql::Connection& c, int64_t file_id,
    std::string_view locator);
std::string time_text_or_now(const std::optional<std::string>& text, const Clock& clock = system_clock());

// A locator that is already marked keeps its bookmark unchanged. Answers the
// file's bookmarks.
[[nodiscard]] LibResult<std::vector<Bookmark>> add_bookmark(LibraryHandle& h, int64_t file_id, std::string_view locator,
    double fraction, std::string_view excerpt, const std::optional<std::string>& created_at, const Clock& clock = system_clock());
[[nodiscard]] LibResult<std::vector<Bookmark>> remove_bookmark(LibraryHandle& h, int64_t file_id, std::string_view locator);

} // namespace library
