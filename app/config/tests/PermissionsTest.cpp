/*
 * Pins down the permission manifest and the access table built from the command table, then runs
 * check_access over a list of calls. The exact counts tie the tests to the present set of commands
 * and operations, so adding or removing one means updating the numbers here. The samples cover the
 * three window kinds, plugin operations, unknown names and a foreign page.
 */
#include "app/config/Permissions.h"

#include <gtest/gtest.h>

#include "app/ipc/CommandTable.h"

using namespace app::config;

TEST(Manifest, OneAllowAndOneDenyPerCommandInByteOrder)
{
    const auto& m = permissions().manifest;
    EXPECT_EQ(m.name, "__app-acl__");
    // One allow and one deny for each of the 369 commands: 2 × 369 = 738.
    ASSERT_EQ(m.permissions.size(), 738u);
    EXPECT_EQ(m.permissions.begin()->first, "allow-addons-check-now");
    EXPECT_EQ(m.permissions.rbegin()->first, "deny-zerez-window");
    // Byte order decides this pair. The two identifiers agree up to "allow-addons-check", and then
    // "-" (0x2D) sorts before "e" (0x65), so "check-now" comes ahead of "checked".
    EXPECT_EQ(std::next(m.permissions.begin())->first, "allow-addons-checked");
    const auto& w = m.permissions.at("allow-zerez-window");
    EXPECT_EQ(w.allowed, std::vector<std::string> { "zerez_window" });
    EXPECT_TRUE(w.denied.empty());
    const auto& d = m.permissions.at("deny-zerez-window");
    EXPECT_TRUE(d.allowed.empty());
    EXPECT_EQ(d.denied, std::vector<std::string> { "zerez_window" });
    EXPECT_TRUE(m.permissions.contains("allow-settings-notes-sync-choose-folder"));
    // `shortest` starts above the length of the longest identifier, so the first one seen replaces
    // it.
    std::size_t longest = 0, shortest = 100;
    int allows = 0;
    for (const auto& [id, p] : m.permissions) {
        longest = std::max(longest, id.size());
        shortest = std::min(shortest, id.size());
        bool allow = id.starts_with("allow-");
        ASSERT_TRUE(allow || id.starts_with("deny-")) << id;
        allows += allow;
        // Identifier back to command name.
        std::string back = id.substr(allow ? 6 : 5);
        // The way back works only while no command name contains a "-" of its own, since each "-"
        // becomes "_". The comparison with the stored name below would expose such a command.
        std::replace(back.begin(), back.end(), '-', '_');
        const auto& named = allow ? p.allowed : p.denied;
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(named[0], back);
        EXPECT_TRUE(app::ipc::find_command(back));
    }
    EXPECT_EQ(allows, 369);
    // "allow-" is one character longer than "deny-", so the longest identifier is an allow with a
    // 33-character command (6 + 33) and the shortest a deny with an 8-character one (5 + 8).
    EXPECT_EQ(longest, 39u);
    EXPECT_EQ(shortest, 13u);
}

TEST(AccessTable, SizesAndGrants)
{
    const auto& p = permissions();
    // The 369 commands and the 10 plugin operations share one map.
    EXPECT_EQ(p.access.size(), 379u);
    int main = 0, settings = 0, reader = 0, ops = 0;
    for (const auto& [name, entries] : p.access) {
        if (name.starts_with("plugin:")) {
            ops += static_cast<int>(entries.size());
            continue;
        }
        ASSERT_EQ(entries.size(), 1u) << name;
        const auto& w = entries[0].window_pattern;
        main += w == "main";
        settings += w == "settings";
        reader += w == "reader-*";
    }
    // The three window counts add up to the 369 commands: 267 + 65 + 37. Commands open to any
    // window are counted under "main".
    EXPECT_EQ(main, 267);
    EXPECT_EQ(settings, 65);
    EXPECT_EQ(reader, 37);
    // Counts grants, not operations: the ten operations list 1, 1, 2, 2, 3, 2, 2, 2, 2 and 1
    // windows, 18 together.
    EXPECT_EQ(ops, 18);
}

TEST(AccessTable, CallsAllowedAndRefused)
{
    const auto& p = permissions();
    const std::string reader = "reader-" + std::string(32, 'a');
    struct Case {
        const char* name;
        std::string label;
        bool own_page;
        bool allowed;
    };
    // The later reader rows probe the edges of the pattern: the star may stand for nothing, so
    // "reader-" passes, while "reader" and "readers" lack the dash and "Reader-" differs in case.
    // The last row repeats the allowed first call with only `own_page` changed, which shows that
    // the page alone can cause a refusal.
    const Case cases[] = {
        { "get_app_info", "main", true, true },
        { "get_app_info", reader, true, false },
        { "reader_open_dialog", reader, true, false },
        { "window_caption", reader, true, false },
        { "window_caption", "main", true, true },
        { "reader_session", "main", true, false },
        { "reader_session", reader, true, true },
        { "settings_get", "main", true, false },
        { "library_status", "settings", true, false },
        { "settings_library_status", "settings", true, true },
        { "plugin:event|listen", reader, true, false },
        { "plugin:event|emit", reader, true, false },
        { "plugin:window|set_title", reader, true, false },
        { "plugin:window|close", reader, true, true },
        { "plugin:window|minimize", reader, true, true },
        { "plugin:window|toggle_maximize", reader, true, true },
        { "plugin:window|start_dragging", reader, true, true },
        { "plugin:window|minimize", "settings", true, false },
        { "plugin:window|toggle_maximize", "settings", true, false },
        { "plugin:window|start_dragging", "settings", true, false },
        { "plugin:window|set_title", "settings", true, true },
        { "plugin:window|close", "settings", true, true },
        { "plugin:event|listen", "settings", true, true },
        { "plugin:dialog|open", "main", true, false },
        { "plugin:updater|check", "main", true, false },
        { "plugin:window|set_size", "main", true, false },
        { "no_such_command", "main", true, false },
        { "reader_session", "reader-", true, true },
        { "reader_session", "reader-anything", true, true },
        { "reader_session", "reader", true, false },
        { "reader_session", "readers", true, false },
        { "reader_session", "Reader-" + std::string(32, 'a'), true, false },
        { "get_app_info", "main", false, false },
    };
    for (const auto& c : cases) {
        auto r = check_access(p, c.name, c.label, c.own_page);
        EXPECT_EQ(r.ok(), c.allowed) << c.name << " from " << c.label;
        if (!r.ok())
            EXPECT_EQ(r.error(), std::string("Command ") + c.name + " not allowed by ACL");
    }
}
