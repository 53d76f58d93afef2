#pragma once
// The settings-window and preference commands.

#include "app/ipc/Router.h"

namespace app::settings {

// Installs settings_get, settings_set, settings_window_open,
// settings_library_status, settings_library_usage, prefs_get, the four
// prefs_set_* commands and library_move_cancel. Needs SettingsHost registered.
void register_settings_commands(app::ipc::Router& router);

} // namespace app::settings
