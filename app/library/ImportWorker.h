#pragma once
// The per-file step of an import: decides what a file is, refuses what cannot
// or need not be imported, knows files the library already holds by their
// SHA-256, stages a private copy of the others and reads their metadata. It
// never touches the database.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/ipc/AppHandle.h"
#include "library/ImportRecord.h"
#include "library/ImportRun.h"

namespace app::lib_open {

inline constexpr uint64_t IMPORT_MAX_FILE_SIZE = 4294967296ULL;
inline constexpr std::size_t SIDE_COVER_LIMIT = 1048576;

library::ImportOutcome io_error_outcome(const std::error_code& e);
std::optional<std::string> library_relative_path(const std::optional<std::filesystem::path>& root, const std::filesystem::path& path);
bool lies_directly_in(const std::optional<std::filesystem::path>& folder, const std::filesystem::path& path);
// Directly in the folder, or directly in one of its own subfolders.
bool in_side_file_folder(const std::optional<std::filesystem::path>& folder, const std::filesystem::path& path);
std::optional<std::filesystem::path> side_cover_path(const std::filesystem::path& path);

// `item_path` is given only when `read_path` stands in for it.
library::WorkerAnswer import_one_file(library::ImportWorkerContext& context, const std::filesystem::path& read_path,
    const std::optional<std::string>& item_path);
library::WorkerAnswer finish_import_file(library::ImportWorkerContext& context, library::StagedFile file,
    const std::filesystem::path& read_path, const std::string& file_name);

// The runner's per-item call: substitutes, absolute paths, contained faults.
library::ImportFileResult import_worker_item(const library::PendingImportItem& item, library::ImportWorkerContext& context,
    library::ImportPauseGate& gate);

// Registers the worker and the recorder as the program's import pipeline.
void install_import_pipeline(ipc::AppHandle& app);

} // namespace app::lib_open
