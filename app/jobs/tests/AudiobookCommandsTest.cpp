// Pause, cancel, dismiss and the voice sample of the audiobook export, on a
// job record of the test's own.

#include <future>

#include <gtest/gtest.h>

#include "app/audiobook/AudiobookCommands.h"
#include "app/jobs/tests/FakeShell.h"
#include "app/jobs/tests/Samples.h"
#include "app/jobs/tests/Waiter.h"

using namespace app;
using namespace app::audiobook;
using namespace app::jobs::testing;

namespace {

// Calls the command bodies directly, without a router, and hands them this record. GoogleTest
// builds a new fixture for each test, so every test starts with no job and no recorded events.
class Audiobook : public ::testing::Test {
protected:
    FakeShell app;
    AudiobookJobState job;

    // Gives the written reply on success and the error's JSON on failure, without a prefix to tell
    // them apart. The label decides which window the call seems to come from.
    std::string run(ipc::Answer (*command)(ipc::Call&, AudiobookJobState&), std::string label = "main")
    {
        ipc::Call c;
        c.label = std::move(label);
        c.app = &app;
        auto a = command(c, job);
        return a.ok() ? a.value().written() : platform::json_write(a.error().json());
    }

    // Makes the record look like a job in progress without starting a thread, so nothing changes
    // the status behind the test's back.
    void start(AudiobookState state = AudiobookState::Running)
    {
        auto s = audiobook_running();
        s.state = state;
        job.status = s;
        job.control = std::make_shared<AudiobookControl>();
        job.engine = "kokoro";
    }

    // The event list expected when exactly one audiobook event went to the main window.
    std::vector<FakeShell::Emit> sent_to_main(const std::string& status_json)
    {
        return { { "main", "audiobook", platform::Json::parse(status_json) } };
    }
};

std::string with_state(std::string json, const std::string& state)
{
    // Replaces the first "running" together with its quotes, 9 characters, so "state":"running"
    // becomes "state":"paused". If the text lacks it, find() gives npos and replace() throws.
    return json.replace(json.find("\"running\""), 9, "\"" + state + "\"");
}

} // namespace

TEST_F(Audiobook, PauseOnceSendsOneEvent)
{
    start();
    const auto paused = with_state(kAudiobookRunning, "paused");
    EXPECT_EQ(run(audiobook_pause), paused);
    // The second pause finds the job already paused. It gives the same answer but sends nothing,
    // so the list below still holds one event.
    EXPECT_EQ(run(audiobook_pause), paused);
    EXPECT_EQ(app.emits, sent_to_main(paused));
    EXPECT_TRUE(job.control->paused);
}

TEST_F(Audiobook, PauseWhilePackagingKeepsTheStateButSetsTheFlag)
{
    // Packaging is not turned into paused, so there is no new status to send, yet the control's
    // flag is still raised.
    start(AudiobookState::Packaging);
    EXPECT_EQ(run(audiobook_pause), with_state(kAudiobookRunning, "packaging"));
    EXPECT_TRUE(app.emits.empty());
    EXPECT_TRUE(job.control->paused);
}

TEST_F(Audiobook, PauseWithoutAJobAnswersTheStatusAsItStands)
{
    EXPECT_EQ(run(audiobook_pause), "null");
    // An ended job has a status but no control here, so pause has to cope with a null control and
    // leave the status alone.
    job.status = audiobook_ended();
    EXPECT_EQ(run(audiobook_pause), kAudiobookEnded);
    EXPECT_TRUE(app.emits.empty());
}

// The job's thread sleeps while paused; cancel wakes it and it ends the job.
TEST_F(Audiobook, CancelWakesAPausedJob)
{
    start();
    ASSERT_EQ(run(audiobook_pause), with_state(kAudiobookRunning, "paused"));
    // A copy of the shared pointer keeps the control alive for the thread and for the checks after
    // cancel.
    auto control = job.control;
    // Plays the part of the job's thread, blocked until cancel lets it go.
    auto thread = std::async(std::launch::async, [control] { return control->wait_while_paused(); });

    const auto paused = with_state(kAudiobookRunning, "paused");
    EXPECT_EQ(run(audiobook_cancel), paused); // unchanged until the thread ends it
    ASSERT_EQ(thread.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_TRUE(thread.get());
    // Cancel lowers the paused flag as well as stopping the speech.
    EXPECT_FALSE(control->paused);
    EXPECT_TRUE(control->speech_stop->load());
    // One event came from the pause and one from the cancel. Both carry the paused status, as no
    // job thread is there to move it on.
    EXPECT_EQ(app.emits.size(), 2u);
    EXPECT_EQ(app.emits.back(), sent_to_main(paused)[0]);
}

TEST_F(Audiobook, DismissWhileRunningChangesNothing)
{
    start();
    // Filled in so that the checks can tell a dismiss that was ignored from one that cleared the
    // record.
    job.target_folder = "/books";
    EXPECT_EQ(run(audiobook_dismiss), "null");
    EXPECT_TRUE(job.status);
    EXPECT_EQ(job.engine, "kokoro");
    EXPECT_EQ(job.target_folder, "/books");
    EXPECT_TRUE(app.emits.empty());
}

TEST_F(Audiobook, DismissAfterTheEndForgetsTheJob)
{
    // No control is set, so the job counts as over and dismiss may clear it.
    job.status = audiobook_ended();
    job.engine = "kokoro";
    job.output_file = "/books/Emma.m4b";
    job.target_folder = "/books";
    job.sample_engine = "morvel";
    EXPECT_EQ(run(audiobook_dismiss), "null");
    EXPECT_FALSE(job.status);
    EXPECT_FALSE(job.engine);
    EXPECT_FALSE(job.output_file);
    EXPECT_FALSE(job.target_folder);
    EXPECT_EQ(job.sample_engine, "morvel"); // the sample is its own
    // The null payload tells the window that there is no job any more.
    EXPECT_EQ(app.emits, (std::vector<FakeShell::Emit> { { "main", "audiobook", nullptr } }));
}

TEST_F(Audiobook, SampleStop)
{
    // With no sample playing, stopping is not an error.
    EXPECT_EQ(run(audiobook_sample_stop), "null");

    // The local copy keeps the flag readable after the command has dropped the record's own
    // pointer.
    auto flag = jobs::make_stop_flag();
    job.sample_stop = flag;
    job.sample_engine = "kokoro";
    // A job runs beside the sample with the same engine name, so the checks show that only the
    // sample's fields are cleared and the job is not cancelled.
    start();
    EXPECT_EQ(run(audiobook_sample_stop), "null");
    EXPECT_TRUE(flag->load());
    EXPECT_FALSE(job.sample_stop);
    EXPECT_FALSE(job.sample_engine);
    EXPECT_EQ(job.engine, "kokoro"); // the running job's engine stays
    EXPECT_FALSE(job.control->cancel.load());
    EXPECT_TRUE(app.emits.empty());
}

TEST_F(Audiobook, OtherWindowsChangeNothing)
{
    start();
    // With a running job and a sample in place, each command has something it could change, so a
    // body that acted before its window guard would show up below.
    job.sample_stop = jobs::make_stop_flag();
    for (auto command : { audiobook_status, audiobook_pause, audiobook_cancel, audiobook_dismiss, audiobook_sample_stop })
        EXPECT_EQ(run(command, "settings"), R"({"code":"invalid_request","message":"main window only"})");
    EXPECT_EQ(job.status->state, AudiobookState::Running);
    EXPECT_FALSE(job.control->paused);
    EXPECT_FALSE(job.control->cancel.load());
    EXPECT_FALSE(job.sample_stop->load());
    EXPECT_TRUE(app.emits.empty());
}
