/*
 * Declares the checks made on a folder, the calls that open a library or read from its database,
 * and the removal helpers. Calls that return LibResult are marked nodiscard because their failure
 * must be handled; the two removals returning void give no sign of what was left behind.
 */
#pragma once
// Questions about folders asked before a library is opened, created, adopted
// or moved, and the folder-level clean-up after a move or a failed creation.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "library/Error.h"
#include "library/Library.h"

namespace library {

// A destination that does not exist yet can still be usable, because an absent folder counts as
// empty.
enum class DestinationCheck : uint8_t { usable, invalid_path, overlaps, not_empty, not_a_folder };

struct FileFacts {
    int64_t size = 0;
    int64_t mtime_ms = 0;
    // Equality compares this too, so facts with a hash never equal facts without one, even when
    // size and time agree.
    std::optional<std::string> sha256;
    bool operator==(const FileFacts&) const = default;
};

bool folder_has_library(const std::filesystem::path& folder);
bool inside_calibre_library(const std::filesystem::path& folder);
bool folder_is_empty_for_library(const std::filesystem::path& folder);
DestinationCheck check_library_destination(const std::filesystem::path& current, const std::filesystem::path& candidate);
std::string path_compare_key(const std::filesystem::path& path);

[[nodiscard]] LibResult<LibraryHandle> open_or_create_library(const std::filesystem::path& folder, const std::string& app_version,
    OpenMode mode, const std::optional<LibraryNames>& names, bool allow_nonempty);
void remove_library_data(const std::filesystem::path& folder, bool keep_data_folder, bool keep_backups_folder, bool keep_snapshot);
[[nodiscard]] LibResult<std::optional<std::string>> folder_library_uid(const std::filesystem::path& folder);
[[nodiscard]] LibResult<std::map<std::string, FileFacts>> load_file_facts(const std::filesystem::path& folder);
[[nodiscard]] LibResult<void> remove_data_folder(const std::filesystem::path& data_folder);
[[nodiscard]] LibResult<void> clear_folder_tree(const std::filesystem::path& folder, bool keep_database_files);
[[nodiscard]] LibResult<void> remove_path_with_retry(const std::filesystem::path& path, bool is_folder);
void remove_empty_folders_under(const std::filesystem::path& folder);

} // namespace library
