/*
 * Decides whether an exit request may go ahead and later runs the shut-down steps. The checks go
 * in a fixed order and the first that applies settles the answer, so a running installation
 * outranks an ending session. An empty check counts as false, so with no services filled in the
 * exit is allowed.
 */
#include "app/lib/RunEvents.h"

#include <cstdio>
#include <future>
#include <memory>
#include <thread>

namespace app::lib {

namespace {

bool call(const std::function<bool()>& f) { return f && f(); }

// Runs one step on its own thread and waits at most `limit` for it; a step that
// overruns is left running and the exit goes on.
void bounded(const char* name, const std::function<void()>& step, std::chrono::milliseconds limit)
{
    if (!step)
        return;
    // Shared with the thread, because a step that overruns sets the promise after this function
    // has returned.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([step, done] {
        step();
        done->set_value();
    }).detach();
    if (finished.wait_for(limit) != std::future_status::ready)
        std::fprintf(stderr, "exit: %s did not finish in time\n", name);
}

} // namespace

ExitDecision on_exit_requested(const ExitServices& s, std::optional<int> code)
{
    if (call(s.exit_allowed))
        return ExitDecision::Allow;
    bool restart = code && *code == kRestartCode;
    if (call(s.update_installing)) {
        if (s.set_quit_requested)
            s.set_quit_requested();
        return restart ? ExitDecision::Allow : ExitDecision::Prevent;
    }
    if (call(s.session_ending))
        return ExitDecision::Allow;
    if (!call(s.begin_update_install))
        return ExitDecision::Allow;
    if (s.install_kept_update) {
        if (s.spawn)
            s.spawn(s.install_kept_update);
        else
            std::thread(s.install_kept_update).detach();
    }
    // The installation now runs on another thread, so a plain exit is held back while a restart
    // request still passes.
    return restart ? ExitDecision::Allow : ExitDecision::Prevent;
}

void on_exit(const ExitServices& s, std::chrono::milliseconds limit)
{
    if (s.close_job_gate)
        s.close_job_gate();
    // The limit applies to each step separately: with 5000 ms, three stuck steps delay the exit by
    // about 15 seconds.
    bounded("stopping the library jobs", s.shutdown_library_work, limit);
    bounded("stopping the assistant listener", s.stop_assistant_listener, limit);
    bounded("stopping the catalog server", s.stop_catalog_server, limit);
}

} // namespace app::lib
