/*
 * Keeps the shown import status in step with the job stored in the library and runs the one
 * background thread that works through that job. queue_import_files writes items into the job and
 * calls spawn_import_worker; the thread then repeats run_import_worker_pass until nothing is
 * pending. Progress from a pass goes through import_state_set, which stores it and sends it to the
 * windows. The parts of ImportState have a mutex each, taken one at a time, while worker_running
 * decides who may be the worker.
 */
#include "app/library/ImportState.h"

#include <thread>

#include "app/events/AppEvent.h"
#include "app/lib/AppState.h"
#include "app/lib/StoredState.h"
#include "app/library/Announce.h"
#include "app/library/ImportPaths.h"
#include "app/library/LibraryState.h"
#include "app/library/Open.h"

namespace app::lib_open {

namespace {

// Clamps instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would show 0.
std::uint32_t cap32(std::uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v); }

// Paused and interrupted jobs count as active too, so files queued onto them join the same job and
// keep its reader summary and picked-up count.
bool active(events::JobState s)
{
    return s == events::JobState::Running || s == events::JobState::Paused || s == events::JobState::Interrupted;
}

} // namespace

ImportState& import_state(ipc::AppHandle& app)
{
    if (auto* s = app.states().try_state<ImportState>())
        return *s;
    auto fresh = std::make_shared<ImportState>();
    if (auto* stored = app.states().try_state<lib::WaitingList>()) {
        fresh->waiting.entries = stored->entries;
        fresh->waiting.dropped = stored->dropped;
    }
    if (auto* st = app.states().try_state<lib::AppState>(); st && st->data_dir_ready)
        fresh->waiting.file = st->data_dir / "import-waiting.jsonl";
    // The state is read back after registering instead of returning fresh, so the caller gets
    // whichever object the app really holds. The waiting list was copied above, once, at creation.
    app.states().try_manage(std::move(fresh));
    return app.states().state<ImportState>();
}

void forget_reader_import(ipc::AppHandle& app)
{
    if (auto* r = app.states().try_state<ReaderImportRelease>(); r && r->forget)
        r->forget(app);
}

events::JobState status_state_of(library::ImportJobState s)
{
    // Relies on both enums listing their states in the same order with JobState one ahead: job
    // value 0 becomes 1, 1 becomes 2. Inserting or reordering a state in only one of them would
    // show wrong states without a build error.
    return static_cast<events::JobState>(static_cast<std::uint8_t>(s) + 1);
}

void fill_counts(events::ImportProgress& p, const library::ImportCounts& c)
{
    p.total = cap32(c.total);
    // Everything no longer pending counts as done, whatever its outcome: total 10 with 3 pending
    // gives 7.
    p.done = cap32(c.total - c.pending);
    p.imported = cap32(c.imported);
    p.duplicates = cap32(c.duplicates);
    p.skipped = cap32(c.skipped);
    p.failed = cap32(c.failed);
    p.warnings = cap32(c.warnings);
    p.probableDuplicates = cap32(c.probable_duplicates);
}

events::ImportProgress import_progress(ipc::AppHandle& app)
{
    auto& s = import_state(app);
    std::lock_guard g(s.progress_mutex);
    return s.progress;
}

// The caller supplies only state and counts; the waiting, settling, picked-up and reader fields
// are overwritten here from the shared state. The result is stored before pacing is checked, so
// import_progress returns the newest values even when no event is sent. A change of state or force
// skips the pacing.
void import_state_set(ipc::AppHandle& app, events::ImportProgress p, bool force)
{
    auto& s = import_state(app);
    {
        std::lock_guard g(s.waiting_mutex);
        p.waiting = cap32(s.waiting.entries.size());
        p.waitingDropped = cap32(s.waiting.dropped);
    }
    {
        std::lock_guard g(s.error_mutex);
        p.waitingError = s.waiting_error;
    }
    p.pickedUp = s.picked_up.load();
    {
        std::lock_guard g(s.settling_mutex);
        p.settling = s.settling;
    }
    {
        std::lock_guard g(s.reader_mutex);
        p.from = s.reader_import_summary;
    }
    {
        std::lock_guard g(s.progress_mutex);
        s.progress = p;
    }
    {
        std::lock_guard g(s.pace_mutex);
        auto now = s.now();
        if (!force && s.last_event && s.last_event->second == p.state) {
            // A clock reading at or before the last event counts as no time passed. With the pace
            // at 150 ms, an update 100 ms after the last sent event is held back and one at 150 ms
            // goes out; held-back updates do not move last_event.
            auto since = now > s.last_event->first ? now - s.last_event->first : std::chrono::steady_clock::duration::zero();
            if (since < IMPORT_EVENT_PACE)
                return;
        }
        s.last_event = { now, p.state };
    }
    events::emit_app_event(app, events::LibraryImportEvent { std::move(p) });
    emit_library_status(app, library_state(app));
}

namespace {

void import_thread_loop(ipc::AppHandle& app)
{
    auto& s = import_state(app);
    auto& ls = library_state(app);
    for (;;) {
        if (s.worker_pass)
            s.worker_pass(app);
        else
            run_import_worker_pass(app);
        // Cleared before the job is read again, and the order matters. Items queued before that
        // read are seen by it; for items queued later, spawn_import_worker finds the flag free and
        // starts a thread. Clearing it after the read could leave new items with no worker.
        s.worker_running.store(false);
        auto lib = ls.open_library();
        if (!lib)
            return;
        std::optional<library::ImportJobSummary> job;
        {
            auto w = hold_writer(*lib);
            if (!w)
                return;
            auto j = library::latest_import_job(lib->handle.writer);
            if (!j || !*j)
                return;
            job = **j;
        }
        // Without a pass nothing can take the pending items; stop rather than spin.
        const bool can_run = s.worker_pass || app.states().try_state<ImportPipeline>();
        if (!can_run || job->state != library::ImportJobState::running || job->counts.pending == 0)
            return;
        // If the old value was true, a newly spawned thread has taken over, and this one must
        // leave so that only one worker runs.
        if (s.worker_running.exchange(true))
            return;
    }
}

} // namespace

void run_import_worker_pass(ipc::AppHandle& app)
{
    auto& s = import_state(app);
    auto& ls = library_state(app);
    std::filesystem::path folder;
    {
        std::lock_guard g(ls.main);
        if (!ls.current.open)
            return;
        // Remembered for the whole pass: each step compares it with the library open at that
        // moment, so a run begun for one library never writes into another.
        folder = ls.current.open->handle.folder;
    }
    if (auto* pipe = app.states().try_state<ImportPipeline>(); pipe && pipe->worker && pipe->recorder) {
        library::WithLibrary with_library = [&](const std::function<void(library::LibraryHandle&)>& step) {
            auto lib = ls.open_library();
            if (!lib)
                return false;
            {
                auto w = hold_writer(*lib);
                if (!w || lib->handle.folder != folder || lib->handle.read_only())
                    return false;
                step(lib->handle);
            }
            // The inner block has already released the writer, so this closure does not hold the
            // writer and ls.main together.
            std::lock_guard g(ls.main);
            build_library_status(ls);
            return true;
        };
        library::ImportRunOptions options;
        options.workers = library::default_import_workers();
        if (auto* st = app.states().try_state<lib::AppState>(); st && !st->cache_dir.empty()) {
            options.covers_dir = st->cache_dir;
            options.side_file_folder = st->cache_dir / "catalogue";
        }
        auto report = [&](const library::ImportRunProgress& p) {
            events::ImportProgress shown;
            shown.state = status_state_of(static_cast<library::ImportJobState>(p.state));
            fill_counts(shown, p.counts);
            // Not forced, so a burst of finished files is paced; the forced call at the end of the
            // pass delivers the final counts.
            import_state_set(app, std::move(shown), false);
            scan_zerez_added(app);
        };
        auto r = library::run_import_batches(with_library, s.gate, options, pipe->worker, pipe->recorder, report);
        scan_zerez_added(app);
        if (!r)
            std::fprintf(stderr, "import: %s\n", library::display_library_error(r.error()).c_str());
    }
    // Read from the library instead of the last report, so the final status matches what was
    // recorded. If no library is open or no job is found, p keeps its default state.
    std::optional<library::ImportJobSummary> job;
    if (auto lib = ls.open_library())
        if (auto w = hold_writer(*lib))
            if (auto j = library::latest_import_job(lib->handle.writer); j && *j)
                job = **j;
    events::ImportProgress p;
    if (job) {
        p.state = status_state_of(job->state);
        fill_counts(p, job->counts);
    }
    {
        std::lock_guard g(s.reader_mutex);
        if (s.reader_import_summary)
            s.reader_import_summary->finishedAt = job ? job->finished_at : std::nullopt;
    }
    import_state_set(app, std::move(p), true);
}

void spawn_import_worker(ipc::AppHandle& app)
{
    auto& s = import_state(app);
    // Testing and claiming in one atomic step means two callers at once cannot both start a
    // thread. The detached thread keeps a reference to app, which must outlive it.
    if (s.worker_running.exchange(true))
        return;
    try {
        std::thread([&app] { import_thread_loop(app); }).detach();
    } catch (const std::system_error& e) {
        // The claim must be given back here, or each later call would see a running worker and
        // return without starting one.
        s.worker_running.store(false);
        std::fprintf(stderr, "import: worker not started: %s\n", e.what());
    }
}

// Doubt counts as busy: an unreadable or empty uid or a failed job lookup reports busy, even if
// nothing seems to run. Without an open library only the worker flag, the waiting list and the
// shown status decide.
ImportActivity import_activity(ipc::AppHandle& app)
{
    auto& s = import_state(app);
    bool busy = s.worker_running.load();
    if (!busy) {
        std::lock_guard g(s.waiting_mutex);
        busy = !s.waiting.entries.empty();
    }
    if (!busy) {
        std::lock_guard g(s.progress_mutex);
        busy = active(s.progress.state);
    }
    auto lib = library_state(app).open_library();
    if (!lib)
        return { std::nullopt, busy };
    auto w = hold_writer(*lib);
    if (!w)
        return { std::nullopt, busy };
    auto uid = library::read_library_uid(lib->handle.writer);
    if (!uid || uid->empty())
        return { std::nullopt, true };
    auto job = library::latest_import_job(lib->handle.writer);
    if (!job || (*job && library::job_unfinished((*job)->state)))
        busy = true;
    return { *uid, busy };
}

namespace {

void new_job_begins(ipc::AppHandle& app, ImportState& s)
{
    s.picked_up.store(0);
    {
        std::lock_guard g(s.reader_mutex);
        s.reader_import_summary.reset();
    }
    forget_reader_import(app);
}

} // namespace

platform::Result<Queued, ipc::IpcError> queue_import_files(ipc::AppHandle& app, const std::string& uid,
    const std::vector<std::filesystem::path>& paths)
{
    if (paths.empty())
        return Queued::queued;
    auto& s = import_state(app);
    events::JobState before;
    {
        std::lock_guard g(s.progress_mutex);
        // Taken before the items are queued, because a running worker may change the state
        // meanwhile. It decides further down whether this call begins a new job or extends an
        // active one.
        before = s.progress.state;
    }
    // Walking folders can take long, so it happens before the writer is held.
    auto items = collect_import_items(paths);
    auto& ls = library_state(app);
    auto lib = ls.open_library();
    if (!lib)
        return Queued::not_queued;
    {
        auto w = hold_writer(*lib);
        if (!w)
            return Queued::not_queued;
        auto found = library::read_library_uid(lib->handle.writer);
        if (!found)
            return platform::err(into_ipc_error(found.error()));
        if (*found != uid)
            return Queued::not_queued;
        if (lib->handle.read_only())
            return platform::err(into_ipc_error(library::LibraryError(library::ErrorKind::read_only)));
        auto q = library::queue_import_items(lib->handle, items);
        if (!q)
            return platform::err(into_ipc_error(q.error()));
    }
    {
        std::lock_guard g(ls.main);
        build_library_status(ls);
    }
    if (!active(before))
        new_job_begins(app, s);
    // Opened before the worker is started, so adding files also lifts a pause set on the gate.
    s.gate.set(JobPauseGate::run);
    spawn_import_worker(app);
    return Queued::queued;
}

void restore_import_status(ipc::AppHandle& app, library::LibraryHandle& h)
{
    auto& s = import_state(app);
    auto job = library::latest_import_job(h.writer);
    std::optional<library::ImportJobSummary> summary = job ? *job : std::nullopt;
    // A running worker publishes newer values itself, so the stored job must not overwrite them.
    if (s.worker_running.load())
        return;
    {
        std::lock_guard g(s.reader_mutex);
        s.reader_import_summary.reset();
    }
    events::ImportProgress p;
    if (!summary) {
        s.picked_up.store(0);
    } else {
        std::uint64_t inside = 0;
        if (auto st = h.writer.prepare("SELECT path FROM import_items WHERE job_id = (SELECT max(id) FROM import_jobs)")) {
            const std::string root = h.folder.lexically_normal().string();
            while (auto row = st->step()) {
                if (!*row)
                    break;
                // Counts items lying inside the library folder, comparing text only, without
                // resolving links. With the folder /lib, /lib/in/a.epub gives in/a.epub and
                // counts, while /home/b.epub gives ../home/b.epub and does not.
                auto rel = std::filesystem::path(st->text(0)).lexically_normal().lexically_relative(root);
                if (!rel.empty() && *rel.begin() != "..")
                    ++inside;
            }
        }
        s.picked_up.store(cap32(inside));
        p.state = status_state_of(summary->state);
        fill_counts(p, summary->counts);
    }
    import_state_set(app, std::move(p), true);
}

} // namespace app::lib_open
