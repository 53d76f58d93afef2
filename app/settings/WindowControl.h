#pragma once
// The window services the settings code asks of the desktop shell. Every
// query may fail (nothing); callers fall back as their rules say.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace app::settings {

// None (System) lets the window follow the desktop's light or dark mode.
enum class WindowTheme : std::uint8_t { System, Light, Dark };

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

inline constexpr Rgba kDarkBackground { 22, 26, 23, 255 };
inline constexpr Rgba kLightBackground { 246, 243, 236, 255 };

struct PhysicalPoint {
    std::int32_t x = 0, y = 0;
    bool operator==(const PhysicalPoint&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0, height = 0;
};

struct Monitor {
    std::int32_t x = 0, y = 0; // work area, physical pixels
    std::uint32_t width = 0, height = 0;
    double scale = 1.0;
};

struct NewWindow {
    std::string label;
    std::string page;
    std::string title;
    double inner_width = 0; // logical pixels
    double inner_height = 0;
    bool resizable = false;
    bool maximizable = false;
    bool visible = false;
    bool centered = true;
    Rgba background;
    WindowTheme theme = WindowTheme::System;
    // Owned by the main window: no taskbar entry, kept above it.
    bool owner_main = false;
    // Off: files dropped from outside reach the page as drag-and-drop events.
    bool native_drop_handler = false;
};

class WindowControl {
public:
    virtual ~WindowControl() = default;

    // Labels of the open web-view windows.
    virtual std::vector<std::string> window_labels() = 0;
    virtual bool exists(std::string_view label) = 0;

    // GTK has no per-window theme: the shell sets the web view's background
    // colour for the theme and GTK's dark preference to match (for System the
    // desktop's own preference), which the page's colour-scheme media query follows.
    virtual platform::Result<void, std::string> set_theme(std::string_view label, WindowTheme theme) = 0;

    virtual std::optional<bool> is_dark(std::string_view label) = 0;
    virtual std::optional<PhysicalPoint> outer_position(std::string_view label) = 0;
    virtual std::optional<PhysicalSize> outer_size(std::string_view label) = 0;
    virtual std::optional<double> scale_factor(std::string_view label) = 0;
    virtual std::optional<bool> is_minimized(std::string_view label) = 0;
    virtual std::optional<bool> is_maximized(std::string_view label) = 0;
    virtual std::optional<bool> is_visible(std::string_view label) = 0;
    virtual std::optional<Monitor> current_monitor(std::string_view label) = 0;
    virtual std::optional<Monitor> primary_monitor() = 0;

    virtual platform::Result<void, std::string> set_outer_position(std::string_view label, PhysicalPoint p) = 0;
    virtual platform::Result<void, std::string> unminimize(std::string_view label) = 0;
    virtual platform::Result<void, std::string> show(std::string_view label) = 0;
    virtual platform::Result<void, std::string> focus(std::string_view label) = 0;

    // Fails when the shell refuses (for example a window with that label exists).
    virtual platform::Result<void, std::string> create_window(const NewWindow& window) = 0;
};

} // namespace app::settings
