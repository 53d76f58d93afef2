/*
 * Writes the open library's notes into its folder, either directly through notes_sync_run or from
 * the background task that notes_sync_after_change starts. A run holds run_lock, checks the
 * folder, passes write_task to run_blocking and records the outcome under its key. The flags
 * running and pending, both guarded by flags_mutex, keep the background work to one task and turn
 * a change during a pass into another pass. The uid is compared again along the way, because
 * another library may be opened meanwhile.
 */
#include "app/notes_sync/Runtime.h"

#include <cstdio>

#include "app/ipc/Runtime.h"
#include "app/notes_sync/Lookup.h"
#include "app/notes_sync/NotesSyncHost.h"
#include "app/settings/Blocking.h"
#include "library/Pool.h"
#include "library/NotesWriter.h"
#include "library/Timestamp.h"

namespace app::notes_sync {

namespace {

using Counts = library::NotesSyncCounts;

ipc::IpcError library_ipc_error(const library::LibraryError& e)
{
    return ipc::ipc_error_from_library_code(library::library_error_code(e), library::display_library_error(e));
}

// The blocking part: one pooled read connection, one read transaction, and
// nothing at all when another library was opened meanwhile.
platform::Result<std::optional<Counts>, ipc::IpcError> write_task(ipc::AppHandle& app, const std::string& uid,
    const settings::NotesSyncSettings& s)
{
    auto& host = notes_sync_host(app);
    auto pool = host.library ? host.library->pool() : nullptr;
    if (!pool)
        return platform::err(no_library_open());
    auto got = library::library_pool_get(pool);
    if (!got.ok())
        return platform::err(library_ipc_error(got.error()));
    library::PooledConnection conn = std::move(got).value();
    library::sql::Connection& c = *conn;
    // SQLite takes the snapshot of a deferred transaction at its first read, so the writer's
    // queries see one state of the database even if notes are edited meanwhile.
    if (auto b = c.exec("BEGIN DEFERRED"); !b.ok())
        return platform::err(library_ipc_error(library::map_sqlite_error(b.error())));
    (void)pool->features(c);
    // Stays empty when the uid no longer matches; the caller then gets a success without counts.
    std::optional<library::LibResult<Counts>> written;
    if (library_uid_of_state(app) == std::optional<std::string>(uid))
        written = library::write_notes_files(c, *s.folder, library::NotesOptions { s.frontmatter, s.groupByAuthor, s.wikilinks });
    auto commit = c.exec("COMMIT");
    // A COMMIT that fails can leave the transaction open, and the connection must not go back to
    // the pool in that state.
    if (c.in_transaction())
        c.rollback_if_open();
    library::library_pool_return(*pool, std::move(conn));
    // Results are examined only after the connection is returned, so failures give it back too. A
    // writer error takes precedence over a commit error.
    if (!written)
        return std::optional<Counts> {};
    if (!written->ok())
        return platform::err(library_ipc_error(written->error()));
    if (!commit.ok())
        return platform::err(library_ipc_error(library::map_sqlite_error(commit.error())));
    return std::optional<Counts>(std::move(*written).value());
}

void notes_sync_task(ipc::AppHandle& app)
{
    auto& rt = notes_sync_runtime(app);
    // Whatever ends the task, a later trigger must be able to start a new one.
    struct Guard {
        NotesSyncRuntime& rt;
        bool armed = true;
        ~Guard()
        {
            // Still armed only when an exception ends the task; the normal exit has already
            // cleared running.
            if (armed) {
                std::lock_guard lock(rt.flags_mutex);
                rt.running = false;
            }
        }
    } guard { rt };
    for (;;) {
        {
            // Cleared before the uid and settings are read, so a change that arrives during the
            // pass sets it again and is not lost.
            std::lock_guard lock(rt.flags_mutex);
            rt.pending = false;
        }
        if (auto uid = library_uid_of_state(app)) {
            auto s = current_notes_settings(app, uid);
            if (s.enabled && s.folder)
                (void)notes_sync_run(app, *uid, uid, s);
        }
        // Testing pending and clearing running must happen under one lock. Otherwise a trigger
        // could slip in between, see running still true, start no task and leave its change
        // waiting.
        std::lock_guard lock(rt.flags_mutex);
        if (rt.pending)
            continue;
        rt.running = false;
        guard.armed = false;
        return;
    }
}

} // namespace

std::optional<NotesSyncLastRun> NotesSyncRuntime::last_run(const std::string& key)
{
    std::lock_guard lock(runs_mutex);
    auto it = last_runs.find(key);
    return it == last_runs.end() ? std::nullopt : std::optional<NotesSyncLastRun>(it->second);
}

std::optional<std::string> NotesSyncRuntime::last_error(const std::string& key)
{
    std::lock_guard lock(errors_mutex);
    auto it = last_errors.find(key);
    return it == last_errors.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void NotesSyncRuntime::set_error(const std::string& key, std::string code)
{
    std::lock_guard lock(errors_mutex);
    last_errors[key] = std::move(code);
}

void NotesSyncRuntime::clear_error(const std::string& key)
{
    std::lock_guard lock(errors_mutex);
    last_errors.erase(key);
}

NotesSyncRuntime& notes_sync_runtime(ipc::AppHandle& app) { return app.states().state<NotesSyncRuntime>(); }

void notes_sync_after_change(ipc::AppHandle& app)
{
    auto uid = library_uid_of_state(app);
    if (!uid)
        return;
    auto s = current_notes_settings(app, uid);
    if (!s.enabled || !s.folder)
        return;
    auto& rt = notes_sync_runtime(app);
    {
        std::lock_guard lock(rt.flags_mutex);
        // Set even when a task is running: ten triggers during one pass leave a single true flag,
        // hence one more pass.
        rt.pending = true;
        if (rt.running)
            return;
        rt.running = true;
    }
    // The task keeps a reference to app, so app must outlive it.
    ipc::Runtime::shared().spawn([&app] { notes_sync_task(app); });
}

platform::Result<std::optional<NotesSyncLastRun>, ipc::IpcError> notes_sync_run(ipc::AppHandle& app, const std::string& key,
    const std::optional<std::string>& uid, const settings::NotesSyncSettings& s)
{
    if (!uid)
        return platform::err(no_library_open());
    if (!s.folder)
        return platform::err(ipc::ipc_error_new(ipc::IpcErrorKind::InvalidRequest, "notes_sync.not_configured"));
    auto& rt = notes_sync_runtime(app);
    // Taken before the uid check, since the wait can last a whole run and the library may be
    // switched during it.
    std::lock_guard run(rt.run_lock);
    if (library_uid_of_state(app) != uid)
        return std::optional<NotesSyncLastRun> {};
    if (auto checked = check_notes_folder(app, *s.folder); !checked.ok()) {
        rt.set_error(key, checked.error().message);
        return platform::err(std::move(checked).error());
    }
    const std::string lib = *uid;
    auto done = settings::run_blocking<std::optional<Counts>>([&app, lib, s] { return write_task(app, lib, s); });
    if (!done.ok()) {
        // After a switch or close the failure still goes to the caller but is not recorded for the
        // library.
        if (library_uid_of_state(app) == uid)
            rt.set_error(key, "notes_sync.write_failed");
        return platform::err(std::move(done).error());
    }
    // write_task found that the library had changed, so the stored last run and last error stay as
    // they are.
    if (!done.value())
        return std::optional<NotesSyncLastRun> {};
    const Counts& counts = *done.value();
    for (const auto& p : counts.skipped)
        std::fprintf(stderr, "notes sync: left alone: %s\n", p.string().c_str());
    NotesSyncLastRun last { library::now_text(), counts.synced, counts.unchanged, counts.total_notes };
    {
        std::lock_guard lock(rt.runs_mutex);
        rt.last_runs[key] = last;
    }
    // Only a completed run gets here, so a failed one leaves the previous last run in place next
    // to its error.
    rt.clear_error(key);
    return std::optional<NotesSyncLastRun>(last);
}

platform::OrderedJson last_run_json(const NotesSyncLastRun& r)
{
    platform::OrderedJson o = platform::OrderedJson::object();
    o["at"] = r.at;
    o["syncedZerez"] = r.syncedZerez;
    o["unchangedZerez"] = r.unchangedZerez;
    o["totalNotes"] = r.totalNotes;
    return o;
}

} // namespace app::notes_sync
