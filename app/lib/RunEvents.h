#pragma once
// Ending the application: an exit request is held back while an update
// installs (or starts the installation of a ready one first); the final exit
// stops the library-wide jobs, closes the library and stops the listeners.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

namespace app::lib {

// The shell's exit code for a restart of the application.
inline constexpr int kRestartCode = std::numeric_limits<std::int32_t>::max();
// No shut-down step may hold the exit longer than this.
inline constexpr std::chrono::milliseconds kExitStepLimit { 5000 };

// Entry points of other subsystems; an empty one is skipped.
struct ExitServices {
    std::function<bool()> exit_allowed; // the installation itself ends the application
    std::function<bool()> update_installing;
    std::function<void()> set_quit_requested;
    std::function<bool()> session_ending;
    // True when a ready update's installation was begun (status "installing").
    std::function<bool()> begin_update_install;
    std::function<void()> install_kept_update; // runs on a thread of its own
    std::function<void(std::function<void()>)> spawn;

    std::function<void()> close_job_gate;
    std::function<void()> shutdown_library_work;
    std::function<void()> stop_assistant_listener;
    std::function<void()> stop_catalog_server;
};

enum class ExitDecision { Allow, Prevent };

ExitDecision on_exit_requested(const ExitServices& s, std::optional<int> code);

// The shut-down steps, in order; each is bounded by `limit` so that a job
// stuck on device I/O cannot hang the exit.
void on_exit(const ExitServices& s, std::chrono::milliseconds limit = kExitStepLimit);

} // namespace app::lib
