#pragma once
// The batch runner of an import job: pages of pending items go to a few
// worker threads, their results come back over one channel and are recorded
// in batches; pause, cancel and a refused batch are handled between files.
// The per-file work and the recording are handed in, so the runner knows
// nothing of formats or book rows.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "library/ImportJobs.h"
#include "library/Library.h"

namespace library {

// Run, paused or cancelled, set by the import commands; the stop flag is the runner's.
class ImportPauseGate {
public:
    enum State : uint8_t { run = 0, paused = 1, cancelled = 2 };
    void set(State s);
    State state() const;
    void set_stop(bool on);
    bool stopped() const;
    // Blocks while paused; false once cancelled or stopped.
    bool wait_while_paused();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    State m_state = run;
    bool m_stop = false;
};

struct ImportWorkerContext {
    std::filesystem::path staging_dir;
    std::optional<std::filesystem::path> library_root;
    std::optional<std::filesystem::path> covers_dir, side_file_folder;
    std::map<std::string, std::filesystem::path> substitutes;
    bool sync_writes = true;
    std::mutex fingerprint_mutex;
    FileFingerprints fingerprints;
};

// What a worker answers for one item. A ready result holds a staged copy that
// the recorder places or, when the result is dropped, the runner removes.
struct ImportFileResult {
    bool ready = false;
    std::optional<std::filesystem::path> staged;
    bool keep_staged = false;
    uint64_t size = 0;
    std::shared_ptr<void> detail; // the worker's own record, read by the recorder
};

struct ItemOutcome {
    ImportItemState state = ImportItemState::pending;
    std::optional<ImportOutcome> code;
    bool probable_duplicate = false;
    std::optional<std::string> sha256;
    int64_t item_id = 0;
    std::optional<int64_t> book_id;
};

using ImportBatch = std::vector<std::pair<int64_t, ImportFileResult>>;
using ImportFileWorker = std::function<ImportFileResult(const PendingImportItem&, ImportWorkerContext&, ImportPauseGate&)>;
using ImportRecorder = std::function<LibResult<std::vector<ItemOutcome>>(LibraryHandle&, ImportBatch&)>;
// Runs one step on the job's library while it is open and writable; false when it did not run.
using WithLibrary = std::function<bool(const std::function<void(LibraryHandle&)>&)>;

struct ImportRunOptions {
    std::optional<std::filesystem::path> covers_dir, side_file_folder;
    std::chrono::milliseconds flush_interval { 250 };
    std::map<std::string, std::filesystem::path> substitutes;
    unsigned workers = 2;
    std::size_t batch_size = 16;
    bool sync_writes = true;
};

struct ImportRunProgress {
    int64_t job_id = 0;
    ImportCounts counts;
    uint8_t state = 0; // an ImportJobState code
};

inline constexpr uint8_t IMPORT_NOTHING_TO_DO = 255;

// The number of workers for this machine: 2 to 4.
unsigned default_import_workers();

[[nodiscard]] LibResult<uint8_t> run_import_batches(const WithLibrary& with_library, ImportPauseGate& gate,
    const ImportRunOptions& options, const ImportFileWorker& worker, const ImportRecorder& recorder,
    const std::function<void(const ImportRunProgress&)>& report);

} // namespace library
