#pragma once
// The update check, status and restart commands.

#include "app/ipc/Router.h"

namespace app::updates {

// Installs settings_update_check, settings_update_status, update_status,
// update_restart and settings_update_restart. Needs UpdatesState and
// UpdateServices registered.
void register_update_commands(app::ipc::Router& router);

} // namespace app::updates
