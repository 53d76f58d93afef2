/*
 * Checks how backup files are named, written, listed, pruned and verified, with real files in
 * temporary folders. Names carry the kind and time of a backup, so the tests for parsing and
 * unique names support those that list and prune by name. Time is passed in as a Clock, which lets
 * a test fix the second a backup is stamped with or move an hour ahead without waiting. The prune
 * tests use one-byte files, since the rules they exercise need a name and a file age but no
 * database content.
 */
#include "Fixture.h"

#include "library/Backup.h"
#include "library/Files.h"
#include "library/Pool.h"

#include <gtest/gtest.h>

#include <set>

using namespace library;
using namespace library::test;

namespace {
const uint64_t T0 = unix_seconds_to_ticks(1714555800); // 2024-05-01T09:30:00Z
// Returns a clock that is stuck at t; the value is captured by copy, so the clock may outlive the
// call.
Clock at(uint64_t t)
{
    return [t] { return t; };
}
void touch(const fs::path& p) { test::write_file(p, "x"); }
// Puts the listed names in a set so that a test can check membership without depending on list
// order.
std::set<std::string> names_in(const fs::path& folder)
{
    auto v = list_backup_names(folder);
    return { v.begin(), v.end() };
}
} // namespace

TEST(BackupNames, Parse)
{
    struct Case {
        const char* name;
        std::optional<BackupKind> kind;
        const char* time;
    };
    // Manual stamps are matched by their digit pattern, so month 13 and hour 25 pass through into
    // the time text. Daily names need a real calendar date, which is why 30 February gives no
    // result. A leading dot or a shortened stamp also fails to parse.
    const Case cases[] = {
        { "manual-20240501T093000Z.sqlite", BackupKind::manual, "2024-05-01T09:30:00.000Z" },
        { "manual-20240501T093000Z-3.sqlite", BackupKind::manual, "2024-05-01T09:30:00.000Z" },
        { "pre-migration-v12-v26-20240501T093000Z.sqlite", BackupKind::pre_migration, "2024-05-01T09:30:00.000Z" },
        { "daily-2024-05-01.sqlite", BackupKind::daily, "2024-05-01T00:00:00.000Z" },
        { "manual-20241301T250000Z.sqlite", BackupKind::manual, "2024-13-01T25:00:00.000Z" },
        { "pre-update-20240501T093000Z.sqlite", BackupKind::pre_update, "2024-05-01T09:30:00.000Z" },
        { "daily-2024-02-30.sqlite", std::nullopt, nullptr },
        { ".manual-20240501T093000Z.sqlite", std::nullopt, nullptr },
        { "manual-2024.sqlite", std::nullopt, nullptr },
        { "notes.sqlite", std::nullopt, nullptr },
    };
    for (const auto& c : cases) {
        auto p = parse_backup_name(c.name);
        ASSERT_EQ(p.has_value(), c.kind.has_value()) << c.name;
        if (p) {
            EXPECT_EQ(p->kind, *c.kind) << c.name;
            EXPECT_EQ(p->created_at, c.time) << c.name;
        }
    }
    EXPECT_EQ(backup_file_name(T0), "20240501T093000Z");
    // Zero ticks is the Unix epoch, which fixes the starting point of the tick count.
    EXPECT_EQ(backup_file_name(0), "19700101T000000Z");
    EXPECT_EQ(daily_backup_name(T0), "daily-2024-05-01.sqlite");
}

TEST(BackupNames, Unique)
{
    TempDir dir;
    EXPECT_EQ(unique_backup_name(dir.path(), "manual-X"), "manual-X.sqlite");
    touch(dir / "manual-X.sqlite");
    EXPECT_EQ(unique_backup_name(dir.path(), "manual-X"), "manual-X-2.sqlite");
    touch(dir / "manual-X-2.sqlite");
    touch(dir / "manual-X-5.sqlite");
    // The next counter is one above the highest in use, 5 + 1 = 6; the gap at 3 and 4 is not
    // filled.
    EXPECT_EQ(unique_backup_name(dir.path(), "manual-X"), "manual-X-6.sqlite");
}

TEST(Backups, WriteListAndRefuseReadOnly)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    insert_book(h.writer, "A");
    // The literal ids rely on a fresh library, where the first book and the first author both get
    // id 1.
    ASSERT_TRUE(h.writer.exec("INSERT INTO authors(name, name_key) VALUES ('P', 'p');"
                              "INSERT INTO book_authors(book_id, author_id, role, position) VALUES (1, 1, 'author', 0);").ok());
    auto a = backup_library(h, BackupKind::manual, std::nullopt, at(T0));
    // The same frozen second as the first backup, so the stamp collides and the name needs the
    // counter -2.
    auto b = backup_library(h, BackupKind::manual, std::nullopt, at(T0));
    ASSERT_TRUE(a) << display_library_error(a.error());
    ASSERT_TRUE(b);
    EXPECT_EQ(a->name, "manual-20240501T093000Z.sqlite");
    EXPECT_EQ(b->name, "manual-20240501T093000Z-2.sqlite");
    EXPECT_EQ(a->book_count, 1);
    auto list = list_backups(dir / "lib" / ".zolvabooks" / "backups");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, b->name) << "newest first, counter breaks the tie";
    // Through a pooled reader: query_only stays on afterwards.
    auto r = borrow_reader(h);
    // Writing the copy must leave the borrowed connection as it was, because a pooled reader goes
    // on to serve other callers and has to keep refusing writes.
    ASSERT_TRUE(write_backup(**r, dir / "copies", "x.sqlite"));
    EXPECT_EQ(*sql::query_i64(**r, "PRAGMA query_only"), 1);
    switch_to_read_only(h, "x");
    EXPECT_EQ(backup_library(h, BackupKind::manual, std::nullopt).error().kind, ErrorKind::read_only);
}

TEST(Backups, ForeignDatabaseLeavesNoFile)
{
    TempDir dir;
    auto c = sql::Connection::open((dir / "other.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
    // A different application_id marks the database as belonging to another program, and the
    // backup is refused for it.
    ASSERT_TRUE(c.exec("CREATE TABLE t(x); PRAGMA application_id = 5;").ok());
    auto r = write_backup(c, dir / "backups", "manual-20240501T093000Z.sqlite");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::foreign);
    // The folder must exist for this call, so it was created, but neither a finished backup nor a
    // temporary file stays in it.
    EXPECT_TRUE(fs::is_empty(dir / "backups"));
}

TEST(Backups, KeepRule)
{
    TempDir dir;
    fs::path f = dir / "b";
    // Forty days ending on Wednesday 2024-05-01.
    for (int i = 0; i < 40; ++i)
        touch(f / daily_backup_name(T0 - static_cast<uint64_t>(i) * 86400 * TICKS_PER_SECOND));
    // Creates four stamps on 1 May, seconds 00 to 03, and four on 2 May. The five newest are the
    // four of 2 May and second 03 of 1 May, so seconds 01 and 02 are pruned.
    for (int i = 0; i < 8; ++i)
        touch(f / ("manual-2024050" + std::to_string(1 + i / 4) + "T09300" + std::to_string(i % 4) + "Z.sqlite"));
    for (int i = 0; i < 9; ++i)
        touch(f / ("pre-migration-v" + std::to_string(i + 1) + "-v26-20240501T093000Z.sqlite"));
    touch(f / (std::string(TEMP_FILE_PREFIX) + "1-1-abcd.partial"));
    // The named backup is the oldest manual one and would fall outside the newest five, so it
    // survives purely because it is passed as the one to keep.
    prune_backups(f, std::string("manual-20240501T093000Z.sqlite"), at(T0));
    auto left = names_in(f);
    std::set<std::string> daily;
    for (const auto& n : left)
        if (n.rfind("daily-", 0) == 0)
            daily.insert(n);
    // Newest seven days, then the newest of each of four weeks (Sundays before them).
    EXPECT_EQ(daily, (std::set<std::string> { "daily-2024-05-01.sqlite", "daily-2024-04-30.sqlite", "daily-2024-04-29.sqlite",
                         "daily-2024-04-28.sqlite", "daily-2024-04-27.sqlite", "daily-2024-04-26.sqlite",
                         "daily-2024-04-25.sqlite", "daily-2024-04-24.sqlite", "daily-2024-04-21.sqlite",
                         "daily-2024-04-14.sqlite", "daily-2024-04-07.sqlite" }));
    int manual = 0, migration = 0;
    for (const auto& n : left) {
        manual += n.rfind("manual-", 0) == 0;
        migration += n.rfind("pre-migration-", 0) == 0;
    }
    EXPECT_EQ(manual, 6) << "five newest plus the kept one";
    EXPECT_TRUE(left.count("manual-20240501T093000Z.sqlite"));
    EXPECT_EQ(migration, 9);
    EXPECT_TRUE(fs::exists(f / (std::string(TEMP_FILE_PREFIX) + "1-1-abcd.partial")));
}

TEST(Backups, OrphanCompanionsAfterAnHour)
{
    TempDir dir;
    fs::path f = dir / "b";
    // There is no matching .sqlite file beside it, which makes this an orphan.
    touch(f / "manual-20240501T093000Z.sqlite-wal");
    touch(f / "notes.db-wal");
    const uint64_t now = system_ticks();
    // The files carry the current time, so moving the clock ahead gives them an age of about 59
    // minutes here and 61 below, either side of the one-hour limit.
    prune_backups(f, std::nullopt, at(now + 59 * 60 * TICKS_PER_SECOND));
    EXPECT_TRUE(fs::exists(f / "manual-20240501T093000Z.sqlite-wal"));
    prune_backups(f, std::nullopt, at(now + 61 * 60 * TICKS_PER_SECOND));
    EXPECT_FALSE(fs::exists(f / "manual-20240501T093000Z.sqlite-wal"));
    EXPECT_TRUE(fs::exists(f / "notes.db-wal"));
}

TEST(Backups, ChecksAndInspection)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    auto path = write_backup(h.writer, dir / "b", "manual-20240501T093000Z.sqlite");
    ASSERT_TRUE(path);
    EXPECT_EQ(*check_library_db_file(*path), SCHEMA_VERSION);
    EXPECT_TRUE(quick_check_ok(h.writer).ok());
    EXPECT_EQ(find_backup_info(dir / "b", "nope.sqlite").error().kind, ErrorKind::backup_not_found);
    // Eight kilobytes of one letter lack the SQLite header, so the check has to report an error
    // for the file.
    test::write_file(dir / "b" / "broken.sqlite", std::string(8192, 'q'));
    EXPECT_FALSE(check_library_db_file(dir / "b" / "broken.sqlite"));
}
