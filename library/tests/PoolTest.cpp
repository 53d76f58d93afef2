#include "Fixture.h"

#include "library/Pool.h"

#include <gtest/gtest.h>

#include <thread>

using namespace library;
using namespace library::test;

TEST(Pool, ReaderSettings)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    auto r = borrow_reader(h);
    ASSERT_TRUE(r);
    EXPECT_EQ(*sql::query_i64(**r, "PRAGMA query_only"), 1);
    EXPECT_EQ(*sql::query_i64(**r, "PRAGMA trusted_schema"), 0);
    EXPECT_EQ(*sql::query_i64(**r, "PRAGMA cache_size"), -16384);
    EXPECT_EQ(*sql::query_i64(**r, "PRAGMA temp_store"), 2);
    EXPECT_EQ(*sql::query_text(**r, "SELECT zb_sort_language()"), "en");
    // Views that call the program's functions read fine on an untrusted schema.
    EXPECT_TRUE(sql::query_i64(**r, "SELECT count(*) FROM zerez_search_source").ok());
    auto write = sql::execute(**r, "INSERT INTO settings(key, value) VALUES ('x', 'y')");
    ASSERT_FALSE(write);
    EXPECT_EQ(map_sqlite_error(write.error()).kind, ErrorKind::read_only);
}

TEST(Pool, FourConnectionsThenWaitThenBusy)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    auto pool = library_pool(h);
    pool->wait_limit = std::chrono::milliseconds(300);
    std::vector<PooledConnection> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(std::move(library_pool_get(pool).value()));
    EXPECT_EQ(pool->open_count(), 4u);
    auto start = std::chrono::steady_clock::now();
    auto fifth = library_pool_get(pool);
    ASSERT_FALSE(fifth);
    EXPECT_EQ(fifth.error().kind, ErrorKind::busy);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    // A waiter gets exactly the connection that comes back.
    sql::Connection* returned = held.back().get();
    std::thread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        library_pool_return(*pool, std::move(held.back()));
    });
    pool->wait_limit = std::chrono::seconds(5);
    auto waited = library_pool_get(pool);
    giver.join();
    ASSERT_TRUE(waited);
    EXPECT_EQ(waited->get(), returned);
    EXPECT_EQ(pool->open_count(), 4u);
}

TEST(Pool, DroppedOrOpenTransactionGivesSlotBack)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    auto pool = library_pool(h);
    pool->wait_limit = std::chrono::milliseconds(200);
    for (int round = 0; round < 3; ++round) {
        std::vector<PooledConnection> held;
        for (int i = 0; i < 4; ++i) {
            auto c = library_pool_get(pool);
            ASSERT_TRUE(c) << round;
            ASSERT_TRUE((*c)->exec("BEGIN; SELECT count(*) FROM books;").ok());
            held.push_back(std::move(*c));
        }
        // Dropped inside their transactions.
    }
    EXPECT_EQ(pool->idle_count(), 4u);
    auto c = library_pool_get(pool);
    ASSERT_TRUE(c);
    EXPECT_FALSE((*c)->in_transaction());
}

TEST(Pool, MissingDatabaseReleasesItsSlot)
{
    TempDir dir;
    auto pool = new_library_pool(dir / "nothing");
    for (int i = 0; i < 6; ++i) {
        auto c = library_pool_get(pool);
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error().kind, ErrorKind::not_a_library);
    }
    EXPECT_EQ(pool->open_count(), 0u);
}

TEST(Pool, SwitchToReadOnly)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    switch_to_read_only(h, "damaged");
    EXPECT_EQ(*sql::query_i64(h.writer, "PRAGMA query_only"), 1);
    EXPECT_EQ(h.read_only_reason(), "damaged");
    switch_to_read_only(h, "other");
    EXPECT_EQ(h.read_only_reason(), "other");
    EXPECT_EQ(set_mcp_share_text(h, true).error().kind, ErrorKind::read_only);
}

// The never-waiting borrow: an idle connection first, else a new one under
// the limit, else none at once, and none while no more than `keep_free` are
// free (idle or not yet opened).
TEST(Pool, TryGetNeverWaits)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    struct Case {
        std::size_t held, idle, keep_free;
        bool got;
        std::size_t open_after; // with the one got still held
    };
    const Case cases[] = {
        { 0, 0, 0, true, 1 },  // opens the first
        { 0, 1, 0, true, 1 },  // takes the idle one
        { 2, 0, 1, true, 3 },  // two free: one may go
        { 2, 1, 0, true, 3 },
        { 3, 0, 1, false, 3 }, // one free, and it stays free
        { 3, 0, 0, true, 4 },
        { 3, 1, 0, true, 4 },  // at the limit, one idle
        { 4, 0, 0, false, 4 }, // at the limit: none, without waiting
    };
    for (const auto& c : cases) {
        auto pool = new_library_pool(dir / "lib");
        std::vector<PooledConnection> held, idle;
        for (std::size_t i = 0; i < c.held + c.idle; ++i)
            (i < c.held ? held : idle).push_back(std::move(library_pool_get(pool).value()));
        std::vector<sql::Connection*> idle_ones;
        for (auto& i : idle)
            idle_ones.push_back(i.get());
        idle.clear();
        const std::string what = std::to_string(c.held) + " held, " + std::to_string(c.idle) + " idle, keep " + std::to_string(c.keep_free);
        pool->wait_limit = std::chrono::seconds(60); // a wait would show as a hung test
        auto got = library_pool_try_get(pool, c.keep_free);
        ASSERT_TRUE(got) << what;
        ASSERT_EQ(got->has_value(), c.got) << what;
        EXPECT_EQ(pool->open_count(), c.open_after) << what;
        if (c.got && !idle_ones.empty())
            EXPECT_EQ((*got)->get(), idle_ones.back()) << what << ": the idle connection is used again";
        if (c.got)
            EXPECT_TRUE(sql::query_i64(***got, "SELECT count(*) FROM books").ok()) << what;
        got->reset();
        held.clear();
        EXPECT_EQ(pool->idle_count(), pool->open_count()) << what;
    }

    // A reader that cannot open gives its error and its slot back.
    TempDir none;
    auto missing = new_library_pool(none / "nothing");
    auto failed = library_pool_try_get(missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::not_a_library);
    EXPECT_EQ(missing->open_count(), 0u);
}
