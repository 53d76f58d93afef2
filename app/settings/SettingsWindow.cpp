/*
 * Opens the settings window, or brings forward the one that exists, and shifts it by the same
 * distance whenever the main window moves. open_settings_window first stores and announces a
 * requested section, then creates the window hidden, places it and starts a delayed check that
 * shows it if it is still hidden. It also seeds host.main_window_position, the shared baseline
 * from which follow_main_window_move works out each shift. Failed moves and shows are ignored,
 * while a failed creation is reported.
 */
#include "app/settings/SettingsWindow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "app/settings/Blocking.h"
#include "app/settings/ThemeApply.h"

namespace app::settings {

namespace {

std::int32_t clamp_i32(double v)
{
    // NaN would pass through clamp and has no integer value, so it becomes 0; infinities end at
    // the int32 limits.
    if (std::isnan(v))
        return 0;
    v = std::round(v);
    v = std::clamp(v, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
        static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int32_t>(v);
}

std::int32_t to_i32(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Runs on a detached thread and holds the shared pointer so that the window services outlive the
// sleep. An unknown visibility does not count as hidden.
void show_if_still_hidden(std::shared_ptr<WindowControl> windows, std::chrono::milliseconds delay)
{
    std::this_thread::sleep_for(delay);
    if (windows->exists("settings") && windows->is_visible("settings") == false)
        (void)windows->show("settings");
}

} // namespace

LogicalSize settings_inner_size(const std::optional<Monitor>& monitor)
{
    // The negated comparison also catches a NaN scale, which a test for <= 0 would let through.
    if (!monitor || !(monitor->scale > 0))
        return { kSettingsMaxWidth, kSettingsMaxHeight };
    // A 1920 by 1080 area at scale 2 is 960 by 540 logical pixels, 944 by 492 after the margins,
    // so the result is 720 by 492. The floor of 1 covers areas smaller than the margins.
    double w = std::min(monitor->width / monitor->scale - 16, kSettingsMaxWidth);
    double h = std::min(monitor->height / monitor->scale - 48, kSettingsMaxHeight);
    return { std::max(w, 1.0), std::max(h, 1.0) };
}

PhysicalPoint settings_placement(const PlacementInput& in)
{
    double s0 = in.window_scale;
    double s1 = in.main_monitor ? in.main_monitor->scale : s0;
    // The size was measured at the window's own scale: 720 pixels at scale 1 become 1440 on a main
    // monitor at scale 2.
    std::int64_t sw = clamp_i32(in.window_size.width / s0 * s1);
    std::int64_t sh = clamp_i32(in.window_size.height / s0 * s1);
    std::int64_t x = in.main_position.x + (static_cast<std::int64_t>(in.main_size.width) - sw) / 2;
    std::int64_t y = in.main_position.y + (static_cast<std::int64_t>(in.main_size.height) - sh) / 2;
    if (in.main_monitor) {
        const auto& m = *in.main_monitor;
        // The lower bound is applied last: a 2000 pixel window on a 1920 pixel monitor at x 0 gets
        // -80 from min, then 0 from max.
        x = std::max<std::int64_t>(std::min<std::int64_t>(x, m.x + static_cast<std::int64_t>(m.width) - sw), m.x);
        y = std::max<std::int64_t>(std::min<std::int64_t>(y, m.y + static_cast<std::int64_t>(m.height) - sh), m.y);
    }
    return { to_i32(x), to_i32(y) };
}

platform::Result<void, ipc::IpcError> open_settings_window(ipc::AppHandle& app, std::string_view title,
    std::optional<SettingsSection> section, std::chrono::milliseconds show_fallback)
{
    // Checked before the section is saved, so a refused title changes nothing. The limit counts
    // bytes, not characters.
    if (title.size() > kMaxSettingsTitleBytes)
        return platform::err(ipc::ipc_error_new(ipc::IpcErrorKind::InvalidRequest, "title too long"));
    auto& host = settings_host(app);
    if (section) {
        Path dir = host.data_dir;
        SettingsSection chosen = *section;
        auto saved = ZB_TRY(run_blocking<Prefs>([dir, chosen]() -> platform::Result<Prefs, ipc::IpcError> {
            auto s = modify_app_settings(dir, [&](AppSettings& st) { st.prefs.lastSection = chosen; });
            if (!s.ok())
                return platform::err(ipc_error_from_save(s.error()));
            return s.value().prefs;
        }));
        emit_app_event(app, "settings-changed", prefs_event_payload(saved));
    }
    if (!host.windows)
        return platform::err(ipc::ipc_error_new(ipc::IpcErrorKind::Internal, "no window services"));
    auto& w = *host.windows;
    // An existing window gets no new title, size or position.
    if (w.exists("settings")) {
        (void)w.unminimize("settings");
        (void)w.show("settings");
        (void)w.focus("settings");
        return {};
    }

    Prefs prefs = load_app_settings(host.data_dir).prefs;
    const bool has_main = w.exists("main");
    // For System the main window decides; without one, or with no answer from it, the background
    // is light.
    const bool dark = prefs.theme == Theme::Dark || (prefs.theme == Theme::System && has_main && w.is_dark("main") == true);
    std::optional<Monitor> monitor = has_main ? w.current_monitor("main") : std::nullopt;
    if (!monitor)
        monitor = w.primary_monitor();
    LogicalSize size = settings_inner_size(monitor);

    NewWindow nw;
    nw.label = "settings";
    nw.page = "settings.html";
    nw.title = std::string(title);
    nw.inner_width = size.width;
    nw.inner_height = size.height;
    nw.background = dark ? kDarkBackground : kLightBackground;
    nw.theme = window_theme(prefs.theme);
    nw.owner_main = has_main;
    auto created = w.create_window(nw);
    if (!created.ok())
        return platform::err(ipc::ipc_error_new(ipc::IpcErrorKind::Internal, created.error()));

    // Placement comes after creation because it needs the outer size and scale the shell really
    // gave. If a value is missing, the window stays where the shell put it.
    if (has_main) {
        auto main_pos = w.outer_position("main");
        bool minimized = w.is_minimized("main") == true;
        if (!minimized) {
            auto main_size = w.outer_size("main");
            auto win_size = w.outer_size("settings");
            auto win_scale = w.scale_factor("settings");
            if (main_pos && main_size && win_size && win_scale) {
                PlacementInput in { *main_pos, *main_size, *win_size, *win_scale, w.current_monitor("main") };
                (void)w.set_outer_position("settings", settings_placement(in));
            }
        }
        bool maximized = w.is_maximized("main") == true;
        // Without a normal position the baseline is cleared, so the next move records a position
        // and shifts nothing.
        host.main_window_position.exchange(minimized || maximized || !main_pos ? std::nullopt : main_pos);
    }

    auto windows = host.windows;
    std::thread(show_if_still_hidden, windows, show_fallback).detach();
    return {};
}

void follow_main_window_move(SettingsHost& host, PhysicalPoint new_position)
{
    if (!host.windows)
        return;
    auto& w = *host.windows;
    if (w.is_minimized("main") == true || w.is_maximized("main") == true)
        return;
    // The baseline is updated before the settings window is looked at, so moves made while it is
    // closed or hidden do not add up to one jump later.
    auto previous = host.main_window_position.exchange(new_position);
    if (!previous || !w.exists("settings") || w.is_visible("settings") != true || w.is_minimized("settings") == true)
        return;
    auto at = w.outer_position("settings");
    if (!at)
        return;
    (void)w.set_outer_position("settings",
        { to_i32(static_cast<std::int64_t>(at->x) + new_position.x - previous->x),
            to_i32(static_cast<std::int64_t>(at->y) + new_position.y - previous->y) });
}

} // namespace app::settings
