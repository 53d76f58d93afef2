/*
 * Turns paths into import work by one of two routes. With a writable library open they are
 * expanded, queued in its database and given to the import worker; otherwise they join the waiting
 * list. drain_waiting_imports later sends that list through start_import again, and since
 * start_import can itself call the drain, the draining flag keeps the two from looping. Files
 * named on the command line take the same way in, from a thread of their own.
 */
#include "app/library/StartImport.h"

#include <cstdio>
#include <thread>

#include "app/library/ImportPaths.h"
#include "meta/BookFormat.h"
#include "platform/Utf8.h"
#include "app/library/ImportState.h"
#include "app/library/LibraryState.h"
#include "app/library/Open.h"

namespace app::lib_open {

namespace {

// The answer holds only for the moment of the call, as the lock is released on return. Callers
// that go on to write must still check that the library opens and that the writer is held.
bool writable_open(LibraryState& ls)
{
    std::lock_guard g(ls.main);
    return ls.current.open && !ls.current.open->handle.read_only();
}

// Interrupted counts as active, so adding files to an interrupted import keeps its counters and
// summary.
bool active(events::JobState s)
{
    return s == events::JobState::Running || s == events::JobState::Paused || s == events::JobState::Interrupted;
}

} // namespace

platform::Result<events::ImportProgress, ipc::IpcError> start_import(ipc::AppHandle& app,
    const std::vector<std::filesystem::path>& paths)
{
    auto& s = import_state(app);
    if (paths.empty())
        return import_progress(app);
    auto& ls = library_state(app);
    if (writable_open(ls)) {
        // Read before anything is queued, so the test further down judges the job as it stood when
        // the request came in.
        events::JobState before = import_progress(app).state;
        // The paths are expanded before the writer is held, so a large folder does not block other
        // writers meanwhile.
        auto items = collect_import_items(paths);
        auto lib = ls.open_library();
        if (!lib)
            return platform::err(library_not_open_error());
        platform::Result<int64_t, library::LibraryError> q = platform::err(library::LibraryError());
        {
            auto w = hold_writer(*lib);
            if (!w)
                return platform::err(library_not_open_error());
            q = library::queue_import_items(lib->handle, items);
        }
        {
            std::lock_guard g(ls.main);
            build_library_status(ls);
        }
        if (!q)
            return platform::err(into_ipc_error(q.error()));
        // A fresh job starts with a cleared count and summary; files added to an active one leave
        // both alone. From Paused, for example, picked_up keeps its value.
        if (!active(before)) {
            s.picked_up.store(0);
            {
                std::lock_guard g(s.reader_mutex);
                s.reader_import_summary.reset();
            }
            forget_reader_import(app);
        }
        // The gate is opened before the worker is started, so adding files also sets a paused
        // import going again.
        s.gate.set(JobPauseGate::run);
        spawn_import_worker(app);
        return import_progress(app);
    }

    std::vector<std::string> texts;
    texts.reserve(paths.size());
    for (const auto& p : paths)
        texts.push_back(p.native());
    {
        std::lock_guard g(s.waiting_mutex);
        std::optional<std::string> file_error;
        (void)add_waiting(s.waiting, texts, file_error);
        // A list that could not be saved is only logged; the caller still gets the progress as a
        // success.
        if (file_error)
            std::fprintf(stderr, "waiting imports not saved: %s\n", file_error->c_str());
    }
    import_state_set(app, import_progress(app), true);
    // A library may have opened between the first check and the adding of the paths; without this
    // second look they would wait for the next drain. When the call came from a drain, the
    // draining flag makes the inner one take nothing.
    if (writable_open(ls))
        drain_waiting_imports(app);
    return import_progress(app);
}

void drain_waiting_imports(ipc::AppHandle& app)
{
    auto& s = import_state(app);
    if (!writable_open(library_state(app)))
        return;
    std::optional<ipc::IpcError> outcome;
    std::vector<std::string> copy;
    bool take = false;
    {
        std::lock_guard g(s.waiting_mutex);
        // Claimed under the mutex, so two drains cannot both import the same entries.
        if (!s.waiting.draining && !s.waiting.entries.empty()) {
            s.waiting.draining = true;
            copy = s.waiting.entries;
            take = true;
        }
    }
    if (take) {
        std::vector<std::filesystem::path> paths(copy.begin(), copy.end());
        // Called with waiting_mutex free, because start_import locks it when it falls back to the
        // waiting list.
        auto r = start_import(app, paths);
        std::lock_guard g(s.waiting_mutex);
        s.waiting.draining = false;
        if (r) {
            // Removes as many entries from the front as were copied: with 3 copied and 5 listed
            // now, the last 2 stay. The min keeps the range valid if the list has shrunk. After an
            // error nothing is removed, so a later drain can try again.
            auto n = std::min(copy.size(), s.waiting.entries.size());
            s.waiting.entries.erase(s.waiting.entries.begin(), s.waiting.entries.begin() + static_cast<std::ptrdiff_t>(n));
            if (auto w = save_waiting_list(s.waiting); !w)
                std::fprintf(stderr, "waiting imports not cleared: %s\n", w.error().c_str());
        } else {
            outcome = r.error();
        }
    }
    {
        // An empty outcome also overwrites the stored error, which clears the message of an
        // earlier failed drain.
        std::lock_guard g(s.error_mutex);
        s.waiting_error = outcome;
    }
    import_state_set(app, import_progress(app), true);
}

void run_opened_files_import(ipc::AppHandle& app, const std::vector<std::filesystem::path>& paths)
{
    if (auto r = start_import(app, paths); !r)
        std::fprintf(stderr, "import of opened files: %s\n", r.error().message.c_str());
}

std::vector<std::filesystem::path> opened_book_paths(const std::vector<std::string>& args, const std::filesystem::path& cwd)
{
    std::vector<std::filesystem::path> out;
    // Index 0 is the program itself. The limit counts accepted paths, not arguments looked at.
    for (std::size_t i = 1; i < args.size() && out.size() < MAX_OPENED_FILES; ++i) {
        const auto& a = args[i];
        if (a.empty() || a[0] == '-')
            continue;
        std::filesystem::path p(a);
        if (!p.is_absolute())
            p = cwd / p;
        std::error_code ec;
        // symlink_status looks at the link rather than its target, which is what lets the next
        // test leave links out.
        auto st = std::filesystem::symlink_status(p, ec);
        if (ec || !std::filesystem::exists(st) || std::filesystem::is_directory(st) || std::filesystem::is_symlink(st))
            continue;
        const std::string name = p.filename().native();
        if (!platform::is_valid_utf8(name) || !meta::book_format_for_path(name))
            continue;
        out.push_back(std::move(p));
    }
    return out;
}

void import_opened_files(ipc::AppHandle& app, const std::vector<std::string>& args, const std::filesystem::path& cwd)
{
    auto paths = opened_book_paths(args, cwd);
    if (paths.empty())
        return;
    // Starting a thread can throw; the error is logged and start-up goes on. The detached thread
    // keeps a reference to app, so app must outlive it.
    try {
        std::thread([&app, paths = std::move(paths)] { run_opened_files_import(app, paths); }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "import of opened files: %s\n", e.what());
    }
}

} // namespace app::lib_open
