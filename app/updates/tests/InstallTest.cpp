/*
 * Tests the way from a downloaded update to its installation: marking it, quitting or restarting
 * into it, spoiled downloads, jobs that stand in the way and the replies of the commands. Ready
 * supplies a fake environment in which 2.5.0 is already downloaded. The installation runs on its
 * own thread, so a test calls wait_installations before it looks at the exit code, the fakes' logs
 * or the final status.
 */
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "app/settings/ReplaceFile.h"
#include "app/updates/Check.h"
#include "app/updates/Commands.h"
#include "app/updates/Install.h"
#include "app/updates/Restart.h"
#include "app/updates/tests/UpdateEnv.h"

using namespace app::updates;
using namespace app::updates::testing;
using app::settings::testing::answer_text;
using app::settings::testing::dispatch;

namespace {

// An environment whose update is downloaded and ready.
struct Ready : UpdateEnv {
    // The release must be published before the check can find it. The events of that check are
    // dropped, so a test that counts events sees only those it caused itself.
    Ready()
    {
        publish("2.5.0", "package bytes");
        prepare();
        EXPECT_EQ(check_for_update(app, true).state, UpdateState::Ready);
        std::lock_guard lock(this->app.m);
        this->app.events.clear();
        this->app.payloads.clear();
    }
    // Polls for up to 500 rounds of 10 ms, about five seconds. A failed ASSERT leaves only this
    // function, so the calling test still runs on.
    void wait_installations()
    {
        for (int i = 0; i < 500 && state->installers > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(state->installers, 0);
        // The thread's last lines run just after the count drops.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool logged(const std::string& s)
    {
        // The installation thread may be adding to the log while a test polls it, hence the lock.
        std::lock_guard lock(work->m);
        return std::find(work->log.begin(), work->log.end(), s) != work->log.end();
    }
};

} // namespace

TEST(Install, MarkingNeedsAReadyDownload)
{
    UpdateEnv e;
    e.publish("2.5.0", "pkg");
    // On a costly connection the unforced check stops at Found without downloading, so there is
    // nothing that could be marked.
    e.platform->costly = true;
    e.prepare();
    ASSERT_EQ(check_for_update(e.app, false).state, UpdateState::Found);
    EXPECT_FALSE(mark_update_installing(e.app));
    EXPECT_EQ(update_status_snapshot(e.app).state, UpdateState::Found);

    Ready r;
    EXPECT_TRUE(mark_update_installing(r.app));
    EXPECT_EQ(update_status_snapshot(r.app), UpdateStatus::installing("2.5.0"));
    // Counted before the second attempt below, so the 2 belongs to the one successful mark.
    EXPECT_EQ(r.app.count("update"), 2u);
    EXPECT_FALSE(mark_update_installing(r.app)); // never two installations
}

TEST(Install, QuittingWhileReadyInstallsThenEnds)
{
    struct Case {
        const char* name;
        std::optional<std::string> installer_error;
        UpdateState final_state;
        bool folder_kept;
    };
    // An error text makes the fake installer return, which ends in Failed with the updates folder
    // removed. Without one the installer counts as having taken over: the status stays Installing
    // and the folder stays on disk.
    const Case cases[] = {
        { "installer not available here", std::string("this installation kind is not available"), UpdateState::Failed, false },
        { "installer takes over", std::nullopt, UpdateState::Installing, true },
    };
    for (const auto& c : cases) {
        Ready r;
        r.platform->install_error = c.installer_error;
        // The first request is held back so that the installation can run. Its thread then ends
        // the program with code 0 and leaves exiting set, which lets the second request through.
        EXPECT_EQ(on_exit_requested(r.app), ExitDecision::HoldBack) << c.name;
        r.wait_installations();
        EXPECT_EQ(r.app.exit_code, 0) << c.name;
        EXPECT_TRUE(r.state->exiting) << c.name;
        EXPECT_EQ(on_exit_requested(r.app), ExitDecision::Proceed) << c.name;
        auto st = update_status_snapshot(r.app);
        EXPECT_EQ(st.state, c.final_state) << c.name;
        if (st.state == UpdateState::Failed)
            EXPECT_EQ(st.problem, UpdateProblem::NoInstall);
        EXPECT_EQ(std::filesystem::exists(r.updates_dir()), c.folder_kept) << c.name;
        EXPECT_EQ(r.platform->installs, 1) << c.name;
        // Backup first; the before-exit action stops the jobs and closes the library.
        std::lock_guard lock(r.work->m);
        // Eight entries are the backup, the gate stop, the five job stops and the closing of the
        // library. Without this ASSERT the indexing below could read past a short log.
        ASSERT_GE(r.work->log.size(), 8u) << c.name;
        EXPECT_EQ(r.work->log[0], "backup");
        EXPECT_EQ(r.work->log[1], "gate stop");
        EXPECT_EQ(r.work->log.back(), "close library");
    }
}

TEST(Install, RestartIntoTheUpdate)
{
    Ready ok;
    // The fake platform starts out with an installation error, so it has to be cleared for the
    // installer to succeed. The failing half of this test relies on that default.
    ok.platform->install_error.reset();
    app::ipc::Router router;
    register_update_commands(router);
    EXPECT_EQ(answer_text(dispatch(router, ok.app, "update_restart", "main")), R"(ok:{"outcome":"restarting"})");
    ok.wait_installations();
    EXPECT_EQ(ok.platform->restarts, 1);
    // An exit code of -1 means that no exit was asked for: a successful installation goes through
    // restart() instead.
    EXPECT_EQ(ok.app.exit_code, -1);

    // The installer fails: the library comes back and the program goes on.
    Ready failing;
    app::ipc::Router r2;
    register_update_commands(r2);
    // The reply is given before the outcome of the installation is known, so it says restarting
    // even though the installer fails afterwards.
    EXPECT_EQ(answer_text(dispatch(r2, failing.app, "settings_update_restart", "settings")), R"(ok:{"outcome":"restarting"})");
    failing.wait_installations();
    EXPECT_EQ(failing.app.exit_code, -1);
    // The library was closed before the installer ran, so a program that goes on after a failure
    // has to open it again.
    EXPECT_TRUE(failing.logged("reopen"));
    EXPECT_EQ(update_status_snapshot(failing.app).state, UpdateState::Failed);
    // Nothing is installing any more: quitting is never held back.
    EXPECT_EQ(on_exit_requested(failing.app), ExitDecision::Proceed);
}

TEST(Install, QuitDuringARestartInstallationEndsInsteadOfReopening)
{
    // Holds the installation thread inside the installer until go is set, which gives the test
    // time to quit in the middle of an installation. The wait checks go under the mutex, so a
    // notification sent before the wait starts is not lost.
    struct Gate : FakePlatform {
        std::mutex m;
        std::condition_variable cv;
        bool go = false;
        platform::Result<void, std::string> run(std::string_view p, const Release& r) override
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return go; });
            return FakePlatform::run(p, r);
        }
    };
    Ready r;
    auto gate = std::make_shared<Gate>();
    // Swapped in after the download, so only the installation meets the gate. r.platform still
    // points at the former fake, which is why the test reads its count from gate.
    r.services->platform = gate;
    ASSERT_EQ(restart_into_update(r.app).restarting, true);
    // Closing the library is the last logged step before the installer, so its entry shows that
    // the thread is about to reach the gate. The loop gives up after 200 rounds of 5 ms, about one
    // second.
    for (int i = 0; i < 200 && gate->installs == 0 && !r.logged("close library"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(on_exit_requested(r.app), ExitDecision::HoldBack);
    {
        std::lock_guard lock(gate->m);
        gate->go = true;
    }
    gate->cv.notify_all();
    r.wait_installations();
    // The quit request outranks the restart: once the installer has failed, the thread exits with
    // 0 and leaves the library closed.
    EXPECT_EQ(r.app.exit_code, 0);
    EXPECT_FALSE(r.logged("reopen"));
}

TEST(Install, ExitIsNeverHeldWithoutALivingInstallation)
{
    Ready r;
    {
        std::lock_guard lock(r.state->lock);
        // The status claims an installation while the installers count is 0. Holding back on the
        // status alone would leave a program that can't be quit.
        r.state->status = UpdateStatus::installing("2.5.0"); // left behind, no thread
    }
    EXPECT_EQ(on_exit_requested(r.app), ExitDecision::Proceed);

    Ready s;
    // A system shutdown must not be delayed, so even a ready update is left alone and keeps its
    // Ready status.
    s.platform->shutdown = true;
    EXPECT_EQ(on_exit_requested(s.app), ExitDecision::Proceed);
    EXPECT_EQ(s.platform->installs, 0);
    EXPECT_EQ(update_status_snapshot(s.app).state, UpdateState::Ready);
}

TEST(Install, KeptDownloadGoneOrNotOurs)
{
    struct Case {
        const char* name;
        bool restart;
        std::function<void(Ready&)> spoil;
        UpdateState state;
        bool ends;
    };
    // A missing manifest means that there is no kept download, which ends in Idle. Changed package
    // bytes no longer match the signature, which ends in Failed with NotZolvas.
    auto no_manifest = [](Ready& r) { std::filesystem::remove(r.updates_dir() / "manifest.json"); };
    auto other_bytes = [](Ready& r) { ASSERT_TRUE(app::settings::replace_file(r.updates_dir() / "package", "forged").ok()); };
    const Case cases[] = {
        { "manifest deleted, restart", true, no_manifest, UpdateState::Idle, false },
        { "manifest deleted, quit", false, no_manifest, UpdateState::Idle, true },
        { "package changed, quit", false, other_bytes, UpdateState::Failed, true },
    };
    for (const auto& c : cases) {
        Ready r;
        c.spoil(r);
        // start_installation expects the status to be marked first. Calling both by hand lets the
        // row choose between restart and quit without going through a command or an exit request.
        ASSERT_TRUE(mark_update_installing(r.app));
        start_installation(r.app, c.restart);
        r.wait_installations();
        auto st = update_status_snapshot(r.app);
        EXPECT_EQ(st.state, c.state) << c.name;
        if (c.state == UpdateState::Failed)
            EXPECT_EQ(st.problem, UpdateProblem::NotZolvas) << c.name;
        // Both quit rows must end with code 0 although nothing was installed; the restart row must
        // leave the program running.
        EXPECT_EQ(r.app.exit_code == 0, c.ends) << c.name;
        EXPECT_FALSE(std::filesystem::exists(r.updates_dir())) << c.name;
        EXPECT_FALSE(r.state->waiting.has_value()) << c.name;
        EXPECT_EQ(r.platform->installs, 0) << c.name;
        // A later check finds the release again.
        if (!c.ends)
            EXPECT_EQ(check_for_update(r.app, true).state, UpdateState::Ready) << c.name;
    }
}

TEST(Install, FailedBackupDoesNotStopTheInstallation)
{
    Ready r;
    r.work->backup_error = "the library is read-only";
    r.platform->install_error.reset();
    ASSERT_TRUE(mark_update_installing(r.app));
    ::testing::internal::CaptureStderr();
    start_installation(r.app, false);
    // The wait comes before the capture ends, because the backup message is printed while the
    // installation is under way.
    r.wait_installations();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("updates: no backup before the update: the library is read-only\n"), std::string::npos);
    EXPECT_EQ(r.platform->installs, 1);
}

TEST(Install, WaitingForJobsIsBounded)
{
    UpdateEnv e;
    std::atomic<bool> release { false };
    // This job ends only when release is set, which happens after the time is taken, so
    // stop_work_before_exit has to give up waiting by itself.
    e.work->hanging_job = [&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    auto t0 = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    stop_work_before_exit(e.app);
    std::string err = ::testing::internal::GetCapturedStderr();
    auto took = std::chrono::steady_clock::now() - t0;
    // The job refers to a local variable of this test, so it must be let go before the test
    // returns.
    release = true;
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_NE(err.find("did not stop in time"), std::string::npos);
    std::lock_guard lock(e.work->m);
    // All five stops are asked for and the library is closed in spite of the hanging job. There is
    // no backup entry, since that step belongs to the installation and not to the stopping of
    // work.
    EXPECT_EQ(e.work->log, (std::vector<std::string> { "gate stop", "stop 0", "stop 1", "stop 2", "stop 3", "stop 4", "close library" }));
}

TEST(Restart, RunningJobsStandInTheWay)
{
    // Builds a send with one item in each of four states, so that the counts at the end of the
    // test can tell them apart.
    auto send_job = [](SendJobState s, std::string device) {
        return SendJobView { "j1", std::move(device), s, { SendItemState::Done, SendItemState::Waiting, SendItemState::Writing, SendItemState::Failed } };
    };
    struct Case {
        const char* name;
        std::function<void(FakeWork&)> setup;
        std::string reply;
    };
    // A row sets up the fake's jobs and gives the exact reply. A device id that is missing from
    // the known readers, such as "gone", yields an empty name.
    const Case cases[] = {
        { "paused send to a forgotten reader",
            [&](FakeWork& w) { w.devices = DeviceRecords { { { "k1", "Kobo" } }, { send_job(SendJobState::Paused, "gone") } }; },
            R"({"outcome":"job_running","job":{"kind":"send","device":""}})" },
        { "running send",
            [&](FakeWork& w) { w.devices = DeviceRecords { { { "k1", "Kobo" } }, { send_job(SendJobState::Running, "k1") } }; },
            R"({"outcome":"job_running","job":{"kind":"send","device":"Kobo"}})" },
        { "import before move",
            [](FakeWork& w) {
                // Import and move are both active here, which pins down that the import is the one
                // reported.
                w.import = true;
                w.holder = GateHolder::Move;
            },
            R"({"outcome":"job_running","job":{"kind":"import"}})" },
        { "add-on job", [](FakeWork& w) { w.addon = true; }, R"({"outcome":"job_running","job":{"kind":"add_on"}})" },
        { "calibre", [](FakeWork& w) { w.calibre = true; }, R"({"outcome":"job_running","job":{"kind":"calibre"}})" },
        { "adoption", [](FakeWork& w) { w.holder = GateHolder::Adopt; }, R"({"outcome":"job_running","job":{"kind":"adopt"}})" },
        { "embedding", [](FakeWork& w) { w.holder = GateHolder::EmbedMetadata; },
            R"({"outcome":"job_running","job":{"kind":"embed_meta"}})" },
        { "finished sends and a general operation",
            [&](FakeWork& w) {
                // Sends in these four states are over, and a general gate holder doesn't count as
                // a job, so the restart goes ahead.
                w.devices = DeviceRecords { {}, { send_job(SendJobState::Done, "k"), send_job(SendJobState::Interrupted, "k"),
                                                    send_job(SendJobState::Stopped, "k"), send_job(SendJobState::Cancelled, "k") } };
                w.holder = GateHolder::General;
            },
            R"({"outcome":"restarting"})" },
    };
    for (const auto& c : cases) {
        // A fresh environment for each row, because the last one really starts an installation.
        // For refused rows the wait at the end finds a count of 0 and takes only its short sleep.
        Ready r;
        c.setup(*r.work);
        auto reply = restart_into_update(r.app);
        EXPECT_EQ(write_restart_reply(reply), c.reply) << c.name;
        if (!reply.restarting)
            EXPECT_EQ(update_status_snapshot(r.app).state, UpdateState::Ready) << c.name;
        r.wait_installations();
    }

    DeviceRecords records { { { "k1", "Kobo" } }, { send_job(SendJobState::Waiting, "k1") } };
    auto open = first_open_send_job(records);
    ASSERT_TRUE(open);
    // Waiting and Writing make the 2 items left and Done makes the 1 item done; the Failed item is
    // in neither count.
    EXPECT_EQ(open->items_left, 2u);
    EXPECT_EQ(open->items_done, 1u);
}

TEST(Restart, CommandRefusals)
{
    Ready r;
    app::ipc::Router router;
    register_update_commands(router);
    // Each command answers only its own window. The refusals leave the update ready, or the
    // accepted call further down would fail.
    EXPECT_EQ(answer_text(dispatch(router, r.app, "update_restart", "settings")),
        R"(err:{"code":"invalid_request","message":"main window only"})");
    EXPECT_EQ(answer_text(dispatch(router, r.app, "settings_update_restart", "main")),
        R"(err:{"code":"invalid_request","message":"settings window only"})");
    r.platform->install_error.reset();
    EXPECT_EQ(answer_text(dispatch(router, r.app, "update_restart", "main")), R"(ok:{"outcome":"restarting"})");
    // The first call has already moved the status on from Ready, so a repeated click can't start a
    // second installation.
    EXPECT_EQ(answer_text(dispatch(router, r.app, "update_restart", "main")),
        R"(err:{"code":"invalid_request","message":"no update is waiting"})");
    r.wait_installations();

    UpdateEnv d;
    d.prepare();
    {
        std::lock_guard lock(d.state->lock);
        // Set by hand, since a status of downloading is hard to catch in a real check; an
        // unfinished download must be refused like no update at all.
        d.state->status = UpdateStatus::downloading("2.5.0", {}, 1, 2);
    }
    app::ipc::Router r2;
    register_update_commands(r2);
    EXPECT_EQ(answer_text(dispatch(r2, d.app, "settings_update_restart", "settings")),
        R"(err:{"code":"invalid_request","message":"no update is waiting"})");
}
