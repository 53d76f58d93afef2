#pragma once
// Watched inbox folders: every 15 s the open library's inbox folders are
// scanned, files that have stopped changing are hashed, contents this library
// has not seen yet are handed to the import as one batch and remembered.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/AppHandle.h"
#include "app/library/InboxSeen.h"
#include "app/settings/AppSettings.h"

namespace app::lib_open {

inline constexpr std::size_t INBOX_SCAN_CAP = 20000;     // files still to import, per scan
inline constexpr std::size_t INBOX_TABLE_CAP = 1000000;  // everything collected, seen files included
inline constexpr int INBOX_MAX_DEPTH = 16;
inline constexpr std::uint64_t INBOX_MAX_SIZE = 4294967296ULL;

struct FileFacts {
    std::uint64_t size = 0;
    std::uint64_t mtime_ns = 0; // 0 before 1970
    bool operator==(const FileFacts&) const = default;
};

struct HashedFile {
    FileFacts facts;
    std::string sha256;
};

struct InboxState {
    std::mutex seen_mutex; // guards the tables and the seen list
    std::map<std::filesystem::path, FileFacts> pending;
    std::map<std::filesystem::path, HashedFile> hashed;
    InboxSeen seen;
    bool loaded = false;

    std::mutex wake_mutex;
    std::condition_variable wake;
    bool wake_flag = false;

    std::mutex scan_mutex;
};

InboxState& inbox_state(ipc::AppHandle& app);

// The seen lock; the first call reads the seen list from the data folder.
std::unique_lock<std::mutex> lock_inbox_seen(InboxState& s, const std::filesystem::path& data_dir);
void clear_inbox_cache(InboxState& s);


std::optional<FileFacts> inbox_file_facts(const std::filesystem::path& p);
bool inbox_name_wanted(std::string_view name);
// `known_seen` tells files that need no import; they do not count toward the cap.
void walk_inbox_folder(const std::filesystem::path& folder, int depth, std::map<std::filesystem::path, FileFacts>& found,
    const std::function<bool(const std::filesystem::path&, const FileFacts&)>& known_seen, std::size_t& counted);

// SHA-256 of a regular file; FIFOs and devices are refused without blocking.
std::optional<std::string> hash_regular_file(const std::filesystem::path& p);

struct ScanAnswer {
    bool again = false;
    std::size_t handed = 0;
};
// `now_ns` is the time in nanoseconds since 1970; 0 reads the clock.
ScanAnswer scan_inbox_folders(ipc::AppHandle& app, bool forced, std::uint64_t now_ns = 0);
void wake_inbox_watch(ipc::AppHandle& app);
[[noreturn]] void run_inbox_watch(ipc::AppHandle& app);

} // namespace app::lib_open
