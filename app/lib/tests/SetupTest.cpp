/*
 * Runs the whole setup against a real folder and a made-up environment, then reads the results
 * back from the state registry. The tests cover an overridden data folder, one that cannot be used
 * and a missing home folder. Only the last makes setup fail; an unusable data folder is just noted
 * in AppState.
 */
#include "app/lib/Setup.h"

#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/lib/StoredState.h"

using namespace app::lib;
namespace fs = std::filesystem;

namespace {

// Setup needs little more than the registry from the handle, so the other calls do nothing and,
// unlike the shared fake, keep no log.
class FakeApp : public app::ipc::AppHandle {
public:
    app::ipc::StateRegistry registry;
    app::ipc::StateRegistry& states() override { return registry; }
    platform::Result<void, std::string> emit_to(std::string_view, std::string_view, const platform::Json&) override { return {}; }
    void eval_script(std::string_view, std::string) override { }
    void run_on_main(std::function<void()> f) override { f(); }
    void exit(int) override { }
    std::vector<std::string> window_labels() override { return {}; }
    void show_main_window() override { }
    platform::Result<std::optional<std::string>, std::string> pick_folder(std::string_view) override { return std::optional<std::string> {}; }
    platform::Result<void, std::string> open_with_system(std::string_view) override { return {}; }
    platform::Result<void, std::string> reveal(std::string_view) override { return {}; }
};

// The closure owns a copy of the map, so it can outlive the call. Names not listed read as unset,
// which keeps the real environment out of the test.
platform::EnvLookup env_of(std::map<std::string, std::string> vars)
{
    return [vars](std::string_view k) -> std::optional<std::string> {
        auto it = vars.find(std::string(k));
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}

} // namespace

TEST(Setup, OverriddenDataFolderIsCreatedOwnerOnlyAndStateLoaded)
{
    auto base = fs::temp_directory_path() / ("zb-setup-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    auto data = base / "data";
    fs::create_directories(data);
    // One line of each form: a path becomes an entry, and a count adds to dropped.
    std::ofstream(data / "import-waiting.jsonl") << "{\"path\":\"/b/one.epub\"}\n{\"dropped\":2}\n";
    ::chmod(data.c_str(), 0755);

    FakeApp app;
    // The spaces around the path must be trimmed, or data_dir would not equal data below.
    auto r = setup(app, env_of({ { "HOME", base.string() }, { "ZOLVABOOKS_DATA_DIR", "  " + data.string() + "  " } }));
    ASSERT_TRUE(r.ok()) << r.error();
    auto& st = app.registry.state<AppState>();
    EXPECT_EQ(st.data_dir, data);
    EXPECT_EQ(st.cache_dir, data / "Cache");
    // With the override in force, the cache and the default library both lie inside the data
    // folder instead of the home folder.
    EXPECT_EQ(st.default_library_dir, data / "ZolvaZerez");
    EXPECT_TRUE(st.data_dir_overridden);
    EXPECT_TRUE(st.data_dir_ready);
    struct stat sb {};
    ASSERT_EQ(::stat(data.c_str(), &sb), 0);
    // The folder existed with mode 0755, so 0700 shows that setup tightens an existing folder too.
    // The mask drops the file type bits.
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
    auto& waiting = app.registry.state<WaitingList>();
    EXPECT_EQ(waiting.entries, std::vector<std::string> { "/b/one.epub" });
    EXPECT_EQ(waiting.dropped, 2u);
    EXPECT_EQ(app_version(), "2.4.0");
    fs::remove_all(base);
}

TEST(Setup, UnusableDataFolderIsAbsorbed)
{
    auto base = fs::temp_directory_path() / ("zb-setup-bad-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    // A plain file at the chosen path cannot serve as a folder, whatever rights the test runs
    // with.
    std::ofstream(base / "afile") << "x";
    FakeApp app;
    auto r = setup(app, env_of({ { "HOME", base.string() }, { "ZOLVABOOKS_DATA_DIR", (base / "afile").string() } }));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(app.registry.state<AppState>().data_dir_ready);
    fs::remove_all(base);
}

TEST(Setup, NoHomeFolderFails)
{
    FakeApp app;
    // The override alone is not enough: HOME is required even when the data folder is given.
    auto r = setup(app, env_of({ { "ZOLVABOOKS_DATA_DIR", "/tmp/x" } }));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "unknown path");
}
