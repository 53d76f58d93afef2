/*
 * Declares the window operations that settings and event code call by label, so that code needs no
 * window pointers of its own. Questions about a window answer with an optional, and requests to
 * change one answer with a result that carries an error text.
 */
#pragma once
// The window services of the settings code and of the window-event handlers,
// carried out by the GTK shell.

#include "app/settings/WindowControl.h"

namespace app::lib {

// Holds no data members of its own; run() keeps one shared instance for the whole run.
class GtkWindows final : public settings::WindowControl {
public:
    std::vector<std::string> window_labels() override;
    bool exists(std::string_view label) override;
    platform::Result<void, std::string> set_theme(std::string_view label, settings::WindowTheme theme) override;
    std::optional<bool> is_dark(std::string_view label) override;
    std::optional<settings::PhysicalPoint> outer_position(std::string_view label) override;
    std::optional<settings::PhysicalSize> outer_size(std::string_view label) override;
    std::optional<double> scale_factor(std::string_view label) override;
    std::optional<bool> is_minimized(std::string_view label) override;
    std::optional<bool> is_maximized(std::string_view label) override;
    // An empty answer must be kept apart from false: the late show in run() acts on a definite
    // false and on nothing else.
    std::optional<bool> is_visible(std::string_view label) override;
    std::optional<settings::Monitor> current_monitor(std::string_view label) override;
    std::optional<settings::Monitor> primary_monitor() override;
    platform::Result<void, std::string> set_outer_position(std::string_view label, settings::PhysicalPoint p) override;
    platform::Result<void, std::string> unminimize(std::string_view label) override;
    platform::Result<void, std::string> show(std::string_view label) override;
    platform::Result<void, std::string> focus(std::string_view label) override;
    platform::Result<void, std::string> create_window(const settings::NewWindow& window) override;
};

} // namespace app::lib
