/*
 * Stands in for the real windows and application handle so that window logic can be tested without
 * a screen. FakeWindows keeps a state per label, which tests set up and read directly, and its
 * changing calls also append a line to a log. FakeApp logs emitted events, exits and requests for
 * the main window, and runs main-thread work in place. The two logs are separate, and neither fake
 * informs the other.
 */
#pragma once
// A recording fake of the shell's window services and application handle.

#include <map>
#include <string>
#include <vector>

#include "app/ipc/AppHandle.h"
#include "app/settings/WindowControl.h"

namespace zb_test {

// Tests fill this by position, as in { true, false, false, 500, 300 }, so the order of the fields
// matters. A default window is hidden at 100,100 with scale 1.
struct FakeWindow {
    bool visible = false, minimized = false, maximized = false;
    int x = 100, y = 100;
    double scale = 1.0;
};

class FakeWindows : public app::settings::WindowControl {
public:
    // Keyed by label. A label that is not in the map is a window that does not exist, for which
    // the state queries below return nothing.
    std::map<std::string, FakeWindow> windows;
    std::vector<std::string> log;

    // Null for an unknown label. The pointer goes into the map, so writing through it changes the
    // state the tests see.
    FakeWindow* find(std::string_view l)
    {
        auto it = windows.find(std::string(l));
        return it == windows.end() ? nullptr : &it->second;
    }
    // Reports success even when the label is unknown, so the log shows what was asked for, not
    // what took effect.
    platform::Result<void, std::string> note(std::string what)
    {
        log.push_back(std::move(what));
        return {};
    }
    // Labels come out in sorted order, because std::map iterates by key, and not in order of
    // creation.
    std::vector<std::string> window_labels() override
    {
        std::vector<std::string> out;
        for (auto& [k, v] : windows)
            out.push_back(k);
        return out;
    }
    bool exists(std::string_view l) override { return find(l); }
    platform::Result<void, std::string> set_theme(std::string_view l, app::settings::WindowTheme) override { return note("theme " + std::string(l)); }
    std::optional<bool> is_dark(std::string_view) override { return false; }
    std::optional<app::settings::PhysicalPoint> outer_position(std::string_view l) override
    {
        if (auto* w = find(l))
            return app::settings::PhysicalPoint { w->x, w->y };
        return std::nullopt;
    }
    std::optional<app::settings::PhysicalSize> outer_size(std::string_view) override { return std::nullopt; }
    std::optional<double> scale_factor(std::string_view l) override
    {
        if (auto* w = find(l))
            return w->scale;
        return std::nullopt;
    }
    std::optional<bool> is_minimized(std::string_view l) override
    {
        if (auto* w = find(l))
            return w->minimized;
        return std::nullopt;
    }
    std::optional<bool> is_maximized(std::string_view l) override
    {
        if (auto* w = find(l))
            return w->maximized;
        return std::nullopt;
    }
    std::optional<bool> is_visible(std::string_view l) override
    {
        if (auto* w = find(l))
            return w->visible;
        return std::nullopt;
    }
    std::optional<app::settings::Monitor> current_monitor(std::string_view) override { return std::nullopt; }
    std::optional<app::settings::Monitor> primary_monitor() override { return std::nullopt; }
    // The state changes before the call is logged as "move <label> x,y"; for an unknown label
    // there is just the log line.
    platform::Result<void, std::string> set_outer_position(std::string_view l, app::settings::PhysicalPoint p) override
    {
        if (auto* w = find(l)) {
            w->x = p.x;
            w->y = p.y;
        }
        return note("move " + std::string(l) + " " + std::to_string(p.x) + "," + std::to_string(p.y));
    }
    // This only logs: the minimized flag stays set until the test clears it.
    platform::Result<void, std::string> unminimize(std::string_view l) override { return note("unminimize " + std::string(l)); }
    platform::Result<void, std::string> show(std::string_view l) override
    {
        if (auto* w = find(l))
            w->visible = true;
        return note("show " + std::string(l));
    }
    platform::Result<void, std::string> focus(std::string_view l) override { return note("focus " + std::string(l)); }
    platform::Result<void, std::string> create_window(const app::settings::NewWindow& w) override
    {
        // Replaces a window that already has this label with a fresh hidden one.
        windows[w.label] = {};
        return note("create " + w.label);
    }
};

class FakeApp : public app::ipc::AppHandle {
public:
    app::ipc::StateRegistry registry;
    std::vector<std::string> log;
    app::ipc::StateRegistry& states() override { return registry; }
    // Logged as "emit <label> <event> <json>", which lets tests match the start of the line and
    // search the payload.
    platform::Result<void, std::string> emit_to(std::string_view l, std::string_view e, const platform::Json& p) override
    {
        log.push_back("emit " + std::string(l) + " " + std::string(e) + " " + p.dump());
        return {};
    }
    void eval_script(std::string_view, std::string) override { }
    // Runs before returning, so a test sees the effect at once and needs no event loop.
    void run_on_main(std::function<void()> f) override { f(); }
    void exit(int code) override { log.push_back("exit " + std::to_string(code)); }
    std::vector<std::string> window_labels() override { return {}; }
    // Leaves FakeWindows untouched: a test that wants the main window visible afterwards must set
    // the flag itself.
    void show_main_window() override { log.push_back("show_main_window"); }
    // Succeeds with an empty optional, which is a result without a folder and not an error.
    platform::Result<std::optional<std::string>, std::string> pick_folder(std::string_view) override { return std::optional<std::string> {}; }
    platform::Result<void, std::string> open_with_system(std::string_view) override { return {}; }
    platform::Result<void, std::string> reveal(std::string_view) override { return {}; }
};

} // namespace zb_test
