/*
 * Starts the application, runs it and ends the process. It builds the configuration, hands its
 * arguments to an instance that is already running if there is one, then initialises the shell and
 * registers commands, schemes and event handlers before the first window is created. Set-up
 * follows and stores the AppState that the background services need, so it must come before them.
 * The handlers share the application handle, the router and the window objects through static
 * storage, and the exit steps run once the shell's loop has returned.
 */
#include <chrono>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <csignal>
#include <glib-unix.h>
#include <glib.h>
#include <thread>
#include <unistd.h>

#include "app/caption/Caption.h"
#include "app/covers/CoverScheme.h"
#include "app/covers/LibraryCovers.h"
#include "app/library/ImportMetadata.h"
#include "app/library/ImportWorker.h"
#include "app/library/Open.h"
#include "app/library/StartImport.h"
#include "app/library/Startup.h"
#include "app/commands/AppCommands.h"
#include "app/config/AppContext.h"
#include "app/ipc/Runtime.h"
#include "app/lib/Desktop.h"
#include "app/lib/Features.h"
#include "app/lib/GtkWindows.h"
#include "app/lib/RunEvents.h"
#include "app/lib/Services.h"
#include "app/updates/LinuxPlatform.h"
#include "app/zerez/commands/SortLanguage.h"
#include "app/lib/WindowEvents.h"
#include "app/lib/Setup.h"
#include "platform/SingleInstance.h"
#include "platform/Thread.h"

namespace app::lib {

using platform::desktop::Response;
using platform::desktop::SchemeRequest;
using platform::desktop::Shell;

namespace {

// Set by the SIGTERM handler and read by the session_ending check; being atomic, it needs no lock
// whichever thread asks.
std::atomic<bool> g_session_ending { false };
DesktopHandle g_app;

// The thread is detached, so nobody can join it, and the body must own what it uses or refer to
// objects that outlive it. Callers get no error to handle, since a failed start aborts the
// process.
void spawn_or_die(std::string name, std::function<void()> body)
{
    auto t = platform::Thread::spawn(name, platform::kBackgroundStack, std::move(body));
    if (!t.ok()) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", t.error().c_str());
        std::abort();
    }
    t->detach();
}

} // namespace

int run(int argc, char** argv)
{
    // The context is built on a thread of its own with a large stack.
    config::AppContext ctx;
    {
        // The lambda writes ctx by reference, which works because the join below completes before
        // anything reads it. The stack is 8 * 1024 * 1024 = 8388608 bytes.
        auto t = platform::Thread::spawn("generate-context", 8 * 1024 * 1024, [&] { ctx = config::generate_context({}); });
        if (!t.ok()) {
            std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", t.error().c_str());
            return 101;
        }
        t->join();
    }

    bool automation = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        // The switch is kept out of args, so it is not passed on to a running instance.
        if (std::strcmp(argv[i], "--automation") == 0)
            automation = true;
        else
            args.emplace_back(argv[i]);
    }
    // Only the exact value 1 counts. The variable can turn automation on but cannot turn off what
    // the command line asked for.
    if (const char* a = std::getenv("ZOLVABOOKS_AUTOMATION"); a && std::strcmp(a, "1") == 0)
        automation = true;

    auto env = platform::process_env();
    std::unique_ptr<platform::SingleInstance> single;
    if (auto folder = platform::user_runtime_folder(env); folder.ok()) {
        char cwd[4096] = {};
        // A working folder that cannot be read, or whose path does not fit the buffer, is handed
        // over as an empty text.
        if (!::getcwd(cwd, sizeof cwd))
            cwd[0] = 0;
        // The program name goes first, so a start with the single argument one.epub hands over two
        // entries, argv[0] and one.epub.
        platform::HandOver mine { { argv[0] }, cwd };
        mine.args.insert(mine.args.end(), args.begin(), args.end());
        // Tests run their own instance beside the user's.
        std::string name = std::getenv("ZOLVABOOKS_INSTANCE_NAME") ? std::getenv("ZOLVABOOKS_INSTANCE_NAME") : "zolvabooks";
        // The callback serves later starts that hand their arguments to this instance. The window
        // calls are posted to the shell as one piece of work and so keep their order, while the
        // import is called directly from the callback.
        auto got = platform::SingleInstance::acquire(*folder, name, mine, [](platform::HandOver h) {
            Shell::instance().post([] {
                auto& shell = Shell::instance();
                shell.show("main");
                shell.unminimize("main");
                shell.focus("main");
            });
            lib_open::import_opened_files(g_app, h.args, h.cwd);
        });
        // The other instance has the arguments now, so this process ends before it initialises the
        // shell.
        if (got.ok() && got->first == platform::SingleInstance::Role::HandedOver)
            return 0;
        // Failing to become the single instance is not fatal: the reason is printed and start-up
        // goes on without the guard.
        if (got.ok())
            single = std::move(got->second);
        else
            std::fprintf(stderr, "single instance: %s\n", got.error().c_str());
    } else {
        std::fprintf(stderr, "single instance: %s\n", folder.error().c_str());
    }

    auto& shell = Shell::instance();
    // The shell receives the addresses of argc and argv and could alter both; args was copied
    // before this point.
    if (auto ok = shell.init(&argc, &argv, automation); !ok.ok()) {
        std::fprintf(stderr, "error while building Zolva Dediv: %s\n", ok.error().c_str());
        return 101;
    }

    // Static references and objects can be named in lambdas that capture nothing, which is how
    // most handlers below reach them.
    static DesktopHandle& app = g_app;
    static ipc::Router router;
    commands::register_app_commands(router);
    caption::register_caption_commands(router);
    register_feature_commands(router);
    register_feature_states(app.states());

    shell.set_bootstrap_script(bootstrap_script);
    // ctx is a local of run, so it must be captured by reference here. It stays alive while
    // requests are served, because the process ends without leaving run once the loop has started.
    shell.register_scheme(std::string(config::kPageScheme), [&ctx](SchemeRequest r) { handle_page_request(std::move(r), ctx); }, true);
    shell.register_scheme("ipc", [&ctx](SchemeRequest r) { handle_command_request(std::move(r), ctx, router, app); }, true);
    shell.register_scheme("zobook", [](SchemeRequest r) {
        ipc::Runtime::shared().spawn_blocking([r = std::move(r)] { r.respond({ 404, "text/plain", "not found", {} }); });
    }, true);
    shell.register_scheme("zbcover", [](SchemeRequest r) {
        covers::SchemeCall call { r.label, r.method, r.path, std::nullopt };
        // The header is looked up by its lower-case name. Without it call.origin stays without a
        // value, which is not the same as an empty text.
        if (auto o = r.headers.find("origin"); o != r.headers.end())
            call.origin = o->second;
        // AppState is registered by setup, which runs after the window is created, so a cover
        // request can arrive before it exists. The root is then an empty path.
        auto* state = app.states().try_state<AppState>();
        auto root = state ? state->cache_dir : std::filesystem::path();
        auto respond = r.respond;
        covers::serve_cover_request(std::move(call), root, [respond](covers::CoverResponse c) {
            Response out { c.status, "", std::move(c.body), {} };
            for (auto& [k, v] : c.headers) {
                // The content type has a field of its own in the shell's response, so it is taken
                // out of the header list. The comparison is case-sensitive.
                if (k == "Content-Type")
                    out.content_type = v;
                else
                    out.headers.emplace_back(k, v);
            }
            respond(std::move(out));
        }, [](std::function<void()> work) { ipc::Runtime::shared().spawn_blocking(std::move(work)); });
    }, true);

    // Held by a shared pointer because start_features takes a share of it; the reference beside it
    // serves the handlers that only make calls.
    static auto windows_ptr = std::make_shared<GtkWindows>();
    static GtkWindows& windows = *windows_ptr;
    static WindowEvents window_events(windows, app, WindowServices {
        .stop_all_speech = {},
        .forget_device_page = {},
        .start_import = [](std::vector<std::string> paths) -> platform::Result<void, std::string> {
            std::vector<std::filesystem::path> files(paths.begin(), paths.end());
            auto r = lib_open::start_import(app, files);
            if (!r.ok())
                return platform::err(r.error().message);
            return {};
        },
        .device_jobs_running = {},
        .reader_session_count = {},
        .install_caption_strip = {},
        .spawn = [](std::function<void()> body) { spawn_or_die("", std::move(body)); },
        .sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); },
    });
    shell.on_page_event([](std::string label, bool started) { window_events.on_page_load(label, started); });
    shell.on_moved([](std::string label, int x, int y) { window_events.on_moved(label, x, y); });
    shell.on_files_dropped([](std::string label, std::vector<std::string> paths) {
        window_events.on_files_dropped(label, std::move(paths));
    });
    shell.on_close_requested([](std::string label) { return window_events.on_close_requested(label); });
    shell.on_destroyed([](std::string label) { window_events.on_destroyed(label); });

    static ExitServices exit_services;
    // Must come before the blocks below, since they wrap or replace entries of exit_services as
    // this call leaves them.
    add_update_exit_rules(app, exit_services);
    {
        // The earlier function is copied out before the field is replaced. Reading the field from
        // inside the new function would make it call itself without end.
        auto stop_jobs = exit_services.shutdown_library_work;
        exit_services.shutdown_library_work = [stop_jobs] {
            if (stop_jobs)
                stop_jobs();
            // The library is closed after the earlier stop function has returned. Both share the
            // one time limit that on_exit gives this step.
            lib_open::shutdown_library(app);
        };
    }
    {
        auto hooks = std::make_shared<lib_open::LibraryHooks>();
        hooks->cover_cache_clear = [] { covers::cover_cache_clear(); };
        hooks->metadata_reader = lib_open::scanned_file_metadata;
        // The sort language the front end last named reaches every library opened later.
        hooks->prepare_opened_library = zerez::commands::prepare_sort_language;
        hooks->cover_library = [](std::shared_ptr<library::LibraryPool> pool) {
            // A null pool is passed on as a null cover library, not wrapped in an object that
            // would hold no pool.
            covers::set_cover_library(pool ? std::make_shared<covers::LibraryCovers>(std::move(pool)) : nullptr);
        };
        // All hooks are filled in before they are registered, and registered before the import
        // pipeline is installed.
        app.states().try_manage(hooks);
        lib_open::install_import_pipeline(app);
    }
    // Either sign is enough. The flag is tested first, so logind is not asked once SIGTERM has
    // arrived.
    exit_services.session_ending = [] { return g_session_ending.load() || updates::logind_preparing_for_shutdown(); };
    exit_services.spawn = [](std::function<void()> body) { spawn_or_die("", std::move(body)); };
    shell.on_exit_requested([](std::optional<int> code) { return on_exit_requested(exit_services, code) == ExitDecision::Allow; });
    // The user session ending arrives as SIGTERM.
    g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean {
        // GLib runs this from the main loop and not inside the signal handler, so ordinary calls
        // are allowed. The flag is set before quit so that an exit check which follows already
        // sees the session ending.
        g_session_ending = true;
        Shell::instance().quit(0);
        return G_SOURCE_CONTINUE;
    }, nullptr);
    // Main thread only, like the records it keeps.
    static std::map<std::string, caption::CaptionRecord> captions;
    shell.on_window_state([](std::string label, bool maximized, bool active) {
        // The first event for a label creates its record; later events find the same one, so the
        // comparison below is against the last known state.
        auto& rec = captions.try_emplace(label, caption::CaptionRecord { label }).first->second;
        auto next = rec.state;
        // The page hears about focus only when it changed. A change of the maximized state alone
        // goes just through push_caption_state, which receives the old record and the new state
        // together.
        if (next.active != active)
            (void)app.emit_to_window(label, "zb://window-focus", platform::Json(active));
        next.maximized = maximized;
        next.active = active;
        caption::push_caption_state(app, rec, next);
    });

    // The configuration must name at least one window, as front() on an empty list is undefined.
    // Only the first entry is created here.
    const auto& def = ctx.config.windows.front();
    platform::desktop::WindowSpec spec;
    spec.label = def.label;
    spec.url = std::string(config::kPageOrigin) + "/" + def.page;
    spec.title = def.title;
    spec.width = def.width;
    spec.height = def.height;
    spec.min_width = def.min_width;
    spec.min_height = def.min_height;
    spec.centred = def.centred;
    spec.visible = def.visible;
    if (auto made = shell.create_window(spec); !made.ok()) {
        std::fprintf(stderr, "Failed to setup app: %s\n", made.error().c_str());
        return 101;
    }
    // Registers AppState, which the calls to state<AppState>() below rely on, so a failure ends
    // the start here.
    if (auto ok = setup(app, env); !ok.ok()) {
        std::fprintf(stderr, "Failed to setup app: %s\n", ok.error().c_str());
        return 101;
    }

    StartupServices services;
    // Called within start_background_services on the calling thread, after setup has stored
    // AppState.
    services.prepare_updates = [&ctx] { start_features(app, ctx, app.states().state<AppState>(), windows_ptr); };
    services.spawn = [](std::string name, std::function<void()> body) { spawn_or_die(std::move(name), std::move(body)); };
    services.main_window_touch = [] {
        if (windows.exists("main"))
            (void)windows.set_theme("main", settings::WindowTheme::System);
    };
    services.library_startup = [] { lib_open::library_startup(app); };
    services.show_main_window_late = [] {
        // The wait blocks only the thread that was spawned for this step, not the main loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(kFallbackDelayMs));
        if (!windows.exists("main"))
            return;
        // An unknown visibility does not count as hidden, so the window is shown only on a
        // definite false.
        if (windows.is_visible("main") == std::optional<bool>(false))
            app.show_main_window();
    };
    start_background_services(app.states().state<AppState>(), services);

    shell.run();
    on_exit(exit_services);
    // The shared records are not torn down one by one: background threads may
    // still hold them, so the process simply ends.
    std::fflush(stdout);
    // _Exit writes out no buffered output and runs no static destructors, so both streams are
    // flushed by hand first.
    std::fflush(stderr);
    std::_Exit(shell.exit_code());
}

} // namespace app::lib
