#pragma once
// Keeping the open library in order while the program runs: a tick every 30 s
// runs due renames, writes a pending snapshot at most every 180 s, and starts
// the hourly maintenance run, the file rescan and the pickup scan on threads
// of their own.

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "app/ipc/AppHandle.h"
#include "app/library/LibraryState.h"

namespace app::lib_open {

inline constexpr auto UPKEEP_TICK = std::chrono::seconds(30);
inline constexpr auto MAINTENANCE_EVERY = std::chrono::seconds(3600);
inline constexpr auto RESCAN_EVERY = std::chrono::seconds(1800);
inline constexpr auto PICKUP_EVERY = std::chrono::seconds(120);
inline constexpr auto PICKUP_SETTLING_EVERY = std::chrono::seconds(30);
inline constexpr auto SNAPSHOT_EVERY = std::chrono::seconds(180);
inline constexpr auto COVER_SWEEP_EVERY = std::chrono::seconds(86400);

// What other parts add to the upkeep; each may be left empty.
struct UpkeepHooks {
    std::function<void(ipc::AppHandle&)> rescan_library_files;
    std::function<void(ipc::AppHandle&)> pickup_scan;
    std::function<void(ipc::AppHandle&)> clear_pickup_settling;
    std::function<bool(ipc::AppHandle&)> calibre_worker_busy;
    // Answers whether it swept, and the files and bytes it removed.
    struct Swept {
        bool swept = false;
        std::uint64_t files = 0, bytes = 0;
    };
    std::function<Swept(const std::string& uid, const std::set<std::string>& keep)> sweep_cover_cache;
    // Starts a task on a thread of its own; tests run it in place.
    std::function<void(std::function<void()>)> spawn;
};

struct DueWork {
    bool maintenance = false, rescan = false, pickup = false;
};
// Reads the timers at `now`; a due maintenance restarts its timer at once.
DueWork take_due_work(UpkeepTimes& t, Steady::time_point now);

bool library_job_check(ipc::AppHandle& app);
void upkeep_tick(ipc::AppHandle& app, Steady::time_point now);
[[noreturn]] void run_library_upkeep(ipc::AppHandle& app);
void library_startup_maintenance(ipc::AppHandle& app, std::uint64_t wall_ticks = 0);

} // namespace app::lib_open
