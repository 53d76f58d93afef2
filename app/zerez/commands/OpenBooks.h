#pragma once
// Taking one book out of the list: reading it in a reader window, opening it
// with the system's program, showing it in the file manager. Only files that
// lie inside the library folder, links resolved, are ever handed on.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/ipc/Call.h"
#include "app/ipc/IpcError.h"
#include "library/Book.h"
#include "platform/Result.h"

namespace app::zerez::commands {

template <class T>
using IpcResult = platform::Result<T, ipc::IpcError>;

// The stored relative path joined to the folder; an empty or ".." piece is
// "not a library path". "/" stays the separator.
IpcResult<std::filesystem::path> library_file_path(const std::filesystem::path& folder, std::string_view relative);

// A file-system failure as an answer, its kind by the error's class.
ipc::IpcError file_system_error(const std::error_code& ec);

// `path` with its links resolved, when it lies inside the resolved folder and
// outside its hidden data folder; else "outside the library". A path that does
// not exist is resolved as far as it exists unless `must_exist`.
IpcResult<std::filesystem::path> resolve_inside_library(
    const std::filesystem::path& folder, const std::filesystem::path& path, bool must_exist);

// The files each command takes; none when the book has no such file.
const library::FileRecord* system_open_file(const std::vector<library::FileRecord>& files, int64_t file_id);
const library::FileRecord* reveal_file(const std::vector<library::FileRecord>& files, std::optional<int64_t> file_id);

ipc::Answer zerez_read(ipc::Call& call);
ipc::Answer zerez_open_system(ipc::Call& call);
ipc::Answer zerez_reveal(ipc::Call& call);

} // namespace app::zerez::commands
