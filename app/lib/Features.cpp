/*
 * Wires the features into the program in stages: job and notes records and the command bodies
 * first, then, once the folders are known, the settings, notes and update services. The pieces
 * meet in the app's state registry, where records are stored and later looked up by type, as the
 * exit callbacks do. Small adapter classes let the settings, update and notes code ask about the
 * library through interfaces of their own.
 */
#include "app/lib/Features.h"

#include "app/jobs/ExclusiveJobGate.h"
#include "app/jobs/JobCommands.h"
#include "app/library/LibraryState.h"
#include "app/library/Open.h"
#include "app/library_commands/Commands.h"
#include "app/notes_sync/Commands.h"
#include "app/notes_sync/NotesSyncHost.h"
#include "app/settings/AppSettings.h"
#include "app/settings/Commands.h"
#include "app/settings/SettingsHost.h"
#include "app/settings/ThemeApply.h"
#include "app/updates/Check.h"
#include "app/updates/Commands.h"
#include "app/updates/Install.h"
#include "app/updates/LinuxPlatform.h"
#include "app/updates/UpdatesState.h"
#include "app/zerez/commands/ListCommands.h"
#include "app/zerez/commands/OpenCommands.h"
#include "app/zerez/stats/StatsCommands.h"
#include "app/events/LibraryPayloads.h"
#include "app/events/Members.h"
#include "platform/desktop/Shell.h"

namespace app::lib {

namespace {

// Until library opening is built, the settings window sees no open library.
class NoLibrary final : public settings::SettingsLibrary {
public:
    settings::LibraryStatusView status() override { return {}; }
    platform::Json status_json() override { return events::to_value<platform::Json>(events::LibraryStatus {}); }
    platform::Json cancel_move() override { return events::to_value<platform::Json>(events::MoveStatus {}); }
    platform::Result<bool, ipc::IpcError> read_aloud_available() override { return false; }
    platform::Result<std::vector<settings::LanguageCount>, ipc::IpcError> book_language_counts() override
    {
        // Having no library is an error here and not an empty list, so a caller can tell it from a
        // library without books.
        return platform::err(ipc::ipc_error_new(ipc::IpcErrorKind::Conflict, "no library is open"));
    }
};

// Until the long jobs and the library are built, none of them runs.
class NoWork final : public updates::AppWork {
public:
    void set_gate_stop_request() override { }
    // The empty function means there is nothing to stop. It has to be tested before use, since
    // calling an empty std::function throws.
    std::function<void()> stop_job(updates::StoppableJob) override { return {}; }
    void close_library() override { }
    bool library_open() override { return false; }
    platform::Result<void, std::string> backup_before_update() override { return platform::err(std::string("no library is open")); }
    updates::GateTry take_gate_for_reopen() override { return updates::GateTry::Taken; }
    bool gate_stop_requested() override { return false; }
    void reopen_library_releasing_gate() override { }
    std::optional<updates::DeviceRecords> device_records() override { return std::nullopt; }
    bool addon_job_running() override { return false; }
    bool import_running() override { return false; }
    bool calibre_running() override { return false; }
    std::optional<updates::GateHolder> gate_holder() override { return std::nullopt; }
};

// Notes sync over whichever library is open at the time of each call.
class OpenNotesLibrary final : public notes_sync::NotesSyncLibrary {
public:
    // Keeps a reference, so app must outlive this object and the notes host that shares it.
    explicit OpenNotesLibrary(ipc::AppHandle& app)
        : app_(app)
    {
    }
    std::optional<std::string> uid() override
    {
        auto status = lib_open::cached_status(lib_open::library_state(app_));
        // The uid is handed out only in the Open phase; in another phase, one still present in the
        // status is held back.
        return status.phase == events::LibraryPhase::Open ? status.uid : std::nullopt;
    }
    std::optional<std::filesystem::path> folder() override
    {
        auto status = lib_open::cached_status(lib_open::library_state(app_));
        if (status.phase != events::LibraryPhase::Open || !status.path)
            return std::nullopt;
        return std::filesystem::path(*status.path);
    }
    std::shared_ptr<library::LibraryPool> pool() override
    {
        auto& s = lib_open::library_state(app_);
        // The lock covers the copying of the pointer. The returned copy then keeps the pool alive
        // even if the slot is changed afterwards; it is null while the slot is empty.
        std::lock_guard g(s.pool_slot_mutex);
        return s.pool_slot;
    }

private:
    ipc::AppHandle& app_;
};

} // namespace

void register_feature_states(ipc::StateRegistry& states)
{
    jobs::register_job_states(states);
    notes_sync::register_notes_sync_state(states);
}

void register_feature_commands(ipc::Router& router)
{
    jobs::register_job_commands(router);
    settings::register_settings_commands(router);
    updates::register_update_commands(router);
    zerez::commands::register_zerez_list_commands(router);
    zerez::commands::register_zerez_open_commands(router);
    zerez::register_zerez_notes_commands(router);
    notes_sync::register_notes_sync_commands(router);
    library_commands::register_library_commands(router);
}

void start_features(ipc::AppHandle& app, const config::AppContext& ctx, const AppState& state,
    std::shared_ptr<settings::WindowControl> windows)
{
    auto host = std::make_shared<settings::SettingsHost>();
    host->data_dir = state.data_dir;
    host->cache_dir = state.cache_dir;
    host->default_library_dir = state.default_library_dir;
    host->windows = std::move(windows);
    host->library = std::make_shared<NoLibrary>();
    app.states().try_manage(host);

    auto notes = std::make_shared<notes_sync::NotesSyncHost>();
    notes->data_dir = state.data_dir;
    notes->library = std::make_shared<OpenNotesLibrary>(app);
    app.states().try_manage(notes);

    app.states().try_manage(std::make_shared<updates::UpdatesState>());
    auto services = std::make_shared<updates::UpdateServices>();
    services->plugins = ctx.config.plugins;
    services->app_version = ctx.config.version;
    services->http = updates::make_curl_client();
    // The update code gets a callback and not the shell itself; calling it ends the event loop
    // with kRestartCode.
    services->platform = updates::make_linux_update_platform([] { platform::desktop::Shell::instance().quit(kRestartCode); });
    services->work = std::make_shared<NoWork>();
    app.states().try_manage(services);

    // Step 13: the update service, then step 14: the theme on the open windows.
    updates::prepare_update_state(app, state.data_dir_ready, state.data_dir, state.cache_dir);
    // Comes after prepare_update_state and after the update records are in the registry, because
    // the thread is given nothing but app to find them through.
    updates::start_update_thread(app);
    settings::apply_prefs_to_windows(app, settings::load_app_settings(state.data_dir).prefs.theme);
}

void add_update_exit_rules(ipc::AppHandle& app, ExitServices& exit)
{
    // The callbacks look up their records when they are called, not now, so they can be set before
    // start_features has run. They keep a plain pointer, so app must outlive exit.
    auto* handle = &app;
    exit.close_job_gate = [handle] {
        if (auto* gate = handle->states().try_state<jobs::ExclusiveJobGate>())
            gate->mark_exiting();
    };
    exit.exit_allowed = [handle] {
        auto* st = handle->states().try_state<updates::UpdatesState>();
        return st && st->exiting.load();
    };
    exit.update_installing = [handle] {
        auto* st = handle->states().try_state<updates::UpdatesState>();
        // Two things must hold: the state is Installing and at least one installer is counted.
        // Installing with a count of 0 gives false.
        return st && updates::update_status_snapshot(*handle).state == updates::UpdateState::Installing && st->installers > 0;
    };
    exit.set_quit_requested = [handle] {
        if (auto* st = handle->states().try_state<updates::UpdatesState>())
            st->exit_asked = true;
    };
    exit.begin_update_install = [handle] {
        // The record is looked up first, so without one mark_update_installing is not reached and
        // the answer is false.
        return handle->states().try_state<updates::UpdatesState>() && updates::mark_update_installing(*handle);
    };
    exit.install_kept_update = [handle] { updates::install_kept_update(*handle, false); };
    exit.shutdown_library_work = [handle] {
        // Looks for the services record, not UpdatesState, and does nothing if start_features has
        // not stored it.
        if (handle->states().try_state<updates::UpdateServices>())
            updates::stop_work_before_exit(*handle);
    };
}

} // namespace app::lib
