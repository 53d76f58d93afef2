/*
 * Answers the settings and preferences commands that register_settings_commands binds on the
 * router. Each body checks the calling window with guard before it touches stored data. Those that
 * change preferences go through change_prefs, which saves on the blocking pool and returns the
 * values before and after; windows are updated and settings-changed is sent only once the save has
 * succeeded and that pair differs in a way that matters. The reading ones load the file anew or
 * ask host.library, which may be null.
 */
#include "app/settings/Commands.h"

#include "app/settings/Blocking.h"
#include "app/settings/LibraryUsage.h"
#include "app/settings/PerLibrary.h"
#include "app/settings/SettingsHost.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/ThemeApply.h"
#include "app/settings/Version.h"

namespace app::settings {

namespace {

using ipc::Answer;
using ipc::Call;
using ipc::IpcError;
using ipc::Reject;
using ipc::WindowKind;
using platform::Json;

// Wraps the job's typed error in Reject and its value in Json, as a command body has to return an
// Answer.
template <class T>
Answer answer(platform::Result<T, IpcError> r)
{
    if (!r.ok())
        return platform::err(Reject(std::move(r).error()));
    return Json(std::move(r).value());
}

Json prefs_json(const Prefs& p) { return prefs_event_payload(p); }

struct PrefsChange {
    Prefs before;
    Prefs after;
};

// The locked read-modify-write of the preferences on the blocking pool.
platform::Result<PrefsChange, IpcError> change_prefs(const Path& dir, std::function<void(Prefs&)> change)
{
    return run_blocking<PrefsChange>([dir, change]() -> platform::Result<PrefsChange, IpcError> {
        PrefsChange out;
        auto saved = modify_app_settings(dir, [&](AppSettings& s) {
            // Taken under the settings lock, so before is the very state that change replaces and
            // not one read earlier.
            out.before = s.prefs;
            change(s.prefs);
        });
        if (!saved.ok())
            return platform::err(ipc_error_from_save(saved.error()));
        out.after = saved.value().prefs;
        return out;
    });
}

// prefs_set_language, _ui_scale, _theme and _playful_stats_name differ only in
// the argument and the field.
template <class T>
Answer set_one(Call& c, const char* key, T Prefs::*field)
{
    // The argument is read before the window check, so a bad value is reported first, whichever
    // window calls.
    T value = ZB_TRY(c.arg<T>(key));
    ZB_TRY(c.guard(WindowKind::Main));
    auto& app = c.handle();
    // The lambda captures by reference; that works because run_blocking waits for the job, so
    // value and field outlive it.
    auto change = ZB_TRY((change_prefs(settings_host(app).data_dir, [&](Prefs& p) { p.*field = value; })));
    if (change.before.*field != change.after.*field) {
        // Compiled in for the theme alone; the other setters send just the event.
        if constexpr (std::is_same_v<T, Theme>)
            apply_prefs_to_windows(app, change.after.theme);
        emit_app_event(app, "settings-changed", prefs_json(change.after));
    }
    return prefs_json(change.after);
}

bool differ_beyond_section(Prefs a, Prefs b)
{
    // Both are copies, so evening out lastSection leaves the caller's values alone. A change of
    // lastSection by itself is thus saved without an event or a theme update.
    a.lastSection = b.lastSection;
    return !(a == b);
}

Answer settings_set(Call& c)
{
    Prefs incoming = ZB_TRY(c.arg<Prefs>("prefs"));
    ZB_TRY(c.guard(WindowKind::Settings));
    auto& app = c.handle();
    auto& host = settings_host(app);
    auto change = ZB_TRY((change_prefs(host.data_dir, [&](Prefs& p) { p = incoming; })));
    if (differ_beyond_section(change.before, change.after)) {
        apply_prefs_to_windows(app, change.after.theme);
        emit_app_event(app, "settings-changed", prefs_json(change.after));
    }
    const auto& b = change.before;
    const auto& a = change.after;
    // Separate from the check above: mcp_refresh runs only when one of these three fields changed
    // and the host has a callback set.
    if ((b.mcpAccess != a.mcpAccess || b.mcpShareNotes != a.mcpShareNotes || b.mcpScope != a.mcpScope) && host.mcp_refresh)
        host.mcp_refresh(app);
    return prefs_json(a);
}

Answer settings_window_open(Call& c)
{
    auto title = ZB_TRY(c.arg<std::string>("title"));
    auto section = ZB_TRY(c.opt_arg<SettingsSection>("section"));
    ZB_TRY(c.guard(WindowKind::Main));
    auto opened = open_settings_window(c.handle(), title, section);
    if (!opened.ok())
        return platform::err(Reject(std::move(opened).error()));
    return Json(nullptr);
}

bool is_folder(const Path& p)
{
    std::error_code ec;
    // The error_code overload gives false for a path that is missing or cannot be examined,
    // instead of throwing.
    return std::filesystem::is_directory(p, ec);
}

std::optional<Path> saved_library_folder(const Path& data_dir)
{
    auto s = load_app_settings(data_dir);
    if (s.previousLibrary && is_folder(*s.previousLibrary))
        return s.previousLibrary;
    return std::nullopt;
}

Answer settings_get(Call& c)
{
    ZB_TRY(c.guard(WindowKind::Settings));
    auto& host = settings_host(c.handle());
    AppSettings s = load_app_settings(host.data_dir);
    std::optional<std::string> uid;
    if (host.library) {
        auto status = host.library->status();
        if (status.open)
            uid = status.uid;
    }
    Json inbox = Json::array();
    Json missing = Json::array();
    // Every folder is listed in inbox; those not found on disk are repeated in missing.
    for (const auto& folder : inbox_folders_for_library(s, uid)) {
        inbox.push_back(path_text(folder));
        if (!is_folder(folder))
            missing.push_back(path_text(folder));
    }
    Json known = Json::array();
    // Entries that fail folder_has_library are left out of the answer only; the settings file
    // keeps them.
    for (const auto& lib : s.knownLibraries)
        if (folder_has_library(lib))
            known.push_back(path_text(lib));
    Json view = Json::object();
    view["prefs"] = prefs_json(s.prefs);
    view["version"] = std::string(kAppVersion);
    view["os"] = std::string(kOsName);
    view["dataDir"] = path_text(host.data_dir);
    view["cacheDir"] = path_text(host.cache_dir);
    // The stored path's own spelling is used when it names the same folder as the default;
    // otherwise the default itself is shown.
    view["defaultLibrary"] = path_text(s.libraryPath && same_folder(*s.libraryPath, host.default_library_dir)
            ? *s.libraryPath
            : host.default_library_dir);
    if (auto prev = saved_library_folder(host.data_dir))
        view["previousLibrary"] = path_text(*prev);
    // Must come before inbox is moved from below. The key is left out when there is no inbox
    // folder.
    if (!inbox.empty())
        view["inboxFolder"] = inbox.front();
    view["inboxFolders"] = std::move(inbox);
    if (!missing.empty())
        view["inboxMissing"] = std::move(missing);
    view["knownLibraries"] = std::move(known);
    bool read_aloud = false;
    // An error here ends the command, so the view built so far is dropped.
    if (host.library)
        read_aloud = ZB_TRY((host.library->read_aloud_available()));
    view["readAloud"] = read_aloud;
    return view;
}

Answer prefs_get(Call& c)
{
    ZB_TRY(c.guard(WindowKind::Main));
    return prefs_json(load_app_settings(settings_host(c.handle()).data_dir).prefs);
}

Answer settings_library_status(Call& c)
{
    ZB_TRY(c.guard(WindowKind::Settings));
    auto& host = settings_host(c.handle());
    return host.library ? host.library->status_json() : Json(nullptr);
}

Answer library_move_cancel(Call& c)
{
    ZB_TRY(c.guard(WindowKind::Main));
    auto& host = settings_host(c.handle());
    return host.library ? host.library->cancel_move() : Json(nullptr);
}

Answer settings_library_usage(Call& c)
{
    ZB_TRY(c.guard(WindowKind::Settings));
    auto library = settings_host(c.handle()).library;
    // The job holds its own copy of library and asks for the status on the pool. An open library
    // without a folder is answered like a closed one.
    return answer(run_blocking<Json>([library]() -> platform::Result<Json, IpcError> {
        if (!library)
            return platform::err(no_library_open());
        auto status = library->status();
        if (!status.open || !status.folder)
            return platform::err(no_library_open());
        auto usage = ZB_TRY(measure_library_folder(*status.folder));
        usage.free = volume_free_space(*status.folder);
        return library_usage_json(usage);
    }));
}

} // namespace

void register_settings_commands(ipc::Router& router)
{
    router.set_body("settings_set", settings_set);
    router.set_body("settings_get", settings_get);
    router.set_body("settings_window_open", settings_window_open);
    router.set_body("settings_library_status", settings_library_status);
    router.set_body("settings_library_usage", settings_library_usage);
    router.set_body("prefs_get", prefs_get);
    router.set_body("library_move_cancel", library_move_cancel);
    // The member pointer fixes T, and with it the type the argument is parsed as.
    router.set_body("prefs_set_language", [](Call& c) { return set_one(c, "language", &Prefs::language); });
    router.set_body("prefs_set_ui_scale", [](Call& c) { return set_one(c, "uiScale", &Prefs::uiScale); });
    router.set_body("prefs_set_theme", [](Call& c) { return set_one(c, "theme", &Prefs::theme); });
    router.set_body(
        "prefs_set_playful_stats_name", [](Call& c) { return set_one(c, "on", &Prefs::playfulStatsName); });
}

} // namespace app::settings
