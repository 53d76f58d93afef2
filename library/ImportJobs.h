#pragma once
// The import job of a library and its items: one row of import_jobs per job,
// one row of import_items per file. The table holds the current job or the
// last one; a new job replaces every finished one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "library/Error.h"
#include "library/Library.h"
#include "library/Sql.h"
#include "library/Timestamp.h"

namespace library {

enum class ImportJobState : uint8_t { running = 0, paused = 1, interrupted = 2, cancelled = 3, finished = 4 };
enum class ImportItemState : uint8_t { pending = 0, imported = 1, duplicate = 2, skipped = 3, failed = 4 };
enum class ImportOutcome : uint8_t {
    unsupported_format = 0,
    cloud_placeholder,
    source_missing,
    source_unreadable,
    empty_file,
    too_large,
    suspicious_archive,
    disk_full,
    library_error,
    internal,
    already_in_library,
    metadata_unreadable,
    metadata_too_large,
    drm,
};
inline constexpr std::size_t IMPORT_OUTCOME_COUNT = 14;

std::string_view job_state_word(ImportJobState s);
std::string_view item_state_word(ImportItemState s);
std::string_view outcome_word(ImportOutcome o);
// Unknown words never fail a read: a job reads as interrupted, an item as pending.
ImportJobState parse_job_state(std::string_view word);
ImportItemState parse_item_state(std::string_view word);
std::optional<ImportOutcome> parse_outcome(std::string_view word);
inline bool job_unfinished(ImportJobState s) { return s <= ImportJobState::interrupted; }

struct ItemPreset {
    ImportItemState state = ImportItemState::skipped;
    ImportOutcome code = ImportOutcome::unsupported_format;
};

struct NewImportItem {
    std::string path;
    std::optional<ItemPreset> preset;
};

struct ImportCounts {
    uint64_t total = 0, pending = 0, imported = 0, duplicates = 0, skipped = 0, failed = 0, warnings = 0,
             probable_duplicates = 0;
    bool operator==(const ImportCounts&) const = default;
};

struct ImportJobSummary {
    int64_t id = 0;
    ImportJobState state = ImportJobState::running;
    std::string created_at;
    std::optional<std::string> finished_at;
    ImportCounts counts;
};

struct PendingImportItem {
    int64_t id = 0;
    std::string path;
};

struct ImportItemRow {
    std::optional<int64_t> book_id, other_book_id;
    std::string path;
    ImportItemState state = ImportItemState::pending;
    std::optional<ImportOutcome> code;
};

struct ImportedFileRow {
    std::string source_path;
    int64_t book_id = 0;
    std::string stored_path;
    uint64_t size = 0;
    std::string sha256;
    bool drm = false;
};

struct LastImportResults {
    uint64_t imported = 0;
    std::vector<ImportedFileRow> files;
};

struct FileFingerprints {
    std::unordered_set<uint64_t> sizes;
    std::unordered_set<std::string> hashes;
};

// Page size the batch runner reads pending items with.
inline constexpr int64_t PENDING_PAGE = 256;

// Queues files into the unfinished job (which runs again) or a new job; all or none.
[[nodiscard]] LibResult<int64_t> queue_import_items(LibraryHandle& h, const std::vector<NewImportItem>& items,
    const Clock& clock = system_clock());
[[nodiscard]] LibResult<std::optional<ImportJobSummary>> latest_import_job(sql::Connection& c);
[[nodiscard]] LibResult<ImportCounts> import_job_counts(sql::Connection& c, int64_t job_id);
[[nodiscard]] LibResult<void> finish_import_job(LibraryHandle& h, int64_t job_id, ImportJobState state,
    const Clock& clock = system_clock());
[[nodiscard]] LibResult<std::vector<PendingImportItem>> load_pending_import_items(sql::Connection& c, int64_t job_id,
    int64_t after_id, int64_t limit);
// Paths still pending in an unfinished job, so a file already waiting is not queued twice.
[[nodiscard]] LibResult<std::unordered_set<std::string>> imported_source_paths(sql::Connection& c);
[[nodiscard]] LibResult<LastImportResults> last_import_results(sql::Connection& c, int64_t limit);
// One row of the report query: path, state, code, book_id, other_book_id.
ImportItemRow read_import_item_row(const sql::Statement& row);
[[nodiscard]] LibResult<FileFingerprints> known_file_fingerprints(sql::Connection& c);
std::filesystem::path import_staging_dir(const std::filesystem::path& library_folder);

} // namespace library
