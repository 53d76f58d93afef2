#pragma once
// The application side of notes sync: one run at a time, bursts of changes
// folded into one follow-up run by a single background task, and the outcome
// of the last run kept per library for the settings window.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/ipc/AppHandle.h"
#include "app/ipc/IpcError.h"
#include "app/settings/AppSettings.h"
#include "platform/Json.h"
#include "platform/Result.h"

namespace app::notes_sync {

struct NotesSyncLastRun {
    std::string at;
    uint64_t syncedZerez = 0;
    uint64_t unchangedZerez = 0;
    uint64_t totalNotes = 0;
    bool operator==(const NotesSyncLastRun&) const = default;
};

// One shared state record, created empty at start-up. Keys are library uids.
struct NotesSyncRuntime {
    std::mutex runs_mutex;
    std::map<std::string, NotesSyncLastRun> last_runs;
    std::mutex errors_mutex;
    std::map<std::string, std::string> last_errors;
    // Held for the whole of one run; a second caller waits for it.
    std::mutex run_lock;
    std::mutex flags_mutex;
    bool running = false; // a background task exists
    bool pending = false; // a change came that the task has not taken up yet

    std::optional<NotesSyncLastRun> last_run(const std::string& key);
    std::optional<std::string> last_error(const std::string& key);
    void set_error(const std::string& key, std::string code);
    void clear_error(const std::string& key);
};

NotesSyncRuntime& notes_sync_runtime(ipc::AppHandle& app);

// After annotations (or what notes files show) changed in the open library:
// starts the background run, or queues one more pass. Returns at once.
void notes_sync_after_change(ipc::AppHandle& app);

// One run for the library `uid` with its settings, whether enabled or not.
// Nothing when another library (or none) is open by now.
platform::Result<std::optional<NotesSyncLastRun>, ipc::IpcError> notes_sync_run(ipc::AppHandle& app, const std::string& key,
    const std::optional<std::string>& uid, const settings::NotesSyncSettings& settings);

platform::OrderedJson last_run_json(const NotesSyncLastRun& r);

} // namespace app::notes_sync
