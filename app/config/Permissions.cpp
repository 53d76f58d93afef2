/*
 * Derives the manifest and the access table from the rows of the command table, then adds a fixed
 * list of plugin operations to the access table. permissions() builds both once and hands out the
 * same object to each caller. check_access looks a name up in that object's access map and tries
 * the patterns found there against the window label; it does not read the manifest.
 */
#include "app/config/Permissions.h"

#include <algorithm>

#include "app/ipc/CommandTable.h"

namespace app::config {

std::string kebab(std::string_view command)
{
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

Manifest build_manifest()
{
    Manifest m;
    std::vector<std::string_view> names;
    for (const auto& row : ipc::command_rows())
        names.push_back(row.view());
    std::sort(names.begin(), names.end());
    for (auto n : names) {
        std::string id = "allow-" + kebab(n);
        m.permissions[id] = Permission { id, { std::string(n) }, {} };
    }
    for (auto n : names) {
        std::string id = "deny-" + kebab(n);
        m.permissions[id] = Permission { id, {}, { std::string(n) } };
    }
    return m;
}

namespace {

Permissions build()
{
    Permissions p;
    p.manifest = build_manifest();
    for (const auto& row : ipc::command_rows()) {
        std::string pattern;
        switch (row.window) {
        case ipc::WindowKind::Main:
        case ipc::WindowKind::Any: // the two any-window commands are granted to the main window only
            pattern = "main";
            break;
        case ipc::WindowKind::Settings:
            pattern = "settings";
            break;
        case ipc::WindowKind::Reader:
            pattern = "reader-*";
            break;
        }
        // A command ends up with a single pattern, while the operations below add one entry for
        // each window they list.
        p.access[std::string(row.view())].push_back({ pattern });
    }
    struct Op {
        const char* name;
        std::vector<const char*> windows;
    };
    const Op ops[] = {
        { "plugin:event|emit", { "main" } },
        { "plugin:event|emit_to", { "main" } },
        { "plugin:event|listen", { "main", "settings" } },
        { "plugin:event|unlisten", { "main", "settings" } },
        { "plugin:window|close", { "main", "reader-*", "settings" } },
        { "plugin:window|minimize", { "main", "reader-*" } },
        { "plugin:window|toggle_maximize", { "main", "reader-*" } },
        { "plugin:window|internal_toggle_maximize", { "main", "reader-*" } },
        { "plugin:window|start_dragging", { "main", "reader-*" } },
        { "plugin:window|set_title", { "settings" } },
    };
    for (const auto& op : ops)
        for (const char* w : op.windows)
            p.access[op.name].push_back({ w });
    return p;
}

} // namespace

const Permissions& permissions()
{
    // Built on the first call and then shared. C++ makes this initialisation safe for concurrent
    // first callers, and the reference stays valid until the program exits.
    static const Permissions p = build();
    return p;
}

bool window_pattern_matches(std::string_view pattern, std::string_view label)
{
    if (pattern.ends_with('*')) {
        // Only a final star is special. "reader-*" becomes "reader-", which "reader-" itself and
        // "reader-abc" begin with, but "reader" does not.
        pattern.remove_suffix(1);
        return label.starts_with(pattern);
    }
    return label == pattern;
}

platform::Result<void, std::string> check_access(
    const Permissions& p, std::string_view name, std::string_view label, bool own_page)
{
    auto refused = [&] { return platform::err("Command " + std::string(name) + " not allowed by ACL"); };
    // Tested before the lookup, so a foreign page gets the same refusal for a command that exists
    // as for one that does not.
    if (!own_page)
        return refused();
    auto it = p.access.find(name);
    if (it == p.access.end())
        return refused();
    for (const auto& e : it->second)
        if (window_pattern_matches(e.window_pattern, label))
            return {};
    return refused();
}

} // namespace app::config
