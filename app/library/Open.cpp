/*
 * Switches the program to a library folder: the old library is closed, facts about the folder
 * become a plan, the plan is carried out, and the outcome is kept in LibraryState. The main lock
 * is held from the close until the new phase is set, and is given up before publish tells the rest
 * of the program. Maintenance, waiting imports and the rescan follow on detached threads after a
 * successful open. At exit the job gate is marked before the library is closed, which turns away
 * an open still waiting for main.
 */
#include "app/library/Open.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/events/AppEvent.h"
#include "app/jobs/ExclusiveJobGate.h"
#include "app/lib/AppState.h"
#include "app/library/ImportState.h"
#include "app/library/StartImport.h"
#include "app/library/Upkeep.h"
#include "app/library/InboxWatch.h"
#include "app/library/Rescan.h"
#include "app/settings/AppSettings.h"
#include "app/settings/PerLibrary.h"
#include "library/Adopt.h"
#include "library/Files.h"
#include "library/Folders.h"
#include "library/ImportRecord.h"
#include "library/Snapshot.h"

namespace app::lib_open {

namespace fs = std::filesystem;
using library::ErrorKind;
using library::LibraryError;
using library::LibraryHandle;
using library::LibResult;

LibraryState& library_state(ipc::AppHandle& app)
{
    app.states().try_manage(std::make_shared<LibraryState>());
    return app.states().state<LibraryState>();
}

namespace {

LibraryHooks* hooks(ipc::AppHandle& app) { return app.states().try_state<LibraryHooks>(); }

std::string app_version_text() { return lib::app_version(); }

// The thread constructor throws system_error when no thread can be started. It is caught here, so
// the body is skipped with a line on standard error and the caller carries on.
void spawn_detached(std::function<void()> body)
{
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "library: thread not started: %s\n", e.what());
    }
}

// Wipes the details of the former phase, so holder, error and can_create must be set after this
// call. The folder and the open library stay as they are.
void set_phase(CurrentLibrary& c, events::LibraryPhase phase)
{
    c.phase = phase;
    c.holder.reset();
    c.error.reset();
    c.can_create = false;
}

// Turns an open error into a phase. A folder that is not empty asks for setup, with can_create
// left false by set_phase; a lock records who holds it; the remaining kinds become Failed with the
// error attached.
void record_failure(CurrentLibrary& c, const LibraryError& e)
{
    if (e.kind == ErrorKind::not_empty) {
        set_phase(c, events::LibraryPhase::NeedsSetup);
        return;
    }
    if (e.kind == ErrorKind::locked) {
        set_phase(c, events::LibraryPhase::Locked);
        c.holder = events::LockHolder { e.holder.computer, e.holder.same_computer };
        return;
    }
    set_phase(c, events::LibraryPhase::Failed);
    c.error = into_ipc_error(e);
}

LibResult<LibraryHandle> carry_out_open(const fs::path& folder, library::OpenMode mode)
{
    // A failing query also ends as not_found, because is_directory answers false when it sets ec.
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return platform::err(LibraryError(ErrorKind::not_found));
    if (!library::folder_has_library(folder))
        return platform::err(LibraryError(ErrorKind::not_a_library));
    return library::open_library_db(folder, app_version_text(), mode, std::nullopt);
}

std::optional<std::string> read_whole(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds a library from files already in the folder. The reads are gathered first, with the
// metadata snapshot if the data folder has one, and adopt_library_folder gets them in one finished
// plan.
LibResult<LibraryHandle> carry_out_make(ipc::AppHandle& app, const fs::path& folder, library::OpenMode mode,
    const library::LibraryNames& names, bool keep_in_order)
{
    library::AdoptionPlan plan;
    plan.snapshot = read_whole(folder / library::DATA_FOLDER / "metadata.json.gz");
    auto* h = hooks(app);
    library::FileMetadataReader reader = h ? h->metadata_reader : library::FileMetadataReader {};
    for (const auto& f : library::scan_library_folder(folder).files) {
        auto full = library::join_rel_path(folder, f.rel_path);
        if (!full)
            continue;
        // The digest itself is not kept; hashing goes through the whole file and so shows that it
        // can be read.
        if (!library::file_sha256(*full))
            continue; // unreadable files are left out
        library::BookFileRead read { f.rel_path, f.mtime_ms, {} };
        if (reader)
            read.read = library::read_book_file_guarded(reader, *full, f.rel_path);
        else
            read.read.record = library::metadata_from_file_name(f.rel_path);
        plan.reads.push_back(std::move(read));
    }
    auto made = library::adopt_library_folder(folder, app_version_text(), mode, names, keep_in_order, plan);
    if (!made)
        return platform::err(std::move(made).error());
    return std::move(made).value().first;
}

void seed_fallback_names(LibraryHandle& h, const library::LibraryNames& names)
{
    // OR IGNORE keeps names the library already stores, so only absent keys are filled.
    auto r = library::sql::execute(h.writer,
        "INSERT OR IGNORE INTO settings(key, value) VALUES ('unknown_author_name', ?1), ('untitled_name', ?2)",
        names.unknown_author, names.untitled);
    if (!r)
        std::fprintf(stderr, "fallback names: %s\n", library::display_library_error(LibraryError(r.error())).c_str());
    library::read_placeholder_names(h);
}

// written says the settings were saved, owner that adopt_legacy_settings chose this library. owner
// can be true while written is false, so test written first.
struct Remembered {
    bool written = false;
    bool owner = false;
};

// Remembers the folder in the settings; the library that owns the legacy
// values is told by the settings' own rule.
Remembered remember_folder(ipc::AppHandle& app, const lib::AppState& as, const fs::path& folder,
    const std::optional<std::string>& uid)
{
    Remembered r;
    bool legacy_seen = false;
    {
        auto& inbox = inbox_state(app);
        auto g = lock_inbox_seen(inbox, as.data_dir);
        legacy_seen = !inbox.seen.legacy.empty();
    }
    auto st = settings::load_app_settings(as.data_dir);
    if (uid && !uid->empty())
        r.owner = settings::adopt_legacy_settings(st, folder, as.default_library_dir, *uid, legacy_seen);
    st.libraryPath = folder;
    // A folder is not kept as both current and previous: opening the previous library again
    // empties that entry.
    if (st.previousLibrary && *st.previousLibrary == folder)
        st.previousLibrary.reset();
    remember_known_library(st.knownLibraries, folder);
    if (auto w = settings::save_app_settings(as.data_dir, st); !w) {
        std::fprintf(stderr, "settings not saved: could not write settings.json\n");
        return r;
    }
    r.written = true;
    return r;
}

// The legacy seen set goes to the library that owns the legacy settings.
void migrate_inbox_seen(ipc::AppHandle& app, const fs::path& data_dir, const std::string& uid, bool owner)
{
    auto& inbox = inbox_state(app);
    auto g = lock_inbox_seen(inbox, data_dir);
    clear_inbox_cache(inbox);
    if (assign_legacy_seen(inbox.seen, uid, owner))
        if (auto w = save_inbox_seen(inbox.seen, data_dir); !w)
            std::fprintf(stderr, "inbox seen migration: %s\n", w.error().c_str());
}

// Runs after failed opens too, when the pool is null and the cover hook is given null. The pool
// slot and cover source are replaced before the invalidated event goes out, so a listener that
// reloads on it does not meet the old ones. Both calls come after main is given up.
void publish(ipc::AppHandle& app, LibraryState& s)
{
    emit_library_status(app, s);
    auto* h = hooks(app);
    std::shared_ptr<library::LibraryPool> pool;
    // The pool stays null when no library is open or its writer cannot be held. The hold ends with
    // this statement.
    if (auto lib = s.open_library())
        if (auto w = hold_writer(*lib))
            pool = library::library_pool(lib->handle);
    {
        std::lock_guard p(s.pool_slot_mutex);
        s.pool_slot = pool;
    }
    if (h && h->cover_library)
        h->cover_library(std::move(pool));
    if (h && h->cover_cache_clear)
        h->cover_cache_clear();
    auto gen = ++s.generation;
    events::emit_app_event(app, events::LibraryInvalidatedEvent { { gen } });
    if (h && h->refresh_devices)
        spawn_detached(h->refresh_devices);
    if (h && h->after_publish)
        h->after_publish();
}

} // namespace

void remember_known_library(std::vector<fs::path>& known, const fs::path& folder)
{
    // A folder already listed keeps its place; it is not moved to the end as the newest.
    for (const auto& k : known)
        if (settings::same_folder(k, folder))
            return;
    known.push_back(folder);
    // Drops the oldest additions from the front. With 13 entries, end minus 12 is begin plus 1, so
    // one goes.
    if (known.size() > MAX_KNOWN_LIBRARIES)
        known.erase(known.begin(), known.end() - static_cast<std::ptrdiff_t>(MAX_KNOWN_LIBRARIES));
}

// The lock slot, pool slot and cover source are emptied first, so they no longer lead to a handle
// that is being released. With no library open, the call still counts a switch and clears the
// covers.
void close_library(ipc::AppHandle& app, LibraryState& s)
{
    set_lock_slot(s, {});
    {
        std::lock_guard p(s.pool_slot_mutex);
        s.pool_slot.reset();
    }
    ++s.switch_count;
    if (auto* h = hooks(app)) {
        if (h->cover_cache_clear)
            h->cover_cache_clear();
        if (h->cover_library)
            h->cover_library(nullptr);
    }
    // Declared before the writer guard below, so the guard unlocks first and its mutex still
    // exists then, even if this was the last reference.
    auto open = std::move(s.current.open);
    if (!open)
        return;
    // Writers that still hold a copy finish first.
    std::lock_guard w(open->writer);
    open->closed = true;
    auto& h = open->handle;
    {
        std::lock_guard p(*h.pool_mutex);
        // Active readers can keep SQLite from truncating the log, so the handle lets go of its
        // read pool before the checkpoint.
        h.pool.reset();
    }
    if (!h.read_only()) {
        h.undo.clear();
        if (h.snapshot.due) {
            // A failed snapshot ends the close early: the checkpoint is skipped, but the handle is
            // still released.
            if (auto r = library::save_metadata_snapshot(h); !r) {
                std::fprintf(stderr, "library close: %s\n", library::display_library_error(r.error()).c_str());
                library::release_library_handle(h);
                return;
            }
        }
        (void)h.writer.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    library::release_library_handle(h);
}

namespace {

// Gives 0 for an empty table through COALESCE, and also when the query cannot be prepared or
// stepped.
std::int64_t highest_book_id(library::LibraryHandle& h)
{
    auto st = h.writer.cached("SELECT COALESCE(MAX(id), 0) FROM books");
    if (!st)
        return 0;
    auto row = (*st)->step();
    return row && *row ? (*st)->i64(0) : 0;
}

} // namespace

void open_library_folder(ipc::AppHandle& app, const fs::path& folder, bool read_only, OpenRequest request,
    std::optional<library::LibraryNames> names)
{
    open_library_folder(app, folder, read_only ? library::OpenMode::read_only : library::OpenMode::normal, request,
        std::move(names));
}

// The old library is closed before the folder is looked at, so a missing folder leaves none open.
// The phase goes to Opening and from there to Open, Missing, NeedsSetup, Locked or Failed.
void open_library_folder(ipc::AppHandle& app, const fs::path& folder, library::OpenMode mode, OpenRequest request,
    std::optional<library::LibraryNames> names)
{
    auto& s = library_state(app);
    std::unique_lock main(s.main);
    // Tested once main is held: shutdown_library marks the gate before it asks for main, so an
    // open that waited behind it sees the mark.
    if (auto* gate = app.states().try_state<jobs::ExclusiveJobGate>(); gate && gate->shutting_down())
        return;
    close_library(app, s);
    set_phase(s.current, events::LibraryPhase::Opening);
    s.current.folder = folder;
    build_library_status(s);
    emit_library_status(app, s);

    const OpenPlan plan = decide_open_plan(folder_facts(folder), request, names.has_value());
    std::fprintf(stderr, "library %s: %s\n", folder.c_str(), plan_text(plan).c_str());

    if (plan.kind == OpenPlan::Missing || plan.kind == OpenPlan::NeedsSetup) {
        set_phase(s.current, plan.kind == OpenPlan::Missing ? events::LibraryPhase::Missing : events::LibraryPhase::NeedsSetup);
        s.current.can_create = plan.can_create;
        build_library_status(s);
        main.unlock();
        publish(app, s);
        return;
    }

    LibResult<LibraryHandle> opened = platform::err(LibraryError());
    // The calibre check comes after Open and Create, so it stops only the making of a library from
    // existing files. names is set in the last branch, because decide_open_plan turns MakeLibrary
    // without names into NeedsSetup.
    if (plan.kind == OpenPlan::Open)
        opened = carry_out_open(folder, mode);
    else if (plan.kind == OpenPlan::Create)
        opened = library::open_or_create_library(folder, app_version_text(), mode, names, false);
    else if (library::inside_calibre_library(folder))
        opened = platform::err(LibraryError::invalid("calibre library folder"));
    else
        opened = carry_out_make(app, folder, mode, *names, plan.keep_in_order);

    bool ok = opened.ok();
    if (!ok) {
        record_failure(s.current, opened.error());
    } else {
        auto lib = std::make_shared<OpenLibrary>();
        lib->handle = std::move(opened).value();
        auto& h = lib->handle;
        // Create and MakeLibrary were handed the names already, so only a plain open may still
        // lack them.
        if (plan.kind == OpenPlan::Open && names && !h.read_only() && !h.placeholders)
            seed_fallback_names(h, *names);
        set_lock_slot(s, h.lock);
        // Before due renames can move anything: books an import placed but never committed go.
        if (!h.read_only())
            library::recover_import_placing(h);
        restore_import_status(app, h);
        if (auto* hk = hooks(app); hk && hk->restore_calibre_status)
            hk->restore_calibre_status(app, h);
        auto uid = library::read_library_uid(h.writer);
        bool written = false;
        // The folder is remembered only after a successful open; a failed one leaves the saved
        // library path alone.
        if (auto* st = app.states().try_state<lib::AppState>(); st && st->data_dir_ready) {
            auto uid_text = uid ? std::optional<std::string>(*uid) : std::nullopt;
            auto r = remember_folder(app, *st, folder, uid_text);
            written = r.written;
            // Ownership was decided together with the settings, so the seen set moves only once
            // those are on disk.
            if (written && uid_text && !uid_text->empty())
                migrate_inbox_seen(app, st->data_dir, *uid_text, r.owner);
        }
        if (auto* hk = hooks(app); hk && hk->prepare_opened_library)
            hk->prepare_opened_library(app, *lib);
        // Books already there are not news; only those added from now on are announced.
        s.added_watermark.store(highest_book_id(h));
        // close_library has counted once already: a successful open adds two to switch_count, a
        // failed one adds one. Compare it for change, not for distance.
        ++s.switch_count;
        s.current.open = std::move(lib);
        set_phase(s.current, events::LibraryPhase::Open);
    }
    build_library_status(s);
    // publish calls hooks and sends events, and code run by them may want main itself.
    main.unlock();
    publish(app, s);
    if (!ok)
        return;
    auto* hk = hooks(app);
    // The detached threads hold a bare reference to app, so app has to outlive them.
    spawn_detached([&app] { library_startup_maintenance(app); });
    std::vector<std::function<void(ipc::AppHandle&)>> after;
    if (hk)
        after = hk->after_open;
    spawn_detached([&app, after = std::move(after)] {
        drain_waiting_imports(app);
        for (const auto& f : after)
            f(app);
        rescan_library_files(app);
        wake_inbox_watch(app);
    });
}

void shutdown_library(ipc::AppHandle& app)
{
    if (auto* gate = app.states().try_state<jobs::ExclusiveJobGate>())
        gate->mark_shutting_down();
    auto& s = library_state(app);
    {
        // main is released with this block, before the wait for maintenance_lock, so a maintenance
        // run that needs main can still finish.
        std::lock_guard g(s.main);
        close_library(app, s);
        set_phase(s.current, events::LibraryPhase::Opening);
        build_library_status(s);
    }
    // A maintenance run under way (a daily backup, a check) ends before the
    // process does: one that ran on into the exit died in freed libraries.
    // A run that starts from now on finds no library and returns.
    std::lock_guard run(s.maintenance_lock);
}

// Passes no names and uses two requests that never lead to Create or MakeLibrary, so it opens an
// existing library or reports a phase, but makes nothing.
void open_library_from_settings(ipc::AppHandle& app)
{
    auto& s = library_state(app);
    auto* st = app.states().try_state<lib::AppState>();
    {
        std::lock_guard d(s.default_mutex);
        s.default_folder = st ? st->default_library_dir : fs::path {};
    }
    // Without the data folder no library is tried. The failure is sent from here instead of
    // through publish, so the pool slot, cover source and after_publish hook are not touched.
    if (!st || !st->data_dir_ready) {
        {
            std::lock_guard g(s.main);
            set_phase(s.current, events::LibraryPhase::Failed);
            s.current.error = ipc::ipc_error_with(ipc::IpcErrorKind::Internal, "data folder unavailable",
                ipc::AppErrorCode::DataDirUnavailable);
            build_library_status(s);
        }
        emit_library_status(app, s);
        if (auto* h = hooks(app); h && h->cover_cache_clear)
            h->cover_cache_clear();
        auto gen = ++s.generation;
        events::emit_app_event(app, events::LibraryInvalidatedEvent { { gen } });
        if (auto* h = hooks(app); h && h->refresh_devices)
            spawn_detached(h->refresh_devices);
        return;
    }
    auto settings = settings::load_app_settings(st->data_dir);
    // A remembered folder that is gone ends in Missing, while an absent default folder ends in
    // NeedsSetup with can_create true.
    if (settings.libraryPath)
        open_library_folder(app, *settings.libraryPath, false, OpenRequest::existing, std::nullopt);
    else
        open_library_folder(app, st->default_library_dir, false, OpenRequest::use_default_folder, std::nullopt);
}

} // namespace app::lib_open
