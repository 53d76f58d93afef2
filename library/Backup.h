/*
 * Declares the operations on the backup folder together with the steps they are built from, such
 * as the file check and the retrying deletes, so that other code can use those alone. Calls that
 * can fail return a LibResult that must not be dropped; listing and pruning do what they can and
 * report no error.
 */
#pragma once
// Backups: complete copies of the database written with VACUUM INTO, checked
// before they take their final name, named by kind and UTC time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/Error.h"
#include "library/Timestamp.h"

namespace library {

struct LibraryHandle;

// The values index the name tables in Backup.cpp, so keep the order there the same.
enum class BackupKind : uint8_t { daily, manual, pre_migration, pre_restore, pre_rebuild, pre_update };
const char* backup_kind_word(BackupKind k);

struct BackupInfo {
    std::string name;
    BackupKind kind = BackupKind::manual;
    // Taken from the file name, not from the file's own times.
    std::string created_at;
    uint64_t size_bytes = 0;
    // None when the file could not be opened or its books not counted.
    std::optional<int64_t> book_count;
};

// Limits used by prune_backups: the newest dailies, then one per week, then the newest of each
// other pruned kind.
inline constexpr std::size_t DAILY_KEEP = 7;
inline constexpr std::size_t WEEKLY_KEEP = 4;
inline constexpr std::size_t KIND_KEEP = 5;

std::string backup_file_name(uint64_t ticks); // 20240501T093000Z
std::string daily_backup_name(uint64_t ticks);
// Only picks a name and reserves nothing; another writer could take it before the file is written.
std::string unique_backup_name(const std::filesystem::path& folder, std::string_view stem);
struct ParsedBackupName {
    BackupKind kind;
    std::string created_at;
};
// None for a name that is not a backup's; the listing uses this as its filter.
std::optional<ParsedBackupName> parse_backup_name(std::string_view file_name);
std::vector<std::string> list_backup_names(const std::filesystem::path& folder);
std::vector<BackupInfo> list_backups(const std::filesystem::path& folder);
[[nodiscard]] LibResult<BackupInfo> find_backup_info(const std::filesystem::path& folder, std::string_view name);
// keep_name is never deleted, even when it is past the limits.
void prune_backups(const std::filesystem::path& folder, const std::optional<std::string>& keep_name,
    const Clock& clock = system_clock());

// Accepts the kinds manual, pre_restore, pre_rebuild and pre_update; others are an invalid
// argument.
[[nodiscard]] LibResult<BackupInfo> backup_library(LibraryHandle& handle, BackupKind kind,
    const std::optional<std::string>& keep_name, const Clock& clock = system_clock());
[[nodiscard]] LibResult<std::filesystem::path> write_backup(sql::Connection& c, const std::filesystem::path& folder,
    const std::string& file_name);
[[nodiscard]] LibResult<void> backup_before_migration(sql::Connection& c, const std::filesystem::path& data_folder,
    int64_t found_version, const Clock& clock = system_clock());

[[nodiscard]] LibResult<sql::Connection> open_inspection_connection(const std::filesystem::path& path);
// Returns the schema version of a library database that passes the check.
[[nodiscard]] LibResult<int32_t> check_library_db_file(const std::filesystem::path& path);
[[nodiscard]] LibResult<void> quick_check_ok(sql::Connection& c);
[[nodiscard]] LibResult<void> vacuum_into(sql::Connection& c, const std::filesystem::path& path);

// Success also when the file does not exist; quick shortens the wait on a busy file.
[[nodiscard]] LibResult<void> remove_file_with_retry(const std::filesystem::path& path, bool quick);

} // namespace library
namespace library {
[[nodiscard]] LibResult<void> remove_db_companions(const std::filesystem::path& path, bool quick);
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);
} // namespace library
