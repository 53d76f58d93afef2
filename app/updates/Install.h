#pragma once
// Installing a kept update, on a restart asked for or when the user quits,
// and stopping the long jobs before an installer takes over.

#include <cstdint>

#include "app/ipc/AppHandle.h"

namespace app::updates {

inline constexpr int kReopenTries = 20;

// "ready" -> "installing"; true when it made that move.
bool mark_update_installing(ipc::AppHandle& app);

// The body of an installation thread; may end the process.
void install_kept_update(ipc::AppHandle& app, bool restart);

// Starts install_kept_update on a thread of its own, counted while it lives.
void start_installation(ipc::AppHandle& app, bool restart);

enum class ExitDecision : std::uint8_t { Proceed, HoldBack };

// For every exit request of the shell.
[[nodiscard]] ExitDecision on_exit_requested(ipc::AppHandle& app);

// Stops the library-wide, export and comic jobs, waits for them (bounded)
// and closes the library. Cannot fail.
void stop_work_before_exit(ipc::AppHandle& app);

} // namespace app::updates
