#pragma once
// The file rows that the metadata embedding job updates after rewriting a
// book's files: the new digest, size and time of a rewritten file, and the
// mark of a file found to be protected.

#include <cstdint>
#include <optional>
#include <string>

#include "library/Error.h"
#include "library/Timestamp.h"

namespace library {

struct LibraryHandle;

struct RewrittenFile {
    std::string sha256;
    int64_t size = 0;
    int64_t mtime_ms = 0;
    bool has_cover = false; // never clears a cover the row already records
};

// Only while the row still describes the file the job read (its digest and
// path); otherwise not_found and nothing is written. The book's new revision.
[[nodiscard]] LibResult<int64_t> record_rewritten_file(LibraryHandle& h, int64_t file_id, int64_t book_id, const RewrittenFile& file,
    const std::string& expected_sha256, const std::string& expected_path, const Clock& clock = system_clock());
// None when the file is not the book's.
[[nodiscard]] LibResult<std::optional<int64_t>> mark_file_drm(LibraryHandle& h, int64_t file_id, int64_t book_id,
    const Clock& clock = system_clock());
// Prepared afresh, outside the statement cache.
[[nodiscard]] LibResult<int64_t> query_book_revision(sql::Connection& c, int64_t book_id);

} // namespace library
