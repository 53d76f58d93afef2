/*
 * Runs the import loop with its worker, its recorder and its access to the library replaced by
 * small lambdas, so only the loop itself is tested. Pending items go to three workers, their
 * results are gathered into batches for the recorder, and progress is collected in a list. A test
 * changes a lambda before calling run() to force a refusal, a cancel or the loss of the library,
 * then compares the returned code with the stored job.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "Fixture.h"
#include "library/ImportRun.h"

using namespace library;
using namespace library::test;

namespace {

class ImportRun : public ::testing::Test {
protected:
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    ImportPauseGate gate;
    std::vector<ImportRunProgress> reports;
    // Several workers count at the same time, so a plain int would race.
    std::atomic<int> worked { 0 };
    // The recorder asks this for every batch, so a test can replace it between two runs.
    std::function<bool(ImportBatch&)> fail_when = [](ImportBatch&) { return false; };

    // True means that the step ran on a library that is still there; false tells the loop that the
    // library is gone.
    WithLibrary with_library = [this](const std::function<void(LibraryHandle&)>& step) {
        step(h);
        return true;
    };
    ImportFileWorker worker = [this](const PendingImportItem& item, ImportWorkerContext& ctx, ImportPauseGate&) {
        ++worked;
        ImportFileResult r;
        // The recorder below turns ready results into imported items and the others into skipped
        // ones.
        r.ready = item.path.ends_with(".epub");
        r.size = item.path.size();
        return r;
    };
    ImportRecorder recorder = [this](LibraryHandle& lib, ImportBatch& batch) -> LibResult<std::vector<ItemOutcome>> {
        // Refusing before the first update leaves every item of the batch pending.
        if (fail_when(batch))
            return platform::err(LibraryError(ErrorKind::disk_full));
        std::vector<ItemOutcome> out;
        for (auto& [id, r] : batch) {
            auto state = r.ready ? ImportItemState::imported : ImportItemState::skipped;
            ZB_TRY(sql::execute(lib.writer, "UPDATE import_items SET state = ?2 WHERE id = ?1", id, item_state_word(state)));
            out.push_back({ state, std::nullopt, false, std::nullopt });
        }
        return out;
    };

    void queue(int n)
    {
        std::vector<NewImportItem> items;
        // Numbers divisible by 3 end in .bin and the rest in .epub, so a third of the items is
        // skipped: 600 items give 200 skipped and 400 imported.
        for (int i = 0; i < n; ++i)
            items.push_back({ "/in/" + std::to_string(i) + (i % 3 ? ".epub" : ".bin"), {} });
        ok(queue_import_items(h, items));
    }
    // The code is the job's end state as a number, or IMPORT_NOTHING_TO_DO when no unfinished job
    // is waiting.
    LibResult<uint8_t> run()
    {
        ImportRunOptions o;
        o.workers = 3;
        return run_import_batches(with_library, gate, o, worker, recorder,
            [this](const ImportRunProgress& p) { reports.push_back(p); });
    }
    ImportJobSummary latest() { return ok(latest_import_job(h.writer)).value(); }
};

TEST_F(ImportRun, EveryItemIsRecordedAcrossPagesAndTheJobFinishes)
{
    queue(600);
    auto code = run();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, uint8_t(ImportJobState::finished));
    EXPECT_EQ(worked.load(), 600);
    auto job = latest();
    EXPECT_EQ(job.state, ImportJobState::finished);
    EXPECT_EQ(job.counts.pending, 0u);
    EXPECT_EQ(job.counts.imported, 400u);
    ASSERT_FALSE(reports.empty());
    // The last report has to carry the final state and the same counts as the database, so a
    // listener needs no further query.
    EXPECT_EQ(reports.back().state, uint8_t(ImportJobState::finished));
    EXPECT_EQ(reports.back().counts, job.counts);
}

TEST_F(ImportRun, NothingToDoWithoutAnUnfinishedJob)
{
    EXPECT_EQ(*run(), IMPORT_NOTHING_TO_DO);
    queue(2);
    ASSERT_TRUE(run());
    EXPECT_EQ(*run(), IMPORT_NOTHING_TO_DO) << "a finished job is not run again";
}

TEST_F(ImportRun, RefusedBatchInterruptsAndLeavesItemsPending)
{
    queue(40);
    fail_when = [](ImportBatch&) { return true; };
    // The same code comes back when the library disappears during a run.
    EXPECT_EQ(*run(), 2);
    auto job = latest();
    EXPECT_EQ(job.state, ImportJobState::interrupted);
    EXPECT_EQ(job.counts.pending, 40u) << "a full disk fails no file";
    fail_when = [](ImportBatch&) { return false; };
    // Nothing is queued in between: the second run picks up the interrupted job with its 40
    // pending items.
    EXPECT_EQ(*run(), uint8_t(ImportJobState::finished)) << "resuming finishes the job";
    EXPECT_EQ(latest().counts.pending, 0u);
}

TEST_F(ImportRun, CancelStopsBetweenFilesAndKeepsTheRestPending)
{
    queue(300);
    worker = [this](const PendingImportItem&, ImportWorkerContext&, ImportPauseGate& g) {
        // The atomic increment gives the value 5 to exactly one worker, so the gate is set once.
        if (++worked == 5)
            g.set(ImportPauseGate::cancelled);
        return ImportFileResult {};
    };
    EXPECT_EQ(*run(), uint8_t(ImportJobState::cancelled));
    auto job = latest();
    EXPECT_EQ(job.state, ImportJobState::cancelled);
    // The bounds are loose because files already with other workers may still finish after the
    // cancel.
    EXPECT_GT(job.counts.pending, 200u);
    EXPECT_LT(worked.load(), 20);
}

TEST_F(ImportRun, LibraryGoneMidRunEndsWithoutWriting)
{
    queue(10);
    int calls = 0;
    // The first two steps reach the library and every later one is told that it is gone. The
    // lambda holds `calls` by reference, so run() must end within this test.
    with_library = [&](const std::function<void(LibraryHandle&)>& step) {
        if (++calls > 2)
            return false;
        step(h);
        return true;
    };
    EXPECT_EQ(*run(), 2);
    // Reads through the handle directly, not through with_library. The job still says running
    // because no step was left to store an end state.
    EXPECT_EQ(latest().state, ImportJobState::running) << "nothing is written once the library is gone";
}

} // namespace
