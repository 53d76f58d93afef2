/*
 * Looks after the open library on a timer. Each tick reads the timers under s.main, does the short
 * writer work itself and gives longer work to spawned tasks, so a slow backup or rescan does not
 * hold up the next tick. The writer and s.main are taken one after the other here, not nested. A
 * maintenance run checks the index, makes the daily backup and then sweeps the cover cache; a
 * failed check or backup ends it before the sweep. Hooks can replace or add steps.
 */
#include "app/library/Upkeep.h"

#include <cstdio>
#include <thread>

#include "app/jobs/ExclusiveJobGate.h"
#include "app/lib/AppState.h"
#include "app/library/ImportState.h"
#include "app/library/Open.h"
#include "app/library/Rescan.h"
#include "app/library/Pickup.h"
#include "library/Backup.h"
#include "library/Journal.h"
#include "library/Snapshot.h"

namespace app::lib_open {

namespace fs = std::filesystem;

namespace {

// The first test covers a timer set by another thread after now was read: with since one second
// ahead of now, the work is simply not due.
bool elapsed(Steady::time_point since, Steady::time_point now, Steady::duration need)
{
    return now >= since && now - since >= need;
}

UpkeepHooks* hooks(ipc::AppHandle& app) { return app.states().try_state<UpkeepHooks>(); }

std::optional<jobs::ExclusiveJobKind> gate_job(ipc::AppHandle& app)
{
    if (auto* g = app.states().try_state<jobs::ExclusiveJobGate>())
        return g->snapshot().job;
    return std::nullopt;
}

// Uses the hook when there is one, otherwise a detached thread. The task may outlive the tick, so
// it must not refer to the tick's local variables.
void spawn(ipc::AppHandle& app, std::function<void()> task)
{
    if (auto* h = hooks(app); h && h->spawn) {
        h->spawn(std::move(task));
        return;
    }
    try {
        std::thread(std::move(task)).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "upkeep: thread not started: %s\n", e.what());
    }
}

void report(const char* prefix, const library::LibraryError& e)
{
    std::fprintf(stderr, "%s%s\n", prefix, library::display_library_error(e).c_str());
}

} // namespace

// The caller holds s.main, which guards the timers. Only maintenance is restarted here; the rescan
// timer is set by rescan_library_files as it ends.
DueWork take_due_work(UpkeepTimes& t, Steady::time_point now)
{
    DueWork d;
    d.maintenance = elapsed(t.last_maintenance_at, now, MAINTENANCE_EVERY);
    if (d.maintenance)
        t.last_maintenance_at = now;
    d.rescan = elapsed(t.last_rescan_at, now, RESCAN_EVERY);
    // While files are settling the shorter interval applies: 45 s after the last pickup a scan is
    // due with pickup_waiting set (30 s), but not without it (120 s).
    d.pickup = elapsed(t.last_pickup_at, now, t.pickup_waiting ? PICKUP_SETTLING_EVERY : PICKUP_EVERY);
    return d;
}

// True means the pickup has to keep away. A running import worker counts as busy unless the gate
// and the shown state both say paused, since a worker told to pause may still be finishing its
// current work.
bool library_job_check(ipc::AppHandle& app)
{
    auto& s = import_state(app);
    if (s.worker_running.load()) {
        bool paused_gate = s.gate.state() == JobPauseGate::paused;
        bool paused_shown = import_progress(app).state == events::JobState::Paused;
        if (!(paused_gate && paused_shown))
            return true;
    }
    if (auto* h = hooks(app); h && h->calibre_worker_busy && h->calibre_worker_busy(app))
        return true;
    return gate_job(app) == jobs::ExclusiveJobKind::EmbedMetadata;
}

void upkeep_tick(ipc::AppHandle& app, Steady::time_point now)
{
    auto& s = library_state(app);
    DueWork due;
    std::shared_ptr<OpenLibrary> lib;
    {
        std::lock_guard g(s.main);
        due = take_due_work(s.upkeep, now);
        // The shared pointer keeps the library object alive after s.main is released; whether it
        // can still be written to is settled by hold_writer.
        lib = s.current.open;
    }
    if (!lib)
        return;
    {
        // Writer work under the writer's own lock: the book list keeps reading meanwhile.
        auto w = hold_writer(*lib);
        if (!w || lib->handle.read_only())
            return;
        auto& h = lib->handle;
        // Renames wait for any exclusive job, while the rescan below waits only for metadata
        // embedding.
        if (!gate_job(app))
            if (auto r = library::run_rename_jobs(h); !r)
                report("rename jobs: ", r.error());
        auto& at = lib->snapshot_prepared_at;
        // With no earlier attempt noted, a pending snapshot is written at the first tick that sees
        // it.
        const bool snapshot_due = !h.read_only() && h.snapshot.due && (!at || elapsed(*at, now, SNAPSHOT_EVERY));
        // Noted before the write, so a failing snapshot is tried again after 180 s and not at
        // every 30 s tick.
        if (snapshot_due)
            at = now;
        if (snapshot_due)
            if (auto r = library::save_metadata_snapshot(h); !r) {
                report("export: ", r.error());
                // Keeps the snapshot pending after a failure, so the changes still get written
                // later.
                h.snapshot.due = true;
            }
    }
    {
        std::lock_guard g(s.main);
        build_library_status(s);
    }
    if (due.maintenance)
        spawn(app, [&app] { library_startup_maintenance(app); });
    // A rescan held back by embedding keeps its old timer, so it is due again at the next tick.
    if (due.rescan && gate_job(app) != jobs::ExclusiveJobKind::EmbedMetadata) {
        auto* h = hooks(app);
        std::function<void(ipc::AppHandle&)> f = h && h->rescan_library_files ? h->rescan_library_files : rescan_library_files;
        spawn(app, [&app, f] { f(app); });
    }
    if (due.pickup) {
        auto* h = hooks(app);
        // During a library job no scan starts, and the name of the settling file is cleared so
        // that it does not stay on show.
        if (library_job_check(app)) {
            if (h && h->clear_pickup_settling)
                h->clear_pickup_settling(app);
            else
                set_pickup_settling(app, std::nullopt);
        } else {
            std::function<void(ipc::AppHandle&)> f = h && h->pickup_scan ? h->pickup_scan
                                                                         : [](ipc::AppHandle& a) { pickup_scan(a); };
            spawn(app, [&app, f] { f(app); });
        }
    }
}

void run_library_upkeep(ipc::AppHandle& app)
{
    for (;;) {
        // The sleep comes first, so the first tick falls 30 s after the loop starts.
        std::this_thread::sleep_for(UPKEEP_TICK);
        upkeep_tick(app, Steady::now());
    }
}

void library_startup_maintenance(ipc::AppHandle& app, std::uint64_t wall_ticks)
{
    if (wall_ticks == 0)
        wall_ticks = library::system_ticks();
    auto& s = library_state(app);
    // Held for the whole run, so a second maintenance run waits for the first. s.main is held only
    // for short stretches, which leaves the rest of the program free during the check and backup.
    std::lock_guard run(s.maintenance_lock);
    std::shared_ptr<OpenLibrary> lib;
    bool sweep_due = false;
    std::string uid;
    fs::path folder;
    {
        std::lock_guard g(s.main);
        auto now = Steady::now();
        // Set here as well as in take_due_work, so a run started in another way also puts off the
        // next hourly one.
        s.upkeep.last_maintenance_at = now;
        lib = s.current.open;
        if (!lib || lib->handle.read_only())
            return;
        folder = lib->handle.folder;
        // Due when another folder was swept last or a day has passed. After a switch from library
        // A to B, B is due even if A was swept an hour ago.
        sweep_due = !(s.upkeep.cover_sweep_folder && *s.upkeep.cover_sweep_folder == lib->handle.folder
            && !elapsed(s.upkeep.cover_swept_at, now, COVER_SWEEP_EVERY));
    }
    {
        auto w = hold_writer(*lib);
        if (!w)
            return;
        auto u = library::read_library_uid(lib->handle.writer);
        // Without a uid the cover cache could not be told which library the list belongs to, so
        // the run ends here.
        if (!u || u->empty())
            return;
        uid = *u;
    }
    const fs::path backups = folder / library::DATA_FOLDER / "backups";
    const std::string today = library::daily_backup_name(wall_ticks);
    std::error_code ec;
    // The name comes from the day, so the first successful run of a day writes the backup and
    // later ones only check the index. An error here reads as no backup yet.
    const bool have_today = fs::exists(backups / today, ec);
    {
        // The writer is held just while the reader is borrowed, so the library cannot close in
        // between. The check and the backup then run on the reader without blocking writes.
        auto reader = [&]() -> library::LibResult<library::PooledConnection> {
            auto w = hold_writer(*lib);
            if (!w)
                return platform::err(library::LibraryError(library::ErrorKind::not_found, "the library closed"));
            return library::borrow_reader(lib->handle);
        }();
        if (!reader) {
            report("upkeep: ", reader.error());
            return;
        }
        auto& c = **reader;
        auto check = library::quick_check_ok(c);
        // Only a corrupt index leads to read-only mode; any other error is reported and the next
        // run tries again.
        if (!check && check.error().kind == library::ErrorKind::corrupt) {
            std::fprintf(stderr, "the library index is damaged: %s\n", check.error().message.c_str());
            // The user may have changed libraries during the check, so the library is opened anew
            // and switched only if its folder is the one that was checked.
            if (auto now_open = s.open_library(); now_open && now_open->handle.folder == folder) {
                if (auto w = hold_writer(*now_open))
                    library::switch_to_read_only(now_open->handle, check.error().message);
            }
            {
                std::lock_guard g(s.main);
                build_library_status(s);
            }
            emit_library_status(app, s);
            // Leaving here keeps a damaged index from being backed up and the older backups from
            // being pruned.
            return;
        }
        if (!check) {
            report("upkeep: ", check.error());
            return;
        }
        if (!have_today) {
            if (auto w = library::write_backup(c, backups, today); !w) {
                // Ends a transaction the failed backup may have left open, before the connection
                // is given back.
                c.rollback_if_open();
                report("upkeep: ", w.error());
                return;
            }
            // Older backups are pruned only once the new one is written, so a failed write costs
            // none of them.
            library::prune_backups(backups, std::nullopt);
            if (auto f = library::find_backup_info(backups, today); !f) {
                report("upkeep: ", f.error());
                return;
            }
            std::fprintf(stderr, "daily backup: %s\n", today.c_str());
        }
        c.rollback_if_open();
    }
    if (!sweep_due)
        return;
    auto* h = hooks(app);
    if (h && h->sweep_cover_cache) {
        std::set<std::string> keep;
        bool read = false;
        auto reader = [&]() -> library::LibResult<library::PooledConnection> {
            auto w = hold_writer(*lib);
            if (!w)
                return platform::err(library::LibraryError(library::ErrorKind::not_found, "the library closed"));
            return library::borrow_reader(lib->handle);
        }();
        if (!reader) {
            report("cover cache: ", reader.error());
        } else {
            // The keep list joins the hashes of the files with the covers named by books; UNION
            // drops duplicates.
            auto st = (*reader)->prepare("SELECT sha256 FROM files UNION SELECT cover FROM books WHERE cover IS NOT NULL");
            read = st.ok();
            while (read) {
                auto row = st->step();
                if (!row) {
                    // One failed row makes the whole list unusable. Sweeping with half a list
                    // would remove covers that are still in use.
                    read = false;
                    report("cover cache: ", library::LibraryError(row.error()));
                    break;
                }
                if (!*row)
                    break;
                keep.insert(st->text(0));
            }
            if (!st)
                report("cover cache: ", library::LibraryError(st.error()));
            (*reader)->rollback_if_open();
        }
        if (read) {
            auto swept = h->sweep_cover_cache(uid, keep);
            if (!swept.swept)
                std::fprintf(stderr, "cover cache: not swept (the library lists are unreadable)\n");
            else if (swept.files)
                std::fprintf(stderr, "cover cache: removed %llu files, %llu bytes\n",
                    static_cast<unsigned long long>(swept.files), static_cast<unsigned long long>(swept.bytes));
        }
    }
    // Reached even when the sweep was left out or failed, so the same folder is not tried again
    // until COVER_SWEEP_EVERY has passed. The folder noted is the one from the start of the run,
    // whatever library is open by now.
    std::lock_guard g(s.main);
    s.upkeep.cover_sweep_folder = folder;
    s.upkeep.cover_swept_at = Steady::now();
}

} // namespace app::lib_open
