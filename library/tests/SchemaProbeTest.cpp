/*
 * Checks the probes that tell which schema features a database has, going by column names, index
 * definitions or the mere presence of an index. probe_schema_features gathers the answers into one
 * record of flags or returns an error, and a pool keeps the first record it gets. The tests use
 * small handmade tables for single answers, a new library for the full set and a junk file for the
 * failing path.
 */
#include "library/SchemaProbe.h"

#include "library/Library.h"
#include "library/Pool.h"
#include "library/Schema.h"

#include "Fixture.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

namespace {

// Each call opens a private in-memory database without tables, so no case sees what another
// created.
sql::Connection blank()
{
    auto c = sql::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    return std::move(*c);
}

} // namespace

TEST(SchemaProbe, CurrentSchemaHasEverything)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    auto f = probe_schema_features(h.writer);
    ASSERT_TRUE(f);
    for (bool b : f->flags)
        EXPECT_TRUE(b);
}

TEST(SchemaProbe, IndexDefinitions)
{
    struct Case {
        const char* sql;
        bool live;
    };
    // Letter case and spacing do not count, but a lost WHERE or another column does.
    const Case cases[] = {
        { "CREATE INDEX zerez_live ON books(id) WHERE trashed_at IS NULL", true },
        { "create  index\n zerez_live on BOOKS ( id )\twhere TRASHED_AT is null", true },
        { "CREATE INDEX zerez_live ON books(id)", false },
        { "CREATE INDEX zerez_live ON books(title) WHERE trashed_at IS NULL", false },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        auto c = blank();
        ASSERT_TRUE(c.exec("CREATE TABLE books(id INTEGER PRIMARY KEY, title TEXT, trashed_at TEXT, kind TEXT)").ok());
        ASSERT_TRUE(c.exec(k.sql).ok());
        EXPECT_EQ(*zerez_live_index_matches(c), k.live);
        EXPECT_FALSE(*zerez_live_kind_index_matches(c));
        EXPECT_EQ(probe_schema_features(c)->has(Feature::zerez_live_ok), k.live);
    }
    auto c = blank();
    ASSERT_TRUE(c.exec("CREATE TABLE books(id INTEGER PRIMARY KEY, title TEXT, rating INTEGER, kind TEXT)").ok());
    // An index that does not exist gives a plain false, not an error.
    EXPECT_FALSE(*probe_zerez_by_title_kind(c));
    ASSERT_TRUE(c.exec("CREATE INDEX zerez_by_title_kind ON books(title)").ok());
    EXPECT_TRUE(*probe_zerez_by_title_kind(c)) << "any definition";
    EXPECT_TRUE(*zerez_schema_columns(c));
}

TEST(SchemaProbe, KindAndRatingTogether)
{
    for (const char* table : { "CREATE TABLE books(id INTEGER PRIMARY KEY, rating INTEGER)",
             "CREATE TABLE books(id INTEGER PRIMARY KEY, kind TEXT)" }) {
        auto c = blank();
        ASSERT_TRUE(c.exec(table).ok());
        EXPECT_FALSE(*zerez_schema_columns(c)) << table;
        EXPECT_FALSE(probe_schema_features(c)->has(Feature::zerez_kind_and_rating));
    }
}

TEST(SchemaProbe, FailingCatalogueFailsAndKeepsNothing)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    // SQLite reads a file only when first asked for data, so opening this one, which has no
    // database header, succeeds and the probe is what fails.
    write_file(dir / "junk.sqlite", std::string(8192, 'j'));
    auto bad = sql::Connection::open((dir / "junk.sqlite").string(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(bad);
    auto f = probe_schema_features(*bad);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind, ErrorKind::corrupt);
    auto pool = library_pool(h);
    EXPECT_EQ(pool->features(*bad), nullptr);
    const SchemaFeatures* good = pool->features(h.writer);
    ASSERT_NE(good, nullptr) << "a failed probe is tried again";
    EXPECT_TRUE(good->has(Feature::zerez_live_kind_ok));
    EXPECT_EQ(pool->features(*bad), good) << "a stored record stays";
}
