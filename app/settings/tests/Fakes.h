/*
 * Stands in for the application handle and the window layer, so commands can run without a desktop
 * and tests can inspect the result. FakeApp keeps what was emitted in vectors, while FakeWindows
 * holds a map of window states that setters change and getters answer from. Both guard their
 * records with a mutex of their own that is not recursive, so a method holding it must not call
 * another that locks. A test typically fills windows, runs a command, then compares calls, created
 * or count with what it expects; answer_text makes a command's answer comparable as one string.
 */
#pragma once
// A fake desktop shell for command tests: records emitted events, scripts and
// every window call.

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ipc/AppHandle.h"
#include "app/ipc/Call.h"
#include "app/ipc/Router.h"
#include "app/ipc/tests/Dispatch.h"
#include "app/settings/SettingsHost.h"
#include "app/settings/WindowControl.h"

namespace app::settings::testing {

struct FakeApp : ipc::AppHandle {
    ipc::StateRegistry registry;
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> events; // label, event
    // Filled under the same lock as events, so payloads[i] belongs to events[i].
    std::vector<platform::Json> payloads;
    std::vector<std::pair<std::string, std::string>> scripts;
    // Stays at -1 until exit is called, which lets a test tell "never exited" from exit code 0.
    std::atomic<int> exit_code { -1 };

    ipc::StateRegistry& states() override { return registry; }
    platform::Result<void, std::string> emit_to(std::string_view label, std::string_view event, const platform::Json& p) override
    {
        std::lock_guard lock(m);
        events.emplace_back(label, event);
        payloads.push_back(p);
        return {};
    }
    void eval_script(std::string_view label, std::string script) override
    {
        std::lock_guard lock(m);
        scripts.emplace_back(label, std::move(script));
    }
    // Runs the job at once on the calling thread, so its effects are visible when this returns.
    // The mutex is not held here, so the job may emit events itself.
    void run_on_main(std::function<void()> job) override { job(); }
    void exit(int code) override { exit_code = code; }
    std::vector<std::string> window_labels() override { return {}; }
    void show_main_window() override {}
    platform::Result<std::optional<std::string>, std::string> pick_folder(std::string_view) override
    {
        // Success with an empty optional: no folder was picked, which is different from an error.
        return std::optional<std::string> {};
    }
    platform::Result<void, std::string> open_with_system(std::string_view) override { return {}; }
    platform::Result<void, std::string> reveal(std::string_view) override { return {}; }

    // Counts by event name across all labels: the same event sent to two windows gives 2.
    std::size_t count(std::string_view event)
    {
        std::lock_guard lock(m);
        std::size_t n = 0;
        for (const auto& e : events)
            n += e.second == event;
        return n;
    }
};

// State of one pretend window. Resetting an optional member to nullopt makes its getter answer
// nothing although the window still exists.
struct FakeWindow {
    bool dark = false;
    std::optional<PhysicalPoint> position { PhysicalPoint { 100, 100 } };
    std::optional<PhysicalSize> size { PhysicalSize { 1200, 800 } };
    std::optional<double> scale { 1.0 };
    std::optional<bool> minimized { false };
    std::optional<bool> maximized { false };
    bool visible = true;
    std::optional<Monitor> monitor;
    std::optional<WindowTheme> theme;
};

struct FakeWindows : WindowControl {
    std::mutex m;
    std::map<std::string, FakeWindow> windows;
    std::vector<std::string> calls;
    std::optional<Monitor> primary;
    std::vector<NewWindow> created;
    // When true, create_window fails for every label, even one not in use.
    bool refuse_create = false;
    PhysicalSize created_outer { 736, 599 };

    // Takes no lock: callers must already hold m. The getters do not log, so calls holds only the
    // requested changes, in order.
    void log(std::string c) { calls.push_back(std::move(c)); }
    // Callers must hold m while they use the returned pointer. Null means no window has that
    // label.
    FakeWindow* find(std::string_view l)
    {
        auto it = windows.find(std::string(l));
        return it == windows.end() ? nullptr : &it->second;
    }

    // Labels come out sorted, because the map is ordered, and not in order of creation.
    std::vector<std::string> window_labels() override
    {
        std::lock_guard lock(m);
        std::vector<std::string> out;
        for (const auto& [k, v] : windows)
            out.push_back(k);
        return out;
    }
    bool exists(std::string_view l) override
    {
        std::lock_guard lock(m);
        return find(l);
    }
    // Like the other setters below, it logs and reports success even for an unknown label; only
    // the state change is skipped.
    platform::Result<void, std::string> set_theme(std::string_view l, WindowTheme t) override
    {
        std::lock_guard lock(m);
        log("theme " + std::string(l));
        if (auto* w = find(l))
            w->theme = t;
        return {};
    }
    // Shared by the getters of optional members. The answer is empty both for an unknown label and
    // for a member a test has emptied.
    template <class T>
    std::optional<T> get(std::string_view l, std::optional<T> FakeWindow::*f)
    {
        std::lock_guard lock(m);
        auto* w = find(l);
        return w ? w->*f : std::nullopt;
    }
    std::optional<bool> is_dark(std::string_view l) override
    {
        std::lock_guard lock(m);
        auto* w = find(l);
        return w ? std::optional(w->dark) : std::nullopt;
    }
    std::optional<PhysicalPoint> outer_position(std::string_view l) override { return get(l, &FakeWindow::position); }
    std::optional<PhysicalSize> outer_size(std::string_view l) override { return get(l, &FakeWindow::size); }
    std::optional<double> scale_factor(std::string_view l) override { return get(l, &FakeWindow::scale); }
    std::optional<bool> is_minimized(std::string_view l) override { return get(l, &FakeWindow::minimized); }
    std::optional<bool> is_maximized(std::string_view l) override { return get(l, &FakeWindow::maximized); }
    std::optional<bool> is_visible(std::string_view l) override
    {
        std::lock_guard lock(m);
        auto* w = find(l);
        return w ? std::optional(w->visible) : std::nullopt;
    }
    std::optional<Monitor> current_monitor(std::string_view l) override { return get(l, &FakeWindow::monitor); }
    std::optional<Monitor> primary_monitor() override { return primary; }
    platform::Result<void, std::string> set_outer_position(std::string_view l, PhysicalPoint p) override
    {
        std::lock_guard lock(m);
        log("move " + std::string(l));
        if (auto* w = find(l))
            w->position = p;
        return {};
    }
    platform::Result<void, std::string> unminimize(std::string_view l) override
    {
        std::lock_guard lock(m);
        log("unminimize " + std::string(l));
        if (auto* w = find(l))
            w->minimized = false;
        return {};
    }
    // Leaves minimized as it is, so a command that must restore a window also has to call
    // unminimize.
    platform::Result<void, std::string> show(std::string_view l) override
    {
        std::lock_guard lock(m);
        log("show " + std::string(l));
        if (auto* w = find(l))
            w->visible = true;
        return {};
    }
    platform::Result<void, std::string> focus(std::string_view l) override
    {
        std::lock_guard lock(m);
        log("focus " + std::string(l));
        return {};
    }
    platform::Result<void, std::string> create_window(const NewWindow& nw) override
    {
        std::lock_guard lock(m);
        // Logged before the refusal check, so calls also shows failed attempts, while created
        // lists only the windows that were made.
        log("create " + nw.label);
        if (refuse_create || find(nw.label))
            return platform::err(std::string("a window labelled settings already exists"));
        created.push_back(nw);
        FakeWindow w;
        w.visible = nw.visible;
        // The size comes from created_outer and not from the request: with the defaults, a new
        // window reports 736 by 599 at scale 1.0.
        w.size = created_outer;
        w.scale = 1.0;
        w.position = PhysicalPoint { 0, 0 };
        windows[nw.label] = w;
        return {};
    }
};

using ipc::testing::dispatch;

// The prefix keeps a success and an error with the same JSON apart: a value of true gives
// "ok:true".
inline std::string answer_text(const ipc::Answer& a)
{
    return a.ok() ? "ok:" + platform::json_write(a.value()) : "err:" + platform::json_write(a.error().json());
}

} // namespace app::settings::testing
