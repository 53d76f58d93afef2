/*
 * Carries out the settings code's window requests on the single Shell, converting between the two
 * sets of types. Windows are named by label. Queries about a window return an empty optional when
 * the shell has nothing to tell about it, while actions that find no window return an error text
 * naming the label.
 */
#include "app/lib/GtkWindows.h"

#include <cstdio>

#include "app/config/AppContext.h"
#include "platform/desktop/Shell.h"

namespace app::lib {

using platform::desktop::Shell;

namespace {

platform::Result<void, std::string> done(bool ok, std::string_view label)
{
    // The shell reports failure as a plain false, and here that is always worded as a missing
    // window.
    if (ok)
        return {};
    return platform::err("no window labelled " + std::string(label));
}

std::string css_rgba(settings::Rgba c)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.3f)", c.r, c.g, c.b, c.a / 255.0);
    return buf;
}

settings::Monitor to_monitor(const Shell::MonitorArea& a)
{
    return { a.x, a.y, static_cast<std::uint32_t>(a.width), static_cast<std::uint32_t>(a.height), a.scale };
}

} // namespace

std::vector<std::string> GtkWindows::window_labels() { return Shell::instance().labels(); }
bool GtkWindows::exists(std::string_view label) { return Shell::instance().has_window(label); }

platform::Result<void, std::string> GtkWindows::set_theme(std::string_view label, settings::WindowTheme theme)
{
    auto& shell = Shell::instance();
    if (!shell.has_window(label))
        return done(false, label);
    std::optional<bool> dark;
    // For System, dark stays empty, so the shell is handed no choice between dark and light.
    if (theme != settings::WindowTheme::System)
        dark = theme == settings::WindowTheme::Dark;
    // prefer_dark takes no label, so the choice is not tied to this window; only the background is
    // set by label. It comes before prefers_dark so that System reads the preference as it stands
    // after the change. If that is unknown, light is used.
    shell.prefer_dark(dark);
    bool is_dark = dark.value_or(shell.prefers_dark().value_or(false));
    shell.set_background(std::string(label), css_rgba(is_dark ? settings::kDarkBackground : settings::kLightBackground));
    return {};
}

std::optional<bool> GtkWindows::is_dark(std::string_view label)
{
    // The label only decides whether there is an answer; the preference itself is not kept per
    // window.
    if (!Shell::instance().has_window(label))
        return std::nullopt;
    return Shell::instance().prefers_dark();
}

std::optional<settings::PhysicalPoint> GtkWindows::outer_position(std::string_view label)
{
    auto g = Shell::instance().geometry(label);
    if (!g)
        return std::nullopt;
    return settings::PhysicalPoint { g->x, g->y };
}

std::optional<settings::PhysicalSize> GtkWindows::outer_size(std::string_view label)
{
    auto g = Shell::instance().geometry(label);
    if (!g)
        return std::nullopt;
    return settings::PhysicalSize { static_cast<std::uint32_t>(g->width), static_cast<std::uint32_t>(g->height) };
}

std::optional<double> GtkWindows::scale_factor(std::string_view label)
{
    auto g = Shell::instance().geometry(label);
    if (!g)
        return std::nullopt;
    return g->scale;
}

std::optional<bool> GtkWindows::is_minimized(std::string_view label)
{
    auto g = Shell::instance().geometry(label);
    // An empty result means the shell has no geometry for the label, which a caller must keep
    // apart from a plain false.
    return g ? std::optional<bool>(g->minimized) : std::nullopt;
}

std::optional<bool> GtkWindows::is_maximized(std::string_view label)
{
    auto g = Shell::instance().geometry(label);
    return g ? std::optional<bool>(g->maximized) : std::nullopt;
}

std::optional<bool> GtkWindows::is_visible(std::string_view label)
{
    auto g = Shell::instance().geometry(label);
    return g ? std::optional<bool>(g->visible) : std::nullopt;
}

std::optional<settings::Monitor> GtkWindows::current_monitor(std::string_view label)
{
    auto a = Shell::instance().monitor_of(label);
    return a ? std::optional<settings::Monitor>(to_monitor(*a)) : std::nullopt;
}

std::optional<settings::Monitor> GtkWindows::primary_monitor()
{
    auto a = Shell::instance().primary_monitor();
    return a ? std::optional<settings::Monitor>(to_monitor(*a)) : std::nullopt;
}

platform::Result<void, std::string> GtkWindows::set_outer_position(std::string_view label, settings::PhysicalPoint p)
{
    return done(Shell::instance().move_to(label, p.x, p.y), label);
}

platform::Result<void, std::string> GtkWindows::unminimize(std::string_view label)
{
    return done(Shell::instance().unminimize(label), label);
}

platform::Result<void, std::string> GtkWindows::show(std::string_view label)
{
    // The call to show below yields no result that is looked at, so a missing window has to be
    // found out beforehand.
    if (!Shell::instance().has_window(label))
        return done(false, label);
    Shell::instance().show(std::string(label));
    return {};
}

platform::Result<void, std::string> GtkWindows::focus(std::string_view label) { return done(Shell::instance().focus(label), label); }

platform::Result<void, std::string> GtkWindows::create_window(const settings::NewWindow& w)
{
    auto& shell = Shell::instance();
    platform::desktop::WindowSpec spec;
    spec.label = w.label;
    std::string page = w.page;
    // A leading slash is dropped because one is added below: "/a.html" and "a.html" both end as
    // the page origin plus "/a.html".
    if (page.starts_with('/'))
        page.erase(0, 1);
    spec.url = std::string(config::kPageOrigin) + "/" + page;
    spec.title = w.title;
    spec.width = static_cast<int>(w.inner_width);
    spec.height = static_cast<int>(w.inner_height);
    spec.resizable = w.resizable;
    spec.visible = w.visible;
    spec.centred = w.centered;
    auto made = shell.create_window(spec);
    if (!made.ok())
        return made;
    // Background and owner are set by label, so the window has to exist first; a failed creation
    // returns above without touching either.
    shell.set_background(w.label, css_rgba(w.background));
    if (w.owner_main)
        shell.set_owned_by_main(w.label);
    return {};
}

} // namespace app::lib
