/*
 * Sends the settings commands through a Router to fake windows, a fake library and a temporary
 * data folder, then checks the answer together with its effects on the settings file, the events
 * and the window themes. Table-driven tests build a new Env for each case, so every row starts
 * from the defaults with no settings file. The library measurement tests use real files, since
 * sizes, links and missing folders are what they are about.
 */
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/settings/Commands.h"
#include "app/settings/LibraryUsage.h"
#include "app/settings/ReplaceFile.h"
#include "app/settings/tests/Fakes.h"
#include "app/settings/tests/TempDir.h"

using namespace app::settings;
using namespace app::settings::testing;
using platform::Json;

namespace {

// Tests set view and speech to choose the library's state, and read cancels to see whether a
// command got as far as cancel_move. The language counts depend on view.open, so one fake serves
// both the success and the "no library" path.
struct FakeLibrary : SettingsLibrary {
    LibraryStatusView view;
    bool speech = true;
    int cancels = 0;
    LibraryStatusView status() override { return view; }
    Json status_json() override { return { { "phase", view.open ? "open" : "opening" } }; }
    Json cancel_move() override
    {
        ++cancels;
        return { { "phase", "idle" } };
    }
    platform::Result<bool, app::ipc::IpcError> read_aloud_available() override { return speech; }
    platform::Result<std::vector<LanguageCount>, app::ipc::IpcError> book_language_counts() override
    {
        if (!view.open)
            return platform::err(no_library_open());
        return std::vector<LanguageCount> { { "de", 2 }, { "en", 5 } };
    }
};

// One complete application per test. tmp is declared first and therefore destroyed last, after the
// members that work in its folder. mcp_refresh captures this, so an Env must stay where it was
// built and not be copied or moved.
struct Env {
    TempDir tmp;
    FakeApp app;
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<FakeLibrary> library = std::make_shared<FakeLibrary>();
    app::ipc::Router router;
    SettingsHost* host = nullptr;
    int refreshes = 0;

    Env()
    {
        auto h = std::make_shared<SettingsHost>();
        h->data_dir = tmp.path() / "data";
        h->cache_dir = tmp.path() / "cache";
        h->default_library_dir = tmp.path() / "Zolva Dediv";
        h->windows = windows;
        h->library = library;
        h->mcp_refresh = [this](app::ipc::AppHandle&) { ++refreshes; };
        // A plain pointer for the tests' convenience; the shared pointer handed to the registry is
        // what owns the record.
        host = h.get();
        app.registry.manage(h);
        register_settings_commands(router);
        // Naming a label is enough to add a default window under it, so both app windows are there
        // for the theme checks.
        windows->windows["main"];
        windows->windows["settings"];
    }
    // label is the window the command appears to come from, which decides whether a command is
    // refused as "main window only" or "settings window only".
    app::ipc::Answer run(const char* cmd, const char* label, Json args = Json::object())
    {
        return dispatch(router, app, cmd, label, std::move(args));
    }
    Path settings_file() const { return host->data_dir / "settings.json"; }
    std::string file() const { return read_whole_file(settings_file()).value_or("<none>"); }
};

// Refusals are compared as JSON text. An argument error is a JSON string and so starts with a
// quote, while a refusal by the command itself is an object with a code and a message.
std::string err_text(const app::ipc::Answer& a) { return a.ok() ? "<ok>" : platform::json_write(a.error().json()); }

} // namespace

// Each command changes one preference and answers the full record. The rows that set a default
// again ("en", "system" and true) must still write the file but must not announce anything.
TEST(PrefsCommands, StoreAnswerAndAnnounceOnlyRealChanges)
{
    struct Case {
        const char* command;
        const char* key;
        Json value;
        const char* field;
        bool changes; // from the defaults
    };
    const Case cases[] = {
        { "prefs_set_language", "language", "pt-BR", "language", true },
        { "prefs_set_language", "language", "en", "language", false },
        { "prefs_set_language", "language", "system", "language", true },
        { "prefs_set_ui_scale", "uiScale", "large", "uiScale", true },
        { "prefs_set_theme", "theme", "dark", "theme", true },
        { "prefs_set_theme", "theme", "system", "theme", false },
        { "prefs_set_playful_stats_name", "on", false, "playfulStatsName", true },
        { "prefs_set_playful_stats_name", "on", true, "playfulStatsName", false },
    };
    for (const auto& c : cases) {
        Env e;
        auto a = e.run(c.command, "main", { { c.key, c.value } });
        ASSERT_TRUE(a.ok()) << c.command << " " << err_text(a);
        EXPECT_EQ(a.value().size(), 18u);
        EXPECT_EQ(a.value()[c.field], c.value) << c.command;
        EXPECT_TRUE(std::filesystem::exists(e.settings_file())) << "saved even when unchanged";
        // The file and the answer must describe the same record, so the answer is read back into a
        // Prefs and compared as a whole.
        EXPECT_EQ(load_app_settings(e.host->data_dir).prefs, read_prefs(a.value()));
        EXPECT_EQ(e.app.count("settings-changed"), c.changes ? 2u : 0u) << c.command;
        if (c.changes)
            EXPECT_EQ(e.app.payloads.at(0), a.value());
        // The theme stays empty until something sets it. This shows that language, scale and name
        // changes leave the windows alone, and that choosing the theme already stored does too.
        bool themed = e.windows->windows["main"].theme.has_value();
        EXPECT_EQ(themed, c.changes && std::string(c.command) == "prefs_set_theme") << c.command;
    }
}

// Covers wrong windows, unlisted texts, wrong types and missing keys. The pair of prefs_set_theme
// rows fixes the order of checks: from the settings window "dark" is refused for the window, but
// "Dark" for its argument, so arguments are decoded before the window is checked.
TEST(PrefsCommands, RefusalsLeaveTheFileAlone)
{
    struct Case {
        const char* command;
        const char* label;
        Json args;
        // Empty when the exact text does not matter; the refusal must then still be an argument
        // error.
        std::string error;
    };
    const Case cases[] = {
        { "prefs_set_theme", "settings", { { "theme", "dark" } }, R"({"code":"invalid_request","message":"main window only"})" },
        { "prefs_set_theme", "settings", { { "theme", "Dark" } },
            "\"invalid args `theme` for command `prefs_set_theme`: unknown variant `Dark`, expected one of `system`, `light`, `dark`\"" },
        { "prefs_set_language", "main", { { "language", "pt-br" } }, "" },
        { "prefs_set_language", "main", { { "language", "EN" } }, "" },
        { "prefs_set_ui_scale", "main", { { "uiScale", "medium" } }, "" },
        { "prefs_set_playful_stats_name", "main", { { "on", "true" } }, "" },
        { "prefs_set_playful_stats_name", "main", { { "on", 1 } }, "" },
        { "prefs_set_playful_stats_name", "main", { { "on", nullptr } }, "" },
        { "prefs_set_language", "main", Json::object(), "\"command prefs_set_language missing required key language\"" },
        { "settings_set", "main", { { "prefs", Json::object() } },
            R"({"code":"invalid_request","message":"settings window only"})" },
        { "settings_set", "main", { { "prefs", { { "theme", nullptr } } } }, "" },
        { "settings_set", "settings", { { "prefs", { { "notifications", 1 } } } }, "" },
        { "settings_window_open", "settings", { { "title", "x" } }, R"({"code":"invalid_request","message":"main window only"})" },
        { "settings_window_open", "main", { { "title", "x" }, { "section", "Updates" } }, "" },
        { "settings_get", "main", Json::object(), R"({"code":"invalid_request","message":"settings window only"})" },
        { "prefs_get", "settings", Json::object(), R"({"code":"invalid_request","message":"main window only"})" },
        { "settings_library_usage", "main", Json::object(), R"({"code":"invalid_request","message":"settings window only"})" },
        { "library_move_cancel", "settings", Json::object(), R"({"code":"invalid_request","message":"main window only"})" },
    };
    for (const auto& c : cases) {
        Env e;
        auto a = e.run(c.command, c.label, c.args);
        ASSERT_FALSE(a.ok()) << c.command << " " << c.args.dump();
        if (!c.error.empty())
            EXPECT_EQ(err_text(a), c.error) << c.command;
        else
            EXPECT_TRUE(err_text(a).starts_with("\"invalid args `")) << err_text(a);
        // Nothing may have been written: a refusal has to come before the first save, the first
        // event and any call to the library.
        EXPECT_FALSE(std::filesystem::exists(e.settings_file())) << c.command;
        EXPECT_EQ(e.app.count("settings-changed"), 0u);
        EXPECT_EQ(e.library->cancels, 0);
    }
}

// A settings file of version 2 must be refused as a conflict by both ways of writing preferences,
// the single-value command and the full record.
TEST(PrefsCommands, NewerFileIsReportedNotAnnounced)
{
    Env e;
    // replace_file puts its temporary file beside the target and does not create folders, so the
    // data folder must exist first.
    std::filesystem::create_directories(e.host->data_dir);
    ASSERT_TRUE(replace_file(e.settings_file(), R"({"version":2})").ok());
    // Both commands run in the same Env, so the second also proves that the first left the file as
    // it was.
    for (auto [cmd, label, args] : { std::tuple { "prefs_set_theme", "main", Json { { "theme", "dark" } } },
             std::tuple { "settings_set", "settings", Json { { "prefs", { { "theme", "dark" } } } } } }) {
        auto a = e.run(cmd, label, args);
        ASSERT_FALSE(a.ok()) << cmd;
        EXPECT_NE(err_text(a).find("\"code\":\"conflict\""), std::string::npos);
    }
    // Compared as raw text, so even a rewrite with the same meaning would fail.
    EXPECT_EQ(e.file(), R"({"version":2})");
    EXPECT_EQ(e.app.count("settings-changed"), 0u);
    EXPECT_FALSE(e.windows->windows["main"].theme.has_value());
}

// Four threads each change a different preference in the same file. If loading, changing and
// saving were not one step, a late save could write back old values and lose another thread's
// change.
TEST(PrefsCommands, SimultaneousChangesAllReachTheFile)
{
    Env e;
    std::vector<std::thread> threads;
    threads.emplace_back([&] { EXPECT_TRUE(e.run("prefs_set_language", "main", { { "language", "ja" } }).ok()); });
    threads.emplace_back([&] { EXPECT_TRUE(e.run("prefs_set_theme", "main", { { "theme", "light" } }).ok()); });
    threads.emplace_back([&] { EXPECT_TRUE(e.run("prefs_set_ui_scale", "main", { { "uiScale", "normal" } }).ok()); });
    threads.emplace_back([&] { EXPECT_TRUE(e.run("prefs_set_playful_stats_name", "main", { { "on", false } }).ok()); });
    // The file is read after the joins, when the four saves are done.
    for (auto& t : threads)
        t.join();
    auto p = load_app_settings(e.host->data_dir).prefs;
    // Each expected value differs from its default, which is English, System, Compact and true, so
    // a lost change cannot pass unnoticed.
    EXPECT_EQ(p.language, UiLanguage::Ja);
    EXPECT_EQ(p.theme, Theme::Light);
    EXPECT_EQ(p.uiScale, UiScale::Normal);
    EXPECT_FALSE(p.playfulStatsName);
}

// Each case sends the full default record with at most one edit, which shows what that field alone
// sets off. A new section is saved silently. A new scope is announced, refreshes the assistant
// server and also applies the theme again, though the theme is the same. The unknown tag "qq" is
// dropped when the languages are normalised, so that record equals the stored one.
TEST(SettingsSet, ComparesWithTheStoredRecord)
{
    struct Case {
        const char* name;
        std::function<void(Json&)> edit; // applied to the stored defaults
        std::size_t events;
        bool themed;
        int refreshes;
    };
    const Case cases[] = {
        { "same record", [](Json&) {}, 0, false, 0 },
        { "section only", [](Json& p) { p["lastSection"] = "ai"; }, 0, false, 0 },
        { "scope only", [](Json& p) { p["mcpScope"] = "comics"; }, 2, true, 1 },
        { "theme only", [](Json& p) { p["theme"] = "dark"; }, 2, true, 0 },
        { "invalid language only", [](Json& p) { p["readingLanguages"] = Json::array({ "qq" }); }, 0, false, 0 },
    };
    for (const auto& c : cases) {
        Env e;
        Json prefs = prefs_event_payload(default_prefs());
        c.edit(prefs);
        auto a = e.run("settings_set", "settings", { { "prefs", prefs } });
        ASSERT_TRUE(a.ok()) << c.name << err_text(a);
        // Saving does not depend on a difference: the file appears even for the identical record.
        EXPECT_TRUE(std::filesystem::exists(e.settings_file())) << c.name;
        EXPECT_EQ(e.app.count("settings-changed"), c.events) << c.name;
        EXPECT_EQ(e.windows->windows["settings"].theme.has_value(), c.themed) << c.name;
        EXPECT_EQ(e.refreshes, c.refreshes) << c.name;
    }
}

// settings_set replaces the preferences instead of merging them: showRatings is stored as true,
// left out of the command and comes back false. knownLibraries lies outside the preferences and
// has to survive.
TEST(SettingsSet, ReplacesTheWholeRecord)
{
    Env e;
    ASSERT_TRUE(modify_app_settings(e.host->data_dir, [](AppSettings& s) {
        s.prefs.readingLanguages = { "fr" };
        s.prefs.showRatings = true;
        s.knownLibraries = { "/kept" };
    }).ok());
    auto a = e.run("settings_set", "settings",
        { { "prefs", { { "theme", "dark" }, { "readingLanguages", { "en", "de", "fr", "it", "es", "ja", "ko" } }, { "extra", 1 } } } });
    ASSERT_TRUE(a.ok()) << err_text(a);
    // Seven valid tags go in and the first five stay in the order given, the limit being
    // kMaxReadingLanguages.
    EXPECT_EQ(a.value()["readingLanguages"], Json({ "en", "de", "fr", "it", "es" }));
    EXPECT_EQ(a.value()["showRatings"], false); // absent keys take their defaults
    auto stored = load_app_settings(e.host->data_dir);
    EXPECT_EQ(stored.prefs, read_prefs(a.value()));
    EXPECT_EQ(stored.knownLibraries, std::vector<Path> { "/kept" });
    // An unknown key does not cause a refusal, but it must not reach the file either.
    EXPECT_EQ(e.file().find("extra"), std::string::npos);
    EXPECT_EQ(e.app.payloads.at(0), a.value());
}

// Asks for the settings view twice, first with an open library and then with none, to show which
// values follow the library and which are checked against the disk.
TEST(InfoCommands, SettingsViewOfTheOpenLibrary)
{
    Env e;
    auto lib = e.tmp.path() / "lib";
    auto gone = e.tmp.path() / "gone";
    std::filesystem::create_directories(lib / ".zolvabooks");
    // An empty database file is enough for lib to be listed as a known library; gone is never
    // created and must be left out.
    std::ofstream(lib / ".zolvabooks" / "library.sqlite") << "";
    std::filesystem::create_directories(e.tmp.path() / "in1");
    std::ofstream(e.tmp.path() / "afile") << "";
    ASSERT_TRUE(modify_app_settings(e.host->data_dir, [&](AppSettings& s) {
        // Appending an empty path adds a trailing separator, so the answer shows whether the
        // stored form or the plain default folder came back.
        s.libraryPath = e.host->default_library_dir / "";
        s.previousLibrary = lib;
        s.knownLibraries = { gone, lib };
        // A folder, a plain file and a missing path: all three are listed, but the file counts as
        // missing too because an inbox must be a folder.
        s.inboxByLibrary["uid-1"] = { e.tmp.path() / "in1", e.tmp.path() / "afile", gone };
        // Must stay unused while the open library has a list of its own under its uid.
        s.inboxFolders = { "/legacy" };
    }).ok());
    e.library->view = { true, lib, "uid-1", false, std::nullopt };
    auto a = e.run("settings_get", "settings");
    ASSERT_TRUE(a.ok()) << err_text(a);
    const Json& v = a.value();
    EXPECT_EQ(v["version"], "2.4.0");
    EXPECT_EQ(v["os"], "linux");
    EXPECT_EQ(v["dataDir"], e.host->data_dir.string());
    EXPECT_EQ(v["defaultLibrary"], (e.host->default_library_dir / "").string()); // the stored form
    EXPECT_EQ(v["previousLibrary"], lib.string());
    EXPECT_EQ(v["inboxFolders"].size(), 3u);
    // The single inboxFolder is the first entry of the list.
    EXPECT_EQ(v["inboxFolder"], (e.tmp.path() / "in1").string());
    EXPECT_EQ(v["inboxMissing"], Json({ (e.tmp.path() / "afile").string(), gone.string() }));
    EXPECT_EQ(v["knownLibraries"], Json({ lib.string() }));
    EXPECT_EQ(v["readAloud"], true);
    EXPECT_EQ(v["prefs"].size(), 18u);

    // No library open: the legacy inbox list; no read-aloud.
    e.library->view = {};
    e.library->speech = false;
    // remove_all returns how many entries it deleted, so a result above 0 confirms that the folder
    // was there. With it gone, previousLibrary drops out of the next answer and knownLibraries
    // becomes empty.
    ASSERT_TRUE(std::filesystem::remove_all(lib) > 0);
    auto b = e.run("settings_get", "settings");
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.value()["inboxFolders"], Json({ "/legacy" }));
    EXPECT_FALSE(b.value().contains("previousLibrary"));
    EXPECT_EQ(b.value()["knownLibraries"], Json::array());
    EXPECT_EQ(b.value()["readAloud"], false);

    // Both windows must see the same preferences, whichever command they use.
    EXPECT_EQ(e.run("prefs_get", "main").value(), v["prefs"]);
    EXPECT_EQ(e.run("settings_library_status", "settings").value(), Json({ { "phase", "opening" } }));
    EXPECT_EQ(e.run("library_move_cancel", "main").value(), Json({ { "phase", "idle" } }));
    EXPECT_EQ(e.library->cancels, 1);
}

// Measures a real folder tree in two steps: first with just the library's own database and lock
// files, then with content, look-alike names, temporary files and a link added.
TEST(LibraryUsage, CountsWhatTheLibraryTakes)
{
    TempDir tmp;
    const Path lib = tmp.path();
    auto put = [](const Path& p, std::size_t n) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << std::string(n, 'x');
    };
    // These 400 bytes must not be reported, since the four files directly in .zolvabooks are left
    // out of the count.
    for (const char* own : { "library.sqlite", "library.sqlite-wal", "library.sqlite-shm", "library.lock" })
        put(lib / ".zolvabooks" / own, 100);
    auto only_db = measure_library_folder(lib);
    ASSERT_TRUE(only_db.ok());
    EXPECT_EQ(only_db->bytes, 0u);
    EXPECT_EQ(only_db->files, 0u);

    put(lib / ".zolvabooks" / "covers" / "1.jpg", 10);
    // Names are excluded by place: the same file name under Author or in backups is ordinary
    // content and counts.
    put(lib / "Author" / "library.sqlite", 20); // not the database
    put(lib / ".zolvabooks" / "backups" / "library.lock", 1);
    put(lib / ".zolvabooks-tmp-1-2-deadbeef.partial", 1000);
    put(lib / "Author" / ".zolvabooks-tmp-aside-book.epub", 30);
    std::filesystem::create_directories(lib / ".zolvabooks-tmp-dir" / "x");
    put(lib / ".zolvabooks-tmp-dir" / "x" / "big", 5000);
    // A link that was followed would add the contents of /usr; it must be counted as a link and
    // nothing more.
    std::filesystem::create_directory_symlink("/usr", lib / "link");
    auto u = measure_library_folder(lib);
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u->files, 4u);
    // 10 for the cover, 20 and 1 for the look-alikes and 30 for the file under Author make 61
    // bytes in four files. The 1000 and 5000 byte temporary entries at the top of the library are
    // skipped.
    EXPECT_EQ(u->bytes, 61u);
    EXPECT_EQ(u->links, 1u);
    // Free space is answered even for a path that does not exist yet.
    EXPECT_TRUE(volume_free_space(lib / "not" / "there").has_value());

    // A missing folder is an error, so it cannot be mistaken for an empty library.
    auto missing = measure_library_folder(lib / "gone");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().detail, app::ipc::AppErrorCode::LibraryIo);
}

// Starts with the fake's default view, in which no library is open, and checks the refusal both as
// the command's JSON and as the error code of a direct call. Opening a library in the same Env
// then makes both calls succeed.
TEST(LibraryUsage, CommandsNeedAnOpenLibrary)
{
    Env e;
    auto a = e.run("settings_library_usage", "settings");
    EXPECT_EQ(err_text(a), R"({"code":"conflict","detail":"library_not_open","message":"no library is open"})");
    auto counts = library_language_counts(e.app);
    ASSERT_FALSE(counts.ok());
    EXPECT_EQ(counts.error().detail, app::ipc::AppErrorCode::LibraryNotOpen);

    auto lib = e.tmp.path() / "lib";
    std::filesystem::create_directories(lib);
    // Five bytes with no line break, matching the size expected below; the folder has no
    // .zolvabooks inside and is measured all the same.
    std::ofstream(lib / "book.epub") << "12345";
    e.library->view = { true, lib, "u", true, std::nullopt }; // read-only libraries are measured too
    auto b = e.run("settings_library_usage", "settings");
    ASSERT_TRUE(b.ok()) << err_text(b);
    EXPECT_EQ(b.value()["bytes"], 5);
    EXPECT_EQ(b.value()["files"], 1);
    EXPECT_TRUE(b.value().contains("free"));
    EXPECT_EQ(library_language_counts(e.app).value().size(), 2u);
}
