#pragma once
// Taking things out of the library for good: one format of a book (undoable,
// its file kept in the trash folder meanwhile) and the books in the Trash.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/Book.h"
#include "library/Error.h"
#include "library/UndoHistory.h"

namespace library {

struct LibraryHandle;

// A stored relative path as a real path proven to lie inside the library and
// outside its data folder; none when the file or its folder does not exist.
[[nodiscard]] LibResult<std::optional<std::filesystem::path>> resolve_library_file(const LibraryHandle& h, std::string_view rel);
// True when a file was deleted; false when there was nothing to delete.
[[nodiscard]] LibResult<bool> delete_library_file(const LibraryHandle& h, std::string_view rel);
// Removes the folders the path's file leaves empty, up to the library folder.
void remove_empty_parent_folders(const LibraryHandle& h, std::string_view rel);

// A book's title, empty for a NULL title or a missing book.
[[nodiscard]] LibResult<std::string> book_title(sql::Connection& c, int64_t book_id);
// Every row of `table` whose `column` equals `value`, with all its values.
[[nodiscard]] LibResult<TableRows> capture_rows(sql::Connection& c, std::string_view table, std::string_view column, int64_t value);

// Deletes one file's row in one undoable transaction; the step records what
// puts it back, and names the file's trash entry when it has one.
[[nodiscard]] LibResult<ChangeOutcome> remove_file_record(LibraryHandle& h, int64_t file_id, int64_t book_id, const std::string& path,
    const std::optional<std::string>& trash_name);
// Removes one format: the file moves into the trash folder, then its row
// goes; the file moves back when the row cannot go.
[[nodiscard]] LibResult<ChangeOutcome> remove_format(LibraryHandle& h, int64_t file_id);

struct TrashedFile {
    int64_t book_id = 0;
    std::string path;
    int64_t size = 0;
};
[[nodiscard]] LibResult<std::vector<TrashedFile>> collect_trashed_files(sql::Statement& st);

void retain_ids_not_in(std::vector<int64_t>& ids, const std::set<int64_t>& drop);

struct EmptiedTrash {
    std::vector<int64_t> deleted;   // books gone with their rows
    std::vector<int64_t> kept;      // books left in the Trash: a file of theirs could not be deleted
    uint64_t files = 0, bytes = 0;  // what was really deleted from disk
};
// Deletes the books in the Trash (of one kind when given) with their files.
// A book goes only when all its files could be deleted; the others stay.
[[nodiscard]] LibResult<EmptiedTrash> empty_trash(LibraryHandle& h, std::optional<BookKind> kind = std::nullopt);

} // namespace library
