/*
 * Checks what happens when the application is asked to exit and when it does exit. The services
 * are lambdas over local variables, so each case sets the conditions and then reads which actions
 * were taken. The second test lets one shutdown step hang, to prove that the rest still run and
 * that the whole is bounded in time.
 */
#include "app/lib/RunEvents.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace app::lib;

TEST(RunEvents, ExitRequests)
{
    struct Case {
        const char* name;
        bool allowed, installing, ending, ready;
        std::optional<int> code;
        ExitDecision decision;
        bool quit_flag, install_started;
    };
    // Several rows set more than one condition to pin down which wins: permission beats a running
    // installation, and an ending session beats a ready update. A restart code gets through in
    // both update states, yet the quit flag or the install still happens.
    const Case cases[] = {
        { "installation asked for it", true, true, false, true, std::nullopt, ExitDecision::Allow, false, false },
        { "installing holds the exit", false, true, false, false, 0, ExitDecision::Prevent, true, false },
        { "installing lets a restart go", false, true, false, false, kRestartCode, ExitDecision::Allow, true, false },
        { "session ending", false, false, true, true, std::nullopt, ExitDecision::Allow, false, false },
        { "nothing ready", false, false, false, false, std::nullopt, ExitDecision::Allow, false, false },
        { "ready update installs first", false, false, false, true, std::nullopt, ExitDecision::Prevent, false, true },
        { "ready update, restart", false, false, false, true, kRestartCode, ExitDecision::Allow, false, true },
    };
    for (const auto& c : cases) {
        bool quit = false, started = false;
        ExitServices s;
        s.exit_allowed = [&] { return c.allowed; };
        s.update_installing = [&] { return c.installing; };
        s.set_quit_requested = [&] { quit = true; };
        s.session_ending = [&] { return c.ending; };
        s.begin_update_install = [&] { return c.ready; };
        s.install_kept_update = [&] { started = true; };
        // Running the body in place means that started is settled before the checks below.
        s.spawn = [](std::function<void()> f) { f(); };
        EXPECT_EQ(on_exit_requested(s, c.code), c.decision) << c.name;
        EXPECT_EQ(quit, c.quit_flag) << c.name;
        EXPECT_EQ(started, c.install_started) << c.name;
    }
    // With no service set, the functions must be skipped rather than called, and the exit goes
    // ahead.
    EXPECT_EQ(on_exit_requested(ExitServices {}, std::nullopt), ExitDecision::Allow);
}

TEST(RunEvents, ExitStepsRunInOrderAndAreBounded)
{
    std::vector<std::string> order;
    std::mutex m;
    auto note = [&](const char* s) {
        std::lock_guard lock(m);
        order.push_back(s);
    };
    // Cleared until on_exit has returned, so an on_exit that ran the stuck step in place would
    // never come back.
    std::atomic<bool> release { false };
    ExitServices s;
    s.close_job_gate = [&] { note("gate"); };
    s.shutdown_library_work = [&] {
        note("jobs");
        while (!release) // a job stuck on device I/O
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    s.stop_assistant_listener = [&] { note("mcp"); };
    s.stop_catalog_server = [&] { note("opds"); };
    auto t0 = std::chrono::steady_clock::now();
    on_exit(s, std::chrono::milliseconds(100));
    auto took = std::chrono::steady_clock::now() - t0;
    release = true;
    // The later steps appear although "jobs" never finished, so its time limit ended the wait and
    // not the sequence.
    EXPECT_EQ(order, (std::vector<std::string> { "gate", "jobs", "mcp", "opds" }));
    // Far above the 100 ms limit, to leave room for a slow machine while still catching a hang.
    EXPECT_LT(took, std::chrono::seconds(3));
}
