#pragma once
// Keeps the shared cover store bounded. Each opened library leaves its key
// list beside the store; pictures that no recently swept library lists go
// once they are old enough, and recent unlisted ones are trimmed, oldest
// first, when the store passes 1 GiB.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace meta {

inline constexpr std::chrono::seconds kListLifetime { 15552000 }; // 180 days
inline constexpr std::chrono::seconds kShortAge { 86400 };        // 1 day
inline constexpr std::uint64_t kStoreTrimAbove = 1073741824;      // 1 GiB
inline constexpr std::uint64_t kStoreTrimTo = 966367639;

struct CoverSweepReport {
    std::uint64_t removed_files = 0;
    std::uint64_t removed_bytes = 0;
    std::uint64_t remaining_bytes = 0;
};

// Nothing, and nothing deleted, when the library id is not 1 to 64 hex
// digits or the key lists cannot be written or read.
[[nodiscard]] std::optional<CoverSweepReport> sweep_cover_cache(const std::filesystem::path& root,
    std::string_view library_id, const std::set<std::string>& keys, std::chrono::system_clock::time_point now);

} // namespace meta
