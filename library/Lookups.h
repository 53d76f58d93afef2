#pragma once
// Small read-only questions other parts of the program ask the library:
// cover sources, whether a cover key is live, selection counts, manual
// collections of books, the next comic of a series and a file's position.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Query.h"

namespace library {

struct NextComic {
    int64_t id = 0;
    std::string title;
    int64_t cbz_file_id = 0;
    bool operator==(const NextComic&) const = default;
};

struct ResumePosition {
    std::string locator;
    std::optional<double> fraction;
    std::string updated_at;
    bool operator==(const ResumePosition&) const = default;
};

// Hashes of every file of each book that holds a file with this hash, originals first.
[[nodiscard]] LibResult<std::vector<std::string>> sibling_file_hashes(sql::Connection& c, std::string_view hash);
// A present file with a cover of a live book that owns the key.
[[nodiscard]] LibResult<std::optional<std::string>> cover_source_path(sql::Connection& c, std::string_view key);
[[nodiscard]] LibResult<bool> hash_in_live_library(SchemaConn& sc, std::string_view key, std::optional<BookKind> kind);
// Distinct books among the ids that match the query.
[[nodiscard]] LibResult<int64_t> count_ids_matching_query(SchemaConn& sc, const BookQuery& q, const std::vector<int64_t>& ids);
[[nodiscard]] LibResult<std::map<int64_t, std::vector<std::string>>> collection_names_for_zerez(SchemaConn& sc,
    const std::vector<int64_t>& ids);
[[nodiscard]] LibResult<std::optional<NextComic>> next_comic_in_series(SchemaConn& sc, int64_t book_id);
[[nodiscard]] LibResult<std::optional<ResumePosition>> load_file_position(sql::Connection& c, int64_t file_id);

} // namespace library
