// The job-state table: idle, running and ended against status, cancel and
// dismiss, for every job kind, and the window check of all 21 commands.

#include <gtest/gtest.h>

#include "app/convert/ConvertState.h"
#include "app/jobs/ExclusiveJobGate.h"
#include "app/jobs/tests/JobKinds.h"

using namespace app;
using namespace app::jobs::testing;

namespace {

enum class Action { Status, Cancel, Dismiss };
enum class Answer { Null, Running, Ended };
// Empty means an event with a null payload, and Status one that carries the job's status.
enum class Sent { Nothing, Empty, Status };

// The first two fields say where the job starts and what is called, the others what must be true
// afterwards. For a running export, cancel answers null, sends nothing, raises the stop flag and
// keeps the status, whereas dismiss changes nothing at all.
struct Row {
    Phase phase;
    Action action;
    Answer answer;
    Sent sent;
    bool stop_raised;
    bool status_kept;
};

// The export, comic optimisation, Send-to-Kindle and embedding jobs.
constexpr Row kLibraryJob[] = {
    { Phase::Idle, Action::Status, Answer::Null, Sent::Nothing, false, false },
    { Phase::Idle, Action::Cancel, Answer::Null, Sent::Nothing, false, false },
    { Phase::Idle, Action::Dismiss, Answer::Null, Sent::Empty, false, false },
    { Phase::Running, Action::Status, Answer::Running, Sent::Nothing, false, true },
    { Phase::Running, Action::Cancel, Answer::Null, Sent::Nothing, true, true },
    { Phase::Running, Action::Dismiss, Answer::Null, Sent::Nothing, false, true },
    { Phase::Ended, Action::Status, Answer::Ended, Sent::Nothing, false, true },
    { Phase::Ended, Action::Cancel, Answer::Null, Sent::Nothing, false, true },
    { Phase::Ended, Action::Dismiss, Answer::Null, Sent::Empty, false, false },
};

// The audiobook: cancel answers and re-sends whatever status stands.
constexpr Row kAudiobookJob[] = {
    { Phase::Idle, Action::Status, Answer::Null, Sent::Nothing, false, false },
    { Phase::Idle, Action::Cancel, Answer::Null, Sent::Nothing, false, false },
    { Phase::Idle, Action::Dismiss, Answer::Null, Sent::Empty, false, false },
    { Phase::Running, Action::Status, Answer::Running, Sent::Nothing, false, true },
    { Phase::Running, Action::Cancel, Answer::Running, Sent::Status, true, true },
    { Phase::Running, Action::Dismiss, Answer::Null, Sent::Nothing, false, true },
    { Phase::Ended, Action::Status, Answer::Ended, Sent::Nothing, false, true },
    { Phase::Ended, Action::Cancel, Answer::Ended, Sent::Status, false, true },
    { Phase::Ended, Action::Dismiss, Answer::Null, Sent::Empty, false, false },
};

const char* phase_name(Phase p) { return p == Phase::Idle ? "idle" : p == Phase::Running ? "running" : "ended"; }

// Plays each row on its own: sets the phase, calls the command, then compares the answer, the
// events, the stop flag and the status kept. The last parameter says whether the job's events go
// to the main window alone or to settings as well.
void run_rows(const JobKind& kind, const Row* rows, std::size_t count, bool main_only_events)
{
    for (std::size_t i = 0; i < count; ++i) {
        const Row& row = rows[i];
        // A new shell per row, so that neither events nor states carry over. The audiobook's
        // global state is reset when its phase is set.
        FakeShell app;
        kind.put(app, row.phase);
        const std::string& command
            = row.action == Action::Status ? kind.status : row.action == Action::Cancel ? kind.cancel : kind.dismiss;
        SCOPED_TRACE(kind.name + " " + phase_name(row.phase) + " " + command);

        // An idle row gets the ended text here, but it is not used: no idle row sends a status or
        // keeps one.
        const std::string status_json = row.phase == Phase::Running ? kind.running_json : kind.ended_json;
        const std::string expected = row.answer == Answer::Null ? "null"
            : row.answer == Answer::Running                     ? kind.running_json
                                                                : kind.ended_json;
        EXPECT_EQ(app.call(command), expected);

        std::vector<FakeShell::Emit> events;
        if (row.sent != Sent::Nothing) {
            // Parsed because events carry JSON values while the samples are text. The null pointer
            // gives the null payload of an empty event.
            platform::Json payload = row.sent == Sent::Status ? platform::Json::parse(status_json) : nullptr;
            events.push_back({ "main", kind.event, payload });
            if (!main_only_events)
                events.push_back({ "settings", kind.event, payload });
        }
        EXPECT_EQ(app.emits, events);
        EXPECT_EQ(kind.stop_raised(app), row.stop_raised);
        EXPECT_EQ(kind.has_status(app), row.status_kept);
        // What the status command answers afterwards follows what was kept.
        EXPECT_EQ(app.call(kind.status), row.status_kept ? status_json : "null");
    }
}

} // namespace

TEST(JobTable, LibraryJobsFollowTheTable)
{
    for (const auto& kind : library_kinds())
        run_rows(kind, kLibraryJob, std::size(kLibraryJob), false);
}

// Audiobook events go to the main window only, hence the last argument.
TEST(JobTable, AudiobookFollowsItsTable)
{
    run_rows(audiobook_kind(), kAudiobookJob, std::size(kAudiobookJob), true);
    // The last row is a dismissal, yet the reset also drops what other tests could still find in
    // the global state.
    reset_audiobook();
}

TEST(JobTable, EveryJobStateIsEmptyAfterStartUp)
{
    FakeShell app;
    // Needed even with a new shell, because an earlier test may have left an audiobook status
    // behind.
    reset_audiobook();
    for (const auto& kind : library_kinds())
        EXPECT_EQ(app.call(kind.status), "null") << kind.name;
    EXPECT_EQ(app.call("audiobook_status"), "null");
    // An empty queue has no shared target and no end time, so both members are missing rather than
    // null.
    EXPECT_EQ(app.call("conversion_status"),
        R"({"items":[],"total":0,"settled":0,"converted":0,"partial":0,"running":false,"failed":[]})");
    auto gate = app.state<jobs::ExclusiveJobGate>().snapshot();
    EXPECT_FALSE(gate.job);
    EXPECT_EQ(gate.running_exports, 0u);
    EXPECT_FALSE(gate.shutting_down);
    EXPECT_FALSE(gate.exiting);
}

// Sets every job running and fills the conversion queue, so that a command which got past the
// window check would leave a visible trace.
TEST(JobTable, OtherWindowsAreRefusedAndChangeNothing)
{
    const std::vector<std::string> commands = { "export_status", "export_cancel", "export_close", "export_dismiss",
        "comics_optimize_status", "comics_optimize_cancel", "comics_optimize_dismiss", "kindle_status",
        "kindle_cancel", "kindle_dismiss", "audiobook_status", "audiobook_pause", "audiobook_cancel",
        "audiobook_dismiss", "audiobook_sample_stop", "zerez_embed_status", "zerez_embed_cancel",
        "zerez_embed_dismiss", "conversion_status", "conversion_cancel", "conversion_dismiss" };
    // Catches a name dropped from the list or added to it without the count being updated.
    ASSERT_EQ(commands.size(), 21u);

    // The label has to match exactly: other case, a longer name that starts with "main" and an
    // empty label are all refused.
    for (std::string label : { "settings", kReaderLabel, "Main", "main2", "" }) {
        FakeShell app;
        auto kinds = library_kinds();
        kinds.push_back(audiobook_kind());
        for (auto& kind : kinds)
            kind.put(app, Phase::Running);
        auto& convert = app.state<convert::ConvertState>();
        // The waiting item would show a cancel and the failure below a dismissal. The sizes and
        // the state checked at the end must match what is set here.
        convert.waiting.push_back({ 1, 10, events::ConvertTarget::Epub });
        convert.items.push_back({ 1, 10, "Dune", events::ConvertTarget::Epub, events::ConvertItemState::Waiting, 0 });
        convert.failed.push_back({ 2, 11, "Emma", events::ConvertTarget::Kepub, "convert.failed" });
        auto& prepared = app.state<export_::ExportJobState>();
        // Gives the export commands something to drop; it must still be there afterwards, with the
        // generation at 0.
        prepared.prepared = export_::PreparedBooks { "k", nullptr };

        for (const auto& command : commands)
            EXPECT_EQ(app.call(command, label), R"({"code":"invalid_request","message":"main window only"})")
                << command << " from '" << label << "'";

        EXPECT_TRUE(app.emits.empty());
        for (auto& kind : kinds) {
            // The stop flags show that no cancel got through, and the statuses that none was
            // dismissed.
            EXPECT_FALSE(kind.stop_raised(app)) << kind.name;
            EXPECT_TRUE(kind.has_status(app)) << kind.name;
        }
        EXPECT_EQ(convert.waiting.size(), 1u);
        EXPECT_EQ(convert.failed.size(), 1u);
        EXPECT_EQ(convert.items[0].state, events::ConvertItemState::Waiting);
        EXPECT_TRUE(prepared.prepared);
        EXPECT_EQ(prepared.generation, 0u);
        // Taken only after the loop over the kinds, which locks the same mutex. It is released at
        // the end of this pass, before the next one sets the phases again.
        std::lock_guard lock(audiobook::audiobook_job_state().mutex);
        // The control was made new for this pass, so a raised flag could only come from the pause
        // command.
        EXPECT_FALSE(audiobook::audiobook_job_state().control->paused);
    }
    reset_audiobook();
}
