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
