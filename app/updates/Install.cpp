/*
 * Installs the kept update, either for a restart or while the program is quitting, and winds down
 * long jobs before an exit. An exit request with a ready update is held back while a detached
 * thread runs install_kept_update, which then ends the program itself. The flags exiting and
 * exit_asked and the installers count in UpdatesState tie the two sides together. If an
 * installation fails, the kept files are dropped and the program either goes on or carries out the
 * exit that was asked for.
 */
#include "app/updates/Install.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "app/settings/ReplaceFile.h"
#include "app/settings/Blocking.h"
#include "app/updates/Keep.h"
#include "app/updates/UpdatesState.h"

namespace app::updates {

namespace {

void end_program(ipc::AppHandle& app)
{
    auto& state = updates_state(app);
    // Set before the exit, so that on_exit_requested answers Proceed and does not hold this exit
    // back.
    state.exiting = true;
    app.exit(0);
}

// Reopens the library that a failed restart's before-exit action closed.
void reopen_library(ipc::AppHandle& app)
{
    auto& state = updates_state(app);
    auto work = update_services(app).work;
    if (!work)
        return;
    // Twenty tries with 25 ms between them give up after about half a second. An exit request ends
    // the loop early, as the library is then no longer needed.
    for (int attempt = 0; attempt < kReopenTries && !state.exit_asked; ++attempt) {
        if (work->take_gate_for_reopen() == GateTry::Taken) {
            // This call also releases the gate, so nothing is released here.
            work->reopen_library_releasing_gate();
            return;
        }
        if (work->gate_stop_requested())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// Waits for a job's thread, giving up at the deadline: a job that does not
// stop must not keep the program from ending.
void join_until(std::function<void()> join, std::chrono::steady_clock::time_point deadline)
{
    // Shared ownership, because a detached waiter can still set the promise after this function
    // has returned.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread waiter([join = std::move(join), done] {
        // An exception leaving a thread would terminate the program. It is swallowed, and the job
        // then counts as finished.
        try {
            join();
        } catch (...) {
        }
        done->set_value();
    });
    if (finished.wait_until(deadline) == std::future_status::ready) {
        waiter.join();
    } else {
        std::fprintf(stderr, "updates: a job did not stop in time\n");
        waiter.detach();
    }
}

} // namespace

bool mark_update_installing(ipc::AppHandle& app)
{
    auto& state = updates_state(app);
    std::string version;
    {
        std::lock_guard lock(state.lock);
        if (!state.waiting)
            return false;
        version = state.waiting->version;
    }
    UpdateStatus installing = UpdateStatus::installing(version);
    {
        std::lock_guard lock(state.lock);
        // The test for ready and the change to installing happen under one lock, so of two callers
        // just one gets true and starts an installation.
        if (!state.status || state.status->state != UpdateState::Ready)
            return false;
        state.status = installing;
    }
    settings::emit_app_event(app, "update", update_status_value(installing));
    return true;
}

void install_kept_update(ipc::AppHandle& app, bool restart)
{
    auto& state = updates_state(app);
    auto& services = update_services(app);
    std::string version;
    {
        std::unique_lock lock(state.lock);
        if (!state.waiting) {
            lock.unlock();
            // An exit that was held back depends on this thread to end the program, so each early
            // way out has to make this test. A plain restart just returns and the program keeps
            // running.
            if (!restart || state.exit_asked)
                end_program(app);
            return;
        }
        version = state.waiting->version;
    }

    if (services.work) {
        // A failed backup is logged and does not stop the installation.
        auto backed = services.work->backup_before_update();
        if (!backed.ok())
            std::fprintf(stderr, "updates: no backup before the update: %s\n", backed.error().c_str());
    }

    std::uint64_t good;
    std::optional<Path> dir;
    {
        std::lock_guard lock(state.lock);
        good = state.good;
    }
    {
        std::lock_guard lock(state.lock);
        dir = state.dir;
    }

    // Shared way out when the kept files cannot be used: it drops the folder and the waiting
    // release, goes back to idle and completes a pending exit.
    auto gone = [&] {
        std::fprintf(stderr, "updates: the waiting download is gone or no longer passes its check\n");
        if (dir)
            remove_updates_folder(*dir);
        {
            std::lock_guard lock(state.lock);
            state.waiting.reset();
        }
        set_update_status(app, UpdateStatus::idle(good));
        if (!restart || state.exit_asked)
            end_program(app);
    };

    if (!dir)
        return gone();
    auto text = settings::read_whole_file(*dir / kManifestName);
    if (!text)
        return gone();
    auto doc = platform::json_read_strict(*text);
    if (!doc.ok() || !doc.value().is_object())
        return gone();
    platform::Json manifest = std::move(doc).value();
    // This key was added when the download was kept. It is removed so that judge sees the manifest
    // as the feed gave it.
    manifest.erase(kKeptSizeKey);
    auto package = settings::read_whole_file(*dir / kPackageName);
    if (!package)
        return gone();
    auto updater = build_updater(app);
    if (!updater.ok())
        return gone();
    auto judged = updater.value()->judge(manifest);
    if (!judged.ok() || !judged.value())
        return gone();
    // Refers into judged, which must therefore stay alive until the installation is done.
    const Release& release = *judged.value();

    // Verification and installation use the same bytes in memory, so a change to the file on disk
    // in between has no effect.
    auto outcome = updater.value()->verify(*package, release);
    if (outcome.ok())
        outcome = updater.value()->install(*package, release);
    if (outcome.ok()) {
        state.exiting = true;
        if (restart && services.platform)
            services.platform->restart();
        else
            app.exit(0);
        return;
    }

    std::fprintf(stderr, "updates: the update did not install: %s\n", outcome.error().message.c_str());
    UpdateProblem problem = outcome.error().signature_fault() ? UpdateProblem::NotZolvas : UpdateProblem::NoInstall;
    // Without the files and the waiting release, the next exit does not try the same package
    // again, and the next start has nothing to restore.
    remove_updates_folder(*dir);
    {
        std::lock_guard lock(state.lock);
        state.waiting.reset();
    }
    // The library is reopened just when the program goes on running and the library is in fact
    // closed.
    if (restart && !state.exit_asked && services.work && !services.work->library_open())
        reopen_library(app);
    set_update_status(app, UpdateStatus::failed(version, problem, good));
    if (!restart || state.exit_asked)
        end_program(app);
}

void start_installation(ipc::AppHandle& app, bool restart)
{
    auto& state = updates_state(app);
    // Counted before the thread starts, so an exit request that comes right after this call
    // already sees a living installation.
    ++state.installers;
    std::thread([&app, &state, restart] {
        install_kept_update(app, restart);
        // An exit asked for while this thread wound down must still end the
        // program once no installation is left.
        if (--state.installers == 0 && state.exit_asked && !state.exiting.exchange(true))
            app.exit(0);
    }).detach();
}

ExitDecision on_exit_requested(ipc::AppHandle& app)
{
    auto& state = updates_state(app);
    auto& services = update_services(app);
    if (state.exiting)
        return ExitDecision::Proceed;
    if (update_status_snapshot(app).state == UpdateState::Installing) {
        // Without a living installation nothing would ever end the program.
        if (state.installers == 0)
            return ExitDecision::Proceed;
        state.exit_asked = true;
        // The count is read again after exit_asked is set. If the last installation ended in
        // between, it may have missed the flag, and this second read lets the exit proceed.
        // Otherwise the thread sees the flag when it winds down and ends the program.
        if (state.installers == 0)
            return ExitDecision::Proceed;
        return ExitDecision::HoldBack;
    }
    // When the system itself is shutting down, the exit is not delayed by an installation.
    if (services.platform && services.platform->shutting_down())
        return ExitDecision::Proceed;
    if (!mark_update_installing(app))
        return ExitDecision::Proceed;
    start_installation(app, false);
    return ExitDecision::HoldBack;
}

void stop_work_before_exit(ipc::AppHandle& app)
{
    auto& services = update_services(app);
    auto work = services.work;
    if (!work)
        return;
    // Set before the jobs are stopped; reopen_library gives up when it sees this request.
    work->set_gate_stop_request();
    // One deadline covers all the jobs together. If the wait were 10 s and the first job took 8,
    // the rest would share the last 2.
    auto deadline = std::chrono::steady_clock::now() + services.job_stop_wait;
    for (auto job : { StoppableJob::EmbedMetadata, StoppableJob::Adopt, StoppableJob::Move, StoppableJob::Export,
             StoppableJob::ComicOptimize }) {
        if (auto join = work->stop_job(job))
            join_until(std::move(join), deadline);
    }
    // Comes last, after the jobs have stopped or been given up.
    work->close_library();
}

} // namespace app::updates
