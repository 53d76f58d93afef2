/*
 * Drives WindowEvents with the fake shell and checks the resulting window state and logs. Most
 * tests leave spawn unset, and then the constructor's default runs delayed or background work in
 * place, so results can be checked right after the call. Services are lambdas that count or
 * record. The order of calls within a test matters, since the window states and the last main
 * position carry over.
 */
#include "app/lib/WindowEvents.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "FakeShell.h"

using namespace app::lib;
using zb_test::FakeApp;
using zb_test::FakeWindows;

TEST(WindowEvents, DropsOfPicturesOnlyStayWithThePage)
{
    struct Case {
        std::vector<std::string> paths;
        bool imported;
    };
    // One file that is not a picture sends the whole drop to the import. The name ".png" has no
    // extension, "jpeg2" is not in the list, and an empty drop does nothing.
    const Case cases[] = {
        { { "/home/u/Cover.JPG" }, false },
        { { "/a/x.png", "/a/y.webp", "/a/z.TIFF" }, false },
        { { "/home/u/book.epub", "/home/u/cover.png" }, true },
        { { "/home/u/README" }, true },
        { { "/home/u/.png" }, true },
        { { "/home/u/scan.jpeg2" }, true },
        { { "/home/u/.." }, true },
        { {}, false },
    };
    for (const auto& c : cases) {
        FakeWindows w;
        FakeApp app;
        std::vector<std::string> got;
        WindowServices s;
        s.start_import = [&](std::vector<std::string> p) -> platform::Result<void, std::string> {
            got = p;
            return {};
        };
        WindowEvents ev(w, app, s);
        ev.on_files_dropped("main", c.paths);
        // An empty list means that the import was not called, which works because no row expects
        // an import of nothing.
        EXPECT_EQ(!got.empty(), c.imported) << (c.paths.empty() ? "" : c.paths[0]);
        if (c.imported)
            EXPECT_EQ(got, c.paths); // every file, pictures included, in the order dropped
    }
    // Drops on other windows are not ours.
    FakeWindows w;
    FakeApp app;
    bool called = false;
    WindowServices s;
    s.start_import = [&](std::vector<std::string>) -> platform::Result<void, std::string> {
        called = true;
        return {};
    };
    WindowEvents ev(w, app, s);
    ev.on_files_dropped("settings", { "/b.epub" });
    // Thirty-two lowercase hex digits after the prefix make this a genuine reader label, so it is
    // the label test for "main" that turns the drop away.
    ev.on_files_dropped("reader-" + std::string(32, 'a'), { "/b.epub" });
    EXPECT_FALSE(called);
}

TEST(WindowEvents, ReaderWindowsCascade)
{
    struct Case {
        std::size_t sessions;
        double scale;
        int offset;
    };
    // The offset is 28 * ((sessions - 1) % 8) * scale: eight sessions give 7 * 28 = 196, nine wrap
    // to 0, and scale 1.5 turns 28 into 42. No sessions means no offset.
    const Case cases[] = { { 1, 1.0, 0 }, { 2, 1.0, 28 }, { 8, 1.0, 196 }, { 9, 1.0, 0 }, { 2, 1.5, 42 }, { 0, 1.0, 0 } };
    for (const auto& c : cases) {
        FakeWindows w;
        FakeApp app;
        const std::string label = "reader-" + std::string(32, 'b');
        // Hidden to begin with, because on_page_load leaves a visible reader window alone.
        w.windows[label] = { false, false, false, 100, 100, c.scale };
        WindowServices s;
        std::vector<std::string> strips;
        s.reader_session_count = [&] { return c.sessions; };
        s.install_caption_strip = [&](const std::string& l) { strips.push_back(l); };
        WindowEvents ev(w, app, s);
        ev.on_page_load(label, false);
        EXPECT_EQ(w.windows[label].x, 100 + c.offset) << c.sessions;
        EXPECT_EQ(w.windows[label].y, 100 + c.offset);
        EXPECT_TRUE(w.windows[label].visible);
        // Focus comes last, after the move and the show.
        EXPECT_EQ(w.log.back(), "focus " + label);
        EXPECT_EQ(strips.size(), 1u);
    }
    // A label that only looks like a reader's is not shown.
    FakeWindows w;
    FakeApp app;
    // Capital letters do not count as hex digits in a label, so this one matches no branch of
    // on_page_load.
    const std::string bad = "reader-" + std::string(32, 'B');
    w.windows[bad] = {};
    WindowEvents ev(w, app, {});
    ev.on_page_load(bad, false);
    EXPECT_FALSE(w.windows[bad].visible);
}

TEST(WindowEvents, PageLoadsShowWindowsOnce)
{
    FakeWindows w;
    FakeApp app;
    w.windows["main"] = {};
    w.windows["settings"] = {};
    int speech_stops = 0, device_resets = 0;
    WindowServices s;
    s.stop_all_speech = [&] { ++speech_stops; };
    s.forget_device_page = [&] { ++device_resets; };
    WindowEvents ev(w, app, s);
    ev.on_page_load("main", true);
    EXPECT_EQ(device_resets, 1);
    ev.on_page_load("main", false);
    EXPECT_EQ(app.log, std::vector<std::string> { "show_main_window" });
    // Set by hand, as the fake handle only logs the request to show the main window.
    w.windows["main"].visible = true;
    ev.on_page_load("main", false); // a reload of a visible window takes no focus
    EXPECT_EQ(app.log.size(), 1u);
    ev.on_page_load("settings", true);
    EXPECT_EQ(speech_stops, 1);
    ev.on_page_load("settings", false);
    ev.on_page_load("settings", false); // shown and focused after every load
    EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "focus settings"), 2);
    ev.on_destroyed("settings");
    // Speech stops when the settings page starts loading and again when its window goes away,
    // hence 2.
    EXPECT_EQ(speech_stops, 2);
}

TEST(WindowEvents, SettingsWindowFollowsTheMainWindow)
{
    FakeWindows w;
    FakeApp app;
    // Only the visible flag is given; the rest keeps its defaults.
    w.windows["main"] = { true };
    w.windows["settings"] = { true, false, false, 500, 300 };
    WindowEvents ev(w, app, {});
    // There is no earlier position to measure from, so the settings window stays where it is.
    ev.on_moved("main", 10, 10); // first move only records
    EXPECT_EQ(w.windows["settings"].x, 500);
    // The main window moved by +20 and -5, which takes the settings window from 500,300 to
    // 520,295.
    ev.on_moved("main", 30, 5);
    EXPECT_EQ(w.windows["settings"].x, 520);
    EXPECT_EQ(w.windows["settings"].y, 295);
    w.windows["main"].maximized = true;
    ev.on_moved("main", 0, 0); // skipped, and not recorded
    EXPECT_EQ(w.windows["settings"].x, 520);
    w.windows["main"].maximized = false;
    // The recorded position is still 30,5, so the step is +10 and gives 530. Had the maximized
    // position 0,0 been recorded, it would be +40.
    ev.on_moved("main", 40, 5); // measured from the last normal position
    EXPECT_EQ(w.windows["settings"].x, 530);
    w.windows["settings"].minimized = true;
    // A minimized settings window is not moved, though the new main position is still recorded.
    ev.on_moved("main", 100, 5);
    EXPECT_EQ(w.windows["settings"].x, 530);
}

TEST(WindowEvents, ClosingDuringADeviceSendAsksFirst)
{
    FakeWindows w;
    FakeApp app;
    std::optional<app::events::SendQuitAsked> running;
    WindowServices s;
    // Captures running by reference, so the assignment further down changes the answer without a
    // new WindowEvents.
    s.device_jobs_running = [&] { return running; };
    WindowEvents ev(w, app, s);
    EXPECT_TRUE(ev.on_close_requested("main"));
    EXPECT_TRUE(app.log.empty());
    running = app::events::SendQuitAsked { "job-1", "Kobo", 3, 2 };
    EXPECT_FALSE(ev.on_close_requested("main"));
    // One refused close logs two emits, and the first is addressed to main. The check must stop
    // the test on failure because the next lines index the log.
    ASSERT_EQ(app.log.size(), 2u);
    EXPECT_EQ(app.log[0].rfind("emit main send-quit-asked ", 0), 0u);
    EXPECT_NE(app.log[0].find("\"deviceName\":\"Kobo\""), std::string::npos);
    // The jobs are still running here, but only the main window is held back by them.
    EXPECT_TRUE(ev.on_close_requested("settings"));
}

TEST(WindowEvents, FallbacksShowHiddenWindowsLater)
{
    FakeWindows w;
    FakeApp app;
    const std::string reader = "reader-" + std::string(32, 'c');
    w.windows["settings"] = {};
    w.windows[reader] = {};
    std::vector<int> slept;
    WindowServices s;
    // Records the delay instead of waiting, so the test takes no real time.
    s.sleep = [&](int ms) { slept.push_back(ms); };
    WindowEvents ev(w, app, s);
    ev.show_settings_later();
    EXPECT_TRUE(w.windows["settings"].visible);
    // The settings fallback only shows the window, while the reader fallback goes through
    // show_reader_window and also takes the focus.
    EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "focus settings"), 0); // no focus
    ev.show_reader_later(reader);
    EXPECT_TRUE(w.windows[reader].visible);
    EXPECT_EQ(w.log.back(), "focus " + reader);
    EXPECT_EQ(slept, (std::vector<int> { 5000, 5000 }));
}
