/*
 * Runs the theme, settings window and library preparation code against fake windows and a fake app
 * that record what was asked of them. Sizing and placement are checked as plain calculations
 * first, then through a full opening of the window, where stored settings, the main window's state
 * and the recorded position come together. Library preparation is tested with small local
 * implementations that write to one shared log, which shows the order of steps across both
 * objects.
 */
#include <thread>

#include <gtest/gtest.h>

#include "app/settings/LibraryPrep.h"
#include "app/settings/ReplaceFile.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/ThemeApply.h"
#include "app/settings/tests/Fakes.h"
#include "app/settings/tests/TempDir.h"

using namespace app::settings;
using namespace app::settings::testing;

namespace {

// Two labels of the accepted form: "reader-" followed by 32 lowercase hexadecimal digits.
const std::string kReaderA = "reader-" + std::string(32, 'a');
const std::string kReaderB = "reader-0123456789abcdef0123456789abcdef";

// One app with its own data folder and no windows; a test adds those it needs. The folder is
// declared first and so is destroyed last, after the app and the windows.
struct Shell {
    TempDir tmp;
    FakeApp app;
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    SettingsHost* host = nullptr;

    Shell()
    {
        auto h = std::make_shared<SettingsHost>();
        // The "data" folder is only named here, not created, so a test can tell whether anything
        // was saved.
        h->data_dir = tmp.path() / "data";
        h->windows = windows;
        // The plain pointer relies on the registry holding the host after the local shared pointer
        // ends.
        host = h.get();
        app.registry.manage(h);
    }
};

} // namespace

TEST(ThemeApply, ReachesMainSettingsAndReaderWindowsOnly)
{
    Shell s;
    // Besides the four valid labels, three near misses are opened: uppercase digits, 31 digits
    // instead of 32, and an unrelated window.
    for (const auto& label : { std::string("main"), std::string("settings"), kReaderA, kReaderB,
             std::string("reader-") + std::string(32, 'A'), std::string("reader-") + std::string(31, 'a'),
             std::string("splash") })
        s.windows->windows[label];
    apply_prefs_to_windows(s.app, Theme::Dark);
    for (const auto& [label, w] : s.windows->windows) {
        bool listed = label == "main" || label == "settings" || label == kReaderA || label == kReaderB;
        EXPECT_EQ(w.theme == WindowTheme::Dark, listed) << label;
        // A window that was passed over has no theme at all, which differs from one that was set
        // to follow the system.
        EXPECT_EQ(w.theme.has_value(), listed) << label;
    }
    // The app pages take the root attributes; reader pages keep their reading theme.
    ASSERT_EQ(s.app.scripts.size(), 2u);
    EXPECT_NE(s.app.scripts[0].second.find("'dark'"), std::string::npos);

    apply_prefs_to_windows(s.app, Theme::System);
    EXPECT_EQ(s.windows->windows["main"].theme, WindowTheme::System);
    EXPECT_EQ(s.windows->windows[kReaderB].theme, WindowTheme::System);
    // With the system theme there is no fixed value to write into the page, so the script has to
    // ask the browser engine for the preferred scheme.
    EXPECT_NE(s.app.scripts.back().second.find("prefers-color-scheme"), std::string::npos);

    Shell empty;
    apply_prefs_to_windows(empty.app, Theme::Light); // nothing open: nothing happens
    EXPECT_TRUE(empty.windows->calls.empty());
}

TEST(SettingsWindow, InnerSizeFitsTheMonitor)
{
    struct Case {
        std::optional<Monitor> monitor;
        LogicalSize want;
    };
    // The size is 720 by 560 logical units unless the monitor is too small. Its pixels are divided
    // by the scale, then 16 is kept free in width and 48 in height. For 1280x680 at 1.25 that is
    // 1024x544, so the height becomes 544 - 48 = 496. Results below 1 become 1, and fractions are
    // kept: 1001 / 2 - 16 = 484.5.
    const Case cases[] = {
        { Monitor { 0, 0, 1920, 1040, 1.0 }, { 720, 560 } },
        { Monitor { 0, 0, 1280, 680, 1.25 }, { 720, 496 } },
        { Monitor { 0, 0, 700, 500, 1.0 }, { 684, 452 } },
        { Monitor { 0, 0, 10, 20, 1.0 }, { 1, 1 } },
        { Monitor { 0, 0, 1001, 701, 2.0 }, { 484.5, 302.5 } },
        { std::nullopt, { 720, 560 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings_inner_size(c.monitor), c.want);
}

TEST(SettingsWindow, PlacementCentresAndStaysInTheWorkArea)
{
    const Monitor area { 0, 0, 1920, 1040, 1.0 };
    struct Case {
        const char* name;
        PlacementInput in;
        PhysicalPoint want;
    };
    // An input row gives the main window's position and size, the new window's size and scale,
    // then the monitor. Centring adds half the difference in size: 100 + (1200 - 736) / 2 = 332.
    // The result is then held inside the work area: at the right edge 1732 is cut to 1920 - 736 =
    // 1184. A window larger than the area goes to its top left corner, and without a monitor
    // nothing is cut, so -668 stays.
    const Case cases[] = {
        { "centred", { { 100, 100 }, { 1200, 800 }, { 736, 599 }, 1.0, area }, { 332, 200 } },
        { "odd difference truncates", { { 0, 0 }, { 1201, 801 }, { 736, 599 }, 1.0, area }, { 232, 101 } },
        { "right edge", { { 1500, 100 }, { 1200, 800 }, { 736, 599 }, 1.0, area }, { 1184, 200 } },
        { "left edge", { { -900, 100 }, { 1200, 800 }, { 736, 599 }, 1.0, area }, { 0, 200 } },
        { "larger than the area", { { 0, 0 }, { 100, 100 }, { 3000, 2000 }, 1.0, area }, { 0, 0 } },
        { "no monitor", { { -900, -50 }, { 1200, 800 }, { 736, 599 }, 1.0, std::nullopt }, { -668, 50 } },
        // Made at scale 1, shown on a monitor at 1.5: 736x599 becomes 1104x899 (898.5 rounds up).
        { "rescaled", { { 0, 0 }, { 2000, 1200 }, { 736, 599 }, 1.0, Monitor { 0, 0, 3840, 2100, 1.5 } }, { 448, 150 } },
        { "second monitor", { { 2000, 100 }, { 1200, 800 }, { 736, 599 }, 1.0, Monitor { 1920, 0, 1920, 1040, 1.0 } },
            { 2232, 200 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings_placement(c.in), c.want) << c.name;
}

TEST(SettingsWindow, CreatedOverTheMainWindow)
{
    Shell s;
    auto& main = s.windows->windows["main"];
    // The work area is 544 logical units high, which is what limits the inner height to 496 below.
    main.monitor = Monitor { 0, 0, 1280, 680, 1.25 };
    main.dark = true;
    ASSERT_TRUE(modify_app_settings(s.host->data_dir, [](AppSettings&) {}).ok());
    // The last argument is how long to wait for the page before the window is shown anyway; it is
    // kept short for the test.
    ASSERT_TRUE(open_settings_window(s.app, "Settings", std::nullopt, std::chrono::milliseconds(20)).ok());
    ASSERT_EQ(s.windows->created.size(), 1u);
    const auto& nw = s.windows->created[0];
    EXPECT_EQ(nw.page, "settings.html");
    EXPECT_EQ(nw.inner_width, 720);
    EXPECT_EQ(nw.inner_height, 496);
    // The window starts hidden, so it can be moved into place before anyone sees it.
    EXPECT_FALSE(nw.visible);
    EXPECT_FALSE(nw.resizable);
    EXPECT_FALSE(nw.maximizable);
    EXPECT_FALSE(nw.native_drop_handler);
    EXPECT_TRUE(nw.owner_main);
    EXPECT_EQ(nw.background, kDarkBackground); // system theme follows the main window
    EXPECT_EQ(nw.theme, WindowTheme::System);
    EXPECT_EQ(s.windows->windows["settings"].position, (PhysicalPoint { 240, 0 })); // rescaled to 1.25, kept inside 680 high
    // The recorded position is the starting point for later moves, which are applied as
    // differences.
    EXPECT_EQ(s.host->main_window_position.get(), (PhysicalPoint { 100, 100 }));
    // Opening without a section changes no setting, so nothing is announced.
    EXPECT_EQ(s.app.count("settings-changed"), 0u);

    // The page never shows it: the fallback does.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(s.windows->windows["settings"].visible);

    // Moving the main window carries the visible settings window along.
    follow_main_window_move(*s.host, { 150, 90 });
    EXPECT_EQ(s.windows->windows["settings"].position, (PhysicalPoint { 290, -10 }));
}

TEST(SettingsWindow, ThemeAndMainWindowStates)
{
    struct Case {
        const char* name;
        Theme theme;
        bool main;
        bool main_dark;
        bool minimized, maximized;
        Rgba background;
        // Placed means that the window was moved after creation. A minimised or absent main window
        // gives no place to centre on; a maximised one does.
        bool placed;
        // A position is recorded just when the main window is in its normal state, as the others
        // are no basis for following a move.
        bool position_recorded;
    };
    const Case cases[] = {
        { "dark over light main", Theme::Dark, true, false, false, false, kDarkBackground, true, true },
        { "light over dark main", Theme::Light, true, true, false, false, kLightBackground, true, true },
        { "main minimised", Theme::System, true, false, true, false, kLightBackground, false, false },
        { "main maximised", Theme::System, true, false, false, true, kLightBackground, true, false },
        { "no main window", Theme::System, false, false, false, false, kLightBackground, false, false },
        { "no main window, dark", Theme::Dark, false, false, false, false, kDarkBackground, false, false },
    };
    for (const auto& c : cases) {
        Shell s;
        // A width of 700 gives an inner width of 684, which shows that the primary monitor was
        // used when there is no main window.
        s.windows->primary = Monitor { 0, 0, 700, 500, 1.0 };
        // A leftover value from an earlier opening. Without a main window it must stay, while a
        // minimised or maximised main window must clear it.
        s.host->main_window_position.exchange(PhysicalPoint { 7, 7 });
        if (c.main) {
            auto& m = s.windows->windows["main"];
            m.dark = c.main_dark;
            m.minimized = c.minimized;
            m.maximized = c.maximized;
        }
        ASSERT_TRUE(modify_app_settings(s.host->data_dir, [&](AppSettings& st) { st.prefs.theme = c.theme; }).ok());
        ASSERT_TRUE(open_settings_window(s.app, "T", std::nullopt, std::chrono::milliseconds(1)).ok()) << c.name;
        const auto& nw = s.windows->created.at(0);
        EXPECT_EQ(nw.background, c.background) << c.name;
        EXPECT_EQ(nw.owner_main, c.main) << c.name;
        EXPECT_EQ(nw.theme, window_theme(c.theme)) << c.name;
        if (!c.main) {
            // Checked for rows without a main window, where the primary monitor is the remaining
            // source for the size.
            EXPECT_EQ(nw.inner_width, 684) << c.name; // from the primary monitor
            EXPECT_EQ(s.host->main_window_position.get(), (PhysicalPoint { 7, 7 })) << c.name;
        } else {
            EXPECT_EQ(s.host->main_window_position.get().has_value(), c.position_recorded) << c.name;
        }
        bool moved = std::find(s.windows->calls.begin(), s.windows->calls.end(), "move settings") != s.windows->calls.end();
        EXPECT_EQ(moved, c.placed) << c.name;
        // Gives the 1 ms fallback time to run while this round's Shell still exists.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(SettingsWindow, SectionIsStoredAndAnnouncedBeforeTheWindowComesBack)
{
    Shell s;
    s.windows->windows["main"];
    auto& existing = s.windows->windows["settings"];
    // A minimised window needs the extra first step; showing and focusing alone are not what the
    // test expects.
    existing.minimized = true;
    ASSERT_TRUE(open_settings_window(s.app, "New title", SettingsSection::Updates).ok());
    EXPECT_EQ(load_app_settings(s.host->data_dir).prefs.lastSection, SettingsSection::Updates);
    EXPECT_EQ(s.app.count("settings-changed"), 2u); // main and settings
    EXPECT_EQ(s.app.payloads.at(0)["lastSection"], "updates");
    // Pins the number of fields the pages receive, so adding or removing a preference has to be
    // reflected here.
    EXPECT_EQ(s.app.payloads.at(0).size(), 18u);
    EXPECT_EQ(s.windows->calls, (std::vector<std::string> { "unminimize settings", "show settings", "focus settings" }));
    EXPECT_TRUE(s.windows->created.empty());

    // No section: nothing stored, nothing announced.
    Shell t;
    t.windows->windows["settings"];
    ASSERT_TRUE(open_settings_window(t.app, "x", std::nullopt).ok());
    // Without a section the call must not write even a default settings file.
    EXPECT_FALSE(std::filesystem::exists(t.host->data_dir / "settings.json"));
    EXPECT_EQ(t.app.count("settings-changed"), 0u);
}

TEST(SettingsWindow, Refusals)
{
    Shell s;
    s.windows->windows["settings"];
    // Exactly 200 bytes is the longest accepted title.
    EXPECT_TRUE(open_settings_window(s.app, std::string(200, 'a'), std::nullopt).ok());
    std::string long_title;
    // The sign takes three bytes in UTF-8, so 67 of them are 201 bytes. Few characters, yet too
    // long: the limit counts bytes.
    for (int i = 0; i < 67; ++i)
        long_title += "\xE2\x82\xAC"; // 201 bytes
    auto r = open_settings_window(s.app, long_title, SettingsSection::About);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "title too long");
    // The title is checked before the section is stored, so a refused call announces nothing.
    EXPECT_EQ(s.app.count("settings-changed"), 0u);

    // A settings file of a newer program: nothing opens.
    Shell n;
    std::filesystem::create_directories(n.host->data_dir);
    // Storing the section requires a save, which is refused for a newer file. That refusal
    // surfaces as a conflict and ends the call before any window is touched.
    ASSERT_TRUE(replace_file(n.host->data_dir / "settings.json", R"({"version":3})").ok());
    auto refused = open_settings_window(n.app, "x", SettingsSection::About);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, app::ipc::IpcErrorKind::Conflict);
    EXPECT_TRUE(n.windows->calls.empty());

    // The shell refuses the window.
    Shell f;
    // No section is passed, so the failure can come from creating the window and not from saving.
    f.windows->refuse_create = true;
    auto failed = open_settings_window(f.app, "x", std::nullopt);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, app::ipc::IpcErrorKind::Internal);
}

TEST(LibraryPrep, StepsInOrderAndFailuresAbsorbed)
{
    // Records the steps in call order. The log is shared with the library below, so its key
    // rebuild appears between the state's own steps.
    struct State : LibraryStateAccess {
        std::vector<std::string> log;
        // Starts at -1 so that a stored 0, the value used when the highest id cannot be read,
        // differs from never being stored.
        std::int64_t watermark = -1;
        void cover_cache_reset() override { log.push_back("covers"); }
        std::string sort_language() override { return "de"; }
        void raise_generation() override { log.push_back("generation"); }
        void store_added_watermark(std::int64_t id) override
        {
            log.push_back("watermark");
            watermark = id;
        }
        void publish(OpenedLibrary&) override { log.push_back("publish"); }
    };
    struct Lib : OpenedLibrary {
        bool ro = false;
        bool fail_keys = false;
        bool fail_id = false;
        std::vector<std::string>* log = nullptr;
        bool read_only() const override { return ro; }
        platform::Result<void, std::string> rebuild_sort_keys(std::string_view lang) override
        {
            // Logged before the failure is returned, so a failed attempt still shows in the order
            // of steps.
            log->push_back("keys " + std::string(lang));
            if (fail_keys)
                return platform::err(std::string("library.io: disk gone"));
            return {};
        }
        platform::Result<std::int64_t, std::string> highest_book_id() override
        {
            if (fail_id)
                return platform::err(std::string("library.busy"));
            return std::int64_t { 42 };
        }
    };
    struct Case {
        bool ro, fail_keys, fail_id;
        std::vector<std::string> log;
        std::int64_t watermark;
        std::string err;
    };
    // A read-only library skips the key rebuild. A failed rebuild is reported on the error stream,
    // and the remaining steps still run. A failed id lookup stores 0 and prints nothing. In every
    // row the library is published last.
    const Case cases[] = {
        { false, false, false, { "covers", "keys de", "generation", "watermark", "publish" }, 42, "" },
        { true, false, false, { "covers", "generation", "watermark", "publish" }, 42, "" },
        { false, true, false, { "covers", "keys de", "generation", "watermark", "publish" }, 42,
            "sort language: library.io: disk gone\n" },
        { false, false, true, { "covers", "keys de", "generation", "watermark", "publish" }, 0, "" },
    };
    for (const auto& c : cases) {
        State st;
        Lib lib;
        lib.ro = c.ro;
        lib.fail_keys = c.fail_keys;
        lib.fail_id = c.fail_id;
        lib.log = &st.log;
        char* buf = nullptr;
        std::size_t len = 0;
        // Collects the error output in memory, so the exact message can be compared.
        std::FILE* err = ::open_memstream(&buf, &len);
        prepare_opened_library(st, lib, err);
        // The buffer pointer and length are dependable only after a flush or close, so the stream
        // is closed before they are read.
        std::fclose(err);
        EXPECT_EQ(st.log, c.log);
        EXPECT_EQ(st.watermark, c.watermark);
        EXPECT_EQ(std::string(buf, len), c.err);
        // The memory stream leaves its buffer to the caller, to be freed after closing.
        std::free(buf);
    }
}
