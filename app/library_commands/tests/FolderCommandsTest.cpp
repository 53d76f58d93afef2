/*
 * Calls the bodies for the lock holder, the fallback names and the folder picker directly, on
 * calls the harness builds around a temporary directory. The lock test writes the lock file itself
 * and the names test reads the database through its own connection, so both compare the commands
 * with what is on disk. Within a test the calls build on each other: a library opened early is the
 * one later calls act on.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include <sqlite3.h>

#include "app/library_commands/Commands.h"
#include "app/library_commands/tests/Harness.h"
#include "library/LockFile.h"
#include "library/Sql.h"

using namespace app::library_commands;
using namespace app::library_commands::harness;
namespace fs = std::filesystem;

namespace {

// A refusal is recorded as a failure with its message and then read as JSON null, so a test that
// expects null still fails when the command refuses.
platform::Json answered(const app::ipc::Answer& a)
{
    EXPECT_TRUE(a.ok()) << ipc_refusal(a).message;
    return a.ok() ? platform::Json::parse(a.value().written()) : platform::Json();
}

fs::path open_new_library(Harness& h, const std::string& name)
{
    const fs::path folder = h.dir / name;
    auto c = h.call("library_open",
        { { "path", folder.string() }, { "mode", "normal" }, { "setup", "create" }, { "names", names_json() } });
    EXPECT_EQ(answered(library_open(c))["phase"], "open");
    return folder;
}

} // namespace

TEST(LockHolder, ReportsOnlyAnotherComputersFreshLock)
{
    Harness h;
    auto holder = [&] {
        auto c = h.call("library_lock_holder");
        return answered(library_lock_holder(c));
    };
    EXPECT_TRUE(holder().is_null()); // no library folder

    const fs::path folder = open_new_library(h, "Lib");
    EXPECT_TRUE(holder().is_null()); // our own lock

    const auto now = static_cast<int64_t>(std::time(nullptr));
    const std::string here = library::current_computer_name();
    struct Case {
        std::string computer;
        int64_t age;
        bool reported;
    };
    // A lock is reported while its heartbeat is less than 900 seconds old: 899 is reported, 900 is
    // not. A heartbeat an hour in the future counts as fresh, and our own computer's name is not
    // reported at any age tried here.
    const Case cases[] = {
        { "other-pc", 0, true },
        { "other-pc", 899, true },
        { "other-pc", 900, false },
        { "other-pc", -3600, true }, // a heartbeat later than now
        { here, 0, false },
        { here + "X", 0, true }, // another name is another computer
    };
    for (const auto& c : cases) {
        library::LockInfo info;
        info.computer = c.computer;
        // An age of -3600 gives now + 3600, the heartbeat from the future.
        info.heartbeat_unix = static_cast<uint64_t>(now - c.age);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the command reads it.
        std::ofstream(folder / ".zolvabooks" / "library.lock", std::ios::binary | std::ios::trunc)
            << library::lock_info_json(info);
        auto got = holder();
        if (c.reported) {
            EXPECT_EQ(got, (platform::Json { { "computer", c.computer }, { "sameComputer", false } })) << c.computer << c.age;
            auto call = h.call("library_lock_holder");
            // The written text is compared as well, because it fixes the order of the keys.
            EXPECT_EQ(library_lock_holder(call).value().written(),
                "{\"computer\":\"" + c.computer + "\",\"sameComputer\":false}");
        } else {
            EXPECT_TRUE(got.is_null()) << c.computer << c.age;
        }
    }
    fs::remove(folder / ".zolvabooks" / "library.lock");
    EXPECT_TRUE(holder().is_null());
}

TEST(FallbackNamesCommand, FreelyOnAnEmptyLibraryOnceWithBooks)
{
    Harness h;
    auto set = [&](const std::string& author, const std::string& title) {
        auto c = h.call("library_set_fallback_names", { { "names", names_json(author, title) } });
        return library_set_fallback_names(c);
    };
    // No library: nothing changes, the status is answered.
    EXPECT_EQ(answered(set("A", "B"))["phase"], "opening");
    // The names are checked even when there is no library to store them in.
    EXPECT_EQ(ipc_refusal(set("A", "")).message, "fallback names required");

    const fs::path folder = open_new_library(h, "Lib");
    auto stored = [&] {
        // A fresh read-only connection for each look sees what was committed, not what the program
        // holds in memory.
        auto db = library::sql::Connection::open((folder / ".zolvabooks" / "library.sqlite").string(), SQLITE_OPEN_READONLY);
        auto a = library::sql::query_text(db.value(), "SELECT value FROM settings WHERE key = 'unknown_author_name'");
        auto t = library::sql::query_text(db.value(), "SELECT value FROM settings WHERE key = 'untitled_name'");
        return std::make_pair(a.value().value_or(""), t.value().value_or(""));
    };
    EXPECT_EQ(answered(set("Who: knows", "Nameless"))["hasFallbackNames"], true);
    EXPECT_EQ(stored(), std::make_pair(std::string("Who - knows"), std::string("Nameless")));
    (void)answered(set("Second", "Try"));
    // The library has no books yet, so a second pair simply replaces the first.
    EXPECT_EQ(stored(), std::make_pair(std::string("Second"), std::string("Try")));
}

TEST(ChooseFolder, CancelledPickerChangesNothing)
{
    Harness h;
    auto c = h.call("library_choose_folder", { { "names", names_json() } });
    EXPECT_TRUE(answered(library_choose_folder(c)).is_null());
    // A cancelled picker is answered with null and sends no status event.
    EXPECT_EQ(h.shell->count("library-status"), 0u);

    // The hold lives to the end of the test, so the second call meets a busy gate.
    auto hold = app::jobs::export_hold_begin(*h.gate);
    ASSERT_TRUE(hold.ok());
    auto busy = h.call("library_choose_folder", { { "names", names_json() } });
    EXPECT_EQ(ipc_refusal(library_choose_folder(busy)).message, "an export is running");
}
