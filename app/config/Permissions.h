#pragma once
// The command permission manifest (one allow and one deny permission per
// command) and the command access table checked before the router.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace app::config {

struct Permission {
    std::string identifier;
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
};

struct Manifest {
    std::string name = "__app-acl__";
    // Ordered by identifier, byte order.
    std::map<std::string, Permission> permissions;
};

struct AccessEntry {
    std::string window_pattern; // "main", "settings" or "reader-*"
};

struct Permissions {
    Manifest manifest;
    // Callable name (a command, or "plugin:<name>|<operation>") to its entries.
    std::map<std::string, std::vector<AccessEntry>, std::less<>> access;
};

const Permissions& permissions();

Manifest build_manifest();
std::string kebab(std::string_view command);

bool window_pattern_matches(std::string_view pattern, std::string_view label);

// Allowed, or the shell's refusal text "Command <name> not allowed by ACL".
// `own_page` is false for any page not served from the application's own
// origin, and for book frames.
platform::Result<void, std::string> check_access(
    const Permissions& p, std::string_view name, std::string_view label, bool own_page);

} // namespace app::config
