/*
 * Checks the generated command table from two sides: its contents, through totals, name lengths
 * and selected rows, and the lookup, through each real name and a set of near misses. The expected
 * figures are written by hand, so adding, removing or reclassifying a command means changing them
 * here too.
 */
#include "app/ipc/CommandTable.h"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

using namespace app::ipc;

TEST(CommandTable, TotalsByRunAndWindow)
{
    auto rows = command_rows();
    // The same number sizes the router's array of bodies.
    ASSERT_EQ(rows.size(), 369u);
    std::map<app::ipc::Run, int> by_run;
    std::map<WindowKind, int> by_window;
    for (const auto& r : rows) {
        by_run[r.run]++;
        by_window[r.window]++;
    }
    // Each grouping has to cover the whole table: 308 + 61 = 369 by run, and 265 + 65 + 37 + 2 =
    // 369 by window.
    EXPECT_EQ(by_run[app::ipc::Run::Async], 308);
    EXPECT_EQ(by_run[app::ipc::Run::Sync], 61);
    EXPECT_EQ(by_window[WindowKind::Main], 265);
    EXPECT_EQ(by_window[WindowKind::Settings], 65);
    EXPECT_EQ(by_window[WindowKind::Reader], 37);
    EXPECT_EQ(by_window[WindowKind::Any], 2);
}

TEST(CommandTable, NameLengthsAndCharacters)
{
    // Maps a name length to the number of commands that have it; the counts add up to 369. No name
    // has 31 or 32 characters, and the longest has 33.
    const std::map<int, int> expected = { { 8, 2 }, { 9, 8 }, { 10, 12 }, { 11, 16 }, { 12, 33 }, { 13, 28 },
        { 14, 28 }, { 15, 28 }, { 16, 18 }, { 17, 17 }, { 18, 27 }, { 19, 28 }, { 20, 31 }, { 21, 34 }, { 22, 16 },
        { 23, 17 }, { 24, 8 }, { 25, 4 }, { 26, 7 }, { 27, 2 }, { 28, 1 }, { 29, 1 }, { 30, 2 }, { 33, 1 } };
    std::map<int, int> got;
    std::set<std::string> names;
    for (const auto& r : command_rows()) {
        got[r.length]++;
        // insert() reports false for a name already seen, so a duplicate fails here with its name.
        EXPECT_TRUE(names.insert(std::string(r.view())).second) << r.name;
        for (char c : r.view())
            EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << r.name;
    }
    EXPECT_EQ(got, expected);
}

TEST(CommandTable, EveryNameFindsItsOwnRow)
{
    auto rows = command_rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto found = find_command(rows[i].view());
        ASSERT_TRUE(found.has_value()) << rows[i].name;
        // The result must be the row's place in command_rows(), not its place in the by-length
        // list, because callers index the rows with it.
        EXPECT_EQ(*found, i);
    }
}

TEST(CommandTable, NearMissesAreUnmatched)
{
    // "app_qui" has a length that no command has, while "app_quit " has 9 characters like eight
    // real names, so there the bytes must decide. The explicit size 9 keeps the trailing NUL in
    // the string, which a C string comparison would overlook. Lengths 31 and 32 fall in a gap, and
    // 34 and 200 lie beyond the longest name.
    const std::string misses[] = {
        "", "app_qui", "APP_QUIT", "App_quit", "app_quit ", " app_quit", "app_quit\n", "app-quit",
        "tidy_asK", "settings_notes_sync_choose_folde", "settings_notes_sync_choose_folderr",
        "zerez_window_", "books_window", "plugin:window|close", std::string("app_quit\0", 9),
        std::string(31, 'a'), std::string(32, 'a'), std::string(34, 'a'), std::string(200, 'z'),
    };
    for (const auto& m : misses)
        EXPECT_FALSE(find_command(m).has_value()) << '"' << m << '"';
}

TEST(CommandTable, RowsThatStandOut)
{
    struct Case {
        const char* name;
        app::ipc::Run run;
        WindowKind window;
    };
    // The first two are the only commands open to any window, going by the total above. A name's
    // prefix does not settle its window: reader_open_dialog belongs to Main but reader_close to
    // Reader.
    const Case cases[] = {
        { "get_app_info", app::ipc::Run::Async, WindowKind::Any },
        { "window_caption", app::ipc::Run::Sync, WindowKind::Any },
        { "readers_list_set", app::ipc::Run::Sync, WindowKind::Main },
        { "settings_notes_sync_status", app::ipc::Run::Sync, WindowKind::Settings },
        { "reader_close", app::ipc::Run::Sync, WindowKind::Reader },
        { "reader_open_dialog", app::ipc::Run::Async, WindowKind::Main },
        { "app_quit", app::ipc::Run::Async, WindowKind::Main },
        { "tidy_ask", app::ipc::Run::Async, WindowKind::Main },
        { "settings_notes_sync_choose_folder", app::ipc::Run::Async, WindowKind::Settings },
    };
    for (const auto& c : cases) {
        auto i = find_command(c.name);
        ASSERT_TRUE(i) << c.name;
        EXPECT_EQ(command_rows()[*i].run, c.run) << c.name;
        EXPECT_EQ(command_rows()[*i].window, c.window) << c.name;
    }
}
