#pragma once
// Readers of the small stored files the set-up step brings into memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::lib {

inline constexpr std::size_t kMaxWaitingEntries = 100000;

struct WaitingList {
    std::vector<std::string> entries;
    std::uint64_t dropped = 0;
};

// "import-waiting.jsonl": one {"path": text} or {"dropped": count} per line;
// anything else is skipped.
WaitingList parse_waiting_list(std::string_view bytes);

// Removes, in `folder`, every real subfolder named `prefix` followed by exactly
// 32 lower-case hexadecimal digits. Links, files and other names stay; errors
// are ignored.
void sweep_device_work_folders(const std::filesystem::path& folder, std::string_view prefix);

// The version of "reader-zerez.json" when it is usable (0 or 1), else nothing.
std::optional<std::uint64_t> reader_lists_version(std::string_view bytes);

// "addons/sync.json": true when usable (strict JSON object with "version" 1);
// otherwise the file is moved aside to sync.json.bad.
bool check_sync_file(const std::filesystem::path& file);

} // namespace app::lib
