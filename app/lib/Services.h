#pragma once
// The background services that start-up starts, in their order. Each is the
// owning subsystem's entry point; one that is not built yet says so on
// standard error and does nothing.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/ipc/AppHandle.h"
#include "app/lib/AppState.h"

namespace app::lib {

struct StartupServices {
    std::function<void(std::filesystem::path data_dir)> sweep_reader_position_temps;
    std::function<void()> device_scan_loop;
    std::function<void()> device_job_worker;
    std::function<void()> start_addons;
    std::function<void()> prepare_updates; // decides availability; starts "app-updates" when available
    std::function<void(std::filesystem::path data_dir)> check_voice_models;
    // Starts the assistant listener and writes mcp.endpoint; an error text when it cannot.
    std::function<platform::Result<void, std::string>(std::filesystem::path data_dir)> start_assistant_listener;
    std::function<void()> main_window_touch; // background colour and caption strip
    std::function<void()> show_main_window_late;
    std::function<void()> library_startup;
    // Starts a one-pass or looping thread; a thread that cannot start stops the process.
    std::function<void(std::string name, std::function<void()> body)> spawn;
};

// Runs steps 5 to 20 of set-up that start services, given the settled folders.
void start_background_services(const AppState& state, StartupServices& s);

// In reader-positions and reader-bookmarks: removes "*.tmp" files older than 60 s.
void sweep_reader_position_temps(const std::filesystem::path& data_dir);

// Removes an endpoint file left by a listener that is gone.
void remove_stale_endpoint(const std::filesystem::path& data_dir);

} // namespace app::lib
