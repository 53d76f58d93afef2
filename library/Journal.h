#pragma once
// The rename journal and the set-aside files: notes left in the database
// before files move, so that the next open can finish or undo the move.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/Book.h"
#include "library/Error.h"
#include "library/Timestamp.h"

namespace library {

struct LibraryHandle;

struct RenameJob {
    int64_t id = 0;
    int64_t file_id = 0;
    std::optional<std::string> to_path;
    int64_t attempts = 0;
    FileRecord file;
};

enum class SettleOutcome { moved, failed, missing };

[[nodiscard]] LibResult<std::optional<RenameJob>> load_rename_job(sql::Connection& c, int64_t job_id);
[[nodiscard]] LibResult<SettleOutcome> settle_interrupted_rename(LibraryHandle& h, const RenameJob& job,
    const std::string& to_path, const Clock& clock = system_clock());
// Works off the due rename jobs: plans each file's path from its book's
// metadata, notes the target in the job, then moves. Returns the files moved.
[[nodiscard]] LibResult<std::size_t> run_rename_jobs(LibraryHandle& h, const Clock& clock = system_clock());
[[nodiscard]] LibResult<void> queue_rename_if_misplaced(LibraryHandle& h, int64_t file_id, const Clock& clock = system_clock());
// Seconds until a failed job is tried again after `attempts` earlier tries.
int64_t rename_retry_delay_seconds(int64_t attempts);

[[nodiscard]] LibResult<bool> file_matches_row(const std::filesystem::path& path, int64_t size, int64_t mtime_ms,
    const std::string& sha256);

struct AsideEntry {
    std::string temp; // relative to the library folder
    std::string path;
};

// Files set aside by one operation. A set dropped without commit or rollback
// puts its files back.
class AsideSet {
public:
    explicit AsideSet(std::filesystem::path library_folder)
        : folder(std::move(library_folder))
    {
    }
    ~AsideSet();
    AsideSet(const AsideSet&) = delete;
    AsideSet& operator=(const AsideSet&) = delete;

    std::filesystem::path folder;
    std::vector<AsideEntry> entries;
};

enum class AsideOutcome { set_aside, missing, changed };

[[nodiscard]] LibResult<AsideOutcome> set_file_aside(AsideSet& set, sql::Connection& c, const std::string& rel_path,
    int64_t size, int64_t mtime_ms, const std::string& sha256);
void aside_commit(AsideSet& set, sql::Connection& c);
void aside_rollback(AsideSet& set, sql::Connection& c);
void restore_aside_entries(AsideSet& set);

// Removes emptied folders from the deepest up, never the library folder itself.
void remove_emptied_folders(const std::filesystem::path& library_folder, const std::string& rel_path);

} // namespace library
