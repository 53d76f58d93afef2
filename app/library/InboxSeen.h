#pragma once
// The file contents already handed to the import from inbox folders, per
// library, kept in the data folder's "inbox_seen.json". A legacy set tied to
// no library counts only while no library has a set of its own.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace app::lib_open {

struct SeenEntry {
    std::string sha256;
    std::uint64_t size = 0;
    auto operator<=>(const SeenEntry&) const = default;
};

inline constexpr std::size_t MAX_SEEN_PER_SET = 100000;
inline constexpr std::size_t MAX_SEEN_LIBRARIES = 256;
inline constexpr std::string_view INBOX_SEEN_FILE = "inbox_seen.json";

struct InboxSeen {
    std::set<SeenEntry> legacy;
    std::map<std::string, std::set<SeenEntry>> libraries;
    bool operator==(const InboxSeen&) const = default;
};

// Never fails: a missing or damaged file reads as an empty list.
InboxSeen load_inbox_seen(const std::filesystem::path& data_dir);
InboxSeen parse_inbox_seen(std::string_view text);
std::string write_inbox_seen(const InboxSeen& seen);
[[nodiscard]] platform::Result<void, std::string> save_inbox_seen(const InboxSeen& seen, const std::filesystem::path& data_dir);

bool seen_contains(const InboxSeen& seen, std::string_view uid, const SeenEntry& entry);
void mark_inbox_seen(InboxSeen& seen, std::string_view uid, const SeenEntry& entry);
// Hands the legacy set to the library that owns it; answers whether anything changed.
bool assign_legacy_seen(InboxSeen& seen, std::string_view uid, bool owner);

} // namespace app::lib_open
