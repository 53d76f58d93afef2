#pragma once
// The user's import requests: queued into the open library's job, or kept in
// the waiting list until a writable library is open.

#include <filesystem>
#include <string>
#include <vector>

#include "app/events/LibraryPayloads.h"
#include "app/ipc/AppHandle.h"
#include "app/ipc/IpcError.h"

namespace app::lib_open {

[[nodiscard]] platform::Result<events::ImportProgress, ipc::IpcError> start_import(ipc::AppHandle& app,
    const std::vector<std::filesystem::path>& paths);
void drain_waiting_imports(ipc::AppHandle& app);
void run_opened_files_import(ipc::AppHandle& app, const std::vector<std::filesystem::path>& paths);
inline constexpr std::size_t MAX_OPENED_FILES = 100000;
// The book files a program start names (`args` begins with the program itself):
// existing files with a book format, relative ones taken from `cwd`; options,
// folders and links are left out. Imported on a thread of their own.
void import_opened_files(ipc::AppHandle& app, const std::vector<std::string>& args, const std::filesystem::path& cwd);
std::vector<std::filesystem::path> opened_book_paths(const std::vector<std::string>& args, const std::filesystem::path& cwd);

} // namespace app::lib_open
