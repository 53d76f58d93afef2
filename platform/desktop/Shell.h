#pragma once
// The desktop shell on GTK 3 and WebKitGTK: windows with web views, private
// URI schemes, the command channel, events and script hooks. Every GTK and
// WebKit call happens on the main thread; other threads post to it.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace platform::desktop {

struct WindowSpec {
    std::string label;
    std::string url; // e.g. "zolva://localhost/index.html"
    std::string title;
    int width = 1200;
    int height = 800;
    int min_width = 0;
    int min_height = 0;
    bool centred = true;
    bool visible = false;
    bool resizable = true;
    bool decorations = true;
};

struct Response {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// One request to a private scheme. `respond` may be called from any thread,
// exactly once.
struct SchemeRequest {
    std::string label; // the web view that asked
    std::string method;
    std::string uri;
    std::string path; // without origin or query
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
    std::function<void(Response)> respond;
};

using SchemeHandler = std::function<void(SchemeRequest)>;

class Shell {
public:
    static Shell& instance();

    // Before any window: GTK set-up and the web context. `automation` lets
    // WebKitWebDriver drive the main web view.
    Result<void, std::string> init(int* argc, char*** argv, bool automation);

    // Registers a private scheme; "secure" and "cors" as WebKit understands them.
    void register_scheme(const std::string& scheme, SchemeHandler handler, bool cors);
    // Script injected at document start into the top frame of every page of a window.
    void set_bootstrap_script(std::function<std::string(std::string_view label)> make);

    Result<void, std::string> create_window(const WindowSpec& spec);

    // Main thread only.
    void run();
    // From any thread: asks to end the event loop; the exit-request handler may
    // hold it back.
    void quit(int code);
    // Decides an exit request (code absent when the last window closed); true lets it go on.
    void on_exit_requested(std::function<bool(std::optional<int> code)> decide);
    void post(std::function<void()> job);
    void eval_script(std::string label, std::string script);
    std::vector<std::string> labels();
    bool has_window(std::string_view label);

    // Window operations, from any thread.
    void show(std::string label);
    void close(std::string label);
    void minimize(std::string label);
    void toggle_maximize(std::string label);
    void set_title(std::string label, std::string title);
    void set_background(std::string label, std::string rgba);

    // Window facts and requests in physical pixels; nothing or false when the
    // window is not open. Safe from any thread (carried out on the main thread).
    struct Geometry {
        int x = 0, y = 0; // outer position
        int width = 0, height = 0;
        double scale = 1.0;
        bool visible = false, minimized = false, maximized = false, active = false;
    };
    struct MonitorArea {
        int x = 0, y = 0, width = 0, height = 0;
        double scale = 1.0;
    };
    std::optional<Geometry> geometry(std::string_view label);
    std::optional<MonitorArea> monitor_of(std::string_view label);
    std::optional<MonitorArea> primary_monitor();
    bool move_to(std::string_view label, int x, int y);
    bool focus(std::string_view label);
    bool unminimize(std::string_view label);
    // Keeps a window above the main window and out of the task bar.
    bool set_owned_by_main(std::string_view label);
    // GTK has no per-window theme: this sets the desktop-wide dark preference.
    void prefer_dark(std::optional<bool> dark);
    std::optional<bool> prefers_dark();

    // (maximized, active) of a window; nothing when it is not open.
    std::optional<std::pair<bool, bool>> window_flags(std::string_view label);
    // Called on the main thread when a window is maximised, restored, focused or left.
    void on_window_state(std::function<void(std::string label, bool maximized, bool active)> cb);

    // Event listeners registered by pages, per window.
    int listen(std::string_view label, std::string_view event);
    void unlisten(std::string_view label, std::string_view event, int id);
    bool listens(std::string_view label, std::string_view event);

    // Called once when a window's page has finished loading.
    void on_page_loaded(std::function<void(std::string label)> cb);
    // Every page-load event: started (true) or finished (false), reloads included.
    void on_page_event(std::function<void(std::string label, bool started)> cb);
    // The window's outer position changed (physical pixels).
    void on_moved(std::function<void(std::string label, int x, int y)> cb);
    // Files dropped on a window, as local paths in the order dropped. While files
    // are dragged over a window its page gets "zb://drag-files" events when it listens.
    void on_files_dropped(std::function<void(std::string label, std::vector<std::string> paths)> cb);
    // A window was destroyed.
    void on_destroyed(std::function<void(std::string label)> cb);
    // Called when a window is closed by the user; return false to keep it open.
    void on_close_requested(std::function<bool(std::string label)> cb);

    // Native dialogs; call from a worker thread, never the main thread.
    Result<std::optional<std::string>, std::string> pick_folder(std::string_view owner_label);
    Result<void, std::string> open_uri(std::string_view uri);

    int exit_code() const;

    struct Impl; // GTK callbacks reach it through their user data

private:
    Shell() = default;
    Result<void, std::string> create_window_here(const WindowSpec& spec);
    Impl* m = nullptr;
};

} // namespace platform::desktop
