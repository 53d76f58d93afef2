#pragma once
// The integrity check of an open library: the database, its search index,
// every stored file against its row, unknown files and waiting copies.

#include <cstdint>
#include <string>
#include <vector>

#include "library/Error.h"

namespace library {

struct LibraryHandle;

struct FileFinding {
    std::string path;
    int64_t file_id = 0;
    int64_t book_id = 0;
    bool operator==(const FileFinding&) const = default;
};

struct IntegrityReport {
    std::vector<std::string> problems;
    std::vector<FileFinding> missing, size_changed, hash_changed;
    std::vector<std::string> unlisted_files;
    std::vector<std::string> copies_waiting;
    uint64_t files_examined = 0;
    uint64_t found_again = 0;
    uint64_t temp_files_removed = 0;
    bool index_ok = false;
    bool search_rebuilt = false;
    bool hashed = false;
};

[[nodiscard]] LibResult<IntegrityReport> check_library_integrity(LibraryHandle& h, bool hash);

} // namespace library
