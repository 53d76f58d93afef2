/*
 * Checks the periodic upkeep of an open library in two ways. The timer arithmetic is tested alone,
 * with made-up times, while the other tests open a real library in a temporary folder and drive
 * ticks or maintenance on it. For those the fixture registers hooks that only note their name in a
 * shared list, so a test can compare which work was started and in what order. No test waits for a
 * period to pass, since the time is always handed in.
 */
#include <gtest/gtest.h>

#include "app/lib/AppState.h"
#include "app/library/ImportState.h"
#include "app/library/Open.h"
#include "app/library/Upkeep.h"
#include "app/library/tests/FakeApp.h"
#include "library/Backup.h"
#include "library/tests/Fixture.h"

using namespace app::lib_open;
namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

TEST(Upkeep, TimersFallDueOnTheirPeriods)
{
    // Ten hours above the clock's zero, so the row with -5 seconds still gives a positive time.
    const auto t0 = Steady::time_point {} + std::chrono::hours(10);
    UpkeepTimes t;
    t.last_maintenance_at = t.last_rescan_at = t.last_pickup_at = t0;
    // A waiting pickup falls due after 30 seconds and otherwise after 120, a rescan after 1800 and
    // maintenance after 3600. The rows at 29 and 119 seconds stop just short, and a time equal to
    // the period counts as due.
    struct Case {
        seconds at;
        bool waiting;
        bool maintenance, rescan, pickup;
    } cases[] = {
        { seconds(29), true, false, false, false },
        { seconds(30), true, false, false, true },
        { seconds(119), false, false, false, false },
        { seconds(120), false, false, false, true },
        { seconds(1800), false, false, true, true },
        { seconds(3600), false, true, true, true },
        { seconds(-5), true, false, false, false }, // a stored time later than now is not elapsed
    };
    for (const auto& c : cases) {
        // Each row needs a fresh copy, because take_due_work moves the timers of the work it
        // reports as due.
        UpkeepTimes copy = t;
        copy.pickup_waiting = c.waiting;
        auto d = take_due_work(copy, t0 + c.at);
        EXPECT_EQ(d.maintenance, c.maintenance) << c.at.count();
        EXPECT_EQ(d.rescan, c.rescan) << c.at.count();
        EXPECT_EQ(d.pickup, c.pickup) << c.at.count();
        EXPECT_EQ(copy.last_maintenance_at, c.maintenance ? t0 + c.at : t0) << "a due run restarts its timer at once";
    }
}

class Upkeeping : public ::testing::Test {
protected:
    library::test::TempDir dir;
    fake::FakeApp* shell = new fake::FakeApp;
    std::vector<std::string> started;

    void SetUp() override
    {
        auto st = std::make_shared<app::lib::AppState>();
        st->data_dir = dir / "data";
        st->data_dir_ready = true;
        shell->states().manage(st);
        auto hooks = std::make_shared<UpkeepHooks>();
        // Runs the work in place instead of on a thread, so the list is complete, and needs no
        // lock, once a tick returns.
        hooks->spawn = [](std::function<void()> f) { f(); };
        hooks->pickup_scan = [this](app::ipc::AppHandle&) { started.push_back("pickup"); };
        hooks->clear_pickup_settling = [this](app::ipc::AppHandle&) { started.push_back("settling cleared"); };
        hooks->rescan_library_files = [this](app::ipc::AppHandle&) { started.push_back("rescan"); };
        shell->states().manage(hooks);
    }
    void TearDown() override
    {
        // The library is closed under s.main, and that lock is given up before maintenance_lock is
        // waited for. A maintenance run that still needs s.main can then finish instead of
        // blocking the test.
        auto& s = library_state(*shell);
        {
            std::lock_guard g(s.main);
            close_library(*shell, s);
        }
        // A maintenance run the open started must not outlive the test.
        std::lock_guard run(s.maintenance_lock);
    }
    void open()
    {
        open_library_folder(*shell, dir / "Books", false, OpenRequest::open_or_create, library::LibraryNames { "U", "T" });
        ASSERT_TRUE(library_state(*shell).open_library());
    }
};

TEST_F(Upkeeping, TicksWithoutALibraryStartNothing)
{
    // Two hours exceed the longest period, so only the lack of an open library can keep the list
    // empty.
    upkeep_tick(*shell, Steady::now() + std::chrono::hours(2));
    EXPECT_TRUE(started.empty());
}

TEST_F(Upkeeping, BusyImportTurnsThePickupIntoASettlingNote)
{
    open();
    auto& s = library_state(*shell);
    // Three hours ahead both the rescan and the pickup are due. With the import worker marked as
    // running, the rescan still starts, but the pickup is replaced by clearing the settling note.
    auto now = Steady::now() + std::chrono::hours(3);
    import_state(*shell).worker_running = true;
    upkeep_tick(*shell, now);
    EXPECT_EQ(started, (std::vector<std::string> { "rescan", "settling cleared" }));
    import_state(*shell).worker_running = false;
    {
        std::lock_guard g(s.main);
        // Puts the rescan timer at the time of the first tick, so the next rescan is 1800 seconds
        // away. The second tick comes exactly 120 seconds later, when only the pickup is due.
        s.upkeep.last_rescan_at = now;
    }
    started.clear();
    upkeep_tick(*shell, now + seconds(120));
    EXPECT_EQ(started, (std::vector<std::string> { "pickup" }));
}

TEST_F(Upkeeping, OneDailyBackupPerDay)
{
    open();
    // This fixed time lies 32,000 seconds into a UTC day. The second run, 3600 seconds later, is
    // at 35,600 of 86,400 and so falls on the same day.
    const uint64_t day = library::UNIX_EPOCH_TICKS + 1'760'000'000ULL * library::TICKS_PER_SECOND;
    const auto backups = dir / "Books" / ".zolvabooks" / "backups";
    library_startup_maintenance(*shell, day);
    auto name = library::daily_backup_name(day);
    ASSERT_TRUE(fs::exists(backups / name));
    auto first = fs::last_write_time(backups / name);
    library_startup_maintenance(*shell, day + 3600 * library::TICKS_PER_SECOND);
    // An unchanged write time shows that the second run left the existing backup alone rather than
    // writing it again under the same name.
    EXPECT_EQ(fs::last_write_time(backups / name), first);
    EXPECT_FALSE(library_state(*shell).open_library()->handle.read_only());
}

} // namespace
