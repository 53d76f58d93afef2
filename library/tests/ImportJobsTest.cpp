/*
 * Runs the import job queue against a real library in a temporary folder: items are queued, jobs
 * are ended and reopened, pending items are paged, and counts and results are read back. The
 * fixture's one writer connection serves both the functions under test and raw SQL, which plays
 * the importer's part by setting item states directly. A job has to be queued before latest() is
 * called, because it unwraps an optional that is empty in a fresh library.
 */
#include <gtest/gtest.h>

#include "library/ImportJobs.h"
#include "library/tests/Fixture.h"

using namespace library;
using namespace library::test;

namespace {

// Turns an SQL error into an exception, which ends the running test with that message. The void
// form only checks for the error, since there is no value to move out.
template <class T>
T sql_ok(sql::SqlResult<T> r)
{
    if (!r)
        throw std::runtime_error(r.error().message);
    if constexpr (!std::is_void_v<T>)
        return std::move(r).value();
}

class ImportJobs : public ::testing::Test {
protected:
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    uint64_t ticks = 1'700'000'000'000'000'0ULL;
    // Reads the member at each call, so time stands still during a test unless the test changes
    // ticks.
    Clock clock = [this] { return ticks; };

    // Returns the id of the job that took the items, which can be a job that was already there.
    int64_t queue(std::vector<NewImportItem> items) { return ok(queue_import_items(h, items, clock)); }
    ImportJobSummary latest() { return ok(latest_import_job(h.writer)).value(); }
    // Loads a single page, so it shows the whole pending list only for jobs that fit in one. Items
    // come after the id in `after`, which is itself left out.
    std::vector<std::string> pending_paths(int64_t job, int64_t after = 0)
    {
        std::vector<std::string> out;
        for (auto& p : ok(load_pending_import_items(h.writer, job, after, PENDING_PAGE)))
            out.push_back(p.path);
        return out;
    }
};

TEST_F(ImportJobs, UnfinishedJobTakesNewFilesAndRunsAgain)
{
    auto job = queue({ { "/a.epub", {} } });
    for (auto state : { ImportJobState::paused, ImportJobState::interrupted }) {
        ok(finish_import_job(h, job, state, clock));
        // Queueing alone sets the job running again; no separate call reopens it. The same path is
        // added on both passes and is not merged, so the job ends with 1 + 2 = 3 items.
        EXPECT_EQ(queue({ { "/b.epub", {} } }), job);
        EXPECT_EQ(latest().state, ImportJobState::running);
    }
    EXPECT_EQ(pending_paths(job), (std::vector<std::string> { "/a.epub", "/b.epub", "/b.epub" }));
    EXPECT_EQ(latest().counts.total, 3u);
}

TEST_F(ImportJobs, FinalJobIsReplacedWithItsItems)
{
    for (auto state : { ImportJobState::finished, ImportJobState::cancelled }) {
        // On the second pass this joins the job that the first pass left running, so that job
        // holds /b.epub and /a.epub before it is cancelled.
        auto job = queue({ { "/a.epub", {} } });
        ok(finish_import_job(h, job, state, clock));
        EXPECT_TRUE(latest().finished_at.has_value());
        EXPECT_TRUE(ok(imported_source_paths(h.writer)).empty()) << "pending items of a final job do not wait";
        auto next = queue({ { "/b.epub", {} } });
        EXPECT_NE(next, job);
        EXPECT_EQ(latest().id, next);
        // Counts the rows of all jobs, so 1 means that the items of the replaced job were deleted
        // and not just hidden.
        EXPECT_EQ(*sql_ok(sql::query_i64(h.writer, "SELECT count(*) FROM import_items")), 1);
        EXPECT_EQ(ok(imported_source_paths(h.writer)), (std::unordered_set<std::string> { "/b.epub" }));
        // The same call also moves a final job back to running, which the next pass relies on.
        ok(finish_import_job(h, next, ImportJobState::running, clock));
        EXPECT_FALSE(latest().finished_at.has_value()) << "running again clears the end time";
    }
}

TEST_F(ImportJobs, PresetItemsAreDecidedAndCounted)
{
    // A preset item is decided as it is queued: it counts in the total but is never handed out as
    // pending.
    auto job = queue({ { "/x.bin", ItemPreset { ImportItemState::skipped, ImportOutcome::unsupported_format } },
        { "/a.epub", {} }, { "/b.epub", {} }, { "/c.epub", {} } });
    EXPECT_EQ(pending_paths(job), (std::vector<std::string> { "/a.epub", "/b.epub", "/c.epub" }));
    auto book = insert_book(h.writer, "T");
    // ZB_TRY leaves the enclosing function with an error result, which a void test body cannot
    // return, so the updates run in a lambda that is called at once.
    ok(LibResult<void>([&]() -> LibResult<void> {
        ZB_TRY(sql::execute(h.writer,
            "UPDATE import_items SET state = 'imported', code = 'drm', book_id = ?1 WHERE path = '/a.epub'", book));
        ZB_TRY(sql::execute(h.writer,
            "UPDATE import_items SET state = 'imported', other_book_id = ?1, book_id = ?1 WHERE path = '/b.epub'", book));
        return {};
    }()));
    // Four items: /x.bin skipped, /a.epub and /b.epub imported, /c.epub still pending. An imported
    // item with a code is a warning, and one with other_book_id set is a probable duplicate. The
    // code on the skipped item adds no warning, or there would be two.
    ImportCounts want;
    want.total = 4;
    want.pending = 1;
    want.imported = 2;
    want.skipped = 1;
    want.warnings = 1;
    want.probable_duplicates = 1;
    EXPECT_EQ(ok(import_job_counts(h.writer, job)), want);

    auto st = sql_ok(h.writer.prepare(
        "SELECT path, state, code, book_id, other_book_id FROM import_items WHERE path = '/x.bin'"));
    ASSERT_TRUE(*st.step());
    auto row = read_import_item_row(st);
    EXPECT_EQ(row.state, ImportItemState::skipped);
    EXPECT_EQ(row.code, ImportOutcome::unsupported_format);
    EXPECT_FALSE(row.book_id);
}

TEST_F(ImportJobs, PagesNeverRepeat)
{
    std::vector<NewImportItem> items;
    for (int i = 0; i < 600; ++i)
        items.push_back({ "/f" + std::to_string(i), {} });
    auto job = queue(items);
    std::size_t seen = 0;
    int64_t after = 0;
    // No item changes state here, so only moving `after` past each page brings the loop to an
    // empty page and an end.
    for (;;) {
        auto page = ok(load_pending_import_items(h.writer, job, after, PENDING_PAGE));
        if (page.empty())
            break;
        // Ids past the previous page's last one, together with the total of 600, show that no item
        // is given twice or lost.
        EXPECT_GT(page.front().id, after);
        after = page.back().id;
        seen += page.size();
    }
    EXPECT_EQ(seen, 600u);
}

TEST_F(ImportJobs, WordsOutsideTheListsReadAsSafeDefaults)
{
    // An unknown job word gives a state that can be resumed, and an unknown item word leaves the
    // item to be done. An outcome has no such default and comes back empty.
    EXPECT_EQ(parse_job_state("bogus"), ImportJobState::interrupted);
    EXPECT_EQ(parse_item_state(""), ImportItemState::pending);
    EXPECT_FALSE(parse_outcome("nope"));
    // Walks the values from 0 up to the count, so the enum has to stay without gaps for this round
    // trip to hold.
    for (uint8_t i = 0; i < IMPORT_OUTCOME_COUNT; ++i)
        EXPECT_EQ(parse_outcome(outcome_word(static_cast<ImportOutcome>(i))), static_cast<ImportOutcome>(i));
}

TEST_F(ImportJobs, LastResultsListOnlyFilesThatKeepTheirOrigin)
{
    // Before any job exists the answer is a result of zeros, not an error.
    EXPECT_EQ(ok(last_import_results(h.writer, 10)).imported, 0u);
    queue({ { "/src/a.epub", {} }, { "/src/b.epub", {} } });
    auto a = insert_book(h.writer, "A");
    auto b = insert_book(h.writer, "B");
    auto fa = insert_file(h, a, "A/a.epub", "aaaa");
    insert_file(h, b, "B/b.epub", "bbbb");
    ok(LibResult<void>([&]() -> LibResult<void> {
        // Only the first file row gets an origin matching its item's path. Both items are then
        // imported, so the count is 2 while the file list has one entry.
        ZB_TRY(sql::execute(h.writer, "UPDATE files SET origin_path = '/src/a.epub' WHERE id = ?1", fa));
        ZB_TRY(sql::execute(h.writer, "UPDATE import_items SET state = 'imported', book_id = ?1 WHERE path = '/src/a.epub'", a));
        ZB_TRY(sql::execute(h.writer, "UPDATE import_items SET state = 'imported', book_id = ?1 WHERE path = '/src/b.epub'", b));
        return {};
    }()));
    auto r = ok(last_import_results(h.writer, 10));
    EXPECT_EQ(r.imported, 2u);
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].stored_path, "A/a.epub");
    EXPECT_EQ(r.files[0].size, 4u);

    auto fp = ok(known_file_fingerprints(h.writer));
    // The two contents differ but are both four bytes long, so there are two hashes and one shared
    // size.
    EXPECT_EQ(fp.hashes.size(), 2u);
    EXPECT_TRUE(fp.sizes.count(4));
}

TEST_F(ImportJobs, ReadOnlyLibraryRefusesWrites)
{
    switch_to_read_only(h, "check failed");
    auto r = queue_import_items(h, { { "/a", {} } }, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::read_only);
    // Reading still works after the switch, and the refused call left no job row.
    EXPECT_FALSE(ok(latest_import_job(h.writer)));
}

} // namespace
