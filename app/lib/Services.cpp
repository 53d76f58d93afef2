/*
 * Starts the background services in a fixed order and cleans up files left in the data folder.
 * Long-running work goes through the spawn entry, while the add-ons, updates, assistant listener
 * and main window steps run on the calling thread and delay what follows. Work that needs the data
 * folder is skipped when the folder is not ready.
 */
#include "app/lib/Services.h"

#include <chrono>
#include <cstdio>

namespace app::lib {

namespace fs = std::filesystem;

void sweep_reader_position_temps(const fs::path& data_dir)
{
    auto now = fs::file_time_type::clock::now();
    for (const char* sub : { "reader-positions", "reader-bookmarks" }) {
        std::error_code ec;
        // The error-code forms do not throw, so a missing or unreadable folder just ends the loop
        // and the next one is tried.
        for (auto it = fs::directory_iterator(data_dir / sub, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const auto name = it->path().filename().string();
            if (!name.ends_with(".tmp"))
                continue;
            std::error_code t;
            auto when = fs::last_write_time(it->path(), t);
            // A file last written 45 seconds ago stays and one of 61 seconds goes; a file whose
            // time cannot be read stays too.
            if (t || now - when <= std::chrono::seconds(60))
                continue;
            std::error_code rm;
            fs::remove(it->path(), rm);
        }
    }
}

void remove_stale_endpoint(const fs::path& data_dir)
{
    std::error_code ec;
    fs::remove(data_dir / "mcp.endpoint", ec);
}

void start_background_services(const AppState& state, StartupServices& s)
{
    // Without a spawn entry the body runs right here, so a looping service would then keep
    // start-up from going on.
    auto spawn = [&](const char* name, std::function<void()> body) {
        if (s.spawn)
            s.spawn(name, std::move(body));
        else
            body();
    };
    auto missing = [](const char* what) { std::fprintf(stderr, "%s: not available in this build\n", what); };

    if (state.data_dir_ready) {
        auto dir = state.data_dir;
        auto sweep = s.sweep_reader_position_temps ? s.sweep_reader_position_temps : sweep_reader_position_temps;
        spawn("", [sweep, dir] { sweep(dir); });
    }
    if (s.device_scan_loop)
        spawn("", s.device_scan_loop);
    else
        missing("device scanning");
    if (s.device_job_worker)
        spawn("", s.device_job_worker);
    else
        missing("device jobs");
    if (s.start_addons)
        s.start_addons();
    else
        missing("add-ons");
    if (s.prepare_updates)
        s.prepare_updates();
    if (state.data_dir_ready) {
        if (s.check_voice_models) {
            auto dir = state.data_dir;
            auto check = s.check_voice_models;
            spawn("", [check, dir] { check(dir); });
        } else {
            missing("voice models");
        }
        // A missing entry point is turned into an error result, so it takes the same path as a
        // failed start and the old endpoint file is removed.
        auto started = s.start_assistant_listener
            ? s.start_assistant_listener(state.data_dir)
            : platform::Result<void, std::string>(platform::err(std::string("the assistant server is not built")));
        if (!started.ok()) {
            std::fprintf(stderr, "mcp bridge not started: %s\n", started.error().c_str());
            // An endpoint from an earlier run would point the bridge at nothing.
            remove_stale_endpoint(state.data_dir);
        }
    }
    if (s.main_window_touch)
        s.main_window_touch();
    if (s.show_main_window_late)
        spawn("", s.show_main_window_late);
    if (s.library_startup)
        spawn("", s.library_startup);
    else
        missing("library start-up");
}

} // namespace app::lib
