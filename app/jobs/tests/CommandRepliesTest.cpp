// Written forms of the status answers and what the export, Kindle and comic
// commands do beyond the common table.

#include <cmath>

#include <gtest/gtest.h>

#include "app/jobs/tests/JobKinds.h"
#include "app/jobs/tests/Waiter.h"

using namespace app;
using namespace app::jobs::testing;

// Each case fills one family's state directly and then reads it back through the real command,
// comparing the whole text, so the order of members counts too.
TEST(StatusReplies, OptionalMembersAreLeftOutAndNonFiniteNumbersAreNull)
{
    FakeShell app;
    struct Case {
        const char* command;
        std::function<void()> put;
        std::string expected;
    };
    const std::vector<Case> cases = {
        { "export_status",
            [&] {
                auto s = export_ended();
                s.state = events::ExportState::Stopped;
                // The list is emptied while the count is set to 250, which shows that failedCount
                // is written from its own field and not from the length of the list.
                s.failed.clear();
                s.failedCount = 250;
                s.stopCode = "export.disk_full";
                app.state<export_::ExportJobState>().status = s;
            },
            R"({"state":"stopped","total":3,"settled":3,"written":2,"toConvert":1,"converted":0,"numbered":0,)"
            R"("folder":"/out","failed":[],"failedCount":250,"stopCode":"export.disk_full",)"
            R"("endedAt":"2024-05-01T10:00:00.000Z"})" },
        { "comics_optimize_status",
            [&] {
                // A running sample is turned into a failed one, and the expected reply has an
                // errorCode but no endedAt member, not even as null.
                auto s = comic_running();
                s.state = events::ComicOptimizeState::Failed;
                s.errorCode = "comic.no_pages";
                app.state<comic_optimize::ComicOptimizeJobState>().status = s;
            },
            R"({"state":"failed","title":"Akira","fileName":"akira.cbz","outputPath":"/out/akira.cbz",)"
            R"("preset":"kobo_libra_colour","sourceFiles":1,"currentSource":1,"donePages":10,"totalPages":40,)"
            R"("outputPages":10,"spreadsSplit":2,"outputBytes":1000,"errorCode":"comic.no_pages"})" },
        { "audiobook_status",
            [&] {
                // The audiobook record is process-wide and not part of this FakeShell, so it has
                // to be reset here and again after the loop, or it would leak into other tests.
                reset_audiobook();
                auto s = audiobook_running();
                s.state = audiobook::AudiobookState::Failed;
                // JSON has no form for NaN or infinity, so speed and progress must both come out
                // as null, while the reply keeps the two members.
                s.speed = NAN;
                s.progress = INFINITY;
                s.errorCode = "audiobook.engine";
                s.endedAt = kEndedAt;
                audiobook::audiobook_job_state().status = s;
            },
            R"({"state":"failed","bookId":42,"title":"Emma","author":"Jane Austen","narrator":"af_heart",)"
            R"("speed":null,"totalChapters":10,"completedChapters":3,"currentChapter":4,)"
            R"("currentChapterTitle":"Chapter IV","progress":null,"folder":"/books",)"
            R"("errorCode":"audiobook.engine","endedAt":"2024-05-01T10:00:00.000Z"})" },
    };
    for (const auto& c : cases) {
        c.put();
        EXPECT_EQ(app.call(c.command), c.expected) << c.command;
    }
    reset_audiobook();
}

TEST(StatusReplies, AudiobookStateTexts)
{
    const std::pair<audiobook::AudiobookState, const char*> cases[] = {
        { audiobook::AudiobookState::Running, "running" },
        { audiobook::AudiobookState::Paused, "paused" },
        { audiobook::AudiobookState::Packaging, "packaging" },
        { audiobook::AudiobookState::Done, "done" },
        { audiobook::AudiobookState::Cancelled, "cancelled" },
        { audiobook::AudiobookState::Failed, "failed" },
    };
    // Only the state changes from turn to turn, and only its text is compared.
    for (auto [state, text] : cases) {
        auto s = audiobook_running();
        s.state = state;
        EXPECT_EQ(audiobook::write_audiobook_status(s)["state"], text);
    }
}

// An export or a Kindle send that waits for the conversion slot stops
// without waiting for the conversion in progress.
TEST(CancelWakes, ExportAndKindleWaitersForTheSlot)
{
    // Takes just the two kinds whose jobs wait for the conversion slot and passes over the rest of
    // the table.
    for (auto kind : library_kinds()) {
        if (kind.name != "export" && kind.name != "kindle")
            continue;
        SCOPED_TRACE(kind.name);
        FakeShell app;
        kind.put(app, Phase::Running);
        // Copying the flag copies a shared pointer, so the waiter sees the same atomic that cancel
        // raises through the state.
        jobs::StopFlag flag = kind.name == "export" ? app.state<export_::ExportJobState>().stop
                                                    : app.state<kindle::KindleJobState>().stop;
        SlotWaiter waiter(flag);
        // With a free slot the waiter would take it at once, and there would be no wait for cancel
        // to break off.
        ASSERT_TRUE(waiter.held);
        // Raising the flag is not enough, since a sleeping waiter asks its stop check again only
        // after a signal. The command must also wake the slot.
        EXPECT_EQ(app.call(kind.cancel), "null");
        EXPECT_TRUE(waiter.gave_up());
        EXPECT_TRUE(app.emits.empty());
    }
}

TEST(ExportCommands, CloseForgetsThePreparationOnly)
{
    FakeShell app;
    auto& s = app.state<export_::ExportJobState>();
    s.status = export_running();
    s.stop = jobs::make_stop_flag();
    s.folder = "/out";
    // The parentheses give the vector one element with the value 7, so the preparation holds a
    // single book id.
    s.prepared = export_::PreparedBooks { "sel:1", std::make_shared<const std::vector<std::int64_t>>(1, 7) };
    s.chosen = export_::ChosenFolder { "/out", { "Dune.epub" } };
    // Keeps the generation number of a preparation that is still being worked out when the dialog
    // state is closed below.
    const auto in_flight = export_::export_preparation_begin(s);

    EXPECT_EQ(app.call("export_close"), "null");
    EXPECT_FALSE(s.prepared);
    EXPECT_FALSE(s.chosen);
    // Close moves the generation on by one, which makes the number held by the older preparation
    // stale.
    EXPECT_EQ(s.generation, in_flight + 1);
    EXPECT_EQ(s.folder, "/out");
    EXPECT_FALSE(s.stop->load());
    EXPECT_EQ(app.call("export_status"), kExportRunning);
    EXPECT_TRUE(app.emits.empty());

    // A plan that began before the close keeps nothing; one after it does.
    EXPECT_FALSE(export_::export_prepared_store(s, in_flight, { "sel:1", nullptr }));
    EXPECT_FALSE(s.prepared);
    // Starting again yields the current generation, so this store is accepted. The null book list
    // does not matter, as only the key is checked.
    EXPECT_TRUE(export_::export_prepared_store(s, export_::export_preparation_begin(s), { "sel:2", nullptr }));
    ASSERT_TRUE(s.prepared);
    EXPECT_EQ(s.prepared->key, "sel:2");
}

TEST(ExportCommands, DismissForgetsTheFolderOnlyWhenNoExportRuns)
{
    FakeShell app;
    auto& s = app.state<export_::ExportJobState>();
    s.status = export_running();
    // A stop flag in the state is what marks the export as running, so this dismiss must leave the
    // folder alone.
    s.stop = jobs::make_stop_flag();
    s.folder = "/out";
    EXPECT_EQ(app.call("export_dismiss"), "null");
    EXPECT_EQ(s.folder, "/out");

    // Dismiss looks at the stop flag and not at the status, so the flag has to go before the job
    // counts as finished.
    s.stop.reset();
    s.status = export_ended();
    EXPECT_EQ(app.call("export_dismiss"), "null");
    EXPECT_FALSE(s.folder);
    // One event in total proves that the first, ignored dismiss sent nothing.
    EXPECT_EQ(app.emits, empty_app_event("export"));
}

TEST(ComicCommands, DismissForgetsTheOutputFileOnlyWhenNoJobRuns)
{
    FakeShell app;
    auto& s = app.state<comic_optimize::ComicOptimizeJobState>();
    s.status = comic_running();
    // As with the export, the stop flag marks the job as running and protects the output file from
    // the first dismiss.
    s.stop = jobs::make_stop_flag();
    s.output_file = "/out/akira.cbz";
    EXPECT_EQ(app.call("comics_optimize_dismiss"), "null");
    EXPECT_EQ(s.output_file, "/out/akira.cbz");

    // Without the flag the same command now clears both the status and the output file, and sends
    // the family's empty event once.
    s.stop.reset();
    s.status = comic_ended();
    EXPECT_EQ(app.call("comics_optimize_dismiss"), "null");
    EXPECT_FALSE(s.output_file);
    EXPECT_EQ(app.emits, empty_app_event("comic-optimize"));
}
