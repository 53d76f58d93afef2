/*
 * Exercises the read and write frames that commands use to reach the open library, against a real
 * library in a temporary folder. The fixture registers the app state but opens nothing; tests that
 * need a library call open(), which creates one with two books. From there the tests follow
 * results and errors through the frame and check that connections return to the pool.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "app/ipc/BookFrame.h"
#include "app/lib/AppState.h"
#include "app/library/Open.h"
#include "app/library/tests/FakeApp.h"
#include "library/Pool.h"
#include "library/tests/Fixture.h"

using namespace app;
using app::ipc::IpcErrorKind;

namespace {

class Frame : public ::testing::Test {
protected:
    library::test::TempDir dir;
    // Background threads of an open may outlive a test: the shell lives on.
    lib_open::fake::FakeApp* app = new lib_open::fake::FakeApp;
    // Built from dir, so it must stay declared after it: members are initialised in declaration
    // order.
    std::filesystem::path folder = dir / "lib";

    // Only the state record is set up here. No library is opened, which the test for the missing
    // library depends on.
    void SetUp() override
    {
        auto st = std::make_shared<lib::AppState>();
        st->data_dir = dir / "data";
        st->default_library_dir = folder;
        st->data_dir_ready = true;
        std::filesystem::create_directories(st->data_dir);
        app->states().manage(st);
    }
    void TearDown() override
    {
        auto& s = lib_open::library_state(*app);
        {
            // The inner block releases main before the wait on maintenance_lock below, so teardown
            // does not hold both locks at once.
            std::lock_guard g(s.main);
            lib_open::close_library(*app, s);
        }
        // A maintenance run the open started must not outlive the test.
        std::lock_guard run(s.maintenance_lock);
    }
    void open()
    {
        {
            // The scope ends the creating handle's life before the same folder is opened through
            // the app.
            auto h = library::test::new_library(folder);
            library::test::insert_book(h.writer, "One");
            library::test::insert_book(h.writer, "Two");
        }
        lib_open::open_library_folder(*app, folder, false, lib_open::OpenRequest::existing, std::nullopt);
        ASSERT_TRUE(lib_open::library_state(*app).open_library());
    }
    std::shared_ptr<library::LibraryPool> pool() { return library::library_pool(lib_open::library_state(*app).open_library()->handle); }

    ipc::FrameResult<int64_t> count_books()
    {
        // A count(*) without GROUP BY gives one row even for an empty table, so only errors are
        // checked before the column is read.
        return ipc::with_library_read<int64_t>(*app, [](ipc::ReadContext& cx) -> library::LibResult<int64_t> {
            auto st = cx.connection().prepare("SELECT count(*) FROM books");
            if (!st)
                return platform::err(library::LibraryError(st.error()));
            auto row = st->step();
            if (!row)
                return platform::err(library::LibraryError(row.error()));
            return st->i64(0);
        });
    }
};

TEST_F(Frame, WindowCheckComesFirstAndNamesTheMainWindow)
{
    // One call is tried under two labels: the reader label is refused and "main" passes. No app is
    // set on it, so the guard has to decide from the call's own fields.
    ipc::Call call;
    call.command = "zerez_window";
    call.label = "reader-0123456789abcdef0123456789abcdef";
    auto r = ipc::require_main_window(call);
    ASSERT_FALSE(r);
    EXPECT_EQ(platform::json_write(r.error().json()), R"({"code":"invalid_request","message":"main window only"})");
    call.label = "main";
    EXPECT_TRUE(ipc::require_main_window(call));
}

TEST_F(Frame, NoLibraryOpenIsAConflict)
{
    auto r = count_books();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ipc::ipc_error_with(IpcErrorKind::Conflict, "no library is open", ipc::AppErrorCode::LibraryNotOpen));
    // The work would return 1 if it ran to a result, so a failure here comes from the frame and
    // not from the work.
    auto w = ipc::with_library_write<int>(*app, [](library::LibraryHandle&) -> library::LibResult<int> { return 1; });
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().detail, ipc::AppErrorCode::LibraryNotOpen);
}

TEST_F(Frame, ReadsInOneTransactionAndGivesTheConnectionBack)
{
    open();
    auto r = count_books();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, 2);
    auto p = pool();
    // More failing calls than the pool has connections: none may keep one.
    p->wait_limit = std::chrono::seconds(2);

    // A failing statement: COMMIT still runs, the answer is the work's error
    // mapped into the command record, the connection is back and idle.
    bool was_in_transaction = false;
    // With a limit of n this makes 2n + 1 calls. If each call kept its connection, the pool would
    // be empty by call n + 1.
    for (std::size_t i = 0; i <= library::POOL_LIMIT * 2; ++i) {
        auto bad = ipc::with_library_read<int>(*app, [&](ipc::ReadContext& cx) -> library::LibResult<int> {
            // Sampled inside the work and before any statement is prepared, so a true value shows
            // that the frame began the transaction.
            was_in_transaction = cx.connection().in_transaction();
            auto st = cx.connection().prepare("SELECT no_such_column FROM books");
            if (!st)
                return platform::err(library::LibraryError(st.error()));
            return 0;
        });
        ASSERT_FALSE(bad);
        EXPECT_TRUE(was_in_transaction);
        // An empty pool answers Conflict, as the busy test below shows, so expecting Internal here
        // also catches a lost connection.
        EXPECT_EQ(bad.error().code, IpcErrorKind::Internal);
        // Only the prefix is compared, since the rest is the database's own text. The code
        // "library.internal" has no row in the error table, which agrees with an internal kind and
        // no detail.
        EXPECT_TRUE(bad.error().message.starts_with("library.internal: ")) << bad.error().message;
        EXPECT_FALSE(bad.error().detail);
    }
    EXPECT_TRUE(count_books());
}

TEST_F(Frame, RoutineRefusalsAndBusyPoolFollowTheErrorTable)
{
    open();
    auto invalid = ipc::with_library_read<int>(*app, [](ipc::ReadContext&) -> library::LibResult<int> {
        return platform::err(library::LibraryError(library::ErrorKind::invalid, "offset out of range"));
    });
    ASSERT_FALSE(invalid);
    // The message joins the library code and the text with a colon, and the kind follows the table
    // row for "library.invalid". The busy error further down has no text, so its message is the
    // bare code.
    EXPECT_EQ(invalid.error(), ipc::ipc_error_new(IpcErrorKind::InvalidRequest, "library.invalid: offset out of range"));

    auto p = pool();
    // Every attempt to drain the pool ends with one get that has to time out, so the limit is kept
    // small.
    p->wait_limit = std::chrono::milliseconds(50);
    // Background upkeep may hold a reader for a moment: keep taking every
    // free one until a call finds none.
    std::vector<library::PooledConnection> taken;
    // Starts as a success so that the loop is entered; the loop stops at the first failure.
    ipc::FrameResult<int64_t> busy = 0;
    for (int attempt = 0; attempt < 20 && busy; ++attempt) {
        // Takes connections until a get fails. If upkeep returns one before the count runs, the
        // count succeeds and the next attempt takes that one too, for up to 20 attempts.
        while (auto c = library::library_pool_get(p))
            taken.push_back(std::move(c).value());
        busy = count_books();
    }
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), ipc::ipc_error_new(IpcErrorKind::Conflict, "library.busy"));
    // Dropping the held connections returns them to the pool, which the last count confirms.
    taken.clear();
    EXPECT_TRUE(count_books());
}

TEST_F(Frame, WriterFormRunsOnTheWriterAndRefreshesTheStatus)
{
    open();
    auto w = ipc::with_library_write<int64_t>(
        *app, [](library::LibraryHandle& h) -> library::LibResult<int64_t> { return library::test::insert_book(h.writer, "Three"); });
    ASSERT_TRUE(w) << w.error().message;
    // The insert went through the writer and this count goes through a pooled reader, so 3 (two
    // from open() plus one) shows that the write was committed.
    EXPECT_EQ(count_books().value(), 3);
    // The test asks for no refresh, so the cached count must have been updated by the write frame
    // itself.
    EXPECT_EQ(lib_open::cached_status(lib_open::library_state(*app)).bookCount, 3);
}

} // namespace
