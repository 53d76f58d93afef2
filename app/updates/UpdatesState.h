#pragma once
// The shared record of the update feature, the services it runs on, and
// the start-up step that decides whether updates are possible at all.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/ipc/AppHandle.h"
#include "app/updates/AppWork.h"
#include "app/updates/Http.h"
#include "app/updates/UpdateStatus.h"
#include "app/updates/Updater.h"

namespace app::updates {

using Path = std::filesystem::path;

// Registered once at start-up with these initial values.
struct UpdatesState {
    std::mutex lock;
    std::optional<Release> waiting;
    std::optional<Path> data_dir;
    std::optional<Path> dir; // the updates folder in the cache folder
    std::optional<UpdateStatus> status; // none reads as unavailable
    std::uint64_t asked = 0;
    std::uint64_t good = 0;

    std::atomic<bool> exiting { false };
    std::atomic<bool> exit_asked { false };
    // Installation threads alive; "installing" holds an exit back only while one is.
    std::atomic<int> installers { 0 };
};

// What the desktop shell offers the update feature beyond the app handle.
class UpdatePlatform : public Installer {
public:
    // Starts the program anew (after a successful installation).
    virtual void restart() = 0;
    // The system is shutting down or rebooting.
    virtual bool shutting_down() = 0;
    // The internet connection is metered (costly to download on).
    virtual bool connection_costly() = 0;
};

// Registered once at start-up, beside UpdatesState.
struct UpdateServices {
    platform::Json plugins = platform::Json::object(); // the built-in plug-in settings
    std::string app_version = "2.4.0";
    std::string target_os = "linux";
    std::string arch = "x86_64";
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<UpdatePlatform> platform;
    std::shared_ptr<AppWork> work;
    std::function<std::uint64_t()> now; // whole seconds since 1970; the system clock when empty
    // The longest wait for the long jobs to stop before an exit.
    std::chrono::milliseconds job_stop_wait { 10000 };
};

struct UpdaterConfig {
    std::string endpoint;
    std::string pubkey;
};

inline constexpr const char* kUpdateRecordName = "updates.json";
inline constexpr const char* kUserAgent = "ZolvaZerez";
inline constexpr std::chrono::seconds kUpdaterTimeout { 30 };

UpdatesState& updates_state(ipc::AppHandle& app);
UpdateServices& update_services(ipc::AppHandle& app);
std::uint64_t now_seconds(ipc::AppHandle& app);

// The first endpoint and the trimmed key of the "updater" plug-in entry.
std::optional<UpdaterConfig> read_updater_config(const platform::Json& plugins);

// The update part of the set-up step: runs before any update thread exists.
void prepare_update_state(ipc::AppHandle& app, bool data_dir_ok, const Path& data_dir, const Path& cache_dir);

UpdateStatus update_status_snapshot(ipc::AppHandle& app);
// Stores the status, then announces it to the windows outside the lock.
void set_update_status(ipc::AppHandle& app, UpdateStatus status);
void mark_check_good(ipc::AppHandle& app);
// Call with the state's lock held.
void write_update_record(const UpdatesState& state);
// Both times from updates.json; anything unusable gives both 0.
std::pair<std::uint64_t, std::uint64_t> read_update_record(const Path& data_dir);

platform::Result<std::unique_ptr<Updater>, UpdaterError> build_updater(ipc::AppHandle& app);

} // namespace app::updates
