#pragma once
// The rename journal: a book's files follow its details to new names through
// jobs in `rename_jobs`, worked off in passes. A job's target is noted before
// anything on disk moves, so a pass cut short is finished at the next open.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "library/Book.h"
#include "library/Error.h"
#include "library/SetAside.h"
#include "library/Timestamp.h"

namespace library {

struct LibraryHandle;

inline constexpr int64_t RENAME_BATCH = 200;

struct RenameJob {
    int64_t id = 0;
    int64_t file_id = 0;
    std::optional<std::string> to_path;
    int64_t attempts = 0;
    FileRecord file;
};

enum class RenameOutcome : uint8_t { moved, settled, deferred, missing };

struct RenameRunSummary {
    uint64_t moved = 0, settled = 0, deferred = 0, missing = 0, remaining = 0;
    bool operator==(const RenameRunSummary&) const = default;
};

// One pass over at most RENAME_BATCH due jobs, oldest first.
[[nodiscard]] LibResult<RenameRunSummary> run_rename_jobs(LibraryHandle& h, const Clock& clock = system_clock());
[[nodiscard]] LibResult<std::optional<RenameJob>> load_rename_job(sql::Connection& c, int64_t job_id);
// Moves the job's file to `to_path`, or finds the move already done. Never
// replaces a file that is there: an occupied target defers the job.
[[nodiscard]] LibResult<RenameOutcome> move_job_file(LibraryHandle& h, const RenameJob& job, const std::string& to_path,
    const Clock& clock = system_clock());
// Queues a job for the file when keep-in-order is on and its planned place differs.
[[nodiscard]] LibResult<void> queue_rename_if_misplaced(LibraryHandle& h, int64_t file_id, const Clock& clock = system_clock());
[[nodiscard]] LibResult<int64_t> count_rename_jobs(sql::Connection& c);
// Seconds until a failed job is tried again after `attempts` earlier failures.
int64_t rename_retry_delay_seconds(int64_t attempts);
// Removes the folders of an old relative path that are now empty, deepest
// first, never the library folder itself. Errors end it silently.
void remove_empty_parent_folders(const std::filesystem::path& library_folder, const std::string& rel_path);

} // namespace library
