/*
 * Connects the web pages to the native shell in both directions. A command request passes the
 * access check, then has its body parsed; names starting with "plugin:" run here on the Shell, and
 * the others go to the router, whose answer returns through a callback. Events travel the other
 * way: DesktopHandle builds a script that calls dispatch on the page's __zbShell object. That
 * object comes from bootstrap_script, which must have run in the page before an event can arrive.
 */
#include "app/lib/Desktop.h"

#include <cstdio>
#include <cstdlib>
#include <gio/gio.h>

#include "app/config/AssetTable.h"
#include "app/ipc/Runtime.h"

namespace app::lib {

using platform::desktop::Response;
using platform::desktop::SchemeRequest;
using platform::desktop::Shell;

namespace {

// A JSON string also serves as a script literal, so a quote in the text cannot end it early: a"b
// is written as "a\"b".
std::string js_string(std::string_view s) { return platform::json_write(platform::Json(std::string(s))); }

void deliver(std::string_view label, std::string_view event, const platform::Json& payload, bool this_window_only)
{
    // An event for a missing window, or one that does not listen for it, is dropped silently;
    // emit_to and emit_to_window report success either way.
    auto& shell = Shell::instance();
    if (!shell.has_window(label) || !shell.listens(label, event))
        return;
    // The && chain makes the script do nothing in a page where __zbShell is missing or its
    // dispatch is still null. The third argument is the window's label when only its own listeners
    // may hear the event, and null otherwise, as in dispatch("saved",{"n":1},null).
    std::string script = "window.__zbShell&&window.__zbShell.dispatch&&window.__zbShell.dispatch(" + js_string(event) + ","
        + platform::json_write(payload) + "," + (this_window_only ? js_string(label) : std::string("null")) + ")";
    shell.eval_script(std::string(label), std::move(script));
}

Response cors(Response r)
{
    // Pages and the command channel have different origins, so a page could not read the reply
    // without the allow header. no-store keeps an answer from being reused for a later call.
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(config::kPageOrigin));
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

Response text(int status, std::string body) { return cors({ status, "text/plain; charset=utf-8", std::move(body), {} }); }

Response answer_response(const ipc::Answer& a)
{
    // Both kinds of rejection use status 400 and differ by content type: an IpcError goes out as
    // JSON, a bare string as plain text.
    if (a.ok())
        return cors({ 200, "application/json", a.value().written(), {} });
    const auto& rej = a.error();
    if (const auto* e = std::get_if<ipc::IpcError>(&rej.value))
        return cors({ 400, "application/json", platform::json_write(ipc::ipc_error_value(*e)), {} });
    return text(400, std::get<std::string>(rej.value));
}

// Shell operations a page may call; the access table has already decided.
Response shell_operation(std::string_view name, const platform::Json& args, const std::string& label, DesktopHandle& app)
{
    auto& shell = Shell::instance();
    auto str = [&](const char* key) -> std::string {
        return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : "";
    };
    if (name == "plugin:event|listen")
        return cors({ 200, "application/json", std::to_string(shell.listen(label, str("event"))), {} });
    if (name == "plugin:event|unlisten") {
        int id = args.is_object() && args.contains("eventId") && args["eventId"].is_number_integer() ? args["eventId"].get<int>() : 0;
        shell.unlisten(label, str("event"), id);
        return cors({ 200, "application/json", "null", {} });
    }
    if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
        platform::Json payload = args.is_object() && args.contains("payload") ? args["payload"] : platform::Json(nullptr);
        if (name == "plugin:event|emit_to")
            (void)app.emit_to_window(str("target"), str("event"), payload);
        else
            for (const auto& l : shell.labels())
                (void)app.emit_to(l, str("event"), payload);
        return cors({ 200, "application/json", "null", {} });
    }
    if (name == "plugin:window|close")
        shell.close(label);
    else if (name == "plugin:window|minimize")
        shell.minimize(label);
    else if (name == "plugin:window|toggle_maximize" || name == "plugin:window|internal_toggle_maximize")
        shell.toggle_maximize(label);
    else if (name == "plugin:window|set_title")
        shell.set_title(label, str("value"));
    else if (name == "plugin:window|start_dragging") {
        // The system title bar does the dragging on Linux.
    } else {
        // Skips the 7 characters of "plugin:" and stops before the bar. In "plugin:fs|read" the
        // bar is at index 9, so 2 characters are taken and the reply names "fs". Without a bar the
        // whole rest is taken.
        auto plugin = name.substr(7, name.find('|') == std::string_view::npos ? std::string_view::npos : name.find('|') - 7);
        return text(400, "plugin " + std::string(plugin) + " not found");
    }
    return cors({ 200, "application/json", "null", {} });
}

} // namespace

platform::Result<void, std::string> DesktopHandle::emit_to(
    std::string_view label, std::string_view event, const platform::Json& payload)
{
    deliver(label, event, payload, false);
    return {};
}

platform::Result<void, std::string> DesktopHandle::emit_to_window(
    std::string_view label, std::string_view event, const platform::Json& payload)
{
    deliver(label, event, payload, true);
    return {};
}

std::optional<ipc::AppHandle::WindowFlags> DesktopHandle::window_flags(std::string_view label)
{
    auto f = Shell::instance().window_flags(label);
    if (!f)
        return std::nullopt;
    return WindowFlags { f->first, f->second };
}

void DesktopHandle::eval_script(std::string_view label, std::string script)
{
    Shell::instance().eval_script(std::string(label), std::move(script));
}

void DesktopHandle::run_on_main(std::function<void()> job) { Shell::instance().post(std::move(job)); }
void DesktopHandle::exit(int code) { Shell::instance().quit(code); }
std::vector<std::string> DesktopHandle::window_labels() { return Shell::instance().labels(); }
void DesktopHandle::show_main_window()
{
    auto& shell = Shell::instance();
    shell.show("main");
    shell.unminimize("main");
    shell.focus("main");
}

platform::Result<std::optional<std::string>, std::string> DesktopHandle::pick_folder(std::string_view owner)
{
    return Shell::instance().pick_folder(owner);
}

platform::Result<void, std::string> DesktopHandle::open_with_system(std::string_view path_or_uri)
{
    std::string uri(path_or_uri);
    if (!uri.empty() && uri[0] == '/') {
        GFile* f = g_file_new_for_path(uri.c_str());
        char* u = g_file_get_uri(f);
        uri = u;
        g_free(u);
        g_object_unref(f);
    }
    return Shell::instance().open_uri(uri);
}

platform::Result<void, std::string> DesktopHandle::reveal(std::string_view path)
{
    std::string p(path);
    if (!std::filesystem::exists(p))
        return platform::err(p + ": no such file or folder");
    GFile* f = g_file_new_for_path(p.c_str());
    char* uri = g_file_get_uri(f);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    bool shown = false;
    if (bus) {
        const char* uris[] = { uri, nullptr };
        // The ^as part reads uris up to its null end mark. The call blocks for at most 5000 ms,
        // and a failure shows only as a null reply, since no error pointer is passed.
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            shown = true;
            g_variant_unref(reply);
        }
        g_object_unref(bus);
    }
    if (error)
        g_error_free(error);
    g_free(uri);
    GFile* parent = g_file_get_parent(f);
    g_object_unref(f);
    if (shown) {
        if (parent)
            g_object_unref(parent);
        return {};
    }
    // No file manager on the bus: open the containing folder instead.
    char* parent_path = parent ? g_file_get_path(parent) : nullptr;
    std::string folder = parent_path ? parent_path : p;
    g_free(parent_path);
    if (parent)
        g_object_unref(parent);
    return open_with_system(folder);
}

std::string bootstrap_script(std::string_view label)
{
    // Only the __zbShell property is locked. The object in it stays writable, so the page can put
    // its own function in place of the null dispatch. A second run of the script keeps the first
    // object.
    return "(function(){if(window.__zbShell)return;Object.defineProperty(window,'__zbShell',{value:{label:" + js_string(label)
        + ",os:'linux',dispatch:null},writable:false,configurable:false,enumerable:false});})();";
}

void handle_command_request(SchemeRequest req, const config::AppContext& ctx, ipc::Router& router, DesktopHandle& app)
{
    // A preflight runs no command, so it is answered before the access check. The request headers
    // a page sends must be listed here, or the web engine holds back the POST.
    if (req.method == "OPTIONS") {
        Response r = cors({ 204, "", "", {} });
        r.headers.emplace_back("Access-Control-Allow-Methods", "POST");
        r.headers.emplace_back("Access-Control-Allow-Headers", "content-type, x-zb-book");
        req.respond(std::move(r));
        return;
    }
    std::string name = req.path;
    if (name.starts_with('/'))
        name.erase(0, 1);
    // Decoded before the check, so the access table and the dispatch below see the same name.
    name = config::percent_decode_lossy(name);
    // Only the application's own pages may call, and only from a known window.
    auto origin = req.headers.find("origin");
    bool own_page = !req.label.empty() && req.method == "POST" && origin != req.headers.end()
        && origin->second == config::kPageOrigin;
    if (auto allowed = config::check_access(*ctx.permissions, name, req.label, own_page); !allowed.ok()) {
        req.respond(text(400, allowed.error()));
        return;
    }
    platform::Json args = platform::Json::object();
    auto ctype = req.headers.find("content-type");
    // Raw bytes are recognised by the headers alone and skip the JSON parser. An empty body leaves
    // args as an empty object.
    bool bytes = req.headers.contains("x-zb-book")
        || (ctype != req.headers.end() && ctype->second.starts_with("application/octet-stream"));
    if (!bytes && !req.body.empty()) {
        auto parsed = platform::json_read_strict(req.body);
        if (!parsed.ok()) {
            req.respond(text(400, "command " + name + " has arguments that are not JSON: " + parsed.error().message));
            return;
        }
        args = std::move(parsed).value();
    }
    if (name.starts_with("plugin:")) {
        req.respond(shell_operation(name, args, req.label, app));
        return;
    }
    ipc::IpcCall call;
    call.call.command = name;
    call.call.label = req.label;
    call.call.app = &app;
    if (bytes) {
        call.call.arguments = ipc::Bytes { std::move(req.body) };
        if (auto b = req.headers.find("x-zb-book"); b != req.headers.end())
            call.call.book_header = b->second;
    } else {
        call.call.arguments = std::move(args);
    }
    // The callback holds its own copy of respond, so it stays usable after req is gone. This one
    // answers when the router knows no such command.
    auto respond = req.respond;
    call.respond = [respond](ipc::Answer a) { respond(answer_response(a)); };
    if (!router.dispatch_command(std::move(call)))
        respond(text(400, "Command " + name + " not found"));
}

void handle_page_request(SchemeRequest req, const config::AppContext& ctx)
{
    auto served = config::serve_asset(ctx.assets, req.path, ctx.config.production_policy);
    if (!served) {
        req.respond({ 404, "text/plain", "not found", {} });
        return;
    }
    Response r { 200, served->content_type, std::move(served->bytes), {} };
    // The policy header goes out only with an asset that carries one.
    if (served->policy)
        r.headers.emplace_back("Content-Security-Policy", *served->policy);
    req.respond(std::move(r));
}

} // namespace app::lib
