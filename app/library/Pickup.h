#pragma once
// Book files put into the library folder by hand: found by a walk, handed to
// the import once two runs see them unchanged and at least 5 s old, and
// remembered in ".zolvabooks/pickup-handed.tsv" so a restart does not hand
// them over again.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/ipc/AppHandle.h"

namespace app::lib_open {

inline constexpr std::int64_t PICKUP_SETTLE_MS = 5000;

struct PickupFacts {
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    bool operator==(const PickupFacts&) const = default;
};

struct PickupMemory {
    std::mutex mutex;
    std::optional<std::filesystem::path> root;
    std::optional<std::string> first_settling;
    std::map<std::string, PickupFacts> previous, handed;
    std::map<std::string, std::pair<std::string, PickupFacts>> awaiting; // full path -> (rel, facts)
    bool dirty = false;
    std::atomic<bool> running { false };
};

bool is_pickup_ignored_name(std::string_view name);
bool is_pickup_book_key(std::string_view key);
std::map<std::string, PickupFacts> parse_pickup_handed(std::string_view text);
std::string write_pickup_handed(const std::map<std::string, PickupFacts>& handed);

void set_pickup_settling(ipc::AppHandle& app, std::optional<std::string> name);
// `now_ms` is wall-clock milliseconds since 1970; 0 reads the clock.
void pickup_scan(ipc::AppHandle& app, std::int64_t now_ms = 0);

} // namespace app::lib_open
