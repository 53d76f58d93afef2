#pragma once
// The running program's one record of the import: the status the windows see,
// the waiting list, the pause gate and the flag that keeps one worker thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/events/LibraryPayloads.h"
#include "app/ipc/AppHandle.h"
#include "app/library/WaitingFile.h"
#include "library/ImportJobs.h"
#include "library/ImportRun.h"

namespace app::lib_open {

using JobPauseGate = library::ImportPauseGate;

// The per-file worker and the recorder of an import, installed once by whoever
// wires the program; without them queued items wait in the job.
struct ImportPipeline {
    library::ImportFileWorker worker;
    library::ImportRecorder recorder;
};

struct ImportState {
    std::mutex progress_mutex;
    events::ImportProgress progress;

    std::mutex pace_mutex;
    std::optional<std::pair<std::chrono::steady_clock::time_point, events::JobState>> last_event;

    std::mutex settling_mutex;
    std::optional<std::string> settling;

    std::mutex waiting_mutex;
    WaitingImports waiting;

    JobPauseGate gate;

    std::mutex error_mutex;
    std::optional<ipc::IpcError> waiting_error;

    std::mutex reader_mutex;
    std::optional<events::ReaderImportReport> reader_import_summary;

    std::atomic<std::uint32_t> picked_up { 0 };
    std::atomic<bool> worker_running { false };

    // One pass over the open job; tests replace it.
    std::function<void(ipc::AppHandle&)> worker_pass;
    // The clock pacing reads; tests set it.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

inline constexpr auto IMPORT_EVENT_PACE = std::chrono::milliseconds(150);

ImportState& import_state(ipc::AppHandle& app);

events::JobState status_state_of(library::ImportJobState s);
// Counts of a job as the status shows them, each capped at u32.
void fill_counts(events::ImportProgress& p, const library::ImportCounts& c);

// Drops the e-reader's tie to the import job when a new job begins; set by
// the device side, which owns the device records.
struct ReaderImportRelease {
    std::function<void(ipc::AppHandle&)> forget;
};
void forget_reader_import(ipc::AppHandle& app);

void import_state_set(ipc::AppHandle& app, events::ImportProgress progress, bool force);
events::ImportProgress import_progress(ipc::AppHandle& app);
void spawn_import_worker(ipc::AppHandle& app);
// One pass of the import worker thread: the batch runner over the open job,
// then the final status.
void run_import_worker_pass(ipc::AppHandle& app);

struct ImportActivity {
    std::optional<std::string> uid;
    bool busy = false;
};
ImportActivity import_activity(ipc::AppHandle& app);

enum class Queued : std::uint8_t { queued, not_queued };
// The entry of automatic sources: refused (not queued) unless the open
// library has the given uid and is writable.
[[nodiscard]] platform::Result<Queued, ipc::IpcError> queue_import_files(ipc::AppHandle& app, const std::string& uid,
    const std::vector<std::filesystem::path>& paths);

// Latest job of the open library into the shown status, at each open.
void restore_import_status(ipc::AppHandle& app, library::LibraryHandle& handle);

} // namespace app::lib_open
