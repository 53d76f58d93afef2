/*
 * Checks the start of the background services and the sweep of leftover temporary files. Recording
 * lambdas replace the real services, so the order of the calls can be compared as a list. Real
 * folders under the system's temporary directory serve where files are read or removed, and each
 * test that makes one deletes it at the end.
 */
#include "app/lib/Services.h"

#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace app::lib;
namespace fs = std::filesystem;

namespace {
// The process id and the name keep parallel runs and tests apart. Anything left by an earlier run
// with the same id is removed first, so the folder starts empty.
fs::path scratch(const char* name)
{
    auto p = fs::temp_directory_path() / ("zb-services-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}
} // namespace

TEST(Services, StartOrderWithFakes)
{
    auto dir = scratch("order");
    std::ofstream(dir / "mcp.endpoint") << "127.0.0.1:9 stale";
    // The last flag is true here and false in the next test, where the services that need the data
    // folder are left out.
    AppState st { dir, dir / "Cache", dir / "lib", false, true };
    std::vector<std::string> order;
    StartupServices s;
    s.sweep_reader_position_temps = [&](fs::path) { order.push_back("sweep"); };
    s.device_scan_loop = [&] { order.push_back("scan"); };
    s.device_job_worker = [&] { order.push_back("jobs"); };
    s.start_addons = [&] { order.push_back("addons"); };
    s.prepare_updates = [&] { order.push_back("updates"); };
    s.check_voice_models = [&](fs::path) { order.push_back("voices"); };
    s.main_window_touch = [&] { order.push_back("window"); };
    s.show_main_window_late = [&] { order.push_back("late"); };
    s.library_startup = [&] { order.push_back("library"); };
    std::vector<std::string> threads;
    // Running each body at once makes the order repeatable; it shows the order of starting, not of
    // finishing.
    s.spawn = [&](std::string name, std::function<void()> body) {
        threads.push_back(name);
        body();
    };
    start_background_services(st, s);
    EXPECT_EQ(order, (std::vector<std::string> { "sweep", "scan", "jobs", "addons", "updates", "voices", "window", "late", "library" }));
    // Nine steps run but spawn is called six times, so not every step has a thread of its own.
    EXPECT_EQ(threads.size(), 6u);
    // No assistant server here: the stale endpoint must not outlive it.
    EXPECT_FALSE(fs::exists(dir / "mcp.endpoint"));
    fs::remove_all(dir);
}

TEST(Services, WithoutADataFolderTheFolderServicesDoNotStart)
{
    AppState st { "/nonexistent/zb", "/nonexistent/zb/Cache", "/nonexistent/lib", false, false };
    std::vector<std::string> order;
    StartupServices s;
    s.sweep_reader_position_temps = [&](fs::path) { order.push_back("sweep"); };
    s.check_voice_models = [&](fs::path) { order.push_back("voices"); };
    // The return type is spelled out because a lambda cannot deduce one from return {}.
    s.start_assistant_listener = [&](fs::path) -> platform::Result<void, std::string> {
        order.push_back("mcp");
        return {};
    };
    s.library_startup = [&] { order.push_back("library"); };
    start_background_services(st, s);
    // The library still starts, since it is the one recorded service that does not depend on the
    // data folder.
    EXPECT_EQ(order, std::vector<std::string> { "library" });
}

TEST(Services, StaleReaderPositionTempsAreSwept)
{
    auto dir = scratch("sweep");
    fs::create_directories(dir / "reader-positions");
    fs::create_directories(dir / "reader-bookmarks");
    // The two ages, two minutes and thirty seconds, lie on either side of the limit that the sweep
    // uses.
    auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    auto recent = fs::file_time_type::clock::now() - std::chrono::seconds(30);
    struct Case {
        const char* path;
        fs::file_time_type when;
        bool stays;
    };
    // A file goes only if it is old and ends in lowercase ".tmp"; the last three rows each break
    // one of these conditions.
    const Case cases[] = {
        { "reader-positions/a.tmp", old, false },
        { "reader-bookmarks/b.tmp", old, false },
        { "reader-positions/c.tmp", recent, true },
        { "reader-positions/d.TMP", old, true },
        { "reader-positions/e.json", old, true },
    };
    for (const auto& c : cases) {
        std::ofstream(dir / c.path) << "x";
        // Must follow the write, which would otherwise set the time to now. The temporary stream
        // is already closed at this point.
        fs::last_write_time(dir / c.path, c.when);
    }
    sweep_reader_position_temps(dir);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(dir / c.path), c.stays) << c.path;
    fs::remove_all(dir);
}
