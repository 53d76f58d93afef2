#pragma once
// A book file's row entering and leaving `files`, and the converted files
// written beside the originals they were made from.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/Error.h"
#include "library/Files.h"
#include "library/Timestamp.h"

namespace library {

struct NewFileRow {
    std::string format; // as normalize_extension gives it
    std::string path;   // relative, "/"-separated
    std::string sha256;
    std::optional<std::string> uid; // absent: a new one
    int64_t book_id = 0;
    int64_t size = 0;
    int64_t mtime_ms = 0;
    std::optional<std::string> origin_path;
    std::optional<std::string> added_at; // absent: now
};

// An older converted file of a book, as the storing step reads it.
struct DerivedFileEntry {
    int64_t id = 0;
    std::string path;
    std::string sha256;
};

struct WrittenFile {
    std::string sha256;
    int64_t size = 0;
};

// The row with its path and stem keys; the new row's id. Paths that differ
// only in letter case, and a used uid, fail on the table's constraints.
[[nodiscard]] LibResult<int64_t> insert_file_row(sql::Connection& c, const NewFileRow& row, const Clock& clock = system_clock());
// A fresh temporary name in the target's own folder.
std::filesystem::path temp_path_beside(const std::filesystem::path& target);
// Creates the file (never over an existing one), writes the bytes, flushes
// them to the disk when asked and answers their digest and length.
[[nodiscard]] IoResult<WrittenFile> write_new_file(std::span<const uint8_t> bytes, const std::filesystem::path& path, bool flush);
// Records a converted file of a book and answers the book's new revision.
[[nodiscard]] LibResult<int64_t> record_derived_file(sql::Connection& c, int64_t book_id, int64_t source_file_id,
    const std::string& format, const std::string& rel_path, const std::filesystem::path& abs_path, const std::string& sha256,
    int64_t size, const Clock& clock = system_clock());
// COMMIT, rolling back when the commit left the transaction open; the value on success.
template <class T>
[[nodiscard]] LibResult<T> commit_returning(sql::Connection& c, T value)
{
    if (auto r = c.exec("COMMIT"); !r) {
        c.rollback_if_open();
        return platform::err(map_sqlite_error(r.error()));
    }
    if (c.in_transaction()) {
        c.rollback_if_open();
        return platform::err(LibraryError::internal("commit left the transaction open"));
    }
    return value;
}
// Whether each older converted file still holds what the library wrote.
[[nodiscard]] LibResult<std::vector<bool>> derived_files_matching(const std::filesystem::path& library_folder,
    const std::vector<DerivedFileEntry>& entries);
// The older converted file whose place a new one may take: the first one,
// when it is unchanged or gone.
std::optional<DerivedFileEntry> reusable_derived_file(const std::vector<DerivedFileEntry>& entries, const std::vector<bool>& flags,
    const std::filesystem::path& library_folder);
// Deletes one file row (no row is no error) and answers the book's new revision.
[[nodiscard]] LibResult<int64_t> delete_file_row(sql::Connection& c, int64_t file_id, int64_t book_id, const Clock& clock = system_clock());

} // namespace library
