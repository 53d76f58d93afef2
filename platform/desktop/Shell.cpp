/*
 * Drives a GTK application whose windows each hold one WebKit view. init creates the shared Impl
 * and must succeed before schemes, callbacks or windows are set up; run() then enters the GTK
 * loop. Windows and views are touched only on the main thread: other threads go through on_main,
 * which waits for an answer, or post, which does not. Pages reach the program through scheme
 * requests answered by registered handlers, and the program reaches pages by running scripts.
 * Labels and event listeners sit behind a mutex, so other threads can read them directly.
 */
#include "platform/desktop/Shell.h"
#include "platform/desktop/SoftwareGl.h"

#include <atomic>
#include <future>
#include <mutex>
#include <set>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/Json.h"

namespace platform::desktop {

namespace {

// Largest request body a page may send (a cover picture is the biggest).
constexpr gsize kMaxRequestBody = 64 * 1024 * 1024;

// loaded turns true at the first finished load and stays so, which keeps page_loaded to one call
// per window.
struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool loaded = false;
};

struct Listener {
    std::string event;
    int id;
};

} // namespace

// A job wrapped for GLib's C callback; run_posted takes it over, runs it once and frees it.
struct Posted {
    std::function<void()> job;
};

gboolean run_posted(gpointer data)
{
    std::unique_ptr<Posted> p(static_cast<Posted*>(data));
    p->job();
    return G_SOURCE_REMOVE;
}

// State shared by Shell and the C callbacks, which reach it through their data pointer. The
// std::function members are stored without a lock and called on the main thread, so set them
// before windows exist.
struct Shell::Impl {
    WebKitWebContext* context = nullptr;
    bool automation = false;
    std::map<std::string, SchemeHandler> schemes;
    std::function<std::string(std::string_view)> bootstrap;
    std::function<void(std::string)> page_loaded;
    std::function<bool(std::string)> close_requested;
    // The flags are maximized, then active.
    std::function<void(std::string, bool, bool)> window_state;
    // The flag is true at the start of a load and false at its end.
    std::function<void(std::string, bool)> page_event;
    std::function<void(std::string, int, int)> moved;
    std::function<void(std::string, std::vector<std::string>)> dropped;
    std::function<void(std::string)> destroyed;
    std::function<bool(std::optional<int>)> exit_requested;

    // Ends the GTK loop unless exit_requested answers false. Without a code, as when the main
    // window is destroyed, exit_code keeps its value; with one it is stored before the loop ends,
    // so it can be read once run() returns.
    void request_exit(std::optional<int> code)
    {
        if (exit_requested && !exit_requested(code))
            return;
        if (code)
            exit_code = *code;
        gtk_main_quit();
    }

    // Runs fn on the main thread and waits for its answer.
    template <class F>
    auto on_main(F fn) -> decltype(fn())
    {
        // The loop's own thread can call fn directly. Before run(), the main thread does not own
        // the context yet, but g_main_context_invoke then acquires it and runs the job inline, so
        // the wait below still ends.
        if (g_main_context_is_owner(g_main_context_default()))
            return fn();
        std::promise<decltype(fn())> done;
        auto result = done.get_future();
        // Capturing by reference works because this call does not return before the job has set
        // the result.
        auto* job = new Posted { [&] { done.set_value(fn()); } };
        g_main_context_invoke(nullptr, run_posted, job);
        // Do not call on_main from another thread while holding the mutex: main-thread code such
        // as on_destroy locks it too, and both threads would wait for each other.
        return result.get();
    }

    // Main thread only.
    std::map<std::string, Window> windows;
    // Reverse of windows, so a scheme request can be traced to the window that sent it. on_destroy
    // erases both entries together.
    std::map<WebKitWebView*, std::string> labels_by_view;

    // Any thread.
    std::mutex mutex;
    // The keys of windows again, readable without going through the main thread.
    std::set<std::string> open_labels;
    std::map<std::string, std::vector<Listener>> listeners;
    int next_listener = 1;
    std::atomic<int> exit_code { 0 };

    WebKitWebView* view_of(const std::string& label)
    {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.view;
    }
};

Shell& Shell::instance()
{
    static Shell shell;
    return shell;
}

namespace {

// Finishes a scheme request on the main thread; a request dropped without an
// answer is finished with 500 so the page never waits forever.
class PendingRequest {
public:
    // Holds a reference, because the answer may come long after the scheme callback has returned;
    // the job in finish() drops it.
    explicit PendingRequest(WebKitURISchemeRequest* r)
        : m_request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r)))
    {
    }
    ~PendingRequest()
    {
        if (m_request)
            finish({ 500, "text/plain", "no answer", {} });
    }
    // The first answer wins: m_request is cleared at once, so later calls and the destructor do
    // nothing. The response is built in a posted job, so a handler may answer from a worker
    // thread.
    void finish(Response r)
    {
        WebKitURISchemeRequest* req = m_request;
        m_request = nullptr;
        if (!req)
            return;
        auto* job = new Posted { [req, r = std::move(r)] {
            // g_bytes_new copies the body, which is needed because r dies with the job while
            // WebKit may still be reading the stream.
            GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
            webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
            if (!r.content_type.empty())
                webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            // The header list replaces what set_content_type gave, so it carries the type too.
            if (!r.content_type.empty())
                soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
            for (const auto& [k, v] : r.headers)
                soup_message_headers_append(headers, k.c_str(), v.c_str());
            // The response takes over the headers, so unlike the objects below they are not
            // released here.
            webkit_uri_scheme_response_set_http_headers(resp, headers);
            webkit_uri_scheme_request_finish_with_response(req, resp);
            g_object_unref(resp);
            g_object_unref(stream);
            g_bytes_unref(bytes);
            g_object_unref(req);
        } };
        g_main_context_invoke(nullptr, run_posted, job);
    }

private:
    WebKitURISchemeRequest* m_request;
};

// Stores names in lower case, so Content-Type is found as content-type; if a header repeats, the
// last value stays.
void header_to_map(const char* name, const char* value, gpointer data)
{
    auto* map = static_cast<std::map<std::string, std::string>*>(data);
    std::string key = name;
    for (auto& c : key)
        c = static_cast<char>(g_ascii_tolower(c));
    (*map)[key] = value;
}

std::string read_body(WebKitURISchemeRequest* request, bool& too_large)
{
    std::string body;
    GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
    if (!in)
        return body;
    char buf[65536];
    for (;;) {
        gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
        if (n <= 0)
            break;
        // Tested before appending, so the body never grows past 64 MiB; a body of exactly that
        // size passes.
        if (body.size() + static_cast<gsize>(n) > kMaxRequestBody) {
            too_large = true;
            break;
        }
        body.append(buf, static_cast<std::size_t>(n));
    }
    g_object_unref(in);
    return body;
}

struct SchemeData {
    Shell::Impl* impl;
    std::string scheme;
};

} // namespace

// Called by WebKit on the main thread. It copies the request into a SchemeRequest, finds the
// sending window's label (empty for an unknown view) and hands everything to the handler
// registered for the scheme. The handler may keep respond and call it later; once every copy is
// gone unanswered, the shared PendingRequest sends 500.
static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto* sd = static_cast<SchemeData*>(data);
    auto* impl = sd->impl;
    SchemeRequest r;
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto it = impl->labels_by_view.find(view);
    r.label = it == impl->labels_by_view.end() ? std::string() : it->second;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    r.method = method ? method : "GET";
    r.uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    r.path = path ? path : "";
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
        soup_message_headers_foreach(h, header_to_map, &r.headers);
    bool too_large = false;
    r.body = read_body(request, too_large);
    auto pending = std::make_shared<PendingRequest>(request);
    if (too_large) {
        pending->finish({ 413, "text/plain", "request body too large", {} });
        return;
    }
    r.respond = [pending](Response resp) { pending->finish(std::move(resp)); };
    auto handler = impl->schemes.find(sd->scheme);
    if (handler == impl->schemes.end()) {
        pending->finish({ 404, "text/plain", "not found", {} });
        return;
    }
    handler->second(std::move(r));
}

// Gives the automation session the existing main view instead of a new one, or null while no main
// window is open.
static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data)
{
    auto* impl = static_cast<Shell::Impl*>(data);
    return impl->view_of("main");
}

static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// The web process measures its own memory on every poll, which stalls its main thread for
// 40-80 ms with the address space it maps (reading its smaps alone takes 17-38 ms): every
// 30 s by default, a visible hitch in a scrolling list.
// Its limits stay as they are, far above what a window here uses; it only looks less often.
constexpr double MEMORY_POLL_SECONDS = 300.0;

static WebKitWebContext* new_web_context()
{
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, MEMORY_POLL_SECONDS);
    // The settings can be given only at construction, and the context keeps its own copy, so they
    // are freed right after.
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    return context;
}

Result<void, std::string> Shell::init(int* argc, char*** argv, bool automation)
{
    if (!gtk_init_check(argc, argv))
        return err(std::string("cannot open the display"));
    // The web process takes its painting from the environment it starts with.
    prefer_cpu_painting_on_software_gl();
    m = new Impl;
    m->automation = automation;
    m->context = new_web_context();
    if (automation) {
        webkit_web_context_set_automation_allowed(m->context, TRUE);
        // The session exists only once this signal comes, so the create-web-view handler is
        // connected from there.
        g_signal_connect(m->context, "automation-started", G_CALLBACK(on_automation_started), m);
    }
    return {};
}

// The handler is looked up by scheme name at each request, so SchemeData carries the name and not
// the handler. Marking the scheme secure lets its pages use features WebKit keeps for secure
// origins; cors also allows cross-origin requests to it.
void Shell::register_scheme(const std::string& scheme, SchemeHandler handler, bool cors)
{
    m->schemes[scheme] = std::move(handler);
    auto* data = new SchemeData { m, scheme };
    webkit_web_context_register_uri_scheme(m->context, scheme.c_str(), on_scheme_request, data, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(m->context);
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    if (cors)
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
}

void Shell::set_bootstrap_script(std::function<std::string(std::string_view)> make) { m->bootstrap = std::move(make); }

void Shell::on_page_loaded(std::function<void(std::string)> cb) { m->page_loaded = std::move(cb); }
void Shell::on_close_requested(std::function<bool(std::string)> cb) { m->close_requested = std::move(cb); }
void Shell::on_window_state(std::function<void(std::string, bool, bool)> cb) { m->window_state = std::move(cb); }
void Shell::on_page_event(std::function<void(std::string, bool)> cb) { m->page_event = std::move(cb); }
void Shell::on_moved(std::function<void(std::string, int, int)> cb) { m->moved = std::move(cb); }
void Shell::on_files_dropped(std::function<void(std::string, std::vector<std::string>)> cb) { m->dropped = std::move(cb); }
void Shell::on_destroyed(std::function<void(std::string)> cb) { m->destroyed = std::move(cb); }

namespace {
// GDK reports logical pixels; multiplying by the scale gives physical ones: a 1920 x 1040 work
// area at scale 2 becomes 3840 x 2080.
Shell::MonitorArea area_of(GdkMonitor* mon)
{
    GdkRectangle r;
    gdk_monitor_get_workarea(mon, &r);
    int s = gdk_monitor_get_scale_factor(mon);
    return { r.x * s, r.y * s, r.width * s, r.height * s, static_cast<double>(s) };
}
} // namespace

// Position and size are returned in physical pixels; an unknown label gives nothing.
std::optional<Shell::Geometry> Shell::geometry(std::string_view label)
{
    return m->on_main([&]() -> std::optional<Geometry> {
        auto it = m->windows.find(std::string(label));
        if (it == m->windows.end())
            return std::nullopt;
        GtkWidget* w = it->second.window;
        Geometry g;
        int s = gtk_widget_get_scale_factor(w);
        gtk_window_get_position(GTK_WINDOW(w), &g.x, &g.y);
        gtk_window_get_size(GTK_WINDOW(w), &g.width, &g.height);
        g.x *= s;
        g.y *= s;
        g.width *= s;
        g.height *= s;
        g.scale = s;
        g.visible = gtk_widget_get_visible(w);
        GdkWindow* gw = gtk_widget_get_window(w);
        g.minimized = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
        g.maximized = gtk_window_is_maximized(GTK_WINDOW(w));
        g.active = gtk_window_is_active(GTK_WINDOW(w));
        return g;
    });
}

std::optional<Shell::MonitorArea> Shell::monitor_of(std::string_view label)
{
    return m->on_main([&]() -> std::optional<MonitorArea> {
        auto it = m->windows.find(std::string(label));
        if (it == m->windows.end())
            return std::nullopt;
        GdkWindow* gw = gtk_widget_get_window(it->second.window);
        GdkDisplay* d = gdk_display_get_default();
        // A window not yet realized has no monitor of its own, so the primary one stands in.
        GdkMonitor* mon = gw ? gdk_display_get_monitor_at_window(d, gw) : gdk_display_get_primary_monitor(d);
        if (!mon)
            return std::nullopt;
        return area_of(mon);
    });
}

std::optional<Shell::MonitorArea> Shell::primary_monitor()
{
    return m->on_main([&]() -> std::optional<MonitorArea> {
        GdkDisplay* d = gdk_display_get_default();
        GdkMonitor* mon = d ? gdk_display_get_primary_monitor(d) : nullptr;
        // Not every display marks a monitor as primary; the first one is used then.
        if (!mon && d && gdk_display_get_n_monitors(d) > 0)
            mon = gdk_display_get_monitor(d, 0);
        if (!mon)
            return std::nullopt;
        return area_of(mon);
    });
}

bool Shell::move_to(std::string_view label, int x, int y)
{
    return m->on_main([&] {
        auto it = m->windows.find(std::string(label));
        if (it == m->windows.end())
            return false;
        int s = gtk_widget_get_scale_factor(it->second.window);
        // Turns physical pixels back into GTK's logical ones, the reverse of geometry(); the
        // division drops the remainder, so 201 at scale 2 becomes 100.
        gtk_window_move(GTK_WINDOW(it->second.window), x / s, y / s);
        return true;
    });
}

bool Shell::focus(std::string_view label)
{
    return m->on_main([&] {
        auto it = m->windows.find(std::string(label));
        if (it == m->windows.end())
            return false;
        gtk_window_present(GTK_WINDOW(it->second.window));
        return true;
    });
}

bool Shell::unminimize(std::string_view label)
{
    return m->on_main([&] {
        auto it = m->windows.find(std::string(label));
        if (it == m->windows.end())
            return false;
        gtk_window_deiconify(GTK_WINDOW(it->second.window));
        return true;
    });
}

// Makes the window transient for the main one, so window managers keep it above, and asks for it
// to be left out of the taskbar. Both windows must already exist.
bool Shell::set_owned_by_main(std::string_view label)
{
    return m->on_main([&] {
        auto it = m->windows.find(std::string(label));
        auto main = m->windows.find("main");
        if (it == m->windows.end() || main == m->windows.end())
            return false;
        gtk_window_set_transient_for(GTK_WINDOW(it->second.window), GTK_WINDOW(main->second.window));
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(it->second.window), TRUE);
        return true;
    });
}

// nullopt removes the override and returns to the system's setting. The lambda returns a dummy 0
// because on_main passes fn's result into a promise, which does not work for void.
void Shell::prefer_dark(std::optional<bool> dark)
{
    m->on_main([&] {
        GtkSettings* st = gtk_settings_get_default();
        if (!st)
            return 0;
        if (dark)
            g_object_set(st, "gtk-application-prefer-dark-theme", *dark ? TRUE : FALSE, nullptr);
        else
            gtk_settings_reset_property(st, "gtk-application-prefer-dark-theme");
        return 0;
    });
}

std::optional<bool> Shell::prefers_dark()
{
    return m->on_main([&]() -> std::optional<bool> {
        GtkSettings* st = gtk_settings_get_default();
        if (!st)
            return std::nullopt;
        gboolean dark = FALSE;
        g_object_get(st, "gtk-application-prefer-dark-theme", &dark, nullptr);
        return dark != FALSE;
    });
}

// The pair is maximized, then active. On another thread the lambda is posted and the call waits;
// the reference captures hold because of that wait.
std::optional<std::pair<bool, bool>> Shell::window_flags(std::string_view label)
{
    auto ask = [this, l = std::string(label)]() -> std::optional<std::pair<bool, bool>> {
        auto it = m->windows.find(l);
        if (it == m->windows.end())
            return std::nullopt;
        auto* w = GTK_WINDOW(it->second.window);
        return std::make_pair(static_cast<bool>(gtk_window_is_maximized(w)), static_cast<bool>(gtk_window_is_active(w)));
    };
    if (g_main_context_is_owner(g_main_context_default()))
        return ask();
    std::promise<std::optional<std::pair<bool, bool>>> done;
    auto result = done.get_future();
    post([&] { done.set_value(ask()); });
    return result.get();
}

namespace {

// One per window, shared by its signal handlers and freed in on_destroy. The drag fields form a
// small state: paths arriving during a drag set drag_entered, a drop without paths sets dropping
// until they arrive, and drop_done then blocks late data until the next motion.
struct WindowData {
    Shell::Impl* impl;
    std::string label;
    // The files being dragged over the window, known once WebKit has read the drag's data.
    std::vector<std::string> drag_paths;
    bool drag_entered = false;
    bool dropping = false;
    bool drop_done = false; // the data WebKit reads after a drop belongs to that drop
    int drag_x = 0, drag_y = 0;
    guint leave_timer = 0;
};

// page_event hears every start and finish, reloads included, while page_loaded hears just the
// first finish.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* wd = static_cast<WindowData*>(data);
    if ((event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED) && wd->impl->page_event)
        wd->impl->page_event(wd->label, event == WEBKIT_LOAD_STARTED);
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    auto it = wd->impl->windows.find(wd->label);
    if (it == wd->impl->windows.end() || it->second.loaded)
        return;
    it->second.loaded = true;
    if (wd->impl->page_loaded)
        wd->impl->page_loaded(wd->label);
}

// Signals can come when the window is not in the map, before create_window_here adds it or after
// on_destroy removed it; those are dropped.
void report_state(WindowData* wd)
{
    auto it = wd->impl->windows.find(wd->label);
    if (it == wd->impl->windows.end() || !wd->impl->window_state)
        return;
    auto* w = GTK_WINDOW(it->second.window);
    wd->impl->window_state(wd->label, gtk_window_is_maximized(w), gtk_window_is_active(w));
}

void on_state_notify(GObject*, GParamSpec*, gpointer data) { report_state(static_cast<WindowData*>(data)); }

// TRUE stops GTK's default handler, which would destroy the window; FALSE lets it run, and
// on_destroy follows.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* wd = static_cast<WindowData*>(data);
    if (wd->impl->close_requested && !wd->impl->close_requested(wd->label))
        return TRUE; // kept open
    return FALSE;
}

gboolean on_configure(GtkWidget* w, GdkEventConfigure*, gpointer data)
{
    auto* wd = static_cast<WindowData*>(data);
    if (wd->impl->moved) {
        int x = 0, y = 0;
        // GTK gives the position in logical pixels; the callback gets physical ones, like
        // geometry().
        gtk_window_get_position(GTK_WINDOW(w), &x, &y);
        int s = gtk_widget_get_scale_factor(w);
        wd->impl->moved(wd->label, x * s, y * s);
    }
    return FALSE;
}

// Tells the page about files dragged over the window ("zb://drag-files": enter, over,
// leave, drop), with the pointer in physical pixels, when the page listens for it.
void report_drag(WindowData* wd, const char* kind)
{
    const std::string event = "zb://drag-files";
    {
        // The lock covers just the listener check and is released before WebKit is called.
        std::lock_guard lock(wd->impl->mutex);
        auto it = wd->impl->listeners.find(wd->label);
        if (it == wd->impl->listeners.end())
            return;
        bool any = false;
        for (const auto& l : it->second)
            any = any || l.event == event;
        if (!any)
            return;
    }
    WebKitWebView* view = wd->impl->view_of(wd->label);
    if (!view)
        return;
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
    Json payload = { { "kind", kind }, { "paths", wd->drag_paths }, { "x", wd->drag_x * scale }, { "y", wd->drag_y * scale } };
    // json_write quotes the event, payload and label as script literals, so quotes or backslashes
    // in a path cannot break the script. The leading && tests make it a no-op in a page without
    // the dispatcher.
    std::string script = "window.__zbShell&&window.__zbShell.dispatch&&window.__zbShell.dispatch(" + json_write(Json(event)) + ","
        + json_write(payload) + "," + json_write(Json(wd->label)) + ")";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void end_drag(WindowData* wd)
{
    wd->drag_paths.clear();
    wd->drag_entered = false;
    wd->dropping = false;
}

void finish_drop(WindowData* wd)
{
    // Reported first, while drag_paths still holds the files; the move then hands them to the
    // callback.
    report_drag(wd, "drop");
    auto paths = std::move(wd->drag_paths);
    end_drag(wd);
    // Without this flag, a further read of the same data would begin a new enter.
    wd->drop_done = true;
    if (wd->impl->dropped && !paths.empty())
        wd->impl->dropped(wd->label, std::move(paths));
}

// WebKit reads the drag's data while the pointer moves over the page, and again (or
// only then) at the drop; the paths come with it. WebKit's own handling goes on.
void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* sel, guint, guint, gpointer data)
{
    auto* wd = static_cast<WindowData*>(data);
    if (!sel)
        return;
    gchar** uris = gtk_selection_data_get_uris(sel);
    if (!uris)
        return;
    std::vector<std::string> paths;
    for (gchar** u = uris; *u; ++u) {
        // Null for URIs that are not local files, so dragging a web link reports nothing.
        if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    if (paths.empty() || wd->drop_done)
        return;
    wd->drag_paths = std::move(paths);
    // The drop came before its data, so this read completes it, even if no enter was ever
    // reported.
    if (wd->dropping)
        return finish_drop(wd);
    if (!wd->drag_entered) {
        wd->drag_entered = true;
        report_drag(wd, "enter");
    }
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data)
{
    auto* wd = static_cast<WindowData*>(data);
    // Motion after a leave means the pointer is still here, so the pending leave is cancelled.
    if (wd->leave_timer) {
        g_source_remove(wd->leave_timer);
        wd->leave_timer = 0;
    }
    wd->dropping = false;
    wd->drop_done = false;
    bool moved = x != wd->drag_x || y != wd->drag_y;
    wd->drag_x = x;
    wd->drag_y = y;
    // over is sent only between enter and leave, and only when the position changed; x and y are
    // stored regardless, so the enter carries the latest position.
    if (wd->drag_entered && moved)
        report_drag(wd, "over");
    return FALSE;
}

gboolean drag_left(gpointer data)
{
    auto* wd = static_cast<WindowData*>(data);
    // Cleared first: returning G_SOURCE_REMOVE destroys the timer, and a kept id would later be
    // removed a second time.
    wd->leave_timer = 0;
    if (wd->drag_entered)
        report_drag(wd, "leave");
    end_drag(wd);
    return G_SOURCE_REMOVE;
}

// GTK sends a leave right before every drop: the leave waits a moment so that a drop
// that follows can take its place.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data)
{
    auto* wd = static_cast<WindowData*>(data);
    // While a drop waits for its data, a leave must not start the timer, since drag_left would
    // clear dropping.
    if (!wd->leave_timer && !wd->dropping)
        wd->leave_timer = g_timeout_add(100, drag_left, wd);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data)
{
    auto* wd = static_cast<WindowData*>(data);
    if (wd->leave_timer) {
        g_source_remove(wd->leave_timer);
        wd->leave_timer = 0;
    }
    wd->drag_x = x;
    wd->drag_y = y;
    // With paths already known the drop is reported now, otherwise by on_drag_data. FALSE below
    // lets WebKit handle the drop as well.
    if (wd->drag_paths.empty())
        wd->dropping = true; // the data is still on its way
    else
        finish_drop(wd);
    return FALSE;
}

// Ends a window's bookkeeping. destroyed is called while the window is still in the maps and its
// label still listed. Losing the main window asks for exit, which exit_requested can refuse. wd is
// freed last, after its timer is removed, since drag_left would use it.
void on_destroy(GtkWidget*, gpointer data)
{
    auto* wd = static_cast<WindowData*>(data);
    auto* impl = wd->impl;
    if (impl->destroyed)
        impl->destroyed(wd->label);
    auto it = impl->windows.find(wd->label);
    if (it != impl->windows.end()) {
        impl->labels_by_view.erase(it->second.view);
        impl->windows.erase(it);
    }
    {
        std::lock_guard lock(impl->mutex);
        impl->open_labels.erase(wd->label);
        impl->listeners.erase(wd->label);
    }
    if (wd->label == "main")
        impl->request_exit(std::nullopt);
    if (wd->leave_timer)
        g_source_remove(wd->leave_timer);
    delete wd;
}

// Pages stay on the application's own origin; links elsewhere are refused here
// and opened by the commands that are meant for them.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    // Windows are opened by create_window alone; page requests for new ones are dropped.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        // The slash after localhost matters: without it a longer host name starting with localhost
        // would match too.
        if (!g_str_has_prefix(uri, "zolva://localhost/") && !g_str_has_prefix(uri, "about:")) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

} // namespace

Result<void, std::string> Shell::create_window(const WindowSpec& spec)
{
    return m->on_main([&] { return create_window_here(spec); });
}

// Main thread only. The label is the key to everything else, so a second window with the same one
// is refused before any widget is made.
Result<void, std::string> Shell::create_window_here(const WindowSpec& spec)
{
    if (m->windows.contains(spec.label))
        return err("a window labelled " + spec.label + " exists");
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), spec.width, spec.height);
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry g {};
        g.min_width = spec.min_width;
        g.min_height = spec.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(win), spec.resizable);
    gtk_window_set_decorated(GTK_WINDOW(win), spec.decorations);
    if (spec.centred)
        gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    if (m->bootstrap) {
        std::string src = m->bootstrap(spec.label);
        // Runs in the top frame before the page's own scripts, so they can rely on what it sets
        // up.
        WebKitUserScript* script = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
    }
    bool automated = m->automation;
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m->context, "user-content-manager", ucm,
        "is-controlled-by-automation", automated, nullptr));
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

    auto* wd = new WindowData { m, spec.label };
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), wd);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), wd);
    g_signal_connect(win, "notify::is-maximized", G_CALLBACK(on_state_notify), wd);
    g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), wd);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), wd);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), wd);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), wd);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), wd);
    g_signal_connect(win, "notify::is-active", G_CALLBACK(on_state_notify), wd);
    g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), wd);

    // Registered before the load below starts, so the first scheme request already finds its
    // label.
    m->windows[spec.label] = Window { win, view, false };
    m->labels_by_view[view] = spec.label;
    {
        std::lock_guard lock(m->mutex);
        m->open_labels.insert(spec.label);
    }
    gtk_widget_show(GTK_WIDGET(view));
    if (spec.visible)
        gtk_widget_show_all(win);
    webkit_web_view_load_uri(view, spec.url.c_str());
    return {};
}

void Shell::run() { gtk_main(); }

// May be called from another thread; exit_requested still has the last word.
void Shell::quit(int code)
{
    post([this, code] { m->request_exit(code); });
}

void Shell::on_exit_requested(std::function<bool(std::optional<int>)> decide) { m->exit_requested = std::move(decide); }

int Shell::exit_code() const { return m ? m->exit_code.load() : 0; }

// Called on the main thread, the job runs at once, before post returns; from another thread it is
// queued for the running loop, and post does not wait.
void Shell::post(std::function<void()> job) { g_main_context_invoke(nullptr, run_posted, new Posted { std::move(job) }); }

void Shell::eval_script(std::string label, std::string script)
{
    // The label is looked up when the job runs, so a window closed meanwhile is skipped.
    post([this, label = std::move(label), script = std::move(script)] {
        if (WebKitWebView* v = m->view_of(label))
            webkit_web_view_evaluate_javascript(v, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

std::vector<std::string> Shell::labels()
{
    // Reads open_labels, not windows, so the caller need not wait for the main loop.
    std::lock_guard lock(m->mutex);
    return { m->open_labels.begin(), m->open_labels.end() };
}

bool Shell::has_window(std::string_view label)
{
    std::lock_guard lock(m->mutex);
    return m->open_labels.contains(std::string(label));
}

void Shell::show(std::string label)
{
    m->on_main([&] {
        auto it = m->windows.find(label);
        if (it == m->windows.end())
            return false;
        gtk_widget_show_all(it->second.window);
        return true;
    });
}

void Shell::close(std::string label)
{
    post([this, label] {
        auto it = m->windows.find(label);
        // gtk_window_close sends a delete-event, so on_delete can still keep the window open.
        if (it != m->windows.end())
            gtk_window_close(GTK_WINDOW(it->second.window));
    });
}

void Shell::minimize(std::string label)
{
    post([this, label] {
        auto it = m->windows.find(label);
        if (it != m->windows.end())
            gtk_window_iconify(GTK_WINDOW(it->second.window));
    });
}

void Shell::toggle_maximize(std::string label)
{
    post([this, label] {
        auto it = m->windows.find(label);
        if (it == m->windows.end())
            return;
        auto* w = GTK_WINDOW(it->second.window);
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
    });
}

void Shell::set_title(std::string label, std::string title)
{
    post([this, label, title] {
        auto it = m->windows.find(label);
        if (it != m->windows.end())
            gtk_window_set_title(GTK_WINDOW(it->second.window), title.c_str());
    });
}

void Shell::set_background(std::string label, std::string rgba)
{
    post([this, label, rgba] {
        GdkRGBA c;
        // A colour text that GDK cannot parse leaves the background unchanged.
        if (WebKitWebView* v = m->view_of(label); v && gdk_rgba_parse(&c, rgba.c_str()))
            webkit_web_view_set_background_color(v, &c);
    });
}

// Ids count up from 1 across all windows, not per label. A listener stays until unlisten or the
// window's destruction; loading another page does not remove it.
int Shell::listen(std::string_view label, std::string_view event)
{
    std::lock_guard lock(m->mutex);
    int id = m->next_listener++;
    m->listeners[std::string(label)].push_back({ std::string(event), id });
    return id;
}

void Shell::unlisten(std::string_view label, std::string_view event, int id)
{
    std::lock_guard lock(m->mutex);
    auto& list = m->listeners[std::string(label)];
    // Both id and event must match; an unknown id removes nothing.
    std::erase_if(list, [&](const Listener& l) { return l.id == id && l.event == event; });
}

bool Shell::listens(std::string_view label, std::string_view event)
{
    std::lock_guard lock(m->mutex);
    auto it = m->listeners.find(std::string(label));
    if (it == m->listeners.end())
        return false;
    for (const auto& l : it->second)
        if (l.event == event)
            return true;
    return false;
}

// Opens the dialog on the main thread and blocks the caller until it closes. An empty optional
// means it was cancelled or the choice has no local path; an unknown owner label gives a dialog
// without a parent.
Result<std::optional<std::string>, std::string> Shell::pick_folder(std::string_view owner_label)
{
    std::promise<std::optional<std::string>> done;
    auto result = done.get_future();
    post([this, label = std::string(owner_label), &done] {
        GtkWindow* parent = nullptr;
        if (auto it = m->windows.find(label); it != m->windows.end())
            parent = GTK_WINDOW(it->second.window);
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            nullptr, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        std::optional<std::string> chosen;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
            if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
                chosen = f;
                g_free(f);
            }
        }
        g_object_unref(chooser);
        done.set_value(chosen);
    });
    return result.get();
}

Result<void, std::string> Shell::open_uri(std::string_view uri)
{
    GError* error = nullptr;
    // A string_view need not end in a null byte, which GIO's C function needs.
    std::string u(uri);
    if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) {
        std::string why = error ? error->message : "cannot open";
        if (error)
            g_error_free(error);
        return err(why);
    }
    return {};
}

} // namespace platform::desktop
