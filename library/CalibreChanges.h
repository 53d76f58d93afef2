#pragma once
// What the calibre commands read of a calibre import's recorded changes, and
// a user's metadata edit written with provenance "user".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Book.h"
#include "library/Error.h"
#include "library/Library.h"
#include "library/Sql.h"

namespace library {

struct CalibreChangeRow {
    int64_t id = 0;
    int64_t book_id = 0;
    std::string title;
    std::optional<std::string> author, sha256;
    std::vector<std::string> fields, edited;
    bool applied = false;
};

// The change rows of a job: ?1 the job id, ?2 the row limit.
inline constexpr std::string_view CALIBRE_CHANGES_SQL =
    "SELECT c.id, c.book_id, b.title,\n"
    "  (SELECT a.name FROM book_authors ba JOIN authors a ON a.id = ba.author_id\n"
    "   WHERE ba.book_id = b.id ORDER BY ba.role <> 'author', ba.position LIMIT 1),\n"
    "  (SELECT sha256 FROM files WHERE book_id = b.id\n"
    "   ORDER BY derived_from IS NOT NULL, id LIMIT 1),\n"
    "  c.fields, c.edited, c.applied\n"
    "FROM calibre_changes c JOIN books b ON b.id = c.book_id\n"
    "WHERE c.job_id = ?1 ORDER BY c.id LIMIT ?2";
inline constexpr int64_t CALIBRE_CHANGES_LIMIT = 500;

// Reads the rows of the statement to its end; the first bad column fails it all.
[[nodiscard]] LibResult<std::vector<CalibreChangeRow>> read_calibre_change_rows(sql::Statement& st);
// The first column of the first row of a one-parameter statement.
[[nodiscard]] LibResult<int64_t> count_for_id(sql::Connection& c, std::string_view sql, int64_t id);
[[nodiscard]] LibResult<void> edit_book_meta_as_user(LibraryHandle& h, int64_t book_id, const BookMeta& meta,
    const Clock& clock = system_clock());

bool fields_have_authors(const std::vector<std::string>& fields);
bool fields_have_cover(const std::vector<std::string>& fields);
std::optional<std::string> first_field_besides_cover(const std::vector<std::string>& fields);

} // namespace library
