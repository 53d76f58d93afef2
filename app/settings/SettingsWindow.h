#pragma once
// The settings window: opened on a section, sized to the main window's
// monitor, placed over the main window and carried along when it moves.

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "app/ipc/AppHandle.h"
#include "app/ipc/IpcError.h"
#include "app/settings/Prefs.h"
#include "app/settings/SettingsHost.h"
#include "app/settings/WindowControl.h"

namespace app::settings {

inline constexpr std::size_t kMaxSettingsTitleBytes = 200;
inline constexpr double kSettingsMaxWidth = 720;
inline constexpr double kSettingsMaxHeight = 560;
inline constexpr std::chrono::milliseconds kSettingsShowFallback { 5000 };

struct LogicalSize {
    double width = 0, height = 0;
    bool operator==(const LogicalSize&) const = default;
};

// Inner size in logical pixels for a monitor's work area; 720 by 560 without one.
LogicalSize settings_inner_size(const std::optional<Monitor>& monitor);

struct PlacementInput {
    PhysicalPoint main_position;
    PhysicalSize main_size;
    PhysicalSize window_size; // the new window's outer size where the shell made it
    double window_scale = 1.0;
    std::optional<Monitor> main_monitor;
};

// Centred over the main window, rescaled to the main window's monitor and kept
// inside its work area (left and top edges win when it does not fit).
PhysicalPoint settings_placement(const PlacementInput& in);

// Remembers the section (and announces it), then brings back or creates the window.
platform::Result<void, ipc::IpcError> open_settings_window(
    ipc::AppHandle& app, std::string_view title, std::optional<SettingsSection> section,
    std::chrono::milliseconds show_fallback = kSettingsShowFallback);

// Part of the application's window-event handling: the main window moved.
void follow_main_window_move(SettingsHost& host, PhysicalPoint new_position);

} // namespace app::settings
