#pragma once
// The library start-up task: open the last library, sweep stale staging
// folders, import the files the program was started with, then start the
// process-long heartbeat, inbox watcher and upkeep threads.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc/AppHandle.h"
#include "app/library/ImportState.h"

namespace app::lib_open {

// Process-long services the start-up task starts; empty ones are left out.
struct StartupHooks {
    std::function<void(ipc::AppHandle&, bool start)> apply_local_catalog_settings;
    // Under the catalogue state's lock: its download folder when no download runs.
    std::function<void(ipc::AppHandle&, const ImportActivity&)> sweep_catalogue;
    std::function<void(ipc::AppHandle&)> sweep_temp_files;
};

bool is_hex_id16(std::string_view text);
// The uid a staging marker names: the first 129 bytes, trimmed, 1 to 128 bytes of UTF-8.
std::optional<std::string> read_staging_marker(const std::filesystem::path& marker);

using SysTime = std::filesystem::file_time_type;
void sweep_catalogue_staging(const std::filesystem::path& folder, const ImportActivity& activity,
    SysTime now = SysTime::clock::now());
// The comic optimiser's staging folder; the caller holds its job state lock.
void sweep_comic_staging(const std::filesystem::path& folder, const ImportActivity& activity,
    SysTime now = SysTime::clock::now());

// Starts the lock heartbeat for the life of the process (once).
void start_lock_heartbeat(ipc::AppHandle& app);

void run_library_startup(ipc::AppHandle& app, const std::vector<std::string>& args, const std::filesystem::path& cwd);
// The start-up slot: the process's own arguments and folder.
void library_startup(ipc::AppHandle& app);

} // namespace app::lib_open
