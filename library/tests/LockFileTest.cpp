/*
 * Checks the lock that keeps a library from being opened twice, which joins an operating system
 * lock on the file with a JSON record of the holder written inside it. Acquiring writes the
 * record, a heartbeat renews its time, and releasing empties the file. The OS lock decides while a
 * holder is running; once it is free, the record's computer name and age decide whether another
 * may take over. Most cases pass a fixed clock so that ages are exact to the second.
 */
#include "Fixture.h"

#include "library/Files.h"
#include "library/LockFile.h"
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <cctype>

#include <sys/wait.h>
#include <unistd.h>

using namespace library;
using namespace library::test;

namespace {

// The moment the tests start from, in ticks. The same Unix second, 1714555800, is written out
// wherever a record's heartbeat is compared with it.
const uint64_t T0 = unix_seconds_to_ticks(1714555800);
// Gives a clock that stands still at the given tick, so no time passes between acquiring a lock
// and checking its record.
Clock at(uint64_t ticks)
{
    return [ticks] { return ticks; };
}

// Varies only the computer and the heartbeat. The fixed pid 4242 lets a test recognise that holder
// details came from this record.
LockInfo record(const std::string& computer, uint64_t heartbeat_unix)
{
    return LockInfo { computer, "0123456789abcdef0123456789abcdef", 4242, "0.9", "2024-05-01T09:30:00.000Z",
        "2024-05-01T09:30:00.000Z", heartbeat_unix };
}

} // namespace

TEST(LockFile, FreshLockWritesRecordAndReleaseEmptiesIt)
{
    TempDir dir;
    auto lock = acquire_library_lock(dir / "library.lock", false, "1.2.3", at(T0));
    ASSERT_TRUE(lock);
    auto info = read_lock_info(dir / "library.lock");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->started_at, info->heartbeat_at);
    EXPECT_EQ(info->heartbeat_unix, 1714555800u);
    EXPECT_EQ(info->app_version, "1.2.3");
    EXPECT_EQ(info->pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(info->session.size(), 32u);
    EXPECT_EQ(info->computer, current_computer_name());
    EXPECT_NE(info->computer, "unknown");
    EXPECT_EQ(read_file(dir / "library.lock").find("{\n  \"computer\""), 0u);
    // Releasing leaves the file in place with no content, which the next case accepts as free.
    release_library_lock(*lock);
    EXPECT_EQ(fs::file_size(dir / "library.lock"), 0u);
}

TEST(LockFile, TakeoverRules)
{
    struct Case {
        const char* what;
        std::string file;
        bool force;
        bool taken;
    };
    const std::string me = current_computer_name();
    std::string me_other_case = me;
    // Flips the case of the first letter, so "desk" becomes "Desk", to show that computer names
    // are compared exactly.
    for (char& ch : me_other_case)
        if (std::isalpha(static_cast<unsigned char>(ch))) {
            ch = std::islower(static_cast<unsigned char>(ch)) ? static_cast<char>(std::toupper(ch)) : static_cast<char>(std::tolower(ch));
            break;
        }
    // The age limit is 900 seconds: a record from another computer holds at 899 and gives way at
    // exactly 900. A heartbeat ahead of the clock counts as fresh. An empty or unreadable record
    // blocks no one, and neither does one from this same computer.
    const Case cases[] = {
        { "empty file", "", false, true },
        { "broken json", "{\"computer\":", false, true },
        { "same computer, fresh", lock_info_json(record(me, 1714555800)), false, true },
        { "other computer, 899 s", lock_info_json(record("elsewhere", 1714555800 - 899)), false, false },
        { "other computer, 900 s", lock_info_json(record("elsewhere", 1714555800 - 900)), false, true },
        { "other computer, forced", lock_info_json(record("elsewhere", 1714555800)), true, true },
        { "heartbeat in the future", lock_info_json(record("elsewhere", 1714555800 + 5000)), false, false },
        { "name differs in case", lock_info_json(record(me_other_case, 1714555800)), false, false },
    };
    for (const auto& c : cases) {
        // A new folder for each case, so no record or lock is carried over from the one before.
        TempDir dir;
        write_file(dir / "library.lock", c.file);
        auto lock = acquire_library_lock(dir / "library.lock", c.force, "1", at(T0));
        EXPECT_EQ(lock.ok(), c.taken) << c.what;
        if (!lock.ok()) {
            EXPECT_EQ(lock.error().kind, ErrorKind::locked);
            // No process holds the OS lock here, so the refusal rests on the record alone.
            EXPECT_FALSE(lock.error().holder.os_held);
            EXPECT_FALSE(lock.error().holder.same_computer);
            EXPECT_EQ(lock.error().holder.pid, 4242u);
            EXPECT_EQ(read_file(dir / "library.lock"), c.file) << "file left as it was";
        }
    }
}

TEST(LockFile, RecordParsing)
{
    auto r = record("a", 5);
    std::string json = lock_info_json(r);
    EXPECT_EQ(parse_lock_info(json), r);
    // Drops the closing brace and appends one more field. Unknown fields are accepted, so a record
    // with additions can still be read.
    std::string extra = json.substr(0, json.size() - 1) + ",\"more\":1}";
    EXPECT_TRUE(parse_lock_info(extra));
    // The next four records each break one rule: a missing field, a negative pid, a heartbeat that
    // is not a whole number, and a repeated key.
    auto without_session = platform::json_read_strict(json).value();
    without_session.erase("session");
    EXPECT_FALSE(parse_lock_info(without_session.dump()));
    EXPECT_FALSE(parse_lock_info(R"({"computer":"a","session":"s","pid":-1,"app_version":"1","started_at":"x","heartbeat_at":"x","heartbeat_unix":1})"));
    EXPECT_FALSE(parse_lock_info(R"({"computer":"a","session":"s","pid":1,"app_version":"1","started_at":"x","heartbeat_at":"x","heartbeat_unix":1.5})"));
    EXPECT_FALSE(parse_lock_info(R"({"computer":"a","computer":"b","session":"s","pid":1,"app_version":"1","started_at":"x","heartbeat_at":"x","heartbeat_unix":1})"));
}

TEST(LockFile, HeldByOsRefusesEvenWithForce)
{
    TempDir dir;
    auto first = acquire_library_lock(dir / "library.lock", false, "1", at(T0));
    ASSERT_TRUE(first);
    for (bool force : { false, true }) {
        // Refused even inside one process. POSIX record locks belong to the process and would let
        // this second attempt through, so the lock must not be replaced by one of that kind alone.
        auto second = acquire_library_lock(dir / "library.lock", force, "1", at(T0));
        ASSERT_FALSE(second);
        EXPECT_TRUE(second.error().holder.os_held);
        EXPECT_TRUE(second.error().holder.same_computer);
        // The holder's details are still readable from the record while the OS lock is held.
        EXPECT_EQ(second.error().holder.pid, static_cast<uint32_t>(getpid()));
    }
}

TEST(LockFile, SecondProcessSeesItLocked)
{
    TempDir dir;
    auto lock = acquire_library_lock(dir / "library.lock", false, "1");
    ASSERT_TRUE(lock);
    pid_t child = fork();
    if (child == 0) {
        auto other = acquire_library_lock(dir / "library.lock", true, "1");
        // The child reports through its exit code. _exit ends it at once, without the parent's
        // exit handlers or a second flush of buffered output, and keeps it from running on into
        // the other tests.
        _exit(!other && other.error().kind == ErrorKind::locked && other.error().holder.os_held ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(LockFile, HeartbeatNoticesTakeover)
{
    TempDir dir;
    SharedLock shared;
    shared.lock = std::move(acquire_library_lock(dir / "library.lock", false, "1", at(T0)).value());
    // Renews the record 300 seconds on, well inside the 900-second limit.
    ASSERT_EQ(*beat_library_lock(shared, at(T0 + 300 * TICKS_PER_SECOND)), Heartbeat::beat);
    EXPECT_EQ(read_lock_info(dir / "library.lock")->heartbeat_unix, 1714555800u + 300);
    // Another computer wrote its own record (as a stale takeover does).
    auto theirs = record("elsewhere", 1714555800 + 2000);
    theirs.session = "ffffffffffffffffffffffffffffffff";
    write_file(dir / "library.lock", lock_info_json(theirs));
    // The heartbeat finds a record that is not its own, reports this and does not write over it.
    // It also sets taken_over on the shared state.
    ASSERT_EQ(*beat_library_lock(shared, at(T0 + 600 * TICKS_PER_SECOND)), Heartbeat::taken_over);
    EXPECT_TRUE(shared.taken_over);
    // Releasing normally empties the file, but after a takeover that would wipe the new holder's
    // record.
    release_library_lock(shared.lock);
    EXPECT_EQ(read_lock_info(dir / "library.lock"), theirs) << "their record is left alone";
}

TEST(LockFile, HostNameFromEnvironment)
{
    setenv("HOSTNAME", "reading-room", 1);
    EXPECT_EQ(current_computer_name(), "reading-room");
    // The variable belongs to the whole process, so it is removed again. Without it the name comes
    // from elsewhere and must still not be empty.
    unsetenv("HOSTNAME");
    EXPECT_FALSE(current_computer_name().empty());
}
