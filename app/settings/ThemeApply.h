#pragma once
// Brings the theme preference to the open main, settings and reader windows.

#include "app/ipc/AppHandle.h"
#include "app/settings/Prefs.h"
#include "app/settings/WindowControl.h"

namespace app::settings {

WindowTheme window_theme(Theme theme);

// The labels that take the application theme: "main", "settings" and
// "reader-" followed by 32 lowercase hexadecimal characters.
bool takes_app_theme(std::string_view label);

// Never fails toward the caller; a window that refuses is skipped. For the
// main and settings pages it also sets the root data-theme and colour scheme,
// which for System follow the page's own colour-scheme query.
void apply_theme_to_windows(WindowControl& windows, ipc::AppHandle& app, Theme theme);
// The same through the registered SettingsHost.
void apply_prefs_to_windows(ipc::AppHandle& app, Theme theme);

} // namespace app::settings
