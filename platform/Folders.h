#pragma once
// Where the program keeps its files. The desktop program and the assistant
// bridge program both find the data folder through data_folder(), so they
// always agree.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace platform {

// Reads one environment variable; nothing when unset. Tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvLookup process_env();

struct DataFolder {
    std::filesystem::path path;
    bool overridden = false;
};

// ZOLVABOOKS_DATA_DIR (trimmed, blank ignored), else APPDATA + "ZolvaZerez",
// else XDG_CONFIG_HOME (blank ignored, used untrimmed) + "ZolvaZerez",
// else HOME + ".config" + "ZolvaZerez". Nothing when none is usable.
std::optional<DataFolder> data_folder(const EnvLookup& env);

struct AppFolders {
    std::filesystem::path data_dir;
    std::filesystem::path cache_dir;
    std::filesystem::path default_library_dir;
    bool data_dir_overridden = false;
};

// The three per-user folders of the desktop program; fails with "unknown path"
// when the user's home cannot be found.
Result<AppFolders, std::string> app_folders(const EnvLookup& env);

// A per-user private folder for sockets and scratch files (never a shared,
// predictable /tmp name): $XDG_RUNTIME_DIR/zolvabooks, else /tmp/zolvabooks-<uid>,
// created mode 0700 and checked to be ours.
Result<std::filesystem::path, std::string> user_runtime_folder(const EnvLookup& env);

// Creates a folder and its missing parents; the leaf gets (or, when it is
// ours already, is narrowed to) owner-only access.
Result<void, std::string> create_private_folder(const std::filesystem::path& path);

std::string trim_unicode_space(std::string_view text);

} // namespace platform
